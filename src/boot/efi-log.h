// Levelled console logging, the pause for printed messages and the console-mode switch.
//
// API summary
//   log_error(status, format, ...)          level 3 ("err"), light red; returns status.
//   log_warning / log_notice / log_info     levels 4, 5, 6.
//   log_debug(status, format, ...)          level 7 ("debug"), light grey; returns status.
//   log_full(status, level, format, ...)    any level 0-7.
//     Each adds the "%s:%i@%s: " prefix with the call site's file, line and function;
//     "%m" in the format renders status. Call sites may `return log_error(err, "...: %m");`.
//   log_message / log_error_message / log_debug_message  the functions behind the macros
//     (their format must already carry the prefix and its three arguments).
//   log_wait()                              pauses 2.5 s per printed message (at most 10 s)
//                                           and resets the count.
//   set_console_graphics_mode(graphics)     text/graphics switch via console control.
//   log_set_max_level_from_smbios()         log level from the SMBIOS OEM string
//                                           "io.corvane.boot.loglevel=" (efi-log-smbios.cpp).
//   log_max_level, log_message_count        the logger's two globals.
// With no ST->ConOut nothing is printed or counted.
#pragma once

#include "boot/printf.h"
#include "efi/efi.h"

namespace corvane {

extern int32_t log_max_level;
extern uint32_t log_message_count;

inline constexpr int LOG_EMERG = 0, LOG_ALERT = 1, LOG_CRIT = 2, LOG_ERR = 3, LOG_WARNING = 4, LOG_NOTICE = 5,
                     LOG_INFO = 6, LOG_DEBUG = 7;

EFI_STATUS log_message(EFI_STATUS status, int level, const char *format, ...);
EFI_STATUS log_error_message(EFI_STATUS status, int level, const char *format, ...);
EFI_STATUS log_debug_message(EFI_STATUS status, int level, const char *format, ...);
EFI_STATUS log_message_v(EFI_STATUS status, int level, const char *format, va_list ap);

void log_wait();
// Sets log_max_level from a level name in the SMBIOS OEM string "io.corvane.boot.loglevel=",
// unless inside a confidential VM, where the host controls SMBIOS.
void log_set_max_level_from_smbios();
[[nodiscard]] EFI_STATUS set_console_graphics_mode(bool graphics);

}  // namespace corvane

// The one call-site macro: it prefixes the caller's file, line and function.
#define log_full(status, level, format, ...) \
  ::corvane::log_message((status), (level), "%s:%i@%s: " format, __FILE__, __LINE__, __func__ __VA_OPT__(, ) __VA_ARGS__)
#define log_error(status, format, ...) \
  ::corvane::log_error_message((status), 3, "%s:%i@%s: " format, __FILE__, __LINE__, __func__ __VA_OPT__(, ) __VA_ARGS__)
#define log_debug(status, format, ...) \
  ::corvane::log_debug_message((status), 7, "%s:%i@%s: " format, __FILE__, __LINE__, __func__ __VA_OPT__(, ) __VA_ARGS__)
#define log_warning(status, format, ...) log_full(status, 4, format __VA_OPT__(, ) __VA_ARGS__)
#define log_notice(status, format, ...) log_full(status, 5, format __VA_OPT__(, ) __VA_ARGS__)
#define log_info(status, format, ...) log_full(status, 6, format __VA_OPT__(, ) __VA_ARGS__)
