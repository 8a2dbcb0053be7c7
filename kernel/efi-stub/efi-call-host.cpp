// Host build of the thunk: the 32-bit firmware of a test answers through a hook.
#include <cstdlib>

#include "kernel/efi-stub/efi-call.h"

namespace zorva {

uint32_t (*mixed_mode_call_hook)(uint32_t fn, const uint32_t *args) = nullptr;

extern "C" uint32_t mixed_mode_call(uint32_t fn, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5,
                                    uint32_t a6, uint32_t a7, uint32_t a8) {
  if (!mixed_mode_call_hook) abort();
  const uint32_t args[8] = {a1, a2, a3, a4, a5, a6, a7, a8};
  return mixed_mode_call_hook(fn, args);
}

}  // namespace zorva
