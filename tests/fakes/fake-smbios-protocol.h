// The SMBIOS protocol for host tests: GetNext over a list of records (each a structure as
// fake-smbios.h builds it), in the firmware's order.
#pragma once

#include <vector>

#include "efi/smbios-protocol.h"
#include "tests/fakes/fake-firmware.h"
#include "tests/fakes/fake-smbios.h"

namespace fake {

struct FakeSmbiosProtocol {
  EFI_SMBIOS_PROTOCOL protocol;  // first: the trampoline finds the object through it
  std::vector<Bytes> records;    // record i has handle i

  explicit FakeSmbiosProtocol(std::vector<Bytes> list);
  FakeSmbiosProtocol(const FakeSmbiosProtocol &) = delete;
  FakeSmbiosProtocol &operator=(const FakeSmbiosProtocol &) = delete;
  EFI_HANDLE install(FakeFirmware &fw) { return fw.install(&protocol); }
};

}  // namespace fake
