// SMBIOS measurement into PCR 1: which structures, in which form, and when the walk runs.
#include "boot/measure-smbios.h"

#include <gtest/gtest.h>

#include "boot/measure.h"
#include "tests/fakes/fake-smbios.h"
#include "tests/unit/boot/measure-fixture.h"

namespace measure_test {
namespace {

using fake::concat;
using fake::smbios_structure;

// Formatted bytes after the header of a type-1 structure of the given length, with the
// Wake-up Type byte (offset 24) set to 6 when it is inside.
Bytes type1_formatted(uint8_t length) {
  // The structure length counts the 4-byte header, so 0x19 (25) gives 21 formatted bytes here.
  // Lengths below 4 would wrap around and must not be passed.
  Bytes f(length - 4);
  // The filler starts at 0x40 and never reaches 0 for the lengths used here, so a byte cleared by
  // the measurement stands out in a comparison.
  for (size_t i = 0; i < f.size(); i++) f[i] = static_cast<uint8_t>(0x40 + i);
  // Offset 24 of the structure is index 20 here. Length 0x19 just includes it; 0x18 ends at offset
  // 23 and keeps plain filler.
  if (length > 24) f[24 - 4] = 6;
  return f;
}

class Smbios : public MeasureTest<> {
 protected:
  // A failed install leaves `installed` null; otherwise it points at the bytes the firmware hands
  // out, which a test can inspect after the walk.
  void install(const Bytes &table) { installed = smbios.install_v3(fw, table) ? smbios.table() : nullptr; }

