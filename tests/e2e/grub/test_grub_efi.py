"""GRUB for x86-64 EFI (grub-mkstandalone on OVMF) loads zorva with its boot-protocol
command and an initrd; it leaves boot services and enters the 32-bit start, and zorva
reaches the kernel proper with the command line and the initrd."""

import os
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(__file__))
from grub_boot import MiB, Boot, Checks, check_grub_report, make_standalone_efi, out_dir, run_parallel  # noqa: E402
from zorva_e2e import make_file  # noqa: E402


def run(work):
    out = out_dir()
    initrd = make_file(os.path.join(work, "initrd.img"), 1 * MiB + 999, "grub-efi-initrd")
    cmdline = "console=ttyS0 grub=efi"
    grub = make_standalone_efi(work, cmdline)
    result = run_parallel([Boot(name="grub-efi", firmware="plain", tpm=False, timeout=180,
                                esp_files={"EFI/BOOT/BOOTX64.EFI": grub, "zorva": os.path.join(out, "zorva"),
                                           "initrd.img": initrd})])[0]
    c = Checks("grub-efi")
    r = check_grub_report(c, "GRUB for EFI", result, cmdline, initrd)
    if r.complete:
        # GRUB hands over the firmware's tables in efi_info; the boot path keeps them.
        c.expect(r.get("efi_loader_signature") == "EL64" and r.get("efi_systab_valid") == "1",
                 f"GRUB for EFI: efi_info names the firmware's system table ({r.get('efi_loader_signature')!r})")
    return c.finish(result if result.exit_code != 1 else None)


def main():
    with tempfile.TemporaryDirectory(prefix="corvane-e2e-grub-efi-") as work:
        return run(work)


if __name__ == "__main__":
    sys.exit(main())
