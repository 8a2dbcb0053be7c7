// unpack_kernel against fake physical memory: a real gzip member of a crafted kernel
// proper is inflated, placed and relocated, and damaged inputs fail cleanly.
#include <gtest/gtest.h>

#include "kernel/boot/boot-heap.h"
#include "tests/unit/kernel/boot/decompressor-fixture.h"

namespace zorva::test {
namespace {

constexpr uint64_t k2M = 0x200000;

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return v;
}

// A kernel proper with text at 0 (file offset 0x1000) and data at 0x10000 (file offset
// 0x3000) holding link-time addresses: 64-bit slots at data+0x00, +0x18 (unaligned +1)
// and 32-bit slots at data+0x40, +0x47, and one 32-bit slot in the text at 0x20.
struct RelocKernel {
  static constexpr uint64_t kText = 0, kTextFile = 0x1000, kData = 0x10000, kDataFile = 0x3000;
  static constexpr uint64_t kSlots64[] = {kData + 0x00, kData + 0x19};
  static constexpr uint64_t kSlots32[] = {kText + 0x20, kData + 0x40, kData + 0x47};
  std::vector<uint8_t> text = pattern(0x800, 1), data = pattern(0x100, 9);

  uint64_t link64(size_t i) const { return RELOC_LINK_VIRT + 0x1234 * (i + 1); }
  uint32_t link32(size_t i) const { return static_cast<uint32_t>(RELOC_LINK_VIRT + 0x777 * (i + 1)); }

