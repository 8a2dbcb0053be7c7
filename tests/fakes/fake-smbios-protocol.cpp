#include "tests/fakes/fake-smbios-protocol.h"

namespace fake {

namespace {

EFI_STATUS EFIAPI get_next(const EFI_SMBIOS_PROTOCOL *self, EFI_SMBIOS_HANDLE *handle, EFI_SMBIOS_TYPE *type,
                           SmbiosHeader **record, EFI_HANDLE *producer) {
  auto *p = reinterpret_cast<FakeSmbiosProtocol *>(const_cast<EFI_SMBIOS_PROTOCOL *>(self));
  if (!handle || !record) return EFI_INVALID_PARAMETER;
  size_t next = *handle == SMBIOS_HANDLE_PI_RESERVED ? 0 : size_t{*handle} + 1;
  for (; next < p->records.size(); next++) {
    auto *r = reinterpret_cast<SmbiosHeader *>(p->records[next].data());
    if (type && r->type != *type) continue;
    *handle = static_cast<EFI_SMBIOS_HANDLE>(next);
    *record = r;
    if (producer) *producer = nullptr;
    return EFI_SUCCESS;
  }
  *handle = SMBIOS_HANDLE_PI_RESERVED;
  return EFI_NOT_FOUND;
}

}  // namespace

FakeSmbiosProtocol::FakeSmbiosProtocol(std::vector<Bytes> list) : protocol{}, records(std::move(list)) {
  static_assert(offsetof(FakeSmbiosProtocol, protocol) == 0);
  protocol.GetNext = get_next;
  protocol.MajorVersion = 3;
}

}  // namespace fake
