// Memory primitives, allocation, assertions and halting.
#include <array>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "boot/util.h"
#include "tests/fakes/stub/firmware-test.h"

namespace {

using corvane::Pages;

TEST(MemoryPrimitives, MemcmpIsNullTolerantAndUnsigned) {
  const uint8_t lo[] = {0x7f}, hi[] = {0x80}, ab[] = {'a', 'b'}, ba[] = {'b', 'a'};
  const struct {
    const void *a, *b;
    size_t n;
    int expected;
  } rows[] = {
      {nullptr, lo, 0, -1},  // pointers compared, whatever n is
      {lo, nullptr, 5, 1},
      {nullptr, nullptr, 3, 0},
      {lo, hi, 0, 0},
      {hi, lo, 1, 1},  // 0x80 > 0x7f: bytes are unsigned
      {lo, hi, 1, -1},
      {ab, ba, 2, -1},
      {ab, ab, 2, 0},
  };
  for (const auto &r : rows) EXPECT_EQ(corvane::memcmp(r.a, r.b, r.n), r.expected);
}

TEST(MemoryPrimitives, BeforeBootServicesUseByteLoops) {
  ASSERT_EQ(corvane::BS, nullptr);
  uint8_t buf[8] = {};
  EXPECT_EQ(corvane::memset(buf, 0x1ab, 5), buf);
  EXPECT_EQ(std::string(buf, buf + 8), std::string("\xab\xab\xab\xab\xab\0\0\0", 8));

  uint8_t dst[4] = {1, 2, 3, 4};
  const uint8_t src[4] = {9, 8, 7, 6};
  EXPECT_EQ(corvane::memcpy(dst, src, 3), dst);
  EXPECT_EQ(dst[0], 9);
  EXPECT_EQ(dst[2], 7);
  EXPECT_EQ(dst[3], 4);
}

TEST(MemoryPrimitives, MemchrFindsFirstByte) {
  const char s[] = "abcabc";
  EXPECT_EQ(corvane::memchr(s, 'c', 6), s + 2);
  EXPECT_EQ(corvane::memchr(s, 0x100 | 'b', 6), s + 1);  // only the low byte counts
  EXPECT_EQ(corvane::memchr(s, 'z', 6), nullptr);
  EXPECT_EQ(corvane::memchr(s, 'a', 0), nullptr);
  EXPECT_EQ(corvane::memchr(nullptr, 'a', 3), nullptr);
}

class UtilTest : public fake::FirmwareTest<> {};

TEST_F(UtilTest, MemcpyAndMemsetUseFirmwareAndSkipEmptyCalls) {
  uint8_t dst[4] = {1, 2, 3, 4};
  const uint8_t src[4] = {9, 8, 7, 6};
  EXPECT_EQ(corvane::memcpy(dst, src, 0), dst);
  EXPECT_EQ(corvane::memcpy(dst, nullptr, 4), dst);
  EXPECT_EQ(corvane::memcpy(nullptr, src, 4), nullptr);
  EXPECT_EQ(corvane::memset(nullptr, 0, 4), nullptr);
  EXPECT_EQ(corvane::memset(dst, 0, 0), dst);
  EXPECT_EQ(dst[0], 1);
  EXPECT_EQ(fw.copy_mem_calls + fw.set_mem_calls, 0u);

  corvane::memcpy(dst, src, 4);
  corvane::memset(dst, 0, 2);
  EXPECT_EQ(fw.copy_mem_calls, 1u);
  EXPECT_EQ(fw.set_mem_calls, 1u);
  EXPECT_EQ(dst[1], 0);
  EXPECT_EQ(dst[2], 7);
}

TEST_F(UtilTest, XreallocCopiesTheSmallerSize) {
  auto *p = static_cast<uint8_t *>(corvane::xmalloc(8));
  for (int i = 0; i < 8; i++) p[i] = static_cast<uint8_t>(i);
  auto *q = static_cast<uint8_t *>(corvane::xrealloc(p, 8, 4));
  EXPECT_EQ(fw.pool_size(p), SIZE_MAX);  // the old buffer is freed
  EXPECT_EQ(fw.pool_size(q), 4u);
  EXPECT_EQ(std::memcmp(q, "\0\1\2\3", 4), 0);

  auto *r = static_cast<uint8_t *>(corvane::xrealloc(q, 4, 6));
  EXPECT_EQ(std::memcmp(r, "\0\1\2\3\x5a\x5a", 6), 0);  // the rest is fresh pool memory
  corvane::free(r);

  void *s = corvane::xrealloc(nullptr, 0, 16);
  EXPECT_EQ(fw.pool_size(s), 16u);
  corvane::free(s);
  corvane::free(nullptr);
  EXPECT_EQ(fw.free_pool_calls, 4u);  // free(nullptr) never reaches the firmware
}

TEST_F(UtilTest, OwnersFreeOnceAndReleaseHandsOver) {
  {
    corvane::PoolPtr<char> p(corvane::xnew<char>(10));
    corvane::PoolPtr<char> q = std::move(p);
    EXPECT_FALSE(p);
    EXPECT_EQ(fw.live_pool_count(), 1u);
  }
  EXPECT_EQ(fw.live_pool_count(), 0u);

  EFI_PHYSICAL_ADDRESS kept;
  {
    Pages a = corvane::xmalloc_pages(AllocateAnyPages, EfiLoaderData, 3, 0);
    Pages b = corvane::xmalloc_pages(AllocateAnyPages, EfiLoaderCode, 2, 0);
    Pages moved = std::move(a);
    EXPECT_EQ(a.n_pages, 0u);
    kept = b.release();
    EXPECT_EQ(fw.live_pages().size(), 2u);
  }
  ASSERT_EQ(fw.live_pages().size(), 1u);
  EXPECT_EQ(fw.live_pages()[0].addr, kept);
  EXPECT_EQ(fw.live_pages()[0].type, EfiLoaderCode);
  EXPECT_EQ(fw.boot_services()->FreePages(kept, 2), EFI_SUCCESS);
  EXPECT_EQ(fw.free_pages_log.size(), 2u);  // the moved-from owner freed nothing
}

// Places the over-allocation of xmalloc_aligned_pages where a test wants it.
struct PlacingFirmware : fake::FakeFirmware {
  EFI_PHYSICAL_ADDRESS place_at = 0;
  EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                           EFI_PHYSICAL_ADDRESS *memory) override {
    if (place_at && type == AllocateAnyPages) {
      type = AllocateAddress;
      *memory = place_at;
    }
    return FakeFirmware::AllocatePages(type, memory_type, pages, memory);
  }
};

