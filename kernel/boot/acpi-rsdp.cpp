#include "kernel/boot/acpi-rsdp.h"

#include "kernel/boot/boot-params-ptr.h"
#include "kernel/boot/boot-report.h"
#include "kernel/boot/efi-config.h"
#include "kernel/boot/phys-read.h"
#include "kernel/include/acpi.h"

namespace zorva {

namespace {

// The BIOS areas: the first KiB of the extended BIOS data area, whose segment the BIOS
// data area holds at 0x40e, and the upper BIOS ROM area.
constexpr uint64_t kEbdaSegmentPtr = 0x40e;
constexpr uint16_t kEbdaMinSegment = 0x40;
constexpr size_t kEbdaScanLength = 1024;
constexpr uint64_t kBiosAreaStart = 0xe0000;
constexpr size_t kBiosAreaLength = 0x100000 - kBiosAreaStart;
constexpr size_t kRsdpStep = 16;

bool sums_to_zero(byte_span s, size_t n) {
  uint8_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum = uint8_t(sum + s[i]);
  return sum == 0;
}

// A candidate at the last step reads up to 36 - 16 bytes past the scanned length.
uint64_t scan_phys(uint64_t start, size_t len) {
  auto area = phys_span(start, len + ACPI_RSDP_XCHECKSUM_LENGTH - kRsdpStep);
  auto off = acpi_rsdp_scan(area, len);
  return off ? start + *off : 0;
}

uint64_t efi_get_rsdp_addr(const boot_params *bp) {
  if (!bootparams_efi_systab(bp)) boot_error_halt("EFI support advertised, but unable to locate system table.");
  uint64_t tables = 0;
  uint32_t count = 0;
  if (bootparams_efi_config_tables(bp, &tables, &count) || !tables) boot_error_halt("EFI config table not found.");
  uint64_t rsdp = efi_vendor_table_find(bp, tables, count, ACPI_20_TABLE_GUID);
  if (!rsdp) rsdp = efi_vendor_table_find(bp, tables, count, ACPI_TABLE_GUID);
  return rsdp;
}

uint64_t bios_get_rsdp_addr() {
  uint16_t segment = phys_read<uint16_t>(kEbdaSegmentPtr);
  if (segment > kEbdaMinSegment) {
    uint64_t found = scan_phys(uint64_t{segment} << 4, kEbdaScanLength);
    if (found) return found;
  }
  return scan_phys(kBiosAreaStart, kBiosAreaLength);
}

}  // namespace

bool acpi_rsdp_valid(byte_span rsdp) {
  if (rsdp.size() < ACPI_RSDP_CHECKSUM_LENGTH) return false;
  for (size_t i = 0; i < sizeof ACPI_SIG_RSDP; ++i)
    if (rsdp[i] != uint8_t(ACPI_SIG_RSDP[i])) return false;
  if (!sums_to_zero(rsdp, ACPI_RSDP_CHECKSUM_LENGTH)) return false;
  if (rsdp[offsetof(acpi_table_rsdp, Revision)] > 1)
    return rsdp.size() >= ACPI_RSDP_XCHECKSUM_LENGTH && sums_to_zero(rsdp, ACPI_RSDP_XCHECKSUM_LENGTH);
  return true;
}

std::optional<size_t> acpi_rsdp_scan(byte_span area, size_t scan_len) {
  if (scan_len > area.size()) scan_len = area.size();
  for (size_t off = 0; off < scan_len; off += kRsdpStep)
    if (acpi_rsdp_valid(area.subspan(off))) return off;
  return std::nullopt;
}

uint64_t acpi_find_rsdp() {
  const boot_params *bp = boot_params_ptr;
  if (bp->acpi_rsdp_addr) return bp->acpi_rsdp_addr;
  if (bootparams_efi_kind(bp) != kEfiKindNone) {
    uint64_t rsdp = efi_get_rsdp_addr(bp);
    if (rsdp) return rsdp;
  }
  return bios_get_rsdp_addr();
}

}  // namespace zorva
