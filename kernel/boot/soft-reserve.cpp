#include "kernel/boot/soft-reserve.h"

namespace zorva {

bool nosoftreserve;

bool stub_soft_reserve_enabled() { return !nosoftreserve; }

}  // namespace zorva
