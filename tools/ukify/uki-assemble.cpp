#include "uki-assemble.h"

#include "addon-base.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "fundamental/pe-format.h"
#include "byte-io.h"
#include "fundamental/uki.h"

namespace corvane::ukify {

namespace {

constexpr uint64_t PAYLOAD_ALIGNMENT = 0x1000;
// The section the converter gives every stub image.
constexpr const char *STUB_MAGIC_SECTION = ".cvmagic";
constexpr uint32_t PAYLOAD_FLAGS = IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ;

using tools::align_up;

template <class T>
T get(std::span<const uint8_t> in, uint64_t offset) {
  T v;
  std::memcpy(&v, in.data() + offset, sizeof(v));
  return v;
}

template <class T>
void put(std::vector<uint8_t> &out, uint64_t offset, const T &v) {
  std::memcpy(out.data() + offset, &v, sizeof(v));
}

std::string section_name(const PeSectionHeader &h) {
  return std::string(reinterpret_cast<const char *>(h.Name), strnlen(reinterpret_cast<const char *>(h.Name), 8));
}

bool fail(std::string &error, std::string text) {
  error = std::move(text);
  return false;
}

// Sections of which a group may hold several, the stub choosing one by hardware id.
bool may_repeat(const std::string &name) {
  return name == UKI_SECTION_NAMES[UKI_SECTION_DTBAUTO] || name == UKI_SECTION_NAMES[UKI_SECTION_EFIFW];
}

// Refuses names the stub would never find: empty, too long, or shadowed by an earlier one.
bool check_payload_names(const std::vector<PeSectionHeader> &stub_sections, std::span<const Payload> payloads,
                         std::string &error) {
  std::set<std::string> group;
  bool stub_has_profile = false;
  for (const PeSectionHeader &h : stub_sections) {
    std::string name = section_name(h);
    if (name == UKI_SECTION_NAMES[UKI_SECTION_PROFILE]) stub_has_profile = true;
    if (!stub_has_profile) group.insert(name);
  }
  if (stub_has_profile) group.clear();  // payloads then continue the stub's last profile
  for (const Payload &p : payloads) {
    if (p.name.empty() || p.name.size() > PE_SECTION_NAME_SIZE || p.name.find('\0') != std::string::npos)
      return fail(error, "section name '" + p.name + "' must be 1 to 8 bytes long");
    if (p.data.empty()) return fail(error, "section " + p.name + " is empty; an empty section counts as absent");
    if (p.data.size() > UINT32_MAX) return fail(error, "section " + p.name + " is larger than 4 GiB");
    if (p.name == UKI_SECTION_NAMES[UKI_SECTION_PROFILE]) group.clear();
    if (!group.insert(p.name).second && !may_repeat(p.name))
      return fail(error, "section " + p.name + " appears twice in one profile group; only the first would be used");
  }
  return true;
}

}  // namespace

namespace {

// The payloads appended to base's sections; a corvane-stub base must carry .cvmagic.
bool append_payloads(std::span<const uint8_t> stub, std::span<const Payload> payloads, std::vector<uint8_t> &out,
                     std::string &error, bool need_stub_magic) {
  // The stub's headers.
  if (stub.size() < sizeof(DosHeader) || stub[0] != 'M' || stub[1] != 'Z') return fail(error, "the stub is not a PE image (no MZ header)");
  const uint64_t pe = get<uint32_t>(stub, offsetof(DosHeader, e_lfanew));
  if (pe < sizeof(DosHeader) || pe > stub.size() || stub.size() - pe < sizeof(PeHeader64))
    return fail(error, "the stub's PE header lies outside the file");
  if (std::memcmp(stub.data() + pe, PE_SIGNATURE, sizeof(PE_SIGNATURE)) != 0)
    return fail(error, "the stub has no PE signature");
  const uint64_t file_header = pe + offsetof(PeHeader64, FileHeader);
  const uint64_t opt = pe + offsetof(PeHeader64, OptionalHeader);
  auto fh = get<CoffFileHeader>(stub, file_header);
  if (get<uint16_t>(stub, opt) != IMAGE_NT_OPTIONAL_HDR64_MAGIC) return fail(error, "the stub is not a PE32+ image");
  if (fh.SizeOfOptionalHeader < PE_OPTIONAL_HEADER64_FIXED_SIZE)
    return fail(error, "the stub's optional header is too short");
  auto oh = get<PeOptionalHeader64>(stub, opt);
  const uint64_t n_dirs = std::min<uint64_t>({oh.NumberOfRvaAndSizes, IMAGE_NUMBEROF_DIRECTORY_ENTRIES,
                                              (fh.SizeOfOptionalHeader - PE_OPTIONAL_HEADER64_FIXED_SIZE) / 8});
  if (n_dirs > IMAGE_DIRECTORY_ENTRY_SECURITY && oh.DataDirectory[IMAGE_DIRECTORY_ENTRY_SECURITY].Size != 0)
    return fail(error, "the stub is signed; assemble the unsigned stub and sign the result");
  const uint64_t file_alignment = oh.FileAlignment;
  if (file_alignment == 0 || (file_alignment & (file_alignment - 1)) != 0)
    return fail(error, "the stub's FileAlignment is not a power of two");
  const uint64_t section_alignment = std::max<uint64_t>(oh.SectionAlignment, PAYLOAD_ALIGNMENT);
  if ((section_alignment & (section_alignment - 1)) != 0)
    return fail(error, "the stub's SectionAlignment is not a power of two");

  const uint64_t table = opt + fh.SizeOfOptionalHeader;
  const uint64_t n_old = fh.NumberOfSections;
  if (table > stub.size() || (stub.size() - table) / sizeof(PeSectionHeader) < n_old)
    return fail(error, "the stub's section table lies outside the file");
  std::vector<PeSectionHeader> sections(n_old);
  if (n_old) std::memcpy(sections.data(), stub.data() + table, n_old * sizeof(PeSectionHeader));
  if (need_stub_magic && std::none_of(sections.begin(), sections.end(), [](const PeSectionHeader &h) {
        return section_name(h) == STUB_MAGIC_SECTION;
      }))
    return fail(error, "not a corvane-stub image (it has no .cvmagic section)");
  if (!check_payload_names(sections, payloads, error)) return false;

  uint64_t first_va = UINT64_MAX, first_raw = stub.size(), image_end = oh.SizeOfImage;
  for (const PeSectionHeader &h : sections) {
    first_va = std::min<uint64_t>(first_va, h.VirtualAddress);
    image_end = std::max<uint64_t>(image_end, uint64_t{h.VirtualAddress} + h.VirtualSize);
    if (h.SizeOfRawData == 0) continue;
    if (h.PointerToRawData > stub.size() || stub.size() - h.PointerToRawData < h.SizeOfRawData)
      return fail(error, "the data of stub section " + section_name(h) + " lies outside the file");
    first_raw = std::min<uint64_t>(first_raw, h.PointerToRawData);
  }

  // Room for the new section headers: in the header area, which may grow up to the first
  // section in memory; the stub's section data moves when it would be overwritten.
  const uint64_t n_new = n_old + payloads.size();
  if (n_new > UINT16_MAX) return fail(error, "too many sections");
  const uint64_t old_table_end = table + n_old * sizeof(PeSectionHeader);
  const uint64_t table_end = table + n_new * sizeof(PeSectionHeader);
  if (table_end > first_va)
    return fail(error, "no room for " + std::to_string(payloads.size()) +
                           " more section headers before the stub's first section");
  for (uint64_t i = old_table_end; i < std::min(table_end, first_raw); i++)
    if (stub[i] != 0) return fail(error, "the bytes after the stub's section table are in use");
  const uint64_t headers_size = std::max<uint64_t>(oh.SizeOfHeaders, align_up(table_end, file_alignment));
  if (headers_size > first_va) return fail(error, "the grown headers would overlap the stub's first section");
  uint64_t shift = 0;
  if (headers_size > first_raw) {
    if (n_dirs > IMAGE_DIRECTORY_ENTRY_DEBUG && oh.DataDirectory[IMAGE_DIRECTORY_ENTRY_DEBUG].Size != 0)
      return fail(error, "the stub's section data would have to move, but it has a debug directory");
    shift = align_up(headers_size - first_raw, file_alignment);
  }

  out.assign(stub.begin(), stub.begin() + static_cast<ptrdiff_t>(first_raw));
  out.resize(first_raw + shift, 0);
  out.insert(out.end(), stub.begin() + static_cast<ptrdiff_t>(first_raw), stub.end());
  for (PeSectionHeader &h : sections)
    if (h.SizeOfRawData != 0) h.PointerToRawData = static_cast<uint32_t>(h.PointerToRawData + shift);

  // The payloads, after everything the stub has in memory and in the file.
  uint64_t va = align_up(image_end, section_alignment);
  out.resize(align_up(out.size(), file_alignment), 0);
  for (const Payload &p : payloads) {
    PeSectionHeader h{};
    std::memcpy(h.Name, p.name.data(), p.name.size());
    h.VirtualSize = static_cast<uint32_t>(p.data.size());
    h.VirtualAddress = static_cast<uint32_t>(va);
    h.SizeOfRawData = static_cast<uint32_t>(align_up(p.data.size(), file_alignment));
    h.PointerToRawData = static_cast<uint32_t>(out.size());
    h.Characteristics = PAYLOAD_FLAGS;
    va = align_up(va + p.data.size(), section_alignment);
    if (va > UINT32_MAX || out.size() + h.SizeOfRawData > UINT32_MAX)
      return fail(error, "the assembled image would exceed 4 GiB");
    out.insert(out.end(), p.data.begin(), p.data.end());
    out.resize(out.size() + (h.SizeOfRawData - p.data.size()), 0);
    oh.SizeOfInitializedData += h.SizeOfRawData;
    sections.push_back(h);
  }

  fh.NumberOfSections = static_cast<uint16_t>(n_new);
  oh.SizeOfImage = static_cast<uint32_t>(va);
  oh.SizeOfHeaders = static_cast<uint32_t>(headers_size);
  put(out, file_header, fh);
  // Only the fields the stub's optional header really holds are written back.
  std::vector<uint8_t> opt_bytes(sizeof(oh));
  std::memcpy(opt_bytes.data(), &oh, sizeof(oh));
  std::memcpy(out.data() + opt, opt_bytes.data(), std::min<size_t>(sizeof(oh), fh.SizeOfOptionalHeader));
  std::memcpy(out.data() + table, sections.data(), sections.size() * sizeof(PeSectionHeader));
  return true;
}

}  // namespace

bool assemble_uki(std::span<const uint8_t> stub, std::span<const Payload> payloads, std::vector<uint8_t> &out,
                  std::string &error) {
  return append_payloads(stub, payloads, out, error, /*need_stub_magic=*/true);
}

bool assemble_addon(std::span<const Payload> payloads, std::vector<uint8_t> &out, std::string &error) {
  return append_payloads(addon_base(), payloads, out, error, /*need_stub_magic=*/false);
}

}  // namespace corvane::ukify
