// The identity-map builder with the ranges a loader's setup_data list can make it map: any
// start and length, 4- or 5-level paging, until the page-table pool runs out. Every call
// returns 0 or -12, and after 0 every 2 MiB of a range that the paging depth can address
// is mapped to itself.
#include <cstdlib>
#include <cstring>

#include "kernel/boot/ident-map.h"
#include "kernel/boot/paging-state.h"
#include "kernel/boot/running-image.h"

namespace {

alignas(4096) uint8_t area[zorva::PGTABLE_AREA_SIZE];
constexpr uint64_t k2M = 0x200000;

uint64_t read_le(const uint8_t *p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= uint64_t(p[i]) << (8 * i);
  return v;
}

// The leaf entry that maps address, 0 when the walk meets a missing entry.
uint64_t leaf_of(const uint64_t *top, uint64_t address) {
  auto next = [](uint64_t e) { return reinterpret_cast<const uint64_t *>(e & 0x000ffffffffff000); };
  uint64_t e = top[(address >> zorva::paging_top_shift) & 511];
  if (zorva::paging_la57) {
    if (!(e & 1)) return 0;
    e = next(e)[(address >> 39) & 511];
  }
  if (!(e & 1)) return 0;
  e = next(e)[(address >> 30) & 511];
  if (!(e & 1)) return 0;
  return next(e)[(address >> 21) & 511];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace zorva;
  if (size < 1) return 0;
  const bool la57 = data[0] & 1;
  paging_la57 = la57;
  paging_top_shift = la57 ? 48 : 39;
  paging_p4d_entries = la57 ? 512 : 1;
  std::memset(area, 0, sizeof area);
  pgt_pool pool{area, sizeof area, 0};
  x86_mapping_info info{};
  info.alloc_pgt_page = pgt_pool_alloc_page;
  info.context = &pool;
  info.page_flag = 0x1e3;
  info.kernpg_flag = 0x063;
  auto *top = static_cast<uint64_t *>(pgt_pool_alloc_page(&pool));
  const uint64_t addressable = uint64_t{1} << (la57 ? 52 : 48);

  for (size_t at = 1; at + 12 <= size; at += 12) {
    const uint64_t start = read_le(data + at, 8);
    const uint64_t len = read_le(data + at + 8, 4);
    const uint64_t end = start + len < start ? ~uint64_t{0} : start + len;
    const uint64_t used = pool.used;
    const int r = kernel_ident_mapping_init(info, top, start, end);
    if (r != 0 && r != IDENT_MAP_NO_MEMORY) abort();
    if (pool.used > pool.size || pool.used < used) abort();
    if (r) break;
    for (uint64_t a = start & ~(k2M - 1); start < end && a < end && end <= addressable; a += k2M)
      if (leaf_of(top, a) != (a | 0x1e3)) abort();
  }
  return 0;
}
