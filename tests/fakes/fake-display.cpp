#include "tests/fakes/fake-display.h"

#include <utility>

namespace fake {

namespace {

EFI_STATUS EFIAPI gop_query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL *, UINT32, UINTN *, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI gop_set_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL *, UINT32) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI gop_blt(EFI_GRAPHICS_OUTPUT_PROTOCOL *, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *,
                          EFI_GRAPHICS_OUTPUT_BLT_OPERATION, UINTN, UINTN, UINTN, UINTN, UINTN, UINTN, UINTN) {
  return EFI_UNSUPPORTED;
}

}  // namespace

FakeGraphicsOutput::FakeGraphicsOutput(uint32_t width, uint32_t height) : protocol{}, mode{}, info{} {
  info.HorizontalResolution = width;
  info.VerticalResolution = height;
  info.PixelFormat = PixelBltOnly;
  info.PixelsPerScanLine = width;
  mode.MaxMode = 1;
  mode.Info = &info;
  mode.SizeOfInfo = sizeof(info);
  protocol.QueryMode = gop_query_mode;
  protocol.SetMode = gop_set_mode;
  protocol.Blt = gop_blt;
  protocol.Mode = &mode;
}

EFI_HANDLE FakeGraphicsOutput::install(FakeFirmware &fw, EFI_HANDLE handle) { return fw.install(&protocol, handle); }

FakeEdidDiscovered::FakeEdidDiscovered(std::vector<uint8_t> edid) : bytes(std::move(edid)) {
  protocol.SizeOfEdid = static_cast<UINT32>(bytes.size());
  protocol.Edid = bytes.empty() ? nullptr : bytes.data();
}

EFI_HANDLE FakeEdidDiscovered::install(FakeFirmware &fw, EFI_HANDLE handle) { return fw.install(&protocol, handle); }

std::vector<uint8_t> edid_block(uint8_t manufacturer_hi, uint8_t manufacturer_lo, uint16_t product) {
  std::vector<uint8_t> b(128, 0);
  const uint8_t header[8] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
  std::copy(header, header + 8, b.begin());
  b[8] = manufacturer_hi;
  b[9] = manufacturer_lo;
  b[10] = static_cast<uint8_t>(product);
  b[11] = static_cast<uint8_t>(product >> 8);
  return b;
}

}  // namespace fake
