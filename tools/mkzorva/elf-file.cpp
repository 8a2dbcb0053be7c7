#include "elf-file.h"

#include "byte-io.h"

namespace zorva::mkzorva {
namespace {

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

// Record sizes of the two classes.
struct Layout {
  uint64_t phdr_size, shdr_size, sym_size;
};
constexpr Layout kElf32 = {sizeof(Elf32_Phdr), sizeof(Elf32_Shdr), sizeof(Elf32_Sym)};
constexpr Layout kElf64 = {sizeof(Elf64_Phdr), sizeof(Elf64_Shdr), sizeof(Elf64_Sym)};

// The file header fields the reader uses, widened.
struct RawHeader {
  uint64_t machine, entry, phoff, shoff, phentsize, phnum, shentsize, shnum, shstrndx;
};

// The fields of a section header the reader uses, widened.
struct RawSection {
  uint64_t name, type, flags, addr, offset, size, link, entsize;
};

// Record readers of either class (Elf32_* or Elf64_*) at `at`, widened to 64 bits.
template <typename Ehdr>
bool read_header(std::span<const uint8_t> b, RawHeader& h) {
  Ehdr eh;
  if (!read_at(b, 0, eh)) return false;
  h = {eh.e_machine, eh.e_entry,     eh.e_phoff, eh.e_shoff,   eh.e_phentsize,
       eh.e_phnum,   eh.e_shentsize, eh.e_shnum, eh.e_shstrndx};
  return true;
}

template <typename Phdr>
bool read_segment(std::span<const uint8_t> b, uint64_t at, ElfSegment& s) {
  Phdr ph;
  if (!read_at(b, at, ph)) return false;
  s = {ph.p_type, ph.p_flags, ph.p_offset, ph.p_vaddr, ph.p_paddr, ph.p_filesz, ph.p_memsz, ph.p_align};
  return true;
}

template <typename Shdr>
bool read_section(std::span<const uint8_t> b, uint64_t at, RawSection& r) {
  Shdr sh;
  if (!read_at(b, at, sh)) return false;
  r = {sh.sh_name, sh.sh_type, sh.sh_flags, sh.sh_addr, sh.sh_offset, sh.sh_size, sh.sh_link, sh.sh_entsize};
  return true;
}

template <typename Sym>
bool read_symbol(std::span<const uint8_t> b, uint64_t at, uint64_t& name, uint64_t& value, uint64_t& shndx) {
  Sym sym;
  if (!read_at(b, at, sym)) return false;
  name = sym.st_name, value = sym.st_value, shndx = sym.st_shndx;
  return true;
}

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
  if (b.size() < EI_NIDENT || b[0] != ELFMAG0 || b[1] != ELFMAG1 || b[2] != ELFMAG2 || b[3] != ELFMAG3) {
    error = "not an ELF file";
    return false;
  }
  if (b[EI_CLASS] != ELFCLASS32 && b[EI_CLASS] != ELFCLASS64) {
    error = "unknown ELF class";
    return false;
  }
  if (b[EI_DATA] != ELFDATA2LSB) {
    error = "not a little-endian ELF file";
    return false;
  }
  out.is64 = b[EI_CLASS] == ELFCLASS64;
  const Layout& L = out.is64 ? kElf64 : kElf32;
  RawHeader h;
  if (!(out.is64 ? read_header<Elf64_Ehdr>(b, h) : read_header<Elf32_Ehdr>(b, h))) {
    error = "truncated ELF header";
    return false;
  }
  const auto [machine, entry, phoff, shoff, phentsize, phnum, shentsize, shnum, shstrndx] = h;
  out.machine = static_cast<uint16_t>(machine);
  out.entry = entry;
  if ((out.is64 && out.machine != EM_X86_64) || (!out.is64 && out.machine != EM_386)) {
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
    if (!(out.is64 ? read_segment<Elf64_Phdr>(b, p, s) : read_segment<Elf32_Phdr>(b, p, s))) {
      error = "program header outside the file";
      return false;
    }
    if (s.type == PT_LOAD && (!range_inside(s.offset, s.filesz, b.size()) || s.filesz > s.memsz)) {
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
  std::vector<RawSection> raw(shnum);
  for (uint64_t i = 0; i < shnum; i++) {
    const uint64_t s = shoff + i * shentsize;
    if (!(out.is64 ? read_section<Elf64_Shdr>(b, s, raw[i]) : read_section<Elf32_Shdr>(b, s, raw[i]))) {
      error = "section header outside the file";
      return false;
    }
  }
  const bool have_names = shstrndx < shnum && raw[shstrndx].type != SHT_NOBITS;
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

  // Symbol table with its string table.
  for (uint64_t i = 0; i < shnum; i++) {
    if (raw[i].type != SHT_SYMTAB) continue;
    const RawSection& sym = raw[i];
    if (sym.link >= shnum || !range_inside(sym.offset, sym.size, b.size()) ||
        (sym.entsize != 0 && sym.entsize < L.sym_size)) {
      error = "bad symbol table";
      return false;
    }
    const RawSection& str = raw[sym.link];
    const uint64_t entsize = sym.entsize ? sym.entsize : L.sym_size;
    for (uint64_t off = sym.offset; off + L.sym_size <= sym.offset + sym.size; off += entsize) {
      uint64_t name, value, shndx;
      const bool ok = out.is64 ? read_symbol<Elf64_Sym>(b, off, name, value, shndx)
                               : read_symbol<Elf32_Sym>(b, off, name, value, shndx);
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
