"""zorva on 32-bit OVMF (Secure Boot build, q35 with SMM): the .compat IA-32 entry and the
32-bit hand-over entry reach the kernel proper in mixed mode with every allocation below
4 GiB; on a processor without long mode the IA-32 entry returns EFI_UNSUPPORTED."""

import os
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(__file__))
from zorva_e2e import (GiB, MiB, Boot, Checks, check_initrd, check_kernel_report, launcher_cfg,  # noqa: E402
                       make_file, out_dir, report_cmdline, run_parallel)

LAUNCHER_RETURNED = r"launcher: image returned 0x[0-9a-f]+"


def run(work):
    out = out_dir()
    zorva = os.path.join(out, "zorva")
    launcher = os.path.join(out, "launcher-ia32.efi")
    initrd = make_file(os.path.join(work, "initrd.img"), 1 * MiB + 3, "zorva-ia32-file")
    lf2 = make_file(os.path.join(work, "lf2.img"), 700001, "zorva-ia32-loadfile2")
    options = "console=ttyS0 initrd=\\initrd.img video=efifb:1024x768"

    def boot(name, extra_args=(), **cfg):
        return Boot(name=name, firmware="ia32", extra_args=list(extra_args), stop_on=[LAUNCHER_RETURNED],
                    esp_files={"EFI/BOOT/BOOTIA32.EFI": launcher, "zorva.efi": zorva, "initrd.img": initrd,
                               "lf2.img": lf2, "launcher.cfg": launcher_cfg(**cfg)})

    compat, handover, no_long_mode = run_parallel([
        boot("zorva-ia32-compat", mode="compat", options=options),
        boot("zorva-ia32-handover", mode="handover", options="console=ttyS0", loadfile2="\\lf2.img"),
        boot("zorva-ia32-nolm", extra_args=["-cpu", "qemu32"], mode="compat", options=options),
    ])
    c = Checks("zorva-ia32")

    r = check_kernel_report(c, "compat entry", compat, signature="EL32")
    if r.complete:
        check_initrd(c, "compat entry", r, initrd)
        c.expect(r.get("cmdline") == report_cmdline(options), f"compat entry: command line {r.get('cmdline')!r}")
        below = {
            "boot_params": (r.num("rsi"), 4096),
            "command line": (r.num("cmdline_addr"), (r.num("cmdline_len") or 0) + 1),
            "initrd": (r.num("initrd_addr"), r.num("initrd_size")),
            "memory map": (r.num("efi_memmap"), r.num("efi_memmap_size")),
        }
        kernel = [d for d in r.rows("efi_md") if d[1] == r.num("phys_base")]
        if kernel:
            below["kernel"] = (kernel[0][1], kernel[0][2] * 4096)
        c.expect(bool(kernel), "compat entry: the kernel's allocation is in the map")
        # What zorva asks 32-bit firmware through the thunk: the graphics mode it sets, the
        # frame buffer, the Secure Boot state (no keys enrolled) and the option ROM.
        c.expect((r.num("screen_lfb_width"), r.num("screen_lfb_height"), r.num("screen_lfb_depth")) == (1024, 768, 32)
                 and r.rows("screen_colors") == [(8, 16, 8, 8, 8, 0, 8, 24)],
                 f"compat entry: a 1024x768 BGR frame buffer ({r.get('screen_lfb_width')}x{r.get('screen_lfb_height')}, "
                 f"{r.rows('screen_colors')})")
        c.expect(r.num("bp_secure_boot") == 2, f"compat entry: secure_boot {r.get('bp_secure_boot')} == 2")
        c.expect(any(row[:2] == (0x1234, 0x1111) and row[3] == 0xaa55 for row in r.rows("pci_rom")),
                 f"compat entry: the std-VGA option ROM arrives ({r.rows('pci_rom')})")
        for what, (addr, size) in below.items():
            c.expect(addr is not None and size is not None and addr + size <= 4 * GiB,
                     f"compat entry: the {what} lies below 4 GiB")

    r = check_kernel_report(c, "32-bit hand-over", handover, signature="EL32", type_of_loader=0xff)
    if r.complete:
        check_initrd(c, "32-bit hand-over", r, lf2)

    c.expect("KP: begin" not in no_long_mode.serial, "without long mode the kernel proper is not reached")
    c.expect("launcher: image returned 0x80000003" in no_long_mode.serial,
             "without long mode the IA-32 entry returns 0x80000003 (EFI_UNSUPPORTED)")
    return c.finish(next((x for x in (compat, handover) if x.exit_code != 1), no_long_mode
                         if "launcher: image returned 0x80000003" not in no_long_mode.serial else None))


def main():
    with tempfile.TemporaryDirectory(prefix="corvane-e2e-zorva-ia32-") as work:
        return run(work)


if __name__ == "__main__":
    sys.exit(main())
