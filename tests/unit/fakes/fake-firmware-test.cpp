// The fake firmware is no looser than OVMF: the rejections the tests of both programs rely on.
#include <cstring>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "efi/console-control.h"
#include "tests/fakes/firmware-fixture.h"

namespace {

class FakeFirmwareTest : public fake::FirmwareFixture<> {
 protected:
  // Goes through the boot services table, so the calls take the same function pointers as the code
  // under test.
  EFI_BOOT_SERVICES *bs() { return fw.boot_services(); }
};

// Covers bad arguments, the fill pattern and bad frees. Conventional memory is free memory and so
// not a type a caller may allocate.
TEST_F(FakeFirmwareTest, PoolIsFilledAndChecked) {
  void *p = nullptr;
  EXPECT_EQ(bs()->AllocatePool(EfiLoaderData, 16, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs()->AllocatePool(EfiConventionalMemory, 16, &p), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs()->AllocatePool(static_cast<EFI_MEMORY_TYPE>(0x100), 16, &p), EFI_INVALID_PARAMETER);
  ASSERT_EQ(bs()->AllocatePool(EfiLoaderData, 16, &p), EFI_SUCCESS);
  // New pool memory holds 0x5a bytes, so code that counts on zeroed memory fails in tests.
  EXPECT_EQ(std::memcmp(p, std::string(16, '\x5a').data(), 16), 0);

  int local;
  // A bad free both returns an error status and records a test failure. The macro requires exactly
  // one failure containing the text, so the inner EXPECT_EQ must itself pass.
  EXPECT_NONFATAL_FAILURE(EXPECT_EQ(fw.boot_services()->FreePool(&local), EFI_INVALID_PARAMETER), "FreePool of");
  EXPECT_EQ(bs()->FreePool(p), EFI_SUCCESS);
  EXPECT_NONFATAL_FAILURE(EXPECT_EQ(fw.boot_services()->FreePool(p), EFI_INVALID_PARAMETER), "FreePool of");
}

TEST_F(FakeFirmwareTest, LeaksAreReported) {
  void *p = nullptr;
  ASSERT_EQ(bs()->AllocatePool(EfiLoaderData, 3, &p), EFI_SUCCESS);
  EXPECT_NONFATAL_FAILURE(fw.expect_no_leaks(), "pool buffer");
  // Released before the page check, because a buffer still held could add a report of its own
  // where one failure is expected.
  EXPECT_EQ(bs()->FreePool(p), EFI_SUCCESS);

  EFI_PHYSICAL_ADDRESS a = 0;
  ASSERT_EQ(bs()->AllocatePages(AllocateAnyPages, EfiLoaderData, 2, &a), EFI_SUCCESS);
  EXPECT_NONFATAL_FAILURE(fw.expect_no_leaks(), "2 pages at");
  EXPECT_EQ(bs()->FreePages(a, 2), EFI_SUCCESS);
}

TEST_F(FakeFirmwareTest, PageRequestsAreValidated) {
  EFI_PHYSICAL_ADDRESS a = 0x1001;
  // addr is both the value passed in and the value expected afterwards.
  const struct {
    const char *name;
    EFI_ALLOCATE_TYPE type;
    EFI_MEMORY_TYPE memory_type;
    UINTN pages;
    EFI_PHYSICAL_ADDRESS addr;
    EFI_STATUS expected;
  } rows[] = {
      {"unaligned fixed address", AllocateAddress, EfiLoaderData, 1, fw.arena_base() + 1, EFI_NOT_FOUND},
      {"fixed address outside memory", AllocateAddress, EfiLoaderData, 1, 0x1000, EFI_NOT_FOUND},
      {"limit below one page", AllocateMaxAddress, EfiLoaderData, 1, 0x100, EFI_NOT_FOUND},
      {"limit below all memory", AllocateMaxAddress, EfiLoaderData, 1, fw.arena_base() - 1, EFI_OUT_OF_RESOURCES},
      {"conventional memory", AllocateAnyPages, EfiConventionalMemory, 1, 0, EFI_INVALID_PARAMETER},
      {"unknown allocate type", static_cast<EFI_ALLOCATE_TYPE>(3), EfiLoaderData, 1, 0, EFI_INVALID_PARAMETER},
      {"more than there is", AllocateAnyPages, EfiLoaderData, fw.arena_pages() + 1, 0, EFI_OUT_OF_RESOURCES},
  };
  // Two limits fail differently: 0x100 cannot hold even one page and gives EFI_NOT_FOUND, while a
  // limit just under the arena is well formed but finds no memory there and gives
  // EFI_OUT_OF_RESOURCES.
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    a = row.addr;
    EXPECT_EQ(bs()->AllocatePages(row.type, row.memory_type, row.pages, &a), row.expected);
    EXPECT_EQ(a, row.addr);  // untouched on failure
  }
  EXPECT_EQ(bs()->AllocatePages(AllocateAnyPages, EfiLoaderData, 1, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(FakeFirmwareTest, PagesHonourLimitsAndPartialFrees) {
  // The limit is an inclusive address: the last byte of the arena's 64th page. Eight pages below
  // it therefore start at arena_base() + 56 * 4096.
  EFI_PHYSICAL_ADDRESS limit = fw.arena_base() + 64 * 4096 - 1;
  EFI_PHYSICAL_ADDRESS a = limit;
  ASSERT_EQ(bs()->AllocatePages(AllocateMaxAddress, EfiLoaderData, 8, &a), EFI_SUCCESS);
  EXPECT_EQ(a, limit + 1 - 8 * 4096);  // top-down, like OVMF

  EFI_PHYSICAL_ADDRESS b = a;
  EXPECT_EQ(bs()->AllocatePages(AllocateAddress, EfiLoaderData, 1, &b), EFI_NOT_FOUND);  // taken

  // Head and tail of one allocation can go back separately; nothing else can.
  EXPECT_EQ(bs()->FreePages(a, 2), EFI_SUCCESS);
  // Of pages 0 to 7, the first two and the last two are now free, which leaves pages 2 to 5 as one
  // allocation of four.
  EXPECT_EQ(bs()->FreePages(a + 6 * 4096, 2), EFI_SUCCESS);
  // Pages 0 and 1 are already free and page 2 is live, so the range matches no allocation.
  EXPECT_NONFATAL_FAILURE(EXPECT_EQ(fw.boot_services()->FreePages(a, 3), EFI_NOT_FOUND), "does not match");
  EXPECT_NONFATAL_FAILURE(EXPECT_EQ(fw.boot_services()->FreePages(a + 2 * 4096 + 1, 1), EFI_INVALID_PARAMETER),
                          "unaligned");
  ASSERT_EQ(fw.live_pages().size(), 1u);
  EXPECT_EQ(fw.live_pages()[0].addr, a + 2 * 4096);
  EXPECT_EQ(fw.live_pages()[0].n_pages, 4u);
  EXPECT_EQ(bs()->FreePages(a + 2 * 4096, 4), EFI_SUCCESS);

  // A fixed address that is free now succeeds.
  b = a;
  // Page 0 was refused above while it was taken; the memory type may differ from that of the
  // earlier allocation.
  EXPECT_EQ(bs()->AllocatePages(AllocateAddress, EfiLoaderCode, 1, &b), EFI_SUCCESS);
  EXPECT_EQ(b, a);
  EXPECT_EQ(bs()->FreePages(b, 1), EFI_SUCCESS);
}

TEST_F(FakeFirmwareTest, HighArenaCannotSatisfy32BitLimits) {
  fw.use_high_page_arena();
  EXPECT_GE(fw.arena_base(), UINT64_C(1) << 32);
  // The highest 32-bit address still lies below the whole arena, so the request fails for lack of
  // memory, not as a bad argument.
  EFI_PHYSICAL_ADDRESS a = 0xffffffff;
  EXPECT_EQ(bs()->AllocatePages(AllocateMaxAddress, EfiLoaderData, 1, &a), EFI_OUT_OF_RESOURCES);
  // AllocateAnyPages takes no address from the caller and returns one above 4 GiB, which shows up
  // code that keeps addresses in 32 bits.
  a = 0;
  ASSERT_EQ(bs()->AllocatePages(AllocateAnyPages, EfiLoaderData, 1, &a), EFI_SUCCESS);
  EXPECT_GE(a, UINT64_C(1) << 32);
  EXPECT_EQ(bs()->FreePages(a, 1), EFI_SUCCESS);
}

TEST_F(FakeFirmwareTest, ProtocolDatabase) {
  EFI_CONSOLE_CONTROL_PROTOCOL iface{};
  // Starts non-null, so that the null seen after the failed lookup proves LocateProtocol cleared
  // it.
  void *out = &iface;
  EXPECT_EQ(bs()->LocateProtocol(&EFI_CONSOLE_CONTROL_PROTOCOL::guid, nullptr, &out), EFI_NOT_FOUND);
  EXPECT_EQ(out, nullptr);

  // A null handle asks for a new one. The second install reuses that handle, so the same GUID on
  // it is a duplicate.
  EFI_HANDLE h = nullptr;
  ASSERT_EQ(bs()->InstallProtocolInterface(&h, &EFI_CONSOLE_CONTROL_PROTOCOL::guid, EFI_NATIVE_INTERFACE, &iface),
            EFI_SUCCESS);
  EXPECT_EQ(bs()->InstallProtocolInterface(&h, &EFI_CONSOLE_CONTROL_PROTOCOL::guid, EFI_NATIVE_INTERFACE, &iface),
            EFI_INVALID_PARAMETER);  // already there
  EXPECT_EQ(bs()->HandleProtocol(h, &EFI_CONSOLE_CONTROL_PROTOCOL::guid, &out), EFI_SUCCESS);
  EXPECT_EQ(out, &iface);
  // A live handle without the protocol gives EFI_UNSUPPORTED; a handle that no longer exists gives
  // EFI_INVALID_PARAMETER.
  EXPECT_EQ(bs()->HandleProtocol(h, &EFI_RNG_PROTOCOL::guid, &out), EFI_UNSUPPORTED);
  EXPECT_EQ(bs()->HandleProtocol(h, &EFI_RNG_PROTOCOL::guid, nullptr), EFI_INVALID_PARAMETER);
  // The interface pointer must match the installed one. Removing the last protocol then deletes
  // the handle itself.
  EXPECT_EQ(bs()->UninstallProtocolInterface(h, &EFI_CONSOLE_CONTROL_PROTOCOL::guid, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(bs()->UninstallProtocolInterface(h, &EFI_CONSOLE_CONTROL_PROTOCOL::guid, &iface), EFI_SUCCESS);
  EXPECT_EQ(bs()->HandleProtocol(h, &EFI_CONSOLE_CONTROL_PROTOCOL::guid, &out), EFI_INVALID_PARAMETER);  // gone
  EXPECT_EQ(bs()->LoadImage(0, nullptr, nullptr, nullptr, 0, nullptr), EFI_UNSUPPORTED);  // unset member
}

TEST_F(FakeFirmwareTest, ConfigurationTables) {
  static constexpr EFI_GUID g = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  // Their values are never read; the table stores the addresses.
  int t1, t2;
  EFI_SYSTEM_TABLE *st = fw.system_table();
  // A null table means removal, which fails while the GUID has no entry and succeeds once it has
  // one.
  EXPECT_EQ(bs()->InstallConfigurationTable(&g, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(bs()->InstallConfigurationTable(&g, &t1), EFI_SUCCESS);
  EXPECT_EQ(bs()->InstallConfigurationTable(&g, &t2), EFI_SUCCESS);  // replaces
  ASSERT_EQ(st->NumberOfTableEntries, 1u);
  EXPECT_EQ(st->ConfigurationTable[0].VendorTable, &t2);
  EXPECT_EQ(bs()->InstallConfigurationTable(&g, nullptr), EFI_SUCCESS);
  EXPECT_EQ(st->NumberOfTableEntries, 0u);
}

TEST_F(FakeFirmwareTest, RngIsScriptable) {
  fw.install_rng();
  EFI_RNG_PROTOCOL *rng = &fw.rng;
  UINT8 buf[3];
  // Two bytes are scripted for a request of three, and the test checks the two.
  fw.rng_script = {1, 2};
  ASSERT_EQ(rng->GetRNG(rng, nullptr, 3, buf), EFI_SUCCESS);
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(buf[1], 2);
  EXPECT_EQ(rng->GetRNG(rng, nullptr, 0, buf), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rng->GetRNG(rng, &EFI_RNG_PROTOCOL::guid, 3, buf), EFI_UNSUPPORTED);
  // Overrides a request that would otherwise succeed.
  fw.rng_status = EFI_DEVICE_ERROR;
  EXPECT_EQ(rng->GetRNG(rng, nullptr, 3, buf), EFI_DEVICE_ERROR);
}

TEST_F(FakeFirmwareTest, ConsoleModeTracksCursorAndAttribute) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *con = fw.con_out();
  con->OutputString(con, u"abc");
  EXPECT_EQ(con->Mode->CursorColumn, 3);
  // The carriage return takes the column from 3 to 0 and the line feed takes the row from 0 to 1.
  con->OutputString(con, u"\r\n");
  EXPECT_EQ(con->Mode->CursorColumn, 0);
  EXPECT_EQ(con->Mode->CursorRow, 1);
  // Attributes use the low seven bits, four for the foreground and three for the background, so
  // 0x80 is out of range.
  EXPECT_EQ(con->SetAttribute(con, 0x80), EFI_UNSUPPORTED);
  EXPECT_EQ(con->SetAttribute(con, EFI_YELLOW), EFI_SUCCESS);
  EXPECT_EQ(con->Mode->Attribute, static_cast<INT32>(EFI_YELLOW));
  // The text keeps the line ending as written, and attribute changes leave no trace in it.
  EXPECT_EQ(fw.console_text(), u"abc\r\n");
}

}  // namespace
