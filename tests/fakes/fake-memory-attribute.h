// A memory-attribute protocol over host page protections: the RO, XP and RP bits of each
// 4 KiB page are kept and applied with mprotect, so code runs only where the code under
// test made it executable and writes to read-only pages crash.
//
// Like firmware it refuses (EFI_INVALID_PARAMETER) a base or length that is not a multiple
// of 4 KiB, a length of 0, and attribute bits other than RO, XP and RP. A page nobody has
// set is read-write and not executable (XP), as the fake's page arena hands it out.
// refuse(call) lets a test fail chosen calls with a status of its choice.
#pragma once

#include <functional>
#include <map>
#include <vector>

#include "efi/memory-attribute.h"
#include "tests/fakes/fake-firmware.h"

namespace fake {

class FakeMemoryAttribute {
 public:
  struct Call {
    enum Op { Get, Set, Clear } op;
    EFI_PHYSICAL_ADDRESS base;
    UINT64 length;
    UINT64 attributes;
    friend bool operator==(const Call &, const Call &) = default;
  };

  FakeMemoryAttribute();
  EFI_HANDLE install(FakeFirmware &fw);
  EFI_MEMORY_ATTRIBUTE_PROTOCOL *protocol() { return &self_.proto; }

  // The attributes of the page holding addr (XP for a page nobody set).
  UINT64 page_attributes(EFI_PHYSICAL_ADDRESS addr) const;

  std::vector<Call> calls;  // Set and Clear calls, in order, refused ones included
  std::function<EFI_STATUS(const Call &)> refuse;  // non-success fails that call unapplied

 private:
  struct Self {
    EFI_MEMORY_ATTRIBUTE_PROTOCOL proto;
    FakeMemoryAttribute *owner;
  };
  static EFI_STATUS EFIAPI get(EFI_MEMORY_ATTRIBUTE_PROTOCOL *p, EFI_PHYSICAL_ADDRESS base, UINT64 length,
                               UINT64 *attributes);
  static EFI_STATUS EFIAPI set(EFI_MEMORY_ATTRIBUTE_PROTOCOL *p, EFI_PHYSICAL_ADDRESS base, UINT64 length,
                               UINT64 attributes);
  static EFI_STATUS EFIAPI clear(EFI_MEMORY_ATTRIBUTE_PROTOCOL *p, EFI_PHYSICAL_ADDRESS base, UINT64 length,
                                 UINT64 attributes);
  EFI_STATUS change(const Call &call);

  Self self_{};
  std::map<EFI_PHYSICAL_ADDRESS, UINT64> pages_;  // page address -> attributes
};

}  // namespace fake
