"""Add-ons in real firmware, with the probe as the image's .zorva:
- plain OVMF: the command line is the image's plus each add-on's (global directory, then the
  drop-in directory, in name order); PCR 12 replays and holds the joined add-on text;
- our launcher hands an add-on over on the vendor media path, and it is used;
- snakeoil Secure Boot: a signed add-on is used, an unsigned one reported and ignored;
- trust on first use (a profile with TOFU=), three boots on one variable store: the first
  enrols the two unsigned add-ons ("enrolled", measured into PCR 12 whole), the second
  refuses a third one that appeared ("verified"), the third, after dbx revoked one of the
  enrolled add-ons by its Authenticode hash, refuses that one too.
Usage: test_addons.py BUILD_OUT_DIR"""

import os
import subprocess
import sys
import tempfile
import uuid
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))
sys.path.insert(0, os.path.join(HERE, "..", "kernel-start"))
sys.path.insert(0, os.path.join(HERE, "..", "measured-boot"))
from e2e import BDS_FAILED, Boot, Checks, out_dir  # noqa: E402
from tpm_log import EV_EVENT_TAG, EV_IPL, Report, parse_log, replay  # noqa: E402
from uki import CERT, CONSOLE_EXTRAS, KEY, make_uki, probe_lines, unlocked_key  # noqa: E402
from uki import sign as sign_as  # noqa: E402

UNSIGNED_ADDON_TAG = 0x7A0F3B51
DROPIN = "EFI/BOOT/BOOTX64.EFI.extra.d/"


def addon(out, work, name, cmdline):
    path = os.path.join(work, name + ".cmdline")
    with open(path, "w") as f:
        f.write(cmdline)
    image = os.path.join(work, name + ".addon.efi")
    subprocess.run([os.path.join(out, "ukify"), "--addon", "--section", ".cmdline=" + path, "-o", image], check=True)
    return image


def sign(key, path):
    return sign_as(key, path, path[:-len(".efi")] + ".signed.efi")


def load_options(result):
    return [line[len("load-options="):] for line in probe_lines(result) if line.startswith("load-options=")]


def report_of(result):
    report = Report(result.serial)
    events = parse_log(report.log) if report.tpm else []
    return report, events


def unsigned_addon_events(events):
    return [e.tagged()[1] for e in events if e.pcr == 12 and e.type == EV_EVENT_TAG and e.tagged()[0] == UNSIGNED_ADDON_TAG]


def probe_boot(name, esp, **kw):
    return Boot(name=name, esp_files=esp, stop_on=[r"PROBE end", BDS_FAILED], timeout=240, **kw)


def plain_checks(c, result, launcher_result):
    c.expect(load_options(result) == ["base one two three" + CONSOLE_EXTRAS],
             f"plain: image, global add-ons in name order, then the drop-in one (saw {load_options(result)})")
    report, events = report_of(result)
    if c.expect(report.ended and report.tpm, "plain: the probe's TPM report"):
        c.expect(report.pcrs.get(12) == replay(events, 12), "plain: PCR 12 replays from the event log")
        ipl12 = [e.description() for e in events if e.pcr == 12 and e.type == EV_IPL]
        c.expect("one two three" in ipl12, f"plain: the add-on command line is measured into PCR 12 ({ipl12})")
        c.expect(not unsigned_addon_events(events), "plain: without Secure Boot no add-on is measured whole")
    c.expect(load_options(launcher_result) == ["base handed-over" + CONSOLE_EXTRAS],
             f"launcher: the handed-over add-on is used (saw {load_options(launcher_result)})")


def main():
    out = out_dir()
    c = Checks("addons")
    have_sb = os.path.exists(KEY) and subprocess.run(["which", "sbsign"], capture_output=True).returncode == 0
    with tempfile.TemporaryDirectory(prefix="corvane-addons-") as work:
        probe = os.path.join(out, "probe.efi")
        uki = make_uki(out, work, "uki", probe, cmdline="base")
        one, two, three = (addon(out, work, n, t) for n, t in (("one", "one"), ("two", "  two  "), ("three", "three")))
        plain = probe_boot("addons-plain", {"EFI/BOOT/BOOTX64.EFI": uki, "loader/addons/one.addon.efi": one,
                                            "loader/addons/two.addon.efi": two, DROPIN + "a.addon.efi": three})
        with open(os.path.join(work, "launcher.cfg"), "w") as f:
            f.write("image=\\uki.efi\nmode=loadimage\ndevice_path=1\naddon=\\entry.addon.efi\n")
        launcher = probe_boot("addons-launcher", {
            "EFI/BOOT/BOOTX64.EFI": os.path.join(out, "launcher-x64.efi"), "launcher.cfg": os.path.join(work, "launcher.cfg"),
            "uki.efi": uki, "entry.addon.efi": addon(out, work, "entry", "handed-over")})
        boots = [plain, launcher]

        if have_sb:
            key = unlocked_key(work)
            signed_uki = sign(key, uki)
            signed_addon = sign(key, addon(out, work, "signed", "signed-one"))
            unsigned_addon = addon(out, work, "unsigned", "unsigned-one")
            boots.append(probe_boot("addons-sb", {"EFI/BOOT/BOOTX64.EFI": signed_uki,
                                                  "loader/addons/s.addon.efi": signed_addon,
                                                  "loader/addons/u.addon.efi": unsigned_addon}, firmware="secboot"))

        with ThreadPoolExecutor(len(boots) + 1) as pool:
            futures = [pool.submit(b.run) for b in boots]
            tofu = pool.submit(tofu_boots, out, work, key, c) if have_sb else None
            results = [f.result() for f in futures]
            if tofu:
                tofu.result()

    plain_checks(c, results[0], results[1])
    if have_sb:
        r = results[2]
        c.expect(load_options(r) == ["base signed-one" + CONSOLE_EXTRAS],
                 f"secure boot: only the signed add-on is used (saw {load_options(r)})")
        c.expect("Failed to read 'u.addon.efi', ignoring: Security violation" in r.serial
                 or "Failed to read 'u.addon.efi', ignoring: Access denied" in r.serial,
                 "secure boot: the unsigned add-on is reported")
    else:
        print("addons: Secure Boot boots skipped (no snakeoil key or sbsign)")
    return c.finish(results[0] if c.failures else None)


