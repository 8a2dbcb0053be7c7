// ELF64 records and constants that elf2pe reads (x86-64, little-endian).
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvane::elf {

struct Elf64_Ehdr {
  uint8_t e_ident[16];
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
static_assert(offsetof(Elf64_Ehdr, e_entry) == 24);
static_assert(offsetof(Elf64_Ehdr, e_phoff) == 32);
static_assert(offsetof(Elf64_Ehdr, e_phentsize) == 54);
static_assert(offsetof(Elf64_Ehdr, e_phnum) == 56);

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
static_assert(offsetof(Elf64_Phdr, p_vaddr) == 16);
static_assert(offsetof(Elf64_Phdr, p_memsz) == 40);

struct Elf64_Dyn {
  int64_t d_tag;
  uint64_t d_val;
};
static_assert(sizeof(Elf64_Dyn) == 16);

struct Elf64_Rela {
  uint64_t r_offset;
  uint64_t r_info;
  int64_t r_addend;
};
static_assert(sizeof(Elf64_Rela) == 24);

constexpr uint32_t elf64_r_type(uint64_t info) { return static_cast<uint32_t>(info); }
constexpr uint32_t elf64_r_sym(uint64_t info) { return static_cast<uint32_t>(info >> 32); }
constexpr uint64_t elf64_r_info(uint32_t sym, uint32_t type) { return (uint64_t{sym} << 32) | type; }

inline constexpr uint8_t ELFMAG[4] = {0x7f, 'E', 'L', 'F'};
inline constexpr size_t EI_CLASS = 4;
inline constexpr size_t EI_DATA = 5;
inline constexpr size_t EI_VERSION = 6;
inline constexpr uint8_t ELFCLASS64 = 2;
inline constexpr uint8_t ELFDATA2LSB = 1;
inline constexpr uint8_t EV_CURRENT = 1;

inline constexpr uint16_t ET_EXEC = 2;
inline constexpr uint16_t ET_DYN = 3;
inline constexpr uint16_t EM_X86_64 = 62;

inline constexpr uint32_t PT_NULL = 0;
inline constexpr uint32_t PT_LOAD = 1;
inline constexpr uint32_t PT_DYNAMIC = 2;
inline constexpr uint32_t PT_INTERP = 3;
inline constexpr uint32_t PT_TLS = 7;

inline constexpr uint32_t PF_X = 1;
inline constexpr uint32_t PF_W = 2;
inline constexpr uint32_t PF_R = 4;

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

inline constexpr uint32_t R_X86_64_NONE = 0;
inline constexpr uint32_t R_X86_64_64 = 1;
inline constexpr uint32_t R_X86_64_GLOB_DAT = 6;
inline constexpr uint32_t R_X86_64_JUMP_SLOT = 7;
inline constexpr uint32_t R_X86_64_RELATIVE = 8;
inline constexpr uint32_t R_X86_64_IRELATIVE = 37;

}  // namespace corvane::elf