  std::vector<uint8_t> payload() {
    for (size_t i = 0; i < 2; ++i) {
      uint64_t v = link64(i);
      std::memcpy(&data[kSlots64[i] - kData], &v, 8);
    }
    for (size_t i = 0; i < 3; ++i) {
      std::vector<uint8_t> &seg = kSlots32[i] < kData ? text : data;
      uint64_t base = kSlots32[i] < kData ? kText : kData;
      uint32_t v = link32(i);
      std::memcpy(&seg[kSlots32[i] - base], &v, 4);
    }
    std::vector<uint8_t> elf = build_elf(RELOC_LINK_PHYS + 0x40, {{kText, kTextFile, text}, {kData, kDataFile, data}});
    return with_lists(elf, {entry_at(kSlots64[0]), entry_at(kSlots64[1])},
                      {entry_at(kSlots32[0]), entry_at(kSlots32[1]), entry_at(kSlots32[2])}, kData + data.size());
  }
};

TEST_F(DecompressorTest, InflatesAndPlacesSegmentsWithoutRelocationAt16MiB) {
  RelocKernel k;
  use_payload(k.payload(), 0x20000, RelocKernel::kData + k.data.size());
  EXPECT_EQ(unpack(0x1000000), 0x40u);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(0, std::memcmp(placed(RelocKernel::kText), k.text.data(), k.text.size()));
  EXPECT_EQ(0, std::memcmp(placed(RelocKernel::kData), k.data.data(), k.data.size()));
  // The inflater's memory went back to the heap.
  EXPECT_EQ(boot_heap.live, 0);
  EXPECT_EQ(boot_heap.bump, boot_heap.start);
}

TEST_F(DecompressorTest, FileNameInTheGzipHeaderDecompressesTheSame) {
  RelocKernel k;
  use_payload(k.payload(), 0x20000, RelocKernel::kData + k.data.size(), "kernel-proper.bin");
  ASSERT_EQ(gz[3] & 0x08, 0x08);
  EXPECT_EQ(unpack(0x1000000), 0x40u);
  EXPECT_EQ(0, std::memcmp(placed(RelocKernel::kData), k.data.data(), k.data.size()));
}

TEST_F(DecompressorTest, RelocationAddsTheDeltaToEverySlot) {
  const uint64_t deltas[] = {k2M, 0x3c000000 - 0x1000000, 0x20000000};
  for (uint64_t delta : deltas) {
    SCOPED_TRACE(delta);
    RelocKernel k;
    use_payload(k.payload(), 0x20000, RelocKernel::kData + k.data.size());
    EXPECT_EQ(unpack(0x1000000 + delta), 0x40u);
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(get64(placed(RelocKernel::kSlots64[i])), k.link64(i) + delta) << i;
    for (size_t i = 0; i < 3; ++i)
      EXPECT_EQ(get32(placed(RelocKernel::kSlots32[i])), static_cast<uint32_t>(k.link32(i) + delta)) << i;
    // Bytes beside the slots are untouched.
    EXPECT_EQ(placed(RelocKernel::kData)[8], k.data[8]);
    EXPECT_EQ(placed(RelocKernel::kData)[0x18], k.data[0x18]);
  }
}

TEST_F(DecompressorTest, ThirtyTwoBitSlotsWrapModulo2To32) {
  std::vector<uint8_t> text(0x100, 0);
  const uint32_t link = 0xfff00000;
  std::memcpy(&text[0x10], &link, 4);
  use_payload(with_lists(build_elf(RELOC_LINK_PHYS, {{0, 0x1000, text}}), {}, {entry_at(0x10)}, 0x1000), 0x1000,
              0x100);
  unpack(0x1000000 + 0x200000);
  EXPECT_EQ(get32(placed(0x10)), 0x00100000u);
}

// Where a slot may lie: wholly inside [0, reloc_bound) of the kernel proper.
TEST_F(DecompressorTest, RelocationBoundsAreChecked) {
  struct Case {
    const char *what;
    bool is64;
    int64_t slot;  // offset from the load address
    const char *halt;  // nullptr: accepted
  } cases[] = {
      {"64-bit slot ending at the bound", true, 0xf8, nullptr},
      {"32-bit slot ending at the bound", false, 0xfc, nullptr},
      {"64-bit slot crossing the bound", true, 0xf9, "64-bit relocation outside of kernel!"},
      {"32-bit slot starting at the bound", false, 0x100, "32-bit relocation outside of kernel!"},
      {"64-bit slot starting at the bound", true, 0x100, "64-bit relocation outside of kernel!"},
      {"32-bit slot one byte below the load address", false, -1, "32-bit relocation outside of kernel!"},
      {"64-bit slot far below", true, -0x1000000, "64-bit relocation outside of kernel!"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint32_t> w64, w32;
    (c.is64 ? w64 : w32).push_back(static_cast<uint32_t>(RELOC_LINK_VIRT + static_cast<uint64_t>(c.slot)));
    use_payload(with_lists(build_elf(RELOC_LINK_PHYS, {{0, 0x1000, std::vector<uint8_t>(0x100, 0)}}), w64, w32, 0x1000),
                0x1000, 0x100);
    std::string halt = unpack_halt(0x1000000 + k2M);
    if (c.halt) {
      EXPECT_NE(halt.find(c.halt), std::string::npos) << halt;
      EXPECT_NE(halt.find(" -- System halted"), std::string::npos);
    } else {
      EXPECT_EQ(halt, "");
    }
  }
}

// Program headers and lists that cannot be placed halt with a message before anything
// is read or written out of bounds.
TEST_F(DecompressorTest, DamagedKernelsHalt) {
  const std::vector<uint8_t> bytes(0x100, 0x5a);
  struct Case {
    const char *what;
    std::vector<uint8_t> payload;
    uint64_t virt;
    const char *halt;
  };
  std::vector<uint8_t> not_elf = with_lists(build_elf(RELOC_LINK_PHYS, {{0, 0x1000, bytes}}), {}, {});
  not_elf[1] = 'X';
  std::vector<uint8_t> phdrs_outside = with_lists(build_elf(RELOC_LINK_PHYS, {{0, 0x1000, bytes}}), {}, {});
  put64(phdrs_outside, offsetof(Elf64_Ehdr, e_phoff), phdrs_outside.size() - 8);
  // A table of 65,535 entries lies inside the file, but its copy does not fit the heap.
  std::vector<uint8_t> many_phdrs = build_elf(RELOC_LINK_PHYS, {{0, 0x1000, bytes}});
  many_phdrs.resize(sizeof(Elf64_Ehdr) + 0xffff * sizeof(Elf64_Phdr), 0);
  many_phdrs[offsetof(Elf64_Ehdr, e_phnum)] = 0xff;
  many_phdrs[offsetof(Elf64_Ehdr, e_phnum) + 1] = 0xff;
  many_phdrs = with_lists(many_phdrs, {}, {});
  Case cases[] = {
      {"bad ELF magic", not_elf, 0x1000000, "Kernel is not a valid ELF file"},
      {"program headers past the end", phdrs_outside, 0x1000000, "ELF program headers lie outside the kernel"},
      {"program headers too many for the heap", many_phdrs, 0x1000000, "Failed to allocate space for phdrs"},
      {"segment alignment not 2 MiB",
       with_lists(build_elf(RELOC_LINK_PHYS, {{0, 0x1000, bytes, 0, 0x1000}}), {}, {}), 0x1000000,
       "Alignment of LOAD segment isn't multiple of 2MB"},
      {"segment file bytes past the end",
       [&] {
         auto p = with_lists(build_elf(RELOC_LINK_PHYS, {{0, 0x1000, bytes}}), {}, {});
         put64(p, 0x40 + offsetof(Elf64_Phdr, p_filesz), 0x100000);
         return p;
       }(),
       0x1000000, "LOAD segment lies outside the kernel file"},
      {"segment below the link address",
       [&] {
         auto p = with_lists(build_elf(RELOC_LINK_PHYS, {{0, 0x1000, bytes}}), {}, {});
         put64(p, 0x40 + offsetof(Elf64_Phdr, p_paddr), RELOC_LINK_PHYS - 0x1000);
         return p;
       }(),
       0x1000000, "LOAD segment is placed outside the output buffer"},
      {"segment past the output buffer",
       with_lists(build_elf(RELOC_LINK_PHYS, {{k2M - 0x80, 0x1000, bytes}}), {}, {}), 0x1000000,
       "LOAD segment is placed outside the output buffer"},
      {"segment overwriting a later segment's file bytes",
       with_lists(build_elf(RELOC_LINK_PHYS, {{0x2000, 0x1000, bytes}, {0x4000, 0x2080, bytes}}), {}, {}), 0x1000000,
       "LOAD segment would overwrite a later segment's file contents"},
      {"segment overwriting the relocation lists",
       with_lists(build_elf(RELOC_LINK_PHYS, {{0x1100, 0x1000, bytes}}), {}, {}), 0x1000000 + k2M,
       "LOAD segment would overwrite the relocation lists"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    use_payload(c.payload, 0x2000, 0x100);
    std::string halt = unpack_halt(c.virt);
    EXPECT_NE(halt.find(c.halt), std::string::npos) << halt;
    EXPECT_TRUE(errors.empty());
  }
}

TEST_F(DecompressorTest, ListsMayBeOverwrittenWhenNothingIsRelocated) {
  // Without a relocation the lists are never read, so placement over them is fine.
  use_payload(with_lists(build_elf(RELOC_LINK_PHYS, {{0x1100, 0x1000, std::vector<uint8_t>(0x100, 1)}}), {}, {}),
              0x2000, 0x100);
  EXPECT_EQ(unpack(0x1000000), 0u);
}

// Decompression failures reach the callback and return all-ones.
TEST_F(DecompressorTest, DecompressionFailuresReachTheCallback) {
  RelocKernel k;
  const std::vector<uint8_t> payload = k.payload();
  const std::vector<uint8_t> good = gzip(payload);
  auto changed = [&](size_t at, uint8_t v) {
    auto g = good;
    g[at] = v;
    return g;
  };
  auto cut = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + n); };
  std::vector<uint8_t> name_cut = gzip(payload, 9, "name");
  name_cut.resize(12);  // ends inside the name
  std::vector<uint8_t> corrupt = good;
  corrupt[10] = 0xff;  // block type 3: invalid
  struct Case {
    const char *what;
    std::vector<uint8_t> member;
    uint64_t output_len;
    const char *error;
  } cases[] = {
      {"bad magic", changed(0, 0x1e), payload.size(), "Not a gzip file"},
      {"method other than deflate", changed(2, 7), payload.size(), "Not a gzip file"},
      {"shorter than the header", cut(9), payload.size(), "Not a gzip file"},
      {"input ends inside the file name", name_cut, payload.size(), "header error"},
      {"input ends inside the deflate stream", cut(good.size() / 2), payload.size(), "read error"},
      {"invalid deflate block", corrupt, payload.size(), "uncompression error"},
      {"stream longer than the output", good, payload.size() - 1,
       "uncompression error: output longer than the kernel's size"},
      {"stream shorter than the output", good, payload.size() + 4,
       "uncompression error: output shorter than the kernel's size"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    errors.clear();
    use_gzip(c.member, c.output_len, 0x20000, 0x100);
    EXPECT_EQ(unpack(0x1000000), UNPACK_FAILED);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], c.error);
    EXPECT_EQ(boot_heap.live, 0);
  }
}