def tofu_boots(out, work, key, c):
    """Three boots of one image whose profile asks for trust on first use."""
    profile = os.path.join(work, "tofu.profile")
    with open(profile, "w") as f:
        f.write("ID=tofu\nTOFU=e2e\n")
    uki = make_uki(out, work, "tofu-uki", os.path.join(out, "probe.efi"), cmdline="base",
                   extra=[(".profile", profile)])
    signed_uki = sign(key, uki)
    a = addon(out, work, "tofu-a", "tofu-a")
    b = addon(out, work, "tofu-b", "tofu-b")
    late = addon(out, work, "tofu-c", "tofu-c")
    # One variable store for the three boots; each boot gets its own ESP.
    state = os.path.join(work, "tofu-state")
    os.makedirs(state)

    def tofu_boot(name, esp):
        disk = os.path.join(state, "disk.img")
        if os.path.exists(disk):
            os.unlink(disk)
        return probe_boot(name, esp, firmware="secboot", state_dir=state).run()

    esp = {"EFI/BOOT/BOOTX64.EFI": signed_uki, "loader/addons/a.addon.efi": a, DROPIN + "b.addon.efi": b}

    first = tofu_boot("addons-tofu-1", esp)
    report, events = report_of(first)
    c.expect(load_options(first) == ["base tofu-a tofu-b" + CONSOLE_EXTRAS],
             f"tofu 1: the enrolled add-ons are used at once (saw {load_options(first)})")
    c.expect(report.variables.get("StubTofuState") == "enrolled",
             f"tofu 1: StubTofuState is enrolled ({report.variables.get('StubTofuState')})")
    c.expect("Trusting 2 unsigned addon(s) on first use from now on." in first.serial, "tofu 1: the announcement")
    c.expect(unsigned_addon_events(events) == ["a.addon.efi", "b.addon.efi"],
             f"tofu 1: both are measured whole into PCR 12 ({unsigned_addon_events(events)})")
    if report.tpm:
        c.expect(report.pcrs.get(12) == replay(events, 12), "tofu 1: PCR 12 replays with the add-on events")

    second = tofu_boot("addons-tofu-2", dict(esp, **{"loader/addons/c.addon.efi": late}))
    report, _ = report_of(second)
    c.expect(load_options(second) == ["base tofu-a tofu-b" + CONSOLE_EXTRAS],
             f"tofu 2: the late add-on is refused (saw {load_options(second)})")
    c.expect("Addon '\\loader\\addons\\c.addon.efi' is not signed and not trusted on first use, ignoring." in second.serial,
             "tofu 2: the refusal is reported")
    c.expect(report.variables.get("StubTofuState") == "verified",
             f"tofu 2: StubTofuState is verified ({report.variables.get('StubTofuState')})")

    # dbx revokes add-on a by its Authenticode hash (an update signed with the snakeoil KEK),
    # written by our launcher right before it starts the image.
    esl = os.path.join(work, "a.esl")
    auth = os.path.join(work, "a.auth")
    subprocess.run(["hash-to-efi-sig-list", a, esl], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["sign-efi-sig-list", "-a", "-g", str(uuid.uuid4()), "-k", key, "-c", CERT, "dbx", esl, auth],
                   check=True, stdout=subprocess.DEVNULL)
    cfg = os.path.join(work, "tofu-launcher.cfg")
    with open(cfg, "w") as f:
        f.write("image=\\uki.efi\nmode=loadimage\ndevice_path=1\ndbx=\\a.auth\n")
    third_esp = {"EFI/BOOT/BOOTX64.EFI": sign(key, os.path.join(out, "launcher-x64.efi")), "launcher.cfg": cfg,
                 "uki.efi": signed_uki, "a.auth": auth, "loader/addons/a.addon.efi": a, "uki.efi.extra.d/b.addon.efi": b}
    third = tofu_boot("addons-tofu-3", third_esp)
    c.expect("launcher: dbx append status 0x0" in third.serial or "dbx append status 0\n" in third.serial,
             "tofu 3: the launcher appended to dbx")
    c.expect(load_options(third) == ["base tofu-b" + CONSOLE_EXTRAS],
             f"tofu 3: the revoked add-on is refused (saw {load_options(third)})")
    c.expect("Addon '\\loader\\addons\\a.addon.efi' is revoked by its hash in dbx or MokListX, not trusting it." in third.serial,
             "tofu 3: the revocation is reported")
    if c.failures:
        for r in (first, second, third):
            print(f"---- {r.workdir} ----\n{r.serial}")


if __name__ == "__main__":
    sys.exit(main())
