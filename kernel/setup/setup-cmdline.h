// The command-line option finders of the 16-bit setup. The line is read at segment
// cmd_line_ptr >> 4, offset cmd_line_ptr & 15, at most to the end of that segment; a line
// at or above 1 MiB is out of real mode's reach and, like a cmd_line_ptr of 0, gives -1.
#pragma once

namespace zorva::setup {

// Length of the value of the last word name=value (at most size - 1 bytes of it and a
// NUL are stored), or -1 when there is none.
int setup_option_value(const char *name, char *buf, int size);

// 1-based position of the first word equal to option, 0 when there is none.
int setup_option_flag(const char *option);

// Whether the word is on the command line: a line the setup cannot read asks for nothing.
inline bool setup_option_present(const char *option) { return setup_option_flag(option) > 0; }

}  // namespace zorva::setup
