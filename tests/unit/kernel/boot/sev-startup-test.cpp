// SEV status, the GHCB MSR protocol, guest start-up and the SEV-SNP feature check,
// against the scripted hypervisor.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kernel/boot/sev.h"
#include "kernel/include/efi-info.h"
#include "kernel/include/setup-data.h"
#include "tests/unit/kernel/boot/sev-fixture.h"

namespace zorva::test {
namespace {

// The MSR holds 0x7 in the first two rows and the answer is still 0, so the CPUID gate decides:
// leaf 0x8000001F has to lie within the extended range and its EAX has to offer SEV (0x2) before
// the MSR value counts.
TEST_F(SevTest, StatusIsReadOnlyWhereCpuidOffersSev) {
  struct Case {
    uint32_t ext_max, sev_eax;
    uint64_t msr, expected;
  };
  const Case cases[] = {
      {0x8000001e, 0x2, 0x7, 0},    // leaf 0x8000001F beyond the highest extended leaf
      {0x8000001f, 0x0, 0x7, 0},    // SEV not offered
      {0x8000001f, 0x2, 0x3, 0x3},  // SEV-ES guest
      {0x80000021, 0x2, 0x0, 0x0},  // SEV offered, not active
  };
  for (const Case &c : cases) {
    hv.cpuid[{0x80000000, 0}] = {c.ext_max, 0, 0, 0};
    hv.cpuid[{0x8000001f, 0}] = {c.sev_eax, 51, 0, 0};
    hv.sev_status = c.msr;
    EXPECT_EQ(sev_read_status(), c.expected) << std::hex << c.ext_max << " " << c.sev_eax;
    EXPECT_EQ(sev_status, 0u) << "the read is not stored";
  }
  // No exit is counted, so the status comes from CPUID and the status MSR alone, before any GHCB
  // protocol exists.
  EXPECT_EQ(hv.exits, 0u);
}

// The flag is the inverse of the CPUID bit and is set as a side effect of sev_read_status(). A set
// bit 31 means no eviction is needed; once the bit is gone, the second read has to turn the flag
// back on.
TEST_F(SevTest, EvictionAfterValidationFollowsCpuidBit31) {
  hv.sev_cpu(51, 0, 1u << 31);
  sev_read_status();
  EXPECT_FALSE(snp_evict_after_validate);
  hv.sev_cpu(51);
  sev_read_status();
  EXPECT_TRUE(snp_evict_after_validate);
}

TEST_F(SevTest, UnsupportedFeaturesAreReportedOnlyForSnp) {
  struct Case {
    uint64_t status, expected;
  };
  // Bit 2 gates the whole check and is itself not reported: 0x1000 | 0x4 gives 0x1000. The fourth
  // row sets only features the guest copes with, and the last shows that bit 63 and bit 3 are both
  // passed through.
  const Case cases[] = {
      {0x7, 0},
      {0x8, 0},  // bit 2 clear: not an SEV-SNP guest
      {0x1000 | 0x4, 0x1000},
      {0x4 | 0x80 | 0x100 | 0x200 | 0x800 | 0x4000 | 0x20000 | 0x40000 | 0x800000, 0},
      {0x4 | uint64_t{1} << 63 | 0x8, uint64_t{1} << 63 | 0x8},
  };
  for (const Case &c : cases) EXPECT_EQ(snp_unsupported_features(c.status), c.expected) << std::hex << c.status;
}

TEST_F(SevTest, ProtocolNegotiationAcceptsRangesThatMeetOneToTwo) {
  struct Case {
    uint64_t response;
    bool ok;
    uint16_t version;
  };
  // The response holds the hypervisor's highest version from bit 48, its lowest from bit 32 and
  // the response code in the low bits. The guest speaks 1 to 2 and takes the highest common
  // version: 2 to 7 gives 2, while 3 to 5 and 0 to 0 share nothing with it.
  const Case cases[] = {
      {uint64_t{2} << 48 | uint64_t{1} << 32 | 0x001, true, 2},
      {uint64_t{1} << 48 | uint64_t{1} << 32 | 0x001, true, 1},
      {uint64_t{7} << 48 | uint64_t{2} << 32 | 0x001, true, 2},
      {uint64_t{5} << 48 | uint64_t{3} << 32 | 0x001, false, 0},
      {uint64_t{0} << 48 | uint64_t{0} << 32 | 0x001, false, 0},
      {uint64_t{2} << 48 | uint64_t{1} << 32 | 0x003, false, 0},  // wrong response code
  };
  for (const Case &c : cases) {
    // Cleared for each row, so that a refused row has to leave 0 and cannot show the version
    // agreed in the row before.
    sev_ghcb_protocol = 0;
    hv.expect_msr(0x002, c.response);
    EXPECT_EQ(sev_es_negotiate_protocol(), c.ok) << std::hex << c.response;
    EXPECT_EQ(sev_ghcb_protocol, c.version);
  }
  hv.expect_script_done();
}

TEST_F(SevTest, TerminationCarriesReasonSetAndReason) {
  struct Case {
    uint32_t set, reason;
    uint64_t msr;
  };
  // The reason sits from bit 16, the reason set from bit 12, and 0x100 is the request code: set 1
  // with reason 9 gives 0x90000 | 0x1000 | 0x100 = 0x91100. The last row overflows both fields;
  // they are cut to 4 and 8 bits, so neither spills into its neighbour.
  const Case cases[] = {
      {0, 0, 0x100}, {0, 1, 0x10100}, {0, 2, 0x20100}, {1, 9, 0x91100}, {0x1f, 0x1ff, 0xfff100},
  };
  for (const Case &c : cases) {
    EXPECT_TERMINATES(sev_es_terminate(c.set, c.reason), c.set & 0xf, c.reason & 0xff);
    EXPECT_EQ(hv.ghcb_msr, c.msr);
  }
}

TEST_F(SevTest, HypervisorFeaturesNeedProtocolTwoAndTheirResponseCode) {
  sev_ghcb_protocol = 1;
  EXPECT_EQ(get_hv_features(), 0u);
  EXPECT_EQ(hv.exits, 0u);
  sev_ghcb_protocol = 2;
  // The feature bits start at bit 12 of the response, so 0x21000 becomes 0x21. A wrong response
  // code is not fatal here: it reads as no features, and the caller decides what that means.
  hv.expect_msr(0x080, 0x21000 | 0x081);
  EXPECT_EQ(get_hv_features(), 0x21u);
  hv.expect_msr(0x080, 0x21000 | 0x082);
  EXPECT_EQ(get_hv_features(), 0u);
  hv.expect_script_done();
}

TEST_F(SevTest, GhcbRegistrationMustEchoTheFrame) {
  hv.expect_msr(0x1234000 | 0x012, 0x1234000 | 0x013);
  snp_register_ghcb_early(0x1234000);
  // The hypervisor answers with another frame, then with the right frame under a wrong response
  // code. Either way the guest must not go on using the page, so both end in set 1, reason 0.
  hv.expect_msr(0x1234000 | 0x012, 0x1235000 | 0x013);
  EXPECT_TERMINATES(snp_register_ghcb_early(0x1234000), 1, 0);
  hv.expect_msr(0x1234000 | 0x012, 0x1234000 | 0x015);
  EXPECT_TERMINATES(snp_register_ghcb_early(0x1234000), 1, 0);
}

// The guest start-up.
class SevEnableTest : public SevTest {
 protected:
  // Bits 0 to 2 together: SEV, SEV-ES and SEV-SNP active.
  static constexpr uint64_t kSnp = 0x7;
  // Feature bit 0, SEV-SNP, moved to bit 12 where the feature bits begin, plus the response code
  // 0x081.
  static constexpr uint64_t kHvFeaturesSnp = (uint64_t{1} << 12) | 0x081;

