#include "stub-pe.h"

#include <cinttypes>
#include <cstring>

#include "base-relocations.h"
#include "byte-io.h"
#include "fundamental/pe-format.h"
#include "kernel/include/elf.h"
#include "message.h"

namespace corvane::elf2pe {
namespace {

struct OutSection {
  const char *name;
  uint32_t rva;
  uint32_t characteristics;
  std::vector<uint8_t> bytes;  // VirtualSize bytes, all of them written to the file
};

constexpr uint32_t TEXT_FLAGS = IMAGE_SCN_CNT_CODE | IMAGE_SCN_MEM_EXECUTE | IMAGE_SCN_MEM_READ;
constexpr uint32_t RODATA_FLAGS = IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ;
constexpr uint32_t DATA_FLAGS = IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ | IMAGE_SCN_MEM_WRITE;
constexpr uint32_t RELOC_FLAGS = IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ | IMAGE_SCN_MEM_DISCARDABLE;

constexpr uint32_t DOS_HEADER_SIZE = sizeof(DosHeader);

bool check_inputs(const StubPeInputs &inputs, std::string &error) {
  if (inputs.sbat.empty()) {
    error = "the SBAT file is empty";
    return false;
  }
  if (inputs.version.empty()) {
    error = "the version is empty";
    return false;
  }
  for (char c : inputs.version) {
    if (c < 0x20 || c > 0x7e) {
      error = "the version must be printable ASCII on one line";
      return false;
    }
  }
  return true;
}

// One section per segment that the image keeps, named by its permissions.
bool segment_sections(const StaticPie &pie, std::vector<OutSection> &sections, std::string &error) {
  for (size_t i = 0; i < pie.segments.size(); i++) {
    if (pie.dynamic_segment == i) continue;
    const ElfSegment &s = pie.segments[i];
    OutSection out{};
    if (s.flags & zorva::PF_X)
      out = {".text", 0, TEXT_FLAGS, {}};
    else if (s.flags & zorva::PF_W)
      out = {".data", 0, DATA_FLAGS, {}};
    else
      out = {".rodata", 0, RODATA_FLAGS, {}};
    for (const OutSection &other : sections) {
      if (std::strcmp(other.name, out.name) == 0) {
        error = message("segment at 0x%" PRIx64 " is a second %s segment; the stub's linker script makes one",
                        s.vaddr, out.name);
        return false;
      }
    }
    out.rva = static_cast<uint32_t>(s.vaddr);  // below 4 GiB: checked by the reader
    out.bytes.assign(s.memsz, 0);
    std::memcpy(out.bytes.data(), s.bytes.data(), s.bytes.size());
    sections.push_back(std::move(out));
  }
  return true;
}

// Stores every relocation's target address in its slot, where the firmware adds the
// load address, and returns the slots' RVAs.
std::vector<uint32_t> apply_relocations(const StaticPie &pie, std::vector<OutSection> &sections) {
  std::vector<uint32_t> rvas;
  rvas.reserve(pie.relocations.size());
  for (const ElfRelocation &r : pie.relocations) {
    for (OutSection &s : sections) {
      if (r.offset >= s.rva && r.offset - s.rva + sizeof(uint64_t) <= s.bytes.size()) {
        uint64_t value = static_cast<uint64_t>(r.addend);
        std::memcpy(s.bytes.data() + (r.offset - s.rva), &value, sizeof(value));
        rvas.push_back(static_cast<uint32_t>(r.offset));
        break;
      }
    }
  }
  return rvas;
}

void set_name(PeSectionHeader &header, const char *name) {
  size_t n = std::strlen(name);
  std::memcpy(header.Name, name, n < sizeof(header.Name) ? n : sizeof(header.Name));
}

}  // namespace

std::string cvmagic_contents(std::string_view version) {
  std::string line = "#### LoaderInfo: corvane-stub ";
  line += version;
  line += " ####";
  line.push_back('\0');
  return line;
}

bool build_stub_pe(const StaticPie &pie, const StubPeInputs &inputs, std::vector<uint8_t> &out, std::string &error) {
  if (!check_inputs(inputs, error)) return false;
  if (!inputs.base_relocations && !pie.relocations.empty()) {
    error = "the image has relocations, but base relocations were ruled out";
    return false;
  }
  std::vector<OutSection> sections;
  if (!segment_sections(pie, sections, error)) return false;
  std::vector<uint32_t> reloc_rvas = apply_relocations(pie, sections);
  if (reloc_rvas.size() != pie.relocations.size()) {
    error = "a relocation target lies outside the image";  // the reader rules this out
    return false;
  }

  std::string cvmagic = cvmagic_contents(inputs.version);
  // PE addresses and sizes are 32-bit: every added section, padded to the file alignment,
  // must end below 4 GiB too.
  auto append_section = [&](const char *name, uint32_t flags, std::vector<uint8_t> bytes) {
    const OutSection &last = sections.back();
    uint64_t rva = tools::align_up(uint64_t{last.rva} + last.bytes.size(), STUB_SECTION_ALIGNMENT);
    if (rva + tools::align_up(bytes.size(), STUB_SECTION_ALIGNMENT) > UINT32_MAX) {
      error = message("section %s would start at 0x%" PRIx64 ", so the image would not fit in 4 GiB", name, rva);
      return false;
    }
    sections.push_back({name, static_cast<uint32_t>(rva), flags, std::move(bytes)});
    return true;
  };
  if (!append_section(".sbat", RODATA_FLAGS, {inputs.sbat.begin(), inputs.sbat.end()}) ||
      !append_section(".cvmagic", RODATA_FLAGS, {cvmagic.begin(), cvmagic.end()}) ||
      (inputs.base_relocations && !append_section(".reloc", RELOC_FLAGS, build_base_relocations(reloc_rvas))))
    return false;

  const OutSection &last = sections.back();
  uint64_t image_size = tools::align_up(uint64_t{last.rva} + last.bytes.size(), STUB_SECTION_ALIGNMENT);
  uint64_t headers_used = DOS_HEADER_SIZE + sizeof(PeHeader64) + sections.size() * sizeof(PeSectionHeader);
  uint64_t headers_size = tools::align_up(headers_used, STUB_FILE_ALIGNMENT);
  if (headers_size > sections.front().rva) {
    error = message("the headers (0x%" PRIx64 " bytes) overlap the first section at 0x%x", headers_size,
                    sections.front().rva);
    return false;
  }
  uint64_t file_size = headers_size;
  for (const OutSection &s : sections) file_size += tools::align_up(s.bytes.size(), STUB_FILE_ALIGNMENT);
  if (image_size > UINT32_MAX || file_size > UINT32_MAX) {
    error = "the image is larger than 4 GiB";
    return false;
  }

  out.assign(file_size, 0);
  DosHeader dos{};
  std::memcpy(dos.e_magic, DOS_MAGIC, sizeof(DOS_MAGIC));
  dos.e_lfanew = DOS_HEADER_SIZE;
  std::memcpy(out.data(), &dos, sizeof(dos));

  PeHeader64 pe{};
  std::memcpy(pe.Signature, PE_SIGNATURE, sizeof(PE_SIGNATURE));
  pe.FileHeader.Machine = IMAGE_FILE_MACHINE_AMD64;
  pe.FileHeader.NumberOfSections = static_cast<uint16_t>(sections.size());
  pe.FileHeader.SizeOfOptionalHeader = sizeof(PeOptionalHeader64);
  pe.FileHeader.Characteristics = IMAGE_FILE_EXECUTABLE_IMAGE | IMAGE_FILE_LINE_NUMS_STRIPPED |
                                  IMAGE_FILE_LOCAL_SYMS_STRIPPED | IMAGE_FILE_LARGE_ADDRESS_AWARE |
                                  IMAGE_FILE_DEBUG_STRIPPED;
  PeOptionalHeader64 &opt = pe.OptionalHeader;
  opt.Magic = IMAGE_NT_OPTIONAL_HDR64_MAGIC;
  opt.AddressOfEntryPoint = static_cast<uint32_t>(pie.entry);
  opt.MajorImageVersion = inputs.image_version;
  opt.ImageBase = 0;
  opt.SectionAlignment = STUB_SECTION_ALIGNMENT;
  opt.FileAlignment = STUB_FILE_ALIGNMENT;
  opt.SizeOfImage = static_cast<uint32_t>(image_size);
  opt.SizeOfHeaders = static_cast<uint32_t>(headers_size);
  opt.Subsystem = IMAGE_SUBSYSTEM_EFI_APPLICATION;
  // Relocatable, and no section is both writable and executable.
  opt.DllCharacteristics = static_cast<uint16_t>(
      (inputs.base_relocations ? IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE : 0) | IMAGE_DLLCHARACTERISTICS_NX_COMPAT);
  opt.NumberOfRvaAndSizes = IMAGE_NUMBEROF_DIRECTORY_ENTRIES;

  uint64_t raw_offset = headers_size;
  uint64_t table_offset = DOS_HEADER_SIZE + sizeof(PeHeader64);
  for (const OutSection &s : sections) {
    PeSectionHeader header{};
    set_name(header, s.name);
    header.VirtualSize = static_cast<uint32_t>(s.bytes.size());
    // The zero padding of the raw data lies inside the section's page, so VirtualSize may
    // cover it; .reloc keeps its exact size, which its data directory repeats.
    if (inputs.virtual_covers_raw && std::strcmp(s.name, ".reloc") != 0)
      header.VirtualSize = static_cast<uint32_t>(tools::align_up(s.bytes.size(), STUB_FILE_ALIGNMENT));
    header.VirtualAddress = s.rva;
    header.SizeOfRawData = static_cast<uint32_t>(tools::align_up(s.bytes.size(), STUB_FILE_ALIGNMENT));
    header.PointerToRawData = static_cast<uint32_t>(raw_offset);
    header.Characteristics = s.characteristics;
    std::memcpy(out.data() + table_offset, &header, sizeof(header));
    std::memcpy(out.data() + raw_offset, s.bytes.data(), s.bytes.size());
    table_offset += sizeof(header);
    raw_offset += header.SizeOfRawData;

    if (s.characteristics & IMAGE_SCN_CNT_CODE) {
      if (opt.BaseOfCode == 0) opt.BaseOfCode = s.rva;
      opt.SizeOfCode += header.SizeOfRawData;
    } else {
      opt.SizeOfInitializedData += header.SizeOfRawData;
    }
    if (std::strcmp(s.name, ".reloc") == 0) {
      opt.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC] = {s.rva, header.VirtualSize};
    }
  }
  std::memcpy(out.data() + DOS_HEADER_SIZE, &pe, sizeof(pe));
  return true;
}

}  // namespace corvane::elf2pe
