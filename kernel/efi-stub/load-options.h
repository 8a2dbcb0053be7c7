// The kernel command line from the UTF-16 load options of the image's loaded-image
// protocol (the PE entries), measured into PCR 9 as they came.
#pragma once

#include <cstddef>
#include <cstdint>

#include "efi/efi.h"

namespace zorva {

inline constexpr size_t kCommandLineMax = 2047;  // bytes, without the NUL

// When the options are a whole EFI_LOAD_OPTION descriptor (a firmware bug: the boot
// manager passed its Boot#### variable instead of the optional data), points *options and
// *size at its OptionalData (null and 0 when there is none), after two warnings printed
// once per boot. Anything else is left alone.
void stub_load_options_quirk(const uint8_t **options, uint32_t *size);

// Set once the descriptor warnings have been printed (tests reset it).
extern bool stub_load_options_warned;

// Offset of OptionalData when [options, options + size) is a whole load-option
// descriptor, or -1. Reads nothing outside the range.
int64_t stub_load_option_payload_offset(const uint8_t *options, uint32_t size);

struct CommandLineLength {
  size_t bytes;    // UTF-8 bytes to take
  bool truncated;  // the text was longer than kCommandLineMax: cut at the last blank
};

// UTF-8 length of the command line in count UTF-16 units (read bytewise: they need not
// be aligned): up to a NUL or newline unit, a lone surrogate counted as the 3 bytes of
// U+FFFD, a high surrogate in the last unit left out. Longer than kCommandLineMax: cut
// at the last blank outside double quotes (0 when there is none).
CommandLineLength stub_cmdline_utf8_length(const uint8_t *units, size_t count);

// The 8-bit command line of the options [options, options + size) (null: empty), in a
// new EfiLoaderData pool buffer; null when the allocation fails. Prints the truncation
// error when it cuts. No measurement, no quirk.
char *stub_utf16_options_to_cmdline(const uint8_t *options, uint32_t size);

// Measures the raw load options into PCR 9, applies the descriptor quirk and converts
// them. Null when a pool allocation fails. Null options with a non-zero size count as
// empty.
char *stub_convert_cmdline(const EFI_LOADED_IMAGE_PROTOCOL *image);

}  // namespace zorva
