// Host build of the jump to the kernel proper: a test catches it through a hook.
#include <cstdlib>

#include "kernel/efi-stub/efi-stub.h"

namespace zorva {

void (*stub_enter_kernel_hook)(uint64_t entry, boot_params *params) = nullptr;

extern "C" void stub_enter_kernel(uint64_t entry, boot_params *params) {
  if (stub_enter_kernel_hook) stub_enter_kernel_hook(entry, params);
  abort();
}

}  // namespace zorva
