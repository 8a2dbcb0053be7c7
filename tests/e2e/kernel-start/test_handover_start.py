"""A kernel image whose PE header declares no usable entry (zorva with its image version
set to 0 in a copy) is started through the EFI hand-over entry: the kernel proper reports
the boot-parameters page the stub prepared (undefined loader type, the command line, the
.initrd handed over in the ramdisk fields)."""

import hashlib
import os
import struct
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "lib"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "zorva"))
from e2e import BDS_FAILED, Boot, Checks, out_dir  # noqa: E402
from uki import CONSOLE_EXTRAS, make_uki  # noqa: E402
from zorva_e2e import check_kernel_report, report_cmdline  # noqa: E402

INITRD = bytes((i * 7 + 3) & 0xff for i in range(300000)) + b"handover-tail"
MAJOR_IMAGE_VERSION = 24 + 44  # from the PE signature: file header, then the optional header's field


def version_zero_copy(zorva, path):
    data = bytearray(open(zorva, "rb").read())
    pe = struct.unpack_from("<I", data, 0x3c)[0]
    assert data[pe:pe + 4] == b"PE\0\0" and struct.unpack_from("<H", data, pe + MAJOR_IMAGE_VERSION)[0] != 0
    struct.pack_into("<H", data, pe + MAJOR_IMAGE_VERSION, 0)
    with open(path, "wb") as f:
        f.write(data)
    return path


def main():
    out = out_dir()
    with tempfile.TemporaryDirectory(prefix="corvane-kstart-handover-") as work:
        zorva0 = version_zero_copy(os.path.join(out, "zorva"), os.path.join(work, "zorva-v0"))
        cases = {
            # name: (.cmdline, .initrd)
            # No console= of its own: the stub appends the detected consoles.
            "cmdline+initrd": ("handover-start one=1", INITRD),
            "bare": (None, None),
        }
        boots = {name: Boot(name=f"handover-{name}", stop_on=[BDS_FAILED], timeout=240,
                            esp_files={"EFI/BOOT/BOOTX64.EFI": make_uki(out, work, f"handover-{i}", zorva0,
                                                                        cmdline=cmdline, initrd=initrd)})
                 for i, (name, (cmdline, initrd)) in enumerate(cases.items())}
        with ThreadPoolExecutor(len(boots)) as pool:
            results = dict(zip(boots, pool.map(lambda b: b.run(), boots.values())))

    c = Checks("kernel-start-handover")
    for name, (cmdline, initrd) in cases.items():
        r = check_kernel_report(c, name, results[name], type_of_loader=0xff)
        if not r.complete:
            continue
        want = ((cmdline or "") + CONSOLE_EXTRAS).strip()
        c.expect(r.get("cmdline") == report_cmdline(want), f"{name}: command line {r.get('cmdline')!r} == {want!r}")
        if initrd is None:
            c.expect(r.num("bp_ramdisk_image") == 0 and r.num("bp_ramdisk_size") == 0,
                     f"{name}: no initrd in the ramdisk fields "
                     f"({r.get('bp_ramdisk_image')}, {r.get('bp_ramdisk_size')})")
        else:
            c.expect(r.num("initrd_size") == len(initrd), f"{name}: initrd size {r.get('initrd_size')}")
            c.expect(r.get("initrd_sha256") == hashlib.sha256(initrd).hexdigest(), f"{name}: initrd digest")
    failed = [x for x in results.values() if x.exit_code != 1]
    return c.finish(failed[0] if failed else (next(iter(results.values())) if c.failures else None))


if __name__ == "__main__":
    sys.exit(main())
