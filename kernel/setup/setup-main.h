// The 16-bit setup from its entry (setup-start.S) to the jump into the 32-bit start.
#pragma once

#include <cstdint>

namespace zorva::setup {

// The steps in order: header copy, console, processor, BIOS queries, video, protected mode.
extern "C" [[noreturn]] void setup_main();

// The image's setup_header into boot_params, with a command line from the old protocol
// (0xa33f at offset 0x20, its offset at 0x22) when the loader set no cmd_line_ptr.
void copy_boot_params();

// heap_end from the loader's heap_end_ptr, below the stack; a loader without a heap gets
// a warning.
void heap_init();

}  // namespace zorva::setup
