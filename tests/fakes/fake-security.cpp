// The fake image-authentication protocols (see fake-security.h).
#include "tests/fakes/fake-security.h"

#include <gtest/gtest.h>

namespace fake {

FakeSecurity *FakeSecurity::active_ = nullptr;

FakeSecurity::FakeSecurity() {
  security.FileAuthenticationState = &file_authentication_state;
  security2.FileAuthentication = &file_authentication;
}

void FakeSecurity::install(FakeFirmware &fw, bool with_security, bool with_security2) {
  active_ = this;
  if (with_security) fw.install(&security);
  if (with_security2) fw.install(&security2);
}

EFI_STATUS EFIAPI FakeSecurity::file_authentication_state(const EFI_SECURITY_ARCH_PROTOCOL *self, UINT32,
                                                          const EFI_DEVICE_PATH *file) {
  if (!active_ || self != &active_->security) {
    ADD_FAILURE() << "FileAuthenticationState called with a foreign This";
    return EFI_INVALID_PARAMETER;
  }
  active_->calls.push_back({false, file, nullptr, 0});
  return active_->verdict;
}

EFI_STATUS EFIAPI FakeSecurity::file_authentication(const EFI_SECURITY2_ARCH_PROTOCOL *self,
                                                    const EFI_DEVICE_PATH *path, void *buffer, UINTN size,
                                                    BOOLEAN) {
  if (!active_ || self != &active_->security2) {
    ADD_FAILURE() << "FileAuthentication called with a foreign This";
    return EFI_INVALID_PARAMETER;
  }
  active_->calls.push_back({true, path, buffer, size});
  return active_->verdict;
}

}  // namespace fake
