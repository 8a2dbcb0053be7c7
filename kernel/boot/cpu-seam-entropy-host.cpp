// Host side of the entropy instructions: each becomes a call of a test's hook.
#include "kernel/boot/cpu-seam-entropy.h"

namespace zorva {

EntropyHooks entropy_hooks;

bool cpu_rdrand(uint64_t *value) { return entropy_hooks.rdrand ? entropy_hooks.rdrand(value) : false; }

uint64_t cpu_rdtsc() { return entropy_hooks.rdtsc ? entropy_hooks.rdtsc() : 0; }

}  // namespace zorva
