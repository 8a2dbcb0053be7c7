// The stub's arguments: shell words or UTF-16 load options, with an optional leading
// profile selector ("@" and a decimal number) in front of the kernel command line.
//
// API summary
//   process_arguments(stub_image, loaded_image, &profile, &cmdline)
//       profile 0 and no command line unless the arguments say otherwise.
//   parse_profile_from_argument(word, &profile)   a whole shell word "@N".
//   parse_profile_from_cmdline(&text, &profile)   "@N" then NUL or one blank; the text is
//                                                 replaced by what follows.
//   parse_number16(s, &value, &end)               decimal digits that fit 32 bits.
#pragma once

#include <cstdint>

#include "efi/efi.h"

namespace corvane {

// From the shell-parameters protocol on stub_image when there is one, else from the load
// options (binary options, holding a unit below 0x20 before their NUL, are ignored). The
// command line is a new pool string for the caller, or null for none; load options are
// sanitised (sanitize_spaces16), shell words are joined with one blank and kept as they are.
void process_arguments(EFI_HANDLE stub_image, const EFI_LOADED_IMAGE_PROTOCOL *loaded_image, uint32_t *ret_profile,
                       char16_t **ret_cmdline);

// True when word is "@" and a number that runs to the word's end; *ret_profile is then set.
[[nodiscard]] bool parse_profile_from_argument(const char16_t *word, uint32_t *ret_profile);

// True when *cmdline starts with "@" and a number followed by its NUL or a blank; then
// *ret_profile is set and *cmdline (a pool string) is replaced by the text after that one
// blank (an empty string when the number ends the text). Otherwise nothing changes.
[[nodiscard]] bool parse_profile_from_cmdline(char16_t **cmdline, uint32_t *ret_profile);

// At least one digit 0-9, accumulated without overflow, at most 4294967295; no sign.
// Parsing stops at the first non-digit, which *ret_end (may be null) then points at.
// Outputs are written only on success.
[[nodiscard]] bool parse_number16(const char16_t *s, uint32_t *ret_value, const char16_t **ret_end);

}  // namespace corvane
