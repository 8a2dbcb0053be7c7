// The boot heap: 64 KiB of the image's zero-initialised data, handed out by a bump
// pointer. The decompressor's inflater and KASLR's command-line copy allocate from it.
// Memory comes back only once every allocation has been released.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorva {

inline constexpr size_t BOOT_HEAP_SIZE = 64 * 1024;

struct boot_heap_state {
  uintptr_t start;  // 0 until the heap is set up
  uintptr_t end;    // start + BOOT_HEAP_SIZE
  uintptr_t bump;   // next free byte; 0 = nothing handed out yet
  int32_t live;     // allocations not yet released
};

extern boot_heap_state boot_heap;

// Points the heap at its 64 KiB area (decompressor_main does this before anything
// allocates; unpack_kernel does it on first use when the start is still 0).
void boot_heap_setup();

// size bytes, 8-byte aligned, or nullptr: for a negative size, when the request would
// reach the heap's end, or before the heap is set up. A failed request still moves the
// bump pointer, so every later one fails too until the live count drops back to 0.
void *heap_alloc(int size);

// Releases one allocation; when none is left the whole heap is free again. The pointer
// itself is not looked at.
void heap_free(void *ptr);

}  // namespace zorva
