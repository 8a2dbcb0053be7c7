/*
 * Backs a graphics output protocol with a list of modes and a vector of pixels, so code can query,
 * switch and draw without a display. The constructor wires the protocol functions and the Mode
 * pointers into the object itself, and the functions cast the protocol pointer back to reach it.
 * Each change of mode goes through switch_to, which keeps the mode record, the current information
 * and the screen's size in step; Blt relies on this when it checks rectangles. A separate helper
 * builds EDID bytes.
 */
#include "tests/fakes/fake-display.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace fake {

namespace {

// The cast holds because protocol sits at offset 0, which the constructor asserts.
FakeGraphicsOutput *self_of(EFI_GRAPHICS_OUTPUT_PROTOCOL *p) { return reinterpret_cast<FakeGraphicsOutput *>(p); }

EFI_STATUS EFIAPI gop_query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL *p, UINT32 n, UINTN *size,
                                 EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **info) {
  FakeGraphicsOutput *g = self_of(p);
  if (!size || !info || n >= g->modes.size()) return EFI_INVALID_PARAMETER;
  if (std::find(g->query_fails.begin(), g->query_fails.end(), n) != g->query_fails.end()) return EFI_DEVICE_ERROR;
  void *copy = nullptr;
  // The pool belongs to the active FakeFirmware, so one must be active here. A failed allocation
  // leaves *size and *info untouched.
  const EFI_STATUS status = FakeFirmware::active()->AllocatePool(EfiBootServicesData, sizeof(**info), &copy);
  if (EFI_ERROR(status)) return status;
  std::memcpy(copy, &g->modes[n], sizeof(**info));
  *size = sizeof(**info);
  *info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(copy);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI gop_set_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL *p, UINT32 n) {
  FakeGraphicsOutput *g = self_of(p);
  // Logged before the checks, so refused mode numbers appear in set_mode_calls too.
  g->set_mode_calls.push_back(n);
  if (n >= g->modes.size()) return EFI_UNSUPPORTED;
  if (EFI_ERROR(g->set_mode_status)) return g->set_mode_status;
  g->switch_to(n);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI gop_blt(EFI_GRAPHICS_OUTPUT_PROTOCOL *p, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *buffer,
                          EFI_GRAPHICS_OUTPUT_BLT_OPERATION op, UINTN sx, UINTN sy, UINTN dx, UINTN dy, UINTN w,
                          UINTN h, UINTN delta) {
  FakeGraphicsOutput *g = self_of(p);
  g->blt_calls++;
  const UINTN sw = g->info.HorizontalResolution, sh = g->info.VerticalResolution;
  if (!buffer || w == 0 || h == 0 || op >= EfiGraphicsOutputBltOperationMax) return EFI_INVALID_PARAMETER;
  // A delta of 0 means tightly packed rows: w = 10 gives 40 bytes, a stride of 10 pixels.
  if (delta == 0) delta = w * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
  const UINTN stride = delta / sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
  // Subtracting after the bounds tests avoids unsigned wrap-around, which x + w could suffer for a
  // huge w. With sw = 1024 and x = 1000, w = 24 fits and 25 does not.
  auto fits = [&](UINTN x, UINTN y) { return x <= sw && y <= sh && w <= sw - x && h <= sh - y; };
  switch (op) {
    case EfiBltVideoFill:
      if (!fits(dx, dy)) return EFI_INVALID_PARAMETER;
      for (UINTN y = 0; y < h; y++)
        for (UINTN x = 0; x < w; x++) g->pixel(uint32_t(dx + x), uint32_t(dy + y)) = buffer[0];
      return EFI_SUCCESS;
    case EfiBltVideoToBltBuffer:
      if (!fits(sx, sy)) return EFI_INVALID_PARAMETER;
      // Here the source coordinates index the screen and the destination ones the buffer;
      // EfiBltBufferToVideo has it the other way round. Only the screen side can be checked, as
      // the buffer's size is not passed.
      for (UINTN y = 0; y < h; y++)
        for (UINTN x = 0; x < w; x++) buffer[(dy + y) * stride + dx + x] = g->pixel(uint32_t(sx + x), uint32_t(sy + y));
      return EFI_SUCCESS;
    case EfiBltBufferToVideo:
      if (!fits(dx, dy)) return EFI_INVALID_PARAMETER;
      for (UINTN y = 0; y < h; y++)
        for (UINTN x = 0; x < w; x++) g->pixel(uint32_t(dx + x), uint32_t(dy + y)) = buffer[(sy + y) * stride + sx + x];
      return EFI_SUCCESS;
    default:
      return EFI_UNSUPPORTED;
  }
}

}  // namespace

EFI_GRAPHICS_OUTPUT_MODE_INFORMATION gop_mode(uint32_t width, uint32_t height, EFI_GRAPHICS_PIXEL_FORMAT format,
                                              EFI_PIXEL_BITMASK masks, uint32_t stride) {
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION m{};
  m.HorizontalResolution = width;
  m.VerticalResolution = height;
  m.PixelFormat = format;
  if (format == PixelBitMask) m.PixelInformation = masks;
  m.PixelsPerScanLine = stride ? stride : width;
  return m;
}

FakeGraphicsOutput::FakeGraphicsOutput(uint32_t width, uint32_t height) : protocol{}, mode{}, info{} {
  static_assert(offsetof(FakeGraphicsOutput, protocol) == 0);
  protocol.QueryMode = gop_query_mode;
  protocol.SetMode = gop_set_mode;
  protocol.Blt = gop_blt;
  protocol.Mode = &mode;
  // Info points at the member, so switch_to changes what callers see by overwriting info in place.
  mode.Info = &info;
  mode.SizeOfInfo = sizeof(info);
  set_modes({gop_mode(width, height, PixelBltOnly)});
}

void FakeGraphicsOutput::set_modes(std::vector<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION> list, uint32_t current) {
  modes = std::move(list);
  mode.MaxMode = static_cast<UINT32>(modes.size());
  switch_to(current);
}

void FakeGraphicsOutput::switch_to(uint32_t n) {
  // at() throws for a number outside the list, before any state changes; set_modes with an empty
  // list ends here too.
  info = modes.at(n);
  mode.Mode = n;
  const bool blt_only = info.PixelFormat == PixelBltOnly;
  mode.FrameBufferBase = blt_only ? 0 : frame_buffer_base;
  // Four bytes per pixel, padding included: a 1024-pixel scan line and 768 rows give 3145728. The
  // screen vector below leaves the padding out.
  mode.FrameBufferSize = blt_only ? 0 : UINTN{info.PixelsPerScanLine} * info.VerticalResolution * 4;
  screen.assign(size_t(info.HorizontalResolution) * info.VerticalResolution, EFI_GRAPHICS_OUTPUT_BLT_PIXEL{});
}

EFI_HANDLE FakeGraphicsOutput::install(FakeFirmware &fw, EFI_HANDLE handle) {
  // The frame buffer address may have been changed after construction.
  switch_to(mode.Mode);
  return fw.install(&protocol, handle);
}

std::vector<uint8_t> edid_block(uint8_t manufacturer_hi, uint8_t manufacturer_lo, uint16_t product) {
  std::vector<uint8_t> b(128, 0);
  const uint8_t header[8] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
  std::copy(header, header + 8, b.begin());
  b[8] = manufacturer_hi;
  b[9] = manufacturer_lo;
  // Low byte first: 0x1234 is stored as 0x34, 0x12.
  b[10] = static_cast<uint8_t>(product);
  b[11] = static_cast<uint8_t>(product >> 8);
  return b;
}

}  // namespace fake
