#include "image-assembler.h"

#include <algorithm>
#include <cstring>

#include "build-constants.h"
#include "elf-input.h"
#include "elf-input.h"
#include "fundamental/pe-format.h"
#include "inplace-proof.h"
#include "kernel/include/compat-entry.h"
#include "kernel/include/image-layout.h"
#include "kernel/include/setup-header.h"

namespace zorva::mkzorva {
namespace {

using corvane::PeHeader64;
using corvane::PeSectionHeader;

constexpr uint64_t SECTION_ALIGNMENT = 0x1000;
constexpr uint64_t FILE_ALIGNMENT = 0x200;
constexpr uint64_t KERNEL_ALIGNMENT = 0x200000;
constexpr unsigned TEXT_SECTION = 2;
constexpr unsigned DATA_SECTION = 3;

std::string hex(uint64_t v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  do {
    s.insert(s.begin(), kDigits[v & 0xf]);
    v >>= 4;
  } while (v);
  return "0x" + s;
}

// Link symbols of the protected-mode part, all relative virtual addresses of the image.
struct ProtectedSymbols {
  uint64_t head32_entry, head64_entry, payload_start, payload_end, text, data, edata, end;
  uint64_t pe_entry, pe_entry32, handover32, handover64, kernel_info, constants;
};

bool read_symbols(const ElfFile& pm, ProtectedSymbols& s, std::string& error) {
  struct Entry {
    const char* name;
    uint64_t ProtectedSymbols::*member;
  };
  static constexpr Entry kSymbols[] = {
      {"head32_entry", &ProtectedSymbols::head32_entry},
      {"head64_entry", &ProtectedSymbols::head64_entry},
      {"z_payload_start", &ProtectedSymbols::payload_start},
      {"z_payload_end", &ProtectedSymbols::payload_end},
      {"_text", &ProtectedSymbols::text},
      {"_data", &ProtectedSymbols::data},
      {"_edata", &ProtectedSymbols::edata},
      {"_end", &ProtectedSymbols::end},
      {"stub_pe_entry", &ProtectedSymbols::pe_entry},
      {"stub_pe_entry32", &ProtectedSymbols::pe_entry32},
      {"stub_handover_entry32", &ProtectedSymbols::handover32},
      {"stub_handover_entry64", &ProtectedSymbols::handover64},
      {"kernel_info_block", &ProtectedSymbols::kernel_info},
      {"zorva_payload_constants", &ProtectedSymbols::constants},
  };
  for (const Entry& e : kSymbols) {
    const std::optional<uint64_t> v = pm.symbol(e.name);
    if (!v) {
      error = std::string("protected-mode part has no symbol ") + e.name;
      return false;
    }
    s.*e.member = *v;
  }
  return true;
}

bool check_protected_layout(const ElfFile& pm, const ProtectedSymbols& s, std::string& error) {
  const uint64_t start = IMAGE_PROTECTED_START;
  auto fail = [&error](const std::string& message) {
    error = "protected-mode part: " + message;
    return false;
  };
  if (!pm.header.is64) return fail("not an ELF64 file");
  if (s.head32_entry != start) return fail("head32_entry is at " + hex(s.head32_entry) + ", not 0x5000");
  if (s.head64_entry != start + IMAGE_HEAD64_DELTA) return fail("head64_entry is not at 0x5200");
  if (s.payload_start != start + IMAGE_PAYLOAD_OFFSET) return fail("payload does not start at 0x52cc");
  if (!(s.payload_start < s.payload_end && s.payload_end <= s.text && s.text <= s.data && s.data <= s.edata &&
        s.edata <= s.end))
    return fail("payload, code, data and uninitialised data out of order");
  if (s.data % SECTION_ALIGNMENT) return fail("_data is not page-aligned");
  if (s.end > UINT32_MAX) return fail("image larger than 4 GiB");
  for (uint64_t entry : {s.pe_entry, s.pe_entry32, s.handover32, s.handover64})
    if (entry < s.text || entry >= s.data) return fail("an EFI entry lies outside the code");
  if (s.handover64 != s.handover32 + IMAGE_HANDOVER64_DELTA)
    return fail("the 64-bit hand-over entry is not 0x200 after the 32-bit one");
  if (s.kernel_info < s.text || s.kernel_info + 16 > s.data) return fail("kernel_info_block outside read-only data");
  if (s.constants < s.text || s.constants + sizeof(payload_constants) > s.data)
    return fail("zorva_payload_constants outside read-only data");
  for (const ElfSection& sec : pm.sections) {
    if ((sec.type == SHT_RELA || sec.type == SHT_REL) && (sec.flags & SHF_ALLOC) && sec.size)
      return fail("dynamic relocations left in " + sec.name + ": the code must be position-independent");
  }
  for (const ElfSegment& seg : pm.segments) {
    if (seg.type == PT_INTERP) return fail("has an interpreter");
    if (seg.type == PT_LOAD && seg.memsz && (seg.vaddr < start || seg.vaddr + seg.memsz > s.end))
      return fail("a loadable segment lies outside [0x5000, _end)");
  }
  return true;
}

// Copies the file contents of the loadable segments into `image` at their addresses,
// which must lie in [lo, hi).
bool flatten(const ElfFile& elf, std::span<const uint8_t> bytes, uint64_t lo, uint64_t hi, std::vector<uint8_t>& image,
             const char* what, std::string& error) {
  for (const ElfSegment& seg : elf.segments) {
    if (seg.type != PT_LOAD || seg.filesz == 0) continue;
    if (seg.vaddr < lo || seg.vaddr > hi || seg.filesz > hi - seg.vaddr) {
      error = std::string(what) + ": contents at " + hex(seg.vaddr) + " outside [" + hex(lo) + ", " + hex(hi) + ")";
      return false;
    }
    std::memcpy(image.data() + seg.vaddr, bytes.data() + seg.offset, seg.filesz);
  }
  return true;
}

// The relocation lists at the end of the output, read backwards as the decompressor does.
// Returns the offset of the first (memory-order) zero word.
bool check_relocations(std::span<const uint8_t> output, const payload_constants& pc, uint64_t& lists_start,
                       std::string& error) {
  uint64_t pos = output.size() & ~uint64_t{3};
  if (pos != output.size()) {
    error = "payload output length is not a multiple of 4";
    return false;
  }
  for (const char* kind : {"32-bit", "64-bit"}) {
    for (;;) {
      uint32_t w;
      if (pos < 4 || !read_at(output, pos - 4, w)) {
        error = std::string("payload has no end of its ") + kind + " relocation list";
        return false;
      }
      pos -= 4;
      if (w == 0) break;
      const uint64_t loc = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(w))) - pc.link_address_virt;
      if (loc > pc.reloc_bound) {
        error = std::string(kind) + " relocation " + hex(w) + " outside the kernel proper";
        return false;
      }
    }
  }
  lists_start = pos;
  return true;
}

