#include "kernel/boot/kaslr-options.h"

#include "kernel/boot/boot-report.h"
#include "kernel/boot/char-class.h"
#include "kernel/boot/cmdline.h"
#include "kernel/boot/number-parse.h"
#include "kernel/boot/string-ops.h"

namespace zorva {

namespace {

enum class MemmapEntry { kInvalid, kRegion, kLimit, kIgnored };

// size, then a marker: "#", "$" or "!" and a start name a region; "@" is ignored; anything
// else is a limit. "exactmap" and an entry without a number are invalid.
MemmapEntry parse_memmap_entry(char *entry, uint64_t *start, uint64_t *size) {
  if (!strncmp(entry, "exactmap", 8)) return MemmapEntry::kInvalid;
  char *p = entry;
  *size = memparse(entry, &p);
  if (p == entry) return MemmapEntry::kInvalid;
  switch (*p) {
    case '#':
    case '$':
    case '!':
      *start = memparse(p + 1, &p);
      return *start ? MemmapEntry::kRegion : MemmapEntry::kLimit;
    case '@': return MemmapEntry::kIgnored;
    default: *start = 0; return MemmapEntry::kLimit;
  }
}

void lower_mem_limit(kaslr_state &s, uint64_t size) {
  if (size && size < s.mem_limit) s.mem_limit = size;
}

void parse_hugepages(kaslr_state &s, const char *param, const char *value) {
  if (!strcmp(param, "hugepagesz")) {
    if (memparse(value, nullptr) == kGbPage) {
      if (s.gb_huge_pages) boot_warn("Repeatedly set hugeTLB page size of 1G!\n");
      s.gb_huge_pages = true;
    } else {
      s.gb_huge_pages = false;
    }
  } else if (!strcmp(param, "hugepages") && s.gb_huge_pages) {
    uint64_t count;
    if (kstrtoull(value, 0, &count))
      boot_warn("Failed to parse hugepages= boot parameter\n");
    else
      s.max_gb_huge_pages = count;
  }
}

}  // namespace

void kaslr_parse_memmap(kaslr_state &s, char *value) {
  char *str = value;
  while (str && s.memmap_regions < kMaxMemmapRegions) {
    char *next = strchr(str, ',');
    if (next) *next++ = '\0';
    uint64_t start = 0, size = 0;
    MemmapEntry kind = parse_memmap_entry(str, &start, &size);
    if (kind == MemmapEntry::kInvalid) break;
    str = next;
    if (kind == MemmapEntry::kLimit)
      lower_mem_limit(s, size);
    else if (kind == MemmapEntry::kRegion)
      s.mem_avoid[MEM_AVOID_MEMMAP_BEGIN + s.memmap_regions++] = {start, size};
  }
  // Entries left over while every region slot is taken.
  if (s.memmap_regions >= kMaxMemmapRegions && str) s.memmap_too_large = true;
}

void kaslr_parse_options(kaslr_state &s, char *args) {
  args = skip_spaces(args);
  while (*args) {
    char *param, *value;
    args = next_arg(args, &param, &value);
    if (!value) {
      if (!strcmp(param, "--")) break;
      continue;
    }
    if (!strcmp(param, "memmap")) {
      if (s.memmap_regions < kMaxMemmapRegions) kaslr_parse_memmap(s, value);
    } else if (strstr(param, "hugepages")) {
      parse_hugepages(s, param, value);
    } else if (!strcmp(param, "mem")) {
      if (!strcmp(value, "nopentium")) continue;
      uint64_t size = memparse(value, nullptr);
      if (!size) break;
      lower_mem_limit(s, size);
    }
  }
}

}  // namespace zorva
