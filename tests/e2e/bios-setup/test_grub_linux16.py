"""GRUB for BIOS machines (a grub-mkrescue ISO on SeaBIOS, Debian's grub-pc-bin as a client)
loads zorva with its 16-bit boot and initrd commands: the image's setup runs in real mode
and boots the kernel proper with GRUB's command line and the initrd."""

import os
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(__file__))
from bios_setup import MiB, Boot, Checks, check_memory, check_setup_boot, make_file, out_dir, run_parallel  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "grub"))
from grub_boot import make_rescue_iso  # noqa: E402

GRUB_LOADER = 0x72  # type_of_loader GRUB writes


def run(work):
    out = out_dir()
    initrd = make_file(os.path.join(work, "initrd.img"), 2 * MiB + 555, "grub-linux16-initrd")
    cmdline = "console=ttyS0 grub=linux16"
    iso = make_rescue_iso(work, os.path.join(out, "zorva"), initrd, cmdline, commands=("linux16", "initrd16"))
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
