// Synthetic PE images for host tests and fuzz seeds: every header field that a reader
// checks can be chosen, so a test can build exactly the damaged image it needs.
//
//   pe_builder::Image img;
//   img.sections.push_back({.name = ".zorva", .data = bytes});
//   std::vector<uint8_t> file = pe_builder::build(img);   // the file
//   std::vector<uint8_t> mem = pe_builder::load(file);    // as a loader places it
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fundamental/pe-format.h"

namespace pe_builder {

struct Section {
  std::string name;  // written as is, NUL-padded to 8 bytes (longer names are cut at 8)
  std::vector<uint8_t> data;
  std::optional<uint32_t> virtual_size;         // default: data.size()
  std::optional<uint32_t> virtual_address;      // default: after the previous section, aligned
  std::optional<uint32_t> size_of_raw_data;     // default: data.size() rounded to file_alignment
  std::optional<uint32_t> pointer_to_raw_data;  // default: where data is written
  uint32_t characteristics = corvane::IMAGE_SCN_CNT_INITIALIZED_DATA | corvane::IMAGE_SCN_MEM_READ;
};

struct Image {
  uint16_t machine = corvane::IMAGE_FILE_MACHINE_AMD64;
  uint16_t magic = corvane::IMAGE_NT_OPTIONAL_HDR64_MAGIC;
  std::optional<uint16_t> size_of_optional_header;  // default: the whole header of this magic
  uint32_t number_of_rva_and_sizes = corvane::IMAGE_NUMBEROF_DIRECTORY_ENTRIES;
  std::optional<uint16_t> number_of_sections;  // default: sections.size()
  uint32_t e_lfanew = 0x80;
  uint64_t image_base = 0;
  uint32_t section_alignment = 0x1000;
  uint32_t file_alignment = 0x200;
  std::optional<uint32_t> size_of_image;  // default: end of the last section, aligned
  uint16_t major_image_version = 0;
  uint16_t subsystem = corvane::IMAGE_SUBSYSTEM_EFI_APPLICATION;
  std::array<corvane::PeDataDirectory, corvane::IMAGE_NUMBEROF_DIRECTORY_ENTRIES> data_directories{};
  std::vector<Section> sections;
};

// The file bytes.
std::vector<uint8_t> build(const Image &image);

// The image as a loader places it: SizeOfImage bytes (at least the headers), the headers at
// 0 and each section's raw bytes (min(VirtualSize, SizeOfRawData), as far as the file holds
// them) at its VirtualAddress, the rest zero. Meant for files from build().
std::vector<uint8_t> load(std::span<const uint8_t> file);

// Helpers for tests: a byte vector from text (without a NUL unless the text has one).
std::vector<uint8_t> bytes(std::string_view text);

}  // namespace pe_builder
