#!/usr/bin/env python3
"""Boots an image in QEMU (q35, OVMF, a swtpm TPM 2.0, a virtio RNG), serial console on this
terminal: the demo image build/out/corvane-stub.efi with the credentials and extensions of
tests/e2e/demo-esp and the demo add-on on its ESP, the kernel image alone, or any EFI
application.

The last line is the verdict: what the kernel proper reported, what the firmware said when
it could not load or start the image, or that the time limit ended the boot. The exit
status is 0 only when the kernel proper (or the EFI application) reported success.
"""

import argparse
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "lib"))
from e2e import BDS_FAILED, Boot, bds_failure  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
DEMO_ESP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "demo-esp")
DEMO_DROPIN = "EFI/BOOT/BOOTX64.EFI.extra.d/"
# The status bits our kernel proper writes to the debug-exit port (tests/kernel-proper).
KERNEL_PROPER_FAILURES = {0x01: "relocations", 0x02: "boot parameters", 0x10: "a CPU exception"}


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


def verdict(result, timeout):
    """(success, one line in words) for a finished boot."""
    failure = bds_failure(result)
    if failure:
        step, status = failure
        if step == "load":
            return False, f"the firmware could not load the image: {status}"
        return False, f"the image returned to the firmware: {status}"
    if result.timed_out:
        return False, f"no verdict within {timeout:g} s: the boot was stopped at the time limit"
    code = result.exit_code
    if code <= 0 or code % 2 == 0:
        return False, f"QEMU ended without a verdict (exit status {code}): the machine reset, powered off or crashed"
    # isa-debug-exit: a write of v gives QEMU status 2v+1.
    value = (code - 1) // 2
    if re.search(r"^KP: end$", result.serial, re.M):
        if value == 0:
            return True, "the kernel proper ran and reported success (status 0)"
        what = ", ".join(text for bit, text in KERNEL_PROPER_FAILURES.items() if value & bit) or "unknown"
        return False, f"the kernel proper reported a failure: status {value:#x} ({what})"
    if value == 0:
        return True, "the image reported success through the debug-exit port (value 0)"
    return False, f"the image ended QEMU through the debug-exit port with value {value:#x}"


def parse_args(argv):
    building = "--build" in argv
    ap = argparse.ArgumentParser(prog="run.sh" if building else "boot.py", description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter, allow_abbrev=False)
    image = ap.add_mutually_exclusive_group()
    image.add_argument("--demo", action="store_true",
                       help="boot the demo image with its add-on, credentials and extensions (the default)")
    image.add_argument("--zorva", action="store_true", help="boot the kernel image alone")
    image.add_argument("--efi", metavar="FILE", help="boot this EFI application")
    ap.add_argument("--firmware", default="plain", choices=["plain", "secboot", "ia32"],
                    help="x64 OVMF (plain), x64 OVMF with Secure Boot on and the snakeoil keys enrolled "
                         "(secboot), or 32-bit OVMF, which starts \\EFI\\BOOT\\BOOTIA32.EFI (ia32); default plain")
    ap.add_argument("--smbios", action="append", default=[], metavar="VALUE",
                    help="a QEMU -smbios value, e.g. type=11,value=io.corvane.boot.loglevel=debug (repeatable)")
    ap.add_argument("--timeout", type=float, default=120, metavar="SECONDS",
                    help="stop the boot after this long (default 120)")
    ap.add_argument("--out", default=os.path.join(ROOT, "build", "out"), metavar="DIR",
                    help="the build output folder the images come from (default build/out)")
    # run.sh: set up and build once the options are known to be good.
    ap.add_argument("--build", action="store_true", help=argparse.SUPPRESS)
    return ap, ap.parse_args(argv)


def missing_file(ap, path):
    """Reports, in one line, that path is no file to boot; returns the exit status."""
    print(f"{ap.prog}: error: {path}: {'not a file' if os.path.exists(path) else 'no such file'}", file=sys.stderr)
    return 2


def main(argv):
    ap, args = parse_args(argv)
    out = args.out
    if args.zorva:
        efi = os.path.join(out, "zorva")
    elif args.efi:
        efi = args.efi
    else:
        efi = os.path.join(out, "corvane-stub.efi")
    # A file of the user's own is looked at before a build, which would not make it.
    made_by_build = os.path.abspath(efi).startswith(os.path.abspath(out) + os.sep)
    if not made_by_build and not os.path.isfile(efi):
        return missing_file(ap, efi)
    if args.build:
        for step in ("setup", "build"):
            if subprocess.run([os.path.join(ROOT, "scripts", step)]).returncode != 0:
                print(f"==> scripts/{step} failed; nothing was booted", flush=True)
                return 1
    if not os.path.isfile(efi):
        return missing_file(ap, efi)
    boot_file = "EFI/BOOT/BOOTIA32.EFI" if args.firmware == "ia32" else "EFI/BOOT/BOOTX64.EFI"
    esp_files = {boot_file: efi}
    if not (args.zorva or args.efi):
        esp_files.update(demo_esp_files(boot_file, out))
    shown = os.path.relpath(efi, ROOT) if os.path.abspath(efi).startswith(ROOT + os.sep) else efi
    print(f"==> booting {shown} in QEMU ({args.firmware} OVMF, swtpm)", flush=True)
    for path in sorted(p for p in esp_files if p != boot_file):
        print(f"    ESP {path}", flush=True)
    result = Boot(name="run", firmware=args.firmware, esp_files=esp_files, smbios=args.smbios,
                  timeout=args.timeout, stop_on=[BDS_FAILED], echo=True,
                  extra_args=["-device", "virtio-rng-pci"]).run()
    ok, text = verdict(result, args.timeout)
    print()
    print(f"==> {text}", flush=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
