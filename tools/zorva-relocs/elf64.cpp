#include "elf64.h"

#include "hex-text.h"

namespace zorva::relocs {

uint16_t read_le16(std::span<const uint8_t> b, size_t off) {
  return static_cast<uint16_t>(b[off] | (b[off + 1] << 8));
}

uint32_t read_le32(std::span<const uint8_t> b, size_t off) {
  return static_cast<uint32_t>(read_le16(b, off)) | (static_cast<uint32_t>(read_le16(b, off + 2)) << 16);
}

uint64_t read_le64(std::span<const uint8_t> b, size_t off) {
  return static_cast<uint64_t>(read_le32(b, off)) | (static_cast<uint64_t>(read_le32(b, off + 4)) << 32);
}

bool range_fits(uint64_t offset, uint64_t size, uint64_t total) {
  return offset <= total && size <= total - offset;
}

namespace {

ProgramHeader read_phdr(std::span<const uint8_t> b, size_t off) {
  ProgramHeader p;
  p.type = read_le32(b, off + 0);
  p.flags = read_le32(b, off + 4);
  p.offset = read_le64(b, off + 8);
  p.vaddr = read_le64(b, off + 16);
  p.paddr = read_le64(b, off + 24);
  p.filesz = read_le64(b, off + 32);
  p.memsz = read_le64(b, off + 40);
  p.align = read_le64(b, off + 48);
  return p;
}

SectionHeader read_shdr(std::span<const uint8_t> b, size_t off) {
  SectionHeader s;
  s.type = read_le32(b, off + 4);
  s.flags = read_le64(b, off + 8);
  s.addr = read_le64(b, off + 16);
  s.offset = read_le64(b, off + 24);
  s.size = read_le64(b, off + 32);
  s.link = read_le32(b, off + 40);
  s.info = read_le32(b, off + 44);
  s.entsize = read_le64(b, off + 56);
  return s;
}

}  // namespace

bool parse_elf(std::span<const uint8_t> b, ElfFile& out, std::string& error) {
  if (b.size() < kEhdrSize || b[0] != 0x7f || b[1] != 'E' || b[2] != 'L' || b[3] != 'F') {
    error = "not an ELF file";
    return false;
  }
  if (b[4] != 2 || b[5] != 1) {
    error = "not a little-endian ELF64 file";
    return false;
  }
  ElfFile elf;
  elf.bytes = b;
  ElfHeader& h = elf.header;
  h.type = read_le16(b, 16);
  h.machine = read_le16(b, 18);
  h.entry = read_le64(b, 24);
  h.phoff = read_le64(b, 32);
  h.shoff = read_le64(b, 40);
  const uint16_t phentsize = read_le16(b, 54);
  h.phnum = read_le16(b, 56);
  const uint16_t shentsize = read_le16(b, 58);
  h.shnum = read_le16(b, 60);
  if (h.type != ET_EXEC || h.machine != EM_X86_64) {
    error = "not an x86-64 executable (ELF type " + dec(h.type) + ", machine " + dec(h.machine) + ")";
    return false;
  }
  if (h.phnum == 0 || phentsize != kPhdrSize) {
    error = "no usable program header table";
    return false;
  }
  if (!range_fits(h.phoff, uint64_t{h.phnum} * kPhdrSize, b.size())) {
    error = "program header table lies outside the file";
    return false;
  }
  if (h.shoff == 0 || shentsize != kShdrSize) {
    error = "no usable section header table (the relocation sections are needed)";
    return false;
  }
  if (!range_fits(h.shoff, kShdrSize, b.size())) {
    error = "section header table lies outside the file";
    return false;
  }
  // Extended numbering: with e_shnum 0 the count is section 0's sh_size.
  if (h.shnum == 0) {
    const uint64_t count = read_le64(b, h.shoff + 32);
    if (count > b.size() / kShdrSize) {
      error = "section header table lies outside the file";
      return false;
    }
    h.shnum = static_cast<uint32_t>(count);
  }
  if (!range_fits(h.shoff, uint64_t{h.shnum} * kShdrSize, b.size())) {
    error = "section header table lies outside the file";
    return false;
  }
  for (uint16_t i = 0; i < h.phnum; i++) {
    ProgramHeader p = read_phdr(b, h.phoff + size_t{i} * kPhdrSize);
    if (p.type == PT_LOAD && !range_fits(p.offset, p.filesz, b.size())) {
      error = "PT_LOAD segment " + dec(i) + " lies outside the file";
      return false;
    }
    elf.segments.push_back(p);
  }
  for (uint32_t i = 0; i < h.shnum; i++) {
    SectionHeader s = read_shdr(b, h.shoff + size_t{i} * kShdrSize);
    if (i == 0) {
      s = SectionHeader{};  // holds extended-numbering fields, not a section
    } else if (s.type != SHT_NOBITS && !range_fits(s.offset, s.size, b.size())) {
      error = "section " + dec(i) + " lies outside the file";
      return false;
    }
    elf.sections.push_back(s);
  }
  out = std::move(elf);
  return true;
}

uint64_t symbol_count(const SectionHeader& symtab) {
  return symtab.size / kSymSize;
}

Symbol read_symbol(const ElfFile& elf, const SectionHeader& symtab, uint64_t index) {
  const size_t off = symtab.offset + index * kSymSize;
  Symbol s;
  s.shndx = read_le16(elf.bytes, off + 6);
  s.value = read_le64(elf.bytes, off + 8);
  return s;
}

Rela read_rela(const ElfFile& elf, const SectionHeader& rela, uint64_t index) {
  const size_t off = rela.offset + index * kRelaSize;
  Rela r;
  r.offset = read_le64(elf.bytes, off);
  const uint64_t info = read_le64(elf.bytes, off + 8);
  r.type = static_cast<uint32_t>(info);
  r.sym = static_cast<uint32_t>(info >> 32);
  r.addend = static_cast<int64_t>(read_le64(elf.bytes, off + 16));
  return r;
}

}  // namespace zorva::relocs
