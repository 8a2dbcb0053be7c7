// Any bytes as the kernel image's PE file: the header facts are read inside the bytes, and
// an accepted image's chosen entry lies below its SizeOfImage.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "boot/zorva.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // An exact-size copy: one byte past the file is outside the allocation.
  std::unique_ptr<uint8_t[]> file(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(file.get(), data, size);
  std::span<const uint8_t> bytes(file.get(), size);

  corvane::KernelPeInfo info{};
  EFI_STATUS s = corvane::pe_kernel_info(bytes, &info);
  if (s == EFI_SUCCESS) {
    uint32_t entry = info.entry_point ? info.entry_point : info.compat_entry_point;
    if (entry >= info.image_size) std::abort();
    if (info.section_alignment == 0 || (info.section_alignment & (info.section_alignment - 1))) std::abort();
    (void)corvane::pe_kernel_check_no_relocation(bytes);
  } else if (s != EFI_UNSUPPORTED && s != EFI_LOAD_ERROR) {
    std::abort();
  }
  return 0;
}
