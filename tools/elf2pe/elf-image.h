// Reading a static position-independent x86-64 ELF executable: its loadable segments, its
// entry point and its relative relocations, checked against each other.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvane::elf2pe {

struct ElfSegment {
  uint64_t vaddr = 0;
  uint64_t memsz = 0;
  uint32_t flags = 0;               // PF_R | PF_W | PF_X
  std::span<const uint8_t> bytes;   // the p_filesz bytes of the file; the rest is zero
};

// One R_X86_64_RELATIVE relocation: the 64-bit slot at `offset` holds image base + addend.
struct ElfRelocation {
  uint64_t offset = 0;
  int64_t addend = 0;
};

struct StaticPie {
  uint64_t entry = 0;
  std::vector<ElfSegment> segments;   // PT_LOAD, ascending and disjoint, all page-aligned
  // Index into `segments` of the read-only segment that holds the dynamic table and the
  // relocations. It is no part of the PE image: base relocations replace it.
  std::optional<size_t> dynamic_segment;
  std::vector<ElfRelocation> relocations;  // ascending by offset, no two at one offset
};

inline constexpr uint64_t ELF_PAGE_SIZE = 0x1000;

// Parses `file` into `out`. On failure returns false and sets `error` to a one-line reason.
[[nodiscard]] bool read_static_pie(std::span<const uint8_t> file, StaticPie &out, std::string &error);

// Reads the dynamic table (the file bytes of PT_DYNAMIC) and fills `out.relocations`, with
// `out.segments` already read: every relocation must be R_X86_64_RELATIVE (or a no-op).
// Part of read_static_pie; separate so the relocation rules stand on their own.
[[nodiscard]] bool read_dynamic_relocations(std::span<const uint8_t> dynamic_table, StaticPie &out,
                                            std::string &error);

// The file bytes of [vaddr, vaddr + size) when they lie inside the file part of one segment.
std::optional<std::span<const uint8_t>> segment_bytes_at(const StaticPie &pie, uint64_t vaddr, uint64_t size);

// "R_X86_64_GLOB_DAT" for 6, and so on; "unknown" for a number without a name.
const char *x86_64_relocation_name(uint32_t type);

}  // namespace corvane::elf2pe
