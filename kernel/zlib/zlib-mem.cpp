// The byte helpers that zlib's inflate calls in a build without libc (Z_SOLO makes zlib
// declare them instead of using memcpy and memset). They replace zutil.c, whose other
// contents inflate does not need and whose message table would put absolute pointers
// into the kernel image's static data.
#include "zlib.h"

extern "C" {

// On the boot-protocol path the output is written inside the moved image, below the
// compressed input it is read from: a stored block's copy may overlap its source, so it
// is a move.
void zmemcpy(Bytef *dest, const Bytef *source, uInt len) { __builtin_memmove(dest, source, len); }

int zmemcmp(const Bytef *s1, const Bytef *s2, uInt len) {
  for (uInt i = 0; i < len; ++i)
    if (s1[i] != s2[i]) return s1[i] > s2[i] ? 1 : -1;
  return 0;
}

void zmemzero(Bytef *dest, uInt len) { __builtin_memset(dest, 0, len); }

}  // extern "C"
