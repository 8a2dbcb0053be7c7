#!/usr/bin/env python3
"""The stub chooses one of several .dtbauto devicetrees by hardware id: an image with two
blobs (root "compatible" corvane,board-a and corvane,board-b) and a .hwids table whose
board-b entry carries the CHID of this machine's SMBIOS manufacturer and family (CHID 11,
worked out here from the -smbios values) boots under OVMF with swtpm, and PCR 11 names
.dtbauto with the second blob's contents, not the first's.
Usage: test_dtbauto_by_hwid.py BUILD_OUT_DIR"""

import hashlib
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))
sys.path.insert(0, HERE)
from e2e import Boot, Checks  # noqa: E402
from tpm_log import ALG_SHA256, Report, parse_log, replay  # noqa: E402

MANUFACTURER, FAMILY = "Corvane", "Lab"
SMBIOS = [f"type=1,manufacturer={MANUFACTURER},family={FAMILY},product=Probe"]
CHID_NAMESPACE = bytes([0x70, 0xFF, 0xD8, 0x12, 0x4C, 0x7F, 0x4C, 0x7D]) + bytes(8)
HWIDS_TYPE_DEVICETREE = 1


def fdt(compatible):
    """A flattened devicetree whose root node holds only "compatible"."""
    value = compatible.encode() + b"\0"
    value += bytes(-len(value) % 4)
    structure = struct.pack(">IIIII", 1, 0, 3, len(compatible) + 1, 0) + value + struct.pack(">II", 2, 9)
    strings = b"compatible\0"
    off_struct = 40 + 16  # header, then an empty memory reservation map
    off_strings = off_struct + len(structure)
    total = off_strings + len(strings)
    header = struct.pack(">10I", 0xD00DFEED, total, off_struct, off_strings, 40, 17, 16, 0, len(strings),
                         len(structure))
    return header + bytes(16) + structure + strings


def chid(*fields):
    """A name-based CHID over the field texts joined by "&", in EFI_GUID memory layout."""
    d = hashlib.sha1(CHID_NAMESPACE + "&".join(fields).encode("utf-16-le")).digest()
    data3 = (int.from_bytes(d[6:8], "big") & 0x0FFF) | 0x5000
    return struct.pack("<IHH", int.from_bytes(d[0:4], "big"), int.from_bytes(d[4:6], "big"), data3) + \
        bytes([(d[8] & 0x3F) | 0x80]) + d[9:16]


def hwids(entries):
    """A .hwids table: (CHID, name, compatible) devicetree entries, a zero entry, strings."""
    strings = b""
    offsets = []
    base = 28 * (len(entries) + 1)
    for _, name, compatible in entries:
        offsets.append((base + len(strings), base + len(strings) + len(name) + 1))
        strings += name.encode() + b"\0" + compatible.encode() + b"\0"
    table = b""
    for (id_, _, _), (name_at, compatible_at) in zip(entries, offsets):
        table += struct.pack("<I", HWIDS_TYPE_DEVICETREE << 28) + id_ + struct.pack("<II", name_at, compatible_at)
    return table + bytes(28) + strings


def main():
    out = sys.argv[1]
    checks = Checks("dtbauto-by-hwid")
    first, second = fdt("corvane,board-a"), fdt("corvane,board-b")
    table = hwids([(chid("Elsewhere", FAMILY), "Other board", "corvane,board-a"),
                   (chid(MANUFACTURER, FAMILY), "This board", "corvane,board-b")])
    with tempfile.TemporaryDirectory(prefix="corvane-dtbauto-") as work:
        files = {"a.dtb": first, "b.dtb": second, "hwids": table}
        for name, data in files.items():
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)
        uki = os.path.join(work, "uki.efi")
        subprocess.run([os.path.join(out, "ukify"), "--stub", os.path.join(out, "corvane-stub-bare.efi"),
                        "--section", f".zorva={os.path.join(out, 'probe.efi')}",
                        "--section", f".dtbauto={os.path.join(work, 'a.dtb')}",
                        "--section", f".dtbauto={os.path.join(work, 'b.dtb')}",
                        "--section", f".hwids={os.path.join(work, 'hwids')}", "-o", uki], check=True)
        with open(uki, "rb") as f:
            image = f.read()

    result = Boot(name="dtbauto-by-hwid", esp_files={"EFI/BOOT/BOOTX64.EFI": image}, smbios=SMBIOS,
                  stop_on=[r"PROBE end"], timeout=150).run()
    report = Report(result.serial)
    if not checks.expect(report.ended and report.tpm, "the probe's TPM report"):
        return checks.finish(result)

    events = parse_log(report.log)
    checks.expect(report.pcrs.get(11) == replay(events, 11), "PCR 11 replays from the event log")
    dtbauto = [e.digests.get(ALG_SHA256) for e in events if e.pcr == 11 and e.description() == ".dtbauto"]
    wanted = [hashlib.sha256(b".dtbauto\0").digest(), hashlib.sha256(second).digest()]
    checks.expect(dtbauto == wanted, "PCR 11 names .dtbauto with the second blob: " +
                  ("the first blob" if hashlib.sha256(first).digest() in dtbauto else f"{len(dtbauto)} events"))
    return checks.finish(result if checks.failures else None)


if __name__ == "__main__":
    sys.exit(main())
