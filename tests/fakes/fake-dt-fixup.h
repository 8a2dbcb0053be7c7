// The firmware's devicetree fixup protocol for host tests: each call takes the next scripted
// answer (status and, for EFI_BUFFER_TOO_SMALL, the size asked for) and records the buffer
// and size it was given. An empty script answers EFI_SUCCESS.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "efi/devicetree.h"
#include "tests/fakes/fake-firmware.h"

namespace fake {

struct FakeDtFixup {
  struct Answer {
    EFI_STATUS status;
    UINTN size_needed;
  };
  struct Call {
    void *fdt;
    UINTN buffer_size;
    UINT32 flags;
  };

  EFI_DT_FIXUP_PROTOCOL protocol;  // first: the trampoline finds the fake through it
  std::deque<Answer> script;
  std::vector<Call> calls;

  FakeDtFixup();
  FakeDtFixup(const FakeDtFixup &) = delete;
  FakeDtFixup &operator=(const FakeDtFixup &) = delete;
  EFI_HANDLE install(FakeFirmware &fw);
};

}  // namespace fake
