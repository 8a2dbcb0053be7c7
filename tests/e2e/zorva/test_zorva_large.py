"""zorva carrying a kernel proper of realistic size (about 40 MB uncompressed, the large
variant of tests/kernel-proper) started as a PE application on x64 OVMF: it decompresses,
places and relocates it, and the kernel proper reports."""

import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(__file__))
from zorva_e2e import Boot, Checks, check_kernel_report, out_dir, run_parallel  # noqa: E402


def main():
    zorva = os.path.join(out_dir(), "zorva-large")
    (boot,) = run_parallel([Boot(name="zorva-large", esp_files={"EFI/BOOT/BOOTX64.EFI": zorva})])
    c = Checks("zorva-large")
    r = check_kernel_report(c, "large kernel proper", boot)
    if r.complete:
        c.expect(r.num("delta") not in (None, 0), f"large kernel proper: placed away from its link address "
                                                  f"(delta {r.get('delta')})")
    return c.finish(boot if boot.exit_code != 1 else None)


if __name__ == "__main__":
    sys.exit(main())
