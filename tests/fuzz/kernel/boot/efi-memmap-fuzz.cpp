// KASLR's walk of an EFI memory map over arbitrary bytes: the first four bytes give the
// descriptor size, the rest is the map. The walk stays inside the map and the slot table
// stays consistent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kernel/boot/kaslr-memory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  uint32_t desc_size;
  std::memcpy(&desc_size, data, 4);
  std::vector<uint8_t> map(data + 4, data + size);

  static zorva::boot_params bp;  // no setup_data chain
  zorva::kaslr_state s{};
  s.mem_limit = 1ull << 46;
  constexpr uint64_t kImage = 64ull << 20;
  zorva::kaslr_process_efi_map(s, &bp, {map.data(), map.size()}, desc_size, 16ull << 20, kImage);

  if (s.slot_area_index > zorva::kMaxSlotAreas) std::abort();
  uint64_t total = 0;
  for (uint32_t i = 0; i < s.slot_area_index; ++i) {
    const auto &a = s.slot_areas[i];
    if (a.num == 0 || a.addr % zorva::kSlotAlign) std::abort();
    if (a.addr + (a.num - 1) * zorva::kSlotAlign + kImage > s.mem_limit) std::abort();
    total += a.num;
  }
  if (total != s.slot_max) std::abort();
  return 0;
}
