// The guest-hypervisor communication block of an SEV-ES/SEV-SNP guest: the fields of the
// shared page this boot path uses, the requests of the GHCB MSR protocol, and the
// termination reasons it sends.
#pragma once

#include <cstdint>

namespace zorva {

// The GHCB page. Save-area fields are addressed by byte offset; a field at offset o is
// valid when bit o / 8 of the valid bitmap is set.
// The page is words for its save area and bitmap, bytes for its shared buffer.
struct alignas(4096) ghcb {
  union {
    uint64_t words[512];
    uint8_t bytes[4096];
  };
};
static_assert(sizeof(ghcb) == 4096);

enum ghcb_field : uint32_t {
  GHCB_XSS = 0x140,
  GHCB_RAX = 0x1f8,
  GHCB_RCX = 0x308,
  GHCB_RDX = 0x310,
  GHCB_RBX = 0x318,
  GHCB_SW_EXIT_CODE = 0x390,
  GHCB_SW_EXIT_INFO_1 = 0x398,
  GHCB_SW_EXIT_INFO_2 = 0x3a0,
  GHCB_SW_SCRATCH = 0x3a8,
  GHCB_XCR0 = 0x3e8,
};
inline constexpr uint32_t GHCB_VALID_BITMAP = 0x3f0;  // two u64 words
inline constexpr uint32_t GHCB_SHARED_BUFFER = 0x800;
inline constexpr uint32_t GHCB_SHARED_BUFFER_SIZE = 2032;
// The page's last word: 2 reserved bytes, protocol_version (u16 at 0xffa), ghcb_usage
// (u32 at 0xffc; 0 is the standard layout).
inline constexpr uint32_t GHCB_LAST_WORD = 0xff8;

// The u64 at an 8-aligned offset.
inline uint64_t &ghcb_word(ghcb *g, uint32_t offset) { return g->words[offset / 8]; }

inline bool ghcb_valid(ghcb *g, ghcb_field f) {
  const uint32_t bit = f / 8;
  return (ghcb_word(g, GHCB_VALID_BITMAP + bit / 64 * 8) >> (bit % 64)) & 1;
}

inline void ghcb_set(ghcb *g, ghcb_field f, uint64_t value) {
  const uint32_t bit = f / 8;
  ghcb_word(g, f) = value;
  ghcb_word(g, GHCB_VALID_BITMAP + bit / 64 * 8) |= uint64_t{1} << (bit % 64);
}

inline uint64_t ghcb_get(ghcb *g, ghcb_field f) { return ghcb_word(g, f); }

inline void ghcb_set_version_usage(ghcb *g, uint16_t version, uint32_t usage) {
  uint64_t &w = ghcb_word(g, GHCB_LAST_WORD);
  w = (w & 0xffff) | uint64_t{version} << 16 | uint64_t{usage} << 32;
}

inline uint8_t *ghcb_shared_buffer(ghcb *g) { return g->bytes + GHCB_SHARED_BUFFER; }

// sw_exit_code 0 and both bitmap words 0: nothing in the page is valid.
inline void ghcb_invalidate(ghcb *g) {
  ghcb_word(g, GHCB_SW_EXIT_CODE) = 0;
  ghcb_word(g, GHCB_VALID_BITMAP) = 0;
  ghcb_word(g, GHCB_VALID_BITMAP + 8) = 0;
}

// MSRs and CPUID leaves of an SEV guest.
inline constexpr uint32_t MSR_SEV_GHCB = 0xc0010130;
inline constexpr uint32_t MSR_SEV_STATUS = 0xc0010131;
inline constexpr uint32_t MSR_SVSM_CAA = 0xc001f000;
inline constexpr uint32_t MSR_IA32_XSS = 0xda0;
inline constexpr uint32_t CPUID_EXT_MAX = 0x80000000;
inline constexpr uint32_t CPUID_SEV = 0x8000001f;

// GHCB MSR protocol: bits 11:0 of every value are the code.
inline constexpr uint64_t GHCB_MSR_CODE_MASK = 0xfff;
inline constexpr uint64_t GHCB_MSR_SEV_INFO_RESP = 0x001;
inline constexpr uint64_t GHCB_MSR_SEV_INFO_REQ = 0x002;
inline constexpr uint64_t GHCB_MSR_CPUID_REQ = 0x004;
inline constexpr uint64_t GHCB_MSR_CPUID_RESP = 0x005;
inline constexpr uint64_t GHCB_MSR_REG_GPA_REQ = 0x012;
inline constexpr uint64_t GHCB_MSR_REG_GPA_RESP = 0x013;
inline constexpr uint64_t GHCB_MSR_PSC_REQ = 0x014;
inline constexpr uint64_t GHCB_MSR_PSC_RESP = 0x015;
inline constexpr uint64_t GHCB_MSR_VMPL_REQ = 0x016;
inline constexpr uint64_t GHCB_MSR_VMPL_RESP = 0x017;
inline constexpr uint64_t GHCB_MSR_HV_FT_REQ = 0x080;
inline constexpr uint64_t GHCB_MSR_HV_FT_RESP = 0x081;
inline constexpr uint64_t GHCB_MSR_TERM_REQ = 0x100;

inline constexpr uint16_t GHCB_PROTOCOL_MIN = 1;
inline constexpr uint16_t GHCB_PROTOCOL_MAX = 2;

// Hypervisor feature bits (the response shifted right by 12).
inline constexpr uint64_t GHCB_HV_FT_SNP = 1u << 0;
inline constexpr uint64_t GHCB_HV_FT_SNP_MULTI_VMPL = 1u << 5;

// Exit codes of full GHCB calls.
inline constexpr uint64_t SVM_EXIT_EXCP_BASE = 0x40;
inline constexpr uint64_t SVM_EXIT_LAST_EXCP = 0x5f;
inline constexpr uint64_t SVM_EXIT_RDTSC = 0x6e;
inline constexpr uint64_t SVM_EXIT_CPUID = 0x72;
inline constexpr uint64_t SVM_EXIT_IOIO = 0x7b;
inline constexpr uint64_t SVM_EXIT_RDTSCP = 0x87;
inline constexpr uint64_t SVM_VMGEXIT_TERM_REQUEST = 0x8000fffe;

// Termination reasons: (reason set, reason). Set 0 is the general set, set 1 the boot path's own.
enum sev_term_set : uint32_t { SEV_TERM_SET_GEN = 0, SEV_TERM_SET_BOOT = 1 };
inline constexpr uint32_t GHCB_SEV_ES_GEN_REQ = 0;       // set 0
inline constexpr uint32_t GHCB_SEV_ES_PROT_UNSUPPORTED = 1;
inline constexpr uint32_t GHCB_SNP_UNSUPPORTED = 2;
inline constexpr uint32_t GHCB_TERM_REGISTER = 0;        // set 1 from here on
inline constexpr uint32_t GHCB_TERM_PSC = 1;
inline constexpr uint32_t GHCB_TERM_PVALIDATE = 2;
inline constexpr uint32_t GHCB_TERM_NOT_VMPL0 = 3;
inline constexpr uint32_t GHCB_TERM_CPUID = 4;
inline constexpr uint32_t GHCB_TERM_CPUID_HV = 5;
inline constexpr uint32_t GHCB_TERM_SECRETS_PAGE = 6;
inline constexpr uint32_t GHCB_TERM_NO_SVSM = 7;
inline constexpr uint32_t GHCB_TERM_SVSM_VMPL0 = 8;
inline constexpr uint32_t GHCB_TERM_SVSM_CAA = 9;

}  // namespace zorva
