#!/usr/bin/env python3
"""Boots an image in QEMU with OVMF, a software TPM and a virtio RNG, serial console on this
terminal.

  boot.py --demo            the demo image from build/out (the bare stub until the full image exists),
                            with the credentials and extensions of tests/e2e/demo-esp on its ESP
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
DEMO_ESP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "demo-esp")
DEMO_DROPIN = "EFI/BOOT/BOOTX64.EFI.extra.d/"


def demo_esp_files(boot_file, out=os.path.join(ROOT, "build", "out")):
    """ESP path -> host file of the demo extras: tests/e2e/demo-esp as it lies, \\loader\\credentials
    and \\loader\\extensions, and the drop-in directory of boot_file (the folder keeps it under the
    name of the 64-bit default boot file); and the build's demo add-on in \\loader\\addons."""
    files = {}
    addon = os.path.join(out, "demo.addon.efi")
    if os.path.exists(addon):
        files["loader/addons/demo.addon.efi"] = addon
    for folder, _, names in os.walk(DEMO_ESP):
        for name in names:
            host = os.path.join(folder, name)
            path = os.path.relpath(host, DEMO_ESP).replace(os.sep, "/")
            if path.startswith(DEMO_DROPIN):
                path = boot_file + ".extra.d/" + path[len(DEMO_DROPIN):]
            files[path] = host
    return files


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--demo", action="store_true", help="boot the demo image")
    ap.add_argument("--zorva", action="store_true", help="boot the kernel image alone")
    ap.add_argument("--efi", help="EFI application to boot")
    ap.add_argument("--firmware", default="plain", choices=["plain", "secboot", "ia32"])
    ap.add_argument("--smbios", action="append", default=[], help="QEMU -smbios value (repeatable)")
    ap.add_argument("--timeout", type=float, default=120)
    ap.add_argument("--out", default=os.path.join(ROOT, "build", "out"), help="build output folder (build/out)")
    args = ap.parse_args()

    out = args.out
    efi = os.path.join(out, "zorva") if args.zorva else args.efi
    if not efi:  # --demo, or nothing chosen
        full = os.path.join(out, "corvane-stub.efi")
        efi = full if os.path.exists(full) else os.path.join(out, "corvane-stub-bare.efi")
    boot_file = "EFI/BOOT/BOOTIA32.EFI" if args.firmware == "ia32" else "EFI/BOOT/BOOTX64.EFI"
    esp_files = {boot_file: efi}
    if not args.zorva and not args.efi:
        esp_files.update(demo_esp_files(boot_file, out))
    print(f"==> booting {os.path.relpath(efi, ROOT)} in QEMU ({args.firmware} OVMF, swtpm)", flush=True)
    for path in sorted(p for p in esp_files if p != boot_file):
        print(f"    ESP {path}", flush=True)
    result = Boot(name="run", firmware=args.firmware, esp_files=esp_files, smbios=args.smbios,
                  timeout=args.timeout, stop_on=[BDS_FAILED], echo=True,
                  extra_args=["-device", "virtio-rng-pci"]).run()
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
