// ELF header and program headers of a static PIE.
#include "elf-image.h"

#include <cinttypes>

#include "byte-io.h"
#include "elf-reader.h"
#include "message.h"

namespace corvane::elf2pe {
namespace {

using namespace zorva;

// PE section RVAs are 32-bit, so every address of the image must be below 4 GiB.
constexpr uint64_t MAX_IMAGE_END = 0x100000000ULL;

bool check_header(const tools::ElfHeader &eh, std::string &error) {
  if (!eh.is64) {
    error = "not a 64-bit ELF file (class 1)";
    return false;
  }
  if (eh.ident_version != EV_CURRENT || eh.version != EV_CURRENT) {
    error = "unknown ELF version";
    return false;
  }
  if (eh.machine != EM_X86_64) {
    error = message("machine %u is not x86-64", eh.machine);
    return false;
  }
  if (eh.type == ET_EXEC) {
    error = "a fixed-address executable, not a position-independent one (link with -static-pie)";
    return false;
  }
  if (eh.type != ET_DYN) {
    error = message("not an executable (ELF type %u)", eh.type);
    return false;
  }
  if (eh.phentsize != sizeof(Elf64_Phdr)) {
    error = message("program header size %u, expected %zu", eh.phentsize, sizeof(Elf64_Phdr));
    return false;
  }
  if (eh.phnum == 0) {
    error = "no program headers";
    return false;
  }
  return true;
}

bool check_load_segment(const tools::ElfSegment &ph, uint64_t file_size, std::string &error) {
  if ((ph.flags & PF_W) && (ph.flags & PF_X)) {
    error = message("segment at 0x%" PRIx64 " is both writable and executable", ph.vaddr);
    return false;
  }
  if (ph.vaddr % ELF_PAGE_SIZE != 0) {
    error = message("segment at 0x%" PRIx64 " is not page-aligned", ph.vaddr);
    return false;
  }
  if (ph.vaddr < ELF_PAGE_SIZE) {
    error = message("segment at 0x%" PRIx64 " overlaps the header page (link the first segment at 0x1000)",
                    ph.vaddr);
    return false;
  }
  if (!tools::range_inside(ph.vaddr, ph.memsz, MAX_IMAGE_END)) {
    error = message("segment at 0x%" PRIx64 " of 0x%" PRIx64 " bytes reaches beyond 4 GiB", ph.vaddr,
                    ph.memsz);
    return false;
  }
  if (ph.filesz > ph.memsz) {
    error = message("segment at 0x%" PRIx64 " has more file bytes than memory bytes", ph.vaddr);
    return false;
  }
  if (!tools::range_inside(ph.offset, ph.filesz, file_size)) {
    error = message("segment at 0x%" PRIx64 " lies outside the file", ph.vaddr);
    return false;
  }
  return true;
}

std::optional<size_t> segment_index_containing(const StaticPie &pie, uint64_t vaddr, uint64_t size) {
  for (size_t i = 0; i < pie.segments.size(); i++) {
    const ElfSegment &s = pie.segments[i];
    if (vaddr >= s.vaddr && tools::range_inside(vaddr - s.vaddr, size, s.memsz)) return i;
  }
  return std::nullopt;
}

bool check_relocations(const StaticPie &pie, std::string &error) {
  for (size_t i = 0; i < pie.relocations.size(); i++) {
    const ElfRelocation &r = pie.relocations[i];
    if (i > 0 && pie.relocations[i - 1].offset + sizeof(uint64_t) > r.offset) {
      error = message("relocations at 0x%" PRIx64 " and 0x%" PRIx64 " overlap", pie.relocations[i - 1].offset,
                      r.offset);
      return false;
    }
    std::optional<size_t> target = segment_index_containing(pie, r.offset, sizeof(uint64_t));
    if (!target) {
      error = message("relocation target 0x%" PRIx64 " lies outside every loadable segment", r.offset);
      return false;
    }
    if (target == pie.dynamic_segment) {
      error = message("relocation target 0x%" PRIx64 " lies in the dynamic-linking segment, which the PE image "
                      "leaves out", r.offset);
      return false;
    }
    if (pie.dynamic_segment) {
      const ElfSegment &d = pie.segments[*pie.dynamic_segment];
      uint64_t value = static_cast<uint64_t>(r.addend);
      if (value >= d.vaddr && value - d.vaddr < d.memsz) {
        error = message("relocation at 0x%" PRIx64 " points into the dynamic-linking segment, which the PE "
                        "image leaves out", r.offset);
        return false;
      }
    }
  }
  return true;
}

}  // namespace

std::optional<std::span<const uint8_t>> segment_bytes_at(const StaticPie &pie, uint64_t vaddr, uint64_t size) {
  for (const ElfSegment &s : pie.segments) {
    if (vaddr >= s.vaddr && tools::range_inside(vaddr - s.vaddr, size, s.bytes.size()))
      return s.bytes.subspan(vaddr - s.vaddr, size);
  }
  return std::nullopt;
}

bool read_static_pie(std::span<const uint8_t> file, StaticPie &out, std::string &error) {
  tools::ElfHeader eh;
  if (!tools::read_elf_header(file, eh, error)) return false;
  if (!check_header(eh, error)) return false;
  std::vector<tools::ElfSegment> headers;
  if (!tools::read_elf_segments(file, eh, headers, error)) return false;

  StaticPie pie;
  pie.entry = eh.entry;
  std::optional<tools::ElfSegment> dynamic;
  for (const tools::ElfSegment &ph : headers) {
    switch (ph.type) {
      case PT_LOAD:
        if (ph.memsz == 0) break;
        if (!check_load_segment(ph, file.size(), error)) return false;
        if (!pie.segments.empty()) {
          const ElfSegment &prev = pie.segments.back();
          if (ph.vaddr < prev.vaddr + prev.memsz) {
            error = message("segment at 0x%" PRIx64 " overlaps or precedes the segment at 0x%" PRIx64, ph.vaddr,
                            prev.vaddr);
            return false;
          }
        }
        pie.segments.push_back({ph.vaddr, ph.memsz, ph.flags, file.subspan(ph.offset, ph.filesz)});
        break;
      case PT_DYNAMIC:
        if (dynamic) {
          error = "more than one dynamic table";
          return false;
        }
        if (!tools::range_inside(ph.offset, ph.filesz, file.size())) {
          error = "the dynamic table lies outside the file";
          return false;
        }
        dynamic = ph;
        break;
      case PT_INTERP:
        error = "has a program interpreter: not a static executable";
        return false;
      case PT_TLS:
        error = "has thread-local storage, which an EFI application cannot have";
        return false;
      default:
        break;
    }
  }
  if (pie.segments.empty()) {
    error = "no loadable segment";
    return false;
  }

  std::optional<size_t> entry_segment = segment_index_containing(pie, pie.entry, 1);
  if (!entry_segment || !(pie.segments[*entry_segment].flags & PF_X)) {
    error = message("entry point 0x%" PRIx64 " is not inside an executable segment", pie.entry);
    return false;
  }

  if (dynamic) {
    // With the stub's linker script the dynamic table and the relocations have a read-only
    // segment of their own; a dynamic table inside data or code leaves every segment in.
    std::optional<size_t> holder = segment_index_containing(pie, dynamic->vaddr, dynamic->memsz);
    if (holder && (pie.segments[*holder].flags & (PF_W | PF_X)) == 0) pie.dynamic_segment = holder;
    if (!read_dynamic_relocations(file.subspan(dynamic->offset, dynamic->filesz), pie, error)) return false;
  }
  if (!check_relocations(pie, error)) return false;
  out = std::move(pie);
  return true;
}

}  // namespace corvane::elf2pe
