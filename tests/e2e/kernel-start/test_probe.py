"""The probe packed as .zorva reports what the stub handed over to the kernel image: the
settled command line as load options (none at all when no command line was settled), the
initrd through LoadFile2 with its digest, and a kernel image that returns makes the stub
report the failure and return to the firmware."""

import hashlib
import os
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "lib"))
from e2e import BDS_FAILED, Boot, Checks, bds_status, out_dir, stub_messages  # noqa: E402
from uki import CONSOLE_EXTRAS, debug_exit_value, make_uki, probe_lines  # noqa: E402

PROBE_DONE = 0x10
INITRD = bytes(range(256)) * 37 + b"tail"


def main():
    out = out_dir()
    probe = os.path.join(out, "probe.efi")
    with tempfile.TemporaryDirectory(prefix="corvane-kstart-") as work:
        cases = {
            "cmdline": make_uki(out, work, "cmdline", probe, cmdline="probe-cmdline one=1 two"),
            "none": make_uki(out, work, "none", probe),
            "initrd": make_uki(out, work, "initrd", probe, cmdline="with-initrd", initrd=INITRD),
            "return": make_uki(out, work, "return", probe, cmdline="probe-return"),
        }
        boots = {name: Boot(name=f"probe-{name}", esp_files={"EFI/BOOT/BOOTX64.EFI": image},
                            stop_on=[BDS_FAILED], timeout=150)
                 for name, image in cases.items()}
        with ThreadPoolExecutor(len(boots)) as pool:
            results = dict(zip(boots, pool.map(lambda b: b.run(), boots.values())))

    c = Checks("kernel-start-probe")
    for name, r in results.items():
        c.expect(not r.timed_out, f"{name}: the boot ended in time")

    r = results["cmdline"]
    text = "probe-cmdline one=1 two" + CONSOLE_EXTRAS
    lines = probe_lines(r)
    c.expect(f"load-options-size={2 * (len(text) + 1)}" in lines, f"cmdline: options size (saw {lines})")
    c.expect(f"load-options={text}" in lines, "cmdline: the settled command line as load options")
    c.expect("initrd=none" in lines, "cmdline: no initrd published without pieces")
    c.expect("end" in lines and debug_exit_value(r) == PROBE_DONE, "cmdline: the probe ran to its end")

    # No .cmdline and no arguments: only the detected consoles, never the stub's own options.
    r = results["none"]
    lines = probe_lines(r)
    extras = CONSOLE_EXTRAS.strip()
    c.expect(f"load-options-size={2 * (len(extras) + 1)}" in lines, f"none: options size (saw {lines})")
    c.expect(f"load-options={extras}" in lines, "none: only the console entries")

    r = results["initrd"]
    lines = probe_lines(r)
    digest = hashlib.sha256(INITRD).hexdigest()
    c.expect(f"initrd-size={len(INITRD)} sha256={digest}" in lines, f"initrd: LoadFile2 serves the .initrd (saw {lines})")

    r = results["return"]
    c.expect("end" in probe_lines(r), "return: the probe ran")
    c.expect(any(m.startswith("Error starting kernel image: ") for m in stub_messages(r)),
             f"return: the stub reports the failed start (saw {stub_messages(r)})")
    c.expect(bds_status(r) is not None, "return: the stub returned an error to the firmware")

    failed = [r for r in results.values() if r.timed_out or not probe_lines(r)]
    return c.finish(failed[0] if failed else (results["cmdline"] if c.failures else None))


if __name__ == "__main__":
    sys.exit(main())
