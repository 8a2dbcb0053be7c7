// Display protocols for host tests: a graphics output protocol with one mode and no frame
// buffer (its functions answer EFI_UNSUPPORTED), and the EDID discovered protocol over
// given bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "efi/edid.h"
#include "efi/graphics-output.h"
#include "tests/fakes/fake-firmware.h"

namespace fake {

struct FakeGraphicsOutput {
  EFI_GRAPHICS_OUTPUT_PROTOCOL protocol;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;

  FakeGraphicsOutput(uint32_t width = 1024, uint32_t height = 768);
  FakeGraphicsOutput(const FakeGraphicsOutput &) = delete;
  FakeGraphicsOutput &operator=(const FakeGraphicsOutput &) = delete;
  EFI_HANDLE install(FakeFirmware &fw, EFI_HANDLE handle = nullptr);
};

struct FakeEdidDiscovered {
  std::vector<uint8_t> bytes;
  EFI_EDID_DISCOVERED_PROTOCOL protocol{};

  explicit FakeEdidDiscovered(std::vector<uint8_t> edid);
  FakeEdidDiscovered(const FakeEdidDiscovered &) = delete;
  FakeEdidDiscovered &operator=(const FakeEdidDiscovered &) = delete;
  EFI_HANDLE install(FakeFirmware &fw, EFI_HANDLE handle = nullptr);
};

// A 128-byte EDID block 0 with the header, the manufacturer id bytes (8-9, big-endian
// letters) and the product code (10-11, little-endian); the rest zero.
std::vector<uint8_t> edid_block(uint8_t manufacturer_hi, uint8_t manufacturer_lo, uint16_t product);

}  // namespace fake
