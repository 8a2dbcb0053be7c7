// Recording unaccepted regions in a table of any unit size, base and bitmap size: every
// page of a region ends up either accepted at once or under a bit set for a unit that
// lies wholly inside the region, never both, and nothing outside the region is touched
// (the bitmap is allocated to its exact whole words, so ASan sees a write past it).
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "kernel/efi-stub/unaccepted-memory.h"
#include "tdx-platform.h"

namespace {

std::map<uint64_t, int> accepted_pages;  // page -> times accepted

uint64_t take(const uint8_t *&p, const uint8_t *end, unsigned bytes) {
  uint64_t v = 0;
  for (unsigned i = 0; i < bytes && p < end; i++) v |= uint64_t(*p++) << (8 * i);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const uint8_t *p = data, *end = data + size;
  const uint64_t unit = 4096 * (1 + take(p, end, 1));  // whole pages, as acceptance needs
  const uint64_t base = unit * take(p, end, 2);
  const uint64_t bytes = take(p, end, 1);
  const uint64_t words = (bytes + 7) / 8;

  fuzz::tdx_platform_install();
  fuzz::on_page_accept = [](uint64_t addr, uint64_t len) {
    for (uint64_t a = addr; a < addr + len; a += 4096) accepted_pages[a]++;
  };
  for (int regions = 0; regions < 16 && end - p >= 4; regions++) {
    const uint64_t start = 4096 * take(p, end, 2);
    const uint64_t pages = take(p, end, 2) % 2048;
    std::vector<uint64_t> storage(3 + words, 0);
    auto *table = reinterpret_cast<zorva::efi_unaccepted_memory *>(storage.data());
    *table = {1, uint32_t(unit), base, bytes};
    zorva::unaccepted_table = table;
    accepted_pages.clear();
    fuzz::tdcall_budget = 1 << 16;
    try {
      zorva::stub_unaccepted_range_record(start, start + pages * 4096);
    } catch (const fuzz::Halted &) {
      abort();  // a page-aligned region is always acceptable
    }
    const uint64_t *bitmap = storage.data() + 3;
    auto marked = [&](uint64_t page) {
      if (page < base) return false;
      const uint64_t u = (page - base) / unit;
      return u < bytes * 8 && (bitmap[u / 64] >> (u % 64) & 1);
    };
    for (auto [page, times] : accepted_pages)
      if (times != 1 || page < start || page >= start + pages * 4096 || marked(page)) abort();
    for (uint64_t page = start; page < start + pages * 4096; page += 4096)
      if (!accepted_pages.count(page) && !marked(page)) abort();
    for (uint64_t u = 0; u < bytes * 8; u++)
      if ((bitmap[u / 64] >> (u % 64) & 1) && (base + u * unit < start || base + (u + 1) * unit > start + pages * 4096))
        abort();
  }
  fuzz::on_page_accept = nullptr;
  zorva::unaccepted_table = nullptr;
  return 0;
}
