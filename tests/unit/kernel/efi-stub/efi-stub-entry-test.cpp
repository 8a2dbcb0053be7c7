// efi_stub_entry and the PE entry: the early exits (silent or with their one message), the
// closing line after a failed later step, and what the flow keeps of a loader's page.
#include "kernel/efi-stub/efi-stub.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "efi/dxe-services.h"
#include "kernel/boot/boot-params-ptr.h"
#include "kernel/boot/cpu-seam.h"
#include "tests/unit/kernel/efi-stub/steps-fixture.h"

namespace {

using namespace zorva;

// The firmware's Exit ends the image: the fake unwinds the test out of the stub.
struct Exited {
  // Carries Exit's arguments out to the test, which catches it in pe_entry_exit or handover_exit.
  EFI_HANDLE image;
  EFI_STATUS status;
};
// Thrown by the halt hook, because a halt that returned would let the stub run on.
struct HaltedCpu {};

struct EntryFirmware : fake::FakeFirmware {
  EFI_STATUS Exit(EFI_HANDLE image, EFI_STATUS status, UINTN size, CHAR16 *data) override {
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(data, nullptr);
    halted = true;  // what the image allocated stays with it
    // Exit must not come back to the stub here, so the throw leaves through the stub's frames to
    // the helper that started it.
    throw Exited{image, status};
  }
  EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                           EFI_PHYSICAL_ADDRESS *memory) override {
    // The count is raised before the comparison, so calls are numbered from 1 and a
    // fail_pages_call of 0 selects none. With 2, the first request succeeds and the second fails.
    // While fail_pages is set the count stands still, because the left side already decides.
    if (fail_pages || ++pages_calls == fail_pages_call) return EFI_OUT_OF_RESOURCES;
    return FakeFirmware::AllocatePages(type, memory_type, pages, memory);
  }
  EFI_STATUS AllocatePool(EFI_MEMORY_TYPE type, UINTN size, void **buffer) override {
    // Numbered from 1 as for pages: 0 lets the requests through, and 1 fails the first after
    // pool_calls was set to 0.
    if (++pool_calls == fail_pool_call) return EFI_OUT_OF_RESOURCES;
    return FakeFirmware::AllocatePool(type, size, buffer);
  }
  bool fail_pages = false;
  unsigned pool_calls = 0, fail_pool_call = 0;
  unsigned pages_calls = 0, fail_pages_call = 0;
};

class EntryTest : public efi_stub_test::StepsTest<EntryFirmware> {
 protected:
  void SetUp() override {
    StepsTest::SetUp();  // the fixture restores cpu_hooks after the test
    cpu_hooks.halt = [] { throw HaltedCpu{}; };
    // A running i8254 for the entropy mixer, which waits for its count to move.
    cpu_hooks.inb = [](uint16_t) -> uint8_t {
      static uint8_t count;
      // Successive reads differ, with 255 followed by 0, so a loop waiting for the counter to move
      // comes to an end.
      return count++;
    };
    boot_params_ptr = nullptr;
  }
  void TearDown() override {
    // The flow leaves this global pointing at the page it used, which may be a local variable of
    // the test, so it must not outlive the test.
    boot_params_ptr = nullptr;
    StepsTest::TearDown();
  }

  // A loaded image on the fake's image handle, with these UTF-16 load options.
  void install_loaded_image(const std::u16string &options) {
    // image_.LoadOptions points into this string, so the text is kept in a member that outlives
    // the call and not in the parameter.
    options_ = options;
    image_ = {};
    image_.Revision = 0x1000;
    image_.LoadOptions = options_.empty() ? nullptr : options_.data();
    // The size is in bytes and includes the terminator: u"console=ttyS0" has 13 units, giving (13
    // + 1) * 2 = 28. Empty options give a null pointer and size 0.
    image_.LoadOptionsSize = static_cast<UINT32>(options_.empty() ? 0 : (options_.size() + 1) * 2);
    // The protocol is installed once. Later calls rewrite image_ in place, and the firmware sees
    // the change through the same address.
    if (!image_installed_) fw.install(&image_, fw.image_handle());
    image_installed_ = true;
  }

