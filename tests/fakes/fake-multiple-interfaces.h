// InstallMultipleProtocolInterfaces and UninstallMultipleProtocolInterfaces as UEFI firmware
// does them, over FakeFirmware's single-protocol members (so a subclass that overrides
// InstallProtocolInterface or UninstallProtocolInterface sees every pair):
// - Install creates the handle when *handle is null, refuses a device path that some handle
//   already carries exactly (EFI_ALREADY_STARTED), and is all or nothing: after a failed
//   pair the pairs installed before it are removed again.
// - Uninstall is all or nothing too: after a failed pair the removed ones are put back and
//   the answer is EFI_INVALID_PARAMETER.
// The FakeFirmware table starts with both members answering EFI_UNSUPPORTED; a test that
// needs them calls enable_multiple_protocol_interfaces(fw).
#pragma once

#include "tests/fakes/fake-firmware.h"

namespace fake {

void enable_multiple_protocol_interfaces(FakeFirmware &fw);

}  // namespace fake
