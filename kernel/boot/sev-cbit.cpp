// The encryption bit in the boot path's new page tables: a word written through the
// tables in force must read back the same through the new ones, and an SEV-SNP guest's
// blob and CPUID page stay mapped.
#include "kernel/boot/boot-params-ptr.h"
#include "kernel/boot/cpu-seam-entropy.h"
#include "kernel/boot/cpu-seam.h"
#include "kernel/boot/ident-map.h"
#include "kernel/boot/paging-state.h"
#include "kernel/boot/phys-mem.h"
#include "kernel/boot/phys-read.h"
#include "kernel/boot/sev.h"

namespace zorva {

// In the image itself, which the new tables must map.
extern "C" {
[[gnu::section(".data")]] volatile uint64_t sev_cbit_check_word = 0;
}

namespace {

constexpr uint64_t kCr4Pge = 1u << 7;

uint64_t rdrand_retried() {
  uint64_t value;
  while (!cpu_rdrand(&value)) {
  }
  return value;
}

}  // namespace

uint64_t *sev_verify_cbit(uint64_t *table) {
  if (!mem_encrypt_mask || !sev_status) return table;
  const uint64_t cr4 = cpu_read_cr4();
  cpu_write_cr4(cr4 & ~kCr4Pge);  // no global translation survives the switch
  const uint64_t value = rdrand_retried();
  sev_cbit_check_word = value;
  const uint64_t cr3 = cpu_read_cr3();
  cpu_write_cr3(ptr_to_phys(table));
  const uint64_t seen = sev_cbit_check_word;
  cpu_write_cr3(cr3);
  cpu_write_cr4(cr4);
  if (seen != value) cpu_halt_on_dead_stack();
  return table;
}

void sev_prepare_identity_maps(uint64_t *table) {
  if (sev_status & SEV_STATUS_SNP) {
    const uint64_t blob = boot_params_ptr ? boot_params_ptr->cc_blob_address : 0;
    if (blob) {
      ident_map_add_range(blob, blob + sizeof(cc_blob_sev_info));
      const uint64_t cpuid_phys = phys_read<uint64_t>(blob + offsetof(cc_blob_sev_info, cpuid_phys));
      const uint32_t cpuid_len = phys_read<uint32_t>(blob + offsetof(cc_blob_sev_info, cpuid_len));
      ident_map_add_range(cpuid_phys, cpuid_phys + cpuid_len);
    }
  }
  sev_verify_cbit(table);
}

}  // namespace zorva