  // Runs the flow of the PE entries (no boot_params), which must end in Exit; returns
  // Exit's status. (Called directly rather than through the ms_abi stub_pe_entry: the
  // fake's Exit unwinds, and host unwinding does not restore what the ms_abi frame saved.)
  EFI_STATUS pe_entry_exit() {
    // Only Exited is caught. A HaltedCpu passes through and fails the test, so a halt cannot be
    // mistaken for an Exit.
    try {
      efi_stub_entry(fw.image_handle(), fw.system_table(), nullptr);
    } catch (const Exited &e) {
      EXPECT_EQ(e.image, fw.image_handle());
      return e.status;
    }
    ADD_FAILURE() << "the PE entry did not end in Exit";
    return EFI_SUCCESS;
  }

  EFI_STATUS handover_exit(boot_params *params) {
    try {
      efi_stub_entry(fw.image_handle(), fw.system_table(), params);
    } catch (const Exited &e) {
      return e.status;
    }
    ADD_FAILURE() << "the hand-over entry did not end in Exit";
    return EFI_SUCCESS;
  }

  EFI_LOADED_IMAGE_PROTOCOL image_{};
  std::u16string options_;
  bool image_installed_ = false;
};

TEST_F(EntryTest, PeEntryRefusesABadSystemTableWithoutCallingIt) {
  // The changes go into a copy, so the fake's own table stays intact for teardown.
  EFI_SYSTEM_TABLE bad = *fw.system_table();
  bad.Hdr.Signature ^= 1;
  bad.BootServices = nullptr;  // calling through it would crash
  bad.ConOut = nullptr;
  // This refusal is a plain return and no Exit, so nothing unwinds through the ms_abi frame and
  // the real entry can be called.
  EXPECT_EQ(stub_pe_entry(fw.image_handle(), &bad), EFI_INVALID_PARAMETER);
  EXPECT_EQ(stub_pe_entry(fw.image_handle(), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(fw.console_events.empty());
}

TEST_F(EntryTest, HandOverEntryHaltsOnABadSystemTable) {
  EFI_SYSTEM_TABLE bad = *fw.system_table();
  bad.Hdr.Signature = 0;
  bad.BootServices = nullptr;
  boot_params params{};
  // The same fault that the PE entry answers with a status ends in a halt here, when boot_params
  // is given.
  EXPECT_THROW(efi_stub_entry(fw.image_handle(), &bad, &params), HaltedCpu);
  EXPECT_TRUE(fw.console_events.empty());
}

TEST_F(EntryTest, EarlyExitsOfThePeEntry) {
  struct Case {
    const char *what;
    bool loaded_image;
    bool fail_pages;
    unsigned fail_pool_call;
    EFI_STATUS status;
    std::string console;
    // The last row sets 0x7 | 0x1000 | 0x8 = 0x100f. Its message reports 0x1008, so the low three
    // bits count as supported and the other two do not.
    uint64_t sev_status = 0;  // an SEV guest's status MSR
  } cases[] = {
      {"no loaded image", false, false, 0, EFI_UNSUPPORTED,
       "EFI stub: ERROR: Failed to get handle for LOADED_IMAGE_PROTOCOL\r\n"},
      {"no page for boot_params", true, true, 0, EFI_OUT_OF_RESOURCES, ""},
      {"command line not converted", true, false, 1, EFI_OUT_OF_RESOURCES, ""},
      {"unsupported SEV-SNP features", true, false, 0, EFI_UNSUPPORTED,
       "EFI stub: ERROR: Unsupported SEV-SNP features detected: 0x1008\r\n", 0x7 | 0x1000 | 0x8},
  };
  // Static, because the two hooks below are plain function pointers and their lambdas can capture
  // nothing.
  static uint64_t status_msr;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fw.clear_console();
    fw.fail_pages = c.fail_pages;
    fw.pool_calls = 0;
    fw.fail_pool_call = c.fail_pool_call;
    stub_loaded_image = nullptr;
    // The row without an image has to come first: once installed, the protocol stays on the handle
    // for the remaining rows.
    if (c.loaded_image) install_loaded_image(u"console=ttyS0");
    status_msr = c.sev_status;
    // With a status of 0 the processor answers zero to each leaf and shows no SEV. Otherwise leaf
    // 0x80000000 announces the range up to 0x8000001f, without which a caller that checks the
    // range would not ask for that leaf.
    cpu_hooks.cpuid = +[](uint32_t leaf, uint32_t) {
      if (!status_msr) return CpuidRegs{};
      return leaf == 0x80000000 ? CpuidRegs{0x8000001f, 0, 0, 0} : leaf == 0x8000001f ? CpuidRegs{2, 51, 0, 0} : CpuidRegs{};
    };
    cpu_hooks.rdmsr = +[](uint32_t msr) { return msr == 0xc0010131 ? status_msr : 0; };
    EXPECT_EQ(pe_entry_exit(), c.status);
    EXPECT_EQ(console_utf8(), c.console);
    // The boot_params page does not outlive a failed conversion.
    if (!c.sev_status) EXPECT_TRUE(fw.live_pages().empty());
  }
}

TEST_F(EntryTest, PeEntryBuildsItsBootParamsPageBeforeLaterStepsFail) {
  install_loaded_image(u"console=ttyS0 quiet");
  // No memory map: placement cannot choose a slot.
  EXPECT_EQ(pe_entry_exit(), EFI_LOAD_ERROR);
  // The page can still be read after the exit: the fake's Exit unwinds without freeing what the
  // image allocated.
  ASSERT_NE(boot_params_ptr, nullptr);
  const boot_params &bp = *boot_params_ptr;
  EXPECT_EQ(bp.hdr.root_flags, 1);
  EXPECT_EQ(bp.hdr.vid_mode, 0xffff);
  EXPECT_EQ(bp.hdr.type_of_loader, 0x21);
  EXPECT_EQ(bp.hdr.initrd_addr_max, 0x7fffffffu);
  // The address is stored in two 32-bit fields. Using cmd_line_ptr alone would give a wrong
  // pointer for a buffer above 4 GiB.
  const uint64_t cmdline = (uint64_t{bp.ext_cmd_line_ptr} << 32) | bp.hdr.cmd_line_ptr;
  EXPECT_STREQ(reinterpret_cast<const char *>(static_cast<uintptr_t>(cmdline)), "console=ttyS0 quiet");
  EXPECT_EQ(stub_loaded_image, &image_);
}

TEST_F(EntryTest, LaterFailuresEndWithTheClosingLineRightAfterTheReason) {
  EFI_DXE_SERVICES bad_dxe{};
  // One off from the right value, so the table is found by its GUID and then rejected for its
  // signature.
  bad_dxe.Hdr.Signature = DXE_SERVICES_SIGNATURE + 1;
  struct Case {
    const char *what;
    // The first pool request is the command-line conversion, which fails without a closing line in
    // EarlyExitsOfThePeEntry. The second belongs to option parsing.
    unsigned fail_pool_call;
    bool bad_dxe;
    std::string console;
    unsigned fail_pages_call = 0;  // with a processor that has LA57
  } cases[] = {
      {"options", 2, false, "EFI stub: ERROR: Failed to parse options\r\nEFI stub: ERROR: efi_stub_entry() failed!\r\n"},
      {"5-level trampoline page (after the boot_params page)", 0, false,
       "EFI stub: ERROR: efi_setup_5level_paging() failed!\r\nEFI stub: ERROR: efi_stub_entry() failed!\r\n", 2},
      {"placement", 0, false,
       "EFI stub: ERROR: Failed to decompress kernel\r\nEFI stub: ERROR: efi_stub_entry() failed!\r\n"},
      {"placement after a DXE warning", 0, true,
       "EFI stub: WARNING: Ignoring DXE services table: invalid signature\r\n"
       "EFI stub: ERROR: Failed to decompress kernel\r\nEFI stub: ERROR: efi_stub_entry() failed!\r\n"},
  };
  install_loaded_image(u"console=ttyS0");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fw.clear_console();
    fw.pool_calls = 0;
    fw.fail_pool_call = c.fail_pool_call;
    fw.pages_calls = 0;
    fw.fail_pages_call = c.fail_pages_call;
    // LA57 is bit 16 of ECX in leaf 7, and leaf 0 has to report 7 as the highest leaf for it to be
    // looked up. The other rows run with no cpuid hook.
    cpu_hooks.cpuid = c.fail_pages_call ? +[](uint32_t leaf, uint32_t) {
      return leaf == 0 ? CpuidRegs{7, 0, 0, 0} : leaf == 7 ? CpuidRegs{0, 0, 1u << 16, 0} : CpuidRegs{};
    } : nullptr;
    // The table stays installed once set, so this row comes last. In an earlier place its warning
    // would show up in the console text of the rows after it.
    if (c.bad_dxe) fw.set_configuration_table(EFI_DXE_SERVICES::guid, &bad_dxe);
    EXPECT_TRUE(EFI_ERROR(pe_entry_exit()));
    EXPECT_EQ(console_utf8(), c.console);
    if (c.bad_dxe) EXPECT_EQ(stub_dxe_services, nullptr);
  }
}

