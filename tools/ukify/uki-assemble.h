// Assembling a unified kernel image: payload sections appended to a stub PE image.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace corvane::ukify {

struct Payload {
  std::string name;  // section name, 1 to 8 bytes
  std::vector<uint8_t> data;
};

// Appends the payloads to the stub's sections, in the given order: each at the next 4 KiB
// boundary of the image (or the stub's larger SectionAlignment) and at the next
// FileAlignment boundary of the file, as initialised read-only data. Updates
// NumberOfSections, SizeOfImage, SizeOfInitializedData and the section table, moving the
// stub's section data further into the file when the table needs more room. A ".profile"
// payload opens a profile group; a name given twice in one group (or in the base group
// when the stub has it) is refused, since the stub would only ever see the first, except
// .dtbauto and .efifw, of which the stub chooses one by hardware id (kept in the order
// given). A stub without the converter's .cvmagic section is refused.
// On failure returns false and sets `error` to a one-line reason.
[[nodiscard]] bool assemble_uki(std::span<const uint8_t> stub, std::span<const Payload> payloads,
                                std::vector<uint8_t> &out, std::string &error);

// An add-on: the payloads appended the same way to our minimal PE image (addon-base.h).
[[nodiscard]] bool assemble_addon(std::span<const Payload> payloads, std::vector<uint8_t> &out, std::string &error);

}  // namespace corvane::ukify
