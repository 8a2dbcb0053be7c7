// Device-path walks, builders and text, on byte fixtures, with and without the firmware's
// device-path-to-text protocol.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "boot/device-path-util.h"
#include "tests/fakes/fake-device-path-text.h"
#include "tests/fakes/stub/firmware-test.h"

namespace {

using Bytes = std::vector<uint8_t>;
using corvane::PoolPtr;

Bytes node(uint8_t type, uint8_t subtype, const Bytes &payload) {
  size_t length = 4 + payload.size();
  Bytes b = {type, subtype, uint8_t(length), uint8_t(length >> 8)};
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}
Bytes end_node() { return {0x7f, 0xff, 0x04, 0x00}; }
Bytes end_instance() { return {0x7f, 0x01, 0x04, 0x00}; }
Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes acpi(uint32_t hid, uint32_t uid) {
  Bytes p = le32(hid);
  Bytes u = le32(uid);
  p.insert(p.end(), u.begin(), u.end());
  return node(2, 1, p);
}
Bytes utf16(const std::u16string &s, bool nul = true) {
  Bytes b;
  for (char16_t c : s) {
    b.push_back(uint8_t(c));
    b.push_back(uint8_t(c >> 8));
  }
  if (nul) b.insert(b.end(), {0, 0});
  return b;
}
Bytes file_node(const std::u16string &s) { return node(4, 4, utf16(s)); }
Bytes uri(const std::string &s) { return node(3, 24, Bytes(s.begin(), s.end())); }
Bytes pci(uint8_t function, uint8_t device) { return node(1, 1, {function, device}); }

Bytes path(std::initializer_list<Bytes> nodes) {
  Bytes b;
  for (const Bytes &n : nodes) b.insert(b.end(), n.begin(), n.end());
  return b;
}

// Exactly the bytes (no slack), so a read past the path is caught by the sanitizer.
struct PathBuf {
  explicit PathBuf(const Bytes &b) : bytes(new uint8_t[b.size()]), size(b.size()) {
    std::copy(b.begin(), b.end(), bytes.get());
  }
  EFI_DEVICE_PATH *dp() const { return reinterpret_cast<EFI_DEVICE_PATH *>(bytes.get()); }
  EFI_DEVICE_PATH *at(size_t offset) const { return reinterpret_cast<EFI_DEVICE_PATH *>(bytes.get() + offset); }
  std::unique_ptr<uint8_t[]> bytes;
  size_t size;
};

Bytes path_bytes(const EFI_DEVICE_PATH *dp) {
  const EFI_DEVICE_PATH *end = corvane::device_path_find_end(dp);
  auto *b = reinterpret_cast<const uint8_t *>(dp);
  return Bytes(b, reinterpret_cast<const uint8_t *>(end) + 4);
}

std::string narrow(const char16_t *s) {
  std::string r;
  for (; s && *s; s++) r += *s < 0x80 ? char(*s) : '?';
  return r;
}

class DevicePathTest : public fake::FirmwareTest<> {};

TEST_F(DevicePathTest, FindEndWalksAcrossInstanceEnds) {
  PathBuf p(path({pci(0, 0x1f), end_instance(), pci(1, 2), end_node()}));
  EXPECT_EQ(corvane::device_path_find_end(p.dp()), p.at(p.size - 4));
  PathBuf only_end(end_node());
  EXPECT_EQ(corvane::device_path_find_end(only_end.dp()), only_end.dp());
}

TEST_F(DevicePathTest, NodeShorterThanHeaderHalts) {
  for (uint8_t length : {0, 3}) {
    PathBuf p(path({pci(0, 0x1f), Bytes{1, 1, length, 0}, end_node()}));
    expect_halt([&] { (void)corvane::device_path_find_end(p.dp()); });
    EXPECT_NE(console_utf8().find("Assertion 'dp->Length >= sizeof(EFI_DEVICE_PATH)' failed"), std::string::npos);
    fw.clear_console();
    corvane::assertion_in_progress = false;
  }
}

TEST_F(DevicePathTest, ReplaceNode) {
  PathBuf p(path({pci(0, 0x1f), acpi(0x0a0341d0, 0), file_node(u"x"), end_node()}));
  const size_t second = 6, third = 6 + 12;
  Bytes replacement = file_node(u"new");
  PathBuf repl(replacement);
  struct Case {
    const char *name;
    EFI_DEVICE_PATH *node;
    const EFI_DEVICE_PATH *new_node;
    Bytes expected;
  } cases[] = {
      {"first node, nothing new", p.dp(), nullptr, end_node()},
      {"first node replaced", p.dp(), repl.dp(), path({replacement, end_node()})},
      {"cut at the third node", p.at(third), nullptr, path({pci(0, 0x1f), acpi(0x0a0341d0, 0), end_node()})},
      {"second node replaced, rest dropped", p.at(second), repl.dp(), path({pci(0, 0x1f), replacement, end_node()})},
      {"end node replaced", p.at(p.size - 4), nullptr, Bytes(p.bytes.get(), p.bytes.get() + p.size)},
  };
  for (const Case &c : cases) {
    PoolPtr<EFI_DEVICE_PATH> r(corvane::device_path_replace_node(p.dp(), c.node, c.new_node));
    EXPECT_EQ(path_bytes(r.get()), c.expected) << c.name;
    EXPECT_EQ(fw.pool_size(r.get()), c.expected.size()) << c.name;
  }
}

TEST_F(DevicePathTest, MakeFileDevicePathAppendsOneFileNode) {
  PathBuf device_path(path({pci(0, 0x1f), end_instance(), pci(1, 0), end_node()}));
  EFI_HANDLE device = fw.install(EFI_DEVICE_PATH::guid, device_path.dp());

  EFI_DEVICE_PATH *dp = nullptr;
  ASSERT_EQ(corvane::make_file_device_path(device, u"\\EFI\\a.efi", &dp), EFI_SUCCESS);
  PoolPtr<EFI_DEVICE_PATH> owned(dp);
  EXPECT_EQ(path_bytes(dp), path({pci(0, 0x1f), end_instance(), pci(1, 0), file_node(u"\\EFI\\a.efi"), end_node()}));
}

TEST_F(DevicePathTest, MakeFileDevicePathFailures) {
  PathBuf device_path(path({pci(0, 0x1f), end_node()}));
  EFI_HANDLE device = fw.install(EFI_DEVICE_PATH::guid, device_path.dp());
  EFI_HANDLE bare = fw.new_handle();

  // A file-path node's 16-bit Length holds 4 header bytes and at most 32,765 units.
  struct Case {
    EFI_HANDLE handle;
    size_t units;  // without the NUL
    EFI_STATUS expected;
    UINT16 node_length;
  } cases[] = {
      {device, 32764, EFI_SUCCESS, 4 + 32765 * 2},
      {device, 32765, EFI_INVALID_PARAMETER, 0},
      {device, 40000, EFI_INVALID_PARAMETER, 0},
      {bare, 3, EFI_UNSUPPORTED, 0},  // the firmware's answer for a handle without the protocol
  };
  for (const Case &c : cases) {
    std::u16string name(c.units, u'a');
    EFI_DEVICE_PATH *dp = reinterpret_cast<EFI_DEVICE_PATH *>(uintptr_t(1));
    EFI_STATUS s = corvane::make_file_device_path(c.handle, name.c_str(), &dp);
    EXPECT_EQ(s, c.expected) << c.units;
    if (s == EFI_SUCCESS) {
      PoolPtr<EFI_DEVICE_PATH> owned(dp);
      const EFI_DEVICE_PATH *file = corvane::device_path_next_node(static_cast<const EFI_DEVICE_PATH *>(dp));
      EXPECT_EQ(device_path_node_length(file), c.node_length);
      EXPECT_TRUE(corvane::device_path_is_end(corvane::device_path_next_node(file)));
    } else {
      EXPECT_EQ(dp, reinterpret_cast<EFI_DEVICE_PATH *>(uintptr_t(1))) << "written on failure";
    }
  }
}

TEST_F(DevicePathTest, FindPnp0501Uid) {
  constexpr uint32_t PNP0501 = 0x050141D0, PNP0A03 = 0x0a0341d0;
  Bytes short_pnp0501 = node(2, 1, le32(PNP0501));  // 8 bytes: no UID
  struct Case {
    const char *name;
    Bytes path;
    EFI_STATUS status;
    uint32_t uid;
  } cases[] = {
      {"plain", path({acpi(PNP0A03, 0), pci(0, 0x1f), acpi(PNP0501, 7), end_node()}), EFI_SUCCESS, 7},
      {"first of two", path({acpi(PNP0501, 1), acpi(PNP0501, 2), end_node()}), EFI_SUCCESS, 1},
      {"8-byte node skipped", path({short_pnp0501, acpi(PNP0501, 3), end_node()}), EFI_SUCCESS, 3},
      {"after an instance end", path({pci(0, 1), end_instance(), acpi(PNP0501, 4), end_node()}), EFI_SUCCESS, 4},
      {"other HID", path({acpi(PNP0A03, 5), end_node()}), EFI_NOT_FOUND, 0},
      {"HID in another node type", path({node(1, 1, path({le32(PNP0501), le32(6)})), end_node()}), EFI_NOT_FOUND,
       0},
      {"only the short node", path({short_pnp0501, end_node()}), EFI_NOT_FOUND, 0},
  };
  for (const Case &c : cases) {
    PathBuf p(c.path);
    uint32_t uid = 0xdeadbeef;
    EXPECT_EQ(corvane::device_path_find_pnp0501_uid(p.dp(), &uid), c.status) << c.name;
    EXPECT_EQ(uid, c.status == EFI_SUCCESS ? c.uid : 0xdeadbeef) << c.name;
  }
}

TEST_F(DevicePathTest, DeviceGetUrl) {
  struct Case {
    const char *name;
    Bytes path;
    const char16_t *expected;  // null: no URL
  } cases[] = {
      {"one URI", path({pci(0, 3), uri("http://boot/x.efi"), end_node()}), u"http://boot/x.efi"},
      {"first URI wins", path({uri("http://a"), uri("http://b"), end_node()}), u"http://a"},
      {"empty first URI stops the walk", path({uri(""), uri("http://b"), end_node()}), nullptr},
      {"after an instance end", path({pci(0, 3), end_instance(), uri("tftp://c"), end_node()}), u"tftp://c"},
      {"UTF-8 decoded", path({uri("http://\xc3\xa9"), end_node()}), u"http://\u00e9"},
      {"no URI", path({pci(0, 3), end_node()}), nullptr},
  };
  for (const Case &c : cases) {
    PathBuf p(c.path);
    EFI_HANDLE h = fw.install(EFI_DEVICE_PATH::guid, p.dp());
    PoolPtr<char16_t> url(corvane::device_get_url(h));
    if (c.expected)
      EXPECT_EQ(url ? std::u16string(url.get()) : u"(null)", c.expected) << c.name;
    else
      EXPECT_FALSE(url) << c.name;
  }
  EXPECT_EQ(corvane::device_get_url(nullptr), nullptr);
  EXPECT_EQ(corvane::device_get_url(fw.new_handle()), nullptr);
}

TEST_F(DevicePathTest, ToStrUsesTheFirmwareConverter) {
  fake::FakeDevicePathToText converter;
  converter.install(fw);
  Bytes bytes = path({pci(0, 0x1f), file_node(u"EFI"), end_node()});
  PathBuf p(bytes);

  char16_t *text = nullptr;
  ASSERT_EQ(corvane::device_path_to_str(p.dp(), &text), EFI_SUCCESS);
  PoolPtr<char16_t> owned(text);
  EXPECT_EQ(std::u16string(text), converter.text);
  ASSERT_EQ(converter.calls.size(), 1u);
  EXPECT_EQ(converter.calls[0].path, bytes);
  EXPECT_FALSE(converter.calls[0].display_only);
  EXPECT_FALSE(converter.calls[0].allow_shortcuts);

  converter.fail = true;
  text = nullptr;
  EXPECT_EQ(corvane::device_path_to_str(p.dp(), &text), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(text, nullptr);
}

TEST_F(DevicePathTest, ToStrWithoutConverterRendersItself) {
  struct Case {
    const char *name;
    Bytes path;
    const char *expected;  // null: success with no text
  } cases[] = {
      {"one PCI node", path({pci(0, 0x1f), end_node()}), "Path(1,1,001f)"},
      {"two file-path nodes", path({file_node(u"EFI"), file_node(u"BOOT"), end_node()}), "EFI\\BOOT"},
      {"device then file", path({pci(0, 2), acpi(0x0a0341d0, 0), file_node(u"\\EFI\\a.efi"), end_node()}),
       "Path(1,1,0002)/Path(2,1,d041030a00000000)\\\\EFI\\a.efi"},
      {"empty payload", path({node(3, 5, {}), end_node()}), "Path(3,5)"},
      {"two instances", path({pci(0, 1), end_instance(), pci(0, 2), end_node()}), "Path(1,1,0001),/Path(1,1,0002)"},
      {"only an end node", end_node(), nullptr},
      // The path's NUL is missing: the text stops at the node's end, not in the next node.
      {"unterminated file path", path({node(4, 4, utf16(u"AB", false)), end_node()}), "AB"},
      {"odd payload length", path({node(4, 4, {'A', 0, 'B', 0, 'C'}), end_node()}), "AB"},
      {"NUL inside the payload", path({node(4, 4, {'A', 0, 0, 0, 'B', 0, 0, 0}), pci(0, 1), end_node()}),
       "A/Path(1,1,0001)"},
  };
  for (const Case &c : cases) {
    PathBuf p(c.path);
    char16_t *text = reinterpret_cast<char16_t *>(uintptr_t(1));
    ASSERT_EQ(corvane::device_path_to_str(p.dp(), &text), EFI_SUCCESS) << c.name;
    PoolPtr<char16_t> owned(text);
    if (c.expected)
      EXPECT_EQ(narrow(text), c.expected) << c.name;
    else
      EXPECT_EQ(text, nullptr) << c.name;
  }
}

}  // namespace
