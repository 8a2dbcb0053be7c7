#include "build-constants.h"

#include <algorithm>

namespace zorva::mkzorva {
namespace {

bool parse_hex(std::string_view s, uint64_t& out) {
  if (s.size() < 3 || s.size() > 18 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return false;
  uint64_t v = 0;
  for (char c : s.substr(2)) {
    unsigned d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v << 4 | d;
  }
  out = v;
  return true;
}

}  // namespace

bool parse_constants(std::string_view text, ConstantsText& out, std::string& error) {
  out = ConstantsText{};
  size_t line_no = 0;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    line_no++;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    const size_t eq = line.find('=');
    uint64_t value;
    if (eq == std::string_view::npos || eq == 0 || !parse_hex(line.substr(eq + 1), value)) {
      error = "constants line " + std::to_string(line_no) + " is not name=0xHEX";
      return false;
    }
    const std::string_view name = line.substr(0, eq);
    struct Field {
      std::string_view name;
      std::optional<uint64_t> ConstantsText::*member;
    };
    static constexpr Field kFields[] = {
        {"output_len", &ConstantsText::output_len},
        {"kernel_total_size", &ConstantsText::kernel_total_size},
        {"reloc_bound", &ConstantsText::reloc_bound},
        {"kernel_text_size", &ConstantsText::kernel_text_size},
        {"init_text_offset", &ConstantsText::init_text_offset},
        {"init_text_size", &ConstantsText::init_text_size},
        {"link_address_phys", &ConstantsText::link_address_phys},
        {"link_address_virt", &ConstantsText::link_address_virt},
    };
    for (const Field& f : kFields)
      if (f.name == name) out.*f.member = value;
  }
  return true;
}

bool resolve_constants(const ConstantsText& text, const ElfFile& kernel, payload_constants& out,
                       std::string& error) {
  out = payload_constants{};
  out.link_address_phys = text.link_address_phys.value_or(LOAD_PHYSICAL_ADDR);
  out.link_address_virt = text.link_address_virt.value_or(KERNEL_LINK_VIRT);
  if (out.link_address_phys != LOAD_PHYSICAL_ADDR || out.link_address_virt != KERNEL_LINK_VIRT) {
    error = "the kernel proper must be linked at physical 0x1000000 and virtual 0xffffffff81000000";
    return false;
  }
  uint64_t total = 0, filled = 0;
  std::vector<const ElfSegment*> exec;
  for (const ElfSegment& s : kernel.segments) {
    if (s.type != PT_LOAD) continue;
    if (s.paddr < LOAD_PHYSICAL_ADDR || s.paddr - LOAD_PHYSICAL_ADDR > UINT32_MAX || s.memsz > UINT32_MAX) {
      error = "kernel proper segment outside the physical link range";
      return false;
    }
    total = std::max(total, s.paddr - LOAD_PHYSICAL_ADDR + s.memsz);
    filled = std::max(filled, s.paddr - LOAD_PHYSICAL_ADDR + s.filesz);
    if (s.flags & PF_X) exec.push_back(&s);
  }
  if (total == 0) {
    error = "kernel proper has no loadable segment";
    return false;
  }
  out.kernel_total_size = text.kernel_total_size.value_or(total);
  out.reloc_bound = text.reloc_bound.value_or(filled);
  const uint64_t text_size = exec.empty() ? 0 : exec[0]->memsz;
  out.kernel_text_size = text.kernel_text_size.value_or(text_size);
  out.init_text_offset = text.init_text_offset.value_or(exec.size() > 1 ? exec[1]->paddr - LOAD_PHYSICAL_ADDR : 0);
  out.init_text_size = text.init_text_size.value_or(exec.size() > 1 ? exec[1]->memsz : text_size);
  if (out.kernel_total_size < total) {
    error = "kernel_total_size is smaller than the kernel proper's segments";
    return false;
  }
  return true;
}

}  // namespace zorva::mkzorva
