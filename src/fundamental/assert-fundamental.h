// Assertions of the portable code. A failed condition reports itself through
// efi_assert, which never returns: the stub defines it (log, then stall forever);
// host builds get a weak fallback that prints to stderr and aborts.
#pragma once

namespace corvane {

[[noreturn]] void efi_assert(const char *expr, const char *file, unsigned line, const char *function);

} // namespace corvane

// Passes the condition exactly as written, with the place of the check.
#define assert_fundamental(expr) \
  ((expr) ? static_cast<void>(0) : ::corvane::efi_assert(#expr, __FILE__, __LINE__, __func__))
