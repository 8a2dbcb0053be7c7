/*
 * Gathers up to three sources into one new seed block and hands it to the firmware as a
 * configuration table. Firmware RNG bytes come first, then the RandomSeed variable, then the bytes
 * of an earlier table, with count as the running offset into the block. The earlier table is wiped
 * only after the new one is installed, so a failure on the way leaves it usable.
 */
#include "kernel/efi-stub/random-seed.h"

#include "efi/rng.h"
#include "kernel/boot/memory-ops.h"
#include "kernel/efi-stub/efi-call.h"
#include "kernel/efi-stub/efi32-protocols.h"
#include "kernel/efi-stub/printk.h"

namespace zorva {

namespace {

constexpr uint32_t RNG_BYTES = 32;

// Clamps at 2^64 - 1 instead of wrapping, so a huge variable size asks for an impossible block
// rather than one that is too small.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a + b < a ? ~uint64_t{0} : a + b; }

EFI_STATUS get_rng(EFI_RNG_PROTOCOL *rng, const EFI_GUID *algorithm, uint8_t *out) {
  return fw_protocol_call(rng, &EFI_RNG_PROTOCOL::GetRNG, &EfiRngProtocol32::GetRNG, algorithm, UINTN{RNG_BYTES},
                          out);
}

}  // namespace

EFI_STATUS stub_random_seed_install() {
  EFI_RNG_PROTOCOL *rng = nullptr;
  const bool have_rng = !EFI_ERROR(fw_locate_protocol(&rng)) && rng;

  // Without a buffer the call only reports the size needed; 0 afterwards means there is no
  // variable to use.
  UINTN variable_size = 0;
  (void)fw_get_variable(u"RandomSeed", RANDOM_SEED_TABLE_GUID, nullptr, &variable_size, nullptr);
  if (!have_rng && variable_size == 0) return EFI_NOT_FOUND;

  // An old table of size 0 has nothing to give and is not read.
  auto *old = stub_get_config_table<zorva_efi_random_seed>(RANDOM_SEED_TABLE_GUID);
  const bool merge = old && old->size != 0 && old->size <= RANDOM_SEED_MERGE_MAX;
  const uint32_t old_size = merge ? old->size : 0;

  uint64_t total = sizeof(zorva_efi_random_seed);
  total = saturating_add(total, have_rng ? RNG_BYTES : 0);
  total = saturating_add(total, variable_size);
  total = saturating_add(total, old_size);
  void *block = nullptr;
  EFI_STATUS status = fw_allocate_pool(EfiACPIReclaimMemory, total, &block);
  if (EFI_ERROR(status)) {
    stub_printk("\0014WARNING: Failed to allocate memory for RNG seed.\n");
    return status;
  }
  auto *seed = static_cast<zorva_efi_random_seed *>(block);
  uint64_t count = 0;

  if (have_rng) {
    // Raw entropy is preferred; firmware without that algorithm is asked again for its default
    // one. On failure count stays 0, and the next source overwrites the same bytes.
    status = get_rng(rng, &EFI_RNG_ALGORITHM_RAW, seed->bits);
    if (status == EFI_UNSUPPORTED) status = get_rng(rng, nullptr, seed->bits);
    if (!EFI_ERROR(status)) count += RNG_BYTES;
  }
  if (variable_size != 0) {
    // Consumed: bytes that cannot be deleted could be handed to the next boot again.
    UINTN size = variable_size;
    uint8_t *at = seed->bits + count;
    status = fw_get_variable(u"RandomSeed", RANDOM_SEED_TABLE_GUID, nullptr, &size, at);
    if (!EFI_ERROR(status) && size <= variable_size)
      status = fw_set_variable(u"RandomSeed", RANDOM_SEED_TABLE_GUID, 0, 0, nullptr);
    else if (!EFI_ERROR(status))
      status = EFI_BUFFER_TOO_SMALL;
    // count moves on only when the bytes were read and the variable deleted. Otherwise they are
    // cleared and the next source starts at the same offset.
    if (!EFI_ERROR(status))
      count += size;
    else
      memset(at, 0, variable_size);
  }

  // Old bytes alone are no reason for a new table. With 32 RNG bytes, a 32-byte variable and 512
  // old bytes, the old ones land at offset 64 and size becomes 576.
  if (count != 0) {
    if (merge) {
      memcpy(seed->bits + count, old->bits, old_size);
      count += old_size;
    }
    seed->size = uint32_t(count);
    status = fw_install_configuration_table(RANDOM_SEED_TABLE_GUID, seed);
    if (!EFI_ERROR(status)) {
      if (merge) {
        memset(old->bits, 0, old_size);
        (void)fw_free_pool(old);
      }
      return EFI_SUCCESS;
    }
  }

  // The block may already hold seed bytes, so its full length is cleared before it returns to the
  // pool.
  memset(block, 0, total);
  (void)fw_free_pool(block);
  stub_printk("\0014WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\n");
  if (old) stub_printk("\0014WARNING: Retaining bootloader-supplied seed only");
  return EFI_NOT_FOUND;
}

}  // namespace zorva
