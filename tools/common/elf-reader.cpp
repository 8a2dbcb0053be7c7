/*
 * Turns the bytes of an ELF file into class-independent records. read_elf runs the steps in a
 * fixed order, since each needs the earlier ones: the header gives the class and table positions,
 * the sections lead to the symbols and their string tables. For each record the class selects a
 * template instance that copies the raw struct and widens its fields. The public readers fill
 * local objects and hand them over at the end, so a failure leaves the caller's output unchanged.
 */
#include "elf-reader.h"

#include "byte-io.h"

namespace corvane::tools {

namespace {

using namespace zorva;

bool fail(std::string &error, const char *text) {
  error = text;
  return false;
}

// A NUL-terminated name at `index` of the string table [table, table + size).
bool read_name(std::span<const uint8_t> b, uint64_t table, uint64_t size, uint64_t index, std::string &out) {
  // Checks the whole table first, so the loop needs no check per byte. On failure the output may
  // already be cleared or partly filled, unlike in the public readers.
  if (!range_inside(table, size, b.size()) || index >= size) return false;
  out.clear();
  for (uint64_t i = table + index; i < table + size; i++) {
    if (b[i] == 0) return true;
    out.push_back(static_cast<char>(b[i]));
  }
  // The table ended before a NUL, so the name is not terminated and is refused.
  return false;
}

// Works for both classes because the 32-bit and 64-bit structs share their field names; the
// narrower values widen on assignment.
template <typename Ehdr>
bool header_of(std::span<const uint8_t> b, ElfHeader &h) {
  Ehdr eh;
  if (!read_at(b, 0, eh)) return false;
  h.type = eh.e_type;
  h.machine = eh.e_machine;
  h.version = eh.e_version;
  h.ident_version = eh.e_ident[EI_VERSION];
  h.entry = eh.e_entry;
  h.phoff = eh.e_phoff;
  h.shoff = eh.e_shoff;
  h.phentsize = eh.e_phentsize;
  h.phnum = eh.e_phnum;
  h.shentsize = eh.e_shentsize;
  h.shnum = eh.e_shnum;
  h.shstrndx = eh.e_shstrndx;
  return true;
}

template <typename Phdr>
bool segment_at(std::span<const uint8_t> b, uint64_t at, ElfSegment &s) {
  Phdr ph;
  if (!read_at(b, at, ph)) return false;
  // Copies by field name because p_flags sits at a different place in the two layouts. The order
  // here must match the declaration of ElfSegment.
  s = {ph.p_type, ph.p_flags, ph.p_offset, ph.p_vaddr, ph.p_paddr, ph.p_filesz, ph.p_memsz, ph.p_align};
  return true;
}

template <typename Shdr>
bool section_at(std::span<const uint8_t> b, uint64_t at, ElfSection &s) {
  Shdr sh;
  if (!read_at(b, at, sh)) return false;
  // The order must match the declaration of ElfSection. The last member, the name, stays empty
  // until read_elf_sections looks it up.
  s = {sh.sh_type, sh.sh_flags, sh.sh_addr,  sh.sh_offset, sh.sh_size,
       sh.sh_link, sh.sh_info,  sh.sh_entsize, sh.sh_name,  {}};
  return true;
}

template <typename Sym>
bool symbol_at(std::span<const uint8_t> b, uint64_t at, uint64_t &name, uint64_t &value, uint64_t &shndx) {
  Sym sym;
  if (!read_at(b, at, sym)) return false;
  name = sym.st_name, value = sym.st_value, shndx = sym.st_shndx;
  return true;
}

}  // namespace

// Returns the first match with a section index other than 0, which marks undefined symbols; a
// later definition of the same name is not seen.
std::optional<uint64_t> ElfFile::symbol(std::string_view name) const {
  for (const ElfSymbol &s : symbols)
    if (s.name == name && s.shndx != 0) return s.value;
  return std::nullopt;
}

// The pointer refers into the sections vector, so it is valid only while that vector is left
// unchanged. With duplicate names the first section wins.
const ElfSection *ElfFile::section(std::string_view name) const {
  for (const ElfSection &s : sections)
    if (s.name == name) return &s;
  return nullptr;
}

bool segment_in_file(const ElfSegment &s, uint64_t file_size) { return range_inside(s.offset, s.filesz, file_size); }

bool read_elf_header(std::span<const uint8_t> b, ElfHeader &out, std::string &error) {
  // The size test comes first: it covers the magic as well as the class and data bytes read below.
  if (b.size() < EI_NIDENT || b[0] != ELFMAG0 || b[1] != ELFMAG1 || b[2] != ELFMAG2 || b[3] != ELFMAG3)
    return fail(error, "not an ELF file (bad magic)");
  if (b[EI_CLASS] != ELFCLASS32 && b[EI_CLASS] != ELFCLASS64) {
    error = "unknown ELF class " + std::to_string(b[EI_CLASS]);
    return false;
  }
  // Records are copied raw without swapping bytes, so other encodings must be refused here.
  if (b[EI_DATA] != ELFDATA2LSB) {
    error = "not a little-endian ELF file (data encoding " + std::to_string(b[EI_DATA]) + ")";
    return false;
  }
  ElfHeader h;
  h.is64 = b[EI_CLASS] == ELFCLASS64;
  if (!(h.is64 ? header_of<Elf64_Ehdr>(b, h) : header_of<Elf32_Ehdr>(b, h)))
    return fail(error, "file too small for an ELF header");
  out = h;
  return true;
}

bool read_elf_segments(std::span<const uint8_t> b, const ElfHeader &h, std::vector<ElfSegment> &out,
                       std::string &error) {
  const uint64_t record = h.is64 ? sizeof(Elf64_Phdr) : sizeof(Elf32_Phdr);
  std::vector<ElfSegment> segments;
  // phnum and phentsize are 16-bit, so their 64-bit product cannot overflow. Entries may be larger
  // than the record; the loop then steps by phentsize and reads only the known part.
  if (h.phnum != 0 && (h.phentsize < record || !range_inside(h.phoff, uint64_t{h.phnum} * h.phentsize, b.size())))
    return fail(error, "program headers lie outside the file");
  for (uint64_t i = 0; i < h.phnum; i++) {
    ElfSegment s;
    const uint64_t at = h.phoff + i * h.phentsize;
    if (!(h.is64 ? segment_at<Elf64_Phdr>(b, at, s) : segment_at<Elf32_Phdr>(b, at, s)))
      return fail(error, "program headers lie outside the file");
    segments.push_back(s);
  }
  out = std::move(segments);
  return true;
}

bool read_elf_sections(std::span<const uint8_t> b, const ElfHeader &h, bool names, std::vector<ElfSection> &out,
                       std::string &error) {
  const uint64_t record = h.is64 ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr);
  std::vector<ElfSection> sections;
  uint64_t count = h.shnum;
  if (h.shoff != 0 && count == 0) {
    // Extended numbering: the count is section 0's sh_size.
    ElfSection first;
    // Section 0 is read before the table's size is known, so only this one record is
    // bounds-checked here, by section_at.
    if (h.shentsize < record ||
        !(h.is64 ? section_at<Elf64_Shdr>(b, h.shoff, first) : section_at<Elf32_Shdr>(b, h.shoff, first)))
      return fail(error, "section header table lies outside the file");
    count = first.size;
  }
  // Reached without a table, or when section 0 gives a size of 0 as the count. Neither is an
  // error.
  if (count == 0) {
    out.clear();
    return true;
  }
  // The order matters: the first test rules out a zero divisor, and the division keeps count *
  // shentsize from overflowing, as a count from sh_size can be any 64-bit value. With 64-byte
  // entries a 6400-byte file allows at most 100 sections, which also limits the resize below.
  if (h.shentsize < record || count > b.size() / h.shentsize || !range_inside(h.shoff, count * h.shentsize, b.size()))
    return fail(error, "section header table lies outside the file");
  sections.resize(count);
  for (uint64_t i = 0; i < count; i++) {
    const uint64_t at = h.shoff + i * h.shentsize;
    if (!(h.is64 ? section_at<Elf64_Shdr>(b, at, sections[i]) : section_at<Elf32_Shdr>(b, at, sections[i])))
      return fail(error, "section header table lies outside the file");
  }
  // An index beyond the table, or a NOBITS section, which has no file bytes, leaves the names
  // empty without an error.
  if (names && h.shstrndx < count && sections[h.shstrndx].type != SHT_NOBITS) {
    const ElfSection &table = sections[h.shstrndx];
    for (ElfSection &s : sections)
      if (!read_name(b, table.offset, table.size, s.name_offset, s.name)) return fail(error, "bad section name");
  }
  out = std::move(sections);
  return true;
}

