// A PE file from the builder placed in memory the way firmware loads it, with the
// loaded-image protocol that describes it.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "efi/efi.h"
#include "fundamental/uki.h"
#include "tests/pe-builder/pe-builder.h"

struct LoadedImage {
  explicit LoadedImage(std::span<const uint8_t> file) : memory(pe_builder::load(file)) {
    protocol.ImageBase = memory.data();
    protocol.ImageSize = memory.size();
  }
  explicit LoadedImage(const pe_builder::Image &image) : LoadedImage(pe_builder::build(image)) {}

  // The bytes of a located section, as text.
  std::string text(const corvane::SectionExtent &s) const {
    if (!corvane::section_present(s)) return "<absent>";
    return std::string(reinterpret_cast<const char *>(memory.data() + s.memory_offset), s.memory_size);
  }

  std::vector<uint8_t> memory;
  EFI_LOADED_IMAGE_PROTOCOL protocol{};
};

inline pe_builder::Section text_section(std::string name, std::string_view contents) {
  return pe_builder::Section{.name = std::move(name), .data = pe_builder::bytes(contents)};
}