// ELF placement inside the output: PT_LOAD segments moved in order from their file offset
// to their physical offset. Each must be 2 MiB aligned, stay below the relocation lists and
// not overwrite a later segment's source. Returns the highest byte written.
bool check_placement(const ElfFile& kernel, const payload_constants& pc, uint64_t lists_start, uint64_t& place_end,
                     std::string& error) {
  place_end = 0;
  std::vector<const ElfSegment*> loads;
  for (const ElfSegment& s : kernel.segments)
    if (s.type == PT_LOAD) loads.push_back(&s);
  for (size_t i = 0; i < loads.size(); i++) {
    const ElfSegment& s = *loads[i];
    if (s.align % KERNEL_ALIGNMENT) {
      error = "kernel proper segment alignment is not a multiple of 2 MiB";
      return false;
    }
    const uint64_t dst = s.paddr - pc.link_address_phys;
    if (dst + s.filesz > lists_start) {
      error = "placing the kernel proper would overwrite its relocation lists";
      return false;
    }
    for (size_t j = i + 1; j < loads.size(); j++) {
      const ElfSegment& later = *loads[j];
      if (dst < later.offset + later.filesz && later.offset < dst + s.filesz) {
        error = "placing a kernel proper segment overwrites a later one before it is moved";
        return false;
      }
    }
    place_end = std::max(place_end, dst + s.filesz);
  }
  if (kernel.header.entry < pc.link_address_phys || kernel.header.entry - pc.link_address_phys >= pc.kernel_total_size) {
    error = "kernel proper entry point outside the kernel";
    return false;
  }
  return true;
}

}  // namespace

