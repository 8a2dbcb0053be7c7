/*
 * Answers two Apple protocols from objects that a test sets up. get_all turns the protocol pointer
 * back into its FakeAppleProperties and replies with the size, a scripted status or the blob. The
 * set-OS functions write to the object in active_set_os, which the constructor sets and the
 * destructor clears, so they may be called only while one exists.
 */
#include "tests/fakes/fake-apple.h"

#include <cstring>

#include <gtest/gtest.h>

namespace fake {

namespace {

// The set-OS members take no interface pointer: the one live fake is found through this.
FakeAppleSetOs *active_set_os = nullptr;

EFI_STATUS EFIAPI get_all(APPLE_PROPERTIES_PROTOCOL *self, void *buffer, UINT32 *size) {
  auto *p = reinterpret_cast<FakeAppleProperties *>(self);
  if (!size) return EFI_INVALID_PARAMETER;
  // A call with a null size is refused before this and uses up no answer. With one entry in
  // answers, call 0 asks for the size, call 1 gets answers[0] and call 2 the blob.
  const unsigned call = p->calls++;
  const auto blob_size = static_cast<UINT32>(p->blob.size());
  if (!buffer || *size < blob_size) {
    *size = blob_size;
    return EFI_BUFFER_TOO_SMALL;
  }
  // The size query is call 0; scripted answers start with the first call with a buffer.
  const EFI_STATUS answer = call >= 1 && call - 1 < p->answers.size() ? p->answers[call - 1] : EFI_SUCCESS;
  if (answer == EFI_BUFFER_TOO_SMALL) {
    *size = blob_size;
    return answer;
  }
  if (EFI_ERROR(answer)) return answer;
  std::memcpy(buffer, p->blob.data(), blob_size);
  *size = blob_size;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI set_os_version(const char *text) {
  active_set_os->calls.push_back(std::string("version:") + text);
  return active_set_os->status;
}

EFI_STATUS EFIAPI set_os_vendor(const char *text) {
  active_set_os->calls.push_back(std::string("vendor:") + text);
  return active_set_os->status;
}

}  // namespace

FakeAppleProperties::FakeAppleProperties(std::vector<uint8_t> bytes, UINTN version)
    : protocol{}, blob(std::move(bytes)) {
  static_assert(offsetof(FakeAppleProperties, protocol) == 0);
  protocol.Version = version;
  protocol.GetAll = get_all;
}

FakeAppleSetOs::FakeAppleSetOs(UINT64 version) {
  EXPECT_EQ(active_set_os, nullptr) << "one FakeAppleSetOs at a time";
  active_set_os = this;
  protocol.Version = version;
  protocol.SetOsVersion = set_os_version;
  protocol.SetOsVendor = set_os_vendor;
}

FakeAppleSetOs::~FakeAppleSetOs() { active_set_os = nullptr; }

}  // namespace fake
