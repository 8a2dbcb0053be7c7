/*
 * Answers devicetree fixup calls from a queue of scripted statuses and logs the arguments of each
 * call that passes the null checks; the devicetree buffer itself is neither read nor changed.
 */
#include "tests/fakes/fake-dt-fixup.h"

namespace fake {

namespace {

EFI_STATUS EFIAPI dt_fixup(EFI_DT_FIXUP_PROTOCOL *self, void *fdt, UINTN *buffer_size, UINT32 flags) {
  auto *fake = reinterpret_cast<FakeDtFixup *>(self);
  if (!fdt || !buffer_size) return EFI_INVALID_PARAMETER;
  fake->calls.push_back({fdt, *buffer_size, flags});
  if (fake->script.empty()) return EFI_SUCCESS;
  FakeDtFixup::Answer a = fake->script.front();
  fake->script.pop_front();
  // Other statuses leave *buffer_size as passed.
  if (a.status == EFI_BUFFER_TOO_SMALL) *buffer_size = a.size_needed;
  return a.status;
}

}  // namespace

FakeDtFixup::FakeDtFixup() : protocol{} {
  static_assert(offsetof(FakeDtFixup, protocol) == 0);
  protocol.Revision = 0x00010000;
  protocol.Fixup = dt_fixup;
}

EFI_HANDLE FakeDtFixup::install(FakeFirmware &fw) { return fw.install(&protocol); }

}  // namespace fake
