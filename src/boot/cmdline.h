// Settling the kernel command line: the passed text or the image's own .cmdline, then the
// add-on text, the SMBIOS extra and console= entries for the consoles the firmware uses.
//
// API summary
//   settle_command_line(loaded_image, sections, &cmdline, &parameters_measured)
//       first half: keep (and measure) the passed text, take .cmdline, or drop it.
//   settle_command_line(&cmdline, cmdline_addons, &parameters_measured)
//       second half: append the add-on text and the SMBIOS extra (each measured), then
//       the console= entries (not measured).
//   cmdline_append_console(&cmdline)   serial/hvc0/tty0 entries unless console= is there.
//   has_graphics_output()              a graphics output protocol exists.
//
// The command line is a pool string owned by the caller, or null for none; an empty one
// counts as none. The measurement answers are folded into parameters_measured.
#pragma once

#include "efi/efi.h"
#include "fundamental/uki.h"

namespace corvane {

// The passed text is used when Secure Boot is off, or when it is on, the image has no
// .cmdline and the machine is not a confidential VM; with Secure Boot on it otherwise gives
// way to .cmdline, or to nothing. Without passed text .cmdline is used when present.
void settle_command_line(const EFI_LOADED_IMAGE_PROTOCOL *loaded_image, const SectionExtent *sections,
                         char16_t **cmdline, int *parameters_measured);

void settle_command_line(char16_t **cmdline, const char16_t *cmdline_addons, int *parameters_measured);

void cmdline_append_console(char16_t **cmdline);

bool has_graphics_output();

// The "console=" entry of legacy serial port index 0-3 (null for any other index).
const char16_t *serial_console_entry(uint32_t index);

}  // namespace corvane
