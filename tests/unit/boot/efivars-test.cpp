// EFI variable access against the fake's variable store, and the store's own rules (it must
// refuse what OVMF refuses, or the stub's tests would pass where real firmware fails).
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "boot/efi-efivars.h"
#include "tests/fakes/stub/firmware-test.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr EFI_GUID VENDOR = {0x4a67b082, 0x0a4c, 0x41cf, {0xb6, 0xc7, 0x44, 0x0b, 0x29, 0xbb, 0x8c, 0x4f}};
constexpr EFI_GUID OTHER_VENDOR = {0x8be4df61, 0x93ca, 0x11d2, {0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c}};
constexpr UINT32 NV = EFI_VARIABLE_NON_VOLATILE, BS = EFI_VARIABLE_BOOTSERVICE_ACCESS,
                 RT = EFI_VARIABLE_RUNTIME_ACCESS, APPEND = EFI_VARIABLE_APPEND_WRITE;

Bytes utf16_bytes(const std::u16string &s) {
  Bytes b;
  for (char16_t c : s) b.insert(b.end(), {uint8_t(c), uint8_t(c >> 8)});
  b.insert(b.end(), {0, 0});
  return b;
}

class EfivarTest : public fake::FirmwareTest<> {
 protected:
  // Null means the variable does not exist, which differs from a variable with no bytes. The
  // result points into the store's record instead of copying it, so the tests look the name up
  // again after each write.
  const Bytes *stored(const std::u16string &name, const EFI_GUID &vendor = VENDOR) {
    const fake::StoredVariable *v = fw.find_variable(vendor, name);
    return v ? &v->data : nullptr;
  }
};

// ---- Writers.

TEST_F(EfivarTest, SetStr16StoresTextWithItsZeroUnit) {
  const struct {
    const char16_t *value;
    Bytes expected;
  } rows[] = {
      {u"", {0, 0}},  // the empty text is 2 bytes, not a deletion
      {u"abc", utf16_bytes(u"abc")},
      {u"\u00e9\u4e2d", utf16_bytes(u"\u00e9\u4e2d")},
  };
  // The rows share one variable and nothing is cleared between them, so the second and third also
  // replace a value of another length. That succeeds because the writer passes the same attributes
  // each time.
  for (const auto &row : rows) {
    SCOPED_TRACE(testing::PrintToString(std::u16string(row.value).size()) + " units");
    ASSERT_EQ(corvane::efivar_set_str16(VENDOR, u"Text", row.value), EFI_SUCCESS);
    // Must stop the test on failure, because the next two lines dereference the lookup.
    ASSERT_NE(stored(u"Text"), nullptr);
    EXPECT_EQ(*stored(u"Text"), row.expected);
    // The writer sets no non-volatile bit.
    EXPECT_EQ(fw.find_variable(VENDOR, u"Text")->attributes, BS | RT);
  }
  // A null text deletes, while the empty text above is stored as its zero unit. The second
  // deletion finds nothing and passes on the store's EFI_NOT_FOUND.
  EXPECT_EQ(corvane::efivar_set_str16(VENDOR, u"Text", nullptr), EFI_SUCCESS);
  EXPECT_EQ(stored(u"Text"), nullptr);
  EXPECT_EQ(corvane::efivar_set_str16(VENDOR, u"Text", nullptr), EFI_NOT_FOUND);
}

TEST_F(EfivarTest, SetRawStoresExactBytesAndSizeZeroDeletes) {
  // Zeros at both ends show that the size alone decides how much is stored; a writer that stopped
  // at a zero byte would lose data here.
  const uint8_t bytes[] = {0, 1, 0xff, 0};
  ASSERT_EQ(corvane::efivar_set_raw(VENDOR, u"Raw", bytes, sizeof(bytes)), EFI_SUCCESS);
  EXPECT_EQ(*stored(u"Raw"), Bytes(bytes, bytes + sizeof(bytes)));
  EXPECT_EQ(fw.find_variable(VENDOR, u"Raw")->attributes, BS | RT);

  // Size 0 deletes even with a buffer at hand.
  EXPECT_EQ(corvane::efivar_set_raw(VENDOR, u"Raw", bytes, 0), EFI_SUCCESS);
  EXPECT_EQ(stored(u"Raw"), nullptr);
  EXPECT_EQ(corvane::efivar_set_raw(VENDOR, u"Raw", nullptr, 0), EFI_NOT_FOUND);

  // A null buffer is accepted only together with size 0, the deletion just above. One byte from
  // nowhere is a caller's error and halts before the store is asked.
  expect_halt([] { (void)corvane::efivar_set_raw(VENDOR, u"Raw", nullptr, 1); });
  EXPECT_NE(console_utf8().find("Assertion 'buf || size == 0' failed"), std::string::npos);
}

