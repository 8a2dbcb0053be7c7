/*
 * Reaches the payload and its constants through link symbols in firmware and through file-local
 * variables on the host; the size calculation uses the same accessor, so it is identical in both
 * builds.
 */
#include "kernel/boot/kernel-payload.h"

#if CORVANE_FIRMWARE
// Link symbols of the protected-mode part (kernel/image/zorva.lds, payload-constants.S).
extern "C" {
extern const uint8_t z_payload_start[] __attribute__((visibility("hidden")));
extern const zorva::payload_constants zorva_payload_constants __attribute__((visibility("hidden")));
}
#endif

namespace zorva {

namespace {

constexpr uint64_t kOutputAlign = 0x200000;

#if !CORVANE_FIRMWARE
const uint8_t *host_payload;
payload_constants host_constants;
#endif

}  // namespace

#if CORVANE_FIRMWARE
const uint8_t *kernel_payload() { return z_payload_start; }
const payload_constants &kernel_payload_constants() { return zorva_payload_constants; }
#else
const uint8_t *kernel_payload() { return host_payload; }
const payload_constants &kernel_payload_constants() { return host_constants; }

void kernel_payload_set(const uint8_t *payload, const payload_constants &constants) {
  host_payload = payload;
  // The record is copied, while the payload is kept by address only.
  host_constants = constants;
}
#endif

uint64_t kernel_output_size() {
  const payload_constants &c = kernel_payload_constants();
  uint64_t needed = c.output_len > c.kernel_total_size ? c.output_len : c.kernel_total_size;
  // Adding the alignment less one before masking rounds up and leaves exact multiples alone:
  // 0x1234567 gives 0x1400000, and 0x1400000 stays.
  return (needed + kOutputAlign - 1) & ~(kOutputAlign - 1);
}

}  // namespace zorva
