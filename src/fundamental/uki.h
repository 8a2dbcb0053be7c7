// The unified kernel image layout: the payload section names, their index, where a
// located section lies, and the records of the .hwids and .efifw sections. Shared by the
// stub (which reads them) and the image assembler (which writes them). Header-only and
// free of firmware types.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvane {

// Index of a payload section in a SectionExtent table and in UKI_SECTION_NAMES.
enum UkiSection : uint32_t {
  UKI_SECTION_ZORVA = 0,
  UKI_SECTION_OSREL = 1,
  UKI_SECTION_CMDLINE = 2,
  UKI_SECTION_INITRD = 3,
  UKI_SECTION_UCODE = 4,
  UKI_SECTION_SPLASH = 5,
  UKI_SECTION_DTB = 6,
  UKI_SECTION_UNAME = 7,
  UKI_SECTION_SBAT = 8,
  UKI_SECTION_PCRSIG = 9,
  UKI_SECTION_PCRPKEY = 10,
  UKI_SECTION_PROFILE = 11,
  UKI_SECTION_DTBAUTO = 12,
  UKI_SECTION_HWIDS = 13,
  UKI_SECTION_EFIFW = 14,
  UKI_SECTION_COUNT = 15,
};

// Entries of one SectionExtent table: every UkiSection, plus one spare.
inline constexpr size_t UKI_SECTION_TABLE_SIZE = 16;

// The section names by UkiSection, ending with a null entry.
inline constexpr const char *UKI_SECTION_NAMES[UKI_SECTION_COUNT + 1] = {
    ".zorva", ".osrel", ".cmdline", ".initrd", ".ucode", ".splash", ".dtb", ".uname",
    ".sbat",  ".pcrsig", ".pcrpkey", ".profile", ".dtbauto", ".hwids", ".efifw", nullptr,
};

// A list that holds only the hardware-id table, for finding it on its own.
inline constexpr const char *UKI_HWIDS_SECTION_NAMES[2] = {".hwids", nullptr};

// Where a located section lies: in memory relative to the image base (memory_*), and in
// the file (file_*). Present when memory_size is not 0.
struct SectionExtent {
  uint64_t memory_size;
  uint64_t memory_offset;
  uint64_t file_size;
  uint64_t file_offset;
};

constexpr bool section_present(const SectionExtent &s) { return s.memory_size != 0; }

// A PE section name is 8 bytes, NUL-padded, without a terminator when all 8 are used.
inline constexpr size_t PE_SECTION_NAME_SIZE = 8;

// One .hwids record (all fields little-endian). The table ends at a descriptor of 0; the
// strings lie in the same section, at offsets from its start.
struct [[gnu::packed]] HwidsEntry {
  uint32_t descriptor;  // bits 28-31: HWIDS_TYPE_*
  uint8_t chid[16];     // in EFI_GUID memory layout
  uint32_t name_offset;
  uint32_t compatible_offset;  // devicetree root "compatible" (type 1) or firmware id (type 2)
};
static_assert(sizeof(HwidsEntry) == 28);
static_assert(offsetof(HwidsEntry, name_offset) == 20);
static_assert(offsetof(HwidsEntry, compatible_offset) == 24);

inline constexpr uint32_t HWIDS_TYPE_DEVICETREE = 1;
inline constexpr uint32_t HWIDS_TYPE_FIRMWARE = 2;
constexpr uint32_t hwids_entry_type(uint32_t descriptor) { return descriptor >> 28; }

// Header at the start of an .efifw section: the firmware id (fwid_len bytes with its NUL as
// the last byte) at header_len, then payload_len bytes of firmware.
struct [[gnu::packed]] EfiFwHeader {
  uint32_t magic;  // EFIFW_MAGIC
  uint32_t header_len;
  uint32_t fwid_len;
  uint32_t payload_len;
};
static_assert(sizeof(EfiFwHeader) == 16);

inline constexpr uint32_t EFIFW_MAGIC = 0xfeeddead;
inline constexpr size_t EFIFW_ALIGNMENT = 8;

}  // namespace corvane
