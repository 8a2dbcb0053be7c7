// Small helpers shared by the payload tests.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "boot/cpu-seam.h"
#include "boot/util.h"
#include "efi/efi.h"
#include "tests/fakes/stub/fake-cpu.h"
#include "boot/efi-log.h"
#include "tests/fakes/fake-firmware.h"

namespace payload_test {

inline std::string narrow(const char16_t *s) {
  if (!s) return "<null>";
  std::string r;
  for (; *s; s++) r += *s < 0x80 ? static_cast<char>(*s) : '?';
  return r;
}

// Takes a pool string and frees it.
inline std::string take(char16_t *s) {
  std::string r = narrow(s);
  corvane::free(s);
  return r;
}

inline char16_t *pool16(const std::u16string &s) {
  auto *p = corvane::xnew<char16_t>(s.size() + 1);
  std::copy(s.begin(), s.end(), p);
  p[s.size()] = 0;
  return p;
}

inline void set_secure_boot(fake::FakeFirmware &fw, bool on) {
  fw.put_variable(EFI_GLOBAL_VARIABLE, u"SecureBoot",
                  EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, {uint8_t(on ? 1 : 0)});
}

// An Intel TDX guest, which is_confidential_vm recognises.
inline void script_tdx_guest(fake::FakeCpu &cpu) {
  corvane::CpuidResult leaf0{0x21, 0, 0, 0};
  fake::FakeCpu::put_signature("GenuineIntel", &leaf0.ebx, &leaf0.edx, &leaf0.ecx);
  cpu.set_cpuid(0, 0, leaf0);
  cpu.set_cpuid(1, 0, {0, 0, 1u << 31, 0});
  corvane::CpuidResult tdx{0, 0, 0, 0};
  fake::FakeCpu::put_signature("IntelTDX    ", &tdx.ebx, &tdx.edx, &tdx.ecx);
  cpu.set_cpuid(0x21, 0, tdx);
}

}  // namespace payload_test

namespace payload_test {

using Bytes = std::vector<uint8_t>;

inline Bytes dp_node(uint8_t type, uint8_t subtype, const Bytes &payload) {
  size_t length = 4 + payload.size();
  Bytes b = {type, subtype, uint8_t(length), uint8_t(length >> 8)};
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}
inline Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
inline Bytes acpi_node(uint32_t hid, uint32_t uid) {
  Bytes p = le32(hid);
  Bytes u = le32(uid);
  p.insert(p.end(), u.begin(), u.end());
  return dp_node(2, 1, p);
}
inline Bytes pci_node(uint8_t function, uint8_t device) { return dp_node(1, 1, {function, device}); }
inline Bytes end_node() { return {0x7f, 0xff, 0x04, 0x00}; }
inline Bytes device_path(std::initializer_list<Bytes> nodes) {
  Bytes b;
  for (const Bytes &n : nodes) b.insert(b.end(), n.begin(), n.end());
  b.insert(b.end(), {0x7f, 0xff, 0x04, 0x00});
  return b;
}
inline constexpr uint32_t PNP0501 = 0x050141D0, PNP0A03 = 0x0a0341d0;

// A serial port at ACPI UID uid behind the PCI root, as OVMF describes its COM ports.
inline Bytes serial_path(uint32_t uid) {
  return device_path({acpi_node(PNP0A03, 0), pci_node(0, 0x1f), acpi_node(PNP0501, uid)});
}
inline Bytes graphics_path() { return device_path({acpi_node(PNP0A03, 0), pci_node(0, 2)}); }

inline EFI_DEVICE_PATH *as_dp(Bytes &b) { return reinterpret_cast<EFI_DEVICE_PATH *>(b.data()); }

}  // namespace payload_test

namespace payload_test {

// A FakeFirmware installed as ST/BS/RT for one row of a table (the fixture's firmware is
// one per test). Checks for leaks and restores the globals when it goes.
template <class Firmware = fake::FakeFirmware>
struct RowFirmware {
  RowFirmware() : saved_st(corvane::ST), saved_bs(corvane::BS), saved_rt(corvane::RT) {
    corvane::ST = fw.system_table();
    corvane::BS = fw.boot_services();
    corvane::RT = fw.runtime_services();
    corvane::log_max_level = corvane::LOG_DEBUG;
    corvane::log_message_count = 0;
  }
  ~RowFirmware() {
    fw.expect_no_leaks();
    corvane::ST = saved_st;
    corvane::BS = saved_bs;
    corvane::RT = saved_rt;
    corvane::log_max_level = corvane::LOG_INFO;
    corvane::log_message_count = 0;
  }
  RowFirmware(const RowFirmware &) = delete;
  RowFirmware &operator=(const RowFirmware &) = delete;

  std::string console() const {
    std::string s;
    for (char16_t c : fw.console_text()) s += c < 0x80 ? static_cast<char>(c) : '?';
    return s;
  }

  Firmware fw;
  EFI_SYSTEM_TABLE *saved_st;
  EFI_BOOT_SERVICES *saved_bs;
  EFI_RUNTIME_SERVICES *saved_rt;
};

}  // namespace payload_test

namespace payload_test {

// Text outputs and device paths a test adds; they must outlive the firmware's use of them.
struct ConsoleSetup {
  std::vector<std::unique_ptr<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL>> outputs;
  std::deque<Bytes> paths;

  void add_text_output(fake::FakeFirmware &fw, const std::optional<Bytes> &path) {
    outputs.push_back(std::make_unique<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL>());
    EFI_HANDLE h = fw.install(outputs.back().get());
    if (path) {
      paths.push_back(*path);
      fw.install(EFI_DEVICE_PATH::guid, paths.back().data(), h);
    }
  }
  void give_con_out_path(fake::FakeFirmware &fw, const Bytes &path) {
    paths.push_back(path);
    fw.install(EFI_DEVICE_PATH::guid, paths.back().data(), fw.system_table()->ConsoleOutHandle);
  }
};

}  // namespace payload_test
