#include "kernel/boot/snp-cpuid.h"

#include "kernel/boot/cpu-seam.h"
#include "kernel/boot/sev.h"

namespace zorva {

namespace {

constexpr uint64_t kCr4Osxsave = 1u << 18;
constexpr uint64_t kCr4Pke = 1u << 22;
constexpr uint32_t kXsaveLegacyAndHeader = 0x240;  // x87/SSE area and the XSAVE header
constexpr uint32_t kXsavecBit = 1u << 1;
constexpr uint32_t kXsavesBit = 1u << 3;

// Leaves whose answer depends on the subleaf.
bool cpuid_indexed(uint32_t fn) {
  switch (fn) {
    case 0x4: case 0x7: case 0xb: case 0xd: case 0xf: case 0x10: case 0x12: case 0x14: case 0x17:
    case 0x18: case 0x1d: case 0x1e: case 0x1f: case 0x23: case 0x24: case 0x8000001d:
      return true;
    default:
      return false;
  }
}

const snp_cpuid_fn *table_find(const snp_cpuid_table &t, uint32_t fn, uint32_t subfn) {
  for (uint32_t i = 0; i < t.count && i < SNP_CPUID_COUNT_MAX; ++i) {
    const snp_cpuid_fn &e = t.fn[i];
    if (e.eax_in != fn) continue;
    if (cpuid_indexed(fn) && e.ecx_in != subfn) continue;
    // The base XSAVE sizes: the entry computed for x87 (and SSE) state alone.
    if (fn == 0xd && (subfn == 0 || subfn == 1) && ((e.xcr0_in != 1 && e.xcr0_in != 3) || e.xss_in != 0))
      continue;
    return &e;
  }
  return nullptr;
}

bool in_table_ranges(uint32_t fn) {
  return fn <= snp_cpuid_std_max || (fn >= 0x40000000 && fn <= snp_cpuid_hyp_max) ||
         (fn >= 0x80000000 && fn <= snp_cpuid_ext_max);
}

// The XSAVE area size for the enabled features, from the table's per-component entries:
// compacted (the sum of the sizes) or standard (the end of the furthest component).
int xsave_size(const snp_cpuid_table &t, uint64_t xfeatures, bool compacted, uint32_t *size) {
  uint64_t counted = 0;
  uint32_t total = kXsaveLegacyAndHeader;
  for (uint32_t i = 0; i < t.count && i < SNP_CPUID_COUNT_MAX; ++i) {
    const snp_cpuid_fn &e = t.fn[i];
    if (e.eax_in != 0xd || e.ecx_in < 2 || e.ecx_in > 63) continue;
    const uint64_t bit = uint64_t{1} << e.ecx_in;
    if (!(xfeatures & bit) || (counted & bit)) continue;
    counted |= bit;
    if (compacted)
      total += e.eax;
    else if (e.eax + e.ebx > total)
      total = e.eax + e.ebx;
  }
  if (counted != (xfeatures & ~uint64_t{3})) return -22;
  *size = total;
  return 0;
}

int cpuid_fixups(snp_cpuid_callback callback, void *context, cpuid_leaf *leaf) {
  cpuid_leaf hv = *leaf;
  switch (leaf->fn) {
    case 0x1:
      callback(context, &hv);
      leaf->ebx = (leaf->ebx & 0x00ffffff) | (hv.ebx & 0xff000000);  // initial APIC id
      leaf->edx = (leaf->edx & ~(1u << 9)) | (hv.edx & (1u << 9));    // APIC
      if (cpu_read_cr4() & kCr4Osxsave) leaf->ecx |= 1u << 27;         // OSXSAVE
      break;
    case 0x7:
      // OSPKE is a bit of subleaf 0 only.
      if (leaf->subfn == 0) leaf->ecx = (leaf->ecx & ~(1u << 4)) | ((cpu_read_cr4() & kCr4Pke) ? 1u << 4 : 0);
      break;
    case 0xb:
      hv.subfn = 0;
      callback(context, &hv);
      leaf->edx = hv.edx;  // x2APIC id
      break;
    case 0xd: {
      if (leaf->subfn > 1) break;
      uint64_t xfeatures = xfeatures_enabled();
      bool compacted = false;
      if (leaf->subfn == 1) {
        if (leaf->eax & kXsavesBit) xfeatures |= cpu_rdmsr(MSR_IA32_XSS);
        if (!(leaf->eax & (kXsavecBit | kXsavesBit))) return -22;
        compacted = true;
      }
      uint32_t size;
      if (xsave_size(snp_cpuid_copy, xfeatures, compacted, &size)) return -22;
      leaf->ebx = size;
      break;
    }
    case 0x8000001e:
      callback(context, &hv);
      leaf->eax = hv.eax;  // extended APIC id
      leaf->ebx = (leaf->ebx & ~0xffu) | (hv.ebx & 0xff);
      leaf->ecx = (leaf->ecx & ~0xffu) | (hv.ecx & 0xff);
      break;
    default:
      break;
  }
  return 0;
}

}  // namespace

uint64_t xfeatures_enabled() { return (cpu_read_cr4() & kCr4Osxsave) ? cpu_xgetbv(0) : 1; }

const snp_cpuid_table *snp_cpuid_get_table() { return &snp_cpuid_copy; }

int snp_cpuid(snp_cpuid_callback callback, void *context, cpuid_leaf *leaf) {
  const snp_cpuid_table &t = *snp_cpuid_get_table();
  if (t.count == 0) return -95;
  if (const snp_cpuid_fn *e = table_find(t, leaf->fn, leaf->subfn)) {
    leaf->eax = e->eax;
    leaf->ebx = e->ebx;
    leaf->ecx = e->ecx;
    leaf->edx = e->edx;
  } else {
    leaf->eax = leaf->ebx = leaf->ecx = leaf->edx = 0;
    if (!in_table_ranges(leaf->fn)) return 0;
  }
  return cpuid_fixups(callback, context, leaf);
}

int ghcb_msr_cpuid(cpuid_leaf *leaf) {
  if (cpuid_indexed(leaf->fn) && leaf->subfn != 0) return -22;
  uint32_t *out[4] = {&leaf->eax, &leaf->ebx, &leaf->ecx, &leaf->edx};
  for (uint64_t reg = 0; reg < 4; ++reg) {
    const uint64_t response = ghcb_msr_request(GHCB_MSR_CPUID_REQ | reg << 30 | uint64_t{leaf->fn} << 32);
    if ((response & GHCB_MSR_CODE_MASK) != GHCB_MSR_CPUID_RESP) return -5;
    *out[reg] = uint32_t(response >> 32);
  }
  return 0;
}

void snp_cpuid_msr_callback(void *, cpuid_leaf *leaf) {
  if (ghcb_msr_cpuid(leaf)) sev_es_terminate(SEV_TERM_SET_BOOT, GHCB_TERM_CPUID_HV);
}

}  // namespace zorva
