// The physical address of the image's own memory. The boot path runs identity-mapped, so
// in the image a pointer is its physical address; host builds let a test place the
// image's data at a physical address of its choosing (the reverse of phys_to_ptr).
#pragma once

#include <cstdint>

namespace zorva {

#if CORVANE_FIRMWARE
inline uint64_t ptr_to_phys(const volatile void *p) { return reinterpret_cast<uintptr_t>(p); }
#else
// A null hook: the host address itself.
extern uint64_t (*ptr_to_phys_hook)(const volatile void *p);

inline uint64_t ptr_to_phys(const volatile void *p) {
  return ptr_to_phys_hook ? ptr_to_phys_hook(p) : reinterpret_cast<uintptr_t>(p);
}
#endif

}  // namespace zorva
