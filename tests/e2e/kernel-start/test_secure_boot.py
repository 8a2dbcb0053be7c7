"""Under Secure Boot (OVMF with the snakeoil keys, no shim) a signed unified image starts its
embedded kernel image by our own loader, and an unsigned one is refused by the firmware."""

import os
import shutil
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "lib"))
from e2e import BDS_FAILED, Boot, Checks, out_dir, skip  # noqa: E402
from uki import CONSOLE_EXTRAS, KEY, debug_exit_value, make_uki, probe_lines, sign, unlocked_key  # noqa: E402


def main():
    out = out_dir()
    c = Checks("kernel-start-secure-boot")
    if not (os.path.exists(KEY) and shutil.which("sbsign")):
        skip("kernel-start-secure-boot", "no snakeoil key or sbsign")
    with tempfile.TemporaryDirectory(prefix="corvane-kstart-sb-") as work:
        key = unlocked_key(work)
        unsigned = make_uki(out, work, "probe-sb", os.path.join(out, "probe.efi"), cmdline="secure")
        signed = sign(key, unsigned, os.path.join(work, "signed.efi"))
        boots = {
            "signed": Boot(name="sb-signed", firmware="secboot", esp_files={"EFI/BOOT/BOOTX64.EFI": signed},
                           stop_on=[BDS_FAILED], timeout=180),
            "unsigned": Boot(name="sb-unsigned", firmware="secboot", esp_files={"EFI/BOOT/BOOTX64.EFI": unsigned},
                             stop_on=[BDS_FAILED, r"Access Denied"], timeout=180),
        }
        with ThreadPoolExecutor(2) as pool:
            results = dict(zip(boots, pool.map(lambda b: b.run(), boots.values())))

    r = results["signed"]
    c.expect("load-options=secure" + CONSOLE_EXTRAS in probe_lines(r),
             f"signed: the embedded image ran (saw {probe_lines(r)})")
    c.expect(debug_exit_value(r) == 0x10, "signed: the probe ended the boot")
    r = results["unsigned"]
    c.expect(not probe_lines(r), "unsigned: nothing of it ran")
    c.expect("Access Denied" in r.serial, "unsigned: the firmware refused it")
    return c.finish(results["signed"] if c.failures else None)


if __name__ == "__main__":
    sys.exit(main())
