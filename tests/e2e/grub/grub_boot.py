"""GRUB as a client: images that load zorva with GRUB's 32-bit boot-protocol command
(`linux`) and an initrd, for SeaBIOS (grub-mkrescue) and for OVMF (grub-mkstandalone)."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "mb-loader"))
from mb_boot import (MiB, Boot, Checks, check_initrd, check_placement, check_report_passed,  # noqa: E402,F401
                     out_dir, report_cmdline, run_parallel)


def grub_cfg(cmdline, serial=True, search=False, commands=("linux", "initrd")):
    """commands: GRUB's boot-protocol and initrd commands (linux16, initrd16 for its 16-bit
    boot through the image's real-mode setup)."""
    lines = []
    if serial:
        lines += ["serial --unit=0 --speed=115200", "terminal_input serial", "terminal_output serial"]
    if search:
        lines.append("search --no-floppy --file --set=root /zorva")
    lines += ["set timeout=0", 'menuentry "zorva" {', f"  {commands[0]} /zorva {cmdline}",
              f"  {commands[1]} /initrd.img", "  boot", "}"]
    return "\n".join(lines) + "\n"


def make_rescue_iso(work, zorva, initrd, cmdline, commands=("linux", "initrd")):
    """A grub-mkrescue ISO (GRUB for BIOS machines) with zorva, the initrd and one entry."""
    tree = os.path.join(work, "iso")
    os.makedirs(os.path.join(tree, "boot", "grub"))
    with open(os.path.join(tree, "boot", "grub", "grub.cfg"), "w") as f:
        f.write(grub_cfg(cmdline, commands=commands))
    for src, name in ((zorva, "zorva"), (initrd, "initrd.img")):
        with open(src, "rb") as i, open(os.path.join(tree, name), "wb") as o:
            o.write(i.read())
    iso = os.path.join(work, "grub.iso")
    subprocess.run(["grub-mkrescue", "-d", "/usr/lib/grub/i386-pc", "-o", iso, tree], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return iso


def make_standalone_efi(work, cmdline):
    """A grub-mkstandalone GRUB for x86-64 EFI with its configuration built in."""
    cfg = os.path.join(work, "grub.cfg")
    with open(cfg, "w") as f:
        f.write(grub_cfg(cmdline, search=True))
    efi = os.path.join(work, "BOOTX64.EFI")
    subprocess.run(["grub-mkstandalone", "-O", "x86_64-efi", "-o", efi,
                    "--modules=part_msdos part_gpt fat serial search search_fs_file linux normal",
                    f"boot/grub/grub.cfg={cfg}"], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return efi


def check_grub_report(c, label, result, cmdline, initrd):
    r = check_report_passed(c, label, result)
    if not r.complete:
        return r
    # GRUB puts the image's path in front of the command line it was given.
    want = "BOOT_IMAGE=/zorva " + cmdline
    c.expect(r.get("cmdline") == report_cmdline(want), f"{label}: command line {r.get('cmdline')!r} == {want!r}")
    check_initrd(c, label, r, initrd)
    check_placement(c, label, r)
    return r
