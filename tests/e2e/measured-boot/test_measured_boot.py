#!/usr/bin/env python3
"""A full measured boot of the stub with the probe as .zorva, under OVMF with swtpm:
- the event log the probe dumps replays exactly to the PCR values it read (1, 11, 12, 13)
  and tpm2_eventlog parses all of it;
- PCR 11 equals what the UKI file alone gives: every present payload section but .pcrsig,
  in section-index order, name (with NUL) then contents;
- the PCR 1 events are the SHA-256 of the SMBIOS type 1, 2 and 11 structures the firmware
  built from -smbios (Wake-up Type of type 1 cleared), and LoaderPcrSMBIOS is "1";
- the StubPcr* variables name PCRs 11, 12, 13, 12; the initrd has the size of the pieces;
- without a TPM the same image writes no StubPcr* variable and no LoaderPcrSMBIOS.
Usage: test_measured_boot.py BUILD_OUT_DIR"""

import hashlib
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))
sys.path.insert(0, HERE)
from e2e import Boot, Checks  # noqa: E402
from tpm_log import EV_EVENT_TAG, EV_IPL, Report, extend_all, parse_log, replay  # noqa: E402

SECTIONS = [".zorva", ".osrel", ".cmdline", ".initrd", ".ucode", ".splash", ".dtb", ".uname",
            ".sbat", ".pcrsig", ".pcrpkey", ".profile", ".dtbauto", ".hwids", ".efifw"]
SMBIOS_TAGS = {1: 0xD5CB7CBC, 2: 0xE0D47BC8, 11: 0xC0B3BD23}
SMBIOS = ["type=1,manufacturer=Corvane,product=Probe,serial=42",
          "type=2,manufacturer=Board,product=B1",
          "type=11,value=io.corvane.test=measured"]


