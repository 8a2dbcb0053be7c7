#include "kernel/efi-stub/memory-acceptance.h"

#include "efi/memory-acceptance.h"
#include "kernel/efi-stub/efi-call.h"
#include "kernel/efi-stub/efi32-protocols.h"
#include "kernel/efi-stub/printk.h"

namespace zorva {

void stub_allow_unaccepted_memory() {
  MEMORY_ACCEPTANCE_PROTOCOL *acceptance = nullptr;
  if (EFI_ERROR(fw_locate_protocol(&acceptance)) || !acceptance) return;
  if (EFI_ERROR(fw_protocol_call(acceptance, &MEMORY_ACCEPTANCE_PROTOCOL::AllowUnacceptedMemory,
                                 &EfiMemoryAcceptance32::AllowUnacceptedMemory)))
    stub_printk("\0013ERROR: Memory acceptance protocol failed\n");
}

}  // namespace zorva
