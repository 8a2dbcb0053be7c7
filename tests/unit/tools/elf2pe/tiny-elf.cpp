#include "tiny-elf.h"

#include <cstring>

namespace corvane::test {

using namespace zorva;

TinyElf::TinyElf() {
  ehdr.e_ident[0] = ELFMAG0;
  ehdr.e_ident[1] = ELFMAG1;
  ehdr.e_ident[2] = ELFMAG2;
  ehdr.e_ident[3] = ELFMAG3;
  ehdr.e_ident[EI_CLASS] = ELFCLASS64;
  ehdr.e_ident[EI_DATA] = ELFDATA2LSB;
  ehdr.e_ident[EI_VERSION] = EV_CURRENT;
  ehdr.e_type = ET_DYN;
  ehdr.e_machine = EM_X86_64;
  ehdr.e_version = EV_CURRENT;
  ehdr.e_entry = TEXT_VADDR + 4;
  ehdr.e_phoff = sizeof(Elf64_Ehdr);
  ehdr.e_ehsize = sizeof(Elf64_Ehdr);
  ehdr.e_phentsize = sizeof(Elf64_Phdr);

  phdrs.push_back({PT_LOAD, PF_R | PF_X, TEXT_OFFSET, TEXT_VADDR, TEXT_VADDR, TEXT_SIZE, TEXT_SIZE, 0x1000});
  phdrs.push_back({PT_LOAD, PF_R | PF_W, DATA_OFFSET, DATA_VADDR, DATA_VADDR, DATA_FILESZ, DATA_MEMSZ, 0x1000});
  phdrs.push_back({PT_LOAD, PF_R, DYN_OFFSET, DYN_VADDR, DYN_VADDR, 0, 0, 0x1000});
  phdrs.push_back({PT_DYNAMIC, PF_R, DYN_OFFSET, DYN_VADDR, DYN_VADDR, 0, 0, 8});

  dynamic = {{DT_RELA, 0}, {DT_RELASZ, 0}, {DT_RELAENT, sizeof(Elf64_Rela)}, {DT_NULL, 0}};
  relas = {{DATA_VADDR, ELF64_R_INFO(0, R_X86_64_RELATIVE), static_cast<int64_t>(TEXT_VADDR)},
           {DATA_VADDR + 0x10, ELF64_R_INFO(0, R_X86_64_RELATIVE), static_cast<int64_t>(DATA_VADDR + 0x1000)}};
  sync_dynamic();
}

void TinyElf::sync_dynamic() {
  for (Elf64_Dyn &d : dynamic) {
    if (d.d_tag == DT_RELA) d.d_val = rela_vaddr();
    if (d.d_tag == DT_RELASZ) d.d_val = relas.size() * sizeof(Elf64_Rela);
  }
  uint64_t dyn_bytes = dynamic.size() * sizeof(Elf64_Dyn);
  uint64_t total = dyn_bytes + relas.size() * sizeof(Elf64_Rela);
  phdrs[DYNREL].p_filesz = phdrs[DYNREL].p_memsz = total;
  phdrs[DYNAMIC].p_filesz = phdrs[DYNAMIC].p_memsz = dyn_bytes;
  ehdr.e_phnum = static_cast<uint16_t>(phdrs.size());
}

std::vector<uint8_t> TinyElf::bytes() const {
  uint64_t dyn_bytes = dynamic.size() * sizeof(Elf64_Dyn);
  std::vector<uint8_t> out(DYN_OFFSET + dyn_bytes + relas.size() * sizeof(Elf64_Rela), 0);
  std::memcpy(out.data(), &ehdr, sizeof(ehdr));
  if (ehdr.e_phoff <= out.size() && phdrs.size() * sizeof(Elf64_Phdr) <= out.size() - ehdr.e_phoff)
    std::memcpy(out.data() + ehdr.e_phoff, phdrs.data(), phdrs.size() * sizeof(Elf64_Phdr));
  std::memset(out.data() + TEXT_OFFSET, 0x90, TEXT_SIZE);  // nop
  out[TEXT_OFFSET + TEXT_SIZE - 1] = 0xc3;                 // ret
  for (uint64_t i = 0; i < DATA_FILESZ; i++) out[DATA_OFFSET + i] = static_cast<uint8_t>(0xa0 + i);
  std::memcpy(out.data() + DYN_OFFSET, dynamic.data(), dyn_bytes);
  std::memcpy(out.data() + DYN_OFFSET + dyn_bytes, relas.data(), relas.size() * sizeof(Elf64_Rela));
  return out;
}

}  // namespace corvane::test