bool assemble_image(const AssembleInputs& in, std::vector<uint8_t>& image, AssembleReport& report,
                    std::string& error) {
  report = AssembleReport{};
  ElfFile setup, pm, kernel;
  if (!parse_elf(in.setup_elf, setup, error)) {
    error = "real-mode part: " + error;
    return false;
  }
  if (setup.header.is64) {
    error = "real-mode part: not an ELF32 file";
    return false;
  }
  if (!parse_elf(in.protected_elf, pm, error)) {
    error = "protected-mode part: " + error;
    return false;
  }
  ProtectedSymbols sym;
  if (!read_symbols(pm, sym, error) || !check_protected_layout(pm, sym, error)) return false;

  const uint64_t data_raw = std::max(align_up(sym.edata - sym.data, FILE_ALIGNMENT), FILE_ALIGNMENT);
  const uint64_t file_end = sym.data + data_raw;
  const uint64_t size_of_image = align_up(std::max(sym.end, file_end), SECTION_ALIGNMENT);
  image.assign(file_end, 0);
  if (!flatten(setup, in.setup_elf, 0, IMAGE_PROTECTED_START, image, "real-mode part", error) ||
      !flatten(pm, in.protected_elf, IMAGE_PROTECTED_START, sym.edata, image, "protected-mode part", error))
    return false;

  // The payload and what it inflates to.
  const std::span<const uint8_t> gz =
      std::span<const uint8_t>(image).subspan(sym.payload_start, sym.payload_end - sym.payload_start);
  const bool kernel_read = parse_elf(in.kernel_elf, kernel, error);
  if (!kernel_read || !kernel.header.is64) {
    error = "kernel proper: " + (kernel_read ? std::string("not an ELF64 x86-64 file") : error);
    return false;
  }
  ConstantsText text;
  if (!parse_constants(in.constants_text, text, error)) return false;
  InflatedPayload inflated;
  if (!inflate_payload(gz, text.output_len.value_or(UINT32_MAX), inflated, error)) return false;
  const std::vector<uint8_t>& output = inflated.output;
  if (text.output_len && *text.output_len != output.size()) {
    error = "payload inflates to " + hex(output.size()) + " bytes, constants say " + hex(*text.output_len);
    return false;
  }
  if (output.size() < in.kernel_elf.size() ||
      !std::equal(in.kernel_elf.begin(), in.kernel_elf.end(), output.begin())) {
    error = "payload does not start with the given kernel proper";
    return false;
  }
  payload_constants pc;
  if (!resolve_constants(text, kernel, pc, error)) return false;
  pc.input_len = gz.size();
  pc.output_len = output.size();
  uint64_t lists_start, place_end;
  if (!check_relocations(output, pc, lists_start, error) || !check_placement(kernel, pc, lists_start, place_end, error))
    return false;

  // init_size: the moved image starts `shift` bytes above the load address. Output must
  // never overtake unread input, and output and placement must end below the moved code.
  const uint64_t payload_off = sym.payload_start - IMAGE_PROTECTED_START;
  const uint64_t code_off = sym.text - IMAGE_PROTECTED_START;
  const uint64_t pm_mem = size_of_image - IMAGE_PROTECTED_START;
  const uint64_t written = std::max<uint64_t>(output.size(), place_end);
  uint64_t min_shift = inflated.max_lead > payload_off ? inflated.max_lead - payload_off : 0;
  if (written > code_off) min_shift = std::max(min_shift, written - code_off);
  const uint64_t needed = align_up(std::max<uint64_t>(output.size(), pc.kernel_total_size), KERNEL_ALIGNMENT);
  uint64_t init_size = std::max(align_up(min_shift + INPLACE_MARGIN, SECTION_ALIGNMENT) + pm_mem, needed);
  if (in.init_size) init_size = *in.init_size;
  if (init_size < pm_mem || init_size % SECTION_ALIGNMENT) {
    error = "init_size " + hex(init_size) + " is not a page multiple of at least the in-memory image";
    return false;
  }
  const uint64_t shift = init_size - pm_mem;
  if (shift + payload_off < inflated.max_lead) {
    error = "init_size " + hex(init_size) + " unsafe: in-place output would overtake unread input (needs " +
            hex(min_shift + pm_mem) + ")";
    return false;
  }
  if (written > shift + code_off) {
    error = "init_size " + hex(init_size) + " unsafe: the output would reach the moved image's code";
    return false;
  }
  // The proof's conclusion, tried: the decoder run in the very layout of the boot.
  if (!inflates_in_place(gz, inflated.header_len, shift + payload_off, output)) {
    error = "init_size " + hex(init_size) + " unsafe: decompressing in place does not reproduce the payload";
    return false;
  }
  if (init_size < needed) {
    error = "init_size " + hex(init_size) + " is below what the kernel proper needs (" + hex(needed) + ")";
    return false;
  }
  if (init_size > UINT32_MAX) {
    error = "init_size does not fit 32 bits";
    return false;
  }

  // Boot-protocol header.
  setup_header hdr;
  if (!read_at(std::span<const uint8_t>(image), IMAGE_SETUP_HEADER_OFFSET, hdr)) {
    error = "image too short for the header";
    return false;
  }
  if (hdr.payload_offset != payload_off) {
    error = "header payload_offset " + hex(hdr.payload_offset) + " differs from the link (" + hex(payload_off) + ")";
    return false;
  }
  hdr.setup_sects = static_cast<uint8_t>(IMAGE_PROTECTED_START / 512 - 1);
  hdr.syssize = static_cast<uint32_t>((file_end - IMAGE_PROTECTED_START) / 16);
  hdr.payload_length = static_cast<uint32_t>(gz.size());
  hdr.init_size = static_cast<uint32_t>(init_size);
  hdr.handover_offset = static_cast<uint32_t>(sym.handover32 - IMAGE_PROTECTED_START);
  hdr.kernel_info_offset = static_cast<uint32_t>(sym.kernel_info - IMAGE_PROTECTED_START);
  (void)write_at(std::span<uint8_t>(image), IMAGE_SETUP_HEADER_OFFSET, hdr);

  // PE/COFF header and the two sections that depend on the link.
  PeHeader64 pe;
  PeSectionHeader text_sec, data_sec;
  const uint64_t text_sec_off = IMAGE_SECTION_TABLE_OFFSET + TEXT_SECTION * sizeof(PeSectionHeader);
  const uint64_t data_sec_off = IMAGE_SECTION_TABLE_OFFSET + DATA_SECTION * sizeof(PeSectionHeader);
  if (!read_at(std::span<const uint8_t>(image), IMAGE_PE_HEADER_OFFSET, pe) ||
      !read_at(std::span<const uint8_t>(image), text_sec_off, text_sec) ||
      !read_at(std::span<const uint8_t>(image), data_sec_off, data_sec)) {
    error = "image too short for the PE header";
    return false;
  }
  const uint32_t text_size = static_cast<uint32_t>(sym.data - IMAGE_PROTECTED_START);
  const uint32_t data_vsize = static_cast<uint32_t>(size_of_image - sym.data);
  pe.OptionalHeader.SizeOfCode = text_size;
  pe.OptionalHeader.SizeOfInitializedData = data_vsize;
  pe.OptionalHeader.AddressOfEntryPoint = static_cast<uint32_t>(sym.pe_entry);
  pe.OptionalHeader.SizeOfImage = static_cast<uint32_t>(size_of_image);
  text_sec.VirtualSize = text_size;
  text_sec.SizeOfRawData = text_size;
  data_sec.VirtualAddress = static_cast<uint32_t>(sym.data);
  data_sec.PointerToRawData = static_cast<uint32_t>(sym.data);
  data_sec.VirtualSize = data_vsize;
  data_sec.SizeOfRawData = static_cast<uint32_t>(data_raw);
  (void)write_at(std::span<uint8_t>(image), IMAGE_PE_HEADER_OFFSET, pe);
  (void)write_at(std::span<uint8_t>(image), text_sec_off, text_sec);
  (void)write_at(std::span<uint8_t>(image), data_sec_off, data_sec);

  // The IA-32 entry of the .compat table, and the build constants.
  CompatEntry compat;
  if (!read_at(std::span<const uint8_t>(image), IMAGE_COMPAT_OFFSET, compat)) {
    error = "image too short for .compat";
    return false;
  }
  compat.entry_point = static_cast<uint32_t>(sym.pe_entry32);
  (void)write_at(std::span<uint8_t>(image), IMAGE_COMPAT_OFFSET, compat);
  (void)write_at(std::span<uint8_t>(image), sym.constants, pc);

  report.init_size = static_cast<uint32_t>(init_size);
  report.min_shift = min_shift;
  report.shift = shift;
  report.constants = pc;
  report.code_offset = code_off;
  return check_image(image, error);
}

}  // namespace zorva::mkzorva