TEST_F(DecompressorTest, AllocationFailuresReachTheCallback) {
  RelocKernel k;
  use_payload(k.payload(), 0x20000, 0x100);
  EXPECT_EQ(unpack_kernel(0, 0x1000000, record_error), UNPACK_FAILED);
  EXPECT_EQ(errors, std::vector<std::string>{"Out of memory while allocating output buffer"});

  // A heap already used up fails the stream record; one with room for the record only
  // fails the workspace (and gives the record back).
  struct Case {
    int used;
    const char *error;
  } cases[] = {{int(BOOT_HEAP_SIZE) - 8, "Out of memory while allocating z_stream"},
               {int(BOOT_HEAP_SIZE) - 1024, "Out of memory while allocating workspace"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.error);
    errors.clear();
    boot_heap = {};
    boot_heap_setup();
    ASSERT_NE(heap_alloc(c.used), nullptr);
    EXPECT_EQ(unpack(0x1000000), UNPACK_FAILED);
    EXPECT_EQ(errors, std::vector<std::string>{c.error});
    EXPECT_EQ(boot_heap.live, 1);
  }
}

TEST_F(DecompressorTest, SetsTheHeapUpOnFirstUse) {
  RelocKernel k;
  use_payload(k.payload(), 0x20000, 0x100);
  ASSERT_EQ(boot_heap.start, 0u);
  EXPECT_EQ(unpack(0x1000000), 0x40u);
  EXPECT_NE(boot_heap.start, 0u);
  EXPECT_EQ(boot_heap.end, boot_heap.start + BOOT_HEAP_SIZE);
}

}  // namespace
}  // namespace zorva::test