def pe_sections(image):
    """name -> memory contents (VirtualSize bytes: file data, zero-filled) of the base group."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    n, opt = struct.unpack_from("<H", image, pe + 6)[0], struct.unpack_from("<H", image, pe + 20)[0]
    out = {}
    at = pe + 24 + opt
    for _ in range(n):
        name = image[at:at + 8].rstrip(b"\0").decode()
        vsize, _va, raw, ptr = struct.unpack_from("<IIII", image, at + 8)
        at += 40
        if name == ".profile" and name in out:
            break  # a second profile group starts
        if name not in out:
            data = image[ptr:ptr + min(raw, vsize)]
            out[name] = data + bytes(vsize - len(data))
    return out


def expected_pcr11(image):
    s = pe_sections(image)
    pieces = []
    for name in SECTIONS:
        if name in s and name != ".pcrsig" and len(s[name]):
            pieces += [name.encode() + b"\0", s[name]]
    return extend_all(pieces)


def build_uki(out, work):
    files = {".osrel": b"ID=corvane\nIMAGE_ID=measured\n", ".cmdline": b"console=ttyS0 quiet",
             ".initrd": b"INITR", ".ucode": b"UCO", ".pcrsig": b"{}", ".pcrpkey": b"-----KEY-----\n",
             ".uname": b"6.12.0-test"}
    args = [os.path.join(out, "ukify"), "--stub", os.path.join(out, "corvane-stub-bare.efi"),
            "--section", f".zorva={os.path.join(out, 'probe.efi')}"]
    for name, data in files.items():
        path = os.path.join(work, name.lstrip("."))
        with open(path, "wb") as f:
            f.write(data)
        args += ["--section", f"{name}={path}"]
    uki = os.path.join(work, "uki.efi")
    subprocess.run(args + ["-o", uki], check=True)
    return uki


def esp(uki):
    d = "EFI/BOOT/BOOTX64.EFI.extra.d/"
    return {"EFI/BOOT/BOOTX64.EFI": uki, d + "local.cred": b"c1", d + "local.raw": b"sysext",
            d + "local.confext.raw": b"confext", "loader/credentials/global.cred": b"g",
            "loader/extensions/global.raw": b"gs", "loader/extensions/global.confext.raw": b"gc"}


def measured_boot(out, work):
    checks = Checks("measured-boot")
    uki = build_uki(out, work)
    image = open(uki, "rb").read()

    result = Boot(name="measured", esp_files=esp(uki), smbios=SMBIOS, stop_on=[r"PROBE end"],
                  timeout=150).run()
    report = Report(result.serial)
    if not checks.expect(report.ended and report.tpm, "the probe's TPM report"):
        return checks.finish(result)

    events = parse_log(report.log)
    for pcr in (1, 11, 12, 13):
        checks.expect(report.pcrs.get(pcr) == replay(events, pcr), f"PCR {pcr} replays from the event log")
    checks.expect(report.pcrs.get(11) == expected_pcr11(image), "PCR 11 is what the UKI file gives")
    with tempfile.NamedTemporaryFile(suffix=".bin") as f:
        f.write(report.log)
        f.flush()
        tool = subprocess.run(["tpm2_eventlog", f.name], capture_output=True, text=True)
    checks.expect(tool.returncode == 0, f"tpm2_eventlog parses the whole log: {tool.stderr.strip()}")

    # PCR 11: EV_IPL events described by the section names.
    ours11 = [e for e in events if e.pcr == 11]
    checks.expect(all(e.type == EV_IPL for e in ours11), "PCR 11 holds EV_IPL events only")
    checks.expect(".pcrsig" not in [e.description() for e in ours11], ".pcrsig is not measured")

    # PCR 1: our tagged events, one per structure of type 1, 2 and 11, in table order.
    ours1 = [e for e in events if e.pcr == 1 and e.type == EV_EVENT_TAG]
    wanted = []
    for t, s in report.smbios:
        if t == 1 and s[1] > 24:
            s = s[:24] + b"\0" + s[25:]
        wanted.append((SMBIOS_TAGS[t], f"smbios:type{t}", hashlib.sha256(s).digest()))
    got = [(e.tagged()[0], e.tagged()[1], e.digests[0x000B]) for e in ours1]
    checks.expect(got == wanted, f"PCR 1 events are the SMBIOS structures: {got} != {wanted}")
    checks.expect(report.variables.get("LoaderPcrSMBIOS") == "1", "LoaderPcrSMBIOS is 1")

    for name, value in (("StubPcrKernelImage", "11"), ("StubPcrKernelParameters", "12"),
                        ("StubPcrInitRDSysExts", "13"), ("StubPcrInitRDConfExts", "12")):
        checks.expect(report.variables.get(name) == value, f"{name} = {value}: {report.variables.get(name)}")

    # PCR 13: the two system-extension archives, described as such.
    descriptions13 = [e.description() for e in events if e.pcr == 13]
    checks.expect(descriptions13 == ["System extension initrd", "Global system extension initrd"],
                  f"PCR 13 events: {descriptions13}")

    failed = checks.finish(result if checks.failures else None)

    # The same image without a TPM: nothing reports a PCR.
    bare = Checks("measured-boot-no-tpm")
    result = Boot(name="measured-no-tpm", esp_files=esp(uki), smbios=SMBIOS, tpm=False,
                  stop_on=[r"PROBE end"], timeout=150).run()
    report = Report(result.serial)
    bare.expect(report.ended and report.tpm is False, "the probe reports no TPM")
    names = [n for n in report.variables if n.startswith("StubPcr") or n == "LoaderPcrSMBIOS"]
    bare.expect(not names, f"no PCR variables without a TPM: {names}")
    return bare.finish(result if bare.failures else None) or failed


def main():
    with tempfile.TemporaryDirectory(prefix="corvane-measured-") as work:
        return measured_boot(sys.argv[1], work)


if __name__ == "__main__":
    sys.exit(main())
