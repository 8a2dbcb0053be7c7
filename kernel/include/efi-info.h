// EFI system table and final memory map as handed to the kernel proper, at boot_params
// offset 0x1c0. Addresses are split into low and high 32-bit halves.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorva {

struct [[gnu::packed]] efi_info {
  uint32_t efi_loader_signature;  // "EL64" or "EL32"; anything else: not started by EFI
  uint32_t efi_systab;
  uint32_t efi_memdesc_size;
  uint32_t efi_memdesc_version;
  uint32_t efi_memmap;
  uint32_t efi_memmap_size;
  uint32_t efi_systab_hi;
  uint32_t efi_memmap_hi;
};

static_assert(sizeof(efi_info) == 32);
static_assert(offsetof(efi_info, efi_loader_signature) == 0x00);
static_assert(offsetof(efi_info, efi_systab) == 0x04);
static_assert(offsetof(efi_info, efi_memdesc_size) == 0x08);
static_assert(offsetof(efi_info, efi_memdesc_version) == 0x0c);
static_assert(offsetof(efi_info, efi_memmap) == 0x10);
static_assert(offsetof(efi_info, efi_memmap_size) == 0x14);
static_assert(offsetof(efi_info, efi_systab_hi) == 0x18);
static_assert(offsetof(efi_info, efi_memmap_hi) == 0x1c);

// efi_loader_signature values, as little-endian words of the 4 bytes "EL64" / "EL32".
inline constexpr uint32_t EFI64_LOADER_SIGNATURE = 0x34364c45;
inline constexpr uint32_t EFI32_LOADER_SIGNATURE = 0x32334c45;

constexpr uint64_t efi_info_systab(const efi_info& e) {
  return (uint64_t{e.efi_systab_hi} << 32) | e.efi_systab;
}
constexpr uint64_t efi_info_memmap(const efi_info& e) {
  return (uint64_t{e.efi_memmap_hi} << 32) | e.efi_memmap;
}

}  // namespace zorva
