// Any file handed to the relocation extractor: it must refuse or produce a payload
// whose lists read back, as the decompressor reads them, to what it extracted, with
// every entry inside the kernel's relocated range.
#include <cstdlib>
#include <span>
#include <string>

#include "reloc-lists.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zorva::relocs;
  const std::span<const uint8_t> elf(data, size);
  Extraction ex;
  std::string error;
  if (!extract_relocations(elf, ex, error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  if (ex.lists_offset < size) std::abort();
  const std::vector<uint8_t> payload = build_payload(elf, ex);
  std::vector<uint32_t> w64, w32;
  if (payload.size() != ex.constants.output_len || !read_lists_backward(payload, w64, w32) || w64 != ex.words64 ||
      w32 != ex.words32)
    std::abort();
  for (const auto* list : {&w64, &w32}) {
    for (uint32_t w : *list) {
      const uint64_t loc = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(w))) - kLinkVirt;
      if (loc > ex.constants.reloc_bound) std::abort();
    }
  }
  return 0;
}
