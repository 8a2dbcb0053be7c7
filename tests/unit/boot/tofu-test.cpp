// Trust on first use: the token, enrolment on the first boot, verification on later ones,
// damaged records, revocation through dbx, and what is published.
#include <gtest/gtest.h>

#include "boot/authenticode.h"
#include "fundamental/sha256.h"
#include "tests/unit/boot/addon-fixture.h"

namespace addon_test {
namespace {

Bytes sha256(const Bytes &file) {
  Bytes d(32);
  corvane::Sha256Ctx ctx;
  corvane::sha256_init_ctx(&ctx);
  corvane::sha256_process_bytes(file.data(), file.size(), &ctx);
  corvane::sha256_finish_ctx(&ctx, d.data());
  return d;
}

// A well-formed record of these files' digests.
Bytes record_of(std::initializer_list<const Bytes *> files) {
  Bytes r = {'T', 'O', 'F', 'U', 1, 0, 0, 0};
  for (const Bytes *f : files) {
    Bytes d = sha256(*f);
    r.insert(r.end(), d.begin(), d.end());
  }
  return r;
}

std::string token_of(const std::string &profile) {
  char *t = corvane::profile_tofu_token(profile.data(), profile.size());
  std::string r = t ? t : "<null>";
  corvane::free(t);
  return r;
}

using TofuToken = fake::FirmwareTest<>;

TEST_F(TofuToken, LastLineWinsAndBadTokensAreRefused) {
  const struct {
    std::string profile, token;
  } cases[] = {
      {"ID=a\nTOFU=abc_1.2-x\n", "abc_1.2-x"},
      {"TOFU=first\nTOFU=second\n", "second"},
      {"TOFU=valid\nTOFU=\n", "<null>"},  // an empty line clears
      {"TOFU=" + std::string(64, 'a'), std::string(64, 'a')},
      {"TOFU=" + std::string(65, 'a'), "<null>"},
      {"TOFU=has/slash", "<null>"},
      {"TOFU=\"with blank\"", "<null>"},
      {"TOFUX=abc", "<null>"},
      {"", "<null>"},
  };
  for (const auto &c : cases) EXPECT_EQ(token_of(c.profile), c.token) << c.profile;
  EXPECT_NE(console_utf8().find("TOFU= token of the UKI profile must consist of 1..64 letters, digits, '.', '_' "
                                "and '-', ignoring: has/slash"),
            std::string::npos)
      << console_utf8();
}

class Tofu : public AddonTest {
 protected:
  const fake::StoredVariable *record() const { return fw.find_variable(corvane::LOADER_VENDOR_GUID, u"StubTofuRecord-t1"); }
  std::string published_state() const {
    const fake::StoredVariable *v = fw.find_variable(corvane::LOADER_VENDOR_GUID, u"StubTofuState");
    if (!v) return "<absent>";
    return narrow(reinterpret_cast<const char16_t *>(v->data.data()));
  }
  std::vector<std::string> published_addons() const {
    std::vector<std::string> r;
    const fake::StoredVariable *v = fw.find_variable(corvane::LOADER_VENDOR_GUID, u"StubTofuAddons");
    if (!v) return r;
    std::u16string all(reinterpret_cast<const char16_t *>(v->data.data()), v->data.size() / 2);
    for (size_t start = 0; start < all.size();) {
      size_t end = all.find(u'\0', start);
      r.push_back(narrow(all.substr(start, end - start).c_str()));
      start = end + 1;
    }
    return r;
  }
  // One boot's add-on step: setup, loading, publication.
  void boot() {
    corvane::addon_results_free(&results);
    fw.clear_console();
    tpm.events.clear();
    fw.variables.erase(std::remove_if(fw.variables.begin(), fw.variables.end(),
                                      [](const fake::StoredVariable &v) {
                                        return !(v.attributes & EFI_VARIABLE_NON_VOLATILE);
                                      }),
                       fw.variables.end());
    secure_boot(true);
    setup_tofu("TOFU=t1\n");
    load_all();
    corvane::tofu_publish(&tofu);
  }
  void put_record(UINT32 attributes, Bytes data) {
    fw.put_variable(corvane::LOADER_VENDOR_GUID, u"StubTofuRecord-t1", attributes, std::move(data));
  }
};

TEST_F(Tofu, FirstBootEnrolsThenOnlyThoseAreTrusted) {
  fs.add_file(u"\\loader\\addons\\a.addon.efi", cmdline_addon("a"));
  fs.add_file(u"\\EFI\\Linux\\uki.efi.extra.d\\b.addon.efi", cmdline_addon("b"));
  boot();

  ASSERT_NE(record(), nullptr);
  EXPECT_EQ(record()->data.size(), 72u);
  EXPECT_EQ(record()->attributes, corvane::TOFU_RECORD_ATTRIBUTES);
  EXPECT_TRUE(console_has("Found unsigned addon '\\loader\\addons\\a.addon.efi' to trust on first use (SHA256 "));
  EXPECT_TRUE(console_has("Found unsigned addon '\\EFI\\Linux\\uki.efi.extra.d\\b.addon.efi' to trust"));
  EXPECT_TRUE(console_has("Trusting 2 unsigned addon(s) on first use from now on."));
  EXPECT_EQ(fw.waits, 1u);
  EXPECT_EQ(fw.timer_trigger, 20'000'000u);
  EXPECT_EQ(fw.watchdog, (std::vector<std::pair<UINTN, UINT64>>{{300, 0x10000}, {300, 0x10000}}));
  // The enrolled add-ons are used on this very boot, each measured whole.
  EXPECT_EQ(cmdline(), "a b");
  EXPECT_EQ(unsigned_addon_events(), (std::vector<std::string>{"a.addon.efi", "b.addon.efi"}));
  EXPECT_EQ(parameters_measured, corvane::MEASURED_ALL);
  EXPECT_EQ(published_state(), "enrolled");
  EXPECT_EQ(published_addons(),
            (std::vector<std::string>{"\\loader\\addons\\a.addon.efi", "\\EFI\\Linux\\uki.efi.extra.d\\b.addon.efi"}));

  // A later boot with a third one: the record stays, the third is refused.
  fs.add_file(u"\\loader\\addons\\c.addon.efi", cmdline_addon("c"));
  Bytes before = record()->data;
  boot();
  EXPECT_EQ(record()->data, before);
  EXPECT_EQ(cmdline(), "a b");
  EXPECT_TRUE(console_has("Addon '\\loader\\addons\\c.addon.efi' is not signed and not trusted on first use, ignoring."));
  EXPECT_EQ(published_state(), "verified");
  EXPECT_EQ(fw.waits, 1u);
}

TEST_F(Tofu, NoUnsignedAddonsWriteAnEmptyRecordWithoutWaiting) {
  fs.add_file(u"\\loader\\addons\\s.addon.efi", signed_copy(cmdline_addon("signed")));
  boot();
  ASSERT_NE(record(), nullptr);
  EXPECT_EQ(record()->data, (Bytes{'T', 'O', 'F', 'U', 1, 0, 0, 0}));
  EXPECT_FALSE(console_has("Trusting"));
  EXPECT_FALSE(console_has("Found unsigned"));
  EXPECT_EQ(fw.waits, 0u);
  EXPECT_EQ(cmdline(), "signed");
  EXPECT_EQ(published_state(), "enrolled");

  fs.add_file(u"\\loader\\addons\\u.addon.efi", cmdline_addon("u"));
  boot();
  EXPECT_EQ(cmdline(), "signed");
  EXPECT_TRUE(console_has("Addon '\\loader\\addons\\u.addon.efi' is not signed and not trusted on first use, ignoring."));
}

TEST_F(Tofu, DamagedRecordsTrustNothing) {
  Bytes addon = cmdline_addon("u");
  const Bytes good = record_of({&addon});
  fs.add_file(u"\\loader\\addons\\u.addon.efi", addon);

  const UINT32 nv_bs = corvane::TOFU_RECORD_ATTRIBUTES;
  const struct {
    const char *what;
    UINT32 attributes;
    Bytes data;
    const char *message;
  } cases[] = {
      {"runtime access", nv_bs | EFI_VARIABLE_RUNTIME_ACCESS, good, "has unexpected attributes"},
      {"flags", nv_bs, [&] { Bytes b = good; b[6] = 1; return b; }(), "has unexpected flags"},
      {"9 bytes", nv_bs, Bytes(good.begin(), good.begin() + 9), "has unexpected size"},
      {"too short", nv_bs, Bytes(good.begin(), good.begin() + 7), "is too short"},
      {"version", nv_bs, [&] { Bytes b = good; b[4] = 2; return b; }(), "has unexpected magic or version"},
      {"65 digests", nv_bs, [&] { Bytes b = good; b.resize(8 + 65 * 32, 7); return b; }(), "has unexpected size"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    put_record(c.attributes, c.data);
    boot();
    EXPECT_EQ(results.cmdline, nullptr);
    EXPECT_TRUE(console_has(std::string("TOFU record EFI variable ") + c.message)) << console_utf8();
    EXPECT_TRUE(console_has("Addon '\\loader\\addons\\u.addon.efi' is not signed, and no addons are trusted on first use on this boot, ignoring."));
    EXPECT_EQ(published_state(), "damaged");
    EXPECT_EQ(record()->data, c.data) << "a damaged record is left alone";
  }
  // The well-formed record of the same add-on admits it.
  put_record(nv_bs, good);
  boot();
  EXPECT_EQ(cmdline(), "u");
  EXPECT_EQ(published_state(), "verified");
}

TEST_F(Tofu, SecureBootOffTouchesNothing) {
  fs.add_file(u"\\loader\\addons\\u.addon.efi", cmdline_addon("u"));
  secure_boot(false);
  setup_tofu("TOFU=t1\n");
  unsigned writes = fw.set_variable_calls;
  load_all();
  corvane::tofu_publish(&tofu);
  EXPECT_EQ(tofu.state, corvane::TOFU_STATE_NONE);
  EXPECT_EQ(record(), nullptr);
  EXPECT_EQ(published_state(), "<absent>");
  EXPECT_TRUE(console_has("Secure Boot is disabled, not trusting addons on first use."));
  EXPECT_EQ(fw.set_variable_calls, writes);
  EXPECT_EQ(fw.find_variable(corvane::LOADER_VENDOR_GUID, u"StubTofuAddons"), nullptr);
}

TEST_F(Tofu, IdenticalFilesEnrolOnceAndTheSixtyFifthIsRefused) {
  // Both copies of one file count once; 64 distinct ones fill the record.
  fs.add_file(u"\\loader\\addons\\same1.addon.efi", cmdline_addon("same"));
  fs.add_file(u"\\loader\\addons\\same2.addon.efi", cmdline_addon("same"));
  for (int i = 0; i < 64; i++) {
    char name[32];
    std::snprintf(name, sizeof(name), "n%02d.addon.efi", i);
    std::u16string n(name, name + std::strlen(name));
    fs.add_file(u"\\loader\\addons\\" + n, cmdline_addon("x" + std::to_string(i)));
  }
  boot();
  ASSERT_NE(record(), nullptr);
  EXPECT_EQ(record()->data.size(), 8u + 64 * 32);
  // n00..n63 are enrolled first (code-unit order); "same" is the 65th distinct file.
  EXPECT_TRUE(console_has("Too many unsigned addons to trust on first use, not trusting '\\loader\\addons\\same1.addon.efi'."));
}

TEST_F(Tofu, RevokedByDbxIsNeitherEnrolledNorAccepted) {
  Bytes revoked = cmdline_addon("revoked");
  uint8_t authenticode[32];
  ASSERT_EQ(corvane::pe_buffer_authenticode_sha256(revoked, authenticode), EFI_SUCCESS);
  Bytes dbx(28, 0);
  std::memcpy(dbx.data(), &corvane::EFI_CERT_SHA256_GUID, 16);
  uint32_t list_size = 28 + 48, header_size = 0, signature_size = 48;
  std::memcpy(dbx.data() + 16, &list_size, 4);
  std::memcpy(dbx.data() + 20, &header_size, 4);
  std::memcpy(dbx.data() + 24, &signature_size, 4);
  dbx.resize(28 + 16, 0x11);  // owner
  dbx.insert(dbx.end(), authenticode, authenticode + 32);
  fw.put_variable(corvane::EFI_IMAGE_SECURITY_DATABASE_GUID, u"dbx", 0x27, dbx);

  fs.add_file(u"\\loader\\addons\\ok.addon.efi", cmdline_addon("ok"));
  fs.add_file(u"\\loader\\addons\\revoked.addon.efi", revoked);
  boot();
  EXPECT_EQ(record()->data.size(), 8u + 32);
  EXPECT_TRUE(console_has("Addon '\\loader\\addons\\revoked.addon.efi' is revoked by its hash in dbx or MokListX, not trusting it."));
  EXPECT_EQ(cmdline(), "ok");

  // Even when its file digest is in the record, a revoked add-on stays out.
  put_record(corvane::TOFU_RECORD_ATTRIBUTES, record_of({&revoked}));
  boot();
  EXPECT_EQ(published_state(), "verified");
  EXPECT_EQ(results.cmdline, nullptr);
  EXPECT_TRUE(unsigned_addon_events().empty());

  // A dbx we cannot parse might revoke anything: nothing unsigned is trusted.
  fw.put_variable(corvane::EFI_IMAGE_SECURITY_DATABASE_GUID, u"dbx", 0x27, Bytes(dbx.begin(), dbx.end() - 1));
  fw.variables.erase(std::remove_if(fw.variables.begin(), fw.variables.end(),
                                    [](const fake::StoredVariable &v) { return v.name == u"StubTofuRecord-t1"; }),
                     fw.variables.end());
  boot();
  EXPECT_EQ(record()->data.size(), 8u);
  EXPECT_EQ(results.cmdline, nullptr);
  EXPECT_TRUE(console_has("dbx or MokListX is malformed, not trusting addon '\\loader\\addons\\ok.addon.efi'."));
}

// An unsigned add-on that passes the check is measured even when its .uname then rules it
// out; it is not reported as accepted.
TEST_F(Tofu, MeasuredBeforeTheUsabilityTest) {
  fs.add_file(u"\\loader\\addons\\u.addon.efi", addon_file({section(".cmdline", "u"), section(".uname", "5.0")}));
  // Enrolment looks at usability too, so enrol the file through a record of its own.
  Bytes file = addon_file({section(".cmdline", "u"), section(".uname", "5.0")});
  put_record(corvane::TOFU_RECORD_ATTRIBUTES, record_of({&file}));
  secure_boot(true);
  setup_tofu("TOFU=t1");
  load_all("6.1");
  corvane::tofu_publish(&tofu);
  EXPECT_EQ(unsigned_addon_events(), std::vector<std::string>{"u.addon.efi"});
  EXPECT_EQ(results.cmdline, nullptr);
  EXPECT_TRUE(published_addons().empty());
}

}  // namespace
}  // namespace addon_test
