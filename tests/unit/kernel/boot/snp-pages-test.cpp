// Page validation, page-state changes and SVSM calls of an SEV-SNP guest.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/boot/snp-pages.h"
#include "tests/unit/kernel/boot/sev-fixture.h"

namespace zorva::test {
namespace {

// Runs the page-state functions against a scripted hypervisor and judges them mainly by the order
// of events in hv.log, whose expected entries pvalidate and exit_with spell out. Answers are
// queued in the order the guest code must consume them, and several tests then check that the GHCB
// MSR holds its earlier value again. The fixture starts as an SNP guest that validates pages
// itself; use_svsm moves validation to a call through the calling area. Tests that loop over cases
// empty the script first, since a terminated case may leave answers behind.
std::string pvalidate(uint64_t addr, bool validate) {
  return "pvalidate " + std::to_string(addr) + (validate ? " 1" : " 0");
}
std::string exit_with(uint64_t msr) { return "exit " + std::to_string(msr); }

constexpr uint64_t kPage = 0x12345000;
constexpr uint64_t kGhcbAddress = 0x7000000;  // what the MSR held before: a GHCB address

class SnpPagesTest : public SevTest {
 protected:
  alignas(4096) svsm_ca ca{};

  void SetUp() override {
    SevTest::SetUp();
    sev_status = 0x7;
    hv.ghcb_msr = kGhcbAddress;
  }

