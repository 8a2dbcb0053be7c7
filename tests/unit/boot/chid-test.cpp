// Hardware ids: field texts, the EDID panel id, the CHIDs themselves (checked against the
// independent computation of chid-oracle.py), .hwids validation and the match priority.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "boot/chid.h"
#include "tests/fakes/fake-display.h"
#include "tests/fakes/fake-smbios-ids.h"
#include "tests/unit/boot/hwids-builder.h"
#include "tests/unit/boot/payload-support.h"

namespace {

using namespace payload_test;
using corvane::CHID_COUNT;
using corvane::HWIDS_TYPE_DEVICETREE;
using corvane::HWIDS_TYPE_FIRMWARE;

// Blanks at the front go first, then zeros, then blanks at the end. In " 0 1" the blank and the
// zero are dropped, which leaves " 1", as blanks are not looked for a second time. Zeros count
// only at the front, so "100" stays whole.
TEST(ChidFieldText, Table) {
  struct Row {
    const char *in;
    const char *out;
  } rows[] = {
      {"  00LENOVO  ", "LENOVO"},
      {"0", ""},
      {" 0 1", " 1"},  // blanks are skipped only before the zeros
      {"00", ""},
      {"   ", ""},
      {"a  b ", "a  b"},
      {"100", "100"},
      {nullptr, ""},  // a missing string hashes as empty text
  };
  RowFirmware<> f;
  for (const Row &r : rows)
    EXPECT_EQ(take(corvane::smbios_field_to_chid_text(r.in)), r.out) << (r.in ? r.in : "<null>");
}

// The maker's two bytes are read as one big-endian number with three letters of five bits each, 1
// being A. 0x2d8d splits into 11, 12 and 13, which is KLM, and the product code follows as four
// lowercase hex digits. The value 0 gives "@" and is accepted, 26 is Z, and 27, the first letter
// of 0x6c00, makes the whole id invalid.
TEST(EdidPanelText, Table) {
  std::vector<uint8_t> good = fake::edid_block(0x2d, 0x8d, 0x1234);
  // One byte short of the 128 bytes of an EDID base block.
  std::vector<uint8_t> short_block(good.begin(), good.begin() + 127);
  std::vector<uint8_t> bad_header = good;
  // Byte 7 is the last of the eight header bytes and is zero in a valid block, so this catches a
  // check that stops too early.
  bad_header[7] = 0xff;
  struct Row {
    const char *name;
    std::vector<uint8_t> edid;
    const char *text;  // null: no panel id
  } rows[] = {
      {"KLM 1234", good, "KLM1234"},
      {"longer than one block", [&] { auto b = good; b.resize(256); return b; }(), "KLM1234"},
      {"letter values 0", fake::edid_block(0x00, 0x00, 0xbeef), "@@@beef"},
      {"letter 26 is Z", fake::edid_block(0x6b, 0x5a, 0x0001), "ZZZ0001"},
      {"letter above 26", fake::edid_block(0x6c, 0x00, 0), nullptr},
      {"127 bytes", short_block, nullptr},
      {"bad header", bad_header, nullptr},
  };
  for (const Row &r : rows) {
    // Exactly enough room for three letters, four digits and the terminating NUL.
    char16_t text[8] = {};
    bool ok = corvane::edid_panel_text(r.edid, text);
    EXPECT_EQ(ok, r.text != nullptr) << r.name;
    if (ok && r.text) EXPECT_EQ(narrow(text), r.text) << r.name;
  }
}

// Expected values: python3 chid-oracle.py.
struct OracleRow {
  // Position in the array that chid_calculate fills. An empty chid beside it means that this CHID
  // is expected to be all zero.
  size_t index;
  const char *chid;
};

const OracleRow FULL[CHID_COUNT] = {
    {0, ""},
    {1, ""},
    {2, ""},
    {3, "05d93110-d5fe-581d-b264-b6c7933e0ebe"},
    {4, "f522e078-0813-5b19-9814-5225f48b692e"},
    {5, "2d76adfa-82ee-503a-bbe7-bb1d1a3467c5"},
    {6, "a6433193-c0b3-519d-8a0f-37fcd3d0a880"},
    {7, "7c725c08-f7c5-51f7-a89c-3acb9c1fb17b"},
    {8, "fee918af-b952-5a1e-a755-3b9672949e64"},
    {9, "d714f64a-5d09-516c-b6ff-262b42b8dac9"},
    {10, "22d0e9a2-3f21-5c8c-bd8a-f66204c6a1ff"},
    {11, "0bf7bbb8-85c4-5c37-8514-97783c295362"},
    {12, ""},
    {13, "4c1f0fd1-673c-5cc6-857f-6d7ae2589db7"},
    {14, "6de5d951-d755-576b-bd09-c5cf66b27234"},
    {15, "086a6f35-a156-5edb-924d-f0c39adf5b2f"},
    {16, "17cd12af-ef02-5bda-93a5-27ea4568e4ca"},
    {17, "3f4b173d-cf24-5e97-b497-1cfff74cef83"},
};

// CHIDs 6 and 10 are equal here, and so are 7 and 11, while in FULL all four differ. The fields
// that tell each pair apart are empty in this input, so both hash the same text. CHIDs 15 to 17
// have no value because there is no panel id.
const OracleRow NO_EDID[CHID_COUNT] = {
    {0, ""},
    {1, ""},
    {2, ""},
    {3, "d4066180-c0a9-566f-9228-4c015c52ba65"},
    {4, "603f6c1d-e11d-5b1d-b153-5d0c50ca8066"},
    {5, "a4ea6f0e-3046-5335-b8dc-fd09f0807dcd"},
    {6, "ec05f236-97af-5d5f-854d-0e78a1c97091"},
    {7, "c8c3aa31-dcfe-562f-9a3a-7097a91abc5d"},
    {8, "c9fb5ec7-b10b-596b-8a9c-5c01c9cd20c0"},
    {9, "64c37176-9b2b-52de-a80a-ef293d973b91"},
    {10, "ec05f236-97af-5d5f-854d-0e78a1c97091"},
    {11, "c8c3aa31-dcfe-562f-9a3a-7097a91abc5d"},
    {12, ""},
    {13, "65623a8e-0a24-5d96-8cbc-f37bed270375"},
    {14, "47353ddc-b0b3-5da3-a592-27c36f7c2a1a"},
    {15, ""},
    {16, ""},
    {17, ""},
};

// The expected table is taken by reference to an array of CHID_COUNT, so a table of another length
// does not compile. The fields parameter is only a pointer, so the caller must supply all
// CHID_FIELD_COUNT entries.
void expect_chids(const char16_t *const fields[corvane::CHID_FIELD_COUNT], const OracleRow (&expected)[CHID_COUNT]) {
  EFI_GUID chids[CHID_COUNT];
  corvane::chid_calculate(fields, chids);
  for (const OracleRow &r : expected) EXPECT_EQ(guid_text(chids[r.index]), r.chid) << "CHID " << r.index;
}

TEST(ChidCalculate, MatchesTheOracle) {
  const char16_t *full[corvane::CHID_FIELD_COUNT] = {
      u"LENOVO", u"ThinkPad X13 Gen 3", u"21BN", u"LENOVO_MT_21BN_BU_Think_FM_ThinkPad X13 Gen 3",
      u"LENOVO", u"21BNCTO1WW", nullptr, nullptr, nullptr, nullptr, nullptr, u"KLM1234"};
  expect_chids(full, FULL);

  // The fields after the sixth are left out and so are null, the panel id among them. Null and
  // empty differ: an empty text is still hashed, as in CHID 3, but without a panel id CHIDs 15 to
  // 17 stay zero.
  const char16_t *no_edid[corvane::CHID_FIELD_COUNT] = {u"Acme", u"", u"Roadrunner 9", u"", u"", u""};
  expect_chids(no_edid, NO_EDID);
}

// The same CHIDs from the firmware: SMBIOS strings (normalised first) and the EDID protocol.
class ChidFromFirmware : public ::testing::Test {
 protected:
  // The SMBIOS fields are cached between calls. Without a reset on both sides, a test would match
  // against the strings of the one before it, or leave its own to the next.
  void SetUp() override { corvane::chid_smbios_cache_reset(); }
  void TearDown() override { corvane::chid_smbios_cache_reset(); }

