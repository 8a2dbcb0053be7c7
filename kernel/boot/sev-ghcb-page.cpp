// The boot GHCB page: mapped shared and registered on first need, private and unmapped
// again before the kernel proper is entered.
#include "kernel/boot/boot-report.h"
#include "kernel/boot/ident-map.h"
#include "kernel/boot/insn.h"
#include "kernel/boot/memory-ops.h"
#include "kernel/boot/phys-mem.h"
#include "kernel/boot/sev.h"

namespace zorva {

bool sev_boot_ghcb_setup() {
  const uint64_t page = ptr_to_phys(&sev_ghcb_page);
  if (page_set_decrypted(page)) return false;
  memset(&sev_ghcb_page, 0, sizeof sev_ghcb_page);
  sev_ghcb = &sev_ghcb_page;
  insn_tables_init();
  if (sev_status & SEV_STATUS_SNP) snp_register_ghcb_early(page);
  return true;
}

void sev_boot_ghcb_shutdown() {
  if (!sev_ghcb) return;
  sev_es_check_cpu_features();
  sev_ghcb = nullptr;
  const uint64_t page = ptr_to_phys(&sev_ghcb_page);
  if (page_set_encrypted(page)) boot_error_halt("Can't map GHCB page encrypted");
  if (page_set_not_present(page)) boot_error_halt("Can't unmap GHCB page");
}

bool is_boot_ghcb_page(uint64_t addr) { return (addr & ~uint64_t{0xfff}) == ptr_to_phys(&sev_ghcb_page); }

}  // namespace zorva
