// The EFI hand-over start: header checks, the boot_params page, the command line, the
// copies below 4 GiB, and the call of the 64-bit hand-over entry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "boot/zorva_x86.h"
#include "kernel-start-fixture.h"
#include "kernel/include/boot-params.h"

namespace {

using fake::PagesCall;
using zorva::boot_params;

// What the hand-over entry saw while it ran.
struct Seen {
  bool called = false;
  EFI_HANDLE image = nullptr;
  EFI_SYSTEM_TABLE *system_table = nullptr;
  uintptr_t params_address = 0;
  boot_params params{};
  std::string cmdline;
  std::vector<uint8_t> initrd;
  uintptr_t entry_copy_base = 0;
} seen;

void __attribute__((sysv_abi)) handover_entry(EFI_HANDLE image, EFI_SYSTEM_TABLE *st, boot_params *bp) {
  seen.called = true;
  seen.image = image;
  seen.system_table = st;
  seen.params_address = reinterpret_cast<uintptr_t>(bp);
  std::memcpy(&seen.params, bp, sizeof(*bp));
  uint64_t cmd = bp->hdr.cmd_line_ptr | (uint64_t{bp->ext_cmd_line_ptr} << 32);
  if (cmd) seen.cmdline = reinterpret_cast<const char *>(cmd);
  uint64_t rd = bp->hdr.ramdisk_image | (uint64_t{bp->ext_ramdisk_image} << 32);
  uint64_t rd_size = bp->hdr.ramdisk_size | (uint64_t{bp->ext_ramdisk_size} << 32);
  if (rd) seen.initrd.assign(reinterpret_cast<const uint8_t *>(rd), reinterpret_cast<const uint8_t *>(rd) + rd_size);
}

// A kernel image with a boot-protocol header; the 64-bit hand-over entry jumps to
// handover_entry.
struct HandoverImage {
  uint8_t setup_sects = 3;
  uint8_t jump = 0x6a;
  uint32_t header = 0x53726448;
  uint16_t boot_flag = 0xaa55;
  uint16_t version = 0x020f;
  uint8_t relocatable = 1;
  uint16_t xloadflags = 0x1 | 0x2 | 0x8;
  uint32_t cmdline_size = 0x7ff;
  uint32_t handover_offset = 0x190;
  uint32_t init_size = 0x3000;
  size_t length = 0x2000;

  // Offset of the entry the stub will call, from the header as the page holds it.
  size_t entry_offset() const {
    size_t sects = setup_sects ? setup_sects : 4;
    size_t copied = std::min<size_t>(jump + 0x11u, 0x77);
    return (sects + 1) * 512 + (copied >= 0x77 ? handover_offset : 0) + 0x200;
  }

