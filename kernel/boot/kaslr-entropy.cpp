#include "kernel/boot/kaslr-entropy.h"

#include "kernel/boot/boot-params-ptr.h"
#include "kernel/boot/cpu-features.h"
#include "kernel/boot/cpu-seam-entropy.h"
#include "kernel/boot/port-io.h"

namespace zorva {

alignas(8) const char kaslr_build_banner[kBuildBannerSize] = "zorva kernel image (corvane boot stack), built by clang " __clang_version__;

namespace {

constexpr int kRdrandTries = 10;
constexpr uint64_t kMixMultiplier = 0x5d6008cbf3848dd3;

// i8254 programmable interval timer, counter 0.
constexpr uint16_t kPitCommand = 0x43;
constexpr uint16_t kPitCounter0 = 0x40;
constexpr uint8_t kPitReadBackCounter0 = 0xc2;  // latch status and count of counter 0
constexpr uint8_t kPitStatusNullCount = 0x40;   // the count is not loaded yet

uint64_t load_le64(const uint8_t *p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= uint64_t{p[i]} << (8 * i);
  return v;
}

uint64_t rotate_xor(uint64_t hash, const uint8_t *area, size_t size) {
  for (size_t i = 0; i + 8 <= size; i += 8) hash = ((hash >> 7) | (hash << 57)) ^ load_le64(area + i);
  return hash;
}

uint16_t i8254_count() {
  uint8_t status;
  uint16_t count;
  do {
    io_outb(kPitReadBackCounter0, kPitCommand);
    status = io_inb(kPitCounter0);
    count = io_inb(kPitCounter0);
    count |= uint16_t(io_inb(kPitCounter0) << 8);
  } while (status & kPitStatusNullCount);
  return count;
}

}  // namespace

uint64_t kaslr_get_random_long(const char *) {
  uint64_t h = rotate_xor(0, reinterpret_cast<const uint8_t *>(kaslr_build_banner), kBuildBannerSize - 1);
  h = rotate_xor(h, reinterpret_cast<const uint8_t *>(boot_params_ptr), sizeof(boot_params));

  bool have_random = false;
  if (cpu_has_flag(kFeatureRdrand)) {
    uint64_t r;
    for (int i = 0; i < kRdrandTries; ++i) {
      if (cpu_rdrand(&r)) {
        h ^= r;
        have_random = true;
        break;
      }
    }
  }
  if (cpu_has_flag(kFeatureTsc)) {
    h ^= cpu_rdtsc();
    have_random = true;
  }
  if (!have_random) h ^= i8254_count();

  unsigned __int128 product = static_cast<unsigned __int128>(h) * kMixMultiplier;
  return uint64_t(product) + uint64_t(product >> 64);
}

}  // namespace zorva
