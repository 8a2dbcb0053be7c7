"""On a processor with 5-level paging, zorva started by our test loader enters the kernel
proper with 5-level paging unless the command line says no5lvl: switched from the 32-bit
start's 4-level tables, from a loader's 4-level tables, and back from a loader's 5-level
tables."""

import os
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(__file__))
from mb_boot import MiB, Checks, check_loader_report, loader_boot, out_dir, run_parallel  # noqa: E402
from zorva_e2e import make_file  # noqa: E402

LA57_CPU = "qemu64,+la57"


def run(work):
    out = out_dir()
    initrd = make_file(os.path.join(work, "initrd.img"), 1 * MiB + 57, "mb-loader-la57-initrd")
    cases = [
        # label, loader settings, command line, expected depth
        ("32-bit start", dict(start=32), "console=ttyS0", 5),
        ("32-bit start, no5lvl", dict(start=32), "console=ttyS0 no5lvl", 4),
        ("64-bit start from 4 levels", dict(start=64, paging=4), "console=ttyS0", 5),
        ("64-bit start from 4 levels, no5lvl", dict(start=64, paging=4), "console=ttyS0 no5lvl", 4),
        ("64-bit start from 5 levels", dict(start=64, paging=5, addr=0x1234000), "console=ttyS0", 5),
        ("64-bit start from 5 levels, no5lvl", dict(start=64, paging=5, addr=0x1234000), "no5lvl console=ttyS0", 4),
    ]
    boots = [loader_boot(out, f"mb-loader-la57-{i}", cmdline, cpu=LA57_CPU, initrd=initrd, **cfg)
             for i, (_, cfg, cmdline, _) in enumerate(cases)]
    # Without LA57 in the processor the depth stays 4 whatever the command line says.
    boots.append(loader_boot(out, "mb-loader-la57-none", "console=ttyS0", start=32, initrd=initrd))
    cases.append(("processor without LA57", {}, "console=ttyS0", 4))
    results = run_parallel(boots)
    c = Checks("mb-loader-la57")
    for (label, _, cmdline, levels), result in zip(cases, results):
        r = check_loader_report(c, label, result, cmdline, initrd)
        if r.complete:
            c.expect(r.num("paging_levels") == levels,
                     f"{label}: {r.get('paging_levels')}-level paging, expected {levels}")
    return c.finish(next((x for x in results if x.exit_code != 1), None))


def main():
    with tempfile.TemporaryDirectory(prefix="corvane-e2e-mb-loader-la57-") as work:
        return run(work)


if __name__ == "__main__":
    sys.exit(main())