  fake::FakeSmbios smbios;
  const uint8_t *installed = nullptr;
};

// The structures are deliberately out of type order, with a type 3 between them. The events
// therefore show that the walk filters by type, keeps the table's order and stops at the
// end-of-table structure.
TEST_F(Smbios, MeasuresTypes1And2And11InTableOrderUpToTheEnd) {
  tpm.install_tcg2(fw);
  const Bytes t1 = smbios_structure(1, type1_formatted(0x19), {"Maker", "Model"}, 0x100);
  const Bytes t2 = smbios_structure(2, Bytes(11, 0x22), {"Board"}, 0x200);
  const Bytes t3 = smbios_structure(3, Bytes(5, 0x33), {"Chassis"}, 0x300);
  const Bytes oem_a = fake::smbios_oem_strings({"io.corvane.a=1"}, 0x1100);
  const Bytes oem_b = fake::smbios_oem_strings({"io.corvane.b=2", "x"}, 0x1101);
  // A type 11 structure would be measured anywhere before the end marker, so an extra event here
  // means that the walk ran on too far.
  const Bytes after_end = fake::smbios_oem_strings({"never"}, 0x1102);
  install(concat({t1, t3, oem_a, t2, oem_b, fake::smbios_end_of_table(), after_end}));

  corvane::measure_smbios();

  // The expected copy has the Wake-up Type cleared from 6 to 0. Index 24 counts from the
  // structure's header, unlike index 20 in type1_formatted.
  Bytes t1_measured = t1;
  t1_measured[24] = 0;
  const struct {
    const Bytes *data;
    uint32_t tag;
    const char16_t *description;
  } expected[] = {
      {&t1_measured, 0xd5cb7cbc, u"smbios:type1"}, {&oem_a, 0xc0b3bd23, u"smbios:type11"},
      {&t2, 0xe0d47bc8, u"smbios:type2"},          {&oem_b, 0xc0b3bd23, u"smbios:type11"},
  };
  // A wrong count must end the test here, because the loop indexes events by the expected table.
  ASSERT_EQ(tpm.events.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tpm.events[i].pcr, 1u);
    EXPECT_EQ(tpm.events[i].tag_id(), expected[i].tag);
    EXPECT_EQ(tpm.events[i].description(), expected[i].description);
    EXPECT_EQ(tpm.events[i].data, *expected[i].data);
  }
  EXPECT_EQ(installed[24], 6) << "the firmware's table is never written";
  EXPECT_EQ(loader_variable(u"LoaderPcrSMBIOS"), u"1");
  // The attributes are compared as a whole, so a non-volatile marker would fail too: it must not
  // outlive the boot it describes.
  EXPECT_EQ(fw.find_variable(corvane::LOADER_VENDOR_GUID, u"LoaderPcrSMBIOS")->attributes,
            EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
}

// Calls measure_smbios_object directly, without a table, so that the size can disagree with the
// length byte in the structure.
TEST_F(Smbios, Type1IsMeasuredUnchangedWhenWakeUpTypeIsOutside) {
  tpm.install_tcg2(fw);
  struct Case {
    const char *name;
    Bytes structure;
    size_t size;  // passed to measure_smbios_object
    bool cleared;
  } cases[] = {
      {"length 0x08", smbios_structure(1, type1_formatted(0x08), {"Maker"}), 0, false},
      {"length 0x18", smbios_structure(1, type1_formatted(0x18), {}), 0, false},
      {"length 0x19", smbios_structure(1, type1_formatted(0x19), {"Maker"}), 0, true},
      // A length that claims the byte but a size that does not reach it: no copy is
      // written past its end; the bytes are measured as they are.
      {"length 0x19, size 24", smbios_structure(1, type1_formatted(0x19), {}), 24, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    tpm.events.clear();
    // Size 0 in a case stands for the whole structure, strings included.
    size_t size = c.size ? c.size : c.structure.size();
    corvane::SmbiosMeasureContext ctx = {};
    EXPECT_TRUE(corvane::measure_smbios_object(reinterpret_cast<const SmbiosHeader *>(c.structure.data()), size,
                                               &ctx));
    EXPECT_TRUE(ctx.measured);
    EXPECT_FALSE(ctx.failed);
    ASSERT_EQ(tpm.events.size(), 1u);
    // With size 24 only bytes 0 to 23 are expected, although the length byte says 25.
    Bytes expected(c.structure.begin(), c.structure.begin() + size);
    if (c.cleared) expected[24] = 0;
    EXPECT_EQ(tpm.events[0].data, expected);
  }
}

TEST_F(Smbios, OneFailureLeavesTheMarkerUnsetAndTheOthersMeasured) {
  tpm.install_tcg2(fw);
  const Bytes t2 = smbios_structure(2, Bytes(11, 0x22), {"Board"});
  const Bytes oem = fake::smbios_oem_strings({"a=b"});
  install(concat({smbios_structure(1, type1_formatted(0x1b), {"M"}), t2, oem, fake::smbios_end_of_table()}));
  // The verdict refuses just the type 2 structure, recognised by its bytes, which puts the failure
  // between two successes.
  tpm.verdict = [&](const fake::MeasuredEvent &e) { return e.data == t2 ? EFI_DEVICE_ERROR : EFI_SUCCESS; };

  corvane::measure_smbios();

  // Three structures qualify and the refused one leaves no event, so two remain. The second being
  // `oem` shows that the walk went on after the error.
  ASSERT_EQ(tpm.events.size(), 2u);
  EXPECT_EQ(tpm.events[1].data, oem);
  EXPECT_TRUE(console_has("Unable to measure SMBIOS structure (smbios:type2): "));
  EXPECT_EQ(loader_variable(u"LoaderPcrSMBIOS"), u"<unset>");
}

TEST_F(Smbios, WalkRunsOncePerBootAndOnlyWithAMeasurementProtocol) {
  const Bytes table = concat({fake::smbios_oem_strings({"a=b"}), fake::smbios_end_of_table()});
  install(table);

  corvane::measure_smbios();  // no protocol at all
  EXPECT_TRUE(fw.variables.empty());

  tpm.install_cc(fw);  // a CC protocol alone is enough
  // The value differs from the "1" the walk would write: the variable's presence alone stops the
  // walk, and its contents must survive.
  fw.put_variable(corvane::LOADER_VENDOR_GUID, u"LoaderPcrSMBIOS", 7, {'x', 0});
  corvane::measure_smbios();
  EXPECT_TRUE(tpm.events.empty()) << "a boot manager measured already";
  EXPECT_EQ(fw.find_variable(corvane::LOADER_VENDOR_GUID, u"LoaderPcrSMBIOS")->data, Bytes({'x', 0}));

  // Removing the variable is enough to make the walk run again, so the once-per-boot rule rests on
  // the variable and not on state kept in the code.
  fw.variables.clear();
  corvane::measure_smbios();
  ASSERT_EQ(tpm.events.size(), 1u);
  EXPECT_TRUE(tpm.events[0].cc);
  EXPECT_EQ(tpm.events[0].event_type, EV_IPL);
  EXPECT_EQ(loader_variable(u"LoaderPcrSMBIOS"), u"1");
}

TEST_F(Smbios, TinyOrMissingTablesAreNotWalked) {
  tpm.install_tcg2(fw);
  corvane::measure_smbios();  // no SMBIOS table
  // Three bytes cannot hold even the 4-byte structure header, so the type byte 11 must not lead to
  // a measurement.
  install(Bytes{11, 5, 0});  // 3 bytes
  corvane::measure_smbios();
  EXPECT_TRUE(tpm.events.empty());
  EXPECT_EQ(loader_variable(u"LoaderPcrSMBIOS"), u"<unset>");
}

TEST_F(Smbios, NothingReachingARegisterIsNotMeasured) {
  // The protocols can vanish between the walk's check and the measurement: success, but
  // nothing measured, and a context already true stays true.
  const Bytes oem = fake::smbios_oem_strings({"a=b"});
  corvane::SmbiosMeasureContext ctx = {};
  corvane::measure_smbios_object(reinterpret_cast<const SmbiosHeader *>(oem.data()), oem.size(), &ctx);
  EXPECT_FALSE(ctx.measured);
  EXPECT_FALSE(ctx.failed);
  // The flag gathers results over many structures, so a later one that reaches no register must
  // not erase an earlier success.
  ctx.measured = true;
  corvane::measure_smbios_object(reinterpret_cast<const SmbiosHeader *>(oem.data()), oem.size(), &ctx);
  EXPECT_TRUE(ctx.measured);
}

}  // namespace
}  // namespace measure_test