TEST_F(EfivarTest, WritersCannotReplaceOrDeleteVariablesOfOtherAttributes) {
  // A non-volatile boot-service-only variable: OVMF refuses both the rewrite and the
  // deletion with attributes 6, and keeps the value.
  fw.put_variable(VENDOR, u"Secret", NV | BS, {1, 2, 3});
  // The writer's attributes are boot-service plus runtime access, which do not match the stored
  // ones. A deletion through a null text carries the same attributes, so it is refused for the
  // same reason.
  EXPECT_EQ(corvane::efivar_set_raw(VENDOR, u"Secret", "x", 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(corvane::efivar_set_str16(VENDOR, u"Secret", nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(*stored(u"Secret"), (Bytes{1, 2, 3}));
}

// ---- Reader.

TEST_F(EfivarTest, GetRawReturnsValueAttributesAndTwoZeroBytes) {
  fw.put_variable(VENDOR, u"Name", NV | BS | RT, {'h', 0, 'i', 0});  // UTF-16 "hi" without its 0 unit
  uint32_t attr = 0;
  uint8_t *buf = nullptr;
  size_t size = 0;
  ASSERT_EQ(corvane::efivar_get_raw(VENDOR, u"Name", &attr, &buf, &size), EFI_SUCCESS);
  // Takes ownership only after the call has succeeded, so the buffer is freed however the checks
  // below turn out.
  corvane::PoolPtr<uint8_t> owner(buf);
  EXPECT_EQ(attr, NV | BS | RT);
  EXPECT_EQ(size, 4u);
  // The value, then a terminating 0 unit that the size does not count.
  EXPECT_EQ(fw.pool_size(buf), 6u);
  EXPECT_EQ(Bytes(buf, buf + 6), (Bytes{'h', 0, 'i', 0, 0, 0}));
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(buf)), u"hi");
  // One call learns the size, 4 bytes, and the second fetches the value into a buffer of 4 + 2.
  EXPECT_EQ(fw.get_variable_calls, 2u);
}

TEST_F(EfivarTest, GetRawOfOddSizedValueIsTerminatedAsEightBitText) {
  fw.put_variable(VENDOR, u"Ascii", BS, {'a', 'b', 'c'});
  uint8_t *buf = nullptr;
  size_t size = 0;
  ASSERT_EQ(corvane::efivar_get_raw(VENDOR, u"Ascii", nullptr, &buf, &size), EFI_SUCCESS);
  corvane::PoolPtr<uint8_t> owner(buf);
  EXPECT_EQ(size, 3u);
  EXPECT_STREQ(reinterpret_cast<const char *>(buf), "abc");
  // The value fills indexes 0 to 2 and the string comparison has already needed a zero at index 3.
  // This is the second added zero, the last of the 3 + 2 bytes.
  EXPECT_EQ(buf[4], 0);
}

TEST_F(EfivarTest, GetRawOfMissingVariableLeavesOutputsUntouched) {
  fw.put_variable(VENDOR, u"Present", BS, {1});
  // Names are exact: another letter case or another vendor is a different variable.
  const struct {
    const char16_t *name;
    const EFI_GUID *vendor;
  } rows[] = {{u"Missing", &VENDOR}, {u"present", &VENDOR}, {u"Present", &OTHER_VENDOR}};
  for (const auto &row : rows) {
    // The outputs start with recognisable values and a non-null pointer, so that even a reader
    // that set them to 0 or null on failure would be caught.
    uint32_t attr = 0xdead;
    uint8_t sentinel = 0;
    uint8_t *buf = &sentinel;
    size_t size = 0xbeef;
    EXPECT_EQ(corvane::efivar_get_raw(*row.vendor, row.name, &attr, &buf, &size), EFI_NOT_FOUND);
    EXPECT_EQ(attr, 0xdeadu);
    EXPECT_EQ(buf, &sentinel);
    EXPECT_EQ(size, 0xbeefu);
  }
  EXPECT_EQ(fw.live_pool_count(), 0u);
}

// Success does not promise a buffer: an empty variable gives null and size 0, so a caller must
// look at the size before using the pointer. The attributes also come back as 0, not as the stored
// NV | BS.
TEST_F(EfivarTest, GetRawOfEmptyVariableAsksOnce) {
  // SetVariable cannot make one (size 0 deletes), but firmware may hold one.
  fw.put_variable(VENDOR, u"Empty", NV | BS, {});
  uint32_t attr = 0xdead;
  uint8_t sentinel = 0;
  uint8_t *buf = &sentinel;
  size_t size = 0xbeef;
  ASSERT_EQ(corvane::efivar_get_raw(VENDOR, u"Empty", &attr, &buf, &size), EFI_SUCCESS);
  EXPECT_EQ(attr, 0u);
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(size, 0u);
  // Zero bytes already fit the size query, so there is no too-small answer and nothing to fetch
  // with a second call.
  EXPECT_EQ(fw.get_variable_calls, 1u);
}

TEST_F(EfivarTest, GetRawWithOnlySizeWantedFetchesAndFrees) {
  fw.put_variable(VENDOR, u"Big", BS | RT, Bytes(5000, 7));
  size_t size = 0;
  // Leaving out the buffer does not shorten the work: the value is still read with the second
  // call, into a temporary buffer that must be freed before returning.
  ASSERT_EQ(corvane::efivar_get_raw(VENDOR, u"Big", nullptr, nullptr, &size), EFI_SUCCESS);
  EXPECT_EQ(size, 5000u);
  EXPECT_EQ(fw.get_variable_calls, 2u);
  EXPECT_EQ(fw.live_pool_count(), 0u);
  // And with nothing wanted it is an existence check.
  EXPECT_EQ(corvane::efivar_get_raw(VENDOR, u"Big", nullptr, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(fw.live_pool_count(), 0u);
}

// A variable that another agent rewrites between the two GetVariable calls.
class ResizingFirmware : public fake::FakeFirmware {
 public:
  // Changes the variable only after a size query, which is the call without a data buffer. The
  // caller has then been told the old size while the store holds the new value. The fetch that
  // follows passes a buffer, so it does not trigger another change.
  EFI_STATUS GetVariable(const CHAR16 *name, const EFI_GUID *vendor, UINT32 *attributes, UINTN *size,
                         void *data) override {
    EFI_STATUS s = FakeFirmware::GetVariable(name, vendor, attributes, size, data);
    if (s == EFI_BUFFER_TOO_SMALL && !data) put_variable(*vendor, name, BS | RT, Bytes(new_size, 'n'));
    return s;
  }
  // Length of the replacement value; set it before the read, as the override uses it during the
  // first GetVariable call.
  size_t new_size = 0;
};
class EfivarResizeTest : public fake::FirmwareTest<ResizingFirmware> {};

// The reader is told 5 bytes and then meets another length. Growth to 9 exceeds even the 5 + 2
// bytes that the reader allocates for such a value, so the fetch fails. Old and new values use
// different letters, which shows which one was returned.
TEST_F(EfivarResizeTest, VariableChangingSizeBetweenCalls) {
  const struct {
    const char *name;
    size_t new_size;
    EFI_STATUS expected;
  } rows[] = {
      {"grown: the second call fails and that status is returned", 9, EFI_BUFFER_TOO_SMALL},
      {"shrunk: the smaller value, terminated right after it", 2, EFI_SUCCESS},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    fw.put_variable(VENDOR, u"Moving", BS | RT, Bytes(5, 'o'));
    fw.new_size = row.new_size;
    uint8_t *buf = nullptr;
    size_t size = 0xbeef;
    EXPECT_EQ(corvane::efivar_get_raw(VENDOR, u"Moving", nullptr, &buf, &size), row.expected);
    if (row.expected == EFI_SUCCESS) {
      EXPECT_EQ(size, row.new_size);
      // The zeros must follow the 2 bytes really delivered. Had they been placed by the announced
      // size, at offset 5, text users would run on into leftover bytes.
      EXPECT_EQ(Bytes(buf, buf + row.new_size + 2), (Bytes{'n', 'n', 0, 0}));
      corvane::free(buf);
    } else {
      // The buffer allocated for the failed fetch must not reach the caller; the pool count below
      // shows that it was freed.
      EXPECT_EQ(buf, nullptr);
      EXPECT_EQ(size, 0xbeefu);
    }
    EXPECT_EQ(fw.live_pool_count(), 0u);
  }
}

// ---- The fake's store is no looser than OVMF.

class FakeVariableStoreTest : public fake::FirmwareTest<> {
 protected:
  // The rules are checked through the service table, the way boot code reaches the firmware, not
  // by calling the fake's methods directly.
  EFI_RUNTIME_SERVICES *rt() { return fw.runtime_services(); }
};

// Size 0 deletes only when the attributes match the stored ones, whereas attributes 0 delete
// whatever is stored and even when data is passed. With the append bit, size 0 is neither: it
// succeeds and changes nothing. The append bit itself is not kept in the stored attributes.
TEST_F(FakeVariableStoreTest, SetVariableRules) {
  const uint8_t data[] = {1, 2, 3, 4};
  const struct {
    const char *name;
    UINT32 existing;  // attributes of a variable "V" holding {9} before the call; 0: none
    const char16_t *var_name;
    UINT32 attributes;
    UINTN size;
    bool null_data;
    EFI_STATUS expected;
    Bytes after;       // "V" afterwards; empty: gone
    UINT32 after_attributes;
  } rows[] = {
      {"create", 0, u"V", BS | RT, 4, false, EFI_SUCCESS, {1, 2, 3, 4}, BS | RT},
      {"replace with same attributes", BS | RT, u"V", BS | RT, 2, false, EFI_SUCCESS, {1, 2}, BS | RT},
      {"replace with other attributes", NV | BS, u"V", BS | RT, 4, false, EFI_INVALID_PARAMETER, {9}, NV | BS},
      {"delete by size 0", BS | RT, u"V", BS | RT, 0, true, EFI_SUCCESS, {}, 0},
      {"delete by size 0 with other attributes", NV | BS, u"V", BS | RT, 0, true, EFI_INVALID_PARAMETER, {9},
       NV | BS},
      {"delete by attributes 0", NV | BS, u"V", 0, 0, true, EFI_SUCCESS, {}, 0},
      {"delete by attributes 0 with data", NV | BS, u"V", 0, 4, false, EFI_SUCCESS, {}, 0},
      {"delete of a missing variable", 0, u"V", BS | RT, 0, true, EFI_NOT_FOUND, {}, 0},
      {"no access attributes on a new variable", 0, u"V", NV, 4, false, EFI_NOT_FOUND, {}, 0},
      {"runtime without boot-service access", 0, u"V", RT, 4, false, EFI_INVALID_PARAMETER, {}, 0},
      {"unknown attribute bit", 0, u"V", BS | 0x100, 4, false, EFI_INVALID_PARAMETER, {}, 0},
      {"hardware error record without runtime", 0, u"V", NV | BS | EFI_VARIABLE_HARDWARE_ERROR_RECORD, 4, false,
       EFI_INVALID_PARAMETER, {}, 0},
      {"count-based authenticated write", 0, u"V", NV | BS | 0x10, 4, false, EFI_UNSUPPORTED, {}, 0},
      {"time-based authenticated write", 0, u"V", NV | BS | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS,
       4, false, EFI_SECURITY_VIOLATION, {}, 0},
      {"append", BS, u"V", BS | APPEND, 2, false, EFI_SUCCESS, {9, 1, 2}, BS},
      {"append nothing", BS, u"V", BS | APPEND, 0, true, EFI_SUCCESS, {9}, BS},
      {"append creates", 0, u"V", BS | APPEND, 1, false, EFI_SUCCESS, {1}, BS},
      {"data size without data", 0, u"V", BS, 4, true, EFI_INVALID_PARAMETER, {}, 0},
      {"empty name", 0, u"", BS, 4, false, EFI_INVALID_PARAMETER, {}, 0},
      {"null name", 0, nullptr, BS, 4, false, EFI_INVALID_PARAMETER, {}, 0},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from an empty store, so that a variable left by an earlier row cannot turn a
    // creation into a replacement.
    fw.variables.clear();
    if (row.existing) fw.put_variable(VENDOR, u"V", row.existing, {9});
    // The size selects a prefix of the four data bytes, so size 2 stores {1, 2}, or gives {9, 1,
    // 2} when appended to {9}.
    EXPECT_EQ(rt()->SetVariable(row.var_name, &VENDOR, row.attributes, row.size, row.null_data ? nullptr : data),
              row.expected);
    const fake::StoredVariable *v = fw.find_variable(VENDOR, u"V");
    // An empty expectation can stand for a missing variable because no row leaves an existing
    // variable without bytes.
    if (row.after.empty()) {
      EXPECT_EQ(v, nullptr);
    } else {
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(v->data, row.after);
      EXPECT_EQ(v->attributes, row.after_attributes);
    }
  }
  // Kept out of the table because the rows pass a valid vendor.
  EXPECT_EQ(rt()->SetVariable(u"V", nullptr, BS, 4, data), EFI_INVALID_PARAMETER);
}

TEST_F(FakeVariableStoreTest, SetVariableRefusesOversizedVariables) {
  // The limit covers name and data together. The name takes two units of 2 bytes, which is where
  // the 4 comes from.
  Bytes big(fw.max_variable_size - 4, 1);  // with the name "V" and its NUL: exactly the limit
  EXPECT_EQ(rt()->SetVariable(u"V", &VENDOR, BS, big.size(), big.data()), EFI_SUCCESS);
  big.push_back(1);
  EXPECT_EQ(rt()->SetVariable(u"W", &VENDOR, BS, big.size(), big.data()), EFI_INVALID_PARAMETER);
  // An append is judged by the resulting size: "V" is already at the limit, so one more byte is
  // refused although the write itself is small.
  EXPECT_EQ(rt()->SetVariable(u"V", &VENDOR, BS | APPEND, 1, big.data()), EFI_INVALID_PARAMETER);
}

TEST_F(FakeVariableStoreTest, GetVariableRules) {
  fw.put_variable(VENDOR, u"V", NV | BS, {1, 2, 3});
  uint8_t buf[8] = {};
  UINT32 attr = 0;
  UINTN size = 0;
  // With size 0 a valid call would answer EFI_BUFFER_TOO_SMALL, so these results show that missing
  // arguments are detected first.
  EXPECT_EQ(rt()->GetVariable(nullptr, &VENDOR, &attr, &size, buf), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt()->GetVariable(u"V", nullptr, &attr, &size, buf), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt()->GetVariable(u"V", &VENDOR, &attr, nullptr, buf), EFI_INVALID_PARAMETER);
  // An empty name is merely not found here, while SetVariable rejects it as an invalid parameter.
  EXPECT_EQ(rt()->GetVariable(u"", &VENDOR, &attr, &size, buf), EFI_NOT_FOUND);

  size = 2;
  // The too-small answer still delivers the needed size and the attributes but leaves the buffer
  // alone, so a partial value is never seen.
  EXPECT_EQ(rt()->GetVariable(u"V", &VENDOR, &attr, &size, buf), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(attr, NV | BS);
  EXPECT_EQ(buf[0], 0);
  size = 3;
  // A null buffer is fine only while the size is too small, which makes it a size query. Once the
  // 3 bytes would fit, there must be somewhere to put them.
  EXPECT_EQ(rt()->GetVariable(u"V", &VENDOR, nullptr, &size, nullptr), EFI_INVALID_PARAMETER);
  size = 8;
  EXPECT_EQ(rt()->GetVariable(u"V", &VENDOR, nullptr, &size, buf), EFI_SUCCESS);
  EXPECT_EQ(size, 3u);
  // The fourth byte keeps its initial 0: only the 3 value bytes are written although 8 were
  // offered.
  EXPECT_EQ(Bytes(buf, buf + 4), (Bytes{1, 2, 3, 0}));
}

TEST_F(FakeVariableStoreTest, GetNextVariableNameWalksTheStore) {
  fw.put_variable(VENDOR, u"First", BS, {1});
  fw.put_variable(OTHER_VENDOR, u"Second", BS, {2});
  std::vector<std::pair<std::u16string, bool>> seen;  // name, under VENDOR
  // The empty name asks for the first variable. After that, name and vendor carry the position:
  // each call reads the previous pair from them and overwrites it with the next.
  CHAR16 name[64] = {};
  EFI_GUID vendor{};
  for (;;) {
    // Must be set again on every turn, because the call replaces it with the size of the name it
    // returned. Left alone, the 12 bytes of "First" would be too few for "Second", which needs 14.
    UINTN size = sizeof(name);
    EFI_STATUS s = rt()->GetNextVariableName(&size, name, &vendor);
    if (s == EFI_NOT_FOUND) break;
    ASSERT_EQ(s, EFI_SUCCESS);
    EXPECT_EQ(size, (std::u16string(name).size() + 1) * 2);
    seen.emplace_back(name, vendor == VENDOR);
  }
  EXPECT_EQ(seen, (std::vector<std::pair<std::u16string, bool>>{{u"First", true}, {u"Second", false}}));

  // The empty name restarts the walk, whatever vendor the loop left behind. "First" needs 12 bytes
  // and only 4 are offered, so the needed size is returned.
  CHAR16 small[2] = {0};
  UINTN size = sizeof(small);
  EXPECT_EQ(rt()->GetNextVariableName(&size, small, &vendor), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, sizeof(u"First"));

  // The walk can only continue from a name that the store holds.
  CHAR16 unknown[] = u"Nope";
  size = sizeof(unknown);
  EXPECT_EQ(rt()->GetNextVariableName(&size, unknown, &vendor), EFI_INVALID_PARAMETER);
  // Both units are used and no zero lies within the given size, so the name has no end and must be
  // rejected rather than read past the buffer.
  CHAR16 unterminated[2] = {u'F', u'i'};
  size = sizeof(unterminated);
  EXPECT_EQ(rt()->GetNextVariableName(&size, unterminated, &vendor), EFI_INVALID_PARAMETER);
}

}  // namespace
