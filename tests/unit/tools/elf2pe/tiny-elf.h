// Test helper: a minimal static PIE built in memory, laid out like the stub's link
// (text at 0x1000, data with bss at 0x2000, the dynamic-linking segment at 0x4000), whose
// records a test changes before serialising it.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel/include/elf.h"

namespace corvane::test {

struct TinyElf {
  static constexpr uint64_t TEXT_VADDR = 0x1000, TEXT_OFFSET = 0x1000, TEXT_SIZE = 0x10;
  static constexpr uint64_t DATA_VADDR = 0x2000, DATA_OFFSET = 0x2000, DATA_FILESZ = 0x20, DATA_MEMSZ = 0x1800;
  static constexpr uint64_t DYN_VADDR = 0x4000, DYN_OFFSET = 0x3000;
  static constexpr size_t TEXT = 0, DATA = 1, DYNREL = 2, DYNAMIC = 3;  // indices into phdrs

  zorva::Elf64_Ehdr ehdr{};
  std::vector<zorva::Elf64_Phdr> phdrs;
  std::vector<zorva::Elf64_Dyn> dynamic;  // at DYN_VADDR
  std::vector<zorva::Elf64_Rela> relas;   // right after the dynamic table

  // Two RELATIVE relocations in data: 0x2000 -> text, 0x2010 -> the bss part of data.
  TinyElf();

  uint64_t rela_vaddr() const { return DYN_VADDR + dynamic.size() * sizeof(zorva::Elf64_Dyn); }
  // Recomputes the dynamic segment's size and DT_RELA/DT_RELASZ after edits of the vectors.
  void sync_dynamic();
  std::vector<uint8_t> bytes() const;
};

}  // namespace corvane::test
