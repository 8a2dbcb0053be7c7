// Build constants of the kernel proper that the kernel image carries in its read-only
// data (`zorva_payload_constants`). The image assembler fills the record from the payload
// it embeds; the decompressor, KASLR and the EFI placement read it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorva {

struct payload_constants {
  uint64_t input_len;          // bytes of the gzip member (equals payload_length)
  uint64_t output_len;         // bytes it inflates to: the ELF and its relocation lists
  uint64_t kernel_total_size;  // bytes the placed kernel proper spans from its load address
  uint64_t reloc_bound;        // every relocated location lies in [load, load + reloc_bound]
  uint64_t kernel_text_size;   // its code from the load address
  uint64_t init_text_offset;   // its second range of code (start-up code)
  uint64_t init_text_size;
  uint64_t link_address_phys;  // 16 MiB: base of the ELF's physical addresses
  uint64_t link_address_virt;  // 0xffffffff81000000: base of the relocation entries
};

static_assert(sizeof(payload_constants) == 72);
static_assert(offsetof(payload_constants, output_len) == 8);
static_assert(offsetof(payload_constants, kernel_total_size) == 16);
static_assert(offsetof(payload_constants, reloc_bound) == 24);
static_assert(offsetof(payload_constants, kernel_text_size) == 32);
static_assert(offsetof(payload_constants, init_text_offset) == 40);
static_assert(offsetof(payload_constants, init_text_size) == 48);
static_assert(offsetof(payload_constants, link_address_phys) == 56);
static_assert(offsetof(payload_constants, link_address_virt) == 64);

inline constexpr uint64_t LOAD_PHYSICAL_ADDR = 0x1000000;
inline constexpr uint64_t START_KERNEL_MAP = 0xffffffff80000000;
inline constexpr uint64_t KERNEL_LINK_VIRT = START_KERNEL_MAP + LOAD_PHYSICAL_ADDR;

}  // namespace zorva
