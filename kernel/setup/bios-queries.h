// What the 16-bit setup asks the BIOS for and records in boot_params: the memory map and
// sizes, the keyboard, SpeedStep and the disks.
#pragma once

namespace zorva::setup {

// E820 (up to 128 entries), E801 and 88h; each result is stored on its own.
void memory_detect();

// Keyboard shift state into kbd_status, then the fastest repeat rate.
void keyboard_init();

// SpeedStep information (INT 15h AX=0xe980) into ist_info.
void ist_query();

// EDD records of drives 0x80-0x8f and their MBR signatures, as "edd=" allows.
void edd_probe();

}  // namespace zorva::setup
