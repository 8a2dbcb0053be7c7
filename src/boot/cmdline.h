// Settling the kernel command line: the passed text or the image's own .cmdline, then the
// add-on text, the SMBIOS extra and console= entries for the consoles the firmware uses.
//
// API summary
//   pick_command_line(loaded_image, sections, &cmdline, &parameters_measured)
//       keep (and measure) the passed text, take .cmdline, or drop it.
//   append_command_line_extras(&cmdline, cmdline_addons, &parameters_measured)
//       append the add-on text and the SMBIOS extra (each measured), then the console=
//       entries (not measured).
//   cmdline_append_console(&cmdline)   the detected console= entries unless console= is there.
//
// The command line is a pool string owned by the caller, or null for none; an empty one
// counts as none. The measurement answers are folded into parameters_measured.
#pragma once

#include "boot/measure.h"
#include "efi/efi.h"
#include "fundamental/uki.h"

namespace corvane {

// The passed text is used when Secure Boot is off, or when it is on, the image has no
// .cmdline and the machine is not a confidential VM; with Secure Boot on it otherwise gives
// way to .cmdline, or to nothing. Without passed text .cmdline is used when present.
void pick_command_line(const EFI_LOADED_IMAGE_PROTOCOL *loaded_image, const SectionExtent *sections,
                       char16_t **cmdline, Measured *parameters_measured);

void append_command_line_extras(char16_t **cmdline, const char16_t *cmdline_addons, Measured *parameters_measured);

void cmdline_append_console(char16_t **cmdline);

}  // namespace corvane
