// The boot command line named by the active boot parameters (boot_params_ptr).
#pragma once

#include <cstdint>

namespace zorva {

// (ext_cmd_line_ptr << 32) | cmd_line_ptr; 0 when the boot parameters carry none.
uint64_t boot_cmdline_ptr();

int boot_cmdline_find_option(const char *name, char *buffer, int size);
int boot_cmdline_find_option_bool(const char *option);

}  // namespace zorva
