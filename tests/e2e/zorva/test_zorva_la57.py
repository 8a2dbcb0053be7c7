"""The paging depth the kernel proper is entered with through EFI: on x64 OVMF 5-level on a
processor with LA57 unless the command line says `no5lvl`, 4-level on one without; on
32-bit OVMF (mixed mode) 4-level even with LA57. The kernel proper reports CR4.LA57 as
paging_levels."""

import os
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(__file__))
from zorva_e2e import Boot, Checks, check_kernel_report, launcher_cfg, out_dir, run_parallel  # noqa: E402

CR4_LA57 = 1 << 12
LA57_CPU = ["-cpu", "qemu64,+la57"]


def run(work):
    out = out_dir()
    zorva = os.path.join(out, "zorva")
    launcher = os.path.join(out, "launcher-x64.efi")
    launcher32 = os.path.join(out, "launcher-ia32.efi")

    def launcher_boot(name, options, cpu):
        return Boot(name=name, extra_args=cpu,
                    esp_files={"EFI/BOOT/BOOTX64.EFI": launcher, "zorva.efi": zorva,
                               "launcher.cfg": launcher_cfg(options=options)})

    cases = [
        # label, boot, paging levels the kernel proper runs with
        ("LA57, default boot", Boot(name="zorva-la57-default", extra_args=LA57_CPU,
                                    esp_files={"EFI/BOOT/BOOTX64.EFI": zorva}), 5),
        ("LA57, options", launcher_boot("zorva-la57", "console=ttyS0 quiet", LA57_CPU), 5),
        ("LA57, no5lvl", launcher_boot("zorva-la57-no5lvl", "console=ttyS0 no5lvl", LA57_CPU), 4),
        ("LA57, hand-over", Boot(name="zorva-la57-handover", extra_args=LA57_CPU,
                                 esp_files={"EFI/BOOT/BOOTX64.EFI": launcher, "zorva.efi": zorva,
                                            "launcher.cfg": launcher_cfg(mode="handover", options="console=ttyS0")}),
         5),
        ("default CPU", launcher_boot("zorva-no-la57", "console=ttyS0", []), 4),
        ("LA57, 32-bit firmware", Boot(name="zorva-la57-ia32", firmware="ia32", extra_args=LA57_CPU,
                                       esp_files={"EFI/BOOT/BOOTIA32.EFI": launcher32, "zorva.efi": zorva,
                                                  "launcher.cfg": launcher_cfg(mode="compat", options="console=ttyS0")}),
         4),
    ]
    results = run_parallel([boot for _, boot, _ in cases])
    c = Checks("zorva-la57")
    for (label, _, levels), result in zip(cases, results):
        r = check_kernel_report(c, label, result, signature="EL32" if "32-bit" in label else "EL64",
                                type_of_loader=0xff if "hand-over" in label else 0x21)
        if not r.complete:
            continue
        c.expect(r.num("paging_levels") == levels, f"{label}: paging_levels {r.get('paging_levels')} == {levels}")
        c.expect(bool(r.num("cr4") & CR4_LA57) == (levels == 5), f"{label}: CR4 {r.get('cr4')}")
        # The trampoline's root lies below 4 GiB (it is loaded from 32-bit code).
        if levels == 5:
            c.expect(r.num("cr3_at_entry") < 1 << 32, f"{label}: CR3 at entry {r.get('cr3_at_entry')} below 4 GiB")
    return c.finish(next((x for x in results if x.exit_code != 1), None))


def main():
    with tempfile.TemporaryDirectory(prefix="corvane-e2e-zorva-la57-") as work:
        return run(work)


if __name__ == "__main__":
    sys.exit(main())
