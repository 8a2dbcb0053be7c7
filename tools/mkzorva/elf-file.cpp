#include "elf-file.h"

#include "byte-io.h"

namespace zorva::mkzorva {
namespace {

// Reads a field of `width` bytes (1, 2, 4 or 8) at `offset`.
bool read_uint(std::span<const uint8_t> b, uint64_t offset, unsigned width, uint64_t& out) {
  switch (width) {
    case 1: { uint8_t v; if (!read_at(b, offset, v)) return false; out = v; return true; }
    case 2: { uint16_t v; if (!read_at(b, offset, v)) return false; out = v; return true; }
    case 4: { uint32_t v; if (!read_at(b, offset, v)) return false; out = v; return true; }
    case 8: { uint64_t v; if (!read_at(b, offset, v)) return false; out = v; return true; }
    default: return false;
  }
}

// A NUL-terminated name inside [table, table + size).
bool read_name(std::span<const uint8_t> b, uint64_t table, uint64_t size, uint64_t index,
               std::string& out) {
  if (!range_inside(table, size, b.size()) || index >= size) return false;
  out.clear();
  for (uint64_t i = table + index; i < table + size; i++) {
    if (b[i] == 0) return true;
    out.push_back(static_cast<char>(b[i]));
  }
  return false;
}

// Field offsets and widths of the two classes, in the order the code reads them.
struct Layout {
  unsigned word;  // address-sized fields
  uint64_t e_entry, e_phoff, e_shoff, e_phentsize, e_phnum, e_shentsize, e_shnum, e_shstrndx;
  uint64_t ehdr_size, phdr_size, shdr_size, sym_size;
};
constexpr Layout kElf32 = {4, 24, 28, 32, 42, 44, 46, 48, 50, 52, 32, 40, 16};
constexpr Layout kElf64 = {8, 24, 32, 40, 54, 56, 58, 60, 62, 64, 56, 64, 24};

}  // namespace

std::optional<uint64_t> ElfFile::symbol(std::string_view name) const {
  for (const ElfSymbol& s : symbols)
    if (s.name == name && s.shndx != 0) return s.value;
  return std::nullopt;
}

const ElfSection* ElfFile::section(std::string_view name) const {
  for (const ElfSection& s : sections)
    if (s.name == name) return &s;
  return nullptr;
}

bool parse_elf(std::span<const uint8_t> b, ElfFile& out, std::string& error) {
  out = ElfFile{};
  if (b.size() < 16 || b[0] != 0x7f || b[1] != 'E' || b[2] != 'L' || b[3] != 'F') {
    error = "not an ELF file";
    return false;
  }
  if (b[4] != 1 && b[4] != 2) {
    error = "unknown ELF class";
    return false;
  }
  if (b[5] != 1) {
    error = "not a little-endian ELF file";
    return false;
  }
  out.is64 = b[4] == 2;
  const Layout& L = out.is64 ? kElf64 : kElf32;
  const unsigned w = L.word;
  uint64_t machine, phoff, shoff, phentsize, phnum, shentsize, shnum, shstrndx;
  if (b.size() < L.ehdr_size || !read_uint(b, 18, 2, machine) || !read_uint(b, L.e_entry, w, out.entry) ||
      !read_uint(b, L.e_phoff, w, phoff) || !read_uint(b, L.e_shoff, w, shoff) ||
      !read_uint(b, L.e_phentsize, 2, phentsize) || !read_uint(b, L.e_phnum, 2, phnum) ||
      !read_uint(b, L.e_shentsize, 2, shentsize) || !read_uint(b, L.e_shnum, 2, shnum) ||
      !read_uint(b, L.e_shstrndx, 2, shstrndx)) {
    error = "truncated ELF header";
    return false;
  }
  out.machine = static_cast<uint16_t>(machine);
  if ((out.is64 && out.machine != ELF_EM_X86_64) || (!out.is64 && out.machine != ELF_EM_386)) {
    error = "unexpected machine type for the ELF class";
    return false;
  }

  if (phnum != 0 && (phentsize < L.phdr_size || !range_inside(phoff, phnum * phentsize, b.size()))) {
    error = "program headers outside the file";
    return false;
  }
  for (uint64_t i = 0; i < phnum; i++) {
    const uint64_t p = phoff + i * phentsize;
    ElfSegment s;
    uint64_t type, flags;
    bool ok = read_uint(b, p, 4, type);
    if (out.is64) {
      ok = ok && read_uint(b, p + 4, 4, flags) && read_uint(b, p + 8, 8, s.offset) && read_uint(b, p + 16, 8, s.vaddr) &&
           read_uint(b, p + 24, 8, s.paddr) && read_uint(b, p + 32, 8, s.filesz) &&
           read_uint(b, p + 40, 8, s.memsz) && read_uint(b, p + 48, 8, s.align);
    } else {
      ok = ok && read_uint(b, p + 4, 4, s.offset) && read_uint(b, p + 8, 4, s.vaddr) &&
           read_uint(b, p + 12, 4, s.paddr) && read_uint(b, p + 16, 4, s.filesz) &&
           read_uint(b, p + 20, 4, s.memsz) && read_uint(b, p + 24, 4, flags) &&
           read_uint(b, p + 28, 4, s.align);
    }
    if (!ok) {
      error = "program header outside the file";
      return false;
    }
    s.type = static_cast<uint32_t>(type);
    s.flags = static_cast<uint32_t>(flags);
    if (s.type == ELF_PT_LOAD && (!range_inside(s.offset, s.filesz, b.size()) || s.filesz > s.memsz)) {
      error = "loadable segment outside the file";
      return false;
    }
    out.segments.push_back(s);
  }

  if (shnum == 0) return true;
  if (shentsize < L.shdr_size || !range_inside(shoff, shnum * shentsize, b.size())) {
    error = "section headers outside the file";
    return false;
  }
  struct Raw {
    uint64_t name, type, flags, addr, offset, size, link, entsize;
  };
  std::vector<Raw> raw(shnum);
  for (uint64_t i = 0; i < shnum; i++) {
    const uint64_t s = shoff + i * shentsize;
    Raw& r = raw[i];
    bool ok = read_uint(b, s, 4, r.name) && read_uint(b, s + 4, 4, r.type);
    if (out.is64) {
      ok = ok && read_uint(b, s + 8, 8, r.flags) && read_uint(b, s + 16, 8, r.addr) &&
           read_uint(b, s + 24, 8, r.offset) && read_uint(b, s + 32, 8, r.size) &&
           read_uint(b, s + 40, 4, r.link) && read_uint(b, s + 56, 8, r.entsize);
    } else {
      ok = ok && read_uint(b, s + 8, 4, r.flags) && read_uint(b, s + 12, 4, r.addr) &&
           read_uint(b, s + 16, 4, r.offset) && read_uint(b, s + 20, 4, r.size) &&
           read_uint(b, s + 24, 4, r.link) && read_uint(b, s + 36, 4, r.entsize);
    }
    if (!ok) {
      error = "section header outside the file";
      return false;
    }
  }
  const bool have_names = shstrndx < shnum && raw[shstrndx].type != ELF_SHT_NOBITS;
  for (uint64_t i = 0; i < shnum; i++) {
    ElfSection s;
    s.type = static_cast<uint32_t>(raw[i].type);
    s.flags = raw[i].flags;
    s.addr = raw[i].addr;
    s.offset = raw[i].offset;
    s.size = raw[i].size;
    if (have_names && !read_name(b, raw[shstrndx].offset, raw[shstrndx].size, raw[i].name, s.name)) {
      error = "bad section name";
      return false;
    }
    out.sections.push_back(s);
  }

  // Symbol table (SHT_SYMTAB = 2) with its string table.
  for (uint64_t i = 0; i < shnum; i++) {
    if (raw[i].type != 2) continue;
    const Raw& sym = raw[i];
    if (sym.link >= shnum || !range_inside(sym.offset, sym.size, b.size()) ||
        (sym.entsize != 0 && sym.entsize < L.sym_size)) {
      error = "bad symbol table";
      return false;
    }
    const Raw& str = raw[sym.link];
    const uint64_t entsize = sym.entsize ? sym.entsize : L.sym_size;
    for (uint64_t off = sym.offset; off + L.sym_size <= sym.offset + sym.size; off += entsize) {
      uint64_t name, value, shndx;
      bool ok = read_uint(b, off, 4, name);
      if (out.is64)
        ok = ok && read_uint(b, off + 6, 2, shndx) && read_uint(b, off + 8, 8, value);
      else
        ok = ok && read_uint(b, off + 4, 4, value) && read_uint(b, off + 14, 2, shndx);
      ElfSymbol s;
      if (!ok || !read_name(b, str.offset, str.size, name, s.name)) {
        error = "bad symbol";
        return false;
      }
      s.value = value;
      s.shndx = static_cast<uint16_t>(shndx);
      if (!s.name.empty()) out.symbols.push_back(std::move(s));
    }
  }
  return true;
}

}  // namespace zorva::mkzorva