bool read_elf_symbols(std::span<const uint8_t> b, const ElfHeader &h, const std::vector<ElfSection> &sections,
                      std::vector<ElfSymbol> &out, std::string &error) {
  const uint64_t record = h.is64 ? sizeof(Elf64_Sym) : sizeof(Elf32_Sym);
  std::vector<ElfSymbol> symbols;
  for (const ElfSection &sym : sections) {
    if (sym.type != SHT_SYMTAB) continue;
    // The link is checked before it is used as an index below. An entry size of 0 passes and
    // stands for the plain record size.
    if (sym.link >= sections.size() || !range_inside(sym.offset, sym.size, b.size()) ||
        (sym.entsize != 0 && sym.entsize < record))
      return fail(error, "bad symbol table");
    const ElfSection &str = sections[sym.link];
    const uint64_t entsize = sym.entsize ? sym.entsize : record;
    // Stops before a partial record at the end: with 24-byte records a table of 50 bytes yields
    // two symbols.
    for (uint64_t off = sym.offset; off + record <= sym.offset + sym.size; off += entsize) {
      uint64_t name, value, shndx;
      const bool ok = h.is64 ? symbol_at<Elf64_Sym>(b, off, name, value, shndx)
                             : symbol_at<Elf32_Sym>(b, off, name, value, shndx);
      ElfSymbol s;
      // read_name checks the string table's range, so that section needs no check of its own
      // before the loop.
      if (!ok || !read_name(b, str.offset, str.size, name, s.name)) return fail(error, "bad symbol");
      s.value = value;
      s.shndx = static_cast<uint16_t>(shndx);
      // Unnamed symbols, such as the null symbol at index 0, are dropped, so positions in the
      // result are not ELF symbol indices.
      if (!s.name.empty()) symbols.push_back(std::move(s));
    }
  }
  out = std::move(symbols);
  return true;
}

bool read_elf(std::span<const uint8_t> b, ElfFile &out, std::string &error) {
  ElfFile elf;
  // Only a view: the caller must keep the buffer alive as long as the ElfFile's bytes are used.
  elf.bytes = b;
  if (!read_elf_header(b, elf.header, error)) return false;
  if (!read_elf_segments(b, elf.header, elf.segments, error)) return false;
  // Only PT_LOAD segments are checked; others may point outside the file, so their users need
  // segment_in_file.
  for (const ElfSegment &s : elf.segments)
    if (s.type == PT_LOAD && (!segment_in_file(s, b.size()) || s.filesz > s.memsz))
      return fail(error, "loadable segment outside the file");
  if (!read_elf_sections(b, elf.header, /*names=*/true, elf.sections, error)) return false;
  if (!read_elf_symbols(b, elf.header, elf.sections, elf.symbols, error)) return false;
  out = std::move(elf);
  return true;
}

}  // namespace corvane::tools
