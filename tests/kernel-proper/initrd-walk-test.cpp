// Host checks of the initrd walk behind the report's cpio member list: newc archives
// back to back, zstd frames stepped over, and where a broken initrd stops the walk.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "initrd-walk.h"

namespace kp {
namespace {

using Bytes = std::vector<uint8_t>;

// Aligns the length of the whole buffer, so offsets are aligned from the start of the initrd: 5
// bytes grow to 8, and 8 stay 8.
void pad4(Bytes& b) {
  while (b.size() % 4) b.push_back(0);
}

// One newc member as cpio writes it: header, name, NUL, padding, data, padding.
void newc(Bytes& b, const std::string& name, uint32_t mode, const std::string& data, bool upper_trailer = false) {
  // 6 magic characters and 13 fields of 8 digits make 110; the last byte takes snprintf's NUL,
  // which the string below leaves out.
  char header[111];
  snprintf(header, sizeof header, "070701%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x", 1u, mode, 0u, 0u, 1u,
           0u, static_cast<unsigned>(data.size()), 0u, 0u, 0u, 0u, static_cast<unsigned>(name.size() + 1), 0u);
  std::string h(header, 110);
  // Offset 94 is 6 + 8 * 11, the name size field. 0xB is 11, the ten characters of the name and
  // its NUL, and the capital digit takes the walk's hex parser through its A-F branch.
  if (upper_trailer) h.replace(94, 8, "0000000B");  // the stub writes namesize 0xB so
  b.insert(b.end(), h.begin(), h.end());
  b.insert(b.end(), name.begin(), name.end());
  b.push_back(0);
  pad4(b);
  b.insert(b.end(), data.begin(), data.end());
  pad4(b);
}

void trailer(Bytes& b) {
  newc(b, "TRAILER!!!", 0, "", true);
}

// A zstd frame of raw and RLE blocks (not compressed, but laid out as any frame is):
// magic, single-segment descriptor with a 1-byte content size, the blocks, optionally
// a 4-byte checksum.
struct Block {
  uint32_t type;  // 0 raw, 1 RLE, 3 reserved
  std::string data;
};
// Descriptor bit 0x20 means no window byte and, with the content size flag at 0, one content size
// byte. That byte stays 0 here because the walk steps by block headers and does not compare sizes.
Bytes zstd_frame(const std::vector<Block>& blocks, bool checksum) {
  Bytes b = {0x28, 0xb5, 0x2f, 0xfd, static_cast<uint8_t>(0x20 | (checksum ? 0x04 : 0)), 0};
  for (size_t i = 0; i < blocks.size(); i++) {
    const Block& blk = blocks[i];
    // An RLE block's size field is its expanded length, here 40, while only one byte is stored. A
    // walk that stepped 40 bytes would land in the wrong place.
    const uint32_t size = blk.type == 1 ? 40 : static_cast<uint32_t>(blk.data.size());
    // Bit 0 marks the last block, bits 1-2 hold the type and the size starts at bit 3. A single
    // raw block "abcde" gives 5 << 3 | 1 = 0x29.
    const uint32_t header = (size << 3) | (blk.type << 1) | (i + 1 == blocks.size() ? 1 : 0);
    b.insert(b.end(), {static_cast<uint8_t>(header), static_cast<uint8_t>(header >> 8),
                       static_cast<uint8_t>(header >> 16)});
    b.insert(b.end(), blk.data.begin(), blk.data.end());
  }
  if (checksum) b.insert(b.end(), {1, 2, 3, 4});
  return b;
}

void append(Bytes& b, const Bytes& piece) {
  b.insert(b.end(), piece.begin(), piece.end());
  pad4(b);
}

// Turns every visited item into text so that a test can compare the whole sequence at once:
// "name,octal mode,size" for a member, "zstd@offset+length" for a frame. The lambda captures
// nothing, as it must convert to the plain function pointer InitrdVisitor, so the vector travels
// through the context pointer.
std::vector<std::string> walk(const Bytes& b, InitrdWalk* out, uint32_t max_items = 100) {
  std::vector<std::string> items;
  *out = walk_initrd(b.data(), b.size(), max_items,
                     [](const InitrdItem& item, void* ctx) {
                       auto* v = static_cast<std::vector<std::string>*>(ctx);
                       char buf[64];
                       if (item.kind == InitrdItemKind::kZstdFrame) {
                         snprintf(buf, sizeof buf, "zstd@%llu+%llu", static_cast<unsigned long long>(item.offset),
                                  static_cast<unsigned long long>(item.length));
                         v->push_back(buf);
                       } else {
                         snprintf(buf, sizeof buf, ",%o,%u", item.mode, item.file_size);
                         v->push_back(std::string(item.name, item.name_len) + buf);
                       }
                     },
                     &items);
  return items;
}

Bytes microcode_and_credentials() {
  Bytes b;
  newc(b, "kernel", 040755, "");
  newc(b, "kernel/x86/microcode/GenuineIntel.bin", 0100644, "UCODE");
  trailer(b);
  // The first trailer ends at byte 400, so 112 zero bytes follow, and the walk has to find the
  // next archive at 512.
  b.resize(512, 0);  // cpio pads its output to a block
  newc(b, ".extra", 040555, "");
  newc(b, ".extra/credentials/a.cred", 0100400, "abc");
  trailer(b);
  return b;
}

TEST(InitrdWalk, ArchivesBackToBack) {
  InitrdWalk w;
  auto items = walk(microcode_and_credentials(), &w);
  EXPECT_EQ(items, (std::vector<std::string>{"kernel,40755,0", "kernel/x86/microcode/GenuineIntel.bin,100644,5",
                                             "TRAILER!!!,0,0", ".extra,40555,0", ".extra/credentials/a.cred,100400,3",
                                             "TRAILER!!!,0,0"}));
  EXPECT_EQ(w.end, InitrdWalkEnd::kEnd);
  // Trailers count as items and padding does not: three members in each of the two archives.
  EXPECT_EQ(w.items, 6u);
}

TEST(InitrdWalk, StepsOverZstdFrames) {
  struct Case {
    const char* what;
    Bytes frame;
  } cases[] = {
      {"one raw block", zstd_frame({{0, "abcde"}}, false)},
      {"raw and RLE blocks, checksum", zstd_frame({{0, "xyz"}, {1, "r"}, {0, "0123456"}}, true)},
  };
  for (const Case& c : cases) {
    Bytes b;
    newc(b, "early", 0100644, "1");
    trailer(b);
    // The frame starts at 244. In the first case it is 14 bytes long and ends at 258, so the walk
    // must resume at 260, where the next header was placed.
    const size_t at = b.size();
    append(b, c.frame);
    newc(b, ".extra/os-release", 0100444, "ID=x\n");
    InitrdWalk w;
    auto items = walk(b, &w);
    // The reported length leaves out the padding: 6 + 3 + 5 = 14 for the first frame, and 6 + 6 +
    // 4 + 10 + 4 = 30 for the second with its checksum.
    const std::string frame = "zstd@" + std::to_string(at) + "+" + std::to_string(c.frame.size());
    EXPECT_EQ(items, (std::vector<std::string>{"early,100644,1", "TRAILER!!!,0,0", frame,
                                               ".extra/os-release,100444,5"}))
        << c.what;
    EXPECT_EQ(w.end, InitrdWalkEnd::kEnd) << c.what;
  }
}

// A broken initrd stops the walk at the bad item, after reporting the good ones before it.
TEST(InitrdWalk, StopsAtBrokenBytes) {
  Bytes good;
  newc(good, "first", 0100644, "12345678");
  // 110 + 6 + 8 = 124 is already aligned, so each broken tail starts exactly where the walk looks
  // for its next item.
  const uint64_t after_first = good.size();

  // Block header 0x28 announces 5 raw bytes where one is left, and 0x07 is a last block of type 3.
  // Descriptor 0x28 is the single-segment bit plus reserved bit 0x08. In the final case the zeros
  // stop 2 bytes after an aligned offset, so the reported place is the byte that ended them.
  struct Case {
    const char* what;
    Bytes tail;
    InitrdWalkEnd end;
    uint64_t offset;  // relative to after_first
  } cases[] = {
      {"text that is no archive", Bytes{'h', 'e', 'l', 'l', 'o'}, InitrdWalkEnd::kUnknown, 0},
      {"header cut short", Bytes{'0', '7', '0', '7', '0', '1', '0', '0'}, InitrdWalkEnd::kTruncated, 0},
      {"zstd frame without its last block", Bytes{0x28, 0xb5, 0x2f, 0xfd, 0x20, 5, 0x28, 0, 0, 'a'},
       InitrdWalkEnd::kTruncated, 0},
      {"zstd reserved block type", Bytes{0x28, 0xb5, 0x2f, 0xfd, 0x20, 5, 0x07, 0, 0},
       InitrdWalkEnd::kBadHeader, 0},
      {"zstd reserved descriptor bit", Bytes{0x28, 0xb5, 0x2f, 0xfd, 0x28, 5, 0x01, 0, 0},
       InitrdWalkEnd::kBadHeader, 0},
      {"a non-zero byte after unaligned zeros", Bytes{0, 0, 'x', 0}, InitrdWalkEnd::kUnknown, 2},
  };
  for (const Case& c : cases) {
    Bytes b = good;
    b.insert(b.end(), c.tail.begin(), c.tail.end());
    InitrdWalk w;
    auto items = walk(b, &w);
    EXPECT_EQ(items, std::vector<std::string>{"first,100644,8"}) << c.what;
    EXPECT_EQ(w.end, c.end) << c.what << ": " << initrd_walk_end_name(w.end);
    EXPECT_EQ(w.offset, after_first + c.offset) << c.what;
  }
}

TEST(InitrdWalk, BrokenNewcHeaders) {
  auto member = [](const std::string& name, const std::string& data) {
    Bytes b;
    newc(b, name, 0100644, data);
    return b;
  };
  // Each case damages one place of a good member: byte 20 lies in the mode field (14 to 21), 94
  // starts the name size, 54 starts the file size, and 113 is the NUL after "abc".
  struct Case {
    const char* what;
    Bytes bytes;
    InitrdWalkEnd end;
  } cases[] = {
      {"non-hex digit in a field", [&] { Bytes b = member("a", "x"); b[20] = 'g'; return b; }(),
       InitrdWalkEnd::kBadHeader},
      {"name size 0", [&] { Bytes b = member("a", "x"); std::string z = "00000000"; std::copy(z.begin(), z.end(), b.begin() + 94); return b; }(),
       InitrdWalkEnd::kBadHeader},
      {"name without NUL", [&] { Bytes b = member("abc", "x"); b[113] = 'd'; return b; }(), InitrdWalkEnd::kBadHeader},
      {"name past the end", [&] { Bytes b = member("abc", ""); b.resize(112); return b; }(), InitrdWalkEnd::kTruncated},
      {"data past the end", [&] { Bytes b = member("abc", "12345678"); b.resize(b.size() - 5); return b; }(),
       InitrdWalkEnd::kTruncated},
      {"file size near 4 GiB", [&] { Bytes b = member("abc", "1"); std::string f = "ffffffff"; std::copy(f.begin(), f.end(), b.begin() + 54); return b; }(),
       InitrdWalkEnd::kTruncated},
  };
  for (const Case& c : cases) {
    InitrdWalk w;
    auto items = walk(c.bytes, &w);
    EXPECT_TRUE(items.empty()) << c.what;
    EXPECT_EQ(w.end, c.end) << c.what << ": " << initrd_walk_end_name(w.end);
    // An error gives the start of the bad item, not the byte at fault, and the item is not
    // visited.
    EXPECT_EQ(w.offset, 0u) << c.what;
  }
}

// 37 zeros are accepted although 37 is not a multiple of 4, since a run that reaches the end is
// not tested for alignment. The unpadded member ends at 113, and the walk stops there instead of
// at 116.
TEST(InitrdWalk, EdgesOfTheData) {
  struct Case {
    const char* what;
    Bytes bytes;
    InitrdWalkEnd end;
    uint32_t items;
  } cases[] = {
      {"empty", {}, InitrdWalkEnd::kEnd, 0},
      {"zeros only", Bytes(37, 0), InitrdWalkEnd::kEnd, 0},
      {"last member without its final padding", [] { Bytes b; newc(b, "a", 0100644, "x"); b.resize(b.size() - 3); return b; }(),
       InitrdWalkEnd::kEnd, 1},
  };
  for (const Case& c : cases) {
    InitrdWalk w;
    walk(c.bytes, &w);
    EXPECT_EQ(w.end, c.end) << c.what;
    EXPECT_EQ(w.items, c.items) << c.what;
  }
}

TEST(InitrdWalk, LimitOnItems) {
  InitrdWalk w;
  auto items = walk(microcode_and_credentials(), &w, 2);
  EXPECT_EQ(items.size(), 2u);
  // The limit is reported only when another item would have to be read; a limit of 6 on the same
  // data would give kEnd.
  EXPECT_EQ(w.end, InitrdWalkEnd::kLimit);
  EXPECT_EQ(w.items, 2u);
}

}  // namespace
}  // namespace kp
