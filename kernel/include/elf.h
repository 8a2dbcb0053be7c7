// ELF records of the kernel proper, and the relocation lists that follow it in the
// payload. tools/zorva-relocs writes the payload from a kernel proper ELF; the
// decompressor reads it back. The other tools read their inputs with the same records:
// elf2pe the stub's static PIE (dynamic table, RELA), mkzorva the two links of the kernel
// image (ELF64, and ELF32 for the 16-bit setup). Record and field names as the ELF
// specification gives them; everything is little-endian x86.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorva {

// e_ident
inline constexpr uint8_t ELFMAG0 = 0x7f;
inline constexpr uint8_t ELFMAG1 = 'E';
inline constexpr uint8_t ELFMAG2 = 'L';
inline constexpr uint8_t ELFMAG3 = 'F';
inline constexpr size_t EI_CLASS = 4;
inline constexpr size_t EI_DATA = 5;
inline constexpr size_t EI_VERSION = 6;
inline constexpr size_t EI_NIDENT = 16;
inline constexpr uint8_t ELFCLASS32 = 1;
inline constexpr uint8_t ELFCLASS64 = 2;
inline constexpr uint8_t ELFDATA2LSB = 1;
inline constexpr uint8_t EV_CURRENT = 1;

inline constexpr uint16_t ET_EXEC = 2;
inline constexpr uint16_t ET_DYN = 3;
inline constexpr uint16_t EM_386 = 3;
inline constexpr uint16_t EM_X86_64 = 62;

struct Elf64_Ehdr {
  uint8_t e_ident[EI_NIDENT];
  uint16_t e_type;
  uint16_t e_machine;
  uint32_t e_version;
  uint64_t e_entry;
  uint64_t e_phoff;
  uint64_t e_shoff;
  uint32_t e_flags;
  uint16_t e_ehsize;
  uint16_t e_phentsize;
  uint16_t e_phnum;
  uint16_t e_shentsize;
  uint16_t e_shnum;
  uint16_t e_shstrndx;
};
static_assert(sizeof(Elf64_Ehdr) == 64);
static_assert(offsetof(Elf64_Ehdr, e_type) == 16);
static_assert(offsetof(Elf64_Ehdr, e_machine) == 18);
static_assert(offsetof(Elf64_Ehdr, e_entry) == 24);
static_assert(offsetof(Elf64_Ehdr, e_phoff) == 32);
static_assert(offsetof(Elf64_Ehdr, e_shoff) == 40);
static_assert(offsetof(Elf64_Ehdr, e_phentsize) == 54);
static_assert(offsetof(Elf64_Ehdr, e_phnum) == 56);
static_assert(offsetof(Elf64_Ehdr, e_shentsize) == 58);
static_assert(offsetof(Elf64_Ehdr, e_shnum) == 60);

inline constexpr uint32_t PT_LOAD = 1;
inline constexpr uint32_t PT_DYNAMIC = 2;
inline constexpr uint32_t PT_INTERP = 3;
inline constexpr uint32_t PT_TLS = 7;
inline constexpr uint32_t PF_X = 1;
inline constexpr uint32_t PF_W = 2;
inline constexpr uint32_t PF_R = 4;

struct Elf64_Phdr {
  uint32_t p_type;
  uint32_t p_flags;
  uint64_t p_offset;
  uint64_t p_vaddr;
  uint64_t p_paddr;
  uint64_t p_filesz;
  uint64_t p_memsz;
  uint64_t p_align;
};
static_assert(sizeof(Elf64_Phdr) == 56);
static_assert(offsetof(Elf64_Phdr, p_flags) == 4);
static_assert(offsetof(Elf64_Phdr, p_offset) == 8);
static_assert(offsetof(Elf64_Phdr, p_vaddr) == 16);
static_assert(offsetof(Elf64_Phdr, p_paddr) == 24);
static_assert(offsetof(Elf64_Phdr, p_filesz) == 32);
static_assert(offsetof(Elf64_Phdr, p_memsz) == 40);
static_assert(offsetof(Elf64_Phdr, p_align) == 48);

inline constexpr uint32_t SHT_SYMTAB = 2;
inline constexpr uint32_t SHT_RELA = 4;
inline constexpr uint32_t SHT_NOBITS = 8;
inline constexpr uint32_t SHT_REL = 9;
inline constexpr uint64_t SHF_ALLOC = 0x2;

inline constexpr uint16_t SHN_UNDEF = 0;
inline constexpr uint16_t SHN_LORESERVE = 0xff00;
inline constexpr uint16_t SHN_ABS = 0xfff1;
inline constexpr uint16_t SHN_COMMON = 0xfff2;

