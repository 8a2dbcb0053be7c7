// Reading PE/COFF headers: the stub's own loaded image, add-ons and the kernel image.
// Header checks, the section table, and locating payload sections by name into a
// SectionExtent table (base group and profile groups).
//
// API summary
//   verify_pe(dos, pe, allow_compat)      signature, machine, sections, optional header.
//   pe_headers_from_buffer(bytes, ...)    the checked PE header of a buffer and its e_lfanew.
//   pe_section_table_from_base(...)       checked headers of a buffer -> its section table.
//   pe_data_directory(pe, index)          a DataDirectory entry ({0, 0} when not declared).
//   pe_buffer_has_signature(...)          whether a PE file carries a certificate table.
//   pe_locate_sections_internal(...)      fills a SectionExtent table from a header run.
//   pe_locate_sections(...)               the same, choosing .dtbauto/.efifw by hardware.
//   pe_locate_profile_sections(...)       the base group (UINT32_MAX) or profile k.
//   pe_buffer_locate_sections(...)        the table of a PE file held in memory.
//   pe_section_to_str8(loaded_image, s)   an 8-bit copy of a section's text, or null.
//
// Locating never clears an entry it does not find, so tables are filled in layers. Every
// sum of header fields is taken in 64 bits; a section header whose range does not fit the
// image is passed over, never read past.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "efi/efi.h"
#include "fundamental/pe-format.h"
#include "fundamental/uki.h"

namespace corvane {

// Bytes that must follow e_lfanew: signature, file header and a PE32+ optional header.
inline constexpr size_t PE_HEADER_MIN_SIZE = sizeof(PeHeader64);

// The PE header at e_lfanew passes when: signature "PE\0\0"; Machine x86-64 (or 0 with
// allow_compatibility); NumberOfSections not 0; Magic PE32 or PE32+ with an optional
// header that holds at least the first six data directories. The caller has checked that
// PE_HEADER_MIN_SIZE bytes are readable at pe. dos and pe must be non-null.
[[nodiscard]] bool verify_pe(const DosHeader *dos, const PeHeader64 *pe, bool allow_compatibility);

// The PE header of the bytes: an "MZ" DOS header whose e_lfanew leaves room for a whole
// PE32+ header inside them, which verify_pe accepts. Null when any check fails; otherwise
// e_lfanew goes to *ret_lfanew (when not null).
const PeHeader64 *pe_headers_from_buffer(std::span<const uint8_t> buf, bool allow_compatibility,
                                         uint64_t *ret_lfanew);

// Checks the DOS and PE headers of the bytes (not the compatibility machine) and that the
// whole section table lies inside them. On success writes the table, its count and, when
// asked for, SizeOfImage. EFI_LOAD_ERROR for any failed check.
[[nodiscard]] EFI_STATUS pe_section_table_from_base(std::span<const uint8_t> image,
                                                    const PeSectionHeader **ret_section_table,
                                                    size_t *ret_n_section_table, uint32_t *ret_size_of_image);

// DataDirectory entry `index` of a header that verify_pe accepted; an entry that the header
// does not declare reads as {0, 0}.
PeDataDirectory pe_data_directory(const PeHeader64 *pe, uint32_t index);

// Whether a PE file held in memory carries a certificate table (entry 4 with a non-zero
// size). EFI_LOAD_ERROR for bad DOS or PE headers.
[[nodiscard]] EFI_STATUS pe_buffer_has_signature(std::span<const uint8_t> file, bool *ret_has_signature);

// For each name of the null-terminated list, the first header of the run that passes the
// checks fills entry i (the name's index in the list). validate_base is the image's load
// address, 0 for a file in memory; size_limit is SizeOfImage (at most the loaded size).
// hwids (may be empty) and hwids_entry (may be null) are the hardware-id table and its
// matched entry, for .dtbauto and .efifw.
void pe_locate_sections_internal(const PeSectionHeader *section_table, size_t n_section_table,
                                 const char *const *names, uint64_t validate_base, uint64_t size_limit,
                                 std::span<const uint8_t> hwids, const HwidsEntry *hwids_entry,
                                 SectionExtent *sections);

// As pe_locate_sections_internal, with the run's own .hwids choosing .dtbauto and .efifw.
// A list with .dtbauto or .efifw needs a non-zero validate_base.
void pe_locate_sections(const PeSectionHeader *section_table, size_t n_section_table, const char *const *names,
                        uint64_t validate_base, uint64_t size_limit, SectionExtent *sections);

// Locates UKI_SECTION_NAMES in one group of the table: the base group for UINT32_MAX (the
// headers before the first ".profile"), else profile k (the k-th ".profile" header up to the
// next one). EFI_NOT_FOUND when that profile does not exist.
[[nodiscard]] EFI_STATUS pe_locate_profile_sections(const PeSectionHeader *section_table, size_t n_section_table,
                                                    uint32_t profile, uint64_t validate_base, uint64_t size_limit,
                                                    SectionExtent *sections);

// Fills a zeroed table from a PE file in memory: every section of UKI_SECTION_NAMES (but
// .dtbauto and .efifw) whose file bytes lie inside the buffer. EFI_LOAD_ERROR for bad
// headers.
[[nodiscard]] EFI_STATUS pe_buffer_locate_sections(std::span<const uint8_t> file, SectionExtent *sections);

// A NUL-terminated copy of a present section of the loaded image (at most memory_size bytes,
// ending earlier at a NUL), for the caller to free; null when the section is absent.
char *pe_section_to_str8(const EFI_LOADED_IMAGE_PROTOCOL *loaded_image, const SectionExtent *section);

}  // namespace corvane
