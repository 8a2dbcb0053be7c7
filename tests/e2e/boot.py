#!/usr/bin/env python3
"""Boots an image in QEMU with OVMF and a software TPM, serial console on this terminal.

  boot.py --demo            the demo image from build/out (the bare stub until the full image exists)
  boot.py --zorva           the kernel image alone (build/out/zorva) as the default boot file
  boot.py --efi FILE        any EFI application as the ESP's default boot file
Ends with the boot's status: what the firmware reported, or QEMU's exit status.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "lib"))
from e2e import BDS_FAILED, Boot, bds_status  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--demo", action="store_true", help="boot the demo image")
    ap.add_argument("--zorva", action="store_true", help="boot the kernel image alone")
    ap.add_argument("--efi", help="EFI application to boot")
    ap.add_argument("--firmware", default="plain", choices=["plain", "secboot", "ia32"])
    ap.add_argument("--smbios", action="append", default=[], help="QEMU -smbios value (repeatable)")
    ap.add_argument("--timeout", type=float, default=120)
    args = ap.parse_args()

    out = os.path.join(ROOT, "build", "out")
    efi = os.path.join(out, "zorva") if args.zorva else args.efi
    if not efi:  # --demo, or nothing chosen
        full = os.path.join(out, "corvane-stub.efi")
        efi = full if os.path.exists(full) else os.path.join(out, "corvane-stub-bare.efi")
    boot_file = "EFI/BOOT/BOOTIA32.EFI" if args.firmware == "ia32" else "EFI/BOOT/BOOTX64.EFI"
    print(f"==> booting {os.path.relpath(efi, ROOT)} in QEMU ({args.firmware} OVMF, swtpm)", flush=True)
    result = Boot(name="run", firmware=args.firmware, esp_files={boot_file: efi}, smbios=args.smbios,
                  timeout=args.timeout, stop_on=[BDS_FAILED], echo=True).run()
    print()
    status = bds_status(result)
    if status is not None:
        print(f"==> the firmware reports that the image returned: {status}")
        return 1
    if result.timed_out:
        print(f"==> no end after {args.timeout:.0f} s; stopped")
        return 1
    # isa-debug-exit: a write of v gives QEMU status 2v+1; v = 0 is success.
    v = (result.exit_code - 1) // 2 if result.exit_code > 0 and result.exit_code % 2 else None
    print(f"==> QEMU exited with status {result.exit_code}"
          + (f" (debug-exit value {v})" if v is not None else ""))
    return 0 if v == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
