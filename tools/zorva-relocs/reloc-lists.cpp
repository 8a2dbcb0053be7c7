#include "reloc-lists.h"

#include <algorithm>
#include <optional>

#include "kernel-elf.h"
#include "hex-text.h"

namespace zorva::relocs {

namespace {

struct Slot {
  uint64_t vaddr;
  uint32_t width;
};

enum class Kind { Skip, Abs64, Abs32, PcRelative, Unsupported };

Kind classify(uint32_t type) {
  switch (type) {
    case R_X86_64_NONE:
    case R_X86_64_SIZE32:
    case R_X86_64_SIZE64:
      return Kind::Skip;
    case R_X86_64_64:
      return Kind::Abs64;
    case R_X86_64_32:
    case R_X86_64_32S:
      return Kind::Abs32;
    case R_X86_64_PC32:
    case R_X86_64_PLT32:
    case R_X86_64_PC16:
    case R_X86_64_PC8:
    case R_X86_64_PC64:
      return Kind::PcRelative;
    default:
      return Kind::Unsupported;
  }
}

// Checks the loaded segments the way the decompressor will place them and derives
// the size constants. Placement moves each PT_LOAD in table order from its file
// offset to p_paddr - 16 MiB inside the output buffer.
bool check_segments(const ElfFile& elf, BuildConstants& c, uint64_t& placed_end, std::string& error) {
  struct Range {
    uint64_t start, size;
  };
  std::vector<const ProgramHeader*> loads;
  for (const ProgramHeader& p : elf.segments) {
    if (p.type == PT_LOAD) loads.push_back(&p);
  }
  if (loads.empty()) {
    error = "no PT_LOAD segment";
    return false;
  }
  uint64_t total = 0, bound = 0;
  std::vector<Range> placed;
  for (size_t i = 0; i < loads.size(); i++) {
    const ProgramHeader& p = *loads[i];
    const std::string what = "PT_LOAD segment at " + hex(p.vaddr);
    if (p.align == 0 || p.align % kSegmentAlign != 0) {
      error = what + ": alignment " + hex(p.align) + " is not a multiple of 2 MiB";
      return false;
    }
    if (p.paddr < kLinkPhys || p.vaddr - p.paddr != kMapOffset) {
      error = what + ": physical address " + hex(p.paddr) +
              " does not match the link map (physical 16 MiB = virtual " + hex(kLinkVirt) + ")";
      return false;
    }
    if (p.filesz > p.memsz || p.memsz > kVirtualWindow || p.paddr - kLinkPhys > kVirtualWindow - p.memsz) {
      error = what + ": size does not fit the kernel's virtual window";
      return false;
    }
    const Range dst{p.paddr - kLinkPhys, p.memsz};
    for (const Range& r : placed) {
      if (dst.start < r.start + r.size && r.start < dst.start + dst.size) {
        error = what + ": overlaps another segment in memory";
        return false;
      }
    }
    placed.push_back(dst);
    // A later segment's file bytes must still be intact when it is moved.
    for (size_t j = i + 1; j < loads.size(); j++) {
      const ProgramHeader& q = *loads[j];
      if (p.filesz != 0 && q.filesz != 0 && dst.start < q.offset + q.filesz && q.offset < dst.start + p.filesz) {
        error = what + ": its placed contents overwrite the file bytes of a later segment";
        return false;
      }
    }
    total = std::max(total, dst.start + p.memsz);
    bound = std::max(bound, dst.start + p.filesz);
  }
  c.kernel_total_size = total;
  c.reloc_bound = bound;
  placed_end = bound;

  std::vector<const ProgramHeader*> exec;
  for (const ProgramHeader* p : loads) {
    if (p->flags & PF_X) exec.push_back(p);
  }
  std::sort(exec.begin(), exec.end(), [](auto* a, auto* b) { return a->paddr < b->paddr; });
  if (exec.empty() || exec[0]->paddr != kLinkPhys) {
    error = "no executable PT_LOAD segment at the load address (physical 16 MiB)";
    return false;
  }
  if (exec.size() > 2) {
    error = "more than two executable PT_LOAD segments (only a text and an init-text range exist)";
    return false;
  }
  c.kernel_text_size = exec[0]->memsz;
  if (exec.size() == 2) {
    c.init_text_offset = exec[1]->paddr - kLinkPhys;
    c.init_text_size = exec[1]->memsz;
  } else {
    // Without a second code range the text range is named twice, so the kernel
    // image never asks the firmware to change an empty range.
    c.init_text_offset = 0;
    c.init_text_size = c.kernel_text_size;
  }
  const uint64_t entry = elf.header.entry;
  bool entry_ok = false;
  for (const ProgramHeader* p : exec) {
    if (entry >= p->paddr && entry - p->paddr < p->filesz) entry_ok = true;
  }
  if (!entry_ok) {
    error = "entry point " + hex(entry) + " is not a physical address inside loaded code";
    return false;
  }
  return true;
}

// The slot's file-backed bytes must be loaded: inside a PT_LOAD's p_filesz part.
bool slot_loaded(const ElfFile& elf, uint64_t vaddr, uint32_t width) {
  for (const ProgramHeader& p : elf.segments) {
    if (p.type == PT_LOAD && vaddr >= p.vaddr && range_inside(vaddr - p.vaddr, width, p.filesz)) return true;
  }
  return false;
}

// Whether an absolute relocation against this symbol moves with the kernel:
// true for symbols of allocated sections, false for absolute and undefined ones.
bool symbol_moves(const ElfFile& elf, const SectionHeader& symtab, uint32_t index, bool& moves, std::string& error) {
  if (index == 0) {  // no symbol: the value is the addend alone
    moves = false;
    return true;
  }
  if (index >= symbol_count(symtab)) {
    error = "symbol index " + dec(index) + " outside the symbol table";
    return false;
  }
  const Symbol s = read_symbol(elf, symtab, index);
  if (s.shndx == SHN_UNDEF || s.shndx == SHN_ABS) {
    moves = false;
    return true;
  }
  if (s.shndx >= SHN_LORESERVE) {
    error = "symbol " + dec(index) + " has an unsupported section index " + hex(s.shndx);
    return false;
  }
  if (s.shndx >= elf.sections.size()) {
    error = "symbol " + dec(index) + " names section " + dec(s.shndx) + ", which does not exist";
    return false;
  }
  moves = (elf.sections[s.shndx].flags & SHF_ALLOC) != 0;
  return true;
}

bool collect_section(const ElfFile& elf, const SectionHeader& rela, std::vector<Slot>& slots, std::string& error) {
  const SectionHeader& target = elf.sections[rela.info];
  if (rela.entsize != kRelaSize || rela.size % kRelaSize != 0) {
    error = "relocation section for the section at " + hex(target.addr) + " has entries of " + dec(rela.entsize) +
            " bytes";
    return false;
  }
  if (rela.link == 0 || rela.link >= elf.sections.size() || elf.sections[rela.link].type != SHT_SYMTAB ||
      elf.sections[rela.link].entsize != kSymSize) {
    error = "relocation section for the section at " + hex(target.addr) + " has no usable symbol table";
    return false;
  }
  const SectionHeader& symtab = elf.sections[rela.link];
  const uint64_t count = rela.size / kRelaSize;
  for (uint64_t i = 0; i < count; i++) {
    const Rela r = read_rela(elf, rela, i);
    const std::string where = " at " + hex(r.offset);
    const Kind kind = classify(r.type);
    if (kind == Kind::Skip) continue;
    if (kind == Kind::Unsupported) {
      error = "unsupported relocation type " + dec(r.type) + where + " in an allocated section";
      return false;
    }
    bool moves = false;
    if (!symbol_moves(elf, symtab, r.sym, moves, error)) {
      error += " (relocation" + where + ")";
      return false;
    }
    if (kind == Kind::PcRelative) {
      // Slot and target move together unless the target is absolute.
      if (!moves) {
        error = "PC-relative relocation" + where + " against an absolute or undefined symbol";
        return false;
      }
      continue;
    }
    if (!moves) continue;
    const uint32_t width = kind == Kind::Abs64 ? 8 : 4;
    if (target.type == SHT_NOBITS || r.offset < target.addr || !range_inside(r.offset - target.addr, width, target.size)) {
      error = "relocation" + where + " lies outside its section [" + hex(target.addr) + ", " +
              hex(target.addr + target.size) + ")";
      return false;
    }
    if (r.offset < kLinkVirt || !slot_loaded(elf, r.offset, width)) {
      error = "relocation" + where + " lies outside the loaded contents of the kernel";
      return false;
    }
    slots.push_back({r.offset, width});
  }
  return true;
}

}  // namespace

bool extract_relocations(std::span<const uint8_t> bytes, Extraction& out, std::string& error) {
  ElfFile elf;
  if (!parse_elf(bytes, elf, error)) return false;
  Extraction ex;
  uint64_t placed_end = 0;
  if (!check_segments(elf, ex.constants, placed_end, error)) return false;

  std::vector<Slot> slots;
  bool any_relocation_section = false;
  for (const SectionHeader& s : elf.sections) {
    if (s.type == SHT_REL || s.type == SHT_RELA) {
      if (s.flags & SHF_ALLOC) {
        error = "the kernel has dynamic relocations; link it as a static, non-PIE executable";
        return false;
      }
      if (s.info == 0 || s.info >= elf.sections.size()) {
        error = "relocation section applies to section " + dec(s.info) + ", which does not exist";
        return false;
      }
      if (!(elf.sections[s.info].flags & SHF_ALLOC)) continue;  // debug information and the like
      if (s.type == SHT_REL) {
        error = "SHT_REL relocation sections are not supported";
        return false;
      }
      any_relocation_section = true;
      if (!collect_section(elf, s, slots, error)) return false;
    }
  }
  if (!any_relocation_section) {
    error = "no relocation sections for loaded code or data; link the kernel with --emit-relocs";
    return false;
  }

  std::sort(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) { return a.vaddr < b.vaddr; });
  for (size_t i = 0; i < slots.size(); i++) {
    const Slot& s = slots[i];
    if (i + 1 < slots.size() && s.vaddr + s.width > slots[i + 1].vaddr) {
      error = "relocations at " + hex(s.vaddr) + " and " + hex(slots[i + 1].vaddr) + " overlap";
      return false;
    }
    // Kept below the zero-filled part: the decompressor only accepts locations up to the bound.
    if (s.vaddr - kLinkVirt + s.width > ex.constants.reloc_bound) {
      error = "relocation at " + hex(s.vaddr) + " lies beyond the relocation bound";
      return false;
    }
    (s.width == 8 ? ex.words64 : ex.words32).push_back(static_cast<uint32_t>(s.vaddr));
  }

