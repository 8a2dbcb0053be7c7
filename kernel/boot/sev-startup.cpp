// The start-up of an SEV guest, run by the 64-bit head before the image moves itself and
// by the EFI entry stub after leaving boot services, and the SEV-SNP feature check at the
// end of the identity-map set-up.
#include "kernel/boot/boot-report.h"
#include "kernel/boot/cpu-features.h"
#include "kernel/boot/cpu-seam.h"
#include "kernel/boot/efi-config.h"
#include "kernel/boot/memory-ops.h"
#include "kernel/boot/paging-state.h"
#include "kernel/boot/phys-mem.h"
#include "kernel/boot/phys-read.h"
#include "kernel/boot/setup-data-walk.h"
#include "kernel/boot/sev.h"

namespace zorva {

namespace {

// 067b1f5f-cf26-44c5-8554-93d777912d42
constexpr uint8_t kCcBlobTableGuid[16] = {0x5f, 0x1f, 0x7b, 0x06, 0x26, 0xcf, 0xc5, 0x44,
                                          0x85, 0x54, 0x93, 0xd7, 0x77, 0x91, 0x2d, 0x42};
constexpr uint32_t kCpuidSvsmPresent = 1u << 28;
constexpr uint64_t kRmpadjustVmpl1NoPerms = 1;
constexpr uint32_t kSecretsPageSize = 4096;
// The encryption bit lies above the 4 GiB the 32-bit head maps and inside a table
// entry's address bits.
constexpr uint32_t kCbitLowest = 32;
constexpr uint32_t kCbitHighest = 51;

// The blob's physical address: the EFI configuration table first, then the first
// setup_data node of its type; 0 when neither names one.
uint64_t find_cc_blob(const boot_params *bp) {
  uint64_t tables;
  uint32_t count;
  if (bootparams_efi_config_tables(bp, &tables, &count) == 0)
    if (uint64_t blob = efi_vendor_table_find(bp, tables, count, kCcBlobTableGuid)) return blob;
  const setup_node node = setup_data_find(bp, SETUP_CC_BLOB);
  return node.addr ? phys_read<uint32_t>(node.payload()) : 0;
}

// The firmware's CPUID table into snp_cpuid_copy, with the range maxima it states.
void snp_cpuid_table_adopt(uint64_t cpuid_phys, uint32_t cpuid_len) {
  if (!cpuid_phys || cpuid_len < 4096) sev_es_terminate(SEV_TERM_SET_BOOT, GHCB_TERM_CPUID);
  const uint32_t count = phys_read<uint32_t>(cpuid_phys);
  if (count < 1 || count > SNP_CPUID_COUNT_MAX) sev_es_terminate(SEV_TERM_SET_BOOT, GHCB_TERM_CPUID);
  memcpy(&snp_cpuid_copy, const_cast<const uint8_t *>(phys_to_ptr(cpuid_phys)), sizeof snp_cpuid_copy);
  for (uint32_t i = 0; i < snp_cpuid_copy.count; ++i) {
    const snp_cpuid_fn &fn = snp_cpuid_copy.fn[i];
    if (fn.eax_in == 0) snp_cpuid_std_max = fn.eax;
    if (fn.eax_in == 0x40000000) snp_cpuid_hyp_max = fn.eax;
    if (fn.eax_in == 0x80000000) snp_cpuid_ext_max = fn.eax;
  }
}

// Under an SVSM (RMPADJUST refused: not VMPL 0) the secrets page names it, its calling
// area and the VMPL the guest runs at.
void snp_find_vmpl(const cc_blob_sev_info &blob) {
  if (cpu_rmpadjust(ptr_to_phys(&sev_ghcb_page), kRmpadjustVmpl1NoPerms) == 0) return;
  if (!blob.secrets_phys || blob.secrets_len != kSecretsPageSize)
    sev_es_terminate(SEV_TERM_SET_BOOT, GHCB_TERM_SECRETS_PAGE);
  if (!phys_read<uint64_t>(blob.secrets_phys + SNP_SECRETS_SVSM_SIZE))
    sev_es_terminate(SEV_TERM_SET_BOOT, GHCB_TERM_NO_SVSM);
  const uint8_t vmpl = phys_read<uint8_t>(blob.secrets_phys + SNP_SECRETS_SVSM_GUEST_VMPL);
  if (!vmpl) sev_es_terminate(SEV_TERM_SET_BOOT, GHCB_TERM_SVSM_VMPL0);
  svsm_vmpl = vmpl;
  const uint64_t caa = phys_read<uint64_t>(blob.secrets_phys + SNP_SECRETS_SVSM_CAA);
  if (caa & 0xfff) sev_es_terminate(SEV_TERM_SET_BOOT, GHCB_TERM_SVSM_CAA);
  svsm_caa_phys = caa;
  // CPUID answered from the table announces the SVSM.
  for (uint32_t i = 0; i < snp_cpuid_copy.count; ++i)
    if (snp_cpuid_copy.fn[i].eax_in == CPUID_SEV) snp_cpuid_copy.fn[i].eax |= kCpuidSvsmPresent;
}

}  // namespace

void sev_guest_enable(boot_params *bp) {
  if (bp) bp->cc_blob_address = 0;
  if (!sev_cpuid_present()) return;

  cc_blob_sev_info blob{};
  uint32_t sev_ebx = 0;
  const uint64_t blob_phys = bp ? find_cc_blob(bp) : 0;
  if (blob_phys) {
    memcpy(&blob, const_cast<const uint8_t *>(phys_to_ptr(blob_phys)), sizeof blob);
    if (blob.magic != CC_BLOB_SEV_HDR_MAGIC) sev_es_terminate(SEV_TERM_SET_GEN, GHCB_SNP_UNSUPPORTED);
    snp_cpuid_table_adopt(blob.cpuid_phys, blob.cpuid_len);
    bp->cc_blob_address = uint32_t(blob_phys);
    if (!sev_cpuid_present(nullptr, &sev_ebx))
      boot_error_halt("SEV-SNP support indicated by CC blob, but not CPUID.");
  } else if (!sev_cpuid_present(nullptr, &sev_ebx)) {
    return;
  }

  sev_status = cpu_rdmsr(MSR_SEV_STATUS);
  // RMPADJUST exists only in an SEV-SNP guest: the blob alone does not make one.
  if (blob_phys && (sev_status & SEV_STATUS_SNP)) snp_find_vmpl(blob);
  if (!(sev_status & SEV_STATUS_SEV)) return;

  if ((sev_status & SEV_STATUS_SEV_ES) && !sev_es_negotiate_protocol())
    sev_es_terminate(SEV_TERM_SET_GEN, GHCB_SEV_ES_PROT_UNSUPPORTED);

  if (sev_status & SEV_STATUS_SNP) {
    if (sev_ghcb_protocol < 2) sev_es_terminate(SEV_TERM_SET_GEN, GHCB_SNP_UNSUPPORTED);
    const uint64_t response = ghcb_msr_request(GHCB_MSR_HV_FT_REQ);
    const uint64_t features = response >> 12;
    if ((response & GHCB_MSR_CODE_MASK) != GHCB_MSR_HV_FT_RESP || !(features & GHCB_HV_FT_SNP))
      sev_es_terminate(SEV_TERM_SET_GEN, GHCB_SNP_UNSUPPORTED);
    if (svsm_vmpl && !(features & GHCB_HV_FT_SNP_MULTI_VMPL))
      sev_es_terminate(SEV_TERM_SET_BOOT, GHCB_TERM_NOT_VMPL0);
  } else if (blob_phys) {
    boot_error_halt("SEV-SNP supported indicated by CC blob, but not SEV status MSR.");
  }

  const uint32_t cbit = sev_ebx & 0x3f;
  if (cbit < kCbitLowest || cbit > kCbitHighest) {
    for (;;) cpu_halt();
  }
  mem_encrypt_mask = uint64_t{1} << cbit;
}

bool sev_es_check_cpu_features() {
  if (!cpu_has_flag(kFeatureRdrand))
    boot_error_halt("RDRAND instruction not supported - no trusted source of randomness available\n");
  return true;
}

void snp_check_features() {
  if (!(sev_status & SEV_STATUS_SNP)) return;
  const uint64_t unsupported = snp_unsupported_features(sev_status);
  if (!unsupported) return;
  if (sev_ghcb_protocol < 2 || (!sev_ghcb && !sev_boot_ghcb_setup()))
    sev_es_terminate(SEV_TERM_SET_GEN, GHCB_SNP_UNSUPPORTED);

  // Through the GHCB page, so that the hypervisor learns which features are at fault.
  ghcb *g = sev_ghcb;
  ghcb_invalidate(g);
  ghcb_set(g, GHCB_SW_EXIT_CODE, SVM_VMGEXIT_TERM_REQUEST);
  ghcb_set(g, GHCB_SW_EXIT_INFO_1, uint64_t{SEV_TERM_SET_GEN} | uint64_t{GHCB_SNP_UNSUPPORTED} << 4);
  ghcb_set(g, GHCB_SW_EXIT_INFO_2, unsupported);
  cpu_wrmsr(MSR_SEV_GHCB, ptr_to_phys(g));
  cpu_vmgexit();
  for (;;) cpu_halt();
}

}  // namespace zorva
