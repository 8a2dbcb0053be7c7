"""GRUB for BIOS machines (a grub-mkrescue ISO on SeaBIOS) loads zorva with its 32-bit
boot-protocol command and an initrd; zorva reaches the kernel proper with both."""

import os
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(__file__))
from grub_boot import MiB, Boot, Checks, check_grub_report, make_rescue_iso, out_dir, run_parallel  # noqa: E402
from zorva_e2e import make_file  # noqa: E402


def run(work):
    out = out_dir()
    initrd = make_file(os.path.join(work, "initrd.img"), 2 * MiB + 4321, "grub-bios-initrd")
    cases = [("KASLR", "console=ttyS0 grub=bios"), ("nokaslr", "console=ttyS0 nokaslr grub=bios")]
    boots = []
    for i, (_, cmdline) in enumerate(cases):
        folder = os.path.join(work, str(i))
        os.makedirs(folder)
        iso = make_rescue_iso(folder, os.path.join(out, "zorva"), initrd, cmdline)
        boots.append(Boot(name=f"grub-bios-{i}", firmware="bios", tpm=False, timeout=120,
                          extra_args=["-cdrom", iso, "-boot", "d"]))
    results = run_parallel(boots)
    c = Checks("grub-bios")
    for (label, cmdline), result in zip(cases, results):
        check_grub_report(c, label, result, cmdline, initrd)
    return c.finish(next((x for x in results if x.exit_code != 1), None))


def main():
    with tempfile.TemporaryDirectory(prefix="corvane-e2e-grub-bios-") as work:
        return run(work)


if __name__ == "__main__":
    sys.exit(main())