struct Elf64_Shdr {
  uint32_t sh_name;
  uint32_t sh_type;
  uint64_t sh_flags;
  uint64_t sh_addr;
  uint64_t sh_offset;
  uint64_t sh_size;
  uint32_t sh_link;
  uint32_t sh_info;
  uint64_t sh_addralign;
  uint64_t sh_entsize;
};
static_assert(sizeof(Elf64_Shdr) == 64);
static_assert(offsetof(Elf64_Shdr, sh_type) == 4);
static_assert(offsetof(Elf64_Shdr, sh_flags) == 8);
static_assert(offsetof(Elf64_Shdr, sh_addr) == 16);
static_assert(offsetof(Elf64_Shdr, sh_offset) == 24);
static_assert(offsetof(Elf64_Shdr, sh_size) == 32);
static_assert(offsetof(Elf64_Shdr, sh_link) == 40);
static_assert(offsetof(Elf64_Shdr, sh_info) == 44);
static_assert(offsetof(Elf64_Shdr, sh_entsize) == 56);

struct Elf64_Sym {
  uint32_t st_name;
  uint8_t st_info;
  uint8_t st_other;
  uint16_t st_shndx;
  uint64_t st_value;
  uint64_t st_size;
};
static_assert(sizeof(Elf64_Sym) == 24);
static_assert(offsetof(Elf64_Sym, st_shndx) == 6);
static_assert(offsetof(Elf64_Sym, st_value) == 8);

struct Elf64_Rela {
  uint64_t r_offset;
  uint64_t r_info;  // symbol index << 32 | type
  int64_t r_addend;
};
static_assert(sizeof(Elf64_Rela) == 24);
static_assert(offsetof(Elf64_Rela, r_info) == 8);
static_assert(offsetof(Elf64_Rela, r_addend) == 16);

constexpr uint32_t ELF64_R_SYM(uint64_t info) { return static_cast<uint32_t>(info >> 32); }
constexpr uint32_t ELF64_R_TYPE(uint64_t info) { return static_cast<uint32_t>(info); }
constexpr uint64_t ELF64_R_INFO(uint32_t sym, uint32_t type) { return (uint64_t{sym} << 32) | type; }

// The dynamic table of a position-independent executable.
struct Elf64_Dyn {
  int64_t d_tag;
  uint64_t d_val;  // d_val or d_ptr
};
static_assert(sizeof(Elf64_Dyn) == 16);
static_assert(offsetof(Elf64_Dyn, d_val) == 8);

inline constexpr int64_t DT_NULL = 0;
inline constexpr int64_t DT_NEEDED = 1;
inline constexpr int64_t DT_PLTRELSZ = 2;
inline constexpr int64_t DT_RELA = 7;
inline constexpr int64_t DT_RELASZ = 8;
inline constexpr int64_t DT_RELAENT = 9;
inline constexpr int64_t DT_REL = 17;
inline constexpr int64_t DT_RELSZ = 18;
inline constexpr int64_t DT_PLTREL = 20;
inline constexpr int64_t DT_JMPREL = 23;
inline constexpr int64_t DT_RELRSZ = 35;
inline constexpr int64_t DT_RELR = 36;

// x86-64 relocation types that may appear in the kernel proper's allocated sections,
// and the dynamic ones of a position-independent executable.
inline constexpr uint32_t R_X86_64_NONE = 0;
inline constexpr uint32_t R_X86_64_64 = 1;
inline constexpr uint32_t R_X86_64_PC32 = 2;
inline constexpr uint32_t R_X86_64_PLT32 = 4;
inline constexpr uint32_t R_X86_64_GLOB_DAT = 6;
inline constexpr uint32_t R_X86_64_JUMP_SLOT = 7;
inline constexpr uint32_t R_X86_64_RELATIVE = 8;
inline constexpr uint32_t R_X86_64_32 = 10;
inline constexpr uint32_t R_X86_64_32S = 11;
inline constexpr uint32_t R_X86_64_PC16 = 13;
inline constexpr uint32_t R_X86_64_PC8 = 15;
inline constexpr uint32_t R_X86_64_PC64 = 24;
inline constexpr uint32_t R_X86_64_SIZE32 = 32;
inline constexpr uint32_t R_X86_64_SIZE64 = 33;
inline constexpr uint32_t R_X86_64_IRELATIVE = 37;

// ELF32 (i386) records: the 16-bit setup of the kernel image is an ELF32 link.
struct Elf32_Ehdr {
  uint8_t e_ident[EI_NIDENT];
  uint16_t e_type;
  uint16_t e_machine;
  uint32_t e_version;
  uint32_t e_entry;
  uint32_t e_phoff;
  uint32_t e_shoff;
  uint32_t e_flags;
  uint16_t e_ehsize;
  uint16_t e_phentsize;
  uint16_t e_phnum;
  uint16_t e_shentsize;
  uint16_t e_shnum;
  uint16_t e_shstrndx;
};
static_assert(sizeof(Elf32_Ehdr) == 52);
static_assert(offsetof(Elf32_Ehdr, e_machine) == 18);
static_assert(offsetof(Elf32_Ehdr, e_entry) == 24);
static_assert(offsetof(Elf32_Ehdr, e_phoff) == 28);
static_assert(offsetof(Elf32_Ehdr, e_shoff) == 32);
static_assert(offsetof(Elf32_Ehdr, e_phentsize) == 42);
static_assert(offsetof(Elf32_Ehdr, e_phnum) == 44);
static_assert(offsetof(Elf32_Ehdr, e_shentsize) == 46);
static_assert(offsetof(Elf32_Ehdr, e_shnum) == 48);
static_assert(offsetof(Elf32_Ehdr, e_shstrndx) == 50);

