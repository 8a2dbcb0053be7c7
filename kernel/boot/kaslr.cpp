#include "kernel/boot/kaslr.h"

#include "kernel/boot/boot-cmdline.h"
#include "kernel/boot/boot-heap.h"
#include "kernel/boot/boot-params-ptr.h"
#include "kernel/boot/boot-report.h"
#include "kernel/boot/kaslr-entropy.h"
#include "kernel/boot/kaslr-memory.h"
#include "kernel/boot/kaslr-options.h"
#include "kernel/boot/kaslr-slots.h"
#include "kernel/boot/mem-avoid.h"
#include "kernel/boot/memory-ops.h"
#include "kernel/boot/paging-state.h"
#include "kernel/boot/phys-read.h"
#include "kernel/boot/srat.h"
#include "kernel/include/payload-constants.h"

namespace zorva {

kaslr_state kaslr;

namespace {

constexpr uint64_t kMemLimit4Level = 1ull << 46;
constexpr uint64_t kMemLimit5Level = 1ull << 52;
constexpr uint64_t kMinimumCap = 512ull << 20;
constexpr int kCmdlineCopyMax = 2047;

void parse_cmdline_options(kaslr_state &s, uint64_t cmdline) {
  char *copy = static_cast<char *>(heap_alloc(kCmdlineCopyMax + 1));
  if (!copy) boot_error_halt("Failed to allocate space for tmp_cmdline");
  int n = 0;
  while (n < kCmdlineCopyMax && (copy[n] = char(phys_read<uint8_t>(cmdline + n)))) ++n;
  copy[n] = '\0';
  kaslr_parse_options(s, copy);
  heap_free(copy);
}

}  // namespace

uint64_t kaslr_find_random_phys_addr(kaslr_state &s, uint64_t minimum, uint64_t image_size) {
  const boot_params *bp = boot_params_ptr;
  if (minimum + image_size < minimum || minimum + image_size > s.mem_limit || s.memmap_too_large) return 0;

  kaslr_process_memory(s, bp, minimum, image_size);

  uint64_t addr = s.slot_max ? kaslr_slot_address(s, kaslr_get_random_long("Physical") % s.slot_max) : 0;
  if (addr < minimum || addr + image_size > s.mem_limit) {
    boot_warn("Invalid physical address chosen!\n");
    return 0;
  }
  return addr;
}

uint64_t kaslr_find_random_virt_addr(uint64_t image_size) {
  // A kernel proper larger than the window fits only at 16 MiB, if at all; the
  // decompressor's check of the mapping area reports it.
  if (image_size > kVirtualWindow) return LOAD_PHYSICAL_ADDR;
  uint64_t slots = ((kVirtualWindow - image_size) >> 21) + 1;
  return LOAD_PHYSICAL_ADDR + (kaslr_get_random_long("Virtual") % slots) * kSlotAlign;
}

void kaslr_choose_location(uint64_t input, uint64_t, uint64_t *output, uint64_t output_size,
                           uint64_t *virt_addr) {
  if (boot_cmdline_find_option_bool("nokaslr")) {
    boot_warn("KASLR disabled: 'nokaslr' on cmdline.");
    return;
  }
  boot_params *bp = boot_params_ptr;
  bp->hdr.loadflags |= KASLR_FLAG;

  kaslr_state &s = kaslr;
  memset(&s, 0, sizeof s);
  s.mem_limit = paging_la57 ? kMemLimit5Level : kMemLimit4Level;

  uint64_t cmdline = boot_cmdline_ptr();
  mem_avoid_init(s, bp, input, *output, cmdline);
  if (cmdline) parse_cmdline_options(s, cmdline);

  int immovable = acpi_count_immovable_regions();
  s.immovable = immovable_mem_ranges;
  s.immovable_count = immovable > 0 ? uint32_t(immovable) : 0;

  uint64_t minimum = round_up_pow2(*output < kMinimumCap ? *output : kMinimumCap, kSlotAlign);
  uint64_t random_addr = kaslr_find_random_phys_addr(s, minimum, output_size);
  if (!random_addr)
    boot_warn("Physical KASLR disabled: no suitable memory region!");
  else
    *output = random_addr;

  *virt_addr = kaslr_find_random_virt_addr(output_size);
}

}  // namespace zorva
