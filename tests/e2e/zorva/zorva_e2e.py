"""Shared parts of the zorva boots: the kernel proper's report, the e820 table the host
derives from the memory map in it, the launcher's configuration, and the common checks."""

import concurrent.futures
import hashlib
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "lib"))
from e2e import Boot, Checks, out_dir  # noqa: E402,F401

KP_LINE = re.compile(r"^KP: (?P<key>[A-Za-z0-9_]+)(?:\[(?P<index>\d+)\])?=(?P<value>.*)$")
MiB = 1 << 20
GiB = 1 << 30

E820_RAM, E820_RESERVED, E820_ACPI, E820_NVS, E820_UNUSABLE, E820_PMEM = 1, 2, 3, 4, 5, 7
E820_SOFT_RESERVED = 0xEFFFFFFF
EFI_MEMORY_SP = 0x40000

# EFI memory type -> e820 type; types not listed have none.
E820_OF_EFI = {0: E820_RESERVED, 1: E820_RAM, 2: E820_RAM, 3: E820_RAM, 4: E820_RAM, 5: E820_RESERVED,
               6: E820_RESERVED, 7: E820_RAM, 8: E820_UNUSABLE, 9: E820_ACPI, 10: E820_NVS,
               11: E820_RESERVED, 12: E820_RESERVED, 13: E820_RESERVED, 14: E820_PMEM, 15: E820_RAM}


class Report:
    """The facts between "KP: begin" and "KP: end"; indexed facts as lists."""

    def __init__(self, serial):
        self.facts = {}
        self.lists = {}
        self.complete = False
        inside = False
        for line in serial.split("\n"):
            if line == "KP: begin":
                inside = True
                continue
            if line == "KP: end":
                self.complete = inside
                break
            m = KP_LINE.match(line)
            if not inside or not m:
                continue
            if m.group("index") is None:
                self.facts[m.group("key")] = m.group("value")
            else:
                self.lists.setdefault(m.group("key"), []).append(m.group("value"))

    def get(self, key, default=None):
        return self.facts.get(key, default)

    def num(self, key):
        v = self.facts.get(key)
        return int(v, 0) if v is not None else None

    def rows(self, key):
        return [tuple(int(x, 0) for x in row.split(",")) for row in self.lists.get(key, [])]


def derive_e820(descriptors, soft_reserve=True):
    """The e820 table the boot protocol expects from an EFI memory map: descriptors
    (type, start, pages, attribute) converted in order, adjacent runs of one type merged."""
    table = []
    for efi_type, start, pages, attribute in descriptors:
        e820 = E820_OF_EFI.get(efi_type)
        if e820 is None:
            continue
        if e820 == E820_RAM and efi_type in (1, 2, 3, 4, 7) and soft_reserve and attribute & EFI_MEMORY_SP:
            e820 = E820_SOFT_RESERVED
        size = pages * 4096
        if table and table[-1][2] == e820 and table[-1][0] + table[-1][1] == start:
            table[-1] = (table[-1][0], table[-1][1] + size, e820)
        else:
            table.append((start, size, e820))
    return table


def report_cmdline(options):
    """The command line as the kernel proper's report shows it (backslash escaped)."""
    return options.replace("\\", "\\x5c")


def in_ram(e820, base, size):
    return any(t == E820_RAM and s <= base and base + size <= s + n for s, n, t in e820)


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def launcher_cfg(image="\\zorva.efi", mode="loadimage", options="", loadfile2="", bp_initrd=None,
                 bp_secure_boot=None, bp_cc_blob=None):
    lines = [f"image={image}", f"mode={mode}"]
    if options:
        lines.append(f"options={options}")
    if loadfile2:
        lines.append(f"loadfile2={loadfile2}")
    if bp_initrd:
        lines.append(f"bp_initrd={bp_initrd}")
    if bp_secure_boot is not None:
        lines.append(f"bp_secure_boot={bp_secure_boot:#x}")
    if bp_cc_blob is not None:
        lines.append(f"bp_cc_blob={bp_cc_blob:#x}")
    return ("\n".join(lines) + "\n").encode()


def make_file(path, size, seed):
    """A deterministic file of pseudo-random bytes (an initrd stand-in)."""
    data = bytearray()
    block = hashlib.sha256(seed.encode()).digest()
    while len(data) < size:
        data += block
        block = hashlib.sha256(block).digest()
    with open(path, "wb") as f:
        f.write(bytes(data[:size]))
    return path


def run_parallel(boots):
    """Runs the boots side by side; results in the same order."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(boots)) as pool:
        return list(pool.map(lambda b: b.run(), boots))


def check_report_passed(c, label, result):
    """The kernel proper reported, and its own checks passed. Returns the report."""
    r = Report(result.serial)
    c.expect(r.complete, f"{label}: the kernel proper reported (KP: begin .. KP: end)")
    if r.complete:
        c.expect(result.exit_code == 1 and r.get("status") == "0x0",
                 f"{label}: the kernel proper's checks passed (status {r.get('status')}, exit {result.exit_code})")
    return r


def check_placement(c, label, r):
    """The kernel proper runs 2 MiB aligned at or above 16 MiB, with its relocations applied."""
    base = r.num("phys_base")
    c.expect(base is not None and base % (2 * MiB) == 0 and base >= 16 * MiB,
             f"{label}: physical base {r.get('phys_base')} is 2 MiB aligned at or above 16 MiB")
    c.expect(r.get("relocs_ok") == "1" and (r.num("relocs_checked") or 0) > 0,
             f"{label}: the relocations were applied (delta {r.get('delta')})")


def check_base(c, label, r, base):
    """With `base`, the kernel proper was unpacked there; without (KASLR chose), it was
    moved away from its link-time place. Either address alone may draw its link-time
    value (one slot in some hundreds); both together practically never do."""
    if base is not None:
        c.expect(r.num("phys_base") == base, f"{label}: unpacked at {r.get('phys_base')}, expected {base:#x}")
    else:
        c.expect(r.num("delta") != 0 or r.num("phys_base") != 16 * MiB,
                 f"{label}: KASLR moved the kernel proper (physical base {r.get('phys_base')}, "
                 f"delta {r.get('delta')})")


def check_kernel_report(c, label, result, signature="EL64", type_of_loader=0x21):
    """What every boot into the kernel proper must show. Returns the report."""
    r = check_report_passed(c, label, result)
    if not r.complete:
        return r
    c.expect(r.get("efi_loader_signature") == signature,
             f"{label}: efi_loader_signature {r.get('efi_loader_signature')!r} == {signature!r}")
    c.expect(r.num("bp_type_of_loader") == type_of_loader,
             f"{label}: type_of_loader {r.get('bp_type_of_loader')} == {type_of_loader:#x}")
    base = r.num("phys_base")
    e820 = r.rows("e820")
    derived = derive_e820(r.rows("efi_md"))
    c.expect(bool(r.rows("efi_md")), f"{label}: the final memory map was reported")
    c.expect(e820 == derived, f"{label}: e820 {e820} == derived from the memory map {derived}")
    check_placement(c, label, r)
    c.expect(base is not None and in_ram(e820, base, 2 * MiB), f"{label}: physical base {r.get('phys_base')} is in RAM")
    return r


def check_initrd(c, label, r, path):
    want = sha256_of(path)
    c.expect(r.get("initrd_sha256") == want, f"{label}: initrd digest {r.get('initrd_sha256')} == {want}")
    c.expect(r.num("initrd_size") == os.path.getsize(path), f"{label}: initrd size {r.get('initrd_size')}")
