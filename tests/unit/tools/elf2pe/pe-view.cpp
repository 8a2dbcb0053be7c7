#include "pe-view.h"

#include <cstring>

namespace corvane::test {
namespace {

template <typename T>
bool read_at(std::span<const uint8_t> bytes, uint64_t offset, T &out) {
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return false;
  std::memcpy(&out, bytes.data() + offset, sizeof(T));
  return true;
}

bool parse_relocations(std::span<const uint8_t> table, PeView &view, std::string &error) {
  uint64_t offset = 0;
  while (offset < table.size()) {
    PeBaseRelocationBlock block;
    if (!read_at(table, offset, block)) {
      error = "truncated base-relocation block header";
      return false;
    }
    if (block.SizeOfBlock < sizeof(block) || block.SizeOfBlock % 4 != 0 ||
        block.SizeOfBlock > table.size() - offset) {
      error = "bad SizeOfBlock " + std::to_string(block.SizeOfBlock);
      return false;
    }
    if (block.VirtualAddress % PE_BASE_RELOCATION_PAGE_SIZE != 0) {
      error = "block address not page-aligned";
      return false;
    }
    for (uint64_t e = sizeof(block); e < block.SizeOfBlock; e += sizeof(PeBaseRelocationEntry)) {
      PeBaseRelocationEntry entry;
      if (!read_at(table, offset + e, entry)) return false;
      uint16_t type = pe_base_relocation_type(entry);
      if (type == IMAGE_REL_BASED_DIR64) {
        view.dir64_targets.push_back(block.VirtualAddress + pe_base_relocation_offset(entry));
      } else if (type != IMAGE_REL_BASED_ABSOLUTE) {
        error = "unexpected base-relocation type " + std::to_string(type);
        return false;
      }
    }
    offset += block.SizeOfBlock;
  }
  return true;
}

}  // namespace

const PeSectionView *PeView::section(const std::string &name) const {
  for (const PeSectionView &s : sections)
    if (s.name == name) return &s;
  return nullptr;
}

const PeSectionView *PeView::section_at(uint64_t rva, uint64_t size) const {
  for (const PeSectionView &s : sections) {
    uint64_t start = s.header.VirtualAddress, end = start + s.header.VirtualSize;
    if (rva >= start && rva + size <= end) return &s;
  }
  return nullptr;
}

std::optional<uint64_t> PeView::read_u64(uint32_t rva) const {
  const PeSectionView *s = section_at(rva, 8);
  if (!s) return std::nullopt;
  uint8_t bytes[8] = {};
  for (uint64_t i = 0; i < 8; i++) {
    uint64_t off = rva - s->header.VirtualAddress + i;
    if (off < s->raw.size()) bytes[i] = s->raw[off];
  }
  uint64_t value;
  std::memcpy(&value, bytes, 8);
  return value;
}

bool parse_pe(std::span<const uint8_t> file, PeView &view, std::string &error) {
  view = PeView{};
  if (!read_at(file, 0, view.dos) || std::memcmp(view.dos.e_magic, DOS_MAGIC, 2) != 0) {
    error = "no MZ header";
    return false;
  }
  if (!read_at(file, view.dos.e_lfanew, view.pe) || std::memcmp(view.pe.Signature, PE_SIGNATURE, 4) != 0) {
    error = "no PE header";
    return false;
  }
  if (view.pe.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    error = "not PE32+";
    return false;
  }
  uint64_t table = view.dos.e_lfanew + pe_section_table_offset(view.pe.FileHeader.SizeOfOptionalHeader);
  for (uint16_t i = 0; i < view.pe.FileHeader.NumberOfSections; i++) {
    PeSectionView s;
    if (!read_at(file, table + i * sizeof(PeSectionHeader), s.header)) {
      error = "section table outside the file";
      return false;
    }
    s.name.assign(reinterpret_cast<const char *>(s.header.Name), strnlen(reinterpret_cast<const char *>(s.header.Name), 8));
    uint64_t off = s.header.PointerToRawData, size = s.header.SizeOfRawData;
    if (off > file.size() || size > file.size() - off) {
      error = "raw data of " + s.name + " outside the file";
      return false;
    }
    s.raw = file.subspan(off, size);
    view.sections.push_back(s);
  }
  view.headers_end = table + uint64_t{view.pe.FileHeader.NumberOfSections} * sizeof(PeSectionHeader);

  const PeDataDirectory &dir = view.pe.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC];
  if (view.pe.OptionalHeader.NumberOfRvaAndSizes > IMAGE_DIRECTORY_ENTRY_BASERELOC && dir.Size != 0) {
    const PeSectionView *s = view.section_at(dir.VirtualAddress, dir.Size);
    if (!s || dir.VirtualAddress - s->header.VirtualAddress + dir.Size > s->raw.size()) {
      error = "base-relocation directory outside every section's file bytes";
      return false;
    }
    if (!parse_relocations(s->raw.subspan(dir.VirtualAddress - s->header.VirtualAddress, dir.Size), view, error))
      return false;
  }
  return true;
}


}  // namespace corvane::test
