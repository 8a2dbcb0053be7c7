// boot_params: the 4 KiB page every loader hands to the kernel image and the kernel image
// hands on to the kernel proper. A loader zeroes it, fills what it knows and passes its
// address (ESI to the 32-bit start, RSI to the 64-bit start and the kernel proper).
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernel/include/e820.h"
#include "kernel/include/edd.h"
#include "kernel/include/efi-info.h"
#include "kernel/include/screen-info.h"
#include "kernel/include/setup-header.h"

namespace zorva {

struct [[gnu::packed]] apm_bios_info {
  uint16_t version;
  uint16_t cseg;
  uint32_t offset;
  uint16_t cseg_16;
  uint16_t dseg;
  uint16_t flags;
  uint16_t cseg_len;
  uint16_t cseg_16_len;
  uint16_t dseg_len;
};
static_assert(sizeof(apm_bios_info) == 20);
static_assert(offsetof(apm_bios_info, offset) == 4);
static_assert(offsetof(apm_bios_info, dseg_len) == 18);

// SpeedStep information from INT 15h AX=0xe980.
struct [[gnu::packed]] ist_info {
  uint32_t signature;
  uint32_t command;
  uint32_t event;
  uint32_t perf_level;
};
static_assert(sizeof(ist_info) == 16);

struct [[gnu::packed]] sys_desc_table {
  uint16_t length;
  uint8_t table[14];
};
static_assert(sizeof(sys_desc_table) == 16);

struct [[gnu::packed]] olpc_ofw_header {
  uint32_t ofw_magic;
  uint32_t ofw_version;
  uint32_t cif_handler;
  uint32_t irq_desc_table;
};
static_assert(sizeof(olpc_ofw_header) == 16);

struct [[gnu::packed]] edid_info {
  uint8_t dummy[128];  // the raw EDID block
};
static_assert(sizeof(edid_info) == 128);

struct [[gnu::packed]] boot_params {
  screen_info screen_info;
  apm_bios_info apm_bios_info;
  uint8_t _pad2[4];
  uint64_t tboot_addr;
  ist_info ist_info;
  uint64_t acpi_rsdp_addr;
  uint8_t _pad3[8];
  uint8_t hd0_info[16];
  uint8_t hd1_info[16];
  sys_desc_table sys_desc_table;
  olpc_ofw_header olpc_ofw_header;
  uint32_t ext_ramdisk_image;
  uint32_t ext_ramdisk_size;
  uint32_t ext_cmd_line_ptr;
  uint8_t _pad4[112];
  uint32_t cc_blob_address;
  edid_info edid_info;
  efi_info efi_info;
  uint32_t alt_mem_k;
  uint32_t scratch;
  uint8_t e820_entries;
  uint8_t eddbuf_entries;
  uint8_t edd_mbr_sig_buf_entries;
  uint8_t kbd_status;
  uint8_t secure_boot;
  uint8_t _pad5[2];
  uint8_t sentinel;  // non-zero: a loader copied the image's first sector; sanitise
  uint8_t _pad6[1];
  setup_header hdr;
  uint8_t _pad7[0x290 - 0x1f1 - sizeof(setup_header)];
  uint32_t edd_mbr_sig_buffer[EDD_MBR_SIG_MAX];
  boot_e820_entry e820_table[E820_MAX_ENTRIES_ZEROPAGE];
  uint8_t _pad8[48];
  edd_info eddbuf[EDD_MAX_ENTRIES];
  uint8_t _pad9[276];
};

static_assert(sizeof(boot_params) == 4096);
static_assert(offsetof(boot_params, screen_info) == 0x000);
static_assert(offsetof(boot_params, apm_bios_info) == 0x040);
static_assert(offsetof(boot_params, _pad2) == 0x054);
static_assert(offsetof(boot_params, tboot_addr) == 0x058);
static_assert(offsetof(boot_params, ist_info) == 0x060);
static_assert(offsetof(boot_params, acpi_rsdp_addr) == 0x070);
static_assert(offsetof(boot_params, _pad3) == 0x078);
static_assert(offsetof(boot_params, hd0_info) == 0x080);
static_assert(offsetof(boot_params, hd1_info) == 0x090);
static_assert(offsetof(boot_params, sys_desc_table) == 0x0a0);
static_assert(offsetof(boot_params, olpc_ofw_header) == 0x0b0);
static_assert(offsetof(boot_params, ext_ramdisk_image) == 0x0c0);
static_assert(offsetof(boot_params, ext_ramdisk_size) == 0x0c4);
static_assert(offsetof(boot_params, ext_cmd_line_ptr) == 0x0c8);
static_assert(offsetof(boot_params, _pad4) == 0x0cc);
static_assert(offsetof(boot_params, cc_blob_address) == 0x13c);
static_assert(offsetof(boot_params, edid_info) == 0x140);
static_assert(offsetof(boot_params, efi_info) == 0x1c0);
static_assert(offsetof(boot_params, alt_mem_k) == 0x1e0);
static_assert(offsetof(boot_params, scratch) == 0x1e4);
static_assert(offsetof(boot_params, e820_entries) == 0x1e8);
static_assert(offsetof(boot_params, eddbuf_entries) == 0x1e9);
static_assert(offsetof(boot_params, edd_mbr_sig_buf_entries) == 0x1ea);
static_assert(offsetof(boot_params, kbd_status) == 0x1eb);
static_assert(offsetof(boot_params, secure_boot) == 0x1ec);
static_assert(offsetof(boot_params, _pad5) == 0x1ed);
static_assert(offsetof(boot_params, sentinel) == 0x1ef);
static_assert(offsetof(boot_params, _pad6) == 0x1f0);
static_assert(offsetof(boot_params, hdr) == 0x1f1);
static_assert(offsetof(boot_params, _pad7) == 0x26c);
static_assert(sizeof(boot_params::_pad7) == 36);
static_assert(offsetof(boot_params, edd_mbr_sig_buffer) == 0x290);
static_assert(offsetof(boot_params, e820_table) == 0x2d0);
static_assert(offsetof(boot_params, _pad8) == 0xcd0);
static_assert(offsetof(boot_params, eddbuf) == 0xd00);
static_assert(offsetof(boot_params, _pad9) == 0xeec);

// secure_boot (efi_secureboot_mode)
inline constexpr uint8_t EFI_SECUREBOOT_MODE_UNSET = 0;
inline constexpr uint8_t EFI_SECUREBOOT_MODE_UNKNOWN = 1;
inline constexpr uint8_t EFI_SECUREBOOT_MODE_DISABLED = 2;
inline constexpr uint8_t EFI_SECUREBOOT_MODE_ENABLED = 3;

// What survives sanitising of a page whose sentinel is set: these ranges, in this order;
// every other byte becomes 0.
struct boot_params_range {
  uint16_t offset;
  uint16_t length;
};
inline constexpr boot_params_range boot_params_kept_ranges[] = {
    {offsetof(boot_params, screen_info), sizeof(screen_info)},
    {offsetof(boot_params, apm_bios_info), sizeof(apm_bios_info)},
    {offsetof(boot_params, tboot_addr), 8},
    {offsetof(boot_params, ist_info), sizeof(ist_info)},
    {offsetof(boot_params, hd0_info), 16},
    {offsetof(boot_params, hd1_info), 16},
    {offsetof(boot_params, sys_desc_table), sizeof(sys_desc_table)},
    {offsetof(boot_params, olpc_ofw_header), sizeof(olpc_ofw_header)},
    {offsetof(boot_params, efi_info), sizeof(efi_info)},
    {offsetof(boot_params, alt_mem_k), 4},
    {offsetof(boot_params, scratch), 4},
    {offsetof(boot_params, e820_entries), 1},
    {offsetof(boot_params, eddbuf_entries), 1},
    {offsetof(boot_params, edd_mbr_sig_buf_entries), 1},
    {offsetof(boot_params, edd_mbr_sig_buffer), sizeof(boot_params::edd_mbr_sig_buffer)},
    {offsetof(boot_params, secure_boot), 1},
    {offsetof(boot_params, hdr), sizeof(setup_header)},
    {offsetof(boot_params, e820_table), sizeof(boot_params::e820_table)},
    {offsetof(boot_params, eddbuf), sizeof(boot_params::eddbuf)},
    {offsetof(boot_params, cc_blob_address), 4},
};
static_assert(sizeof(boot_params_kept_ranges) / sizeof(boot_params_kept_ranges[0]) == 20);

// 64-bit values assembled from their split halves.
constexpr uint64_t boot_params_cmd_line(const boot_params& bp) {
  return (uint64_t{bp.ext_cmd_line_ptr} << 32) | bp.hdr.cmd_line_ptr;
}
constexpr void boot_params_set_cmd_line(boot_params& bp, uint64_t address) {
  bp.hdr.cmd_line_ptr = static_cast<uint32_t>(address);
  bp.ext_cmd_line_ptr = static_cast<uint32_t>(address >> 32);
}
constexpr uint64_t boot_params_ramdisk_image(const boot_params& bp) {
  return (uint64_t{bp.ext_ramdisk_image} << 32) | bp.hdr.ramdisk_image;
}
constexpr uint64_t boot_params_ramdisk_size(const boot_params& bp) {
  return (uint64_t{bp.ext_ramdisk_size} << 32) | bp.hdr.ramdisk_size;
}

}  // namespace zorva
