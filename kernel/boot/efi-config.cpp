#include "kernel/boot/efi-config.h"

#include "kernel/boot/number-parse.h"
#include "kernel/boot/phys-read.h"
#include "kernel/include/setup-data.h"

namespace zorva {

namespace {

// EFI system table fields (64-bit and 32-bit layouts).
constexpr uint64_t kSystab64TableCount = 0x68;
constexpr uint64_t kSystab64Tables = 0x70;
constexpr uint64_t kSystab32TableCount = 0x40;
constexpr uint64_t kSystab32Tables = 0x44;

constexpr uint64_t kConfigEntry64Size = 24;
constexpr uint64_t kConfigEntry32Size = 20;
constexpr uint64_t kGuidSize = 16;

// The `tables` field of the first SETUP_EFI node, or 0. A node too short to hold the
// field counts as none.
uint64_t setup_efi_tables(const boot_params *bp) {
  for (uint64_t node = bp->hdr.setup_data; node; node = phys_read<uint64_t>(node)) {
    if (phys_read<uint32_t>(node + offsetof(setup_data, type)) != SETUP_EFI) continue;
    uint32_t len = phys_read<uint32_t>(node + offsetof(setup_data, len));
    if (len < offsetof(efi_setup_data, tables) + sizeof(uint64_t)) return 0;
    return phys_read<uint64_t>(node + sizeof(setup_data) + offsetof(efi_setup_data, tables));
  }
  return 0;
}

}  // namespace

int bootparams_efi_kind(const boot_params *bp) {
  switch (bp->efi_info.efi_loader_signature) {
    case EFI64_LOADER_SIGNATURE: return kEfiKind64;
    case EFI32_LOADER_SIGNATURE: return kEfiKind32;
    default: return kEfiKindNone;
  }
}

uint64_t bootparams_efi_systab(const boot_params *bp) { return efi_info_systab(bp->efi_info); }

int bootparams_efi_config_tables(const boot_params *bp, uint64_t *tables, uint32_t *count) {
  if (!tables || !count) return kErrInvalid;
  uint64_t systab = bootparams_efi_systab(bp);
  if (!systab) return kErrInvalid;
  switch (bootparams_efi_kind(bp)) {
    case kEfiKind64: {
      uint64_t t = setup_efi_tables(bp);
      *tables = t ? t : phys_read<uint64_t>(systab + kSystab64Tables);
      *count = phys_read<uint32_t>(systab + kSystab64TableCount);
      return 0;
    }
    case kEfiKind32:
      *tables = phys_read<uint32_t>(systab + kSystab32Tables);
      *count = phys_read<uint32_t>(systab + kSystab32TableCount);
      return 0;
    default: return kErrInvalid;
  }
}

uint64_t efi_vendor_table_find(const boot_params *bp, uint64_t tables, uint32_t count,
                               const uint8_t (&guid)[16]) {
  int kind = bootparams_efi_kind(bp);
  if (kind == kEfiKindNone) return 0;
  uint64_t stride = kind == kEfiKind64 ? kConfigEntry64Size : kConfigEntry32Size;
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t entry = tables + i * stride;
    bool same = true;
    for (uint64_t b = 0; b < kGuidSize && same; ++b) same = phys_read<uint8_t>(entry + b) == guid[b];
    if (!same) continue;
    return kind == kEfiKind64 ? phys_read<uint64_t>(entry + kGuidSize) : phys_read<uint32_t>(entry + kGuidSize);
  }
  return 0;
}

}  // namespace zorva
