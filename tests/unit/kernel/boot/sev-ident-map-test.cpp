// The SEV guest code where it meets the identity maps: page-state changes around the
// encryption bit, the boot GHCB page's life, and the encryption-bit check of new tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/boot/cpu-seam-entropy.h"
#include "kernel/boot/sev.h"
#include "tests/unit/kernel/boot/ident-map-fixture.h"
#include "tests/unit/kernel/boot/sev-fixture.h"

namespace zorva::test {
namespace {

constexpr uint64_t kCbit = uint64_t{1} << 51;

class SevIdentMapTest : public IdentMapTest {
 protected:
  FakeHypervisor hv;

  void SetUp() override {
    IdentMapTest::SetUp();
    sev_globals_reset();
    hv.install();
    cpu_hooks.halt_on_dead_stack = [] { throw Halted{}; };
    build_head_tables();
    ident_maps_init(&bp);
  }

  void TearDown() override {
    sev_globals_reset();
    entropy_hooks = {};
    FakeHypervisor::current = nullptr;
    IdentMapTest::TearDown();
  }

  // An SEV-SNP guest whose pages carry the encryption bit (table entries do not need it:
  // the processor reads page tables as private memory anyway).
  void snp_guest() {
    sev_status = 0x7;
    mem_encrypt_mask = kCbit;
    ident_map.info.page_flag |= kCbit;
  }

