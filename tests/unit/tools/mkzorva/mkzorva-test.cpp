// The image assembler over the build's own links: the in-place proof, forced init_size
// values, and inputs it must refuse with a clear error.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "build-constants.h"
#include "elf-input.h"
#include "image-assembler.h"
#include "tests/support/zorva-image-file.h"
#include "inplace-proof.h"
#include "tests/support/gzip.h"

namespace zorva::mkzorva {
namespace {

using test::read_file;

using support::gzip;

TEST(InplaceProof, MeasuredLeadMakesRealInPlaceInflationCorrect) {
  std::mt19937 rng(7);
  std::vector<uint8_t> mixed(3 << 20);
  for (size_t i = 0; i < mixed.size(); i++) mixed[i] = (i / 4096) % 3 == 0 ? rng() & 0xff : uint8_t(i / 7);
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
  };
  const Case cases[] = {
      {"zeros", std::vector<uint8_t>(2 << 20, 0)},
      {"random", [&] { std::vector<uint8_t> v(1 << 20); for (auto& b : v) b = rng() & 0xff; return v; }()},
      {"mixed", mixed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> gz = gzip(c.data, 9);
    InflatedPayload p;
    std::string error;
    ASSERT_TRUE(inflate_payload(gz, c.data.size(), p, error)) << error;
    EXPECT_EQ(p.output, c.data);
    EXPECT_EQ(p.header_len, 10u);
    EXPECT_TRUE(inflates_in_place(gz, p.header_len, p.max_lead, c.data));
  }
}

TEST(InplaceProof, CompressibleOutputRunsFarAheadOfItsInput) {
  const std::vector<uint8_t> zeros(4 << 20, 0);
  const std::vector<uint8_t> gz = gzip(zeros, 9);
  InflatedPayload p;
  std::string error;
  ASSERT_TRUE(inflate_payload(gz, zeros.size(), p, error)) << error;
  // The last store ends at the output's end while the trailer is still unread.
  EXPECT_GT(p.max_lead, zeros.size() - gz.size());
  // Far too close: the output overwrites input it has not read yet.
  EXPECT_FALSE(inflates_in_place(gz, p.header_len, gz.size() / 4, zeros));
}

TEST(InplaceProof, RefusesPayloadsTheDecompressorWouldMisread) {
  const std::vector<uint8_t> data(100000, 'z');
  const std::vector<uint8_t> gz = gzip(data, 9);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint64_t limit;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}, data.size()});
  cases.push_back({"not gzip", std::vector<uint8_t>(64, 0x42), data.size()});
  auto extra = gz;
  extra[3] = 0x04;  // FEXTRA: not skipped by the decompressor
  cases.push_back({"extra field", extra, data.size()});
  auto name_cut = std::vector<uint8_t>(gz.begin(), gz.begin() + 10);
  name_cut[3] = 0x08;
  name_cut.push_back('a');
  cases.push_back({"ends in the name", name_cut, data.size()});
  cases.push_back({"truncated stream", std::vector<uint8_t>(gz.begin(), gz.begin() + gz.size() / 2), data.size()});
  cases.push_back({"longer than the output", gz, data.size() - 1});
  auto corrupt = gz;
  corrupt[10] = 0xff;  // reserved block type 3
  cases.push_back({"corrupt deflate", corrupt, data.size()});
  for (const Case& c : cases) {
    InflatedPayload p;
    std::string error;
    EXPECT_FALSE(inflate_payload(c.bytes, c.limit, p, error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
  // A file name is skipped like the decompressor skips it.
  std::vector<uint8_t> named(gz.begin(), gz.begin() + 10);
  named[3] = 0x08;
  for (char ch : std::string("kernel.bin")) named.push_back(static_cast<uint8_t>(ch));
  named.push_back(0);
  named.insert(named.end(), gz.begin() + 10, gz.end());
  InflatedPayload p;
  std::string error;
  ASSERT_TRUE(inflate_payload(named, data.size(), p, error)) << error;
  EXPECT_EQ(p.header_len, 21u);
  EXPECT_EQ(p.output, data);
}

TEST(Constants, ParsesTheExtractorsLines) {
  ConstantsText c;
  std::string error;
  ASSERT_TRUE(parse_constants("output_len=0x219b9c\r\nfuture_name=0x5\n\nreloc_bound=0XaBc\n", c, error)) << error;
  EXPECT_EQ(c.output_len, 0x219b9cu);
  EXPECT_EQ(c.reloc_bound, 0xabcu);
  EXPECT_FALSE(c.kernel_total_size.has_value());
  for (const char* bad : {"output_len=12\n", "=0x1\n", "output_len\n", "output_len=0x\n", "output_len=0x1g\n",
                          "output_len=0x11111111111111111\n"}) {
    EXPECT_FALSE(parse_constants(bad, c, error)) << bad;
  }
}

// The real inputs of the build.
class Assembler : public ::testing::Test {
 protected:
  void SetUp() override {
    setup = read_file(ZORVA_SETUP_ELF);
    protected_part = read_file(ZORVA_PROTECTED_ELF);
    kernel = read_file(ZORVA_KERNEL_ELF);
    const std::vector<uint8_t> c = read_file(ZORVA_CONSTANTS);
    constants.assign(c.begin(), c.end());
    ASSERT_FALSE(setup.empty());
    ASSERT_FALSE(protected_part.empty());
    ASSERT_FALSE(kernel.empty());
  }
  AssembleInputs inputs() const {
    AssembleInputs in;
    in.setup_elf = setup;
    in.protected_elf = protected_part;
    in.kernel_elf = kernel;
    in.constants_text = constants;
    return in;
  }
  std::vector<uint8_t> setup, protected_part, kernel;
  std::string constants;
};

TEST_F(Assembler, ReproducesTheBuiltImage) {
  std::vector<uint8_t> image;
  AssembleReport report;
  std::string error;
  ASSERT_TRUE(assemble_image(inputs(), image, report, error)) << error;
  EXPECT_EQ(image, read_file(ZORVA_IMAGE));
  EXPECT_GE(report.shift, report.min_shift + INPLACE_MARGIN);

  // Without the constants file the same values come from the kernel proper's segments.
  AssembleInputs in = inputs();
  in.constants_text = "";
  std::vector<uint8_t> derived;
  AssembleReport derived_report;
  ASSERT_TRUE(assemble_image(in, derived, derived_report, error)) << error;
  EXPECT_EQ(derived_report.constants.kernel_total_size, report.constants.kernel_total_size);
  EXPECT_EQ(derived_report.constants.reloc_bound, report.constants.reloc_bound);
  EXPECT_EQ(derived_report.constants.output_len, report.constants.output_len);
}

TEST_F(Assembler, ForcedInitSizeIsCheckedNotTrusted) {
  std::vector<uint8_t> image;
  AssembleReport chosen;
  std::string error;
  ASSERT_TRUE(assemble_image(inputs(), image, chosen, error)) << error;
  const uint64_t pm_mem = chosen.init_size - chosen.shift;
  const uint64_t needed = (std::max(chosen.constants.output_len, chosen.constants.kernel_total_size) + 0x1fffff) &
                          ~uint64_t{0x1fffff};
  // The least safe distance, as an init_size rounded up to a page.
  const uint64_t least = std::max((chosen.min_shift + pm_mem + 0xfff) & ~uint64_t{0xfff}, needed);
  struct Case {
    const char* name;
    uint64_t init_size;
    bool ok;
  };
  const Case cases[] = {
      {"chosen", chosen.init_size, true},
      {"least safe", least, true},
      {"one page short of the proof", ((chosen.min_shift + pm_mem + 0xfff) & ~uint64_t{0xfff}) - 0x1000, false},
      {"unaligned", chosen.init_size + 8, false},
      {"below the moved image", pm_mem - 0x1000, false},
      {"below the kernel's size", needed - 0x1000, false},
  };
  for (const Case& c : cases) {
    AssembleInputs in = inputs();
    in.init_size = static_cast<uint32_t>(c.init_size);
    AssembleReport r;
    std::string e;
    const bool ok = assemble_image(in, image, r, e);
    EXPECT_EQ(ok, c.ok) << c.name << ": " << e;
    if (!c.ok) EXPECT_NE(e.find("init_size"), std::string::npos) << c.name << ": " << e;
  }
}

// The stream's own lead, worked out with the system's zlib a few output bytes at a time:
// how far the output's end gets beyond the member bytes zlib has taken in before each
// step. zlib takes input at most a few bytes ahead of what it has decoded, so this is the
// decoder's lead to within those bytes, the step, and the words a match copy stores past
// its end.
int64_t zlib_lead(const std::vector<uint8_t>& gz, uint64_t header_len, uint64_t output_len) {
  constexpr uInt kStep = 16;
  z_stream s{};
  EXPECT_EQ(inflateInit2(&s, -15), Z_OK);
  std::vector<uint8_t> out(output_len);
  s.next_in = const_cast<Bytef*>(gz.data() + header_len);
  s.avail_in = static_cast<uInt>(gz.size() - header_len);
  s.next_out = out.data();
  int64_t lead = INT64_MIN;
  int rc = Z_OK;
  while (rc == Z_OK) {
    const int64_t in_before = static_cast<int64_t>(header_len + s.total_in);
    s.avail_out = static_cast<uInt>(std::min<uint64_t>(kStep, output_len - s.total_out));
    rc = inflate(&s, Z_NO_FLUSH);
    lead = std::max(lead, static_cast<int64_t>(s.total_out) - in_before);
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  inflateEnd(&s);
  return lead;
}

uint64_t page_up(uint64_t v) { return (v + 0xfff) & ~uint64_t{0xfff}; }

// An image whose output runs so far ahead of its input that the distance decompression in
// place needs, not the kernel's size, sets init_size (lead-kernel.S beside this test).
TEST(LeadFixture, InPlaceLeadSetsInitSize) {
  const std::vector<uint8_t> setup = read_file(ZORVA_SETUP_ELF), pm = read_file(ZORVA_LEAD_PROTECTED_ELF),
                             kernel = read_file(ZORVA_LEAD_KERNEL_ELF), gz = read_file(ZORVA_LEAD_PAYLOAD),
                             built = read_file(ZORVA_LEAD_IMAGE), c = read_file(ZORVA_LEAD_CONSTANTS);
  ASSERT_FALSE(gz.empty());
  ASSERT_FALSE(built.empty());
  AssembleInputs in;
  in.setup_elf = setup;
  in.protected_elf = pm;
  in.kernel_elf = kernel;
  const std::string constants(c.begin(), c.end());
  in.constants_text = constants;
  std::vector<uint8_t> image;
  AssembleReport report;
  std::string error;
  ASSERT_TRUE(assemble_image(in, image, report, error)) << error;
  EXPECT_EQ(image, built);

  const uint64_t output_len = report.constants.output_len;
  const uint64_t needed =
      (std::max(output_len, report.constants.kernel_total_size) + 0x1fffff) & ~uint64_t{0x1fffff};
  ASSERT_GT(report.init_size, needed) << "the fixture no longer has the lead decide";

  // init_size = the least distance from the load address to the moved image, plus the
  // margin, page-aligned, plus the moved image; the distance is the lead less the
  // payload's offset in the image.
  const uint64_t pm_mem = report.init_size - report.shift;
  const uint64_t payload_off = test::le(built, 0x248, 4);
  const int64_t lead = zlib_lead(gz, 10, output_len) - static_cast<int64_t>(payload_off);
  const uint64_t lowest = page_up(static_cast<uint64_t>(lead - 64) + INPLACE_MARGIN) + pm_mem;
  const uint64_t highest = page_up(static_cast<uint64_t>(lead + 64) + INPLACE_MARGIN) + pm_mem;
  EXPECT_GE(report.init_size, lowest);
  EXPECT_LE(report.init_size, highest);
  EXPECT_EQ(test::le(built, 0x260, 4), report.init_size);

  // Forced: the least page-aligned value the proof allows is taken, one page less is not.
  const uint64_t least = page_up(report.min_shift) + pm_mem;
  ASSERT_GT(least - 0x1000, needed);
  struct Case {
    uint64_t init_size;
    bool ok;
  } cases[] = {{least, true}, {least - 0x1000, false}};
  for (const Case& k : cases) {
    AssembleInputs forced = in;
    forced.init_size = static_cast<uint32_t>(k.init_size);
    AssembleReport r;
    std::string e;
    EXPECT_EQ(assemble_image(forced, image, r, e), k.ok) << std::hex << k.init_size << ": " << e;
    if (!k.ok) EXPECT_NE(e.find("overtake unread input"), std::string::npos) << e;
  }
}

// Flips a byte pattern inside a file: the first occurrence of `from`.
bool patch(std::vector<uint8_t>& bytes, std::string_view from, std::string_view to) {
  auto it = std::search(bytes.begin(), bytes.end(), from.begin(), from.end(),
                        [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
  if (it == bytes.end()) return false;
  for (char c : to) *it++ = static_cast<uint8_t>(c);
  return true;
}

TEST_F(Assembler, RefusesBadInputsWithAReason) {
  struct Case {
    const char* name;
    void (*mutate)(std::vector<uint8_t>& setup, std::vector<uint8_t>& pm, std::vector<uint8_t>& kernel,
                   std::string& constants);
    const char* expect;
  };
  const Case cases[] = {
      {"setup truncated", [](auto& s, auto&, auto&, auto&) { s.resize(40); }, "real-mode part"},
      {"setup not ELF", [](auto& s, auto&, auto&, auto&) { s[0] = 'X'; }, "not an ELF file"},
      {"protected part given twice", [](auto& s, auto& p, auto&, auto&) { s = p; }, "not an ELF32"},
      {"protected part is the setup", [](auto& s, auto& p, auto&, auto&) { p = s; }, "protected-mode part"},
      {"protected part truncated", [](auto&, auto& p, auto&, auto&) { p.resize(p.size() / 3); }, "protected-mode part"},
      {"header magic broken", [](auto& s, auto&, auto&, auto&) { ASSERT_TRUE(patch(s, "HdrS", "HdrX")); }, "header"},
      {"setup signature broken",
       [](auto& s, auto&, auto&, auto&) { ASSERT_TRUE(patch(s, "\x55\xaa\x5a\x5a", "\x55\xaa\x5a\x5b")); },
       "setup signature"},
      {"kernel info broken", [](auto&, auto& p, auto&, auto&) { ASSERT_TRUE(patch(p, "ZToP", "ZTo!")); },
       "kernel_info_block"},
      {"payload gzip magic broken",
       [](auto&, auto& p, auto&, auto&) { ASSERT_TRUE(patch(p, "\x1f\x8b\x08", "\x1f\x8b\x07")); }, "gzip"},
      {"another kernel proper", [](auto&, auto&, auto& k, auto&) { k[k.size() / 2] ^= 0x5a; }, "kernel proper"},
      {"kernel proper not ELF", [](auto&, auto&, auto& k, auto&) { k.resize(8); }, "kernel proper"},
      {"wrong output length", [](auto&, auto&, auto&, auto& c) { c = "output_len=0x10\n"; }, "output length"},
      {"constants unreadable", [](auto&, auto&, auto&, auto& c) { c = "output_len: 5\n"; }, "constants line"},
      {"wrong link address", [](auto&, auto&, auto&, auto& c) { c += "link_address_phys=0x2000000\n"; },
       "linked at"},
      {"kernel size understated", [](auto&, auto&, auto&, auto& c) { c += "kernel_total_size=0x1000\n"; },
       "kernel_total_size"},
      {"relocation bound too low", [](auto&, auto&, auto&, auto& c) { c += "reloc_bound=0x0\n"; },
       "relocation"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> s = setup, p = protected_part, k = kernel;
    std::string con = constants;
    c.mutate(s, p, k, con);
    AssembleInputs in;
    in.setup_elf = s;
    in.protected_elf = p;
    in.kernel_elf = k;
    in.constants_text = con;
    std::vector<uint8_t> image;
    AssembleReport r;
    std::string error;
    EXPECT_FALSE(assemble_image(in, image, r, error)) << c.name;
    EXPECT_NE(error.find(c.expect), std::string::npos) << c.name << ": " << error;
  }
}

TEST_F(Assembler, CheckImageCatchesAChangedFixedField) {
  std::vector<uint8_t> image = read_file(ZORVA_IMAGE);
  std::string error;
  ASSERT_TRUE(check_image(image, error)) << error;
  struct Case {
    const char* name;
    uint32_t offset;
    uint8_t value;
  };
  constexpr Case kCases[] = {
      {"filler", 0x1a0, 0},        {"version", 0x206, 0x0e},   {"jump", 0x201, 0x6b},
      {"compat machine", 0x4002, 0x4d}, {"syssize", 0x1f4, 0x00}, {"payload_offset", 0x248, 0xcd},
      {"image version", 0x84, 0},  {"base relocations", 0xa0 + 0x70 + 40, 1},
  };
  for (const Case& c : kCases) {
    std::vector<uint8_t> copy = image;
    copy[c.offset] = copy[c.offset] == c.value ? c.value + 1 : c.value;
    EXPECT_FALSE(check_image(copy, error)) << c.name;
  }
  EXPECT_FALSE(check_image(std::vector<uint8_t>(image.begin(), image.begin() + 0x4000), error));
}

// Signing appends the certificate table after the stored protected-mode part, where
// syssize ends, and leaves every field a loader reads as it was.
TEST(SignedImage, CertificateFollowsTheProtectedModePart) {
  if (std::system("command -v sbsign >/dev/null && command -v openssl >/dev/null") != 0)
    GTEST_SKIP() << "sbsign or openssl missing";
  char dir_template[] = "/tmp/zorva-sign-XXXXXX";
  const char* dir = mkdtemp(dir_template);
  ASSERT_NE(dir, nullptr);
  const std::string d = dir;
  const std::string cmd = "cd " + d +
                          " && openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem -subj /CN=zorva-test"
                          " -days 1 >/dev/null 2>&1 && sbsign --key k.pem --cert c.pem --output signed " ZORVA_IMAGE
                          " >/dev/null 2>&1";
  const int rc = std::system(cmd.c_str());
  const std::vector<uint8_t> signed_image = read_file(d + "/signed");
  std::system(("rm -rf " + d).c_str());
  ASSERT_EQ(rc, 0);
  const std::vector<uint8_t> unsigned_image = read_file(ZORVA_IMAGE);
  ASSERT_GT(signed_image.size(), unsigned_image.size());

  const uint64_t syssize_end = 0x5000 + test::le(signed_image, 0x1f4, 4) * 16;
  const uint64_t cert = test::le(signed_image, 0xe8, 4);
  EXPECT_GT(test::le(signed_image, 0xec, 4), 0u);
  EXPECT_EQ(syssize_end, unsigned_image.size());
  EXPECT_GE(cert, syssize_end);
  EXPECT_TRUE(std::equal(unsigned_image.begin() + 0x1f1, unsigned_image.end(), signed_image.begin() + 0x1f1));
  std::string error;
  EXPECT_TRUE(check_image(signed_image, error)) << error;
}

TEST(ElfFile, TruncatedAndCorruptHeadersAreErrorsNotCrashes) {
  const std::vector<uint8_t> pm = read_file(ZORVA_PROTECTED_ELF);
  ASSERT_GT(pm.size(), 64u);
  struct Case {
    const char* name;
    size_t offset;  // byte to corrupt, or SIZE_MAX to truncate to `value` bytes
    uint8_t value;
  };
  constexpr Case kCases[] = {
      {"truncated to 10 bytes", SIZE_MAX, 10}, {"truncated to 63 bytes", SIZE_MAX, 63},
      {"phoff far away", 0x27, 0x7f},        {"shoff far away", 0x2f, 0x7f},
      {"phentsize tiny", 0x36, 8},           {"shentsize tiny", 0x3a, 8},
      {"big-endian", 5, 2},                  {"wrong machine", 0x12, 0x28},
  };
  for (const Case& c : kCases) {
    std::vector<uint8_t> b = pm;
    if (c.offset == SIZE_MAX) b.resize(c.value);
    else b[c.offset] = c.value;
    ElfFile elf;
    std::string error;
    EXPECT_FALSE(parse_elf(b, elf, error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
  // Every truncation point: no read outside the buffer (ASan watches).
  for (size_t n = 0; n < pm.size(); n += 97) {
    std::vector<uint8_t> b(pm.begin(), pm.begin() + n);
    ElfFile elf;
    std::string error;
    (void)parse_elf(b, elf, error);
  }
}

}  // namespace
}  // namespace zorva::mkzorva
