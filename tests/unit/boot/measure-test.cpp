// TPM and confidential-computing measurement: records, order, capability checks, failures,
// and the measurement steps of run (profile, sections, report variables).
#include "boot/measure.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/unit/boot/measure-fixture.h"

namespace measure_test {
namespace {

using corvane::tpm_log_ipl_event;
using corvane::tpm_log_tagged_event;

class Tpm : public MeasureTest<> {};

// The record has three states: -1 before any answer, 1 while all answers were true, 0 after a
// miss. The answers true, false, true take it from -1 to 1, then 0, where it stays.
TEST(FoldMeasured, Table) {
  struct Row {
    int record;
    bool answer;
    int expected;
  } rows[] = {
      {-1, true, 1}, {-1, false, 0},  // the first answer decides
      {1, true, 1},  {1, false, 0},   // one miss turns it to 0
      {0, true, 0},  {0, false, 0},   // and it never comes back
  };
  for (const Row &r : rows) {
    auto record = static_cast<corvane::Measured>(r.record);
    corvane::fold_measured(&record, r.answer);
    EXPECT_EQ(record, r.expected) << "record " << r.record << " answer " << r.answer;
  }
}

// Copies the value out because the packed record puts 32-bit fields at offsets such as 10, 14 and
// 22, where a direct load would be misaligned.
uint32_t u32_at(const Bytes &b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
uint16_t u16_at(const Bytes &b, size_t at) {
  uint16_t v;
  std::memcpy(&v, b.data() + at, 2);
  return v;
}

// Record head as the firmware reads it: Size, HeaderSize 14, HeaderVersion 1, index, type.
void expect_head(const fake::MeasuredEvent &e, uint32_t size, uint32_t index, uint32_t type) {
  // A failed ASSERT leaves only this helper, not the calling test. It still keeps the reads below
  // from running on a record of the wrong length.
  ASSERT_EQ(e.record.size(), size);
  // Size counts the entire record: its own 4 bytes, the 14-byte header and the event data.
  // HeaderSize leaves out the Size field, so the event data starts at offset 18.
  EXPECT_EQ(u32_at(e.record, 0), size);
  EXPECT_EQ(u32_at(e.record, 4), 14u);
  EXPECT_EQ(u16_at(e.record, 8), 1u);
  EXPECT_EQ(u32_at(e.record, 10), index);
  EXPECT_EQ(u32_at(e.record, 14), type);
  EXPECT_EQ(e.flags, 0u);
}

// Runs both logging calls against each mix of protocols. With both present there must be two
// events, the CC one first, each in the record form its protocol understands.
TEST_F(Tpm, EachEventKindReachesEveryProtocolCcFirst) {
  const std::u16string description = u"smbios:type1";  // 12 units
  const Bytes data = bytes_of("measured bytes");
  struct Case {
    const char *name;
    bool tcg2, cc, tagged;
  } cases[] = {
      {"ipl, TPM only", true, false, false},   {"ipl, CC only", false, true, false},
      {"ipl, both", true, true, false},        {"tagged, TPM only", true, false, true},
      {"tagged, CC only", false, true, true},  {"tagged, both", true, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    tpm.events.clear();
    // The handles are kept so that each case can remove its protocols again; otherwise "CC only"
    // would still find the TPM installed by the case before it.
    EFI_HANDLE h_tcg2 = c.tcg2 ? tpm.install_tcg2(fw) : nullptr;
    EFI_HANDLE h_cc = c.cc ? tpm.install_cc(fw) : nullptr;
    fake::FakeMeasurement &m = tpm;

    bool measured = false;
    EFI_STATUS err = c.tagged ? tpm_log_tagged_event(1, data.data(), data.size(), 0xd5cb7cbc, description.c_str(),
                                                     &measured)
                              : tpm_log_ipl_event(1, data.data(), data.size(), description.c_str(), &measured);
    if (h_tcg2) ASSERT_EQ(fw.boot_services()->UninstallProtocolInterface(h_tcg2, &EFI_TCG2_PROTOCOL::guid, &tpm.tcg2), EFI_SUCCESS);
    if (h_cc) ASSERT_EQ(fw.boot_services()->UninstallProtocolInterface(h_cc, &EFI_CC_MEASUREMENT_PROTOCOL::guid, &tpm.cc), EFI_SUCCESS);
    EXPECT_EQ(err, EFI_SUCCESS);
    EXPECT_TRUE(measured);

    // One event per installed protocol: two when both are there, since neither replaces the other.
    ASSERT_EQ(m.events.size(), size_t(c.tcg2) + size_t(c.cc));
    // The index moves on only past events that are expected, so the TCG2 event is at 1 after a CC
    // event and at 0 without one.
    size_t i = 0;
    if (c.cc) {
      // The CC log knows no tags: always EV_IPL with the description, in the PCR's MR.
      const auto &e = m.events[i++];
      EXPECT_TRUE(e.cc);
      // The 12 units of the description and its NUL take 26 bytes, giving a record of 44. The
      // index is the measurement register that PCR 1 maps to, not the PCR number itself.
      expect_head(e, 18 + 26, fake::fake_cc_mr_of_pcr(1), EV_IPL);
      EXPECT_EQ(e.event_data(), utf16z(description));
      EXPECT_EQ(e.data, data);
    }
    if (c.tcg2) {
      const auto &e = m.events[i++];
      EXPECT_FALSE(e.cc);
      EXPECT_EQ(e.data, data);
      if (c.tagged) {
        // A tagged record is 8 bytes longer than an IPL one: 18 for the head, 4 for the tag, 4 for
        // the data size and 26 for the description make 52.
        expect_head(e, 52, 1, EV_EVENT_TAG);
        EXPECT_EQ(e.tag_id(), 0xd5cb7cbcu);
        // The size field follows the tag, at 18 + 4 = 22, and counts the description with its NUL
        // but not the 8 bytes before it.
        EXPECT_EQ(u32_at(e.record, 22), 26u);  // taggedEventDataSize
        EXPECT_EQ(e.description(), description);
      } else {
        expect_head(e, 18 + 26, 1, EV_IPL);
        EXPECT_EQ(e.event_data(), utf16z(description));
      }
    }
    EXPECT_EQ(fw.live_pool_count(), 0u) << "event records are freed";
  }
}

// A TPM that is present but unusable must look like none at all: the check returns null, and
// logging succeeds with nothing measured. The two sizes around TPMPresentFlag, 16 and 17, fix the
// exact boundary, as the flag is the byte at offset 16.
TEST_F(Tpm, UnusableProtocolsCountAsAbsent) {
  struct Case {
    const char *name;
    std::function<void(fake::FakeMeasurement &)> setup;
    bool expect_tcg2;
  } cases[] = {
      {"full record", [](fake::FakeMeasurement &) {}, true},
      {"Size 0", [](fake::FakeMeasurement &m) { m.tcg2_capability_size = 0; }, false},
      {"Size 16 ends before TPMPresentFlag", [](fake::FakeMeasurement &m) { m.tcg2_capability_size = 16; }, false},
      {"Size 17 holds TPMPresentFlag", [](fake::FakeMeasurement &m) { m.tcg2_capability_size = 17; }, true},
      {"TPMPresentFlag 0", [](fake::FakeMeasurement &m) { m.tpm_present = false; }, false},
      {"GetCapability fails", [](fake::FakeMeasurement &m) { m.tcg2_capability_status = EFI_DEVICE_ERROR; }, false},
  };
  // The protocol stays installed for all cases; only its answers to GetCapability change.
  tpm.install_tcg2(fw);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    tpm.events.clear();
    // Each setup changes a single knob, so all three are put back first. Without this the Size 0
    // of one case would decide the cases after it.
    tpm.tcg2_capability_size = sizeof(EFI_TCG2_BOOT_SERVICE_CAPABILITY);
    tpm.tpm_present = true;
    tpm.tcg2_capability_status = EFI_SUCCESS;
    c.setup(tpm);

    // 0xee is no version the fake reports, so it shows whether the check wrote to the output.
    EFI_TCG2_VERSION version = {0xee, 0xee};
    EXPECT_EQ(corvane::tcg2_interface_check(&version) != nullptr, c.expect_tcg2);
    if (c.expect_tcg2) {
      EXPECT_EQ(version.Major, 1);
      EXPECT_EQ(version.Minor, 1);
    } else {
      EXPECT_EQ(version.Major, 0xee) << "version written only for a usable TPM";
    }

    // Starts as true so that the unusable cases prove the call itself stores false, rather than
    // leaving the variable alone.
    bool measured = true;
    EXPECT_EQ(tpm_log_ipl_event(12, "x", 1, u"x", &measured), EFI_SUCCESS);
    EXPECT_EQ(measured, c.expect_tcg2);
    EXPECT_EQ(tpm.events.size(), c.expect_tcg2 ? 1u : 0u);
  }
}

// The supported logs are a bitmap in which bit value 2 is the TCG2 format. Of the values 0 to 3
// only 2 and 3 contain it, so a comparison for equality would wrongly refuse 3.
TEST_F(Tpm, CcProtocolWithoutTcg2LogFormatIsIgnored) {
  tpm.install_cc(fw);
  for (UINT32 logs : {0u, 1u, 2u, 3u}) {
    SCOPED_TRACE(logs);
    tpm.events.clear();
    tpm.cc_event_logs = logs;
    bool measured = true;
    EXPECT_EQ(tpm_log_ipl_event(11, "x", 1, u"x", &measured), EFI_SUCCESS);
    EXPECT_EQ(measured, (logs & 2) != 0);
    EXPECT_EQ(tpm.events.size(), (logs & 2) ? 1u : 0u);
    EXPECT_EQ(corvane::cc_interface_check() != nullptr, (logs & 2) != 0);
  }
  // The log format is acceptable again here, so the null below can only come from the failing
  // capability call.
  tpm.cc_event_logs = 2;
  tpm.cc_capability_status = EFI_UNSUPPORTED;
  EXPECT_EQ(corvane::cc_interface_check(), nullptr);
}

// CC is tried first, and its failure must end the call with the TPM untouched. A failed register
// mapping is reported as EFI_NOT_FOUND whatever the protocol returned, while a failed extend
// passes its own status on.
TEST_F(Tpm, CcFailureEndsTheMeasurementBeforeTheTpm) {
  tpm.install_tcg2(fw);
  tpm.install_cc(fw);
  struct Case {
    const char *name;
    EFI_STATUS map_status, cc_extend_status, expected;
  } cases[] = {
      {"mapping fails", EFI_DEVICE_ERROR, EFI_SUCCESS, EFI_NOT_FOUND},
      {"CC extend fails", EFI_SUCCESS, EFI_VOLUME_FULL, EFI_VOLUME_FULL},
  };
  for (const Case &c : cases) {
    for (bool tagged : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (tagged ? ", tagged" : ", ipl"));
      tpm.events.clear();
      tpm.map_status = c.map_status;
      // TPM events would be accepted and recorded, so an empty event list proves that the TPM was
      // never asked.
      tpm.verdict = [&](const fake::MeasuredEvent &e) { return e.cc ? c.cc_extend_status : EFI_SUCCESS; };
      bool measured = true;  // the caller's value survives a failure
      EFI_STATUS err = tagged ? tpm_log_tagged_event(12, "abc", 3, 0x1234, u"d", &measured)
                              : tpm_log_ipl_event(12, "abc", 3, u"d", &measured);
      EXPECT_EQ(err, c.expected);
      EXPECT_TRUE(measured);
      EXPECT_TRUE(tpm.events.empty()) << "the TPM must stay unmeasured";
    }
  }
}

// The reverse of the case above: CC has accepted the event when the TPM refuses it. The call
// reports the error and leaves `measured` as it was, although one register has already been
// extended.
TEST_F(Tpm, TpmFailureAfterCcIsReturned) {
  tpm.install_tcg2(fw);
  tpm.install_cc(fw);
  tpm.verdict = [](const fake::MeasuredEvent &e) { return e.cc ? EFI_SUCCESS : EFI_DEVICE_ERROR; };
  bool measured = false;
  EXPECT_EQ(tpm_log_ipl_event(13, "abc", 3, u"d", &measured), EFI_DEVICE_ERROR);
  EXPECT_FALSE(measured);
  // An extend cannot be undone, so the CC event stays even though the call failed.
  EXPECT_EQ(tpm.cc_events().size(), 1u);
}

// A machine without either protocol is not an error. Callers must look at `measured`, not at the
// status, to learn whether a register changed; it starts as true in both calls to show that false
// is really stored.
TEST_F(Tpm, NoProtocolIsSuccessWithNothingMeasured) {
  bool measured = true;
  EXPECT_EQ(tpm_log_ipl_event(12, "abc", 3, u"d", &measured), EFI_SUCCESS);
  EXPECT_FALSE(measured);
  measured = true;
  EXPECT_EQ(tpm_log_tagged_event(12, "abc", 3, 7, u"d", &measured), EFI_SUCCESS);
  EXPECT_FALSE(measured);
}

// UINT32_MAX as the PCR number asks for no measurement. It is the one value that allows a null
// description, and the call returns success before it looks for a protocol; `measured` may be null
// too.
TEST_F(Tpm, PcrUint32MaxMeasuresNothing) {
  tpm.install_tcg2(fw);
  tpm.install_cc(fw);
  bool measured = true;
  EXPECT_EQ(tpm_log_ipl_event(UINT32_MAX, "abc", 3, nullptr, &measured), EFI_SUCCESS);
  EXPECT_FALSE(measured);
  EXPECT_EQ(tpm_log_ipl_event(UINT32_MAX, "abc", 3, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(tpm.events.empty());
  EXPECT_EQ(tpm.tcg2_capability_calls + tpm.cc_capability_calls, 0u) << "no protocol is even asked";
}

// The counterpart of the test above: with a real PCR a null description breaks a precondition, and
// the boot halts instead of logging an event without text.
TEST_F(Tpm, NullDescriptionWithARealPcrHalts) {
  tpm.install_tcg2(fw);
  expect_halt([] { (void)tpm_log_ipl_event(12, "abc", 3, nullptr, nullptr); });
  EXPECT_TRUE(console_has("description || pcrindex == UINT32_MAX"));
}

TEST_F(Tpm, LoadOptionsAreTheirOwnDescription) {
  tpm.install_tcg2(fw);
  bool measured = false;
  EXPECT_EQ(corvane::tpm_log_load_options(u"quiet", &measured), EFI_SUCCESS);
  EXPECT_TRUE(measured);
  ASSERT_EQ(tpm.events.size(), 1u);
  const auto &e = tpm.events[0];
  EXPECT_EQ(e.pcr, 12u);
  EXPECT_EQ(e.event_type, EV_IPL);
  EXPECT_EQ(e.data, utf16z(u"quiet"));
  // Five characters and the NUL make 6 units of 2 bytes, so the terminator is part of what is
  // hashed.
  EXPECT_EQ(e.data.size(), 12u);
  EXPECT_EQ(e.event_data(), e.data);

  tpm.verdict = [](const fake::MeasuredEvent &) { return EFI_DEVICE_ERROR; };
  // Also covers a null `measured` on the failure path: the status and the console message do not
  // depend on it.
  EXPECT_EQ(corvane::tpm_log_load_options(u"quiet", nullptr), EFI_DEVICE_ERROR);
  EXPECT_TRUE(console_has("Unable to add load options (i.e. kernel command) line measurement to PCR 12: "));
}

// ---- Measurement steps of run.

class Steps : public MeasureTest<> {
 protected:
  // An image of 0x1000 bytes whose sections lie at 0x100 * (index + 1), (index + 1) * 8 long.
  void add_section(corvane::UkiSection s, uint64_t size) {
    // Sections start 0x100 apart, with the first 0x100 bytes of the image left free. The length is
    // what the caller passes; above 0x100 it would run into the next section's place.
    sections[s].memory_offset = 0x100 * (s + 1);
    sections[s].memory_size = size;
    // Each byte carries the section index in its high half, so sections of up to 16 bytes share no
    // value and an event shows which section it came from.
    for (uint64_t i = 0; i < size; i++) image[sections[s].memory_offset + i] = static_cast<uint8_t>(s * 16 + i);
  }
  // Reads the same range of the image that the section table describes, so expected data and
  // measured data have one source.
  Bytes contents(corvane::UkiSection s) const {
    return Bytes(image + sections[s].memory_offset, image + sections[s].memory_offset + sections[s].memory_size);
  }

  uint8_t image[0x1000] = {};
  // Zeroed entries have memory_size 0 and count as absent, so a test only sees the sections it
  // adds.
  corvane::SectionExtent sections[corvane::UKI_SECTION_TABLE_SIZE] = {};
  EFI_LOADED_IMAGE_PROTOCOL loaded_image{.ImageBase = image, .ImageSize = sizeof(image)};
};

// Profile 0 leaves the record at -1 instead of turning it to 0. A 0 would count as a miss and keep
// later parameter measurements from being reported.
TEST_F(Steps, ProfileNumberIsMeasuredOnlyWhenNotZero) {
  tpm.install_tcg2(fw);
  corvane::Measured parameters_measured = corvane::MEASURED_NOTHING_YET;
  corvane::measure_profile(0, &parameters_measured);
  EXPECT_TRUE(tpm.events.empty());
  EXPECT_EQ(parameters_measured, -1);

  corvane::measure_profile(1, &parameters_measured);
  ASSERT_EQ(tpm.events.size(), 1u);
  const auto &e = tpm.events[0];
  EXPECT_EQ(e.pcr, 12u);
  EXPECT_EQ(e.tag_id(), 0x13aed6dbu);
  EXPECT_EQ(e.data, utf16z(u"1"));
  // The number is measured as decimal text: one digit and the NUL are 2 units, 4 bytes.
  EXPECT_EQ(e.data.size(), 4u);
  EXPECT_EQ(e.description(), u"1");
  EXPECT_EQ(parameters_measured, 1);

  // The largest value gives the longest text, ten digits and a NUL, which must come through uncut.
  corvane::measure_profile(4294967295u, &parameters_measured);
  EXPECT_EQ(tpm.events.back().description(), u"4294967295");
}

TEST_F(Steps, SectionsAreMeasuredNameThenContentsInIndexOrderButPcrsig) {
  tpm.install_tcg2(fw);
  add_section(corvane::UKI_SECTION_ZORVA, 16);
  add_section(corvane::UKI_SECTION_OSREL, 5);
  add_section(corvane::UKI_SECTION_PCRSIG, 7);
  add_section(corvane::UKI_SECTION_PCRPKEY, 9);
  add_section(corvane::UKI_SECTION_HWIDS, 3);
  sections[corvane::UKI_SECTION_CMDLINE].memory_offset = 0x300;  // memory_size 0: absent

  corvane::Measured sections_measured = corvane::MEASURED_NOTHING_YET;
  corvane::measure_sections(&loaded_image, sections, &sections_measured);
  EXPECT_EQ(sections_measured, 1);

  const corvane::UkiSection expected[] = {corvane::UKI_SECTION_ZORVA, corvane::UKI_SECTION_OSREL,
                                          corvane::UKI_SECTION_PCRPKEY, corvane::UKI_SECTION_HWIDS};
  // Two events for each of the four expected sections, 8 in all. An event for the signature
  // section or for the empty command line would break the count.
  ASSERT_EQ(tpm.events.size(), 2 * std::size(expected));
  for (size_t i = 0; i < std::size(expected); i++) {
    const char *name = corvane::UKI_SECTION_NAMES[expected[i]];
    SCOPED_TRACE(name);
    // Events come in pairs: section i has its name at 2 * i and its contents right after, so the
    // second section uses events 2 and 3.
    const auto &n = tpm.events[2 * i], &c = tpm.events[2 * i + 1];
    // The names are plain ASCII, so widening them char by char gives the UTF-16 description that
    // both events of a pair share.
    std::u16string description(name, name + std::strlen(name));
    for (const auto *e : {&n, &c}) {
      EXPECT_EQ(e->pcr, 11u);
      EXPECT_EQ(e->event_type, EV_IPL);
      EXPECT_EQ(e->description(), description);
    }
    EXPECT_EQ(n.data, Bytes(name, name + std::strlen(name) + 1)) << "the name with its NUL";
    EXPECT_EQ(c.data, contents(expected[i]));
  }
}

TEST_F(Steps, OneFailedSectionLeavesTheRecordAtZeroAndTheRestMeasured) {
  tpm.install_tcg2(fw);
  add_section(corvane::UKI_SECTION_ZORVA, 16);
  add_section(corvane::UKI_SECTION_OSREL, 5);
  add_section(corvane::UKI_SECTION_UNAME, 4);
  const Bytes osrel = contents(corvane::UKI_SECTION_OSREL);
  // Only the contents of the section are refused; the event for its name, logged just before,
  // still succeeds.
  tpm.verdict = [&](const fake::MeasuredEvent &e) { return e.data == osrel ? EFI_DEVICE_ERROR : EFI_SUCCESS; };

  corvane::Measured sections_measured = corvane::MEASURED_NOTHING_YET;
  corvane::measure_sections(&loaded_image, sections, &sections_measured);
  EXPECT_EQ(sections_measured, 0);
  // Three sections would give 6 events, and the refused one is missing. The record went from 1 to
  // 0 at that event, and the later successes do not bring it back.
  EXPECT_EQ(tpm.events.size(), 5u);
  EXPECT_EQ(tpm.events.back().data, contents(corvane::UKI_SECTION_UNAME));

  constexpr auto none = corvane::MEASURED_NOTHING_YET;
  // A record of 0 writes no variable, since the PCR would not match a full measurement of the
  // sections.
  corvane::export_pcr_variables(sections_measured, none, none, none);
  EXPECT_EQ(loader_variable(u"StubPcrKernelImage"), u"<unset>");
}

TEST_F(Steps, WithoutTpmNothingIsMeasuredAndNoReportIsWritten) {
  add_section(corvane::UKI_SECTION_ZORVA, 16);
  corvane::Measured sections_measured = corvane::MEASURED_NOTHING_YET, parameters_measured = corvane::MEASURED_NOTHING_YET;
  corvane::measure_sections(&loaded_image, sections, &sections_measured);
  corvane::measure_profile(2, &parameters_measured);
  // Logging succeeds without a TPM but reports nothing measured, and that counts as a miss: the
  // records go from -1 to 0, not to 1.
  EXPECT_EQ(sections_measured, 0);
  EXPECT_EQ(parameters_measured, 0);
  corvane::export_pcr_variables(sections_measured, parameters_measured, corvane::MEASURED_NOTHING_YET,
                                corvane::MEASURED_NOTHING_YET);
  EXPECT_TRUE(fw.variables.empty());
}

// Only a record of exactly 1 yields a variable; -1 and 0 both leave it unset. Parameters and
// confexts name the same PCR, 12, but depend on separate records, as the second and third rows
// show.
TEST_F(Steps, ReportVariablesNameThePcrsOfRecordsAtOne) {
  struct Case {
    int sections, parameters, sysext, confext;
    const char16_t *image, *params, *sys, *conf;
  } cases[] = {
      {1, 1, 1, 1, u"11", u"12", u"13", u"12"},
      {-1, 0, 1, -1, u"<unset>", u"<unset>", u"13", u"<unset>"},
      {0, -1, 0, 1, u"<unset>", u"<unset>", u"<unset>", u"12"},
  };
  for (const Case &c : cases) {
    // Variables from the row before would otherwise still be there, and the "<unset>" checks of
    // the later rows would fail.
    fw.variables.clear();
    auto m = [](int record) { return static_cast<corvane::Measured>(record); };
    corvane::export_pcr_variables(m(c.sections), m(c.parameters), m(c.sysext), m(c.confext));
    EXPECT_EQ(loader_variable(u"StubPcrKernelImage"), c.image);
    EXPECT_EQ(loader_variable(u"StubPcrKernelParameters"), c.params);
    EXPECT_EQ(loader_variable(u"StubPcrInitRDSysExts"), c.sys);
    EXPECT_EQ(loader_variable(u"StubPcrInitRDConfExts"), c.conf);
    for (const auto &v : fw.variables) {
      EXPECT_EQ(v.attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
      EXPECT_EQ(v.data.size(), 6u) << "two digits and the NUL";
    }
  }
}

}  // namespace
}  // namespace measure_test
