// A bare EFI application around the probe's measurement report: booted directly by the
// firmware, it checks the report itself (event log, PCR reads, SMBIOS) against OVMF's own
// measurements, independently of the stub. Ends QEMU through isa-debug-exit.
#include <cstddef>
#include <cstdint>

#include "efi/efi.h"
#include "tests/e2e/probe/tpm-dump.h"

extern "C" EFI_STATUS EFIAPI efi_main(EFI_HANDLE, EFI_SYSTEM_TABLE *st) {
  probe::report_tpm(st);
  st->ConOut->OutputString(st->ConOut, const_cast<char16_t *>(u"PROBE end\r\n"));
  asm volatile("outb %b0, %w1" : : "a"(uint8_t{0x10}), "Nd"(uint16_t{0xf4}));
  for (;;) asm volatile("hlt");
}
