"""Boots of zorva through our multiboot test loader (tests/e2e/mb-loader)."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "zorva"))
from zorva_e2e import (MiB, Boot, Checks, Report, check_initrd, check_placement, check_report_passed,  # noqa: E402,F401
                       out_dir, report_cmdline, run_parallel)

SETUP_DATA_TEST_TYPE = 0x7F000001  # the loader's node
SETUP_DATA_TEST_LEN = 24


def loader_boot(out, name, cmdline, addr=0x100000, start=32, sentinel=0, paging=4, initrd=None, cpu=None,
                memory_mb=512, monitor=None, timeout=90.0):
    modules = os.path.join(out, "zorva")
    if initrd:
        modules += "," + initrd
    extra = ["-cpu", cpu] if cpu else []
    return Boot(name=name, firmware="bios", tpm=False, memory_mb=memory_mb, timeout=timeout,
                kernel=os.path.join(out, "mb-loader.elf"),
                append=f"addr={addr:#x} start={start} sentinel={sentinel:#x} paging={paging} -- {cmdline}",
                initrd=modules, monitor=monitor, extra_args=extra)


def check_loader_report(c, label, result, cmdline, initrd=None):
    """What every boot through the loader must show; returns the report."""
    r = check_report_passed(c, label, result)
    if not r.complete:
        return r
    c.expect(r.num("bp_type_of_loader") == 0xFF, f"{label}: type_of_loader {r.get('bp_type_of_loader')}")
    c.expect(r.get("cmdline") == report_cmdline(cmdline), f"{label}: command line {r.get('cmdline')!r}")
    c.expect(r.num("bp_sentinel") == 0, f"{label}: sentinel {r.get('bp_sentinel')} reaches the kernel proper as 0")
    nodes = r.rows("setup_data")
    c.expect(len(nodes) == 1 and nodes[0][1:] == (SETUP_DATA_TEST_TYPE, SETUP_DATA_TEST_LEN),
             f"{label}: the loader's setup_data node is handed over ({nodes})")
    check_placement(c, label, r)
    if initrd:
        check_initrd(c, label, r, initrd)
    return r
