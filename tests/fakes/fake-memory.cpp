// Pool and page memory of the fake.
//
// Pool buffers are host heap blocks (so ASan sees overruns), filled with 0x5A and tracked:
// freeing an unknown pointer, or leaving one allocated, fails the test.
//
// Pages come from a private arena reserved with mmap, allocated top-down like OVMF does.
// Each page records which allocation owns it, so FreePages may return any run of pages of
// one allocation (head and tail trimming included) and nothing else. Freed pages lose their
// access rights, so a use after free crashes instead of passing silently.
#include <sys/mman.h>

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "tests/fakes/fake-firmware.h"

namespace fake {
namespace {

constexpr UINT8 POOL_FILL = 0x5A;
constexpr UINT8 PAGE_FILL = 0x5A;

// Pool and page types OVMF accepts: the defined types other than conventional, persistent
// and unaccepted memory, plus the OEM and OS ranges.
bool valid_allocation_type(EFI_MEMORY_TYPE t) {
  if (t >= 0x70000000u) return true;
  if (t > EfiPersistentMemory) return false;
  return t != EfiConventionalMemory && t != EfiPersistentMemory;
}

}  // namespace

// ---- Pool.

EFI_STATUS FakeFirmware::AllocatePool(EFI_MEMORY_TYPE pool_type, UINTN size, void **buffer) {
  allocate_pool_calls++;
  if (!buffer || !valid_allocation_type(pool_type)) return EFI_INVALID_PARAMETER;
  if (size > (UINTN(1) << 40)) return EFI_OUT_OF_RESOURCES;
  void *p = std::malloc(size ? size : 1);
  if (!p) return EFI_OUT_OF_RESOURCES;
  std::memset(p, POOL_FILL, size);
  pool_[p] = size;
  pool_sizes_allocated.push_back(size);
  *buffer = p;
  return EFI_SUCCESS;
}

EFI_STATUS FakeFirmware::FreePool(void *buffer) {
  free_pool_calls++;
  auto it = pool_.find(buffer);
  if (it == pool_.end()) {
    ADD_FAILURE() << "FreePool of " << buffer << ", which is not a live pool buffer";
    return EFI_INVALID_PARAMETER;
  }
  pool_.erase(it);
  std::free(buffer);
  return EFI_SUCCESS;
}

size_t FakeFirmware::pool_size(const void *p) const {
  auto it = pool_.find(p);
  return it == pool_.end() ? SIZE_MAX : it->second;
}

// ---- Page arena.

void FakeFirmware::unmap_arena() {
  if (arena_) munmap(arena_, page_owner_.size() * EFI_PAGE_SIZE);
  arena_ = nullptr;
  arena_base_ = 0;
  page_owner_.clear();
  allocation_type_.clear();
}

void FakeFirmware::map_arena(size_t bytes, bool high) {
  if (!live_pages().empty()) ADD_FAILURE() << "page arena replaced while pages are allocated";
  unmap_arena();
  bytes = (bytes + EFI_PAGE_SIZE - 1) & ~(EFI_PAGE_SIZE - 1);
  int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | (high ? 0 : MAP_32BIT);
  void *p = mmap(nullptr, bytes, PROT_NONE, flags, -1, 0);
  if (p == MAP_FAILED) {
    ADD_FAILURE() << "cannot reserve the page arena";
    return;
  }
  arena_ = static_cast<uint8_t *>(p);
  arena_base_ = reinterpret_cast<uintptr_t>(p);
  if (high && arena_base_ < (UINT64(1) << 32)) ADD_FAILURE() << "high arena landed below 4 GiB";
  page_owner_.assign(bytes / EFI_PAGE_SIZE, 0);
}

void FakeFirmware::use_low_page_arena(size_t bytes) { map_arena(bytes, false); }
void FakeFirmware::use_high_page_arena(size_t bytes) { map_arena(bytes, true); }

// Highest run of `pages` free pages whose last byte is at most `limit`.
bool FakeFirmware::find_free_run(UINTN pages, uint64_t limit, size_t *first) const {
  size_t total = page_owner_.size();
  if (pages == 0 || pages > total || limit < arena_base_) return false;
  uint64_t top_page = (limit - arena_base_ + 1) / EFI_PAGE_SIZE;  // pages wholly below limit
  size_t end = static_cast<size_t>(std::min<uint64_t>(top_page, total));
  size_t run = 0;
  for (size_t i = end; i-- > 0;) {
    run = page_owner_[i] ? 0 : run + 1;
    if (run == pages) {
      *first = i;
      return true;
    }
  }
  return false;
}

void FakeFirmware::commit_pages(size_t first, UINTN pages, uint32_t id) {
  uint8_t *p = arena_ + first * EFI_PAGE_SIZE;
  mprotect(p, pages * EFI_PAGE_SIZE, PROT_READ | PROT_WRITE);
  std::memset(p, PAGE_FILL, pages * EFI_PAGE_SIZE);
  for (size_t i = 0; i < pages; i++) page_owner_[first + i] = id;
}

EFI_STATUS FakeFirmware::AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                                       EFI_PHYSICAL_ADDRESS *memory) {
  EFI_PHYSICAL_ADDRESS requested = memory ? *memory : 0;
  auto result = [&](EFI_STATUS s) {
    allocate_pages_log.push_back({type, pages, requested, s});
    return s;
  };
  if (!memory || type > AllocateAddress || !valid_allocation_type(memory_type)) return result(EFI_INVALID_PARAMETER);
  if (pages == 0 || pages > page_owner_.size()) return result(EFI_OUT_OF_RESOURCES);

  size_t first = 0;
  switch (type) {
    case AllocateAnyPages:
      if (!find_free_run(pages, UINT64_MAX, &first)) return result(EFI_OUT_OF_RESOURCES);
      break;
    case AllocateMaxAddress:
      if (requested < EFI_PAGE_SIZE - 1) return result(EFI_NOT_FOUND);
      if (!find_free_run(pages, requested, &first)) return result(EFI_OUT_OF_RESOURCES);
      break;
    case AllocateAddress: {
      if (requested & (EFI_PAGE_SIZE - 1)) return result(EFI_NOT_FOUND);
      if (requested < arena_base_) return result(EFI_NOT_FOUND);
      uint64_t index = (requested - arena_base_) / EFI_PAGE_SIZE;
      if (index >= page_owner_.size() || pages > page_owner_.size() - index) return result(EFI_NOT_FOUND);
      first = static_cast<size_t>(index);
      for (size_t i = 0; i < pages; i++)
        if (page_owner_[first + i]) return result(EFI_NOT_FOUND);
      break;
    }
    default:
      return result(EFI_INVALID_PARAMETER);
  }
  uint32_t id = next_allocation_id_++;
  allocation_type_[id] = memory_type;
  commit_pages(first, pages, id);
  *memory = arena_base_ + first * EFI_PAGE_SIZE;
  return result(EFI_SUCCESS);
}

