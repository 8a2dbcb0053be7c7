// SMBIOS lookup through the configuration table, the bounded walks, and the log level
// taken from an OEM string.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "boot/smbios.h"
#include "tests/fakes/stub/fake-cpu.h"
#include "tests/fakes/stub/firmware-test.h"
#include "tests/fakes/fake-smbios.h"

namespace {

using fake::Bytes;
using fake::concat;
using fake::smbios_end_of_table;
using fake::smbios_oem_strings;
using fake::smbios_structure;

Bytes zeros(size_t n) { return Bytes(n, 0); }

// A type-1 structure of the given total formatted length.
Bytes system_info(size_t length, std::vector<std::string> strings = {"Vendor"}, uint16_t handle = 1) {
  return smbios_structure(1, zeros(length - 4), strings, handle);
}

const uint8_t *bytes(const SmbiosHeader *h) { return reinterpret_cast<const uint8_t *>(h); }

class SmbiosTest : public fake::FirmwareTest<> {
 protected:
  fake::FakeSmbios smbios;
};

// The fake removes an entry whose table is null; firmware may still list one.
void null_table_pointer(EFI_SYSTEM_TABLE *st, const EFI_GUID &guid) {
  for (UINTN i = 0; i < st->NumberOfTableEntries; i++)
    if (st->ConfigurationTable[i].VendorGuid == guid) st->ConfigurationTable[i].VendorTable = nullptr;
}

TEST_F(SmbiosTest, LocateTablePrefersUsableSmbios3) {
  Bytes t3 = concat({system_info(27), smbios_end_of_table()});
  Bytes t2 = concat({system_info(8), smbios_end_of_table()});
  enum { V3_ABSENT, V3_OK, V3_LENGTH_25, V3_BAD_ANCHOR, V3_NULL, V3_SHORT_LENGTH };
  enum { V2_ABSENT, V2_OK, V2_LENGTH_32, V2_NULL };
  struct Case {
    const char *name;
    int v3, v2;
    int expected;  // 3, 2, or 0 for none
  } cases[] = {
      {"both", V3_OK, V2_OK, 3},
      {"v3 alone", V3_OK, V2_ABSENT, 3},
      {"v3 length byte 0x14 still accepted", V3_SHORT_LENGTH, V2_OK, 3},
      {"v3 length byte 25 ignored", V3_LENGTH_25, V2_OK, 2},
      {"v3 bad anchor ignored", V3_BAD_ANCHOR, V2_OK, 2},
      {"v3 null pointer ignored", V3_NULL, V2_OK, 2},
      {"v2 alone", V3_ABSENT, V2_OK, 2},
      {"v2 null pointer", V3_ABSENT, V2_NULL, 0},
      {"v2 length byte 32 ignored", V3_ABSENT, V2_LENGTH_32, 0},
      {"unusable v3, no v2", V3_LENGTH_25, V2_ABSENT, 0},
      {"none", V3_ABSENT, V2_ABSENT, 0},
  };
  for (const Case &c : cases) {
    fake::FakeSmbios s;
    const uint8_t *table3 = nullptr, *table2 = nullptr;
    if (c.v3 != V3_ABSENT) {
      auto *ep = s.install_v3(fw, t3, -1, c.v3 == V3_LENGTH_25 ? 25 : c.v3 == V3_SHORT_LENGTH ? 0x14 : 24);
      table3 = s.table();
      if (c.v3 == V3_BAD_ANCHOR) ep->AnchorString[4] = '-';
      if (c.v3 == V3_NULL) null_table_pointer(fw.system_table(), SMBIOS3_TABLE_GUID);
    }
    if (c.v2 != V2_ABSENT) {
      s.install_v2(fw, t2, -1, c.v2 == V2_LENGTH_32 ? 32 : 31);
      table2 = s.table();
      if (c.v2 == V2_NULL) null_table_pointer(fw.system_table(), SMBIOS_TABLE_GUID);
    }

    uint64_t size = 77;
    const SmbiosHeader *t = corvane::smbios_locate_table(&size);
    const uint8_t *expected_table = c.expected == 3 ? table3 : c.expected == 2 ? table2 : nullptr;
    size_t expected_size = c.expected == 3 ? t3.size() : c.expected == 2 ? t2.size() : 0;
    EXPECT_EQ(bytes(t), expected_table) << c.name;
    EXPECT_EQ(size, expected_size) << c.name;

    // Entries with a nulled pointer are no longer recognised by FakeSmbios; drop them here.
    for (const EFI_GUID *g : {&SMBIOS3_TABLE_GUID, &SMBIOS_TABLE_GUID}) (void)fw.InstallConfigurationTable(g, nullptr);
  }
}

TEST_F(SmbiosTest, GetTableByType) {
  Bytes type2 = smbios_structure(2, zeros(4), {"Board"}, 2);
  struct Case {
    const char *name;
    Bytes table;
    uint8_t type;
    size_t min_length;
    ptrdiff_t offset;  // where the structure is found, -1 for none
  } cases[] = {
      {"first structure", concat({system_info(27), type2, smbios_end_of_table()}), 1, 27, 0},
      {"after a structure with strings", concat({system_info(27), type2, smbios_end_of_table()}), 2, 8,
       ptrdiff_t(system_info(27).size())},
      {"after a structure without strings",
       concat({smbios_structure(0, zeros(20), {}), type2, smbios_end_of_table()}), 2, 8, 26},
      // Only the first structure of the type is considered.
      {"first too short, later long enough", concat({system_info(8), system_info(27), smbios_end_of_table()}), 1,
       27, -1},
      {"missing type", concat({system_info(27), smbios_end_of_table()}), 2, 0, -1},
      {"type 127 ends the search", concat({system_info(27), smbios_end_of_table(), type2}), 2, 0, -1},
      {"type 127 itself is not returned", concat({system_info(27), smbios_end_of_table()}), 127, 0, -1},
      {"length beyond the table", Bytes{2, 40, 0, 0, 0, 0}, 2, 0, -1},
      // A formatted area shorter than its own header ends the walk.
      {"length 0 ends the walk", concat({Bytes{3, 0, 0, 0, 'x', 0, 0}, type2, smbios_end_of_table()}), 2, 0, -1},
      {"length 3 ends the walk", concat({Bytes{3, 3, 0, 0, 'x', 0, 0}, type2, smbios_end_of_table()}), 2, 0, -1},
      {"length 3 even for the wanted type", concat({Bytes{2, 3, 0, 0, 0, 0}, smbios_end_of_table()}), 2, 0, -1},
      {"unterminated strings before it", concat({Bytes{0, 4, 0, 0, 'a', 'b'}, type2}), 2, 0, -1},
      {"its own strings are not checked", concat({system_info(27), Bytes{2, 4, 0, 0, 'a', 'b'}}), 2, 0,
       ptrdiff_t(system_info(27).size())},
      {"three bytes left", Bytes{2, 4, 0}, 2, 0, -1},
      {"empty table", Bytes{}, 1, 0, -1},
      {"no end-of-table structure", concat({system_info(27), type2}), 2, 8, ptrdiff_t(system_info(27).size())},
  };
  for (const Case &c : cases) {
    fake::FakeSmbios s;
    s.install_v3(fw, c.table);
    size_t left = 12345;
    const SmbiosHeader *h = corvane::smbios_get_table_by_type(c.type, c.min_length, &left);
    if (c.offset < 0) {
      EXPECT_EQ(h, nullptr) << c.name;
      EXPECT_EQ(left, 0u) << c.name;
    } else {
      EXPECT_EQ(bytes(h), s.table() + c.offset) << c.name;
      EXPECT_EQ(left, c.table.size() - size_t(c.offset)) << c.name;
    }
  }
  size_t left = 1;
  EXPECT_EQ(corvane::smbios_get_table_by_type(1, 0, &left), nullptr) << "no SMBIOS at all";
  EXPECT_EQ(left, 0u);
}

TEST_F(SmbiosTest, NextStructure) {
  struct Case {
    const char *name;
    Bytes table;
    ptrdiff_t next;  // offset of the next structure, -1 for null
  } cases[] = {
      {"no strings", concat({smbios_structure(0, zeros(2), {}), smbios_end_of_table()}), 8},
      {"two strings", concat({smbios_structure(0, {}, {"ab", "c"}), smbios_end_of_table()}), 4 + 3 + 2 + 1},
      {"ends at the table's end", smbios_structure(0, {}, {"ab"}), 4 + 3 + 1},
      {"string set cut off", Bytes{0, 4, 0, 0, 'a', 'b', 0}, -1},
      {"string cut off", Bytes{0, 4, 0, 0, 'a', 'b'}, -1},
      {"formatted area cut off", Bytes{0, 10, 0, 0, 0, 0}, -1},
      {"nothing after the formatted area", Bytes{0, 4, 0, 0}, -1},
      {"one NUL after the formatted area", Bytes{0, 4, 0, 0, 0}, -1},
      {"empty first string, then a string", Bytes{0, 4, 0, 0, 0, 'a', 0, 0, 9}, 8},
      {"length below the header", Bytes{0, 2, 0, 0, 0, 0}, -1},
      {"fewer bytes than a header", Bytes{0, 4, 0}, -1},
  };
  for (const Case &c : cases) {
    fake::GuardedBytes g(c.table);
    auto *h = reinterpret_cast<const SmbiosHeader *>(g.data());
    const SmbiosHeader *next = corvane::smbios_next_structure(h, g.size());
    if (c.next < 0)
      EXPECT_EQ(next, nullptr) << c.name;
    else
      EXPECT_EQ(bytes(next), g.data() + c.next) << c.name;
  }
}

TEST_F(SmbiosTest, GetString) {
  Bytes two = smbios_structure(1, zeros(4), {"first", "second"});
  Bytes none = smbios_structure(1, zeros(4), {});
  struct Case {
    const Bytes *table;
    size_t left;  // 0: the whole structure
    size_t nr;
    const char *expected;
  } cases[] = {
      {&two, 0, 0, nullptr},       {&two, 0, 1, "first"},          {&two, 0, 2, "second"},
      {&two, 0, 3, nullptr},       {&none, 0, 1, nullptr},         {&two, 8 + 3, 1, nullptr},  // cut in "first"
      {&two, 8 + 6, 1, "first"},   {&two, 8 + 6 + 3, 2, nullptr},  {&two, 8, 1, nullptr},
  };
  for (const Case &c : cases) {
    size_t left = c.left ? c.left : c.table->size();
    fake::GuardedBytes g(std::span(c.table->data(), left));
    const char *s = corvane::smbios_get_string(reinterpret_cast<const SmbiosHeader *>(g.data()), c.nr, left);
    if (c.expected)
      EXPECT_STREQ(s, c.expected) << "nr " << c.nr << " left " << left;
    else
      EXPECT_EQ(s, nullptr) << "nr " << c.nr << " left " << left;
  }
}

TEST_F(SmbiosTest, GetStringWithFewerBytesThanTheStructureHalts) {
  Bytes two = smbios_structure(1, zeros(4), {"first"});
  fake::GuardedBytes g(two);
  expect_halt([&] { (void)corvane::smbios_get_string(reinterpret_cast<const SmbiosHeader *>(g.data()), 1, 7); });
  EXPECT_NE(console_utf8().find("Assertion 'left >= header->length' failed"), std::string::npos);
}

TEST_F(SmbiosTest, FindOemString) {
  const char *key = "io.corvane.boot.loglevel=";
  struct Case {
    const char *name;
    Bytes table;
    const char *expected;  // null: not found
  } cases[] = {
      {"value", concat({system_info(27), smbios_oem_strings({"a=b", "io.corvane.boot.loglevel=debug"}),
                        smbios_end_of_table()}),
       "debug"},
      {"first match wins",
       concat({smbios_oem_strings({"io.corvane.boot.loglevel=err", "io.corvane.boot.loglevel=debug"}),
               smbios_end_of_table()}),
       "err"},
      {"key with nothing after it", concat({smbios_oem_strings({"io.corvane.boot.loglevel="}), smbios_end_of_table()}),
       ""},
      {"prefix of the key is no match",
       concat({smbios_oem_strings({"io.corvane.boot.loglevel"}), smbios_end_of_table()}), nullptr},
      {"key must start the string", concat({smbios_oem_strings({"xio.corvane.boot.loglevel=debug"})}), nullptr},
      {"no OEM strings structure", concat({system_info(27), smbios_end_of_table()}), nullptr},
      {"OEM structure without strings", concat({smbios_oem_strings({}), smbios_end_of_table()}), nullptr},
      // The strings begin after the formatted area as long as the firmware declares it.
      {"longer formatted area",
       concat({smbios_structure(11, {1, 'i', 'o'}, {"io.corvane.boot.loglevel=notice"}), smbios_end_of_table()}),
       "notice"},
      {"type 11 shorter than 5 bytes", concat({smbios_structure(11, {}, {"io.corvane.boot.loglevel=x"})}), nullptr},
      {"unterminated last string", Bytes{11, 5, 0, 0, 2, 'a', 0, 'i', 'o'}, nullptr},
      {"empty string ends the set",
       concat({Bytes{11, 5, 0, 0, 2, 'a', 0, 0}, Bytes(key, key + strlen(key)), Bytes{'x', 0, 0}}), nullptr},
  };
  for (const Case &c : cases) {
    fake::FakeSmbios s;
    s.install_v3(fw, c.table);
    const char *value = corvane::smbios_find_oem_string(key);
    if (c.expected) {
      ASSERT_NE(value, nullptr) << c.name;
      EXPECT_STREQ(value, c.expected) << c.name;
      EXPECT_TRUE(value >= reinterpret_cast<const char *>(s.table()) &&
                  value < reinterpret_cast<const char *>(s.table() + c.table.size()))
          << c.name << ": points into the firmware's table";
    } else {
      EXPECT_EQ(value, nullptr) << c.name;
    }
  }
}

// Every prefix of a real-looking table, as both entry-point kinds, each ending right
// before an inaccessible page: the lookups stay inside the size they were given.
TEST_F(SmbiosTest, TruncatedTablesAtEveryLength) {
  Bytes table = concat({smbios_structure(0, zeros(20), {"BIOS vendor", "1.0"}, 0), system_info(27, {"Maker", "Box"}),
                        smbios_structure(2, zeros(11), {"Board"}, 2),
                        smbios_oem_strings({"io.corvane.stub.kernel-cmdline-extra=quiet",
                                            "io.corvane.boot.loglevel=debug"},
                                           3),
                        smbios_end_of_table()});
  for (int version : {2, 3}) {
    for (size_t n = 0; n <= table.size(); n++) {
      fake::FakeSmbios s;
      std::span<const uint8_t> prefix(table.data(), n);
      if (version == 3)
        s.install_v3(fw, prefix);
      else
        s.install_v2(fw, prefix);

      size_t left = 0;
      for (uint8_t type : {0, 1, 2, 11, 127, 200}) {
        const SmbiosHeader *h = corvane::smbios_get_table_by_type(type, 0, &left);
        if (!h) continue;
        EXPECT_LE(bytes(h) + left, s.table() + n);
        for (size_t nr = 0; nr < 4; nr++) {
          const char *str = corvane::smbios_get_string(h, nr, left);
          if (str) EXPECT_LT(reinterpret_cast<const uint8_t *>(str) + strlen(str), s.table() + n);
        }
      }
      const char *value = corvane::smbios_find_oem_string("io.corvane.boot.loglevel=");
      // Found once the string is whole (its NUL inside), even if the set's final NUL is not.
      bool whole_oem = n >= table.size() - smbios_end_of_table().size() - 1;
      EXPECT_EQ(value != nullptr, whole_oem) << "v" << version << " n " << n;

      // The walk that the SMBIOS measurement does: from the first structure to the end.
      uint64_t size = 0;
      const SmbiosHeader *p = corvane::smbios_locate_table(&size);
      ASSERT_EQ(size, n);
      size_t remaining = n;
      while (p && remaining > 3 && p->type != 127) {
        const SmbiosHeader *next = corvane::smbios_next_structure(p, remaining);
        if (!next) break;
        remaining -= size_t(bytes(next) - bytes(p));
        p = next;
      }
    }
  }
}

class LogLevelFromSmbiosTest : public SmbiosTest {
 protected:
  void install_oem(const std::vector<std::string> &strings) {
    table = concat({system_info(27), smbios_oem_strings(strings), smbios_end_of_table()});
    smbios.install_v3(fw, table);
  }
  Bytes table;
};

TEST_F(LogLevelFromSmbiosTest, LevelNames) {
  struct Case {
    const char *value;
    int32_t level;
    bool warned;
  } cases[] = {
      {"emerg", 0, false}, {"alert", 1, false}, {"crit", 2, false},     {"err", 3, false},
      {"warning", 4, false}, {"notice", 5, false}, {"info", 6, false},  {"debug", 7, false},
      {"DEBUG", 5, true},    {"debug ", 5, true},  {"", 5, true},       {"7", 5, true},
      {"deb", 5, true},
  };
  for (const Case &c : cases) {
    fake::FakeSmbios s;
    Bytes t = concat({smbios_oem_strings({std::string("io.corvane.boot.loglevel=") + c.value}), smbios_end_of_table()});
    s.install_v3(fw, t);
    fw.clear_console();
    corvane::log_max_level = 5;  // notice: the warning below is printed
    corvane::log_set_max_level_from_smbios();
    EXPECT_EQ(corvane::log_max_level, c.level) << c.value;
    std::string console = console_utf8();
    if (c.warned)
      EXPECT_NE(console.find(std::string("Failed to parse log level '") + c.value + "', ignoring."), std::string::npos)
          << console;
    else
      EXPECT_EQ(console, "") << c.value;
  }
}

TEST_F(LogLevelFromSmbiosTest, NothingWithoutTheString) {
  corvane::log_set_max_level_from_smbios();  // no SMBIOS at all
  EXPECT_EQ(corvane::log_max_level, corvane::LOG_INFO);
  install_oem({"io.corvane.stub.kernel-cmdline-extra=quiet"});
  corvane::log_set_max_level_from_smbios();
  EXPECT_EQ(corvane::log_max_level, corvane::LOG_INFO);
  EXPECT_EQ(console_utf8(), "");
}

TEST_F(LogLevelFromSmbiosTest, IgnoredInsideAConfidentialVm) {
  install_oem({"io.corvane.boot.loglevel=debug"});
  fake::FakeCpu cpu;
  cpu.set_vendor("AuthenticAMD", 0x10);
  cpu.set_cpuid(1, 0, {0, 0, 1u << 31, 0});
  cpu.set_cpuid(0x80000000, 0, {0x80000021, 0, 0, 0});
  cpu.set_cpuid(0x8000001F, 0, {1u << 1, 0, 0, 0});
  cpu.set_msr(0xC0010131, 1u << 2);  // SEV-SNP active
  corvane::log_set_max_level_from_smbios();
  EXPECT_EQ(corvane::log_max_level, corvane::LOG_INFO);

  cpu.set_msr(0xC0010131, 0);  // SEV supported by the processor, not active in this guest
  corvane::log_set_max_level_from_smbios();
  EXPECT_EQ(corvane::log_max_level, corvane::LOG_DEBUG);
}

}  // namespace
