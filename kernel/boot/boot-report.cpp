#include "kernel/boot/boot-report.h"

#include <stdarg.h>

#include "kernel/boot/cpu-seam.h"
#include "kernel/boot/early-console.h"
#include "kernel/boot/format.h"

namespace zorva {

namespace {

constexpr int kFatalBufferSize = 1024;
char fatal_message[kFatalBufferSize];

}  // namespace

void boot_warn(const char *message) {
  console_put_string("\n\n");
  console_put_string(message);
  console_put_string("\n\n");
}

void boot_error_halt(const char *message) {
  boot_warn(message);
  console_put_string(" -- System halted");
  for (;;) cpu_halt();
}

void boot_fatal_printf(const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = stub_vsnprintf(fatal_message, kFatalBufferSize, format, args);
  va_end(args);
  if (n > 0 && n < kFatalBufferSize && fatal_message[n - 1] == '\n') fatal_message[n - 1] = '\0';
  boot_error_halt(fatal_message);
}

}  // namespace zorva
