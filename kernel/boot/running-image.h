// Where the running image lies: its 32-bit start, its in-memory end and its page-table
// area (the link's _head, _end and _pgtable). Host builds let a test choose them.
#pragma once

#include <cstdint>

namespace zorva {

inline constexpr uint64_t PGTABLE_AREA_SIZE = 32 * 4096;

struct running_image {
  uint64_t start;    // physical address of the 32-bit start
  uint64_t end;      // start + the protected-mode part's in-memory size
  uint8_t *pgtable;  // the page-table area, PGTABLE_AREA_SIZE bytes
};

running_image running_image_extent();

#if !CORVANE_FIRMWARE
void running_image_set(const running_image &image);
#endif

}  // namespace zorva
