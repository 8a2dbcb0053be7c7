#include "tests/pe-builder/pe-builder.h"

#include <algorithm>
#include <cstring>

namespace pe_builder {

using namespace corvane;

namespace {

uint64_t align_up(uint64_t v, uint64_t a) { return a ? (v + a - 1) / a * a : v; }

template <class T>
void put(std::vector<uint8_t> &out, uint64_t offset, const T &v) {
  if (out.size() < offset + sizeof(v)) out.resize(offset + sizeof(v));
  std::memcpy(out.data() + offset, &v, sizeof(v));
}

template <class T>
T get(std::span<const uint8_t> in, uint64_t offset) {
  T v{};
  if (offset <= in.size() && in.size() - offset >= sizeof(v)) std::memcpy(&v, in.data() + offset, sizeof(v));
  return v;
}

template <class Opt>
void fill_optional(Opt &opt, const Image &image, uint32_t headers_size, uint32_t size_of_image) {
  opt.Magic = image.magic;
  opt.SectionAlignment = image.section_alignment;
  opt.FileAlignment = image.file_alignment;
  opt.MajorImageVersion = image.major_image_version;
  opt.SizeOfImage = size_of_image;
  opt.SizeOfHeaders = headers_size;
  opt.Subsystem = image.subsystem;
  opt.NumberOfRvaAndSizes = image.number_of_rva_and_sizes;
  for (size_t i = 0; i < image.data_directories.size(); i++) opt.DataDirectory[i] = image.data_directories[i];
}

}  // namespace

std::vector<uint8_t> build(const Image &image) {
  const bool pe32 = image.magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC;
  const uint16_t optional_size = image.size_of_optional_header.value_or(
      static_cast<uint16_t>(pe32 ? sizeof(PeOptionalHeader32) : sizeof(PeOptionalHeader64)));
  const uint64_t table_offset = image.e_lfanew + pe_section_table_offset(optional_size);
  const uint64_t headers_used = std::max<uint64_t>(table_offset + image.sections.size() * sizeof(PeSectionHeader),
                                                   image.e_lfanew + sizeof(PeHeader64));
  const uint32_t headers_size = static_cast<uint32_t>(align_up(headers_used, image.file_alignment));

  // Section placement.
  std::vector<PeSectionHeader> headers;
  uint64_t va = align_up(headers_size, image.section_alignment);
  uint64_t raw = headers_size;
  uint64_t image_end = va;
  for (const Section &s : image.sections) {
    PeSectionHeader h{};
    std::memcpy(h.Name, s.name.data(), std::min<size_t>(s.name.size(), sizeof(h.Name)));
    h.VirtualSize = s.virtual_size.value_or(static_cast<uint32_t>(s.data.size()));
    h.VirtualAddress = s.virtual_address.value_or(static_cast<uint32_t>(va));
    h.SizeOfRawData = s.size_of_raw_data.value_or(static_cast<uint32_t>(align_up(s.data.size(), image.file_alignment)));
    h.PointerToRawData = s.pointer_to_raw_data.value_or(s.data.empty() ? 0 : static_cast<uint32_t>(raw));
    h.Characteristics = s.characteristics;
    headers.push_back(h);
    raw += align_up(s.data.size(), image.file_alignment);
    uint64_t end = uint64_t{h.VirtualAddress} + h.VirtualSize;
    image_end = std::max(image_end, end);
    va = align_up(std::max(va, end), image.section_alignment);
  }
  const uint32_t size_of_image = image.size_of_image.value_or(
      static_cast<uint32_t>(align_up(image_end, image.section_alignment)));

  std::vector<uint8_t> out(raw, 0);
  out[0] = 'M';
  out[1] = 'Z';
  put<uint32_t>(out, offsetof(DosHeader, e_lfanew), image.e_lfanew);

  const uint64_t pe = image.e_lfanew;
  std::memcpy(out.data() + pe, PE_SIGNATURE, sizeof(PE_SIGNATURE));
  CoffFileHeader file{};
  file.Machine = image.machine;
  file.NumberOfSections = image.number_of_sections.value_or(static_cast<uint16_t>(image.sections.size()));
  file.SizeOfOptionalHeader = optional_size;
  file.Characteristics = IMAGE_FILE_EXECUTABLE_IMAGE | IMAGE_FILE_LARGE_ADDRESS_AWARE;
  put(out, pe + 4, file);

  // The optional header, cut to the declared size (the section table follows it).
  std::vector<uint8_t> opt_bytes;
  if (pe32) {
    PeOptionalHeader32 opt{};
    fill_optional(opt, image, headers_size, size_of_image);
    opt.ImageBase = static_cast<uint32_t>(image.image_base);
    put(opt_bytes, 0, opt);
  } else {
    PeOptionalHeader64 opt{};
    fill_optional(opt, image, headers_size, size_of_image);
    opt.ImageBase = image.image_base;
    put(opt_bytes, 0, opt);
  }
  opt_bytes.resize(std::min<size_t>(opt_bytes.size(), optional_size));
  std::memcpy(out.data() + pe + offsetof(PeHeader64, OptionalHeader), opt_bytes.data(), opt_bytes.size());

  for (size_t i = 0; i < headers.size(); i++) put(out, table_offset + i * sizeof(PeSectionHeader), headers[i]);

  uint64_t pos = headers_size;
  for (const Section &s : image.sections) {
    if (out.size() < pos + s.data.size()) out.resize(pos + s.data.size());
    std::copy(s.data.begin(), s.data.end(), out.begin() + static_cast<ptrdiff_t>(pos));
    pos += align_up(s.data.size(), image.file_alignment);
  }
  out.resize(std::max<uint64_t>(out.size(), align_up(out.size(), image.file_alignment)));
  return out;
}

std::vector<uint8_t> load(std::span<const uint8_t> file) {
  const uint64_t pe = get<uint32_t>(file, offsetof(DosHeader, e_lfanew));
  const auto fh = get<CoffFileHeader>(file, pe + 4);
  const uint64_t opt = pe + offsetof(PeHeader64, OptionalHeader);
  const uint32_t size_of_image = get<uint32_t>(file, opt + offsetof(PeOptionalHeader64, SizeOfImage));
  const uint32_t size_of_headers = get<uint32_t>(file, opt + offsetof(PeOptionalHeader64, SizeOfHeaders));
  const uint64_t table = opt + fh.SizeOfOptionalHeader;

  uint64_t headers = std::min<uint64_t>(size_of_headers ? size_of_headers : file.size(), file.size());
  std::vector<uint8_t> mem(std::max<uint64_t>(size_of_image, headers), 0);
  std::copy(file.begin(), file.begin() + static_cast<ptrdiff_t>(headers), mem.begin());
  for (size_t i = 0; i < fh.NumberOfSections; i++) {
    const auto h = get<PeSectionHeader>(file, table + i * sizeof(PeSectionHeader));
    uint64_t n = h.VirtualSize < h.SizeOfRawData ? h.VirtualSize : h.SizeOfRawData;
    if (h.PointerToRawData >= file.size()) continue;
    n = std::min<uint64_t>(n, file.size() - h.PointerToRawData);
    if (h.VirtualAddress >= mem.size()) continue;
    n = std::min<uint64_t>(n, mem.size() - h.VirtualAddress);
    std::copy_n(file.begin() + h.PointerToRawData, n, mem.begin() + h.VirtualAddress);
  }
  return mem;
}

std::vector<uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace pe_builder
