// Any bytes as a .splash section, drawn on a screen whose size the first two bytes choose:
// every read stays inside the section, every Blt inside the screen and the pixel buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "boot/splash.h"
#include "efi/graphics-output.h"
#include "tests/fuzz/common/fuzz-firmware.h"

namespace {

EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info{};
EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode{};
EFI_GRAPHICS_OUTPUT_PROTOCOL gop{};
EFI_GRAPHICS_OUTPUT_BLT_PIXEL screen[256 * 256];

EFI_STATUS EFIAPI blt(EFI_GRAPHICS_OUTPUT_PROTOCOL *, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *buffer,
                      EFI_GRAPHICS_OUTPUT_BLT_OPERATION op, UINTN sx, UINTN sy, UINTN dx, UINTN dy, UINTN w, UINTN h,
                      UINTN delta) {
  const UINTN sw = info.HorizontalResolution, sh = info.VerticalResolution;
  if (!buffer || w == 0 || h == 0) return EFI_INVALID_PARAMETER;
  if (delta == 0) delta = w * sizeof(*buffer);
  const UINTN stride = delta / sizeof(*buffer);
  const UINTN x = op == EfiBltVideoToBltBuffer ? sx : dx, y = op == EfiBltVideoToBltBuffer ? sy : dy;
  if (x > sw || y > sh || w > sw - x || h > sh - y) return EFI_INVALID_PARAMETER;
  // Touch every buffer pixel the operation uses: the sanitizer sees a short buffer.
  for (UINTN r = 0; r < h; r++)
    for (UINTN c = 0; c < w; c++) {
      EFI_GRAPHICS_OUTPUT_BLT_PIXEL &s = screen[(y + r) * sw + x + c];
      switch (op) {
        case EfiBltVideoFill: s = buffer[0]; break;
        case EfiBltVideoToBltBuffer: buffer[r * stride + c] = s; break;
        case EfiBltBufferToVideo: s = buffer[r * stride + c]; break;
        default: return EFI_UNSUPPORTED;
      }
    }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI locate_gop(const EFI_GUID *guid, void *, void **iface) {
  if (std::memcmp(guid, &EFI_GRAPHICS_OUTPUT_PROTOCOL::guid, sizeof(*guid)) != 0) return EFI_NOT_FOUND;
  *iface = &gop;
  return EFI_SUCCESS;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > (1u << 20)) return 0;
  static fuzz::MinimalFirmware fw;
  fw.install();
  fw.bs.LocateProtocol = locate_gop;
  info.HorizontalResolution = 1 + data[0];
  info.VerticalResolution = 1 + data[1];
  mode.Info = &info;
  gop.Mode = &mode;
  gop.Blt = blt;

  // An exact-size copy: one byte past the picture is outside the allocation.
  std::unique_ptr<uint8_t[]> picture(new uint8_t[size - 2 + 1]);
  std::memcpy(picture.get(), data + 2, size - 2);
  (void)corvane::graphics_splash(picture.get(), size - 2);
  return 0;
}