  // The pages are fixture members, so each test starts with fresh zeroed ones. The alignment makes
  // them whole pages, as the guest's CPUID and secrets pages are.
  alignas(4096) uint8_t cpuid_page[4096] = {};
  alignas(4096) uint8_t secrets[4096] = {};
  // The blobs live in the low window because both the setup_data node and bp.cc_blob_address hold
  // a blob address in 32 bits, which would cut an ordinary host pointer.
  static constexpr uint64_t kBlobPhys = kLowPhys;
  static constexpr uint64_t kOtherBlobPhys = kLowPhys + 0x100;
  cc_blob_sev_info &blob = *reinterpret_cast<cc_blob_sev_info *>(low);
  // Packed, so the 32-bit blob address follows the header directly, where a reader of the payload
  // looks for it.
  struct [[gnu::packed]] {
    setup_data hdr;
    uint32_t blob;
  } node{};

  snp_cpuid_table &table() { return *reinterpret_cast<snp_cpuid_table *>(cpuid_page); }

  // Builds a valid blob and a three-entry CPUID table, from which the tests then break one thing
  // at a time. Nothing points to the blob yet: a test that wants it found has to link it, for
  // instance with blob_in_setup_data(). The encryption bit is 47 both in the processor's CPUID and
  // in the table.
  void SetUp() override {
    SevTest::SetUp();
    hv.sev_cpu(47);
    blob.magic = CC_BLOB_SEV_HDR_MAGIC;
    blob.cpuid_phys = host_phys(cpuid_page);
    blob.cpuid_len = 4096;
    table().count = 3;
    table().fn[0] = {0, 0, 0, 0, 0x10, 0, 0, 0, 0};
    table().fn[1] = {0x40000000, 0, 0, 0, 0x40000005, 0, 0, 0, 0};
    table().fn[2] = {0x8000001f, 0, 0, 0, 0x2, 47, 0, 0, 0};
  }

