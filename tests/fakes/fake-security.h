// The firmware's two image-authentication protocols, with hooks that record what they
// were asked and answer a verdict the test chooses (EFI_SECURITY_VIOLATION by default,
// as Secure Boot answers for an unsigned image). install() puts either or both in place.
#pragma once

#include <vector>

#include "efi/security.h"
#include "tests/fakes/fake-firmware.h"

namespace fake {

class FakeSecurity {
 public:
  struct Call {
    bool security2;           // FileAuthentication (true) or FileAuthenticationState
    const EFI_DEVICE_PATH *path;
    const void *buffer;       // security2 only
    UINTN size;
  };

  FakeSecurity();
  // Installs the protocols asked for, each on a handle of its own.
  void install(FakeFirmware &fw, bool security = true, bool security2 = true);

  EFI_SECURITY_ARCH_PROTOCOL security{};
  EFI_SECURITY2_ARCH_PROTOCOL security2{};
  EFI_STATUS verdict = EFI_SECURITY_VIOLATION;
  std::vector<Call> calls;

  static EFI_STATUS EFIAPI file_authentication_state(const EFI_SECURITY_ARCH_PROTOCOL *self, UINT32 status,
                                                     const EFI_DEVICE_PATH *file);
  static EFI_STATUS EFIAPI file_authentication(const EFI_SECURITY2_ARCH_PROTOCOL *self,
                                               const EFI_DEVICE_PATH *path, void *buffer, UINTN size,
                                               BOOLEAN boot_policy);

 private:
  static FakeSecurity *active_;
};

}  // namespace fake
