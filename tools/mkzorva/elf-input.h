// The ELF files the image assembler reads, through the tools' shared reader: each link and
// the kernel proper must be of the machine its class implies (i386 or x86-64).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "byte-io.h"
#include "elf-reader.h"

namespace zorva::mkzorva {

using corvane::tools::align_up;
using corvane::tools::ElfFile;
using corvane::tools::ElfSection;
using corvane::tools::ElfSegment;
using corvane::tools::range_inside;
using corvane::tools::read_at;
using corvane::tools::write_at;

// read_elf, refusing an ELF64 file for another machine than x86-64 and an ELF32 file for
// another than i386.
[[nodiscard]] bool parse_elf(std::span<const uint8_t> bytes, ElfFile& out, std::string& error);

}  // namespace zorva::mkzorva
