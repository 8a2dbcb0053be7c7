"""zorva started as a PE application on x64 OVMF: as the default boot file, with
`nokaslr`, and with 6 GiB of memory; each boot reaches the kernel proper, and repeated
boots are placed differently."""

import os
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(__file__))
from zorva_e2e import (GiB, MiB, Boot, Checks, check_initrd, check_kernel_report, launcher_cfg,  # noqa: E402
                       make_file, out_dir, run_parallel)

KASLR_FLAG = 0x02


def lowest_free_slot(descriptors, size, below):
    """The lowest 2 MiB-aligned start at or above 16 MiB, below `below`, where size bytes
    are conventional memory in the final map."""
    free = sorted((start, start + pages * 4096) for t, start, pages, _ in descriptors if t == 7)
    runs = []
    for s, e in free:
        if runs and runs[-1][1] == s:
            runs[-1] = (runs[-1][0], e)
        else:
            runs.append((s, e))
    for s, e in runs:
        slot = max(s, 16 * MiB)
        slot = (slot + 2 * MiB - 1) & ~(2 * MiB - 1)
        if slot + size <= e and slot < below:
            return slot
    return None


def run(work):
    out = out_dir()
    zorva = os.path.join(out, "zorva")
    launcher = os.path.join(out, "launcher-x64.efi")
    initrd = make_file(os.path.join(work, "initrd.img"), 3 * MiB + 123, "zorva-pe")

    def default_boot(name):
        return Boot(name=name, esp_files={"EFI/BOOT/BOOTX64.EFI": zorva})

    def launcher_boot(name, options, **kw):
        return Boot(name=name, esp_files={"EFI/BOOT/BOOTX64.EFI": launcher, "zorva.efi": zorva,
                                          "initrd.img": initrd,
                                          "launcher.cfg": launcher_cfg(options=options)}, **kw)

    boots = [default_boot("zorva-default-1"), default_boot("zorva-default-2"),
             launcher_boot("zorva-nokaslr", "console=ttyS0 nokaslr"),
             launcher_boot("zorva-6g", "console=ttyS0 initrd=\\initrd.img", memory_mb=6144)]
    default1, default2, nokaslr, big = run_parallel(boots)
    c = Checks("zorva-pe")

    r1 = check_kernel_report(c, "default boot 1", default1)
    r2 = check_kernel_report(c, "default boot 2", default2)
    for label, r in (("default boot 1", r1), ("default boot 2", r2)):
        c.expect(r.complete and r.num("bp_loadflags") & KASLR_FLAG, f"{label}: loadflags has the KASLR bit")
        c.expect(r.get("cmdline") == "", f"{label}: no load options give an empty command line")
    c.expect((r1.get("phys_base"), r1.get("virt_base")) != (r2.get("phys_base"), r2.get("virt_base")),
             f"two boots are placed differently ({r1.get('phys_base')}/{r1.get('virt_base')} and "
             f"{r2.get('phys_base')}/{r2.get('virt_base')})")

    rn = check_kernel_report(c, "nokaslr", nokaslr)
    if rn.complete:
        c.expect(not rn.num("bp_loadflags") & KASLR_FLAG, "nokaslr: loadflags has no KASLR bit")
        base = rn.num("phys_base")
        kernel = [d for d in rn.rows("efi_md") if d[1] == base and d[0] == 1]
        c.expect(bool(kernel), "nokaslr: the kernel's loader-code allocation is in the map")
        if kernel:
            lower = lowest_free_slot(rn.rows("efi_md"), kernel[0][2] * 4096, base)
            c.expect(lower is None, f"nokaslr: no lower free slot than {base:#x} (found {lower and hex(lower)})")

    rb = check_kernel_report(c, "6 GiB", big)
    if rb.complete:
        check_initrd(c, "6 GiB", rb, initrd)
        end = (rb.num("initrd_addr") or 0) + (rb.num("initrd_size") or 0)
        c.expect(end <= 0x80000000, f"6 GiB: the initrd lies below initrd_addr_max (ends at {end:#x})")
        c.expect(any(s + n > 4 * GiB and t == 1 for s, n, t in rb.rows("e820")), "6 GiB: RAM above 4 GiB in e820")
    return c.finish(next((x for x in (default1, default2, nokaslr, big) if x.exit_code != 1), None))


def main():
    with tempfile.TemporaryDirectory(prefix="corvane-e2e-zorva-pe-") as work:
        return run(work)


if __name__ == "__main__":
    sys.exit(main())
