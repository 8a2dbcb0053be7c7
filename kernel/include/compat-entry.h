// CompatEntry: the records of the image's .compat section, extra entry points for other
// machine types. Readers walk 8-byte records while at least 8 bytes of the section
// remain, and stop at a record whose type or size is 0 or whose size exceeds what remains.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorva {

struct [[gnu::packed]] CompatEntry {
  uint8_t type;
  uint8_t size;           // record length in bytes
  uint16_t machine;       // PE machine type of the entry
  uint32_t entry_point;   // relative address of the entry
};

static_assert(sizeof(CompatEntry) == 8);
static_assert(offsetof(CompatEntry, type) == 0);
static_assert(offsetof(CompatEntry, size) == 1);
static_assert(offsetof(CompatEntry, machine) == 2);
static_assert(offsetof(CompatEntry, entry_point) == 4);

// CompatEntry::type of an extra entry point.
inline constexpr uint8_t COMPAT_ENTRY_TYPE_ENTRY_POINT = 1;

}  // namespace zorva
