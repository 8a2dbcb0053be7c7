// The Authenticode digest against an independent implementation (efitools), the files it
// refuses, and SHA-256 lookups in signature lists.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "boot/authenticode.h"
#include "fundamental/sha256.h"
#include "tests/unit/boot/addon-fixture.h"

namespace addon_test {
namespace {

using Authenticode = fake::FirmwareTest<>;

// Raw-data fields of a section header inside a file.
struct PeSectionHeaderBytes {
  uint8_t *h;
  uint32_t raw_size() const { return get(16); }
  uint32_t raw_offset() const { return get(20); }
  void set_raw(uint32_t offset, uint32_t size) {
    std::memcpy(h + 20, &offset, 4);
    std::memcpy(h + 16, &size, 4);
  }
  uint32_t get(size_t at) const {
    uint32_t v;
    std::memcpy(&v, h + at, 4);
    return v;
  }
};

Bytes digest_of(const Bytes &file, EFI_STATUS *status = nullptr) {
  Bytes d(32);
  EFI_STATUS s = corvane::pe_buffer_authenticode_sha256(file, d.data());
  if (status) *status = s;
  return s == EFI_SUCCESS ? d : Bytes{};
}

// Files whose digest is worth comparing: section data out of table order, trailing data, a
// certificate table, a PE32 header.
std::vector<std::pair<std::string, Bytes>> sample_files() {
  std::vector<std::pair<std::string, Bytes>> files;
  files.emplace_back("plain", cmdline_addon("quiet"));
  {
    // The section table lists the data in the other order than the file holds it.
    Bytes f = addon_file({section(".cmdline", std::string(700, 'c')), section(".initrd", "rd")});
    uint32_t lfanew;
    std::memcpy(&lfanew, f.data() + 0x3c, 4);
    uint8_t *table = f.data() + lfanew + 24 + 240;
    std::swap_ranges(table + 40, table + 80, table + 80);
    files.emplace_back("sections out of order", f);
  }
  {
    Bytes f = cmdline_addon("tail");
    f.insert(f.end(), {1, 2, 3, 4, 5, 6, 7, 8});  // signing tools pad to 8 bytes; keep it whole
    files.emplace_back("data after the sections", f);
  }
  files.emplace_back("certificate table", signed_copy(cmdline_addon("signed")));
  {
    pe_builder::Image img;
    img.magic = corvane::IMAGE_NT_OPTIONAL_HDR32_MAGIC;
    img.machine = corvane::IMAGE_FILE_MACHINE_AMD64;
    img.sections.push_back({.name = ".initrd", .data = Bytes(5000, 0x33)});
    files.emplace_back("PE32", pe_builder::build(img));
  }
  return files;
}

TEST_F(Authenticode, MatchesHashToEfiSigList) {
#ifndef HASH_TO_EFI_SIG_LIST
  GTEST_SKIP() << "hash-to-efi-sig-list (efitools) is not installed";
#else
  std::string dir = ::testing::TempDir();
  for (const auto &[what, file] : sample_files()) {
    SCOPED_TRACE(what);
    std::string in = dir + "/authenticode.efi", out = dir + "/authenticode.esl";
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char *>(file.data()), file.size());
    std::string cmd = std::string(HASH_TO_EFI_SIG_LIST) + " " + in + " " + out + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream esl(out, std::ios::binary);
    Bytes list((std::istreambuf_iterator<char>(esl)), std::istreambuf_iterator<char>());
    ASSERT_EQ(list.size(), 28u + 16 + 32);
    EXPECT_EQ(digest_of(file), Bytes(list.begin() + 44, list.end()));
    // The tool's list is a well-formed dbx that revokes exactly this file.
    Bytes d = digest_of(file);
    EXPECT_EQ(corvane::signature_list_has_sha256(list, d.data()),
              corvane::SignatureListMatch::listed);
  }
#endif
}

TEST_F(Authenticode, RefusesFilesItCannotHashWhole) {
  Bytes base = cmdline_addon("x");
  uint32_t lfanew;
  std::memcpy(&lfanew, base.data() + 0x3c, 4);
  const size_t cert_entry = lfanew + 24 + 112 + 4 * 8;
  const struct {
    const char *what;
    std::function<void(Bytes &)> damage;
  } cases[] = {
      {"section past the end", [](Bytes &f) { f.resize(f.size() - 1); }},
      {"trailing bytes fewer than the certificate table",
       [&](Bytes &f) {
         f.insert(f.end(), 8, 0);
         uint32_t entry[2] = {static_cast<uint32_t>(f.size() - 8), 16};
         std::memcpy(f.data() + cert_entry, entry, 8);
       }},
      {"SizeOfHeaders beyond the file", [&](Bytes &f) { uint32_t v = 0x7fffffff; std::memcpy(f.data() + lfanew + 0x54, &v, 4); }},
      {"no MZ", [](Bytes &f) { f[0] = 'X'; }},
  };
  for (const auto &c : cases) {
    Bytes f = base;
    c.damage(f);
    EFI_STATUS s;
    digest_of(f, &s);
    EXPECT_EQ(s, EFI_LOAD_ERROR) << c.what;
  }
  // What cannot be hashed counts as revoked.
  corvane::TofuContext ctx{};
  Bytes f = base;
  f.resize(f.size() - 1);
  EXPECT_TRUE(corvane::addon_revoked(&ctx, f, u"\\x.addon.efi"));
  EXPECT_NE(console_utf8().find("Unable to calculate Authenticode hash of addon '\\x.addon.efi', not trusting it: Load error"),
            std::string::npos);
  EXPECT_FALSE(corvane::addon_revoked(&ctx, base, u"\\x.addon.efi"));
}

// Two sections at one file offset are hashed in table order, each counted in full.
TEST_F(Authenticode, EqualRawOffsetsKeepTableOrder) {
  Bytes f = addon_file({section(".a", "first"), section(".b", "second")});
  uint32_t lfanew, size_of_headers;
  std::memcpy(&lfanew, f.data() + 0x3c, 4);
  std::memcpy(&size_of_headers, f.data() + lfanew + 0x54, 4);
  uint8_t *table = f.data() + lfanew + 24 + 240;
  PeSectionHeaderBytes a{table + 40}, b{table + 80};
  b.set_raw(a.raw_offset(), 0x100);  // .b now starts where .a does, shorter
  const uint32_t a_off = a.raw_offset(), a_size = a.raw_size();
  f.resize(a_off + a_size);  // nothing after .a's data

  // Headers without CheckSum and the certificate-table entry, .text, .a, then .b.
  const size_t cert_entry = lfanew + 24 + 112 + 32;
  Bytes expected_input(f.begin(), f.begin() + lfanew + 0x58);
  expected_input.insert(expected_input.end(), f.begin() + lfanew + 0x5c, f.begin() + cert_entry);
  expected_input.insert(expected_input.end(), f.begin() + cert_entry + 8, f.begin() + size_of_headers);
  PeSectionHeaderBytes text{table};
  expected_input.insert(expected_input.end(), f.begin() + text.raw_offset(), f.begin() + text.raw_offset() + text.raw_size());
  expected_input.insert(expected_input.end(), f.begin() + a_off, f.begin() + a_off + a_size);
  expected_input.insert(expected_input.end(), f.begin() + a_off, f.begin() + a_off + 0x100);
  Bytes expected(32);
  corvane::Sha256Ctx ctx;
  corvane::sha256_init_ctx(&ctx);
  corvane::sha256_process_bytes(expected_input.data(), expected_input.size(), &ctx);
  corvane::sha256_finish_ctx(&ctx, expected.data());
  EXPECT_EQ(digest_of(f), expected);
}

Bytes list(const EFI_GUID &type, uint32_t header_size, uint32_t signature_size,
           std::vector<Bytes> entries, int32_t size_adjust = 0) {
  Bytes l(28, 0);
  std::memcpy(l.data(), &type, 16);
  l.resize(28 + header_size, 0);
  for (const Bytes &e : entries) l.insert(l.end(), e.begin(), e.end());
  uint32_t size = static_cast<uint32_t>(l.size() + size_adjust);
  std::memcpy(l.data() + 16, &size, 4);
  std::memcpy(l.data() + 20, &header_size, 4);
  std::memcpy(l.data() + 24, &signature_size, 4);
  return l;
}

TEST_F(Authenticode, SignatureLists) {
  const Bytes digest(32, 0xab), other(32, 0xcd);
  auto entry = [](const Bytes &d) {
    Bytes e(16, 0x01);
    e.insert(e.end(), d.begin(), d.end());
    return e;
  };
  const EFI_GUID x509 = {0xa5c059a1, 0x94e4, 0x4aa7, {0x87, 0xb5, 0xab, 0x15, 0x5c, 0x2b, 0xf0, 0x72}};
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes r;
    for (const Bytes &p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
  };
  using M = corvane::SignatureListMatch;
  const Bytes sha = list(corvane::EFI_CERT_SHA256_GUID, 0, 48, {entry(other), entry(digest)});
  const struct {
    const char *what;
    Bytes data;
    M expected;
  } cases[] = {
      {"empty", {}, M::not_listed},
      {"second entry", sha, M::listed},
      {"after another type", cat({list(x509, 0, 20, {Bytes(20, 9)}), sha}), M::listed},
      {"not there", list(corvane::EFI_CERT_SHA256_GUID, 0, 48, {entry(other)}), M::not_listed},
      {"other type holds the bytes", list(x509, 0, 48, {entry(digest)}), M::not_listed},
      {"with a signature header", list(corvane::EFI_CERT_SHA256_GUID, 8, 48, {entry(digest)}), M::listed},
      {"list size below the header", cat({list(x509, 0, 20, {Bytes(20, 9)}, -30), sha}), M::malformed},
      {"list size past the end", list(corvane::EFI_CERT_SHA256_GUID, 0, 48, {entry(digest)}, 1), M::malformed},
      {"header size past the list", [&] { Bytes l = list(corvane::EFI_CERT_SHA256_GUID, 0, 48, {entry(digest)});
                                           uint32_t h = 49;  // the body size would underflow
                                           std::memcpy(l.data() + 20, &h, 4);
                                           return l; }(), M::malformed},
      {"partial entry", list(corvane::EFI_CERT_SHA256_GUID, 0, 48, {entry(digest), Bytes(5, 0)}), M::malformed},
      {"trailing bytes", cat({sha, Bytes(3, 0)}), M::malformed},
      {"signature size 0", list(x509, 0, 0, {Bytes(4, 0)}), M::malformed},
  };
  for (const auto &c : cases)
    EXPECT_EQ(corvane::signature_list_has_sha256(c.data, digest.data()), c.expected) << c.what;
}

}  // namespace
}  // namespace addon_test
