// The "video=efifb:..." option: which graphics mode the EFI stub sets before it describes
// the frame buffer to the kernel proper.
#pragma once

#include <cstdint>

namespace zorva {

enum : uint32_t {
  kVideoNone = 0,
  kVideoMode = 1,        // "mode=<n>"
  kVideoResolution = 2,  // "<w>x<h>[-rgb|-bgr|-<depth>]"
  kVideoAuto = 3,        // "auto": the largest mode
  kVideoList = 4,        // "list": print the modes and wait for a key
};

struct StubVideoOption {
  uint32_t kind;
  union {
    uint32_t mode;   // kVideoMode
    uint32_t width;  // kVideoResolution
  };
  uint32_t height;
  int32_t format;  // kVideoResolution: -1 any, 0 rgb, 1 bgr
  uint8_t depth;   // kVideoResolution: bits per pixel, 0 any
};

// Zero-initialised: no request until the option parser runs.
extern StubVideoOption stub_video_option;

// True when text begins with prefix.
bool stub_option_prefix(const char *text, const char *prefix);

// Applies the comma-separated items after "efifb:"; a later recognised item replaces the
// kind of an earlier one, and an item that is not recognised is skipped.
void stub_parse_video_option(const char *text);

}  // namespace zorva
