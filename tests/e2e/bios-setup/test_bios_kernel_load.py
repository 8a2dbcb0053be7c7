"""QEMU's -kernel loader on SeaBIOS starts zorva's 16-bit setup, which boots the kernel
proper with the BIOS's memory map and sizes, the disks' EDD records and MBR signatures,
the command line and the initrd; at 512 MiB and at 3 GiB. A 32-bit processor stops in the
setup with its message; vga=0x317 on the standard VGA gives a linear frame buffer."""

import os
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(__file__))
from bios_setup import (MiB, Checks, check_disks, check_memory, check_setup_boot, kernel_boot,  # noqa: E402
                        make_disk, make_file, out_dir, run_parallel)

QEMU_LOADER = 0xB0  # type_of_loader QEMU writes


def run(work):
    out = out_dir()
    initrd = make_file(os.path.join(work, "initrd.img"), 3 * MiB + 77, "bios-kernel-initrd")
    disks = [(make_disk(os.path.join(work, "a.img"), 8 * MiB, 0x1A2B3C4D), 8 * MiB, 0x1A2B3C4D),
             (make_disk(os.path.join(work, "b.img"), 24 * MiB, 0xC0FFEE01), 24 * MiB, 0xC0FFEE01)]
    cmdline = "console=ttyS0 earlyprintk=serial,ttyS0,115200"
    low = kernel_boot(out, "bios-kernel-512", cmdline, initrd, memory_mb=512, disks=disks)
    high = kernel_boot(out, "bios-kernel-3g", cmdline + " nokaslr", initrd, memory_mb=3072, disks=disks)
    old_cpu = kernel_boot(out, "bios-kernel-qemu32", "earlyprintk=serial", None, extra=["-cpu", "qemu32"],
                          stop_on=[r"appropriate for your CPU\.\n"], timeout=60)
    vesa = kernel_boot(out, "bios-kernel-vesa", "console=ttyS0 vga=0x317 edd=skipmbr", None,
                       disks=disks[:1], extra=["-vga", "std"])
    results = run_parallel([low, high, old_cpu, vesa])
    c = Checks("bios-kernel-load")

    for label, result, mb, cl in (("512 MiB", results[0], 512, cmdline), ("3 GiB", results[1], 3072, cmdline + " nokaslr")):
        r = check_setup_boot(c, label, result, cl, initrd, QEMU_LOADER)
        if not r.complete:
            continue
        check_memory(c, label, r, mb)
        check_disks(c, label, r, disks)
        c.expect("Probing EDD (edd=off to disable)... ok\n" in result.serial, f"{label}: the EDD line on the serial port")
        c.expect(r.num("bp_vid_mode") == 0x0F00 and r.num("screen_orig_video_cols") == 80 and
                 r.num("screen_orig_video_lines") == 25, f"{label}: 80x25 text ({r.get('bp_vid_mode')})")

    want = ("This kernel requires an x86-64 CPU, but only detected an i686 CPU.\n"
            "Unable to boot - please use a kernel appropriate for your CPU.\n")
    c.expect(want in results[2].serial and "KP: begin" not in results[2].serial,
             f"qemu32: the setup stops with {want!r}")

    r = check_setup_boot(c, "vga=0x317", results[3], "console=ttyS0 vga=0x317 edd=skipmbr", None, QEMU_LOADER)
    if r.complete:
        c.expect(r.num("bp_vid_mode") == 0x317, f"vga=0x317: vid_mode {r.get('bp_vid_mode')}")
        c.expect(r.num("screen_orig_video_isVGA") == 0x23, f"vga=0x317: VESA frame buffer ({r.get('screen_orig_video_isVGA')})")
        c.expect((r.num("screen_lfb_width"), r.num("screen_lfb_height"), r.num("screen_lfb_depth")) == (1024, 768, 16),
                 "vga=0x317: 1024x768x16")
        c.expect(r.num("screen_lfb_linelength") == 2048, f"vga=0x317: line length {r.get('screen_lfb_linelength')}")
        c.expect((r.num("screen_lfb_base") or 0) >= 4 * MiB, f"vga=0x317: frame buffer at {r.get('screen_lfb_base')}")
        c.expect((r.num("screen_lfb_size") or 0) > 0, f"vga=0x317: video memory {r.get('screen_lfb_size')}")
        c.expect(r.rows("screen_colors") == [(5, 11, 6, 5, 5, 0, 0, 0)],
                 f"vga=0x317: 5-6-5 colour fields {r.rows('screen_colors')}")
        c.expect(r.num("edid_present") == 1, "vga=0x317: the display's EDID through VBE")
        c.expect(r.num("edd_mbr_sig_entries") == 0 and len(r.rows("edd")) == 1, "vga=0x317: edd=skipmbr reads no MBR")
    failed = next((x for x in results if x.exit_code != 1 and x is not results[2]), None)
    return c.finish(failed)


def main():
    with tempfile.TemporaryDirectory(prefix="corvane-e2e-bios-kernel-") as work:
        return run(work)


if __name__ == "__main__":
    sys.exit(main())
