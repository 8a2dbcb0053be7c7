// The boot secret: its derivation (golden vectors of the three labels), the two persistent
// halves made from the seed table on first use, what makes it unavailable, and that no
// buffer that held a half goes back to the pool unwiped.
#include "boot/boot-secret.h"

#include <gtest/gtest.h>

#include <cstring>

#include "boot/efi-log.h"
#include "boot/stub-variables.h"
#include "fundamental/sha256.h"
#include "tests/unit/boot/state-fixture.h"

namespace state_test {
namespace {

using Bytes = std::vector<uint8_t>;
using corvane::SectionExtent;

// Hashes the whole buffer with the library's own SHA-256, not a second implementation. What
// expected_secret returns therefore depends on that hash; the literal digests in
// LabelsAsGoldenVectors are the fixed points that do not.
Bytes sha256(const Bytes &data) {
  Bytes out(32);
  corvane::Sha256Ctx ctx;
  corvane::sha256_init_ctx(&ctx);
  corvane::sha256_process_bytes(data.data(), data.size(), &ctx);
  corvane::sha256_finish_ctx(&ctx, out.data());
  return out;
}

// What the secret must be for these halves and this identity.
Bytes expected_secret(const Bytes &efivar, const Bytes &mixin, const std::string &id) {
  // The label's length is written out as 35, so a label of another length needs a change here too.
  Bytes in(corvane::BOOT_SECRET_DERIVE_LABEL, corvane::BOOT_SECRET_DERIVE_LABEL + 35);
  in.insert(in.end(), efivar.begin(), efivar.end());
  in.insert(in.end(), mixin.begin(), mixin.end());
  // The identity is preceded by its length as a 64-bit number, lowest byte first: "beta" gives 04
  // and seven zero bytes, then its four letters. An empty identity still adds eight zero bytes.
  for (int i = 0; i < 8; i++) in.push_back(uint8_t(uint64_t(id.size()) >> (8 * i)));
  in.insert(in.end(), id.begin(), id.end());
  return sha256(in);
}

class BootSecret : public StateTest {
 protected:
  void SetUp() override {
    StateTest::SetUp();
    fw.secrets = {Bytes(32, 0x11), Bytes(32, 0x22)};
  }
  // Attributes 3 are non-volatile plus boot-service access, which is what prepare_boot_secret
  // writes and accepts. A value of 7 adds runtime access and makes it refuse the variable.
  void set_efivar(Bytes value, UINT32 attributes = 3) {
    fw.put_variable(corvane::LOADER_VENDOR_GUID, u"LoaderBootSecret", attributes, std::move(value));
  }
  const fake::StoredVariable *efivar() const {
    return fw.find_variable(corvane::LOADER_VENDOR_GUID, u"LoaderBootSecret");
  }
  // .osrel of the loaded image.
  void set_osrel(const std::string &text) {
    // The text starts at 0x100, behind zero bytes, so a read from the wrong offset does not find
    // it. loaded_image points into this vector, so any later change of image has to come through
    // here again to refresh ImageBase and ImageSize.
    image = Bytes(0x100, 0);
    image.insert(image.end(), text.begin(), text.end());
    loaded_image.ImageBase = image.data();
    loaded_image.ImageSize = image.size();
    osrel = {text.size(), 0x100, text.size(), 0x100};
  }
  // Clears the output first, so that 32 zero bytes after a failing call show that no secret was
  // left in it.
  EFI_STATUS prepare(Bytes *secret) {
    secret->assign(32, 0);
    return corvane::prepare_boot_secret(&loaded_image, &osrel, secret->data());
  }

