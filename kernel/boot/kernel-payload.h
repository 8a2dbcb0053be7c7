// The compressed kernel proper the image carries, and its build constants.
//
// In the image both are link symbols: the gzip member at z_payload_start (the .payload
// section) and the constants record zorva_payload_constants, which tools/mkzorva fills.
// In host builds a test hands in its own payload and constants (kernel_payload_set).
#pragma once

#include <cstdint>

#include "kernel/include/payload-constants.h"

namespace zorva {

// The gzip member: payload_constants().input_len bytes.
const uint8_t *kernel_payload();
const payload_constants &kernel_payload_constants();

// Bytes the placed and decompressing kernel proper needs from its output address: the
// larger of the decompressed output length and the kernel total size, rounded up to
// 2 MiB. Both entries allocate exactly this much.
uint64_t kernel_output_size();

#if !CORVANE_FIRMWARE
// Host builds: the payload and constants that kernel_payload() and
// kernel_payload_constants() return from now on. Both must outlive their use.
void kernel_payload_set(const uint8_t *payload, const payload_constants &constants);
#endif

}  // namespace zorva
