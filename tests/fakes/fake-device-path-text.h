// A device-path-to-text protocol for host tests. Installed, it answers every path with
// `text` in new pool memory (or null while `fail` is set) and records the calls; left
// uninstalled, the code under test finds no converter, as on firmware without one.
// Only one exists at a time (the protocol members have no self argument).
#pragma once

#include <string>
#include <vector>

#include "efi/device-path-to-text.h"
#include "tests/fakes/fake-firmware.h"

namespace fake {

class FakeDevicePathToText {
 public:
  struct Call {
    std::vector<uint8_t> path;  // the path's bytes up to and including its end node
    bool display_only;
    bool allow_shortcuts;
  };

  FakeDevicePathToText();
  ~FakeDevicePathToText();
  FakeDevicePathToText(const FakeDevicePathToText &) = delete;
  FakeDevicePathToText &operator=(const FakeDevicePathToText &) = delete;

  EFI_HANDLE install(FakeFirmware &fw) { return fw.install(&protocol); }

  std::u16string text = u"PciRoot(0x0)/Pci(0x1F,0x2)";
  bool fail = false;
  std::vector<Call> calls;
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL protocol{};

 private:
  static CHAR16 *EFIAPI convert_node(const EFI_DEVICE_PATH_PROTOCOL *node, BOOLEAN display_only,
                                     BOOLEAN allow_shortcuts);
  static CHAR16 *EFIAPI convert_path(const EFI_DEVICE_PATH_PROTOCOL *path, BOOLEAN display_only,
                                     BOOLEAN allow_shortcuts);
  CHAR16 *answer(const EFI_DEVICE_PATH_PROTOCOL *path, bool whole_path, BOOLEAN display_only,
                 BOOLEAN allow_shortcuts);
};

}  // namespace fake
