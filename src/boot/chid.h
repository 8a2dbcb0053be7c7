// Hardware ids (CHIDs): name-based (version 5) UUIDs over SMBIOS strings and the panel's
// EDID id, and the search of a .hwids table for the entry of the machine.
//
// API summary
//   chid_match(hwids, type, &entry)            the first entry of that type whose CHID is
//                                              one of this machine's, by CHID priority.
//   hwids_match(hwids, type, chids, &entry)    the same against given CHIDs (no firmware).
//   chid_calculate(fields, chids)              the 18 CHIDs of a set of field texts.
//   smbios_field_to_chid_text(s)               an SMBIOS string as a CHID field text.
//   edid_panel_text(edid, text)                EDID manufacturer and product as 7 chars.
//   chid_smbios_cache_reset()                  forget the cached SMBIOS strings.
//   hwids_entry_compatible(hwids, entry, type, &len)   a matched entry's compatible text.
//   efifw_is_for_this_machine(blob, hwids, entry, i)   whether an .efifw is the one named.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "efi/efi.h"
#include "fundamental/uki.h"

namespace corvane {

// Fields by their bit in a CHID mask.
enum ChidField : uint32_t {
  CHID_FIELD_MANUFACTURER = 0,
  CHID_FIELD_FAMILY = 1,
  CHID_FIELD_PRODUCT_NAME = 2,
  CHID_FIELD_PRODUCT_SKU = 3,
  CHID_FIELD_BASEBOARD_MANUFACTURER = 4,
  CHID_FIELD_BASEBOARD_PRODUCT = 5,
  // 6-10: BIOS vendor, BIOS version, BIOS major and minor release, enclosure type: never
  // filled by this stub, so always absent.
  CHID_FIELD_EDID_PANEL = 11,
  CHID_FIELD_COUNT = 12,
};

inline constexpr size_t CHID_COUNT = 18;
inline constexpr uint32_t CHID_MASKS[CHID_COUNT] = {
    0x3cf, 0x3c7, 0x3c5, 0x3f, 0x0f, 0x07, 0x39, 0x09, 0x35, 0x05, 0x33, 0x03, 0x401, 0x31, 0x01, 0x807, 0x803, 0x809,
};
// The CHIDs that are matched, most specific first.
inline constexpr uint8_t CHID_PRIORITY[] = {17, 16, 15, 3, 6, 8, 10, 4, 5, 7, 9, 11};

// The name space of every CHID, in RFC 4122 byte order.
inline constexpr uint8_t CHID_NAMESPACE[16] = {0x70, 0xff, 0xd8, 0x12, 0x4c, 0x7f, 0x4c, 0x7d, 0, 0, 0, 0, 0, 0, 0, 0};

// EFI_SUCCESS with *ret_entry pointing into hwids; EFI_NOT_FOUND when the table holds no
// entry or none of the requested type matches; EFI_UNSUPPORTED for an entry of another
// type than 1 or 2; EFI_INVALID_PARAMETER for an entry whose strings lie outside the table.
// The table need not be aligned. A null hwids halts.
[[nodiscard]] EFI_STATUS chid_match(std::span<const uint8_t> hwids, uint32_t match_type,
                                    const HwidsEntry **ret_entry);

// chid_match's checks and search over given CHIDs.
[[nodiscard]] EFI_STATUS hwids_match(std::span<const uint8_t> hwids, uint32_t match_type,
                                     const EFI_GUID chids[CHID_COUNT], const HwidsEntry **ret_entry);

// CHID i over the fields of mask i, or all zero when one of them is absent (null).
void chid_calculate(const char16_t *const fields[CHID_FIELD_COUNT], EFI_GUID ret_chids[CHID_COUNT]);

// Leading blanks, then leading zero digits, and trailing blanks removed, as UTF-16; a null
// string gives an empty text. New pool string.
[[nodiscard]] char16_t *smbios_field_to_chid_text(const char *s);

// The three manufacturer letters and the product code as four lower-case hex digits, with a
// NUL. False for an EDID that is shorter than one block, lacks the EDID header, or has a
// letter code above 26.
[[nodiscard]] bool edid_panel_text(std::span<const uint8_t> edid, char16_t ret_text[8]);

// The SMBIOS strings are looked up once per boot; a new SMBIOS table (in tests) needs this.
void chid_smbios_cache_reset();

// The compatible string (NUL-terminated inside hwids, *ret_len without the NUL) of an entry
// of this type; null for no entry, an entry of another type or an offset the table lacks.
const char *hwids_entry_compatible(std::span<const uint8_t> hwids, const HwidsEntry *entry, uint32_t type,
                                   size_t *ret_len);

// Whether an .efifw blob is the firmware the matched entry names. A blob that is misaligned
// or whose header does not hold together is logged with its section index and not used.
[[nodiscard]] bool efifw_is_for_this_machine(std::span<const uint8_t> blob, std::span<const uint8_t> hwids,
                                             const HwidsEntry *entry, size_t section_index);

}  // namespace corvane