  // Placing the segments must not overwrite the lists, which are read afterwards.
  ex.lists_offset = corvane::tools::align_up(std::max<uint64_t>(bytes.size(), placed_end), 4);
  ex.constants.output_len = ex.lists_offset + 4 * (2 + ex.words64.size() + ex.words32.size());
  if (ex.constants.output_len > kVirtualWindow || ex.constants.kernel_total_size > kVirtualWindow) {
    error = "the kernel needs more than the " + hex(kVirtualWindow) + " bytes of its virtual window";
    return false;
  }
  out = std::move(ex);
  return true;
}

std::vector<uint8_t> build_payload(std::span<const uint8_t> elf, const Extraction& ex) {
  std::vector<uint8_t> p(elf.begin(), elf.end());
  p.resize(ex.lists_offset, 0);
  auto put = [&p](uint32_t w) {
    for (int i = 0; i < 4; i++) p.push_back(static_cast<uint8_t>(w >> (8 * i)));
  };
  put(0);
  for (uint32_t w : ex.words64) put(w);
  put(0);
  for (uint32_t w : ex.words32) put(w);
  return p;
}

std::string format_constants(const BuildConstants& c) {
  std::string s;
  auto line = [&s](const char* name, uint64_t v) { s += std::string(name) + "=" + hex(v) + "\n"; };
  line("output_len", c.output_len);
  line("kernel_total_size", c.kernel_total_size);
  line("reloc_bound", c.reloc_bound);
  line("kernel_text_size", c.kernel_text_size);
  line("init_text_offset", c.init_text_offset);
  line("init_text_size", c.init_text_size);
  line("link_address_phys", c.link_address_phys);
  line("link_address_virt", c.link_address_virt);
  return s;
}

bool read_lists_backward(std::span<const uint8_t> payload, std::vector<uint32_t>& words64,
                         std::vector<uint32_t>& words32) {
  std::vector<uint32_t>* lists[2] = {&words32, &words64};
  words64.clear();
  words32.clear();
  size_t pos = payload.size();
  for (std::vector<uint32_t>* list : lists) {
    for (;;) {
      if (pos < 4) return false;
      pos -= 4;
      const uint32_t w = read_le32(payload, pos);
      if (w == 0) break;
      list->push_back(w);
    }
    std::reverse(list->begin(), list->end());
  }
  return true;
}

}  // namespace zorva::relocs