class AlignedPagesTest : public fake::FirmwareTest<PlacingFirmware> {};

TEST_F(AlignedPagesTest, TrimsHeadAndTail) {
  constexpr UINTN MiB2 = 2 << 20;
  EFI_PHYSICAL_ADDRESS base = (fw.arena_base() + MiB2 - 1) & ~EFI_PHYSICAL_ADDRESS(MiB2 - 1);
  const struct {
    const char *name;
    UINTN alignment;
    EFI_PHYSICAL_ADDRESS place_at;  // 0: wherever the fake puts it
    UINTN n_pages;
    std::vector<std::pair<EFI_PHYSICAL_ADDRESS, UINTN>> frees;  // (address, pages)
  } rows[] = {
      {"page alignment", 4096, 0, 3, {}},
      {"below page alignment", 16, 0, 1, {}},
      {"already aligned: the whole surplus follows", MiB2, base, 4, {{base + 4 * 4096, 512}}},
      {"three pages past", MiB2, base + 3 * 4096, 4, {{base + 3 * 4096, 509}, {base + MiB2 + 4 * 4096, 3}}},
      {"8 KiB, misaligned start", 8192, base + 4096, 2, {{base + 4096, 1}, {base + 4 * 4096, 1}}},
      {"8 KiB, aligned start", 8192, base + 8192, 2, {{base + 4 * 4096, 2}}},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    fw.place_at = row.place_at;
    fw.allocate_pages_log.clear();
    fw.free_pages_log.clear();
    Pages p = corvane::xmalloc_aligned_pages(AllocateAnyPages, EfiLoaderCode, row.n_pages, row.alignment, 0);
    EXPECT_EQ(p.addr % std::max<UINTN>(row.alignment, 4096), 0u);
    EXPECT_EQ(p.n_pages, row.n_pages);
    ASSERT_EQ(fw.allocate_pages_log.size(), 1u);
    EXPECT_EQ(fw.allocate_pages_log[0].n_pages, row.n_pages + (row.alignment > 4096 ? row.alignment / 4096 : 0));
    std::vector<std::pair<EFI_PHYSICAL_ADDRESS, UINTN>> frees;
    for (auto &f : fw.free_pages_log) frees.emplace_back(f.addr, f.n_pages);
    EXPECT_EQ(frees, row.frees);
    // Only the pages asked for stay allocated.
    ASSERT_EQ(fw.live_pages().size(), 1u);
    EXPECT_EQ(fw.live_pages()[0].addr, p.addr);
    EXPECT_EQ(fw.live_pages()[0].n_pages, row.n_pages);
    std::memset(p.ptr(), 0, p.size());
  }
}

