"""Under Secure Boot with shim's lock protocol present (the launcher's stand-in), a signed
unified image starts its unsigned embedded kernel image through the firmware's LoadImage:
the stub's security override lets exactly that buffer pass. Once the override is gone, the
firmware refuses an unrelated unsigned image again and still loads a signed one. Without
the lock protocol the same image is started by the stub's own loader. An initrd the
launcher published before starting the stub comes first in the one initrd the kernel image
reads, followed by the embedded one."""

import hashlib
import os
import shutil
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "lib"))
from e2e import Boot, Checks, out_dir, skip, stub_messages  # noqa: E402
from uki import KEY, make_uki, probe_lines, sign, unlocked_key  # noqa: E402

RETURNED = r"launcher: image returned "
# The probe reports these two loads, then returns to the stub as a failed kernel image.
CMDLINE = "shim-path probe-loadimage=\\unsigned.efi probe-loadimage=\\EFI\\BOOT\\BOOTX64.EFI probe-return"
REFUSED = {"800000000000001a", "800000000000000f"}  # EFI_SECURITY_VIOLATION, EFI_ACCESS_DENIED
EARLIER_INITRD = b"published by the loader" * 41 + b"odd"
EMBEDDED_INITRD = bytes(range(251)) * 13


def pad4(data):
    return data + bytes(-len(data) % 4)


def main():
    out = out_dir()
    if not (os.path.exists(KEY) and shutil.which("sbsign")):
        skip("kernel-start-shim-lock", "no snakeoil key or sbsign")
    probe = os.path.join(out, "probe.efi")
    with tempfile.TemporaryDirectory(prefix="corvane-kstart-shim-") as work:
        key = unlocked_key(work)
        launcher = sign(key, os.path.join(out, "launcher-x64.efi"), os.path.join(work, "launcher.efi"))
        uki = sign(key, make_uki(out, work, "shim", probe, cmdline=CMDLINE, initrd=EMBEDDED_INITRD),
                   os.path.join(work, "stub.efi"))
        # shim would trust the kernel image; the stub never asks it to for this buffer.
        allow = hashlib.sha256(open(probe, "rb").read()).hexdigest() + "\n"
        files = {"EFI/BOOT/BOOTX64.EFI": launcher, "stub.efi": uki, "allow.lst": allow.encode(),
                 "unsigned.efi": os.path.join(out, "corvane-stub-bare.efi"), "earlier.img": EARLIER_INITRD}
        cfg = "image=\\stub.efi\nmode=loadimage\ndevice_path=1\n"
        launcher_cfg = {
            "shim": cfg + "shim_lock=\\allow.lst\nloadfile2=\\earlier.img\n",
            "no-shim": cfg,
        }
        boots = {name: Boot(name=f"shim-{name}", firmware="secboot", stop_on=[RETURNED], timeout=180,
                            esp_files=dict(files, **{"launcher.cfg": text.encode()}))
                 for name, text in launcher_cfg.items()}
        with ThreadPoolExecutor(len(boots)) as pool:
            results = dict(zip(boots, pool.map(lambda b: b.run(), boots.values())))

    c = Checks("kernel-start-shim-lock")
    for name, r in results.items():
        lines = probe_lines(r)
        c.expect(not r.timed_out, f"{name}: the boot ended in time")
        c.expect(any(x.startswith("load-options=shim-path ") for x in lines),
                 f"{name}: the unsigned embedded image ran with the command line (saw {lines})")
        c.expect(any(x.startswith("loadimage=\\unsigned.efi status=") and x[-16:] in REFUSED for x in lines),
                 f"{name}: LoadImage of an unrelated unsigned image is refused afterwards")
        c.expect("loadimage=\\EFI\\BOOT\\BOOTX64.EFI status=0000000000000000" in lines,
                 f"{name}: LoadImage of a signed image still succeeds")
        c.expect(RETURNED in r.serial, f"{name}: the stub came back to the launcher")

    r = results["shim"]
    c.expect("launcher: shim lock installed, allowed digests 0x1" in r.serial, "shim: the lock protocol was installed")
    messages = stub_messages(r)
    c.expect(any(m.startswith("Error starting kernel image with shim: ") for m in messages),
             f"shim: started through LoadImage/StartImage (saw {messages})")
    combined = pad4(EARLIER_INITRD) + pad4(EMBEDDED_INITRD)
    want = f"initrd-size={len(combined)} sha256={hashlib.sha256(combined).hexdigest()}"
    c.expect(want in probe_lines(r), f"shim: one initrd, the loader's then the embedded one (want {want})")
    r = results["no-shim"]
    messages = stub_messages(r)
    c.expect(any(m.startswith("Error starting kernel image: ") for m in messages),
             f"no-shim: started by the stub's own loader (saw {messages})")

    failed = [r for r in results.values() if r.timed_out or not probe_lines(r)]
    return c.finish(failed[0] if failed else (results["shim"] if c.failures else None))


if __name__ == "__main__":
    sys.exit(main())
