// Whole-file reads and writes for the host tools, with the reason of a failure in words.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace corvane::tools {

// Reads the whole file. On failure returns false with `error` set to
// "cannot read PATH: REASON", where REASON is "is a directory" or the system's text.
[[nodiscard]] bool read_file(const std::string &path, std::vector<uint8_t> &out, std::string &error);

// Writes the bytes through PATH.tmp renamed into place, so a failed run never leaves a
// partial file behind. On failure returns false with `error` set to
// "cannot write PATH: REASON".
[[nodiscard]] bool write_file(const std::string &path, std::span<const uint8_t> bytes, std::string &error);

}  // namespace corvane::tools
