// Stall clock, CopyMem/SetMem, monotonic count and the RNG protocol of the fake.
#include <cstring>

#include "tests/fakes/fake-firmware.h"

namespace fake {

EFI_STATUS FakeFirmware::Stall(UINTN microseconds) {
  stalls.push_back(microseconds);
  stall_total_us += microseconds;
  if (microseconds >= halt_stall_us) {
    halted = true;
    throw Halted{};
  }
  return EFI_SUCCESS;
}

void FakeFirmware::CopyMem(void *dest, const void *src, UINTN length) {
  copy_mem_calls++;
  std::memmove(dest, src, length);
}

void FakeFirmware::SetMem(void *buffer, UINTN size, UINT8 value) {
  set_mem_calls++;
  std::memset(buffer, value, size);
}

EFI_STATUS FakeFirmware::GetNextMonotonicCount(UINT64 *count) {
  if (!count) return EFI_INVALID_PARAMETER;
  *count = monotonic_count_++;
  return EFI_SUCCESS;
}

EFI_HANDLE FakeFirmware::install_rng() { return install(&rng); }

EFI_STATUS FakeFirmware::RngGetInfo(EFI_RNG_PROTOCOL *, UINTN *, EFI_GUID *) { return EFI_UNSUPPORTED; }

// Only the default algorithm (null) is offered; OVMF answers other ones it lacks with
// EFI_UNSUPPORTED and a null buffer or zero length with EFI_INVALID_PARAMETER.
EFI_STATUS FakeFirmware::RngGetRNG(EFI_RNG_PROTOCOL *self, const EFI_GUID *algorithm, UINTN length, UINT8 *value) {
  rng_calls++;
  if (self != &rng || !value || length == 0) return EFI_INVALID_PARAMETER;
  if (algorithm) return EFI_UNSUPPORTED;
  if (EFI_ERROR(rng_status)) return rng_status;
  for (UINTN i = 0; i < length; i++) {
    if (!rng_script.empty()) {
      value[i] = rng_script.front();
      rng_script.pop_front();
    } else {
      value[i] = static_cast<UINT8>(0xa7 + 31 * i);
    }
  }
  return EFI_SUCCESS;
}

}  // namespace fake
