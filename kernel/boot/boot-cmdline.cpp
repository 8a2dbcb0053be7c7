#include "kernel/boot/boot-cmdline.h"

#include "kernel/boot/boot-params-ptr.h"
#include "kernel/boot/cmdline.h"

namespace zorva {

uint64_t boot_cmdline_ptr() {
  return (uint64_t(boot_params_ptr->ext_cmd_line_ptr) << 32) | boot_params_ptr->hdr.cmd_line_ptr;
}

int boot_cmdline_find_option(const char *name, char *buffer, int size) {
  return cmdline_find_option(boot_cmdline_ptr(), name, buffer, size);
}

int boot_cmdline_find_option_bool(const char *option) {
  return cmdline_find_option_bool(boot_cmdline_ptr(), option);
}

}  // namespace zorva
