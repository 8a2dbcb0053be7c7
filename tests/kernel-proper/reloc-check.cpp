#include "reloc-check.h"

#include "cpu.h"

namespace kp {

namespace {

void note(RelocCheck& r, uint32_t kind, uint32_t index, uint64_t value, uint64_t expected) {
  r.checked++;
  if (value == expected) return;
  if (r.bad < sizeof r.mismatches / sizeof r.mismatches[0]) r.mismatches[r.bad] = {kind, index, value};
  r.bad++;
}

}  // namespace

RelocCheck check_relocations(uint64_t virt_base) {
  RelocCheck r;
  r.delta = virt_base - kLinkVirt;

  const uint64_t* slots64 = KP_RIP_ADDR(const uint64_t, kp_slots64);
  const uint64_t* links64 = KP_RIP_ADDR(const uint64_t, kp_links64);
  const uint64_t n64 = *KP_RIP_ADDR(const uint64_t, kp_slots64_count);
  for (uint32_t i = 0; i < n64; i++) note(r, kRelocAbs64, i, slots64[i], expected_slot(kRelocAbs64, links64[i], r.delta));

  const uint32_t* slots32s = KP_RIP_ADDR(const uint32_t, kp_slots32s);
  const uint64_t* links32s = KP_RIP_ADDR(const uint64_t, kp_links32s);
  const uint64_t n32s = *KP_RIP_ADDR(const uint64_t, kp_slots32s_count);
  for (uint32_t i = 0; i < n32s; i++)
    note(r, kRelocAbs32S, i, slots32s[i], expected_slot(kRelocAbs32S, links32s[i], r.delta));

  const uint32_t* slots32 = KP_RIP_ADDR(const uint32_t, kp_slots32);
  const uint64_t* links32 = KP_RIP_ADDR(const uint64_t, kp_links32);
  const uint64_t n32 = *KP_RIP_ADDR(const uint64_t, kp_slots32_count);
  for (uint32_t i = 0; i < n32; i++)
    note(r, kRelocAbs32, i, slots32[i], expected_slot(kRelocAbs32, links32[i], r.delta));

  // A delta the kernel image cannot have chosen: 2 MiB steps inside the 1 GiB window.
  if ((r.delta & 0x1fffff) != 0 || r.delta >= 0x3f000000) r.bad++;
  return r;
}

}  // namespace kp