EFI_STATUS FakeFirmware::FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  auto result = [&](EFI_STATUS s) {
    free_pages_log.push_back({AllocateAnyPages, pages, memory, s});
    return s;
  };
  if (memory & (EFI_PAGE_SIZE - 1)) {
    ADD_FAILURE() << "FreePages of unaligned address 0x" << std::hex << memory;
    return result(EFI_INVALID_PARAMETER);
  }
  uint64_t index = memory >= arena_base_ ? (memory - arena_base_) / EFI_PAGE_SIZE : UINT64_MAX;
  bool owned = pages != 0 && index < page_owner_.size() && pages <= page_owner_.size() - index &&
               page_owner_[index] != 0;
  for (size_t i = 0; owned && i < pages; i++) owned = page_owner_[index + i] == page_owner_[index];
  if (!owned) {
    ADD_FAILURE() << "FreePages(0x" << std::hex << memory << ", " << std::dec << pages
                  << ") does not match one allocation";
    return result(EFI_NOT_FOUND);
  }
  uint8_t *p = arena_ + index * EFI_PAGE_SIZE;
  madvise(p, pages * EFI_PAGE_SIZE, MADV_DONTNEED);
  mprotect(p, pages * EFI_PAGE_SIZE, PROT_NONE);
  for (size_t i = 0; i < pages; i++) page_owner_[index + i] = 0;
  return result(EFI_SUCCESS);
}

std::vector<PageAllocation> FakeFirmware::live_pages() const {
  std::vector<PageAllocation> out;
  for (size_t i = 0; i < page_owner_.size();) {
    uint32_t id = page_owner_[i];
    if (!id) {
      i++;
      continue;
    }
    size_t j = i;
    while (j < page_owner_.size() && page_owner_[j] == id) j++;
    out.push_back({arena_base_ + i * EFI_PAGE_SIZE, j - i, allocation_type_.at(id)});
    i = j;
  }
  return out;
}

void FakeFirmware::expect_no_leaks() const {
  if (halted) return;  // halting paths keep everything allocated
  for (auto &[p, size] : pool_) ADD_FAILURE() << "pool buffer " << p << " of " << size << " bytes leaked";
  for (auto &a : live_pages())
    ADD_FAILURE() << a.n_pages << " pages at 0x" << std::hex << a.addr << " leaked";
}

}  // namespace fake
