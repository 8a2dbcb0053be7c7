// Builds small ELF64 x86-64 executables in memory, shaped like a kernel proper:
// a text and a data segment at physical 16 MiB / virtual 0xffffffff81000000, a
// symbol table, a debug section and relocation sections for each of them.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "kernel-elf.h"
#include "reloc-lists.h"

namespace zorva::relocs::testing {

// standard() fills this by position, so a field that is added or moved must be matched in each of
// its initialisers.
struct TestSection {
  uint32_t type = 0;
  uint64_t flags = 0;
  uint64_t addr = 0;
  uint64_t offset = 0;  // 0: placed after the previous contents
  std::vector<uint8_t> data;
  // The size written to the header for SHT_NOBITS sections, whose data is empty; other types use
  // the length of data.
  uint64_t nobits_size = 0;
  uint32_t link = 0;
  uint32_t info = 0;
  uint64_t entsize = 0;
};

struct TestSymbol {
  uint16_t shndx;
  uint64_t value;
};

// Tests take standard(), change its public fields or call add_rela(), and then build(). Nothing is
// validated on the way, so broken files can be made as easily as good ones.
struct TestElf {
  // Section indexes of the standard layout.
  static constexpr uint32_t kText = 1, kData = 2, kBss = 3, kSymtab = 4, kDebug = 5, kRelaText = 6,
                            kRelaData = 7, kRelaDebug = 8, kRelaBss = 9;
  // Symbol indexes: section symbols, an absolute and an undefined one.
  static constexpr uint32_t kSymText = 1, kSymData = 2, kSymAbs = 3, kSymUndef = 4, kSymBss = 5;

  static constexpr uint64_t kTextAddr = kLinkVirt;
  static constexpr uint64_t kDataAddr = kLinkVirt + 0x1000;
  static constexpr uint64_t kBssAddr = kDataAddr + 0x100;

  uint64_t entry = kLinkPhys;
  std::vector<ProgramHeader> segments;
  std::vector<TestSection> sections;  // [0] is the null section
  std::vector<TestSymbol> symbols;
  bool corrupt_magic = false;

  static TestElf standard() {
    TestElf e;
    e.segments.push_back({PT_LOAD, 5, 0x1000, kTextAddr, kLinkPhys, 0x100, 0x100, 0x200000});
    // Has 0x100 bytes in the file but 0x1000 in memory; the remaining 0xf00 are the .bss that kBss
    // describes from kBssAddr on.
    e.segments.push_back({PT_LOAD, 6, 0x2000, kDataAddr, kDataAddr - kMapOffset, 0x100, 0x1000, 0x200000});
    e.sections.resize(10);
    e.sections[kText] = {1, SHF_ALLOC | 0x4, kTextAddr, 0x1000, std::vector<uint8_t>(0x100, 0x90), 0, 0, 0, 0};
    e.sections[kData] = {1, SHF_ALLOC | 0x1, kDataAddr, 0x2000, std::vector<uint8_t>(0x100, 0), 0, 0, 0, 0};
    e.sections[kBss] = {SHT_NOBITS, SHF_ALLOC | 0x1, kBssAddr, 0x2100, {}, 0xf00, 0, 0, 0};
    // Left empty because build() generates the contents from symbols.
    e.sections[kSymtab] = {SHT_SYMTAB, 0, 0, 0, {}, 0, 0, 0, kSymSize};
    e.sections[kDebug] = {1, 0, 0, 0, std::vector<uint8_t>(0x40, 0), 0, 0, 0, 0};
    // link names the symbol table and info the section the relocations apply to.
    e.sections[kRelaText] = {SHT_RELA, 0, 0, 0, {}, 0, kSymtab, kText, kRelaSize};
    e.sections[kRelaData] = {SHT_RELA, 0, 0, 0, {}, 0, kSymtab, kData, kRelaSize};
    e.sections[kRelaDebug] = {SHT_RELA, 0, 0, 0, {}, 0, kSymtab, kDebug, kRelaSize};
    e.sections[kRelaBss] = {SHT_RELA, 0, 0, 0, {}, 0, kSymtab, kBss, kRelaSize};
    // The order must match the kSym constants, with the null symbol at index 0.
    e.symbols = {{0, 0}, {kText, kTextAddr}, {kData, kDataAddr}, {SHN_ABS, 0x1234}, {SHN_UNDEF, 0}, {kBss, kBssAddr}};
    return e;
  }

