"""Boots of zorva through its 16-bit setup on SeaBIOS: QEMU's own -kernel loader and GRUB's
16-bit boot command. The checks compare the BIOS data the kernel proper was handed with
what this host set up: memory size, disks, command line, initrd, video mode."""

import os
import re
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "zorva"))
from zorva_e2e import (GiB, MiB, Boot, Checks, check_initrd, check_placement, check_report_passed,  # noqa: E402,F401
                       make_file, out_dir, report_cmdline, run_parallel)

E820_RAM, E820_RESERVED = 1, 2
# q35 keeps memory below 4 GiB up to 2 GiB once the machine has 2.75 GiB or more.
Q35_LOWMEM_LIMIT = 0xB0000000
Q35_LOWMEM_SPLIT = 2 * GiB


def make_disk(path, size, signature):
    """A raw disk whose MBR holds a disk signature at 440 and the boot flag at 510."""
    mbr = bytearray(512)
    mbr[0x1B8:0x1BC] = struct.pack("<I", signature)
    mbr[0x1FE:0x200] = b"\x55\xaa"
    with open(path, "wb") as f:
        f.write(mbr)
        f.truncate(size)
    return path


def disk_args(disks):
    args = []
    for i, (path, _, _) in enumerate(disks):
        # snapshot: the boots side by side share the disks
        args += ["-drive", f"file={path},format=raw,if=ide,index={i},snapshot=on"]
    return args


def kernel_boot(out, name, cmdline, initrd, memory_mb=512, disks=(), extra=(), monitor=None, stop_on=(),
                timeout=120.0):
    """QEMU's -kernel loader on SeaBIOS: it starts the setup in real mode."""
    return Boot(name=name, firmware="bios", tpm=False, memory_mb=memory_mb, timeout=timeout,
                kernel=os.path.join(out, "zorva"), append=cmdline, initrd=initrd or "",
                extra_args=disk_args(disks) + list(extra), monitor=monitor, stop_on=list(stop_on))


def expected_ram(memory_mb):
    """The RAM ranges of e820 on q35 with SeaBIOS: below 640 KiB less its EBDA, from 1 MiB to
    the top of low memory less SeaBIOS's own reserved pages (checked apart), and what lies
    above 4 GiB. Returns (low top, high size)."""
    size = memory_mb * MiB
    low = size if size < Q35_LOWMEM_LIMIT else Q35_LOWMEM_SPLIT
    return low, size - low


def check_memory(c, label, r, memory_mb):
    e820 = r.rows("e820")
    ram = [(a, s) for a, s, t in e820 if t == E820_RAM]
    low, high = expected_ram(memory_mb)
    c.expect(len(ram) >= 2 and ram[0] == (0, 0x9FC00), f"{label}: conventional memory in e820 {ram}")
    if len(ram) < 2:
        return
    start, length = ram[1]
    top = start + length
    # SeaBIOS keeps the last pages below the top of low memory for itself, as reserved.
    c.expect(start == MiB and low - MiB < top <= low, f"{label}: RAM from 1 MiB to {top:#x}, below {low:#x}")
    c.expect((top, low - top, E820_RESERVED) in e820, f"{label}: [{top:#x}, {low:#x}) reserved in {e820}")
    above = [(a, s) for a, s in ram[2:]]
    c.expect(above == ([(4 * GiB, high)] if high else []), f"{label}: RAM above 4 GiB {above} for {memory_mb} MiB")
    # E801: 15 MiB below 16 MiB plus the 64 KiB blocks from 16 MiB to the top of low memory.
    want_k = 15 * 1024 + ((top - 16 * MiB) // (64 * 1024)) * 64
    c.expect(r.num("bp_alt_mem_k") == want_k, f"{label}: alt_mem_k {r.get('bp_alt_mem_k')} == {want_k:#x}")
    c.expect(r.num("bp_ext_mem_k") == 0xFC00, f"{label}: INT 15h 88h ext_mem_k {r.get('bp_ext_mem_k')}")


def check_disks(c, label, r, disks):
    """disks: (path, size, signature) in drive order 0x80, 0x81, ..."""
    edd = r.rows("edd")
    want = [(0x80 + i, size // 512) for i, (_, size, _) in enumerate(disks)]
    c.expect([(d, n) for d, _, n in edd] == want, f"{label}: EDD drives and sizes {edd} == {want}")
    sigs = [int(v, 0) for v in r.lists.get("edd_mbr_sig", [])]
    c.expect(sigs == [s for _, _, s in disks], f"{label}: MBR signatures {[hex(s) for s in sigs]}")


def check_setup_boot(c, label, result, cmdline, initrd, type_of_loader):
    """The kernel proper was reached through the setup with the loader's data."""
    r = check_report_passed(c, label, result)
    if not r.complete:
        return r
    c.expect(r.num("bp_type_of_loader") == type_of_loader, f"{label}: type_of_loader {r.get('bp_type_of_loader')}")
    c.expect(r.get("efi_loader_signature") == "", f"{label}: no EFI signature ({r.get('efi_loader_signature')!r})")
    c.expect(r.get("cmdline") == report_cmdline(cmdline), f"{label}: command line {r.get('cmdline')!r}")
    if initrd:
        check_initrd(c, label, r, initrd)
    # SeaBIOS starts with no shift or lock key down.
    c.expect(r.num("bp_kbd_status") == 0, f"{label}: kbd_status {r.get('bp_kbd_status')}")
    check_placement(c, label, r)
    return r


def wait_serial(boot, pattern, timeout):
    """Waits until the boot's serial log matches pattern; False on time-out."""
    rx = re.compile(pattern)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        path = getattr(boot, "serial_path", None)
        if path and os.path.exists(path):
            with open(path, "rb") as f:
                if rx.search(f.read().decode(errors="replace")):
                    return True
        time.sleep(0.1)
    return False
