#include "kernel/boot/boot-params-sanitise.h"

#include <cstddef>

#include "kernel/boot/memory-ops.h"

namespace zorva {

namespace {

struct kept_range {
  uint16_t offset;
  uint16_t length;
};

// {offset, length} of each kept field, in the order loaders' fields are listed.
constexpr kept_range kKeptRanges[] = {
    {0x000, 0x40},   // screen_info
    {0x040, 0x14},   // apm_bios_info
    {0x058, 8},      // tboot_addr
    {0x060, 0x10},   // ist_info
    {0x080, 0x10},   // hd0_info
    {0x090, 0x10},   // hd1_info
    {0x0a0, 0x10},   // sys_desc_table
    {0x0b0, 0x10},   // olpc_ofw_header
    {0x1c0, 0x20},   // efi_info
    {0x1e0, 4},      // alt_mem_k
    {0x1e4, 4},      // scratch
    {0x1e8, 1},      // e820_entries
    {0x1e9, 1},      // eddbuf_entries
    {0x1ea, 1},      // edd_mbr_sig_buf_entries
    {0x290, 0x40},   // edd_mbr_sig_buffer
    {0x1ec, 1},      // secure_boot
    {0x1f1, 0x7b},   // hdr
    {0x2d0, 0xa00},  // e820_table
    {0xd00, 0x1ec},  // eddbuf
    {0x13c, 4},      // cc_blob_address
};
static_assert(offsetof(boot_params, efi_info) == 0x1c0 && sizeof(boot_params::efi_info) == 0x20);
static_assert(offsetof(boot_params, edd_mbr_sig_buffer) == 0x290 && sizeof(boot_params::edd_mbr_sig_buffer) == 0x40);
static_assert(offsetof(boot_params, hdr) == 0x1f1 && sizeof(boot_params::hdr) == 0x7b);
static_assert(offsetof(boot_params, e820_table) == 0x2d0 && sizeof(boot_params::e820_table) == 0xa00);
static_assert(offsetof(boot_params, eddbuf) == 0xd00 && sizeof(boot_params::eddbuf) == 0x1ec);
static_assert(offsetof(boot_params, cc_blob_address) == 0x13c);
static_assert(sizeof(kKeptRanges) / sizeof(kKeptRanges[0]) == 20);

}  // namespace

void boot_params_sanitise(boot_params *bp, uint8_t *scratch) {
  auto *page = reinterpret_cast<uint8_t *>(bp);
  memset(scratch, 0, sizeof(boot_params));
  for (const kept_range &r : kKeptRanges) memcpy(scratch + r.offset, page + r.offset, r.length);
  memcpy(page, scratch, sizeof(boot_params));
}

}  // namespace zorva
