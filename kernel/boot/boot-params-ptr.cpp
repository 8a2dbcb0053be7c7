#include "kernel/boot/boot-params-ptr.h"

namespace zorva {

boot_params *boot_params_ptr;

}  // namespace zorva