struct Elf32_Phdr {
  uint32_t p_type;
  uint32_t p_offset;
  uint32_t p_vaddr;
  uint32_t p_paddr;
  uint32_t p_filesz;
  uint32_t p_memsz;
  uint32_t p_flags;
  uint32_t p_align;
};
static_assert(sizeof(Elf32_Phdr) == 32);
static_assert(offsetof(Elf32_Phdr, p_offset) == 4);
static_assert(offsetof(Elf32_Phdr, p_vaddr) == 8);
static_assert(offsetof(Elf32_Phdr, p_paddr) == 12);
static_assert(offsetof(Elf32_Phdr, p_filesz) == 16);
static_assert(offsetof(Elf32_Phdr, p_memsz) == 20);
static_assert(offsetof(Elf32_Phdr, p_flags) == 24);
static_assert(offsetof(Elf32_Phdr, p_align) == 28);

struct Elf32_Shdr {
  uint32_t sh_name;
  uint32_t sh_type;
  uint32_t sh_flags;
  uint32_t sh_addr;
  uint32_t sh_offset;
  uint32_t sh_size;
  uint32_t sh_link;
  uint32_t sh_info;
  uint32_t sh_addralign;
  uint32_t sh_entsize;
};
static_assert(sizeof(Elf32_Shdr) == 40);
static_assert(offsetof(Elf32_Shdr, sh_flags) == 8);
static_assert(offsetof(Elf32_Shdr, sh_addr) == 12);
static_assert(offsetof(Elf32_Shdr, sh_offset) == 16);
static_assert(offsetof(Elf32_Shdr, sh_size) == 20);
static_assert(offsetof(Elf32_Shdr, sh_link) == 24);
static_assert(offsetof(Elf32_Shdr, sh_entsize) == 36);

struct Elf32_Sym {
  uint32_t st_name;
  uint32_t st_value;
  uint32_t st_size;
  uint8_t st_info;
  uint8_t st_other;
  uint16_t st_shndx;
};
static_assert(sizeof(Elf32_Sym) == 16);
static_assert(offsetof(Elf32_Sym, st_value) == 4);
static_assert(offsetof(Elf32_Sym, st_shndx) == 14);

// Relocation lists. The payload is the ELF file, zero padding to a 4-byte boundary (more
// when the placed segments reach past the file's end, so placing them spares the lists),
// then 32-bit little-endian words ending exactly at the payload's end:
//   RELOC_LIST_END, the 64-bit list, RELOC_LIST_END, the 32-bit list
// each list ascending. Read backwards from the end: 32-bit entries up to a RELOC_LIST_END
// word, then 64-bit entries up to the next one. An entry, sign-extended to 64 bits, is the
// link-time virtual address of a slot in the placed kernel proper that holds a link-time
// virtual address (R_X86_64_64 slots in the 64-bit list, R_X86_64_32 and R_X86_64_32S
// slots in the 32-bit list).
inline constexpr uint32_t RELOC_LIST_END = 0;
inline constexpr size_t RELOC_ENTRY_SIZE = 4;
// Link addresses of the kernel proper: physical 16 MiB is virtual 0xffffffff81000000.
inline constexpr uint64_t RELOC_LINK_PHYS = 0x1000000;
inline constexpr uint64_t RELOC_LINK_VIRT = 0xffffffff81000000;
// PT_LOAD segments are aligned to a multiple of this, so a 2 MiB shift keeps them aligned.
inline constexpr uint64_t ELF_SEGMENT_ALIGN = 0x200000;

// Offset of an entry's slot from the kernel proper's load address (negative when the
// entry names an address below the link address).
constexpr int64_t reloc_entry_offset(uint32_t entry) {
  // sign-extend(entry) - RELOC_LINK_VIRT, taken modulo 2^64: the link address lies in the
  // top 2 GiB, so this is sign-extend(entry) + 0x7f000000.
  return static_cast<int64_t>(static_cast<int32_t>(entry)) + static_cast<int64_t>(0 - RELOC_LINK_VIRT);
}
static_assert(reloc_entry_offset(0x81000000) == 0);
static_assert(reloc_entry_offset(0x81000010) == 0x10);
static_assert(reloc_entry_offset(0x80ffffff) == -1);
static_assert(reloc_entry_offset(0x7fffffff) == 0xfeffffff);

}  // namespace zorva