TEST_F(EntryTest, HandOverPageKeepsWhatTheLoaderPutThere) {
  struct Case {
    const char *what;
    const char *cmdline;  // null: cmd_line_ptr 0
    uint16_t xloadflags;  // expected
  } cases[] = {
      {"no command line", nullptr, 0x000f},
      {"mem_encrypt=on", "console=ttyS0 mem_encrypt=on", 0x008f},
      {"mem_encrypt=off", "mem_encrypt=off", 0x000f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Parsed options are global, so mem_encrypt=on would otherwise carry over into the next case.
    stub_options = {};
    std::vector<char> line(c.cmdline ? c.cmdline : "", (c.cmdline ? c.cmdline : "") + 1 +
                                                          (c.cmdline ? std::strlen(c.cmdline) : 0));
    boot_params page;
    // The fill gives every byte a known nonzero value, so a field the stub clears or sets by
    // mistake shows up in the comparison below.
    std::memset(&page, 0xa5, sizeof(page));
    page.hdr.xloadflags = 0x000f;
    page.hdr.cmd_line_ptr = c.cmdline ? uint32_t(reinterpret_cast<uintptr_t>(line.data())) : 0;
    // Without a command line the low half is 0 while the high half keeps the fill pattern. The
    // flow is expected to treat this as no command line and not follow the address.
    page.ext_cmd_line_ptr = c.cmdline ? uint32_t(uint64_t(reinterpret_cast<uintptr_t>(line.data())) >> 32) : 0xa5a5a5a5;
    boot_params before = page;

    EXPECT_EQ(handover_exit(&page), EFI_LOAD_ERROR);  // no memory map: placement fails
    EXPECT_EQ(boot_params_ptr, &page);
    EXPECT_EQ(stub_loaded_image, nullptr);
    EXPECT_EQ(page.hdr.xloadflags, c.xloadflags);
    // before becomes the expected page: the loader's bytes plus the two permitted changes. For
    // mem_encrypt=on, xloadflags goes from 0x000f to 0x008f.
    before.hdr.xloadflags = c.xloadflags;
    before.hdr.loadflags |= KASLR_FLAG;  // placement randomises: no nokaslr
    for (size_t i = 0; i < sizeof(page); i++)
      EXPECT_EQ(reinterpret_cast<const uint8_t *>(&page)[i], reinterpret_cast<const uint8_t *>(&before)[i])
          << "boot_params byte " << std::hex << i << " changed";
  }
}

}  // namespace