  // Describes the same machine as the first input of MatchesTheOracle, so the values in FULL
  // apply. The blanks around LENOVO and the zeros before 21BNCTO1WW are there to be stripped; if
  // they were hashed, the CHIDs would differ. The EDID block yields KLM1234.
  void install_lenovo(bool with_edid) {
    fake::FakeFirmware &fw = f.fw;
    auto table = fake::concat({
        fake::smbios_system_information(
            {" LENOVO  ", "21BN", "LENOVO_MT_21BN_BU_Think_FM_ThinkPad X13 Gen 3", "ThinkPad X13 Gen 3"}),
        fake::smbios_baseboard_information({"LENOVO", "0021BNCTO1WW"}),
        fake::smbios_end_of_table(),
    });
    smbios.install_v3(fw, table);
    if (with_edid) {
      edid = std::make_unique<fake::FakeEdidDiscovered>(fake::edid_block(0x2d, 0x8d, 0x1234));
      edid->install(fw);
    }
  }

  RowFirmware<> f;  // first: the others must go before it
  fake::FakeSmbios smbios;
  std::unique_ptr<fake::FakeEdidDiscovered> edid;
};

TEST_F(ChidFromFirmware, EveryPrioritisedChidMatches) {
  install_lenovo(true);
  for (uint8_t c : corvane::CHID_PRIORITY) {
    SCOPED_TRACE(::testing::Message() << "CHID " << int(c));
    auto table = hwids_table({{HWIDS_TYPE_DEVICETREE, parse_guid(FULL[c].chid), "machine", "vendor,board"}});
    const corvane::HwidsEntry *entry = nullptr;
    EXPECT_EQ(corvane::chid_match(table, HWIDS_TYPE_DEVICETREE, &entry), EFI_SUCCESS);
    // The result points into the table and is not a copy, so it is valid only while the table
    // lives.
    EXPECT_EQ(static_cast<const void *>(entry), static_cast<const void *>(table.data()));
  }
  // CHIDs outside the priority list are never matched.
  for (size_t c : {0, 1, 2, 12, 13, 14}) {
    // CHIDs 13 and 14 have real values in FULL, so it is the priority list, and not a missing
    // value, that keeps them out.
    auto table = hwids_table({{HWIDS_TYPE_DEVICETREE, parse_guid(FULL[c].chid), "", ""}});
    const corvane::HwidsEntry *entry = nullptr;
    EXPECT_EQ(corvane::chid_match(table, HWIDS_TYPE_DEVICETREE, &entry), EFI_NOT_FOUND) << c;
  }
}

// Without a panel id CHIDs 15-17 are all zero; such an entry is compared like any other and
// so matches CHID 17, the first tried.
TEST_F(ChidFromFirmware, AllZeroEntryMatchesWithoutEdid) {
  install_lenovo(false);
  auto table = hwids_table({{HWIDS_TYPE_DEVICETREE, parse_guid(FULL[3].chid), "", "by-chid-3"},
                            {HWIDS_TYPE_DEVICETREE, EFI_GUID{}, "", "zero"}});
  const corvane::HwidsEntry *entry = nullptr;
  ASSERT_EQ(corvane::chid_match(table, HWIDS_TYPE_DEVICETREE, &entry), EFI_SUCCESS);
  // The second entry wins although the first one carries CHID 3: the order of CHIDs decides, not
  // the order of entries.
  EXPECT_EQ(reinterpret_cast<const uint8_t *>(entry), table.data() + sizeof(corvane::HwidsEntry));
}

TEST_F(ChidFromFirmware, NoSmbiosHashesEmptyTexts) {
  // CHID 14 is the manufacturer alone: of an empty text when there is no SMBIOS at all.
  const char16_t *empty[corvane::CHID_FIELD_COUNT] = {u"", u"", u"", u"", u"", u""};
  EFI_GUID expected[CHID_COUNT];
  corvane::chid_calculate(empty, expected);
  // The CHID is computed correctly but is not in the priority list, so an entry that carries it is
  // not found. CHID 3 below is in the list and matches, which shows that a machine without SMBIOS
  // still gets hashes of empty texts.
  auto table = hwids_table({{HWIDS_TYPE_FIRMWARE, expected[14], "", "fw"}});
  const corvane::HwidsEntry *entry = nullptr;
  EXPECT_EQ(corvane::chid_match(table, HWIDS_TYPE_FIRMWARE, &entry), EFI_NOT_FOUND);
  table = hwids_table({{HWIDS_TYPE_FIRMWARE, expected[3], "", "fw"}});
  EXPECT_EQ(corvane::chid_match(table, HWIDS_TYPE_FIRMWARE, &entry), EFI_SUCCESS);
}

// hwids_match over fixed CHIDs: CHID i is {i + 1, 0, ...}.
struct FixedChids {
  FixedChids() {
    // Adding one keeps CHID 0 from being all zero and makes all of them distinct, so a match tells
    // which CHID was used. CHID 3, for instance, is {4, 0, 0}.
    for (size_t i = 0; i < CHID_COUNT; i++) chids[i] = EFI_GUID{static_cast<UINT32>(i + 1), 0, 0, {}};
  }
  EFI_GUID chid(size_t i) const { return chids[i]; }
  EFI_GUID chids[CHID_COUNT];
};

TEST(HwidsMatch, Table) {
  FixedChids ids;
  // Lies above the highest value in FixedChids, so it equals none of them.
  const EFI_GUID other{0x99, 0, 0, {}};
  // Takes the table by value and returns the patched copy. It is used at 20 and 24, the name and
  // compatible offsets within a 28-byte entry.
  auto with_bytes = [](std::vector<uint8_t> t, size_t at, std::vector<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), t.begin() + at);
    return t;
  };
  // Exactly 28 bytes. An entry is looked at only when more than its own size is left, so this
  // table matches nothing, while the same table with one byte added matches.
  auto one_entry = hwids_table({{HWIDS_TYPE_DEVICETREE, ids.chid(3), "", ""}}, /*end_marker=*/false);
  auto type3_after_end = hwids_table({{HWIDS_TYPE_DEVICETREE, ids.chid(3), "", ""}});
  // Room for one more entry and the extra byte without which it would not be looked at in any
  // case. Only the end marker then keeps it from being seen.
  type3_after_end.resize(type3_after_end.size() + 28 + 1, 0);
  type3_after_end[28 + 3] = 0;  // the end marker stays 0 ...
  // The type sits in the top four bits of the little-endian descriptor, so 0x30 in its last byte
  // means type 3.
  type3_after_end[56 + 3] = 0x30;  // ... and an entry of type 3 follows it
  auto unterminated = hwids_table({{HWIDS_TYPE_DEVICETREE, ids.chid(3), "", "abc"}});
  unterminated.pop_back();  // the string's NUL

  // The rows show two passes. Entries are first checked up to the end marker, so a bad type or
  // offset fails the call even after an entry that would match. Then the CHIDs are tried in
  // priority order, each against all entries of the requested type: CHID 17 in the second entry
  // beats CHID 3 in the first.
  struct Row {
    const char *name;
    std::vector<uint8_t> table;
    uint32_t type;
    EFI_STATUS status;
    size_t entry;  // index of the matching entry
  } rows[] = {
      {"empty", {}, 1, EFI_NOT_FOUND, 0},
      {"end marker first", hwids_table({}), 1, EFI_NOT_FOUND, 0},
      {"exactly one entry, no end marker", one_entry, 1, EFI_NOT_FOUND, 0},
      {"one entry and one more byte", [&] { auto t = one_entry; t.push_back(0); return t; }(), 1, EFI_SUCCESS, 0},
      {"CHID 17 beats CHID 3 in a later entry",
       hwids_table({{1, ids.chid(3), "", ""}, {1, ids.chid(17), "", ""}}), 1, EFI_SUCCESS, 1},
      {"priority: 6 before 4", hwids_table({{1, ids.chid(4), "", ""}, {1, ids.chid(6), "", ""}}), 1, EFI_SUCCESS, 1},
      {"type-2 entry skipped for type 1",
       hwids_table({{2, ids.chid(17), "", "fw"}, {1, ids.chid(3), "", "dt"}}), 1, EFI_SUCCESS, 1},
      {"type 2 requested", hwids_table({{1, ids.chid(17), "", ""}, {2, ids.chid(11), "", ""}}), 2, EFI_SUCCESS, 1},
      {"no CHID matches", hwids_table({{1, other, "", ""}}), 1, EFI_NOT_FOUND, 0},
      {"unprioritised CHID 14", hwids_table({{1, ids.chid(14), "", ""}}), 1, EFI_NOT_FOUND, 0},
      {"type 3 before a match", hwids_table({{3, other, "", ""}, {1, ids.chid(17), "", ""}}), 1, EFI_UNSUPPORTED, 0},
      {"bad entry after a match", hwids_table({{1, ids.chid(17), "", ""}, {0xf, other, "", ""}}), 1,
       EFI_UNSUPPORTED, 0},
      {"type 3 after the end marker is never seen", type3_after_end, 1, EFI_SUCCESS, 0},
      {"name offset beyond the table",
       with_bytes(hwids_table({{1, ids.chid(17), "", ""}}), 20, {0xff, 0, 0, 0}), 1, EFI_INVALID_PARAMETER, 0},
      {"compatible offset beyond the table",
       with_bytes(hwids_table({{1, ids.chid(17), "", ""}}), 24, {0, 1, 0, 0}), 1, EFI_INVALID_PARAMETER, 0},
      {"string without its NUL", unterminated, 1, EFI_INVALID_PARAMETER, 0},
  };
  for (const Row &r : rows) {
    // An exact-size copy, so a read past the table is caught.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[r.table.size() + 1]);
    std::copy(r.table.begin(), r.table.end(), exact.get() + 1);  // and unaligned
    // The table ends exactly where the allocation ends, and the odd start means that entries must
    // not be assumed to be aligned.
    const uint8_t *data = exact.get() + 1;
    const corvane::HwidsEntry *entry = nullptr;
    EXPECT_EQ(corvane::hwids_match({data, r.table.size()}, r.type, ids.chids, &entry), r.status) << r.name;
    if (r.status == EFI_SUCCESS)
      EXPECT_EQ(reinterpret_cast<const uint8_t *>(entry), data + r.entry * sizeof(corvane::HwidsEntry)) << r.name;
  }
}

}  // namespace
