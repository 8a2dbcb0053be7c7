"""With 8 GiB of memory and KASLR, zorva started through the 32-bit start (whose own
tables map only the first 4 GiB) places the kernel proper above 4 GiB on some boots: the
page-fault handler maps that memory on demand."""

import os
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(__file__))
from mb_boot import MiB, Checks, check_loader_report, loader_boot, out_dir, run_parallel  # noqa: E402
from zorva_e2e import make_file  # noqa: E402

GiB = 1 << 30
BOOTS = 6  # about a quarter of the slots lie below 4 GiB: all six land there once in ~4000 runs


def run(work):
    out = out_dir()
    initrd = make_file(os.path.join(work, "initrd.img"), 3 * MiB + 1, "mb-loader-high-initrd")
    boots = [loader_boot(out, f"mb-loader-high-{i}", f"console=ttyS0 boot={i}", start=32, initrd=initrd,
                         memory_mb=8192) for i in range(BOOTS)]
    results = run_parallel(boots)
    c = Checks("mb-loader-high")
    bases = []
    for i, result in enumerate(results):
        r = check_loader_report(c, f"boot {i}", result, f"console=ttyS0 boot={i}", initrd)
        if r.complete:
            bases.append(r.num("phys_base"))
    c.expect(any(b >= 4 * GiB for b in bases),
             f"some boot placed the kernel proper above 4 GiB ({[hex(b) for b in bases]})")
    return c.finish(next((x for x in results if x.exit_code != 1), None))


def main():
    with tempfile.TemporaryDirectory(prefix="corvane-e2e-mb-loader-high-") as work:
        return run(work)


if __name__ == "__main__":
    sys.exit(main())