  void add_rela(uint32_t section, uint64_t offset, uint32_t type, uint32_t sym, int64_t addend = 0) {
    std::vector<uint8_t>& d = sections[section].data;
    put(d, offset, 8);
    // The symbol index goes in the upper half and the type in the lower: symbol 2 with type 1
    // gives 0x0000000200000001.
    put(d, (uint64_t{sym} << 32) | type, 8);
    put(d, static_cast<uint64_t>(addend), 8);
  }

  std::vector<uint8_t> build() const {
    std::vector<uint8_t> out(kEhdrSize + segments.size() * kPhdrSize, 0);
    // Works on a copy, so building twice doesn't append the symbols twice. sections must reach at
    // least to kSymtab, since its entry is filled in next.
    std::vector<TestSection> secs = sections;
    std::vector<uint8_t>& sym = secs[kSymtab].data;
    for (const TestSymbol& s : symbols) {
      put(sym, 0, 4);
      put(sym, 3, 1);  // STT_SECTION
      put(sym, 0, 1);
      put(sym, s.shndx, 2);
      put(sym, s.value, 8);
      put(sym, 0, 8);
    }
    std::vector<uint64_t> offsets(secs.size(), 0);
    for (size_t i = 1; i < secs.size(); i++) {
      const TestSection& s = secs[i];
      // Sections without a fixed offset start at the next multiple of 8, so 13 becomes 16.
      uint64_t off = s.offset ? s.offset : (out.size() + 7) / 8 * 8;
      // Only ever grows the buffer. A fixed offset below the current end overwrites what is
      // already there.
      if (out.size() < off) out.resize(off, 0);
      if (s.type != SHT_NOBITS && !s.data.empty()) {
        if (out.size() < off + s.data.size()) out.resize(off + s.data.size(), 0);
        std::memcpy(out.data() + off, s.data.data(), s.data.size());
      }
      offsets[i] = off;
    }
    const uint64_t shoff = (out.size() + 7) / 8 * 8;
    out.resize(shoff, 0);
    // The zero fill doubles as the null section header at index 0, which the loop below skips.
    // Name offsets stay zero as well, so sections can only be told apart by index or type.
    out.resize(shoff + secs.size() * kShdrSize, 0);
    for (size_t i = 1; i < secs.size(); i++) {
      const TestSection& s = secs[i];
      uint8_t* h = out.data() + shoff + i * kShdrSize;
      set(h + 4, s.type, 4);
      set(h + 8, s.flags, 8);
      set(h + 16, s.addr, 8);
      set(h + 24, offsets[i], 8);
      set(h + 32, s.type == SHT_NOBITS ? s.nobits_size : s.data.size(), 8);
      set(h + 40, s.link, 4);
      set(h + 44, s.info, 4);
      set(h + 56, s.entsize, 8);
    }
    // Taken after the last resize, since growing the buffer may move it.
    uint8_t* e = out.data();
    const uint8_t ident[] = {0x7f, 'E', 'L', 'F', 2, 1, 1};
    std::memcpy(e, ident, sizeof ident);
    if (corrupt_magic) e[1] = 'X';
    set(e + 16, ET_EXEC, 2);
    set(e + 18, EM_X86_64, 2);
    set(e + 20, 1, 4);
    set(e + 24, entry, 8);
    set(e + 32, kEhdrSize, 8);
    set(e + 40, shoff, 8);
    set(e + 52, kEhdrSize, 2);
    set(e + 54, kPhdrSize, 2);
    set(e + 56, segments.size(), 2);
    set(e + 58, kShdrSize, 2);
    set(e + 60, secs.size(), 2);
    for (size_t i = 0; i < segments.size(); i++) {
      const ProgramHeader& p = segments[i];
      // The room for these headers, right behind the ELF header, was reserved when the buffer was
      // created.
      uint8_t* h = e + kEhdrSize + i * kPhdrSize;
      set(h + 0, p.type, 4);
      set(h + 4, p.flags, 4);
      set(h + 8, p.offset, 8);
      set(h + 16, p.vaddr, 8);
      set(h + 24, p.paddr, 8);
      set(h + 32, p.filesz, 8);
      set(h + 40, p.memsz, 8);
      set(h + 48, p.align, 8);
    }
    return out;
  }

 private:
  // Overwrites bytes in place, lowest first whatever the host's byte order: 0x1234 with width 2
  // becomes 34 12. put() appends in the same order.
  static void set(uint8_t* p, uint64_t v, int width) {
    for (int i = 0; i < width; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
  static void put(std::vector<uint8_t>& d, uint64_t v, int width) {
    for (int i = 0; i < width; i++) d.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
};

}  // namespace zorva::relocs::testing
