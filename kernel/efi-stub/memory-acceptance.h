// Telling the firmware that the kernel proper accepts memory itself.
#pragma once

namespace zorva {

// Calls the memory-acceptance protocol when the firmware has one, so it leaves unaccepted
// memory unaccepted; a failure is printed and the boot goes on.
void stub_allow_unaccepted_memory();

}  // namespace zorva
