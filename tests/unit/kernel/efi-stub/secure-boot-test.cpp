// The Secure Boot state from SecureBoot, SetupMode and shim's MokSBStateRT.
#include "kernel/efi-stub/secure-boot.h"

#include <optional>

#include <gtest/gtest.h>

#include "efi/shim-variables.h"
#include "kernel/include/boot-params.h"
#include "tests/unit/kernel/efi-stub/steps-fixture.h"

namespace {

using namespace zorva;

// SecureBoot reads answer read_status when it is set.
struct VariableFirmware : fake::FakeFirmware {
  // Intercepts reads of SecureBoot alone, and only while an error is set; other variables come
  // from the fake's store, so one failing read can be tested by itself.
  EFI_STATUS GetVariable(const CHAR16 *name, const EFI_GUID *vendor, UINT32 *attributes, UINTN *size,
                         void *data) override {
    if (EFI_ERROR(secure_boot_status) && std::u16string_view(name) == u"SecureBoot") return secure_boot_status;
    return FakeFirmware::GetVariable(name, vendor, attributes, size, data);
  }
  // Success here means no interception, so a missing variable is reported by the fake itself.
  EFI_STATUS secure_boot_status = EFI_SUCCESS;
};

using SecureBootTest = efi_stub_test::StepsTest<VariableFirmware>;

// A missing SecureBoot means disabled, but a read that fails for another reason means unknown and
// prints an error. A SetupMode of 1 turns the enabled state off, and a missing one does not.
// MokSBStateRT with value 1 also turns it off, provided the variable is volatile.
TEST_F(SecureBootTest, ModeFromTheVariables) {
  // Differs from kVolatile just by the non-volatile attribute, which is what makes the stub ignore
  // the MokSBStateRT row using it.
  constexpr UINT32 kNv = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  constexpr UINT32 kVolatile = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  struct Mok {
    UINT32 attributes;
    uint8_t value;
  };
  struct Case {
    const char *what;
    // An empty optional leaves the variable out of the store, which is not the same as storing 0.
    std::optional<uint8_t> secure_boot, setup_mode;
    std::optional<Mok> mok;
    EFI_STATUS read_error;
    uint8_t mode;
    const char *console;
  } cases[] = {
      {"no SecureBoot", {}, {}, {}, EFI_SUCCESS, EFI_SECUREBOOT_MODE_DISABLED, ""},
      {"SecureBoot unreadable", {}, {}, {}, EFI_DEVICE_ERROR, EFI_SECUREBOOT_MODE_UNKNOWN,
       "EFI stub: ERROR: Could not determine UEFI Secure Boot status.\r\n"},
      {"SecureBoot 0", 0, 0, {}, EFI_SUCCESS, EFI_SECUREBOOT_MODE_DISABLED, ""},
      {"setup mode", 1, 1, {}, EFI_SUCCESS, EFI_SECUREBOOT_MODE_DISABLED, ""},
      {"enabled", 1, 0, {}, EFI_SUCCESS, EFI_SECUREBOOT_MODE_ENABLED, ""},
      {"enabled, no SetupMode", 1, {}, {}, EFI_SUCCESS, EFI_SECUREBOOT_MODE_ENABLED, ""},
      {"shim validation off", 1, 0, Mok{kVolatile, 1}, EFI_SUCCESS, EFI_SECUREBOOT_MODE_DISABLED, ""},
      {"non-volatile MokSBStateRT", 1, 0, Mok{kNv, 1}, EFI_SUCCESS, EFI_SECUREBOOT_MODE_ENABLED, ""},
      {"MokSBStateRT 0", 1, 0, Mok{kVolatile, 0}, EFI_SUCCESS, EFI_SECUREBOOT_MODE_ENABLED, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Variables left from the row before would turn an "absent" case into a present one.
    fw.variables.clear();
    fw.clear_console();
    fw.secure_boot_status = c.read_error;
    if (c.secure_boot) fw.put_variable(EFI_GLOBAL_VARIABLE, u"SecureBoot", kVolatile, {*c.secure_boot});
    if (c.setup_mode) fw.put_variable(EFI_GLOBAL_VARIABLE, u"SetupMode", kVolatile, {*c.setup_mode});
    if (c.mok) fw.put_variable(SHIM_LOCK_GUID, u"MokSBStateRT", c.mok->attributes, {c.mok->value});
    EXPECT_EQ(stub_secure_boot_mode(), c.mode);
    EXPECT_EQ(console_utf8(), c.console);
  }

  // The enabled state says so at info level.
  stub_log_level = 7;
  // The last row's variables are still stored and describe the enabled state. During the loop the
  // same message stayed hidden by the lower log level, so those rows expect an empty console.
  fw.clear_console();
  EXPECT_EQ(stub_secure_boot_mode(), EFI_SECUREBOOT_MODE_ENABLED);
  EXPECT_EQ(console_utf8(), "EFI stub: UEFI Secure Boot is enabled.\r\n");
}

}  // namespace
