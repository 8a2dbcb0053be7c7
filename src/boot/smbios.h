// SMBIOS lookup: the structure table from the configuration table, a bounded walk over its
// structures, structures by type, numbered strings and OEM strings. Results point into the
// firmware's table; nothing is copied.
//
// API summary
//   smbios_locate_table(&size)       the structure table (SMBIOS 3 preferred), or null, size 0.
//   smbios_next_structure(p, left)   the structure after p, or null when p or its strings do
//                                    not end within the left bytes (or p is malformed).
//   smbios_get_table_by_type(type, min_length, &left)  first structure of type; null when
//                                    there is none or it is shorter than min_length.
//   smbios_get_string(p, n, left)    1-based string n of p's string set, or null.
//   smbios_find_oem_string(key)      text after key ("name=") in the first type-11 string
//                                    that starts with it, or null.
//   smbios_table_get_by_type / smbios_table_find_oem_string  the same over a given table.
//
// "left" is always the number of table bytes from the structure's start to the table's
// end; no walk reads beyond it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "efi/smbios.h"

namespace corvane {

const SmbiosHeader *smbios_locate_table(uint64_t *ret_size);

const SmbiosHeader *smbios_next_structure(const SmbiosHeader *p, size_t left);

// *ret_left is written in every case (0 with a null result).
const SmbiosHeader *smbios_get_table_by_type(uint8_t type, size_t min_length, size_t *ret_left);
const SmbiosHeader *smbios_table_get_by_type(std::span<const uint8_t> table, uint8_t type, size_t min_length,
                                             size_t *ret_left);

// left below p's length is an assertion failure.
const char *smbios_get_string(const SmbiosHeader *p, size_t nr, size_t left);

const char *smbios_find_oem_string(const char *key);
const char *smbios_table_find_oem_string(std::span<const uint8_t> table, const char *key);

}  // namespace corvane
