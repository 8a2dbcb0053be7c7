// Console output of the EFI stub: levelled messages on the firmware's text console.
//
// A message may begin with a level prefix: SOH (0x01) and a digit "0"-"7", or SOH "c"
// for a continuation. Write it into the literal, e.g. "\0013ERROR: ...\n" (level 3) or
// "\0014WARNING: ...\n" (level 4); "\0016..." is info, "\0017DEBUG: ..." debug. A
// levelled message prints, after "EFI stub: ", only when its level is below
// stub_log_level; a message without a level always prints. Nothing is printed once boot
// services are gone.
#pragma once

#include <cstdint>

namespace zorva {

// Stored initial value 5 (levels 0-4 print); "quiet" makes it 4, "efi=debug" 10.
extern int32_t stub_log_level;

// Formats with stub_vsnprintf into 256 bytes and prints. Returns 0 when the level
// suppresses the message, -1 when it was cut (then "[Message truncated]\n" follows), else
// its length.
int stub_printk(const char *format, ...);

// UTF-8 to UTF-16 (a byte that is not part of a valid sequence passes as its own value),
// "\n" as CR LF, in chunks of at most 127 units.
void stub_puts(const char *text);

// OutputString on the console-out protocol; its status is not looked at.
void stub_char16_puts(const char16_t *text);

}  // namespace zorva
