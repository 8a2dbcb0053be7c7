// setup_data: a singly linked list of nodes in physical memory, headed by the setup_data
// field of setup_header. Each node is a header followed by `len` payload bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorva {

struct [[gnu::packed]] setup_data {
  uint64_t next;  // physical address of the next node; 0 ends the list
  uint32_t type;
  uint32_t len;   // payload bytes, which follow the node header
};
static_assert(sizeof(setup_data) == 16);
static_assert(offsetof(setup_data, type) == 8);
static_assert(offsetof(setup_data, len) == 12);

// setup_data::type
inline constexpr uint32_t SETUP_E820_EXT = 1;
inline constexpr uint32_t SETUP_PCI = 3;
inline constexpr uint32_t SETUP_EFI = 4;
inline constexpr uint32_t SETUP_APPLE_PROPERTIES = 5;
inline constexpr uint32_t SETUP_CC_BLOB = 7;
inline constexpr uint32_t SETUP_KEXEC_KHO = 10;
// The highest direct type the image understands.
inline constexpr uint32_t SETUP_TYPE_MAX = SETUP_KEXEC_KHO;
inline constexpr uint32_t SETUP_INDIRECT = 0x80000000;

// Payload of a SETUP_INDIRECT node: data of another type that lies elsewhere.
struct [[gnu::packed]] setup_indirect {
  uint32_t type;
  uint32_t reserved;
  uint64_t len;
  uint64_t addr;
};
static_assert(sizeof(setup_indirect) == 24);
static_assert(offsetof(setup_indirect, len) == 8);
static_assert(offsetof(setup_indirect, addr) == 16);

// Payload of a SETUP_EFI node.
struct [[gnu::packed]] efi_setup_data {
  uint64_t fw_vendor;
  uint64_t __unused;
  uint64_t tables;  // 64-bit configuration-table address; 0 = use the system table's
  uint64_t smbios;
  uint64_t reserved[8];
};
static_assert(sizeof(efi_setup_data) == 96);
static_assert(offsetof(efi_setup_data, tables) == 16);
static_assert(offsetof(efi_setup_data, smbios) == 24);

// Payload of a SETUP_KEXEC_KHO node: its scratch array holds scratch_size / 16
// kho_scratch_range records.
struct [[gnu::packed]] kho_data {
  uint64_t fdt_addr;
  uint64_t fdt_size;
  uint64_t scratch_addr;
  uint64_t scratch_size;
};
static_assert(sizeof(kho_data) == 32);
static_assert(offsetof(kho_data, scratch_addr) == 16);
static_assert(offsetof(kho_data, scratch_size) == 24);

struct [[gnu::packed]] kho_scratch_range {
  uint64_t addr;
  uint64_t size;
};
static_assert(sizeof(kho_scratch_range) == 16);

// A whole SETUP_PCI node (header included): one PCI option ROM, its contents from
// `romdata` on.
struct [[gnu::packed]] pci_setup_rom {
  setup_data data;
  uint16_t vendor;
  uint16_t devid;
  uint32_t _pad;
  uint64_t pcilen;  // ROM bytes
  uint64_t segment;
  uint64_t bus;
  uint64_t device;
  uint64_t function;
  // The ROM contents (pcilen bytes) follow at offset 64 (romdata).
};
static_assert(sizeof(pci_setup_rom) == 64);
static_assert(offsetof(pci_setup_rom, vendor) == 16);
static_assert(offsetof(pci_setup_rom, devid) == 18);
static_assert(offsetof(pci_setup_rom, pcilen) == 24);
static_assert(offsetof(pci_setup_rom, segment) == 32);
static_assert(offsetof(pci_setup_rom, bus) == 40);
static_assert(offsetof(pci_setup_rom, device) == 48);
static_assert(offsetof(pci_setup_rom, function) == 56);
inline constexpr size_t PCI_SETUP_ROM_ROMDATA_OFFSET = sizeof(pci_setup_rom);

}  // namespace zorva
