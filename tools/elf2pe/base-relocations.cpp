/*
 * Packs sorted RVAs into PE base relocation blocks, one per page, each a header followed by 16-bit
 * entries. Unsorted input could repeat a page.
 */
#include "base-relocations.h"

#include <cstring>

#include "fundamental/pe-format.h"

namespace corvane::elf2pe {
namespace {

void append(std::vector<uint8_t> &out, const void *data, size_t size) {
  const auto *p = static_cast<const uint8_t *>(data);
  out.insert(out.end(), p, p + size);
}

}  // namespace

std::vector<uint8_t> build_base_relocations(std::span<const uint32_t> rvas) {
  std::vector<uint8_t> out;
  size_t i = 0;
  // Runs once even for empty input, giving a single block without entries.
  do {
    uint32_t page = rvas.empty() ? 0 : rvas[i] & ~(PE_BASE_RELOCATION_PAGE_SIZE - 1);
    size_t block_start = out.size();
    PeBaseRelocationBlock block{page, 0};
    append(out, &block, sizeof(block));
    for (; i < rvas.size() && (rvas[i] & ~(PE_BASE_RELOCATION_PAGE_SIZE - 1)) == page; i++) {
      PeBaseRelocationEntry entry = pe_base_relocation_entry(IMAGE_REL_BASED_DIR64, rvas[i] - page);
      append(out, &entry, sizeof(entry));
    }
    // Blocks are padded to four bytes: three entries make 8 + 6 = 14, so one filler is added.
    if ((out.size() - block_start) % 4 != 0) {
      PeBaseRelocationEntry pad = pe_base_relocation_entry(IMAGE_REL_BASED_ABSOLUTE, 0);
      append(out, &pad, sizeof(pad));
    }
    // The size is known only now, so the header is written again.
    block.SizeOfBlock = static_cast<uint32_t>(out.size() - block_start);
    std::memcpy(out.data() + block_start, &block, sizeof(block));
  } while (i < rvas.size());
  return out;
}

}  // namespace corvane::elf2pe
