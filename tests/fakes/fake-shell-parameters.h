// The shell-parameters protocol a UEFI shell installs on the image it starts, for host
// tests. Word 0 is the program's name.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "efi/shell-parameters.h"
#include "tests/fakes/fake-firmware.h"

namespace fake {

struct FakeShellParameters {
  std::vector<std::u16string> words;
  std::vector<CHAR16 *> argv;
  EFI_SHELL_PARAMETERS_PROTOCOL protocol{};

  explicit FakeShellParameters(std::vector<std::u16string> w) : words(std::move(w)) {
    for (auto &word : words) argv.push_back(word.data());
    protocol.Argv = argv.data();
    protocol.Argc = argv.size();
  }
  FakeShellParameters(const FakeShellParameters &) = delete;
  FakeShellParameters &operator=(const FakeShellParameters &) = delete;

  // On the image handle, as the shell does.
  void install(FakeFirmware &fw) { fw.install(&protocol, fw.image_handle()); }
};

}  // namespace fake
