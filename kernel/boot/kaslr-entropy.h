// The entropy mixer of the placement choices.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorva {

// The image's build identification, 192 bytes and a NUL, hashed into every result.
inline constexpr size_t kBuildBannerSize = 193;
extern const char kaslr_build_banner[kBuildBannerSize];

// 64 mixed bits from the build banner, the boot parameters page (boot_params_ptr), RDRAND
// when the processor has it, and the time-stamp counter, or the i8254 timer when neither
// of those delivered. purpose ("Physical", "Virtual", "EFI") names the caller only.
uint64_t kaslr_get_random_long(const char *purpose);

}  // namespace zorva
