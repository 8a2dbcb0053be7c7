// The boot-protocol header: 123 bytes at file offset 0x1f1 of the kernel image and at the
// same offset inside boot_params. Loaders read and fill it; the 16-bit setup copies it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorva {

struct [[gnu::packed]] setup_header {
  uint8_t setup_sects;     // 512-byte setup sectors after the boot sector
  uint16_t root_flags;
  uint32_t syssize;        // protected-mode part in 16-byte units
  uint16_t ram_size;
  uint16_t vid_mode;
  uint16_t root_dev;
  uint16_t boot_flag;      // 0xaa55
  uint8_t jump[2];         // short jump to the 16-bit setup entry
  uint32_t header;         // "HdrS"
  uint16_t version;
  uint32_t realmode_swtch;
  uint16_t start_sys_seg;
  uint16_t kernel_version; // offset of the version text minus 0x200
  uint8_t type_of_loader;
  uint8_t loadflags;
  uint16_t setup_move_size;
  uint32_t code32_start;
  uint32_t ramdisk_image;
  uint32_t ramdisk_size;
  uint32_t bootsect_kludge;
  uint16_t heap_end_ptr;
  uint8_t ext_loader_ver;
  uint8_t ext_loader_type;
  uint32_t cmd_line_ptr;
  uint32_t initrd_addr_max;
  uint32_t kernel_alignment;
  uint8_t relocatable_kernel;
  uint8_t min_alignment;
  uint16_t xloadflags;
  uint32_t cmdline_size;
  uint32_t hardware_subarch;
  uint64_t hardware_subarch_data;
  uint32_t payload_offset;  // from the 32-bit start
  uint32_t payload_length;
  uint64_t setup_data;      // physical address of the first setup_data node
  uint64_t pref_address;
  uint32_t init_size;
  uint32_t handover_offset;   // 32-bit hand-over entry, from the 32-bit start
  uint32_t kernel_info_offset;  // kernel_info_block, from the 32-bit start
};

static_assert(sizeof(setup_header) == 123);
static_assert(offsetof(setup_header, setup_sects) == 0x00);
static_assert(offsetof(setup_header, root_flags) == 0x01);
static_assert(offsetof(setup_header, syssize) == 0x03);
static_assert(offsetof(setup_header, ram_size) == 0x07);
static_assert(offsetof(setup_header, vid_mode) == 0x09);
static_assert(offsetof(setup_header, root_dev) == 0x0b);
static_assert(offsetof(setup_header, boot_flag) == 0x0d);
static_assert(offsetof(setup_header, jump) == 0x0f);
static_assert(offsetof(setup_header, header) == 0x11);
static_assert(offsetof(setup_header, version) == 0x15);
static_assert(offsetof(setup_header, realmode_swtch) == 0x17);
static_assert(offsetof(setup_header, start_sys_seg) == 0x1b);
static_assert(offsetof(setup_header, kernel_version) == 0x1d);
static_assert(offsetof(setup_header, type_of_loader) == 0x1f);
static_assert(offsetof(setup_header, loadflags) == 0x20);
static_assert(offsetof(setup_header, setup_move_size) == 0x21);
static_assert(offsetof(setup_header, code32_start) == 0x23);
static_assert(offsetof(setup_header, ramdisk_image) == 0x27);
static_assert(offsetof(setup_header, ramdisk_size) == 0x2b);
static_assert(offsetof(setup_header, bootsect_kludge) == 0x2f);
static_assert(offsetof(setup_header, heap_end_ptr) == 0x33);
static_assert(offsetof(setup_header, ext_loader_ver) == 0x35);
static_assert(offsetof(setup_header, ext_loader_type) == 0x36);
static_assert(offsetof(setup_header, cmd_line_ptr) == 0x37);
static_assert(offsetof(setup_header, initrd_addr_max) == 0x3b);
static_assert(offsetof(setup_header, kernel_alignment) == 0x3f);
static_assert(offsetof(setup_header, relocatable_kernel) == 0x43);
static_assert(offsetof(setup_header, min_alignment) == 0x44);
static_assert(offsetof(setup_header, xloadflags) == 0x45);
static_assert(offsetof(setup_header, cmdline_size) == 0x47);
static_assert(offsetof(setup_header, hardware_subarch) == 0x4b);
static_assert(offsetof(setup_header, hardware_subarch_data) == 0x4f);
static_assert(offsetof(setup_header, payload_offset) == 0x57);
static_assert(offsetof(setup_header, payload_length) == 0x5b);
static_assert(offsetof(setup_header, setup_data) == 0x5f);
static_assert(offsetof(setup_header, pref_address) == 0x67);
static_assert(offsetof(setup_header, init_size) == 0x6f);
static_assert(offsetof(setup_header, handover_offset) == 0x73);
static_assert(offsetof(setup_header, kernel_info_offset) == 0x77);

// "HdrS"
inline constexpr uint32_t SETUP_HEADER_MAGIC = 0x53726448;
inline constexpr uint16_t BOOT_FLAG_MAGIC = 0xaa55;
// Boot-protocol version 2.15.
inline constexpr uint16_t BOOT_PROTOCOL_VERSION = 0x020f;

// loadflags
inline constexpr uint8_t LOADED_HIGH = 0x01;
inline constexpr uint8_t KASLR_FLAG = 0x02;
inline constexpr uint8_t CAN_USE_HEAP = 0x80;

// xloadflags
inline constexpr uint16_t XLF_KERNEL_64 = 0x0001;
inline constexpr uint16_t XLF_CAN_BE_LOADED_ABOVE_4G = 0x0002;
inline constexpr uint16_t XLF_EFI_HANDOVER_32 = 0x0004;
inline constexpr uint16_t XLF_EFI_HANDOVER_64 = 0x0008;
inline constexpr uint16_t XLF_EFI_KEXEC = 0x0010;
inline constexpr uint16_t XLF_5LEVEL = 0x0020;
inline constexpr uint16_t XLF_5LEVEL_ENABLED = 0x0040;
inline constexpr uint16_t XLF_MEM_ENCRYPTION = 0x0080;

// type_of_loader values the system writes.
inline constexpr uint8_t LOADER_TYPE_EFI_STUB = 0x21;
inline constexpr uint8_t LOADER_TYPE_UNDEFINED = 0xff;

}  // namespace zorva
