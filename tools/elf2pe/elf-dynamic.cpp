// The dynamic table of a static PIE and its relocations. The only relocation a PE base
// relocation can express is "add the load address to this 64-bit slot", that is
// R_X86_64_RELATIVE; every other kind refers to symbols and fails the conversion.
#include <algorithm>
#include <cinttypes>

#include "byte-io.h"
#include "elf-image.h"
#include "kernel/include/elf.h"
#include "message.h"

namespace corvane::elf2pe {
namespace {

using namespace zorva;

struct DynamicTags {
  std::optional<uint64_t> rela, relasz, relaent, jmprel, pltrelsz, pltrel, rel, relsz, relr, relrsz;
  bool needed = false;
};

bool read_tags(std::span<const uint8_t> table, DynamicTags &tags, std::string &error) {
  for (uint64_t offset = 0;; offset += sizeof(Elf64_Dyn)) {
    Elf64_Dyn dyn;
    if (!tools::read_at(table, offset, dyn)) {
      error = "the dynamic table has no DT_NULL end";
      return false;
    }
    std::optional<uint64_t> *slot = nullptr;
    switch (dyn.d_tag) {
      case DT_NULL: return true;
      case DT_NEEDED: tags.needed = true; break;
      case DT_RELA: slot = &tags.rela; break;
      case DT_RELASZ: slot = &tags.relasz; break;
      case DT_RELAENT: slot = &tags.relaent; break;
      case DT_JMPREL: slot = &tags.jmprel; break;
      case DT_PLTRELSZ: slot = &tags.pltrelsz; break;
      case DT_PLTREL: slot = &tags.pltrel; break;
      case DT_REL: slot = &tags.rel; break;
      case DT_RELSZ: slot = &tags.relsz; break;
      case DT_RELR: slot = &tags.relr; break;
      case DT_RELRSZ: slot = &tags.relrsz; break;
      default: break;
    }
    if (slot) {
      if (*slot) {
        error = message("the dynamic table repeats tag %" PRId64, dyn.d_tag);
        return false;
      }
      *slot = dyn.d_val;
    }
  }
}

// Appends the entries of one RELA table at `vaddr`, `size` bytes long.
bool read_rela_table(StaticPie &pie, const char *what, uint64_t vaddr, uint64_t size, std::string &error) {
  if (size % sizeof(Elf64_Rela) != 0) {
    error = message("the %s table size %" PRIu64 " is not a multiple of %zu", what, size, sizeof(Elf64_Rela));
    return false;
  }
  std::optional<std::span<const uint8_t>> bytes = segment_bytes_at(pie, vaddr, size);
  if (!bytes) {
    error = message("the %s table at 0x%" PRIx64 " lies outside the file", what, vaddr);
    return false;
  }
  for (uint64_t offset = 0; offset < size; offset += sizeof(Elf64_Rela)) {
    Elf64_Rela rela;
    if (!tools::read_at(*bytes, offset, rela)) {  // unreachable: the size is checked above
      error = "truncated relocation table";
      return false;
    }
    uint32_t type = ELF64_R_TYPE(rela.r_info);
    if (type == R_X86_64_NONE) continue;
    if (type != R_X86_64_RELATIVE) {
      error = message("dynamic relocation %s (type %u) at 0x%" PRIx64
                      " cannot become a PE base relocation; only R_X86_64_RELATIVE can",
                      x86_64_relocation_name(type), type, rela.r_offset);
      return false;
    }
    pie.relocations.push_back({rela.r_offset, rela.r_addend});
  }
  return true;
}

}  // namespace

const char *x86_64_relocation_name(uint32_t type) {
  static constexpr const char *names[] = {
      "R_X86_64_NONE",           "R_X86_64_64",          "R_X86_64_PC32",        "R_X86_64_GOT32",
      "R_X86_64_PLT32",          "R_X86_64_COPY",        "R_X86_64_GLOB_DAT",    "R_X86_64_JUMP_SLOT",
      "R_X86_64_RELATIVE",       "R_X86_64_GOTPCREL",    "R_X86_64_32",          "R_X86_64_32S",
      "R_X86_64_16",             "R_X86_64_PC16",        "R_X86_64_8",           "R_X86_64_PC8",
      "R_X86_64_DTPMOD64",       "R_X86_64_DTPOFF64",    "R_X86_64_TPOFF64",     "R_X86_64_TLSGD",
      "R_X86_64_TLSLD",          "R_X86_64_DTPOFF32",    "R_X86_64_GOTTPOFF",    "R_X86_64_TPOFF32",
      "R_X86_64_PC64",           "R_X86_64_GOTOFF64",    "R_X86_64_GOTPC32",     "R_X86_64_GOT64",
      "R_X86_64_GOTPCREL64",     "R_X86_64_GOTPC64",     "R_X86_64_GOTPLT64",    "R_X86_64_PLTOFF64",
      "R_X86_64_SIZE32",         "R_X86_64_SIZE64",      "R_X86_64_GOTPC32_TLSDESC", "R_X86_64_TLSDESC_CALL",
      "R_X86_64_TLSDESC",        "R_X86_64_IRELATIVE",   "R_X86_64_RELATIVE64",  nullptr,
      nullptr,                   "R_X86_64_GOTPCRELX",   "R_X86_64_REX_GOTPCRELX",
  };
  if (type < std::size(names) && names[type]) return names[type];
  return "unknown";
}

bool read_dynamic_relocations(std::span<const uint8_t> dynamic_table, StaticPie &pie, std::string &error) {
  DynamicTags tags;
  if (!read_tags(dynamic_table, tags, error)) return false;
  if (tags.needed) {
    error = "needs shared libraries: not a static executable";
    return false;
  }
  if (tags.rel.value_or(0) != 0 || tags.relsz.value_or(0) != 0) {
    error = "has REL relocations, which x86-64 does not use";
    return false;
  }
  if (tags.relr.value_or(0) != 0 || tags.relrsz.value_or(0) != 0) {
    error = "has packed relative relocations (DT_RELR); link without --pack-dyn-relocs=relr";
    return false;
  }
  if (tags.rela || tags.relasz) {
    if (!tags.rela || !tags.relasz) {
      error = "the dynamic table has only one of DT_RELA and DT_RELASZ";
      return false;
    }
    if (tags.relaent.value_or(0) != sizeof(Elf64_Rela)) {
      error = message("relocation entry size %" PRIu64 ", expected %zu", tags.relaent.value_or(0),
                      sizeof(Elf64_Rela));
      return false;
    }
    if (!read_rela_table(pie, "relocation", *tags.rela, *tags.relasz, error)) return false;
  }
  if (tags.pltrelsz.value_or(0) != 0) {
    if (!tags.jmprel || tags.pltrel != static_cast<uint64_t>(DT_RELA)) {
      error = "the PLT relocations are not a RELA table";
      return false;
    }
    if (!read_rela_table(pie, "PLT relocation", *tags.jmprel, *tags.pltrelsz, error)) return false;
  }
  std::sort(pie.relocations.begin(), pie.relocations.end(),
            [](const ElfRelocation &a, const ElfRelocation &b) { return a.offset < b.offset; });
  return true;
}

}  // namespace corvane::elf2pe
