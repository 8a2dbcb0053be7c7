// Test helper: an independent, bounds-checked reading of a PE32+ image as the tests see it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fundamental/pe-format.h"

namespace corvane::test {

struct PeSectionView {
  std::string name;
  corvane::PeSectionHeader header;
  std::span<const uint8_t> raw;  // SizeOfRawData bytes in the file
};

struct PeView {
  corvane::DosHeader dos;
  corvane::PeHeader64 pe;
  uint64_t headers_end = 0;  // end of the section table in the file
  std::vector<PeSectionView> sections;
  std::vector<uint32_t> dir64_targets;  // from the base-relocation directory, in table order

  const PeSectionView *section(const std::string &name) const;
  const PeSectionView *section_at(uint64_t rva, uint64_t size) const;
  // Reads from the section bytes the loader would place at rva (zero beyond the raw data).
  std::optional<uint64_t> read_u64(uint32_t rva) const;
};

// Parses `file`; false with a reason when it is not a well-formed PE32+ image.
bool parse_pe(std::span<const uint8_t> file, PeView &view, std::string &error);

}  // namespace corvane::test
