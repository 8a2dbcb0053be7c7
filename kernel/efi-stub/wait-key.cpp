#include "kernel/efi-stub/wait-key.h"

#include "kernel/efi-stub/efi-call.h"
#include "kernel/efi-stub/efi32-protocols.h"

namespace zorva {

EFI_STATUS stub_wait_for_key(uint64_t microseconds, EFI_INPUT_KEY *key) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *con_in = stub_con_in();
  if (!con_in) return EFI_UNSUPPORTED;

  EFI_EVENT timer = nullptr;
  EFI_STATUS status = fw_create_event(EVT_TIMER, 0, &timer);
  if (EFI_ERROR(status)) return status;

  status = fw_set_timer(timer, TimerRelative, microseconds * 10);  // 100 ns units
  if (!EFI_ERROR(status)) {
    EFI_EVENT events[2] = {
        fw_field(con_in, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL::WaitForKey, &EfiSimpleTextInput32::WaitForKey), timer};
    UINTN index = 0;
    status = fw_wait_for_event(2, events, &index);
    if (!EFI_ERROR(status)) {
      if (index == 0)
        status = fw_protocol_call(con_in, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL::ReadKeyStroke,
                                  &EfiSimpleTextInput32::ReadKeyStroke, key);
      else
        status = EFI_TIMEOUT;
    }
  }
  (void)fw_close_event(timer);
  return status;
}

}  // namespace zorva
