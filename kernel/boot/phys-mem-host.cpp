// Host side of ptr_to_phys: a test's hook, or the host address.
#include "kernel/boot/phys-mem.h"

namespace zorva {

uint64_t (*ptr_to_phys_hook)(const volatile void *p);

}  // namespace zorva
