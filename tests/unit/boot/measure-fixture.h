// Shared pieces of the measurement tests: the fake firmware with both measurement
// protocols at hand, and small readers for what ends up in the variable store.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "boot/stub-variables.h"
#include "tests/fakes/stub/firmware-test.h"
#include "tests/fakes/fake-tcg2.h"

namespace measure_test {

using Bytes = std::vector<uint8_t>;

inline Bytes bytes_of(const void *p, size_t n) {
  const auto *b = static_cast<const uint8_t *>(p);
  return Bytes(b, b + n);
}
inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }
// UTF-16 text with its NUL, as the stub measures and logs it.
inline Bytes utf16z(std::u16string_view s) {
  std::u16string t(s);
  return bytes_of(t.c_str(), (t.size() + 1) * 2);
}

template <class Firmware = fake::FakeFirmware>
class MeasureTest : public fake::FirmwareTest<Firmware> {
 protected:
  // The text of a LOADER_VENDOR_GUID variable without its NUL, or "<unset>".
  std::u16string loader_variable(std::u16string_view name) const {
    const fake::StoredVariable *v = this->fw.find_variable(corvane::LOADER_VENDOR_GUID, name);
    if (!v) return u"<unset>";
    std::u16string s(v->data.size() / 2, u'\0');
    std::memcpy(s.data(), v->data.data(), s.size() * 2);
    if (!s.empty() && s.back() == u'\0') s.pop_back();
    return s;
  }

  bool console_has(const std::string &text) const { return this->console_utf8().find(text) != std::string::npos; }

  fake::FakeMeasurement tpm;
};

}  // namespace measure_test