TEST_F(AlignedPagesTest, HonoursMaxAddress) {
  Pages p = corvane::xmalloc_aligned_pages(AllocateMaxAddress, EfiLoaderData, 8, 1 << 16, 0xffffffff);
  EXPECT_LE(p.addr + p.size() - 1, 0xffffffffu);
  EXPECT_EQ(p.addr % (1 << 16), 0u);
  EXPECT_EQ(fw.allocate_pages_log.at(0).type, AllocateMaxAddress);
}

// An allocation near the top of the address space has no aligned start: halt, free nothing.
struct TopOfMemoryFirmware : fake::FakeFirmware {
  EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN, EFI_PHYSICAL_ADDRESS *memory) override {
    *memory = 0xfffffffffff00000;
    return EFI_SUCCESS;
  }
};

class TopOfMemoryTest : public fake::FirmwareTest<TopOfMemoryFirmware> {};

TEST_F(TopOfMemoryTest, AlignmentRoundingOverflowHalts) {
  expect_halt([] { (void)corvane::xmalloc_aligned_pages(AllocateAnyPages, EfiLoaderData, 1, 1 << 21, 0); });
  EXPECT_TRUE(fw.free_pages_log.empty());
  EXPECT_NE(console_utf8().find("'INC_SAFE(&aligned, alignment - 1)'"), std::string::npos) << console_utf8();
}

struct NoMemoryFirmware : fake::FakeFirmware {
  EFI_STATUS AllocatePool(EFI_MEMORY_TYPE, UINTN, void **) override { return EFI_OUT_OF_RESOURCES; }
};

class UtilHaltTest : public fake::FirmwareTest<> {};

TEST_F(UtilHaltTest, FailuresNameTheirCondition) {
  const struct {
    const char *condition;
    std::function<void()> call;
  } rows[] = {
      {"MUL_ASSIGN_SAFE(&size, n)", [] { (void)corvane::xmalloc_multiply(SIZE_MAX / 2, 3); }},
      {"p || old_size == 0", [] { (void)corvane::xrealloc(nullptr, 1, 2); }},
      {"BS->AllocatePages(type, memory_type, n_pages, &addr) == EFI_SUCCESS",
       [] { (void)corvane::xmalloc_pages(AllocateAddress, EfiLoaderData, 1, 0x1001); }},
      {"ISPOWEROF2(alignment)", [] { (void)corvane::xmalloc_aligned_pages(AllocateAnyPages, EfiLoaderData, 1, 0, 0); }},
      {"ISPOWEROF2(alignment)",
       [] { (void)corvane::xmalloc_aligned_pages(AllocateAnyPages, EfiLoaderData, 1, 3 << 12, 0); }},
      {"BS->AllocatePages(type, memory_type, n_pages, &aligned) == EFI_SUCCESS",
       [] { (void)corvane::xmalloc_aligned_pages(AllocateMaxAddress, EfiLoaderData, 1, 4096, 0); }},
      {"BS->AllocatePages(type, memory_type, total_pages, &addr) == EFI_SUCCESS",
       [] { (void)corvane::xmalloc_aligned_pages(AllocateAnyPages, EfiConventionalMemory, 1, 8192, 0); }},
      {"INC_SAFE(&total_pages, extra)",
       [] { (void)corvane::xmalloc_aligned_pages(AllocateAnyPages, EfiLoaderData, UINT64_MAX, 8192, 0); }},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.condition);
    fw.halted = false;
    fw.clear_console();
    corvane::assertion_in_progress = false;
    expect_halt(row.call);
    EXPECT_NE(console_utf8().find(std::string("'") + row.condition + "'"), std::string::npos) << console_utf8();
  }
}