  Bytes image;
  SectionExtent osrel{};
};

TEST_F(BootSecret, LabelsAsGoldenVectors) {
  zorva_efi_random_seed *t = install_old_table(32);
  uint8_t out[32];
  // One call does two things: it derives a secret into out and evolves the seed in place. The bits
  // checked below are the evolved ones.
  corvane::random_seed_make_secret(t, out);
  EXPECT_EQ(Bytes(out, out + 32), hex("7a9e14ed1269b5ae2fbcad579df3f8096db3de4d8878edd6b443eed391fa0cd1"));
  EXPECT_EQ(t->size, 32u);
  EXPECT_EQ(Bytes(t->bits, t->bits + 32), hex("c5c808759cb0efc362bddffa9a70a474767082f678dae0ed6ab66cab1c46641f"));

  // With both halves stored, the seed table has no influence on this secret. The identity hashed
  // is "beta", because IMAGE_ID goes before both ID lines.
  set_efivar(Bytes(32, 0x11));
  fs.add_file(u"\\loader\\boot-secret-mixin", Bytes(32, 0x22));
  set_osrel("NAME=x\nID=alpha\nIMAGE_ID=beta\nID=gamma\n");
  Bytes secret;
  ASSERT_EQ(prepare(&secret), EFI_SUCCESS);
  EXPECT_EQ(secret, hex("620b97cee1471fd87ba1c316453badeccccb0db867139214bd3bdbfbe6ad8c31"));
  EXPECT_FALSE(fw.secret_freed_unwiped);
}

TEST_F(BootSecret, EvolvingKeepsSizeAndTheBytesBeyondTheFirst32) {
  // Only the first 32 of the 40 bytes may change; the last eight must come out as they went in.
  zorva_efi_random_seed *t = install_old_table(40);
  const Bytes tail(t->bits + 32, t->bits + 40);
  uint8_t out[32];
  corvane::random_seed_make_secret(t, out);
  EXPECT_EQ(t->size, 40u);
  EXPECT_EQ(Bytes(t->bits + 32, t->bits + 40), tail);
  // 31 bytes is one short of what evolving needs. It halts instead of returning an error, so a
  // caller has to check the size first.
  zorva_efi_random_seed *short_table = install_old_table(31);
  expect_halt([&] { corvane::random_seed_evolve(short_table); });
  // Takes the table out of the firmware before its memory is freed, so that no installed entry
  // points to freed memory.
  fw.set_configuration_table(RANDOM_SEED_TABLE_GUID, nullptr);
  fw.DiskFirmware::FreePool(t);
  fw.DiskFirmware::FreePool(short_table);
}

TEST_F(BootSecret, FirstBootMakesBothHalvesFromTwoEvolutionsOfTheTable) {
  zorva_efi_random_seed *t = install_old_table(32);
  // Copied now, because prepare evolves the bits of t in place.
  const Bytes seed0(t->bits, t->bits + 32);
  fs.add_dir(u"\\loader");  // the random-seed refresh made it
  Bytes secret;
  ASSERT_EQ(prepare(&secret), EFI_SUCCESS);

  // The variable from the table as it was, the file from the table evolved once.
  zorva_efi_random_seed *copy = install_old_table(32);  // same bytes as t had
  uint8_t want_var[32], want_mixin[32];
  // Order matters: each call evolves the table, so the first result belongs to the variable and
  // the second to the file.
  corvane::random_seed_make_secret(copy, want_var);
  corvane::random_seed_make_secret(copy, want_mixin);
  EXPECT_EQ(Bytes(t->bits, t->bits + 32), Bytes(copy->bits, copy->bits + 32));  // evolved twice
  EXPECT_NE(Bytes(t->bits, t->bits + 32), seed0);

  ASSERT_NE(efivar(), nullptr);
  EXPECT_EQ(efivar()->attributes, 3u);
  EXPECT_EQ(efivar()->data, Bytes(want_var, want_var + 32));
  const fake::FakeNode *mixin = fs.find(u"\\loader\\boot-secret-mixin");
  ASSERT_NE(mixin, nullptr);
  EXPECT_EQ(*mixin->on_disk, Bytes(want_mixin, want_mixin + 32));
  EXPECT_EQ(secret, expected_secret(efivar()->data, mixin->contents, "zorva"));

  // The next boot with another seed table gives the same secret.
  for (int i = 0; i < 32; i++) t->bits[i] ^= 0xff;
  Bytes again;
  ASSERT_EQ(prepare(&again), EFI_SUCCESS);
  EXPECT_EQ(again, secret);

  // Goes back to t before copy is freed, since the next prepare needs a live seed to make the new
  // half.
  fw.set_configuration_table(RANDOM_SEED_TABLE_GUID, t);
  fw.DiskFirmware::FreePool(copy);
  fs.find(u"\\loader")->children.clear();  // the mixin file is gone: a new half, a new secret
  Bytes after_removal;
  ASSERT_EQ(prepare(&after_removal), EFI_SUCCESS);
  EXPECT_NE(after_removal, secret);
}

TEST_F(BootSecret, Identity) {
  set_efivar(Bytes(32, 0x11));
  fs.add_file(u"\\loader\\boot-secret-mixin", Bytes(32, 0x22));
  install_old_table(32);
  struct Case {
    const char *osrel;  // null: no .osrel section
    const char *id;
  };
  // The rows fix the order of choice. IMAGE_ID wins even when an ID line follows it, the last of
  // several ID lines counts, an IMAGE_ID without a value still gives an empty identity, and
  // "zorva" is used only when neither key is there.
  const Case cases[] = {
      {"ID=alpha\nIMAGE_ID=beta\nID=gamma\n", "beta"},
      {"ID=alpha\nID=gamma\n", "gamma"},
      {"NAME=\"x\"\nIMAGE_ID=\n", ""},
      {"NAME=x\n", "zorva"},
      {nullptr, "zorva"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.osrel ? c.osrel : "no .osrel");
    if (c.osrel)
      set_osrel(c.osrel);
    else
      osrel = {};
    Bytes secret;
    ASSERT_EQ(prepare(&secret), EFI_SUCCESS);
    EXPECT_EQ(secret, expected_secret(Bytes(32, 0x11), Bytes(32, 0x22), c.id));
  }
}

TEST_F(BootSecret, MixinFileSizesAndReadOnlyPartitions) {
  set_efivar(Bytes(32, 0x11));
  install_old_table(32);
  struct Case {
    const char *name;
    Bytes file;  // empty with exists false: no file
    bool exists;
    bool writable;
    EFI_STATUS want;
    const char *message;
  };
  Bytes hundred(32, 0x22);
  // Bytes 32 to 99 differ from the first 32, so a secret made from more of the file would not
  // match.
  hundred.resize(100, 0x99);
  // A file that is too short is an error and is not replaced. A read-only partition does no harm
  // as long as the file is complete; it matters only when a new file would have to be made.
  const Case cases[] = {
      {"100 bytes: the first 32", hundred, true, true, EFI_SUCCESS, nullptr},
      {"10 bytes are too short", Bytes(10, 0x22), true, true, EFI_PROTOCOL_ERROR,
       "Boot secret mixin file '\\loader\\boot-secret-mixin' is too short 10 < 32"},
      {"read-only partition, 32 bytes", Bytes(32, 0x22), true, false, EFI_SUCCESS, nullptr},
      {"read-only partition, empty file", {}, true, false, EFI_PROTOCOL_ERROR,
       "Boot secret mixin file '\\loader\\boot-secret-mixin' is too short 0 < 32"},
      {"read-only partition, no file", {}, false, false, EFI_NOT_FOUND,
       "Failed to read the boot secret mixin file '\\loader\\boot-secret-mixin': "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs.root().children.clear();
    fs.writable = c.writable;
    if (c.exists) fs.add_file(u"\\loader\\boot-secret-mixin", c.file);
    fw.clear_console();
    corvane::log_max_level = corvane::LOG_DEBUG;
    Bytes secret;
    EXPECT_EQ(prepare(&secret), c.want);
    if (c.want == EFI_SUCCESS)
      EXPECT_EQ(secret, expected_secret(Bytes(32, 0x11), Bytes(32, 0x22), "zorva"));
    else
      EXPECT_EQ(secret, Bytes(32, 0));
    if (c.message) EXPECT_NE(console_utf8().find(c.message), std::string::npos) << console_utf8();
    EXPECT_EQ(fs.open_handles(), 0u);
    EXPECT_FALSE(fw.secret_freed_unwiped);
  }
}

TEST_F(BootSecret, UnusableStateGivesNoSecretAndIsLeftAlone) {
  struct Case {
    const char *name;
    int table;  // -1: none
    Bytes efivar;
    UINT32 attributes;
    const char *message;
  };
  // An empty efivar means that no variable is stored, so the first two rows fail for want of a
  // seed. The last two have a usable 32-byte table and fail on the variable alone: a bad variable
  // is not replaced by a new half.
  const Case cases[] = {
      {"no seed table", -1, {}, 0, "No random seed available, not creating a boot secret."},
      {"seed table of 16 bytes", 16, {}, 0, "Random seed is available, but too short."},
      {"31-byte variable", 32, Bytes(31, 0x11), 3, "Unexpected size of BootSecret EFI variable, ignoring."},
      {"variable with runtime access", 32, Bytes(32, 0x11), 7,
       "Unexpected attributes of BootSecret EFI variable, ignoring."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fw.variables.clear();
    fs.root().children.clear();
    if (!c.efivar.empty()) set_efivar(c.efivar, c.attributes);
    zorva_efi_random_seed *t = c.table >= 0 ? install_old_table(uint32_t(c.table)) : nullptr;
    const Bytes bits = t ? Bytes(t->bits, t->bits + t->size) : Bytes();
    fw.clear_console();
    corvane::log_max_level = corvane::LOG_DEBUG;

    Bytes secret;
    EXPECT_NE(prepare(&secret), EFI_SUCCESS);
    EXPECT_EQ(secret, Bytes(32, 0));
    EXPECT_NE(console_utf8().find(c.message), std::string::npos) << console_utf8();
    // Nothing written, nothing evolved.
    if (c.efivar.empty())
      EXPECT_EQ(efivar(), nullptr);
    else
      EXPECT_EQ(efivar()->data, c.efivar);
    EXPECT_EQ(fs.find(u"\\loader\\boot-secret-mixin"), nullptr);
    if (t) EXPECT_EQ(Bytes(t->bits, t->bits + t->size), bits);
    EXPECT_FALSE(fw.secret_freed_unwiped);
    // The row's table must not reach the next round or the call after the loop.
    drop_seed_table();
  }

  // All fields are zero, so the image has no device handle. The call then succeeds and leaves the
  // output zero: EFI_SUCCESS alone does not mean that there is a secret.
  EFI_LOADED_IMAGE_PROTOCOL no_device{};
  Bytes secret(32, 0);
  EXPECT_EQ(corvane::prepare_boot_secret(&no_device, &osrel, secret.data()), EFI_SUCCESS);
  EXPECT_EQ(secret, Bytes(32, 0));
}

}  // namespace
}  // namespace state_test
