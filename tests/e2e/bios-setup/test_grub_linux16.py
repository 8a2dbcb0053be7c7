"""GRUB for BIOS machines (a grub-mkrescue ISO on SeaBIOS, Debian's grub-pc-bin as a client)
loads zorva with its 16-bit boot and initrd commands: the image's setup runs in real mode
and boots the kernel proper with GRUB's command line and the initrd."""

import os
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(__file__))
from bios_setup import MiB, Boot, Checks, check_memory, check_setup_boot, make_file, out_dir, run_parallel  # noqa: E402

GRUB_LOADER = 0x72  # type_of_loader GRUB writes


def make_iso(work, zorva, initrd, cmdline):
    tree = os.path.join(work, "iso")
    os.makedirs(os.path.join(tree, "boot", "grub"))
    cfg = ["serial --unit=0 --speed=115200", "terminal_input serial", "terminal_output serial", "set timeout=0",
           'menuentry "zorva" {', f"  linux16 /zorva {cmdline}", "  initrd16 /initrd.img", "}"]
    with open(os.path.join(tree, "boot", "grub", "grub.cfg"), "w") as f:
        f.write("\n".join(cfg) + "\n")
    for src, name in ((zorva, "zorva"), (initrd, "initrd.img")):
        with open(src, "rb") as i, open(os.path.join(tree, name), "wb") as o:
            o.write(i.read())
    iso = os.path.join(work, "grub.iso")
    subprocess.run(["grub-mkrescue", "-d", "/usr/lib/grub/i386-pc", "-o", iso, tree], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return iso


def run(work):
    out = out_dir()
    initrd = make_file(os.path.join(work, "initrd.img"), 2 * MiB + 555, "grub-linux16-initrd")
    cmdline = "console=ttyS0 grub=linux16"
    iso = make_iso(work, os.path.join(out, "zorva"), initrd, cmdline)
    result = run_parallel([Boot(name="grub-linux16", firmware="bios", tpm=False, timeout=150,
                                extra_args=["-cdrom", iso, "-boot", "d"])])[0]
    c = Checks("grub-linux16")
    # GRUB puts the image's path in front of the command line it was given.
    r = check_setup_boot(c, "GRUB linux16", result, "BOOT_IMAGE=/zorva " + cmdline, initrd, GRUB_LOADER)
    if r.complete:
        check_memory(c, "GRUB linux16", r, 512)
    return c.finish(result if result.exit_code != 1 or c.failures else None)


def main():
    with tempfile.TemporaryDirectory(prefix="corvane-e2e-grub-linux16-") as work:
        return run(work)


if __name__ == "__main__":
    sys.exit(main())
