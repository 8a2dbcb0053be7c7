// The placement of the switch's borrowed 8 KiB: any BIOS base memory and EBDA segment, any
// loader signature, any e820_entries and table contents. The area must be 4 KiB aligned,
// end at or below the limit (at most 0x9f000), and lie inside the RAM entry it came from.
#include <cstdlib>
#include <cstring>

#include "kernel/boot/cpu-seam.h"
#include "kernel/boot/paging-mode.h"
#include "kernel/include/efi-info.h"

namespace {

uint8_t bios_data[0x500];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 6) return 0;
  zorva::cpu_hooks = {};
  zorva::cpu_hooks.phys_to_ptr = [](uint64_t phys) -> volatile uint8_t * {
    if (phys + 2 > sizeof(bios_data)) abort();  // only the BIOS data area may be read
    return bios_data + phys;
  };
  std::memcpy(bios_data + 0x413, data, 2);
  std::memcpy(bios_data + 0x40e, data + 2, 2);

  zorva::boot_params bp;
  std::memset(&bp, 0, sizeof(bp));
  if (data[4] & 1) bp.efi_info.efi_loader_signature = data[4] & 2 ? zorva::EFI64_LOADER_SIGNATURE : zorva::EFI32_LOADER_SIGNATURE;
  bp.e820_entries = data[5];
  const size_t table = size - 6 < sizeof(bp.e820_table) ? size - 6 : sizeof(bp.e820_table);
  std::memcpy(bp.e820_table, data + 6, table);

  // The limit as the BIOS data and the signature give it.
  uint64_t limit = 0x9f000;
  if (!(data[4] & 1)) {
    uint64_t base = uint64_t(data[0] | data[1] << 8) * 1024;
    if (base < 0x20000 || base > 0x9f000) base = 0x9f000;
    const uint64_t ebda = uint64_t(data[2] | data[3] << 8) << 4;
    limit = (ebda > 0x20000 && ebda < base ? ebda : base) & ~0xfffull;
  }

  const uint64_t area = zorva::paging_trampoline_area(&bp);
  if (area & 0xfff) abort();
  if (area > limit - 0x2000) abort();
  if (area == limit - 0x2000) return 0;  // the fallback, or the top RAM entry reaches it
  bool inside_ram = false;
  const unsigned entries = bp.e820_entries < 128 ? bp.e820_entries : 128;
  for (unsigned i = 0; i < entries; i++) {
    const zorva::boot_e820_entry &e = bp.e820_table[i];
    const uint64_t end = e.addr + e.size < e.addr ? ~0ull : e.addr + e.size;
    if (e.type == 1 && area >= e.addr && area + 0x2000 <= end) inside_ram = true;
  }
  if (!inside_ram) abort();
  return 0;
}
