// Levelled logging to the firmware console, the pause for printed messages, and the
// text/graphics switch of the console-control protocol.
#include "boot/efi-log.h"

#include "boot/util.h"
#include "efi/console-control.h"

namespace corvane {

// Messages with a higher number than this are dropped, so at LOG_INFO (6) a debug message (7)
// prints nothing.
int32_t log_max_level = LOG_INFO;
// Goes up only for messages that reached the console; log_wait turns it into a pause and sets it
// back to 0.
uint32_t log_message_count = 0;

namespace {

// Text attribute per level (black background).
constexpr UINTN level_attribute[8] = {
    EFI_LIGHTRED, EFI_LIGHTRED, EFI_LIGHTRED, EFI_LIGHTRED, EFI_YELLOW, EFI_WHITE, EFI_WHITE, EFI_LIGHTGRAY,
};

}  // namespace

EFI_STATUS log_message_v(EFI_STATUS status, int level, const char *format, va_list ap) {
  if (level > log_max_level) return status;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *con = ST ? ST->ConOut : nullptr;
  if (!con) return status;

  // The attribute in force is kept and restored at the end, so the level's colour does not spill
  // into later console output.
  UINTN saved = static_cast<UINTN>(con->Mode->Attribute);
  // A message starts on a fresh line even when earlier output left the cursor in mid-line.
  if (con->Mode->CursorColumn > 0) (void)con->OutputString(con, u"\r\n");
  // Levels outside 0-7 take the colour of the nearest level.
  int index = level < 0 ? 0 : (level > 7 ? 7 : level);
  (void)con->SetAttribute(con, level_attribute[index]);
  (void)printf_internal(status, format, ap, false);
  (void)con->OutputString(con, u"\r\n");
  (void)con->SetAttribute(con, saved);
  log_message_count++;
  return status;
}

EFI_STATUS log_message(EFI_STATUS status, int level, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  log_message_v(status, level, format, ap);
  va_end(ap);
  return status;
}

// The level argument is ignored and LOG_ERR used, so the message is still dropped when
// log_max_level is below 3.
EFI_STATUS log_error_message(EFI_STATUS status, int /*level*/, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  log_message_v(status, LOG_ERR, format, ap);
  va_end(ap);
  return status;
}

EFI_STATUS log_debug_message(EFI_STATUS status, int /*level*/, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  log_message_v(status, LOG_DEBUG, format, ap);
  va_end(ap);
  return status;
}

void log_wait() {
  if (log_message_count == 0) return;
  // Stall counts microseconds: 3 messages wait 7.5 s, while 4 or 9 both wait 10 s.
  uint32_t n = log_message_count < 4 ? log_message_count : 4;
  BS->Stall(n * 2500000ULL);
  log_message_count = 0;
}

EFI_STATUS set_console_graphics_mode(bool graphics) {
  EFI_CONSOLE_CONTROL_PROTOCOL *control = nullptr;
  EFI_STATUS status = locate_protocol(&control);
  // Firmware without this protocol has no mode to switch, which counts as success.
  if (status == EFI_NOT_FOUND) return EFI_SUCCESS;
  if (EFI_ERROR(status)) return status;

  EFI_CONSOLE_CONTROL_SCREEN_MODE current = EfiConsoleControlScreenText;
  BOOLEAN uga_exists = 0, stdin_locked = 0;
  status = control->GetMode(control, &current, &uga_exists, &stdin_locked);
  if (EFI_ERROR(status)) return status;

  EFI_CONSOLE_CONTROL_SCREEN_MODE wanted = graphics ? EfiConsoleControlScreenGraphics : EfiConsoleControlScreenText;
  if (current == wanted) return EFI_SUCCESS;

  // The pause must come before SetMode, while the printed messages are still on the screen.
  log_wait();
  status = control->SetMode(control, wanted);
  // Runs for both modes and even after a failed SetMode, whose status is the one returned.
  if (ST && ST->ConOut) (void)ST->ConOut->EnableCursor(ST->ConOut, false);
  return status;
}

}  // namespace corvane