  uint64_t ghcb_phys() const { return reinterpret_cast<uintptr_t>(&sev_ghcb_page); }
  void map_ghcb_page() { ident_map_add_range(ghcb_phys(), ghcb_phys() + 4096); }
};

std::string pvalidate(uint64_t addr, bool validate) {
  return "pvalidate " + std::to_string(addr) + (validate ? " 1" : " 0");
}
std::string exit_with(uint64_t msr) { return "exit " + std::to_string(msr); }

TEST_F(SevIdentMapTest, TheEncryptionBitChangesBetweenPageStateChanges) {
  static std::vector<uint8_t> block(2 * k2M);
  const uint64_t base = (reinterpret_cast<uintptr_t>(block.data()) + k2M - 1) & ~(k2M - 1);
  ident_map_add_range(base, base + k2M);
  snp_guest();
  const uint64_t page = base + 0x3000;
  const uint64_t to_shared = 0x014 | page | uint64_t{2} << 52;
  const uint64_t to_private = 0x014 | page | uint64_t{1} << 52;

  hv.expect_msr(to_shared, 0x015);
  ASSERT_EQ(page_set_decrypted(page + 0x123), 0);
  EXPECT_EQ(hv.log, (std::vector<std::string>{pvalidate(page, false), exit_with(to_shared)}));
  EXPECT_EQ(leaf_of(ident_map.top, page) & kCbit, 0u);

  hv.log.clear();
  hv.expect_msr(to_private, 0x015);
  ASSERT_EQ(page_set_encrypted(page), 0);
  EXPECT_EQ(hv.log, (std::vector<std::string>{exit_with(to_private), pvalidate(page, true)}));
  EXPECT_EQ(leaf_of(ident_map.top, page) & kCbit, kCbit);

  hv.log.clear();
  ASSERT_EQ(page_set_not_present(page), 0);
  EXPECT_TRUE(hv.log.empty()) << "no state change for the present bit";
  hv.expect_script_done();
}

TEST_F(SevIdentMapTest, GhcbPageLife) {
  map_ghcb_page();
  snp_guest();
  hv.cpuid[{0, 0}] = {1, 0, 0, 0};
  hv.cpuid[{1, 0}] = {0, 0, 1u << 30, 0};  // RDRAND
  ghcb_word(&sev_ghcb_page, 0x800) = 0x5a5a;
  const uint64_t pfn_bits = ghcb_phys() & 0x000ffffffffff000;

  hv.expect_msr(0x014 | pfn_bits | uint64_t{2} << 52, 0x015);  // shared
  hv.expect_msr(0x012 | ghcb_phys(), 0x013 | ghcb_phys());     // registered
  ASSERT_TRUE(sev_boot_ghcb_setup());
  EXPECT_EQ(sev_ghcb, &sev_ghcb_page);
  EXPECT_EQ(ghcb_word(&sev_ghcb_page, 0x800), 0u) << "the page starts zeroed";
  EXPECT_EQ(leaf_of(ident_map.top, ghcb_phys()) & kCbit, 0u);
  EXPECT_TRUE(is_boot_ghcb_page(ghcb_phys() + 0xfff));
  EXPECT_FALSE(is_boot_ghcb_page(ghcb_phys() + 0x1000));

  hv.expect_msr(0x014 | pfn_bits | uint64_t{1} << 52, 0x015);  // private again
  sev_boot_ghcb_shutdown();
  EXPECT_EQ(sev_ghcb, nullptr);
  const uint64_t leaf = leaf_of(ident_map.top, ghcb_phys());
  EXPECT_EQ(leaf & (kCbit | PTE_PRESENT), kCbit) << "private and not present";
  hv.expect_script_done();

  // Any later touch of the page halts with its own report.
  clear_console();
  cr2 = ghcb_phys() + 8;
  pt_regs regs{};
  EXPECT_THROW(boot_page_fault_handler(&regs, 0), Halted);
  EXPECT_EQ(console().rfind("Page-fault on GHCB page:", 0), 0u) << console();

  // Shut down once: a second call does nothing, not even the RDRAND check.
  const unsigned exits = hv.exits;
  hv.cpuid.clear();
  cpu_features = {};
  sev_boot_ghcb_shutdown();
  EXPECT_EQ(hv.exits, exits);
}

TEST_F(SevIdentMapTest, GhcbShutdownNeedsRdrand) {
  map_ghcb_page();
  sev_status = 0x3;  // SEV-ES: no page-state changes, no registration
  mem_encrypt_mask = kCbit;
  ASSERT_TRUE(sev_boot_ghcb_setup());
  EXPECT_EQ(hv.exits, 0u);
  EXPECT_THROW(sev_boot_ghcb_shutdown(), Halted);
  EXPECT_NE(console().find("RDRAND instruction not supported"), std::string::npos) << console();
}

TEST_F(SevIdentMapTest, EncryptionBitCheckOfNewTables) {
  static uint64_t *new_table;
  static unsigned rdrand_failures;
  alignas(4096) static uint64_t table[512];
  new_table = table;
  rdrand_failures = 3;
  entropy_hooks.rdrand = [](uint64_t *v) {
    if (rdrand_failures) return --rdrand_failures, false;
    *v = 0x0123456789abcdef;
    return true;
  };

  // Without SEV the tables are not touched.
  const unsigned writes = cr3_writes;
  EXPECT_EQ(sev_verify_cbit(table), table);
  EXPECT_EQ(cr3_writes, writes);

  sev_status = 0x1;
  mem_encrypt_mask = kCbit;
  hv.cr4 = 0x80 | 0x20;
  const uint64_t old_cr3 = cr3;
  EXPECT_EQ(sev_verify_cbit(table), table);
  EXPECT_EQ(rdrand_failures, 0u) << "RDRAND was asked again until it answered";
  EXPECT_EQ(cr3, old_cr3);
  EXPECT_EQ(cr3_writes, writes + 2);
  EXPECT_EQ(sev_cbit_check_word, 0x0123456789abcdefu);

  // New tables that map the word without working encryption read something else.
  cpu_hooks.write_cr3 = [](uint64_t v) {
    current->cr3 = v;
    if (v == reinterpret_cast<uintptr_t>(new_table)) sev_cbit_check_word = ~sev_cbit_check_word;
  };
  EXPECT_THROW(sev_verify_cbit(table), Halted);
}

TEST_F(SevIdentMapTest, AnSnpGuestKeepsItsBlobAndCpuidPageMapped) {
  // The blob lies below 4 GiB, in a window of fake guest memory.
  alignas(8) static uint8_t window[64];
  static constexpr uint64_t kBlob = 0x7e00000 + 0x40;
  cpu_hooks.phys_to_ptr = [](uint64_t phys) -> volatile uint8_t * {
    if (phys >= kBlob && phys < kBlob + sizeof window) return window + (phys - kBlob);
    return reinterpret_cast<volatile uint8_t *>(static_cast<uintptr_t>(phys));
  };
  auto &blob = *reinterpret_cast<cc_blob_sev_info *>(window);
  blob.cpuid_phys = 0x123400000;
  blob.cpuid_len = 0x1000;
  bp.cc_blob_address = uint32_t(kBlob);
  boot_params_ptr = &bp;
  entropy_hooks.rdrand = [](uint64_t *v) { return *v = 1, true; };

  sev_status = 0x3;  // SEV-ES: nothing is mapped, the tables are still checked
  mem_encrypt_mask = kCbit;
  const unsigned writes = cr3_writes;
  sev_prepare_identity_maps(ident_map.top);
  EXPECT_EQ(leaf_of(ident_map.top, blob.cpuid_phys), 0u);
  EXPECT_EQ(cr3_writes, writes + 2);

  sev_status = 0x7;
  sev_prepare_identity_maps(ident_map.top);
  EXPECT_NE(leaf_of(ident_map.top, kBlob) & PTE_PRESENT, 0u);
  EXPECT_NE(leaf_of(ident_map.top, blob.cpuid_phys) & PTE_PRESENT, 0u);
}

}  // namespace
}  // namespace zorva::test
