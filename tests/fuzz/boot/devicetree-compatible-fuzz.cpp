// Any bytes as a flattened devicetree: the root "compatible" reader stays inside the blob
// and returns a string that ends inside it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "boot/devicetree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // An exact-size, 16-byte aligned copy (new[] of bytes is aligned for any scalar).
  std::unique_ptr<uint8_t[]> blob(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(blob.get(), data, size);
  const uint8_t *begin = blob.get(), *end = begin + size;

  const char *compatible = corvane::devicetree_compatible_in({begin, size});
  if (compatible) {
    auto *c = reinterpret_cast<const uint8_t *>(compatible);
    if (c < begin || c >= end || !std::memchr(c, 0, static_cast<size_t>(end - c))) std::abort();
  }
  EFI_STATUS status = corvane::devicetree_match_by_compatible({begin, size}, "acme,board");
  if ((status == EFI_INVALID_PARAMETER) != (compatible == nullptr)) std::abort();
  return 0;
}