  // The blob through a setup_data node of type 7.
  void blob_in_setup_data() {
    // The zero ends the list after this node, and 4 is the length of the payload, the blob
    // address.
    node.hdr = {0, SETUP_CC_BLOB, 4};
    node.blob = uint32_t(kBlobPhys);
    bp.hdr.setup_data = host_phys(&node);
  }

  // Queues the answers in the order the guest asks. The version comes first because
  // get_hv_features() does not ask at all below protocol 2.
  void snp_negotiation() {
    hv.expect_msr(0x002, uint64_t{2} << 48 | uint64_t{1} << 32 | 0x001);
    hv.expect_msr(0x080, kHvFeaturesSnp);
  }
};

TEST_F(SevEnableTest, WithoutSevOnlyTheBlobAddressIsCleared) {
  // Covers both ways CPUID can deny SEV: the leaf is out of range, or it is there with an empty
  // EAX. The odd values set below are sentinels, which show that the status and the mask are left
  // alone.
  for (const CpuidRegs &ext : {CpuidRegs{0x8000001e, 0, 0, 0}, CpuidRegs{0x80000021, 0, 0, 0}}) {
    hv.cpuid[{0x80000000, 0}] = ext;
    hv.cpuid[{0x8000001f, 0}] = {0x0, 47, 0, 0};
    sev_status = 1;
    mem_encrypt_mask = 0x1234;
    bp.cc_blob_address = 0xdead;
    sev_guest_enable(&bp);
    EXPECT_EQ(bp.cc_blob_address, 0u);
    EXPECT_EQ(sev_status, 1u);
    EXPECT_EQ(mem_encrypt_mask, 0x1234u);
  }
  EXPECT_EQ(hv.exits, 0u);
}

TEST_F(SevEnableTest, SevWithoutEsSetsTheMaskWithoutNegotiating) {
  hv.sev_status = 0x1;
  sev_guest_enable(&bp);
  EXPECT_EQ(sev_status, 0x1u);
  EXPECT_EQ(mem_encrypt_mask, uint64_t{1} << 47);
  EXPECT_EQ(hv.exits, 0u);
}

TEST_F(SevEnableTest, StatusWithoutSevActiveLeavesTheMaskZero) {
  hv.sev_status = 0;
  // A null boot_params pointer is accepted; there is then no blob address to clear or to look up.
  sev_guest_enable(nullptr);
  EXPECT_EQ(mem_encrypt_mask, 0u);
}

TEST_F(SevEnableTest, SevEsNegotiatesAndRefusesADisjointRange) {
  hv.sev_status = 0x3;
  hv.expect_msr(0x002, uint64_t{1} << 48 | uint64_t{1} << 32 | 0x001);
  sev_guest_enable(&bp);
  EXPECT_EQ(sev_ghcb_protocol, 1u) << "version 1 is refused only under SEV-SNP";
  EXPECT_EQ(mem_encrypt_mask, uint64_t{1} << 47);

  hv.expect_msr(0x002, uint64_t{5} << 48 | uint64_t{3} << 32 | 0x001);
  EXPECT_TERMINATES(sev_guest_enable(&bp), 0, 1);
}

TEST_F(SevEnableTest, SnpRefusals) {
  struct Case {
    const char *what;
    uint64_t info_response, features_response;
    bool features_asked;
  };
  // Under protocol 1 the start-up stops before asking for features, so no second answer is queued.
  // In the last row the SEV-SNP bit is set, but the code 0x080 is not the expected response code,
  // so the features count as none.
  const Case cases[] = {
      {"protocol 1", uint64_t{1} << 48 | uint64_t{1} << 32 | 0x001, 0, false},
      {"no SEV-SNP feature", uint64_t{2} << 48 | uint64_t{1} << 32 | 0x001, 0x20000 | 0x081, true},
      {"wrong features code", uint64_t{2} << 48 | uint64_t{1} << 32 | 0x001, 0x1000 | 0x080, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    hv.sev_status = kSnp;
    hv.expect_msr(0x002, c.info_response);
    if (c.features_asked) hv.expect_msr(0x080, c.features_response);
    EXPECT_TERMINATES(sev_guest_enable(nullptr), 0, 2);
    hv.expect_script_done();
  }
}

TEST_F(SevEnableTest, SnpWithABlobAdoptsTheCpuidTable) {
  blob_in_setup_data();
  hv.sev_status = kSnp;
  snp_negotiation();
  sev_guest_enable(&bp);
  EXPECT_EQ(bp.cc_blob_address, uint32_t(kBlobPhys));
  EXPECT_EQ(snp_cpuid_copy.count, 3u);
  // The highest leaf of each range is the EAX of its base entry (0, 0x40000000, 0x80000000) in the
  // adopted table. A missing base entry leaves that maximum at 0.
  EXPECT_EQ(snp_cpuid_std_max, 0x10u);
  EXPECT_EQ(snp_cpuid_hyp_max, 0x40000005u);
  EXPECT_EQ(snp_cpuid_ext_max, 0u) << "no base leaf 0x80000000 in the table";
  EXPECT_EQ(sev_status, kSnp);
  EXPECT_EQ(mem_encrypt_mask, uint64_t{1} << 47);
  EXPECT_EQ(svsm_vmpl, 0u);
  // The single RMPADJUST, on the boot GHCB page, is the probe for VMPL 0. It succeeds here, so no
  // SVSM is looked for and svsm_vmpl stays 0.
  ASSERT_EQ(hv.rmpadjusts.size(), 1u);
  EXPECT_EQ(hv.rmpadjusts[0], host_phys(&sev_ghcb_page));
  hv.expect_script_done();
}

TEST_F(SevEnableTest, TheEfiConfigurationTableComesBeforeSetupData) {
  auto &other = *reinterpret_cast<cc_blob_sev_info *>(low + (kOtherBlobPhys - kLowPhys));
  other = blob;
  other.magic = 0;  // would terminate if it were taken
  node.hdr = {0, SETUP_CC_BLOB, 4};
  node.blob = uint32_t(kOtherBlobPhys);
  bp.hdr.setup_data = host_phys(&node);

  // The first entry has another GUID, so the search has to walk on to the second to find the blob.
  struct [[gnu::packed]] {
    uint8_t guid[16];
    uint64_t table;
  } entries[2] = {{{1}, 0x1000},
                  {{0x5f, 0x1f, 0x7b, 0x06, 0x26, 0xcf, 0xc5, 0x44, 0x85, 0x54, 0x93, 0xd7, 0x77, 0x91, 0x2d, 0x42},
                   kBlobPhys}};
  // Only the two fields the search needs are filled: the number of table entries at 0x68 and the
  // address of the array at 0x70, their places in a 64-bit EFI system table.
  alignas(8) uint8_t systab[0x78] = {};
  const uint32_t count = 2;
  const uint64_t tables = host_phys(entries);
  std::memcpy(systab + 0x68, &count, 4);
  std::memcpy(systab + 0x70, &tables, 8);
  bp.efi_info.efi_loader_signature = EFI64_LOADER_SIGNATURE;
  bp.efi_info.efi_systab = uint32_t(host_phys(systab));
  bp.efi_info.efi_systab_hi = uint32_t(host_phys(systab) >> 32);

  hv.sev_status = kSnp;
  snp_negotiation();
  sev_guest_enable(&bp);
  EXPECT_EQ(bp.cc_blob_address, uint32_t(kBlobPhys));
}

TEST_F(SevEnableTest, BlobAndCpuidTableChecks) {
  struct Case {
    const char *what;
    uint32_t magic, count, len;
    bool cpuid_page;
    uint32_t set, reason;
  };
  // A bad magic ends in set 0, reason 2; a bad table ends in set 1, reason 4. The sizes sit just
  // outside the limits: 65 entries where 64 fit, and 4095 bytes where a full page is needed.
  const Case cases[] = {
      {"magic", 0x45444d42, 3, 4096, true, 0, 2},
      {"count 0", CC_BLOB_SEV_HDR_MAGIC, 0, 4096, true, 1, 4},
      {"count 65", CC_BLOB_SEV_HDR_MAGIC, 65, 4096, true, 1, 4},
      {"short page", CC_BLOB_SEV_HDR_MAGIC, 3, 4095, true, 1, 4},
      {"no page", CC_BLOB_SEV_HDR_MAGIC, 3, 4096, false, 1, 4},
  };
  blob_in_setup_data();
  // Even without SEV-SNP in the status: the blob is checked first.
  hv.sev_status = 0x1;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    blob.magic = c.magic;
    table().count = c.count;
    blob.cpuid_len = c.len;
    blob.cpuid_phys = c.cpuid_page ? host_phys(cpuid_page) : 0;
    EXPECT_TERMINATES(sev_guest_enable(&bp), c.set, c.reason);
  }
  EXPECT_TRUE(hv.rmpadjusts.empty());
}

TEST_F(SevEnableTest, SixtyFourCpuidEntriesAreAccepted) {
  blob_in_setup_data();
  table().count = 64;
  // The last slot holds the only extended base entry, so the maximum checked below is right only
  // if all 64 entries are copied and searched.
  table().fn[63] = {0x80000000, 0, 0, 0, 0x80000021, 0, 0, 0, 0};
  hv.sev_status = kSnp;
  snp_negotiation();
  sev_guest_enable(&bp);
  EXPECT_EQ(snp_cpuid_copy.count, 64u);
  EXPECT_EQ(snp_cpuid_ext_max, 0x80000021u);
}

TEST_F(SevEnableTest, AStrayBlobOnAGuestWithoutSnpNeverRunsRmpadjust) {
  blob_in_setup_data();
  hv.sev_status = 0x3;
  hv.expect_msr(0x002, uint64_t{2} << 48 | uint64_t{1} << 32 | 0x001);
  // The negotiation still completes; the blob and the status are compared after it. The halt has
  // to come before the VMPL probe, because RMPADJUST is only usable by an SEV-SNP guest.
  EXPECT_THROW(sev_guest_enable(&bp), Halted);  // "... indicated by CC blob, but not SEV status MSR."
  EXPECT_TRUE(hv.rmpadjusts.empty());

  hv.sev_status = 0;  // SEV not even active: the start-up just ends
  sev_guest_enable(&bp);
  EXPECT_TRUE(hv.rmpadjusts.empty());
  EXPECT_EQ(mem_encrypt_mask, 0u);
}

TEST_F(SevEnableTest, BlobWithoutSevInCpuidIsFatal) {
  blob_in_setup_data();
  hv.sev_status = kSnp;
  unsigned reads = 0;
  // CPUID offers SEV at the first look and not at the second.
  static unsigned *count = nullptr;
  // The hook below captures nothing, so it reaches this test's counter through a static pointer.
  count = &reads;
  cpu_hooks.cpuid = [](uint32_t leaf, uint32_t) -> CpuidRegs {
    if (leaf == 0x80000000) return {0x80000021, 0, 0, 0};
    if (leaf == 0x8000001f) return {(*count)++ == 0 ? 0x2u : 0x0u, 47, 0, 0};
    return {};
  };
  EXPECT_THROW(sev_guest_enable(&bp), Halted);
}

TEST_F(SevEnableTest, SvsmVariants) {
  struct Case {
    const char *what;
    bool secrets_page;
    uint32_t secrets_len;
    uint64_t svsm_size, caa;
    uint8_t vmpl;
    uint32_t set, reason;  // reason 0xff: accepted
  };
  // The checks run in this order: secrets page, SVSM size, VMPL, calling area. The VMPL has to be
  // nonzero, since the probe has already shown that the guest is not at VMPL 0, and 0x9000800
  // fails because the calling area must start on a 4096-byte boundary.
  const Case cases[] = {
      {"no secrets page", false, 4096, 1, 0x9000000, 2, 1, 6},
      {"short secrets page", true, 4095, 1, 0x9000000, 2, 1, 6},
      {"no SVSM", true, 4096, 0, 0x9000000, 2, 1, 7},
      {"VMPL 0", true, 4096, 1, 0x9000000, 0, 1, 8},
      {"calling area not aligned", true, 4096, 1, 0x9000800, 2, 1, 9},
      {"at VMPL 2", true, 4096, 1, 0x9000000, 2, 0, 0xff},
  };
  blob_in_setup_data();
  hv.rmpadjust_rc = 1;  // not at VMPL 0
  hv.sev_status = kSnp;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // An accepted row fills the global state, so each row and the second run below start from a
    // clean one.
    sev_globals_reset();
    std::memset(secrets, 0, sizeof secrets);
    blob.secrets_phys = c.secrets_page ? host_phys(secrets) : 0;
    blob.secrets_len = c.secrets_len;
    std::memcpy(secrets + 0x148, &c.svsm_size, 8);
    std::memcpy(secrets + 0x150, &c.caa, 8);
    secrets[0x15c] = c.vmpl;
    // The refused rows queue no negotiation answers: the secrets page is checked before the guest
    // first talks to the hypervisor.
    if (c.reason != 0xff) {
      EXPECT_TERMINATES(sev_guest_enable(&bp), c.set, c.reason);
      continue;
    }
    hv.expect_msr(0x002, uint64_t{2} << 48 | uint64_t{1} << 32 | 0x001);
    hv.expect_msr(0x080, (uint64_t{0x21} << 12) | 0x081);  // SEV-SNP and multiple VMPLs
    sev_guest_enable(&bp);
    EXPECT_EQ(svsm_vmpl, c.vmpl);
    EXPECT_EQ(svsm_caa_phys, c.caa);
    EXPECT_EQ(snp_cpuid_copy.fn[2].eax, 0x2u | 1u << 28) << "the table announces the SVSM";
    EXPECT_EQ(snp_cpuid_copy.fn[0].eax, 0x10u);

    // Without the hypervisor's multiple-VMPL feature the guest cannot run there.
    sev_globals_reset();
    // The same blob and secrets page again, but the hypervisor now offers only feature bit 0,
    // without bit 5 of the 0x21 above.
    hv.expect_msr(0x002, uint64_t{2} << 48 | uint64_t{1} << 32 | 0x001);
    hv.expect_msr(0x080, kHvFeaturesSnp);
    EXPECT_TERMINATES(sev_guest_enable(&bp), 1, 3);
  }
  hv.expect_script_done();
}

TEST_F(SevEnableTest, EncryptionBitOutsideThirtyTwoToFiftyOneHalts) {
  hv.sev_status = 0x1;
  // The nearest values on either side, 31 and 52, are refused and the limits 32 and 51 are
  // accepted. A refused position leaves the mask at 0.
  for (uint32_t cbit : {0u, 31u, 52u, 63u}) {
    hv.sev_cpu(cbit);
    mem_encrypt_mask = 0;
    EXPECT_THROW(sev_guest_enable(nullptr), Halted) << cbit;
    EXPECT_EQ(mem_encrypt_mask, 0u);
  }
  for (uint32_t cbit : {32u, 51u}) {
    hv.sev_cpu(cbit);
    sev_guest_enable(nullptr);
    EXPECT_EQ(mem_encrypt_mask, uint64_t{1} << cbit);
  }
}

TEST_F(SevTest, FeatureCheckTerminatesThroughTheGhcbPageWithTheMask) {
  sev_status = 0x7 | 0x1000 | 0x8;
  sev_ghcb_protocol = 2;
  sev_ghcb = &sev_ghcb_page;
  // The termination carries the unsupported bits in the second exit information field: of 0x7 |
  // 0x1000 | 0x8, only 0x1008 is left. The GHCB MSR then holds the page's address, which tells the
  // hypervisor where to read the request.
  auto t = termination_of([] { snp_check_features(); });
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->via_ghcb);
  EXPECT_EQ(t->set, 0u);
  EXPECT_EQ(t->reason, 2u);
  EXPECT_EQ(t->info2, 0x1008u);
  EXPECT_EQ(hv.ghcb_msr, host_phys(&sev_ghcb_page));
  EXPECT_TRUE(ghcb_valid(&sev_ghcb_page, GHCB_SW_EXIT_INFO_2));

  sev_ghcb_protocol = 1;  // no GHCB calls: the MSR protocol carries the termination
  t = termination_of([] { snp_check_features(); });
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->via_ghcb);
  EXPECT_EQ(t->reason, 2u);
}

TEST_F(SevTest, FeatureCheckPassesSupportedStatus) {
  // The second status has the unsupported bit 0x1000 but not bit 2, so it passes; the third is an
  // SEV-SNP guest with supported features only.
  for (uint64_t status : {uint64_t{0}, uint64_t{0x3} | 0x1000, uint64_t{0x7} | 0x800 | 0x800000}) {
    sev_status = status;
    snp_check_features();
  }
  EXPECT_EQ(hv.exits, 0u);
}

}  // namespace
}  // namespace zorva::test