TEST_F(UtilHaltTest, AssertionReport) {
  fw.con_out_mode.Attribute = EFI_WHITE;
  expect_halt([] { corvane::efi_assert("x == 1", "src/x.c", 12, "fn"); });
  std::string text = console_utf8();
  EXPECT_NE(text.find("@efi_assert: corvane-boot: Assertion 'x == 1' failed at src/x.c:12@fn, halting."),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("src/boot/util.cpp:"), std::string::npos);  // the reporter's own location
  ASSERT_FALSE(fw.console_events.empty());
  EXPECT_EQ(fw.console_events[0].kind, fake::ConsoleEvent::SetAttribute);
  EXPECT_EQ(fw.console_events[0].value, EFI_LIGHTRED);
  EXPECT_EQ(fw.con_out_mode.Attribute, EFI_WHITE);  // the log line restored it before the stall
  EXPECT_EQ(corvane::log_message_count, 1u);
  EXPECT_EQ(fw.stalls.back(), 60'000'000u);
}

TEST_F(UtilHaltTest, AssertionBelowErrorLevelPrintsNothingButHalts) {
  corvane::log_max_level = 2;
  expect_halt([] { corvane::efi_assert("x", "f", 1, "g"); });
  EXPECT_TRUE(fw.console_events.empty());
}

// The report of an over-long condition needs a heap buffer; with the pool exhausted that is
// an assertion inside the assertion.
class NestedAssertionTest : public fake::FirmwareTest<NoMemoryFirmware> {};

TEST_F(NestedAssertionTest, OnlyTheFixedTextInLightRed) {
  std::string condition(200, 'c');
  fw.con_out_mode.CursorColumn = 0;
  expect_halt([&] { corvane::efi_assert(condition.c_str(), "f", 1, "g"); });
  EXPECT_EQ(fw.console_text(), u"corvane-boot: Nested assertion failure, halting.");
  EXPECT_EQ(fw.con_out_mode.Attribute, EFI_LIGHTRED);
  EXPECT_TRUE(corvane::assertion_in_progress);
}

TEST_F(UtilHaltTest, HaltWithMessage) {
  const struct {
    INT32 column;
    std::u16string expected;
  } rows[] = {
      {0, u"corvane-boot: Stack check failed, halting."},
      {7, u"\r\ncorvane-boot: Stack check failed, halting."},
  };
  for (const auto &row : rows) {
    fw.clear_console();
    fw.con_out_mode.CursorColumn = row.column;
    fw.con_out_mode.Attribute = EFI_WHITE;
    expect_halt([] { corvane::halt_with_message(u"corvane-boot: Stack check failed, halting."); });
    EXPECT_EQ(fw.console_text(), row.expected);
    EXPECT_EQ(fw.con_out_mode.Attribute, EFI_LIGHTRED);  // not restored
    EXPECT_EQ(corvane::log_message_count, 0u);           // not a log message
  }
}

TEST_F(UtilHaltTest, HaltWithoutConsoleStillStalls) {
  fw.system_table()->ConOut = nullptr;
  expect_halt([] { corvane::halt_with_message(u"gone"); });
  expect_halt([] { corvane::efi_assert("x", "f", 1, "g"); });
  EXPECT_TRUE(fw.console_events.empty());
}

TEST_F(UtilTest, ProtocolLookupsWriteOnlyOnSuccess) {
  EFI_RNG_PROTOCOL *rng = reinterpret_cast<EFI_RNG_PROTOCOL *>(0x1234);
  EXPECT_EQ(corvane::locate_protocol(&rng), EFI_NOT_FOUND);
  EXPECT_EQ(rng, reinterpret_cast<EFI_RNG_PROTOCOL *>(0x1234));
  EXPECT_EQ(corvane::handle_protocol(fw.image_handle(), &rng), EFI_UNSUPPORTED);
  EXPECT_EQ(rng, reinterpret_cast<EFI_RNG_PROTOCOL *>(0x1234));

  EFI_HANDLE h = fw.install_rng();
  EXPECT_EQ(corvane::locate_protocol(&rng), EFI_SUCCESS);
  EXPECT_EQ(rng, &fw.rng);
  rng = nullptr;
  EXPECT_EQ(corvane::handle_protocol(h, &rng), EFI_SUCCESS);
  EXPECT_EQ(rng, &fw.rng);
}

}  // namespace
