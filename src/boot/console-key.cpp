// One key press on the console, with a time-out and the firmware watchdog held off.
#include "boot/console-key.h"

#include "boot/efi-log.h"
#include "boot/util.h"

namespace corvane {

namespace {

// Found once per boot: the extended instance of the console-input handle, and another
// extended instance anywhere (a second keyboard), each kept only when its key event works.
struct ConsoleInputs {
  bool searched;
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *con_in_ex;
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *extra_ex;
};
ConsoleInputs inputs;

EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *usable(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *p) {
  if (p && BS->CheckEvent(p->WaitForKeyEx) == EFI_INVALID_PARAMETER) return nullptr;
  return p;
}

void find_inputs() {
  if (inputs.searched) return;
  inputs.searched = true;
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *p = nullptr;
  if (ST->ConsoleInHandle && !EFI_ERROR(handle_protocol(ST->ConsoleInHandle, &p))) inputs.con_in_ex = usable(p);
  p = nullptr;
  if (!EFI_ERROR(locate_protocol(&p))) inputs.extra_ex = usable(p);
  if (inputs.extra_ex == inputs.con_in_ex) inputs.extra_ex = nullptr;
}

}  // namespace

void console_key_reset() { inputs = ConsoleInputs{}; }

EFI_STATUS console_key_read(uint64_t timeout_100ns, EFI_INPUT_KEY *ret_key) {
  find_inputs();

  EFI_EVENT timer = nullptr;
  EFI_STATUS err = BS->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer);
  if (EFI_ERROR(err)) return log_error(err, "Error creating timer event: %m");

  EFI_EVENT events[3] = {timer};
  UINTN n_events = 1;
  if (inputs.con_in_ex)
    events[n_events++] = inputs.con_in_ex->WaitForKeyEx;
  else if (ST->ConIn)
    events[n_events++] = ST->ConIn->WaitForKey;
  if (inputs.extra_ex) events[n_events++] = inputs.extra_ex->WaitForKeyEx;

  err = BS->SetTimer(timer, TimerRelative, timeout_100ns);
  if (EFI_ERROR(err)) {
    (void)BS->CloseEvent(timer);
    return log_error(err, "Error arming timer event: %m");
  }

  (void)BS->SetWatchdogTimer(CONSOLE_WATCHDOG_SECONDS, CONSOLE_WATCHDOG_CODE, 0, nullptr);
  UINTN index = 0;
  err = BS->WaitForEvent(n_events, events, &index);
  (void)BS->SetWatchdogTimer(CONSOLE_WATCHDOG_SECONDS, CONSOLE_WATCHDOG_CODE, 0, nullptr);
  if (EFI_ERROR(err)) {
    (void)BS->CloseEvent(timer);
    return log_error(err, "Error waiting for events: %m");
  }

  if (index == 0) {
    (void)BS->CloseEvent(timer);
    return EFI_TIMEOUT;
  }

  // A key on the other keyboard makes it the one we read from from now on.
  if (inputs.extra_ex && !EFI_ERROR(BS->CheckEvent(inputs.extra_ex->WaitForKeyEx))) {
    inputs.con_in_ex = inputs.extra_ex;
    inputs.extra_ex = nullptr;
  }

  EFI_INPUT_KEY key{};
  if (inputs.con_in_ex) {
    EFI_KEY_DATA data{};
    err = inputs.con_in_ex->ReadKeyStrokeEx(inputs.con_in_ex, &data);
    key = data.Key;
  } else if (ST->ConIn && !EFI_ERROR(BS->CheckEvent(ST->ConIn->WaitForKey))) {
    err = ST->ConIn->ReadKeyStroke(ST->ConIn, &key);
  } else {
    err = EFI_NOT_READY;
  }
  (void)BS->CloseEvent(timer);
  if (!EFI_ERROR(err) && ret_key) *ret_key = key;
  return err;
}

}  // namespace corvane
