// Relocation lists and build constants of a kernel proper.
//
// The kernel proper is an ELF64 x86-64 executable linked at physical 16 MiB and
// virtual 0xffffffff81000000 with --emit-relocs. Its absolute relocations in
// allocated sections become two lists of 32-bit words: each word, sign-extended,
// is the link-time virtual address of a slot that holds a link-time virtual
// address (64-bit slots in one list, 32-bit slots in the other). The payload that
// the kernel image carries is the ELF file, zero padding, then
//   a 0 word, the 64-bit list, a 0 word, the 32-bit list
// ending exactly at the payload's end, so the decompressor walks it backwards.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kernel/include/elf.h"

namespace zorva::relocs {

inline constexpr uint64_t kLinkPhys = RELOC_LINK_PHYS;
inline constexpr uint64_t kLinkVirt = RELOC_LINK_VIRT;
// Virtual minus physical address of every loaded byte.
inline constexpr uint64_t kMapOffset = kLinkVirt - kLinkPhys;
inline constexpr uint64_t kSegmentAlign = ELF_SEGMENT_ALIGN;
// The virtual window the kernel image randomises in: [16 MiB, 1 GiB).
inline constexpr uint64_t kVirtualWindow = 0x40000000 - kLinkPhys;

// The x86-64 relocation types (R_X86_64_*) come from kernel/include/elf.h.

struct BuildConstants {
  uint64_t output_len = 0;         // payload bytes: ELF, padding and lists
  uint64_t kernel_total_size = 0;  // highest p_paddr + p_memsz above the load address
  uint64_t reloc_bound = 0;        // highest p_paddr + p_filesz: start of the zero-filled part
  uint64_t kernel_text_size = 0;   // the executable segment at the load address
  uint64_t init_text_offset = 0;   // the second executable segment
  uint64_t init_text_size = 0;
  uint64_t link_address_phys = kLinkPhys;
  uint64_t link_address_virt = kLinkVirt;
};

struct Extraction {
  std::vector<uint32_t> words64;  // ascending link-time virtual addresses (low 32 bits)
  std::vector<uint32_t> words32;
  uint64_t lists_offset = 0;      // where the first 0 word goes: ELF size padded
  BuildConstants constants;
};

// Reads the kernel proper and derives its lists and constants. Every relocation
// entry is checked against its section, the loaded segments and the relocation
// bound; an unsupported relocation type in an allocated section, a slot outside
// the loaded contents, or a layout the decompressor cannot place is an error.
[[nodiscard]] bool extract_relocations(std::span<const uint8_t> elf, Extraction& out, std::string& error);

// The payload: the ELF bytes, zeros up to lists_offset, then the lists.
std::vector<uint8_t> build_payload(std::span<const uint8_t> elf, const Extraction& ex);

// One "name=0xHEX" line per constant.
std::string format_constants(const BuildConstants& c);

// Reads the lists back from a payload the way the decompressor does, from the last
// word backwards: 32-bit entries up to a 0 word, then 64-bit entries up to a 0 word.
// Entries come back in payload order. False when a terminating 0 word is missing.
[[nodiscard]] bool read_lists_backward(std::span<const uint8_t> payload, std::vector<uint32_t>& words64,
                                       std::vector<uint32_t>& words32);

}  // namespace zorva::relocs
