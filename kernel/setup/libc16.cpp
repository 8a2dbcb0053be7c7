// The memory routines the compiler may call on its own in the real-mode link (struct
// copies, zero fills).
#include "kernel/setup/setup-string.h"

extern "C" {

void *memcpy(void *dst, const void *src, size_t n) { return zorva::setup::memcpy(dst, src, n); }
void *memset(void *dst, int c, size_t n) { return zorva::setup::memset(dst, c, n); }
int memcmp(const void *a, const void *b, size_t n) { return zorva::setup::memcmp(a, b, n); }

}
