/*
 * Walks an initrd in memory from front to back, hands each cpio member and zstd frame to a
 * callback, and prints the outcome as report lines. walk_initrd skips runs of zeros, picks
 * read_newc or read_zstd by the magic at the current offset, and moves on to the offset returned
 * in a Step. On an error the readers return the item's own start, which becomes the reported
 * stopping place. report_initrd_members passes report_item as the callback, with line counters
 * that live on its stack for the length of the walk.
 */
#include "initrd-walk.h"

#include "report.h"
#include "serial.h"

namespace kp {

namespace {

constexpr uint64_t kNewcHeaderSize = 110;
constexpr uint32_t kNewcFields = 13;  // after the 6-byte magic: ino ... check
// Field i starts at 6 + 8 * i in the header: the mode at 14, the file size at 54, the name size at
// 94.
constexpr uint32_t kFieldMode = 1;
constexpr uint32_t kFieldFileSize = 6;
constexpr uint32_t kFieldNameSize = 11;

constexpr uint32_t kZstdMagic = 0xfd2fb528;
constexpr uint64_t kZstdBlockHeaderSize = 3;
constexpr uint32_t kZstdBlockRaw = 0, kZstdBlockRle = 1, kZstdBlockCompressed = 2;

uint64_t align4(uint64_t v) {
  return (v + 3) & ~uint64_t{3};
}

// Whether n bytes from pos lie inside size (pos <= size always holds).
bool fits(uint64_t pos, uint64_t n, uint64_t size) {
  // Comparing with the space left, instead of adding pos + n, keeps a huge n from wrapping round.
  // If pos were above size, the subtraction itself would wrap.
  return n <= size - pos;
}

bool is_newc_magic(const uint8_t* p) {
  return p[0] == '0' && p[1] == '7' && p[2] == '0' && p[3] == '7' && p[4] == '0' && (p[5] == '1' || p[5] == '2');
}

// 8 hexadecimal digits of either case; false on any other character.
bool parse_hex8(const uint8_t* p, uint32_t* out) {
  // Each digit moves the earlier ones up by 4 bits, so "0000000B" gives 11. The result is stored
  // only once all eight digits are accepted.
  uint32_t v = 0;
  for (int i = 0; i < 8; i++) {
    const uint8_t c = p[i];
    uint32_t d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    v = (v << 4) | d;
  }
  *out = v;
  return true;
}

uint32_t read_le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

struct Step {
  InitrdWalkEnd error;  // kEnd: the item was read
  uint64_t next;        // offset after it
};

// One newc member at pos (its magic already seen).
Step read_newc(const uint8_t* data, uint64_t size, uint64_t pos, InitrdItem* item) {
  if (!fits(pos, kNewcHeaderSize, size)) return {InitrdWalkEnd::kTruncated, pos};
  uint32_t fields[kNewcFields];
  for (uint32_t i = 0; i < kNewcFields; i++)
    if (!parse_hex8(data + pos + 6 + 8 * i, &fields[i])) return {InitrdWalkEnd::kBadHeader, pos};
  const uint32_t name_size = fields[kFieldNameSize];
  const uint32_t file_size = fields[kFieldFileSize];
  const uint64_t name_at = pos + kNewcHeaderSize;
  // Must come before the NUL test below, which reads the byte at name_size - 1.
  if (name_size == 0) return {InitrdWalkEnd::kBadHeader, pos};
  if (!fits(name_at, name_size, size)) return {InitrdWalkEnd::kTruncated, pos};
  if (data[name_at + name_size - 1] != 0) return {InitrdWalkEnd::kBadHeader, pos};
  const uint64_t data_at = align4(name_at + name_size);
  // Alignment can carry data_at up to 3 bytes past the end, so it is compared with size first to
  // keep the precondition of fits. file_size may be anything up to 0xffffffff.
  if (data_at > size || !fits(data_at, file_size, size)) return {InitrdWalkEnd::kTruncated, pos};

  *item = InitrdItem{InitrdItemKind::kCpioMember, pos, reinterpret_cast<const char*>(data + name_at), name_size - 1,
                     fields[kFieldMode], file_size, 0};
  // The padding after the last member may be missing at the very end.
  uint64_t next = align4(data_at + file_size);
  // A member whose data ends at 113 in 113 bytes has an aligned end of 116; the clamp returns 113,
  // so pos never passes size.
  return {InitrdWalkEnd::kEnd, next < size ? next : size};
}

// One zstd frame at pos (its magic already seen): the frame header, then blocks up to the
// last one, then the optional content checksum.
Step read_zstd(const uint8_t* data, uint64_t size, uint64_t pos, InitrdItem* item) {
  if (!fits(pos, 5, size)) return {InitrdWalkEnd::kTruncated, pos};
  const uint8_t descriptor = data[pos + 4];
  const uint32_t fcs_flag = descriptor >> 6;
  const bool single_segment = descriptor & 0x20;
  const bool reserved = descriptor & 0x08;
  const bool checksum = descriptor & 0x04;
  const uint32_t dict_flag = descriptor & 0x03;
  if (reserved) return {InitrdWalkEnd::kBadHeader, pos};

  const uint64_t dict_sizes[4] = {0, 1, 2, 4};
  // Flag 0 means one content size byte in a single-segment frame and none otherwise. Descriptor
  // 0x24 therefore gives a 6-byte header, 5 + 0 + 0 + 1, and a checksum after the blocks.
  const uint64_t fcs_sizes[4] = {single_segment ? 1u : 0u, 2, 4, 8};
  const uint64_t header = 5 + (single_segment ? 0 : 1) + dict_sizes[dict_flag] + fcs_sizes[fcs_flag];
  if (!fits(pos, header, size)) return {InitrdWalkEnd::kTruncated, pos};

  uint64_t at = pos + header;
  for (;;) {
    if (!fits(at, kZstdBlockHeaderSize, size)) return {InitrdWalkEnd::kTruncated, pos};
    // Three bytes, low byte first: 29 00 00 is a last raw block of 5 bytes.
    const uint32_t block = uint32_t{data[at]} | uint32_t{data[at + 1]} << 8 | uint32_t{data[at + 2]} << 16;
    const bool last = block & 1;
    const uint32_t type = (block >> 1) & 3;
    const uint64_t block_size = block >> 3;
    uint64_t content;
    if (type == kZstdBlockRaw || type == kZstdBlockCompressed) {
      content = block_size;
    } else if (type == kZstdBlockRle) {
      // The size field of an RLE block is its expanded length; the frame stores just the one byte
      // to repeat.
      content = 1;
    } else {
      return {InitrdWalkEnd::kBadHeader, pos};
    }
    at += kZstdBlockHeaderSize;
    if (!fits(at, content, size)) return {InitrdWalkEnd::kTruncated, pos};
    at += content;
    if (last) break;
  }
  if (checksum) {
    if (!fits(at, 4, size)) return {InitrdWalkEnd::kTruncated, pos};
    at += 4;
  }

  *item = InitrdItem{InitrdItemKind::kZstdFrame, pos, nullptr, 0, 0, 0, at - pos};
  // Whatever follows a frame was padded to 4 bytes.
  const uint64_t next = align4(at);
  return {InitrdWalkEnd::kEnd, next < size ? next : size};
}

}  // namespace

InitrdWalk walk_initrd(const uint8_t* data, uint64_t size, uint32_t max_items, InitrdVisitor visit, void* context) {
  uint64_t pos = 0;
  uint32_t items = 0;
  while (pos < size) {
    // Zero padding between archives, in 4-byte steps (archives start 4-aligned).
    if (data[pos] == 0) {
      uint64_t end = pos;
      while (end < size && data[end] == 0) end++;
      // Zeros that reach the end are padding whatever their number, so this comes before the
      // alignment test.
      if (end == size) break;
      if (end % 4 != 0) return {InitrdWalkEnd::kUnknown, end, items};
      pos = end;
      continue;
    }
    // Tested after the zeros are skipped, so padding behind the last allowed item still ends as
    // kEnd and not as kLimit.
    if (items == max_items) return {InitrdWalkEnd::kLimit, pos, items};

    InitrdItem item;
    Step step;
    if (fits(pos, 6, size) && is_newc_magic(data + pos)) {
      step = read_newc(data, size, pos, &item);
    } else if (fits(pos, 4, size) && read_le32(data + pos) == kZstdMagic) {
      step = read_zstd(data, size, pos, &item);
    } else {
      return {InitrdWalkEnd::kUnknown, pos, items};
    }
    // The item is filled in only on success, so the visitor never sees a partly read one.
    if (step.error != InitrdWalkEnd::kEnd) return {step.error, step.next, items};
    visit(item, context);
    items++;
    // A successful item moves pos forward by at least its header, so the loop always ends.
    pos = step.next;
  }
  return {InitrdWalkEnd::kEnd, size, items};
}

const char* initrd_walk_end_name(InitrdWalkEnd end) {
  switch (end) {
    case InitrdWalkEnd::kEnd:
      return "end";
    case InitrdWalkEnd::kUnknown:
      return "unknown";
    case InitrdWalkEnd::kTruncated:
      return "truncated";
    case InitrdWalkEnd::kBadHeader:
      return "bad-header";
    case InitrdWalkEnd::kLimit:
      return "limit";
  }
  return "?";
}

namespace {

constexpr uint32_t kReportedItemsMax = 512;

// Members and frames are numbered apart, so the indexes of each kind of line run without gaps even
// when the two are mixed.
struct ReportCounts {
  uint32_t members;
  uint32_t frames;
};

void report_item(const InitrdItem& item, void* context) {
  auto* counts = static_cast<ReportCounts*>(context);
  if (item.kind == InitrdItemKind::kZstdFrame) {
    fact_indexed("initrd_zstd", counts->frames++);
    serial_put_hex(item.offset);
    serial_putc(',');
    serial_put_hex(item.length);
    serial_putc('\n');
    return;
  }
  fact_indexed("cpio", counts->members++);
  for (uint32_t i = 0; i < item.name_len; i++) {
    char buf[4];
    // Escaping turns a byte such as a newline into the four characters \x0a, so a member name
    // cannot break its report line in two.
    const size_t n = escape_byte(static_cast<uint8_t>(item.name[i]), buf);
    for (size_t j = 0; j < n; j++) serial_putc(buf[j]);
  }
  serial_putc(',');
  serial_put_hex(item.mode);
  serial_putc(',');
  serial_put_hex(item.file_size);
  serial_putc('\n');
}

}  // namespace

void report_initrd_members(uint64_t addr, uint64_t size) {
  ReportCounts counts = {0, 0};
  const InitrdWalk walk =
      walk_initrd(reinterpret_cast<const uint8_t*>(addr), size, kReportedItemsMax, report_item, &counts);
  // Printed however the walk ended, so the host can tell a full member list from one cut off by an
  // error or by the limit of 512.
  serial_puts("KP: initrd_walk=");
  serial_puts(initrd_walk_end_name(walk.end));
  serial_putc(',');
  serial_put_hex(walk.offset);
  serial_putc('\n');
}

}  // namespace kp
