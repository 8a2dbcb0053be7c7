"""zorva carrying a kernel proper of realistic size (about 40 MB uncompressed, the large
variant of tests/kernel-proper): started as a PE application on x64 OVMF, and by GRUB for
BIOS machines through its 32-bit start, where without KASLR it decompresses in place
inside the buffer init_size reserves. Each boot reaches the kernel proper's report with
the relocations applied."""

import os
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "grub"))
from grub_boot import check_grub_report, make_rescue_iso  # noqa: E402
from zorva_e2e import (MiB, Boot, Checks, check_base, check_kernel_report, make_file, out_dir,  # noqa: E402
                       run_parallel)


def run(work):
    zorva = os.path.join(out_dir(), "zorva-large")
    initrd = make_file(os.path.join(work, "initrd.img"), 1 * MiB + 77, "zorva-large-initrd")
    grub_cases = [("GRUB, in place", "console=ttyS0 nokaslr", 16 * MiB), ("GRUB, KASLR", "console=ttyS0", None)]
    boots = [Boot(name="zorva-large-pe", esp_files={"EFI/BOOT/BOOTX64.EFI": zorva})]
    for i, (_, cmdline, _) in enumerate(grub_cases):
        folder = os.path.join(work, str(i))
        os.makedirs(folder)
        iso = make_rescue_iso(folder, zorva, initrd, cmdline)
        boots.append(Boot(name=f"zorva-large-grub-{i}", firmware="bios", tpm=False, timeout=200,
                          extra_args=["-cdrom", iso, "-boot", "d"]))
    results = run_parallel(boots)
    c = Checks("zorva-large")

    r = check_kernel_report(c, "PE entry", results[0])
    if r.complete:
        check_base(c, "PE entry", r, None)
    for (label, cmdline, base), result in zip(grub_cases, results[1:]):
        r = check_grub_report(c, label, result, cmdline, initrd)
        if r.complete:
            check_base(c, label, r, base)
    return c.finish(next((x for x in results if x.exit_code != 1), None))


def main():
    with tempfile.TemporaryDirectory(prefix="corvane-e2e-zorva-large-") as work:
        return run(work)


if __name__ == "__main__":
    sys.exit(main())
