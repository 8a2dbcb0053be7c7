#include "kernel/boot/boot-heap.h"

namespace zorva {

boot_heap_state boot_heap;

namespace {

alignas(16) uint8_t boot_heap_area[BOOT_HEAP_SIZE];

}  // namespace

void boot_heap_setup() {
  boot_heap.start = reinterpret_cast<uintptr_t>(boot_heap_area);
  boot_heap.end = boot_heap.start + BOOT_HEAP_SIZE;
}

void *heap_alloc(int size) {
  if (size < 0) return nullptr;
  // Not set up: there is no memory to hand out (an unbounded bump from address 0 would
  // give out low memory).
  if (boot_heap.end == 0) return nullptr;
  uintptr_t p = boot_heap.bump ? boot_heap.bump : boot_heap.start;
  p = (p + 7) & ~uintptr_t{7};
  boot_heap.bump = p + static_cast<uintptr_t>(size);
  if (p + static_cast<uintptr_t>(size) >= boot_heap.end) return nullptr;
  ++boot_heap.live;
  return reinterpret_cast<void *>(p);
}

void heap_free(void *) {
  if (--boot_heap.live == 0) boot_heap.bump = boot_heap.start;
}

}  // namespace zorva
