// A bare EFI application around the probe's measurement report: booted directly by the
// firmware, it checks the report itself (event log, PCR reads, SMBIOS) against OVMF's own
// measurements, independently of the stub. Ends QEMU through isa-debug-exit.
#include <cstddef>
#include <cstdint>

#include "efi/efi.h"
#include "tests/e2e/probe/tpm-dump.h"

extern "C" {
uintptr_t __stack_chk_guard = 0x2f4e6d8c1a3b5c7d;
[[noreturn]] void __stack_chk_fail() {
  for (;;) asm volatile("hlt");
}
void *memcpy(void *d, const void *s, size_t n) {
  auto *dd = static_cast<uint8_t *>(d);
  auto *ss = static_cast<const uint8_t *>(s);
  while (n--) *dd++ = *ss++;
  return d;
}
void *memset(void *p, int v, size_t n) {
  auto *d = static_cast<uint8_t *>(p);
  while (n--) *d++ = static_cast<uint8_t>(v);
  return p;
}
}

extern "C" EFI_STATUS EFIAPI efi_main(EFI_HANDLE, EFI_SYSTEM_TABLE *st) {
  probe::report_tpm(st);
  st->ConOut->OutputString(st->ConOut, const_cast<char16_t *>(u"PROBE end\r\n"));
  asm volatile("outb %b0, %w1" : : "a"(uint8_t{0x10}), "Nd"(uint16_t{0xf4}));
  for (;;) asm volatile("hlt");
}
