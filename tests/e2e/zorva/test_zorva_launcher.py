"""zorva started by a loader of our own on x64 OVMF: through LoadImage/StartImage with
load options naming an initrd file, with an initrd served through LoadFile2, and through
the 64-bit EFI hand-over entry with a loader-built boot_params page."""

import os
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(__file__))
from zorva_e2e import (MiB, Boot, Checks, check_initrd, check_kernel_report, launcher_cfg,  # noqa: E402
                       make_file, out_dir, report_cmdline, run_parallel)


def run(work):
    out = out_dir()
    zorva = os.path.join(out, "zorva")
    launcher = os.path.join(out, "launcher-x64.efi")
    initrd = make_file(os.path.join(work, "initrd.img"), 2 * MiB + 77, "zorva-initrd-file")
    lf2 = make_file(os.path.join(work, "lf2.img"), 1 * MiB + 5, "zorva-initrd-loadfile2")
    loader = make_file(os.path.join(work, "loader.img"), 300001, "zorva-initrd-loader")

    def boot(name, **cfg):
        return Boot(name=name, esp_files={"EFI/BOOT/BOOTX64.EFI": launcher, "zorva.efi": zorva,
                                          "initrd.img": initrd, "lf2.img": lf2, "loader.img": loader,
                                          "launcher.cfg": launcher_cfg(**cfg)})

    file_options = "console=ttyS0 initrd=\\initrd.img"
    cases = [
        # label, launcher settings, kernel report expectations
        ("initrd= file", dict(options=file_options), dict(initrd=initrd, cmdline=file_options)),
        ("LoadFile2", dict(options="console=ttyS0", loadfile2="\\lf2.img"), dict(initrd=lf2, cmdline="console=ttyS0")),
        ("hand-over, loader's initrd kept",
         dict(mode="handover", options="console=ttyS0 quiet", bp_initrd="\\loader.img", bp_secure_boot=3,
              bp_cc_blob=0x7654000),
         dict(initrd=loader, cmdline="console=ttyS0 quiet", type_of_loader=0xff, secure_boot=3, cc_blob=0)),
        ("hand-over, LoadFile2 initrd replaces the loader's",
         dict(mode="handover", options="console=ttyS0", bp_initrd="\\loader.img", loadfile2="\\lf2.img"),
         dict(initrd=lf2, cmdline="console=ttyS0", type_of_loader=0xff)),
        ("hand-over, no command line", dict(mode="handover"), dict(cmdline_addr=0, type_of_loader=0xff)),
    ]
    results = run_parallel([boot(f"zorva-launcher-{i}", **cfg) for i, (_, cfg, _) in enumerate(cases)])
    c = Checks("zorva-launcher")
    for (label, _, want), result in zip(cases, results):
        r = check_kernel_report(c, label, result, type_of_loader=want.get("type_of_loader", 0x21))
        if not r.complete:
            continue
        if "initrd" in want:
            check_initrd(c, label, r, want["initrd"])
        if "cmdline" in want:
            c.expect(r.get("cmdline") == report_cmdline(want["cmdline"]),
                     f"{label}: command line {r.get('cmdline')!r} == {want['cmdline']!r}")
        if "cmdline_addr" in want:
            c.expect(r.num("bp_cmd_line_ptr") == want["cmdline_addr"], f"{label}: cmd_line_ptr stays 0")
        if "secure_boot" in want:
            c.expect(r.num("bp_secure_boot") == want["secure_boot"], f"{label}: the loader's secure_boot is kept")
        if "cc_blob" in want:
            c.expect(r.num("bp_cc_blob_address") == want["cc_blob"],
                     f"{label}: a loader's cc_blob_address is cleared outside an SEV-SNP guest")
    return c.finish(next((x for x in results if x.exit_code != 1), None))


def main():
    with tempfile.TemporaryDirectory(prefix="corvane-e2e-zorva-launcher-") as work:
        return run(work)


if __name__ == "__main__":
    sys.exit(main())
