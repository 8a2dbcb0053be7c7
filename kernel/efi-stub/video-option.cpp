/*
 * Parses a comma-separated option into the global stub_video_option. Each item is offered to the
 * parsers in turn, and one that matches returns the end of the item, while null passes it on to
 * the next. A parser writes its fields only after the whole item has proved valid, so a malformed
 * item changes nothing. A later valid item replaces the kind but leaves the fields of other kinds
 * alone, so readers must go by kind.
 */
#include "kernel/efi-stub/video-option.h"

#include "kernel/boot/number-parse.h"
#include "kernel/boot/string-ops.h"

namespace zorva {

StubVideoOption stub_video_option;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool item_ends(const char *p) { return *p == '\0' || *p == ','; }

// "mode=<n>": the number's base follows its prefix.
const char *parse_mode(const char *p) {
  if (!stub_option_prefix(p, "mode=")) return nullptr;
  const char *start = p + 5;
  const char *end = nullptr;
  const uint64_t mode = simple_strtoull(start, &end, 0);
  // end == start means there was no number at all; trailing characters also reject the item.
  if (end == start || !item_ends(end)) return nullptr;
  stub_video_option.kind = kVideoMode;
  stub_video_option.mode = uint32_t(mode);
  return end;
}

// "<w>x<h>" with an optional "-rgb", "-bgr" or "-<depth>".
const char *parse_resolution(const char *p) {
  if (!is_digit(*p)) return nullptr;
  const char *end = nullptr;
  const uint64_t width = simple_strtoull(p, &end, 10);
  if (*end != 'x' || !is_digit(end[1])) return nullptr;
  const uint64_t height = simple_strtoull(end + 1, &end, 10);
  // -1 and 0 remain when the item names no colour order and no depth. "1024x768-32" gives depth 32
  // and format -1, "1024x768-bgr" format 1 and depth 0.
  int32_t format = -1;
  uint8_t depth = 0;
  if (*end == '-') {
    const char *suffix = end + 1;
    if (stub_option_prefix(suffix, "rgb")) {
      format = 0;
      end = suffix + 3;
    } else if (stub_option_prefix(suffix, "bgr")) {
      format = 1;
      end = suffix + 3;
    } else if (is_digit(*suffix)) {
      depth = uint8_t(simple_strtoull(suffix, &end, 10));
    } else {
      return nullptr;
    }
  }
  if (!item_ends(end)) return nullptr;
  stub_video_option.kind = kVideoResolution;
  stub_video_option.width = uint32_t(width);
  stub_video_option.height = uint32_t(height);
  stub_video_option.format = format;
  stub_video_option.depth = depth;
  return end;
}

const char *parse_word(const char *p, const char *word, uint32_t kind) {
  // The word must fill the item, so "automatic" does not count as "auto".
  if (!stub_option_prefix(p, word) || !item_ends(p + strlen(word))) return nullptr;
  stub_video_option.kind = kind;
  return p + strlen(word);
}

}  // namespace

bool stub_option_prefix(const char *text, const char *prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

void stub_parse_video_option(const char *text) {
  const char *p = text;
  while (*p) {
    const char *end = parse_mode(p);
    if (!end) end = parse_resolution(p);
    if (!end) end = parse_word(p, "auto", kVideoAuto);
    if (!end) end = parse_word(p, "list", kVideoList);
    if (!end) {
      // An unknown item is skipped up to its comma: "foo,auto" still selects auto.
      end = strchr(p, ',');
      if (!end) return;
    }
    // end is at a comma or the final NUL; stepping over the comma guarantees progress even for an
    // empty item.
    p = *end == ',' ? end + 1 : end;
  }
}

}  // namespace zorva
