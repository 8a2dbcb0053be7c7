// Apple firmware protocols for host tests: the device-properties store, which answers as
// Apple's does (the size needed with EFI_BUFFER_TOO_SMALL until the buffer holds the blob),
// and the set-OS protocol, which records what it was told.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "efi/apple.h"
#include "tests/fakes/fake-firmware.h"

namespace fake {

struct FakeAppleProperties {
  APPLE_PROPERTIES_PROTOCOL protocol;  // first: the trampoline finds the object through it
  std::vector<uint8_t> blob;
  // Answers of GetAll after the size query, in order (then EFI_SUCCESS); each
  // EFI_BUFFER_TOO_SMALL reports the blob's size, as does a first call without a buffer.
  std::vector<EFI_STATUS> answers;
  unsigned calls = 0;

  explicit FakeAppleProperties(std::vector<uint8_t> bytes, UINTN version = APPLE_PROPERTIES_VERSION);
  FakeAppleProperties(const FakeAppleProperties &) = delete;
  FakeAppleProperties &operator=(const FakeAppleProperties &) = delete;
  EFI_HANDLE install(FakeFirmware &fw) { return fw.install(&protocol); }
};

struct FakeAppleSetOs {
  APPLE_SET_OS_PROTOCOL protocol{};
  EFI_STATUS status = EFI_SUCCESS;
  std::vector<std::string> calls;  // "version:<text>" or "vendor:<text>"

  explicit FakeAppleSetOs(UINT64 version);
  ~FakeAppleSetOs();
  FakeAppleSetOs(const FakeAppleSetOs &) = delete;
  FakeAppleSetOs &operator=(const FakeAppleSetOs &) = delete;
  EFI_HANDLE install(FakeFirmware &fw) { return fw.install(&protocol); }
};

}  // namespace fake