  std::vector<uint8_t> build() const {
    std::vector<uint8_t> f(length, 0);
    // A recognisable pattern through the whole header, then the fields.
    for (size_t i = 0x1f1; i < 0x1f1 + 0x7b; i++) f[i] = static_cast<uint8_t>(0x80 | (i & 0x7f));
    auto put = [&](size_t off, auto v) { std::memcpy(&f[off], &v, sizeof(v)); };
    put(0x1f1, setup_sects);
    put(0x1fe, boot_flag);
    put(0x200, uint8_t{0xeb});
    put(0x201, jump);
    put(0x202, header);
    put(0x206, version);
    put(0x234, relocatable);
    put(0x236, xloadflags);
    put(0x238, cmdline_size);
    put(0x260, init_size);
    put(0x264, handover_offset);
    size_t entry = entry_offset();
    std::vector<uint8_t> code = kstart::jump_to(reinterpret_cast<const void *>(&handover_entry));
    if (entry + code.size() <= f.size()) std::memcpy(&f[entry], code.data(), code.size());
    return f;
  }
};

class Handover : public kstart::StartTest<> {
 protected:
  void SetUp() override {
    StartTest::SetUp();
    seen = Seen{};
  }
  EFI_STATUS start(const HandoverImage &h, const char16_t *cmdline = nullptr, corvane::iovec initrd = {}) {
    kernel = h.build();
    return corvane::zorva_exec_efi_handover(fw.image_handle(), cmdline, kstart::iov(kernel), initrd);
  }
  std::vector<uint8_t> kernel;
};

TEST_F(Handover, RefusedImages) {
  struct Row {
    const char *what;
    HandoverImage image;
    EFI_STATUS status;
    const char *message;  // null: silent
  } rows[] = {
      {"shorter than 4 KiB", [] { HandoverImage h; h.length = 4095; return h; }(), EFI_LOAD_ERROR, nullptr},
      {"no HdrS", [] { HandoverImage h; h.header = 0x53726449; return h; }(), EFI_UNSUPPORTED,
       "Unsupported kernel image."},
      {"no boot flag", [] { HandoverImage h; h.boot_flag = 0x55aa; return h; }(), EFI_UNSUPPORTED,
       "Unsupported kernel image."},
      {"protocol 2.10", [] { HandoverImage h; h.version = 0x020a; return h; }(), EFI_UNSUPPORTED, "Kernel too old."},
      {"not relocatable", [] { HandoverImage h; h.relocatable = 0; return h; }(), EFI_UNSUPPORTED,
       "Kernel is not relocatable."},
      {"2.12 without the 64-bit hand-over", [] { HandoverImage h; h.version = 0x020c; h.xloadflags = 0x3; return h; }(),
       EFI_UNSUPPORTED, "Kernel does not support EFI handover protocol."},
      {"entry at the end of the image",
       [] { HandoverImage h; h.handover_offset = 0x2000 - 0x200 - 4 * 512; return h; }(), EFI_LOAD_ERROR,
       "Kernel hand-over entry lies outside of the image."},
  };
  for (const Row &r : rows) {
    fw.clear_console();
    EXPECT_EQ(start(r.image), r.status) << r.what;
    EXPECT_FALSE(seen.called) << r.what;
    if (r.message)
      EXPECT_EQ(count(r.message), 1u) << r.what << ": " << console_utf8();
    else
      EXPECT_EQ(fw.console_text(), u"") << r.what;
    EXPECT_TRUE(fw.live_pages().empty()) << r.what << ": nothing allocated";
  }
}

TEST_F(Handover, HeaderVersionsAndFlags) {
  struct Row {
    const char *what;
    uint16_t version;
    uint16_t xloadflags;
    bool can_4g;
  } rows[] = {
      {"2.11, flags not looked at", 0x020b, 0, false},
      {"2.11 with above-4G flag", 0x020b, 0x2, false},
      {"2.12 with hand-over, no above-4G", 0x020c, 0x8, false},
      {"2.15 with both", 0x020f, 0xa, true},
  };
  for (const Row &r : rows) {
    seen = Seen{};
    HandoverImage h;
    h.version = r.version;
    h.xloadflags = r.xloadflags;
    EXPECT_EQ(start(h), EFI_LOAD_ERROR) << r.what << ": the entry came back";
    ASSERT_TRUE(seen.called) << r.what;
    // The boot_params page lies below 4 GiB unless the image takes data above it.
    PagesCall page = fw.allocate_pages_log.back();
    EXPECT_EQ(page.type, r.can_4g ? AllocateAnyPages : AllocateMaxAddress) << r.what;
    EXPECT_LE(seen.params_address + 4096, uint64_t{1} << 32) << r.what;
    EXPECT_TRUE(fw.live_pages().empty()) << r.what << ": freed after the entry returned";
  }
}

TEST_F(Handover, PageContents) {
  HandoverImage h;
  ASSERT_EQ(start(h), EFI_LOAD_ERROR);
  ASSERT_TRUE(seen.called);
  EXPECT_EQ(seen.image, fw.image_handle());
  EXPECT_EQ(seen.system_table, fw.system_table());
  const auto *page = reinterpret_cast<const uint8_t *>(&seen.params);
  // Header bytes copied, but kernel_info_offset (0x77 into the header) and beyond are not.
  EXPECT_EQ(page[0x1f1 + 0x4f], kernel[0x1f1 + 0x4f]);
  EXPECT_EQ(std::memcmp(page + 0x1f1 + 0x57, &kernel[0x1f1 + 0x57], 0x77 - 0x57), 0);
  for (size_t i = 0x1f1 + 0x77; i < 0x1f1 + 0x7b; i++) EXPECT_EQ(page[i], 0) << i;
  for (size_t i = 0; i < 0x1f1; i++)
    if (i < 0xc0 || i >= 0xcc) ASSERT_EQ(page[i], 0) << "byte " << i << " before the header";
  EXPECT_EQ(seen.params.hdr.type_of_loader, 0xff);
  EXPECT_EQ(seen.params.hdr.setup_sects, 3);
  EXPECT_EQ(seen.params.hdr.cmd_line_ptr, 0u);
  EXPECT_EQ(seen.params.ext_cmd_line_ptr, 0u);
  EXPECT_EQ(seen.params.hdr.ramdisk_image, 0u);
  EXPECT_EQ(seen.params.hdr.ramdisk_size, 0u);
}

TEST_F(Handover, HeaderCopyLength) {
  struct Row {
    uint8_t jump;
    size_t copied;
  } rows[] = {{0x40, 0x51}, {0x62, 0x73}, {0x66, 0x77}, {0x6a, 0x77}, {0xff, 0x77}};
  for (const Row &r : rows) {
    seen = Seen{};
    HandoverImage h;
    h.jump = r.jump;
    ASSERT_EQ(start(h), EFI_LOAD_ERROR) << int(r.jump);
    ASSERT_TRUE(seen.called) << int(r.jump);
    const auto *page = reinterpret_cast<const uint8_t *>(&seen.params);
    // The last byte copied (never one of the fields the stub writes) and the first not.
    EXPECT_EQ(page[0x1f1 + r.copied - 1], kernel[0x1f1 + r.copied - 1]) << int(r.jump);
    EXPECT_EQ(page[0x1f1 + r.copied], 0) << int(r.jump);
  }
}

TEST_F(Handover, KernelRunsFromZeroedLowCopy) {
  HandoverImage h;
  h.setup_sects = 0;  // counts as 4
  h.init_size = 0x6000;
  ASSERT_EQ(start(h), EFI_LOAD_ERROR);
  ASSERT_TRUE(seen.called);
  EXPECT_EQ(seen.params.hdr.setup_sects, 4);
  // The first allocation is the copy: loader code below 4 GiB covering the 32-bit start plus
  // init_size, which is larger than the file here.
  PagesCall copy = fw.allocate_pages_log.front();
  EXPECT_EQ(copy.type, AllocateMaxAddress);
  EXPECT_EQ(copy.addr, 0xffffffffu);
  EXPECT_EQ(copy.n_pages, (5 * 512 + 0x6000 + 4095) / 4096);
  uint64_t start = seen.params.hdr.code32_start;
  EXPECT_NE(start, reinterpret_cast<uintptr_t>(kernel.data()) + 5 * 512);
  EXPECT_EQ(start % 4096, 5 * 512 % 4096) << "the 32-bit start is 5 sectors into the copy";
}

TEST_F(Handover, CopyIsZeroedPastTheFile) {
  // The entry checks the copy itself: it sees the file, then zeros up to the footprint.
  static uint8_t *copy_base;
  static size_t footprint;
  struct Probe {
    static void __attribute__((sysv_abi)) entry(EFI_HANDLE, EFI_SYSTEM_TABLE *, boot_params *bp) {
      seen.called = true;
      copy_base = reinterpret_cast<uint8_t *>(uintptr_t{bp->hdr.code32_start} - 4 * 512);
      bool zero = true;
      for (size_t i = 0x2000; i < footprint; i++) zero = zero && copy_base[i] == 0;
      seen.cmdline = zero ? "zero" : "dirty";
    }
  };
  HandoverImage h;
  h.init_size = 0x8000;
  footprint = 4 * 512 + 0x8000;
  kernel = h.build();
  std::vector<uint8_t> code = kstart::jump_to(reinterpret_cast<const void *>(&Probe::entry));
  std::memcpy(&kernel[h.entry_offset()], code.data(), code.size());
  ASSERT_EQ(corvane::zorva_exec_efi_handover(fw.image_handle(), nullptr, kstart::iov(kernel), {}), EFI_LOAD_ERROR);
  ASSERT_TRUE(seen.called);
  EXPECT_EQ(seen.cmdline, "zero");
}

TEST_F(Handover, CommandLine) {
  std::u16string long3000(3000, u'a'), long4096(4096, u'b');
  struct Row {
    const char *what;
    std::u16string text;
    uint32_t cmdline_size;
    std::string expected;
    UINTN pages;
  } rows[] = {
      {"cut at cmdline_size", long3000, 0x7ff, std::string(2047, 'a'), 1},
      {"4096 units need two pages", long4096, 0x10000, std::string(4096, 'b'), 2},
      {"units from 0x7f up become blanks", u"a\u00e9b\u007fc\u0080d\uffff", 0x7ff, "a b c d ", 1},
      {"control characters pass", u"x\ty\nz", 0x7ff, "x\ty\nz", 1},
      {"empty", u"", 0x7ff, "", 1},
  };
  for (const Row &r : rows) {
    seen = Seen{};
    HandoverImage h;
    h.cmdline_size = r.cmdline_size;
    fw.allocate_pages_log.clear();
    ASSERT_EQ(start(h, r.text.c_str()), EFI_LOAD_ERROR) << r.what;
    ASSERT_TRUE(seen.called) << r.what;
    EXPECT_EQ(seen.cmdline, r.expected) << r.what;
    EXPECT_EQ(fw.allocate_pages_log.back().n_pages, r.pages) << r.what;
    EXPECT_EQ(fw.allocate_pages_log.back().type, AllocateAnyPages) << r.what << ": the image takes it anywhere";
  }
}

TEST_F(Handover, CommandLineBelowLimitForOldImages) {
  // The fake's pages all lie above 0xa0000, so the request must fail: the stub halts.
  HandoverImage h;
  h.xloadflags = 0x8;
  kernel = h.build();
  expect_halt([&] {
    (void)corvane::zorva_exec_efi_handover(fw.image_handle(), u"quiet", kstart::iov(kernel), {});
  });
  EXPECT_EQ(fw.allocate_pages_log.back().type, AllocateMaxAddress);
  EXPECT_EQ(fw.allocate_pages_log.back().addr, corvane::CMDLINE_PTR_MAX);
}

TEST_F(Handover, Initrd) {
  std::vector<uint8_t> initrd(10000);
  for (size_t i = 0; i < initrd.size(); i++) initrd[i] = static_cast<uint8_t>(i * 7);
  auto high = reinterpret_cast<uintptr_t>(initrd.data());
  if (high + initrd.size() <= (uint64_t{1} << 32)) GTEST_SKIP() << "the host heap lies below 4 GiB";

  for (bool can_4g : {false, true}) {
    seen = Seen{};
    HandoverImage h;
    h.xloadflags = can_4g ? 0xa : 0x8;
    ASSERT_EQ(start(h, nullptr, kstart::iov(initrd)), EFI_LOAD_ERROR);
    ASSERT_TRUE(seen.called);
    EXPECT_EQ(seen.initrd, initrd) << can_4g;
    uint64_t rd = seen.params.hdr.ramdisk_image | (uint64_t{seen.params.ext_ramdisk_image} << 32);
    if (can_4g) {
      EXPECT_EQ(rd, high) << "handed over in place";
    } else {
      EXPECT_NE(rd, high);
      EXPECT_LE(rd + initrd.size(), uint64_t{1} << 32) << "copied below 4 GiB";
    }
    EXPECT_EQ(seen.params.hdr.ramdisk_size, initrd.size());
    EXPECT_EQ(seen.params.ext_ramdisk_size, 0u);
  }
}

}  // namespace
