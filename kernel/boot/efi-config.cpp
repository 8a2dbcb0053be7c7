#include "kernel/boot/efi-config.h"

#include "kernel/boot/number-parse.h"
#include "kernel/boot/phys-read.h"
#include "kernel/boot/setup-data-walk.h"
#include "kernel/include/efi-tables.h"

namespace zorva {

namespace {

// The `tables` field of the first SETUP_EFI node, or 0. A node too short to hold the
// field counts as none.
uint64_t setup_efi_tables(const boot_params *bp) {
  setup_node node = setup_data_find(bp, SETUP_EFI);
  if (!node.addr || node.len < offsetof(efi_setup_data, tables) + sizeof(uint64_t)) return 0;
  return phys_read<uint64_t>(node.payload() + offsetof(efi_setup_data, tables));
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
      *tables = t ? t : phys_read<uint64_t>(systab + offsetof(efi_system_table_64, tables));
      *count = phys_read<uint32_t>(systab + offsetof(efi_system_table_64, nr_tables));
      return 0;
    }
    case kEfiKind32:
      *tables = phys_read<uint32_t>(systab + offsetof(efi_system_table_32, tables));
      *count = phys_read<uint32_t>(systab + offsetof(efi_system_table_32, nr_tables));
      return 0;
    default: return kErrInvalid;
  }
}

uint64_t efi_vendor_table_find(const boot_params *bp, uint64_t tables, uint32_t count,
                               const uint8_t (&guid)[16]) {
  int kind = bootparams_efi_kind(bp);
  if (kind == kEfiKindNone) return 0;
  uint64_t stride = kind == kEfiKind64 ? sizeof(efi_config_table_64) : sizeof(efi_config_table_32);
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t entry = tables + i * stride;
    bool same = true;
    for (uint64_t b = 0; b < sizeof(guid) && same; ++b) same = phys_read<uint8_t>(entry + b) == guid[b];
    if (!same) continue;
    return kind == kEfiKind64 ? phys_read<uint64_t>(entry + offsetof(efi_config_table_64, table))
                              : phys_read<uint32_t>(entry + offsetof(efi_config_table_32, table));
  }
  return 0;
}

}  // namespace zorva
