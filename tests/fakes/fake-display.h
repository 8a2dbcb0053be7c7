// Display protocols for host tests: a graphics output protocol over a list of modes with
// an in-memory screen, and the EDID discovered and active protocols over given bytes.
//
// The graphics output behaves as OVMF's: QueryMode hands out a pool copy of the mode's
// information (the caller frees it), SetMode switches the current mode (and clears the
// screen), and Blt fills, reads and writes the screen, refusing with EFI_INVALID_PARAMETER
// any rectangle that is empty or reaches past the screen. A mode of PixelBltOnly has no
// frame buffer; the others have frame_buffer_base.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "efi/edid.h"
#include "efi/graphics-output.h"
#include "tests/fakes/fake-firmware.h"

namespace fake {

struct FakeGraphicsOutput {
  EFI_GRAPHICS_OUTPUT_PROTOCOL protocol;  // first: the trampolines find the object through it
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;  // the current mode's, as Mode->Info
  std::vector<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION> modes;
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> screen;  // rows of the current mode, top-down
  EFI_PHYSICAL_ADDRESS frame_buffer_base = 0x80000000;
  std::vector<uint32_t> query_fails;  // mode numbers whose QueryMode answers EFI_DEVICE_ERROR
  EFI_STATUS set_mode_status = EFI_SUCCESS;
  std::vector<uint32_t> set_mode_calls;
  unsigned blt_calls = 0;

  // One mode of this size in PixelBltOnly.
  FakeGraphicsOutput(uint32_t width = 1024, uint32_t height = 768);
  FakeGraphicsOutput(const FakeGraphicsOutput &) = delete;
  FakeGraphicsOutput &operator=(const FakeGraphicsOutput &) = delete;
  EFI_HANDLE install(FakeFirmware &fw, EFI_HANDLE handle = nullptr);

  // Replaces the modes (the first becomes current unless current says otherwise).
  void set_modes(std::vector<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION> list, uint32_t current = 0);
  // Makes mode n current, as SetMode does.
  void switch_to(uint32_t n);
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL &pixel(uint32_t x, uint32_t y) { return screen[size_t(y) * info.HorizontalResolution + x]; }
};

// A mode description; the masks are read only for PixelBitMask.
EFI_GRAPHICS_OUTPUT_MODE_INFORMATION gop_mode(uint32_t width, uint32_t height,
                                              EFI_GRAPHICS_PIXEL_FORMAT format = PixelBlueGreenRedReserved8BitPerColor,
                                              EFI_PIXEL_BITMASK masks = {}, uint32_t stride = 0);

// The EDID discovered or active protocol (one layout) over the given bytes.
template <class Protocol>
struct FakeEdidProtocol {
  std::vector<uint8_t> bytes;
  Protocol protocol{};

  explicit FakeEdidProtocol(std::vector<uint8_t> edid) : bytes(std::move(edid)) {
    protocol.SizeOfEdid = static_cast<UINT32>(bytes.size());
    protocol.Edid = bytes.empty() ? nullptr : bytes.data();
  }
  FakeEdidProtocol(const FakeEdidProtocol &) = delete;
  FakeEdidProtocol &operator=(const FakeEdidProtocol &) = delete;
  EFI_HANDLE install(FakeFirmware &fw, EFI_HANDLE handle = nullptr) { return fw.install(&protocol, handle); }
};
using FakeEdidDiscovered = FakeEdidProtocol<EFI_EDID_DISCOVERED_PROTOCOL>;
using FakeEdidActive = FakeEdidProtocol<EFI_EDID_ACTIVE_PROTOCOL>;

// A 128-byte EDID block 0 with the header, the manufacturer id bytes (8-9, big-endian
// letters) and the product code (10-11, little-endian); the rest zero.
std::vector<uint8_t> edid_block(uint8_t manufacturer_hi, uint8_t manufacturer_lo, uint16_t product);

}  // namespace fake