  // The guest's global and the fake's MSR must carry the same address, because the SVSM answers
  // written out in this file find the area through the MSR.
  void use_svsm() {
    svsm_vmpl = 2;
    svsm_caa_phys = host_phys(&ca);
    hv.svsm_caa_msr = svsm_caa_phys;
  }
};

TEST_F(SnpPagesTest, SharingRescindsFirstAndRestoresTheMsr) {
  hv.expect_msr(0x014 | kPage | uint64_t{2} << 52, 0x015);
  snp_set_page_shared(kPage);
  // Validation is withdrawn while the page still belongs to the guest; after the change to shared,
  // PVALIDATE could no longer work on it as private memory. Operation 2 in the bits from 52 up
  // asks for shared, 1 for private.
  EXPECT_EQ(hv.log, (std::vector<std::string>{pvalidate(kPage, false), exit_with(0x014 | kPage | uint64_t{2} << 52)}));
  EXPECT_EQ(hv.ghcb_msr, kGhcbAddress);
}

TEST_F(SnpPagesTest, MakingPrivateValidatesAfterTheChange) {
  hv.expect_msr(0x014 | kPage | uint64_t{1} << 52, 0x015);
  snp_set_page_private(kPage);
  // The reverse order of sharing: the page has to be assigned to the guest before PVALIDATE can
  // validate it.
  EXPECT_EQ(hv.log, (std::vector<std::string>{exit_with(0x014 | kPage | uint64_t{1} << 52), pvalidate(kPage, true)}));
  EXPECT_EQ(hv.ghcb_msr, kGhcbAddress);
}

TEST_F(SnpPagesTest, PageFrameIsCutToFortyBits) {
  // Bits 51:12 survive, which leaves 0x1234567000. Uncut, the low twelve bits would run into the
  // request code and the top twelve into the operation field.
  const uint64_t addr = 0xfff0'0012'3456'7fffull;
  const uint64_t request = 0x014 | 0x0000'0012'3456'7000ull | uint64_t{1} << 52;
  hv.expect_msr(request, 0x015);
  snp_set_page_private(addr);
  hv.expect_script_done();
}

TEST_F(SnpPagesTest, RefusalsTerminate) {
  struct Case {
    const char *what;
    bool shared;
    uint64_t response;
    PvalidateResult pvalidate;
    uint32_t reason;
  };
  // Reason 1 stands for a failed page-state change, 2 for failed validation. The first case has
  // the right code 0x015 but a non-zero upper half, which counts as an error. A validation that
  // reports success yet changed nothing terminates as well.
  const Case cases[] = {
      {"change refused", false, 0x015 | uint64_t{1} << 32, {0, false}, 1},
      {"wrong response", false, 0x013, {0, false}, 1},
      {"validation fails", false, 0x015, {6, false}, 2},
      {"validation changes nothing", false, 0x015, {0, true}, 2},
      {"rescinding fails", true, 0x015, {6, false}, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    hv.script.clear();
    hv.pvalidate_result = c.pvalidate;
    // When rescinding fails, the guest terminates before it asks for the change, so no answer is
    // queued for that case.
    if (!(c.shared && c.pvalidate.rc)) hv.expect_msr(0x014 | kPage | uint64_t{c.shared ? 2u : 1u} << 52, c.response);
    EXPECT_TERMINATES(c.shared ? snp_set_page_shared(kPage) : snp_set_page_private(kPage), 1, c.reason);
  }
}

TEST_F(SnpPagesTest, NothingHappensOutsideSnp) {
  sev_status = 0x3;
  snp_set_page_shared(kPage);
  snp_set_page_private(kPage);
  EXPECT_TRUE(hv.log.empty());
}

TEST_F(SnpPagesTest, AcceptingMemoryMakesEveryPagePrivate) {
  sev_status = 0;  // not consulted
  for (uint64_t p = kPage; p < kPage + 3 * 4096; p += 4096) hv.expect_msr(0x014 | p | uint64_t{1} << 52, 0x015);
  // The end lies one byte short of three whole pages, and the third page is still accepted in
  // full. Three pages give six log entries, an exit and a validation for each.
  snp_accept_memory(kPage, kPage + 3 * 4096 - 1);
  hv.expect_script_done();
  EXPECT_EQ(hv.log.size(), 6u);
  EXPECT_EQ(hv.log[5], pvalidate(kPage + 2 * 4096, true));
}

TEST_F(SnpPagesTest, ValidatedPagesAreTouchedOnlyWhenTheProcessorAsks) {
  alignas(4096) static uint8_t page[4096];
  std::vector<uint64_t> touched;
  // The run without eviction has to come first: touched is not emptied between the runs, and the
  // first one expects it empty.
  for (bool evict : {false, true}) {
    snp_evict_after_validate = evict;
    hv.expect_msr(0x014 | host_phys(page) | uint64_t{1} << 52, 0x015);
    // A page that is not mapped would fault on the touch; here it is host memory, so the
    // touch is seen only through phys_to_ptr.
    static std::vector<uint64_t> *seen = nullptr;
    // The hook below captures nothing, so it reaches the local vector through this static pointer.
    seen = &touched;
    cpu_hooks.phys_to_ptr = [](uint64_t phys) -> volatile uint8_t * {
      if (phys >= host_phys(page) && phys < host_phys(page) + 4096) seen->push_back(phys);
      return reinterpret_cast<volatile uint8_t *>(static_cast<uintptr_t>(phys));
    };
    snp_set_page_private(host_phys(page));
    EXPECT_EQ(touched.empty(), !evict);
  }
}

TEST_F(SnpPagesTest, UnderAnSvsmValidationGoesThroughTheCallingArea) {
  use_svsm();
  hv.expect_msr(0x014 | kPage | uint64_t{1} << 52, 0x015);
  hv.expect_svsm(0, true, [&](const VmgexitRegs &r) {
    EXPECT_EQ(r.rax, 1u);
    EXPECT_EQ(r.rcx, host_phys(&ca) + 8);
    EXPECT_EQ(r.rdx | r.r8 | r.r9, 0u);
    EXPECT_EQ(ca.svsm_buffer[0], 1) << "one entry";
    uint64_t entry;
    std::memcpy(&entry, ca.svsm_buffer + 8, 8);
    EXPECT_EQ(entry, kPage | 0x4) << "4 KiB, validate";
  });
  snp_set_page_private(kPage);
  hv.expect_script_done();
  EXPECT_EQ(hv.ghcb_msr, kGhcbAddress);
  // PVALIDATE is reserved for the most privileged level, so a guest below an SVSM must not run it
  // itself.
  for (const std::string &e : hv.log) EXPECT_EQ(e.find("pvalidate"), std::string::npos);
}

TEST_F(SnpPagesTest, SvsmVariants) {
  struct Case {
    const char *what;
    std::vector<std::pair<uint64_t, bool>> answers;  // rax_out, taken
    bool terminates;
  };
  const Case cases[] = {
      {"success", {{0, true}}, false},
      {"busy, then success", {{0x80000007, true}, {0x80000000, true}, {0, true}}, false},
      {"error", {{0x80000001, true}}, true},
      {"call left pending", {{0, false}}, true},
  };
  use_svsm();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    hv.script.clear();
    ca.call_pending = 0;
    // Queued first and then rotated to the back: for the busy case the script goes from change,
    // busy, busy, success to busy, busy, success, change.
    hv.expect_msr(0x014 | kPage | uint64_t{2} << 52, 0x015);
    for (auto [rax, take] : c.answers) hv.expect_svsm(rax, take);
    // Rescinding comes first, so the SVSM answers before the page-state change.
    std::rotate(hv.script.begin(), hv.script.begin() + 1, hv.script.end());
    if (c.terminates) {
      EXPECT_TERMINATES(snp_set_page_shared(kPage), 1, 2);
    } else {
      snp_set_page_shared(kPage);
      hv.expect_script_done();
    }
    if (!c.terminates) EXPECT_EQ(hv.ghcb_msr, kGhcbAddress);
  }
}

TEST_F(SnpPagesTest, SvsmResponseMustBeItsCodeWithZeroUpperBits) {
  svsm_ca area{};
  svsm_call call{};
  call.caa = &area;
  hv.svsm_caa_msr = host_phys(&area);
  for (uint64_t response : {uint64_t{0x017} | uint64_t{1} << 32, uint64_t{0x015}}) {
    hv.script.push_back([response](FakeHypervisor &h, VmgexitRegs *r) {
      // The call itself looks completed and successful, so the refusal can come from the MSR
      // response alone.
      reinterpret_cast<svsm_ca *>(static_cast<uintptr_t>(h.svsm_caa_msr))->call_pending = 0;
      r->rax = 0;
      h.ghcb_msr = response;
    });
    EXPECT_EQ(svsm_call_msr_protocol(&call), -22);
  }
  hv.script.push_back([](FakeHypervisor &h, VmgexitRegs *r) {
    reinterpret_cast<svsm_ca *>(static_cast<uintptr_t>(h.svsm_caa_msr))->call_pending = 0;
    r->rax = 0;
    h.ghcb_msr = 0x017 | 0xabcde000;  // bits 31:12 are not looked at
  });
  EXPECT_EQ(svsm_call_msr_protocol(&call), 0);
  EXPECT_EQ(hv.ghcb_msr, kGhcbAddress);
}

TEST_F(SnpPagesTest, SnpGuestDetectionLearnsTheSvsmFromTheMsr) {
  sev_status = 0;
  hv.sev_cpu(51);
  hv.sev_status = 0x3;
  EXPECT_FALSE(is_sev_snp_guest());
  // The earlier negative answer was not kept, so the changed processor is looked at afresh; the
  // positive answer that follows is kept even after the status drops to 0.
  hv.sev_cpu(51, 1u << 28);
  hv.sev_status = 0x7;
  hv.svsm_caa_msr = 0x9000000;
  EXPECT_TRUE(is_sev_snp_guest());
  EXPECT_EQ(svsm_vmpl, 0xff);
  EXPECT_EQ(svsm_caa_phys, 0x9000000u);
  hv.sev_status = 0;
  EXPECT_TRUE(is_sev_snp_guest()) << "the answer is kept";

  // A calling area learned at start-up stays.
  sev_globals_reset();
  // The MSR still holds 0x9000000 from above, so finding 0x5000000 afterwards shows that detection
  // did not overwrite the known area.
  svsm_vmpl = 2;
  svsm_caa_phys = 0x5000000;
  hv.sev_status = 0x7;
  EXPECT_TRUE(is_sev_snp_guest());
  EXPECT_EQ(svsm_vmpl, 2);
  EXPECT_EQ(svsm_caa_phys, 0x5000000u);
}

}  // namespace
}  // namespace zorva::test
