// The e820 conversion of a memory map as firmware reports it: any descriptor size, count
// and contents, with an extension node of any size.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kernel/efi-stub/e820.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  const uint64_t desc_size = data[0] | (data[1] << 8);
  const uint64_t ext_entries = data[2] | (data[3] << 8);
  std::vector<uint8_t> map(data + 4, data + size);

  zorva::boot_params bp;
  std::memset(&bp, 0, sizeof(bp));
  std::vector<uint8_t> ext(sizeof(zorva::setup_data) + 20 * ext_entries);
  const EFI_STATUS status = zorva::stub_setup_e820(&bp, map.data(), map.size(), desc_size,
                                                   reinterpret_cast<zorva::setup_data *>(ext.data()), ext.size());
  if (status == EFI_SUCCESS) {
    if (bp.e820_entries > zorva::E820_MAX_ENTRIES_ZEROPAGE) abort();
    if (bp.hdr.setup_data) {
      zorva::setup_data node;
      std::memcpy(&node, ext.data(), sizeof(node));
      if (sizeof(node) + node.len > ext.size()) abort();
    }
  }
  return 0;
}
