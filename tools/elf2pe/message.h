// printf-style formatting into a std::string, for error messages.
#pragma once

#include <string>

namespace corvane::elf2pe {

[[gnu::format(printf, 1, 2)]] std::string message(const char *format, ...);

}  // namespace corvane::elf2pe
