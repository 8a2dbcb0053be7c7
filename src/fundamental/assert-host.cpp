// Host fallback of efi_assert for programs that link the portable code without the
// stub's runtime (unit tests, fuzz targets, benchmarks, tools). Weak, so the stub's
// own definition wins wherever both are linked.
#include "fundamental/assert-fundamental.h"

#if !CORVANE_FIRMWARE
#include <cstdio>
#include <cstdlib>

namespace corvane {

[[gnu::weak]] void efi_assert(const char *expr, const char *file, unsigned line, const char *function) {
  std::fprintf(stderr, "corvane-boot: Assertion '%s' failed at %s:%u@%s, halting.\n", expr, file, line,
               function);
  std::abort();
}

} // namespace corvane
#endif
