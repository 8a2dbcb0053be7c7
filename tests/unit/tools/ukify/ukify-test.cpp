// The unified-image assembler: images it writes are read by the stub's own section code,
// the same way as an image assembled with objcopy.
#include "uki-assemble.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>

#include "boot/pe.h"
#include "boot/sections.h"
#include "tests/fakes/stub/firmware-test.h"
#include "tests/pe-builder/loaded-image.h"
#include "tests/support/file-bytes.h"

using namespace corvane;
using corvane::ukify::Payload;
namespace fs = std::filesystem;

namespace {

class UkifyTest : public fake::FirmwareTest<> {};

// A stub shaped like the converter's output: code, data, .sbat, .cvmagic and .reloc, the
// headers in 0x400 bytes, image base 0.
pe_builder::Image stub_image() {
  pe_builder::Image img;
  img.sections.push_back({.name = ".text", .data = std::vector<uint8_t>(0x1234, 0xcc),
                          .characteristics = IMAGE_SCN_CNT_CODE | IMAGE_SCN_MEM_EXECUTE | IMAGE_SCN_MEM_READ});
  // The section takes 0x2000 bytes in memory but has only 0x300 bytes in the file, so comparisons
  // made over VirtualSize also cover the 0x1d00 bytes past the file data.
  img.sections.push_back({.name = ".data", .data = std::vector<uint8_t>(0x300, 0xdd), .virtual_size = 0x2000});
  img.sections.push_back(text_section(".sbat", "sbat,1,SBAT Version,sbat,1,https://example.invalid/\n"));
  // The explicit length of 39 keeps the trailing NUL in the section: 38 visible characters plus
  // the terminator. Building the string from the bare literal would stop at the NUL and drop it.
  img.sections.push_back(text_section(".cvmagic", std::string("#### LoaderInfo: corvane-stub 0.1 ####\0", 39)));
  img.sections.push_back(text_section(".reloc", std::string(12, '\0')));
  return img;
}

// Returns a value, so it can only use a non-fatal expectation; a refused assembly is reported here
// and the caller goes on with whatever is in the buffer. A test that can't continue without an
// image has to check for that itself.
std::vector<uint8_t> assemble(std::span<const uint8_t> stub, const std::vector<Payload> &payloads) {
  std::vector<uint8_t> out;
  std::string error;
  EXPECT_TRUE(ukify::assemble_uki(stub, payloads, out, error)) << error;
  return out;
}

Payload payload(std::string name, std::string_view text) { return {std::move(name), pe_builder::bytes(text)}; }

// The parser hands back a pointer into the file buffer. Copying the headers out lets the result
// outlive that buffer, which callers rely on when they pass or index a temporary.
std::vector<PeSectionHeader> headers_of(const std::vector<uint8_t> &file) {
  const PeSectionHeader *table = nullptr;
  size_t n = 0;
  EXPECT_EQ(pe_section_table_from_base(file, &table, &n, nullptr), EFI_SUCCESS);
  return {table, table + n};
}

uint32_t size_of_image(const std::vector<uint8_t> &file) {
  uint32_t v;
  // The PE header is taken to be at 0x80, where the built images have it; 24 skips the 4-byte
  // signature and the 20-byte file header to reach the optional header. Only use this on images
  // with that layout. The copy avoids reading through a possibly misaligned pointer.
  std::memcpy(&v, file.data() + 0x80 + 24 + offsetof(PeOptionalHeader64, SizeOfImage), 4);
  return v;
}

// Expects an image already laid out in memory, not the raw file, because it indexes by
// VirtualAddress. The length is VirtualSize, so any part of a section beyond its file data is
// included.
std::string section_text(const std::vector<uint8_t> &mem, const PeSectionHeader &h) {
  return std::string(reinterpret_cast<const char *>(mem.data() + h.VirtualAddress), h.VirtualSize);
}

}  // namespace

TEST_F(UkifyTest, SectionsFollowTheStubAlignedAndInOrder) {
  std::vector<uint8_t> stub = pe_builder::build(stub_image());
  // The 5000-byte payload is larger than one 0x1000 page and no multiple of 0x200, so padding in
  // the file and rounding in memory both matter: its raw size has to become 5120 while readers
  // still get 5000 bytes back.
  std::vector<uint8_t> uki = assemble(stub, {payload(".zorva", "MZkernel"), payload(".osrel", "ID=corvane\n"),
                                             payload(".cmdline", "quiet"), payload(".initrd", std::string(5000, 'r'))});
  std::vector<PeSectionHeader> h = headers_of(uki);
  ASSERT_EQ(h.size(), 9u);
  const char *order[] = {".text", ".data", ".sbat", ".cvmagic", ".reloc", ".zorva", ".osrel", ".cmdline", ".initrd"};
  for (size_t i = 0; i < h.size(); i++) {
    SCOPED_TRACE(order[i]);
    // A name that fills all 8 bytes, such as .cvmagic or .cmdline, has no terminator in the
    // header, so the length must be capped at 8.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(h[i].Name), strnlen(reinterpret_cast<const char *>(h[i].Name), 8)),
              order[i]);
    // The first five headers come from the stub and keep its own layout and flags; the alignment
    // rules below are for appended sections only.
    if (i < 5) continue;
    EXPECT_EQ(h[i].VirtualAddress % 0x1000, 0u);
    // Widened to 64 bits so that address plus size can't wrap and make an overlap look valid.
    EXPECT_GE(h[i].VirtualAddress, uint64_t{h[i - 1].VirtualAddress} + h[i - 1].VirtualSize);
    EXPECT_EQ(h[i].PointerToRawData % 0x200, 0u);
    EXPECT_EQ(h[i].SizeOfRawData % 0x200, 0u);
    EXPECT_EQ(h[i].Characteristics, IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ);
  }
  // SizeOfImage ends at the page boundary after the last section. With .initrd being 5000 (0x1388)
  // bytes at address A, the end A + 0x1388 rounds up to A + 0x2000.
  EXPECT_EQ(size_of_image(uki), (h.back().VirtualAddress + h.back().VirtualSize + 0xfffu) & ~0xfffu);

  // The stub's own sections are untouched.
  std::vector<uint8_t> stub_mem = pe_builder::load(stub), uki_mem = pe_builder::load(uki);
  std::vector<PeSectionHeader> stub_h = headers_of(stub);
  for (size_t i = 0; i < stub_h.size(); i++) EXPECT_EQ(section_text(uki_mem, h[i]), section_text(stub_mem, stub_h[i]));

  LoadedImage li(uki);
  SectionExtent s[UKI_SECTION_TABLE_SIZE] = {};
  // Without any .profile section, profile 0 still succeeds and yields the base sections.
  ASSERT_EQ(find_sections(&li.protocol, 0, s), EFI_SUCCESS);
  EXPECT_EQ(li.text(s[UKI_SECTION_ZORVA]), "MZkernel");
  EXPECT_EQ(li.text(s[UKI_SECTION_CMDLINE]), "quiet");
  EXPECT_EQ(li.text(s[UKI_SECTION_INITRD]), std::string(5000, 'r'));
  // This section was never a payload: the lookup has to find the stub's own sections next to the
  // appended ones.
  EXPECT_EQ(li.text(s[UKI_SECTION_SBAT]).substr(0, 5), "sbat,");
}

TEST_F(UkifyTest, ProfilesAndGrownHeaders) {
  // Enough sections that the table outgrows the stub's 0x400 bytes of headers: the stub's
  // section data moves further into the file.
  std::vector<Payload> payloads = {payload(".zorva", "kernel"), payload(".cmdline", "base")};
  // Makes 42 payloads, so with the stub's five there are 47 headers of 40 bytes, 1880 bytes in
  // all, which can't fit in 0x400 (1024). Each .profile opens a group, and the .cmdline pushed
  // after it belongs to that group.
  for (int k = 0; k < 20; k++) {
    payloads.push_back(payload(".profile", "ID=p" + std::to_string(k)));
    payloads.push_back(payload(".cmdline", "cmdline-" + std::to_string(k)));
  }
  std::vector<uint8_t> stub = pe_builder::build(stub_image());
  std::vector<uint8_t> uki = assemble(stub, payloads);
  std::vector<PeSectionHeader> h = headers_of(uki);
  ASSERT_EQ(h.size(), 5 + payloads.size());
  EXPECT_GT(h[0].PointerToRawData, headers_of(stub)[0].PointerToRawData);

  std::vector<uint8_t> stub_mem = pe_builder::load(stub), uki_mem = pe_builder::load(uki);
  std::vector<PeSectionHeader> stub_h = headers_of(stub);
  // The file offsets have changed, but addresses baked into the code must still hold, so the
  // loaded contents have to match.
  for (size_t i = 0; i < stub_h.size(); i++) EXPECT_EQ(section_text(uki_mem, h[i]), section_text(stub_mem, stub_h[i]));

  LoadedImage li(uki);
  // The first, a middle and the last profile. Each one's .cmdline replaces the base group's
  // "base", while .zorva, which no profile carries, falls back to the base group.
  for (uint32_t k : {0u, 7u, 19u}) {
    SCOPED_TRACE(k);
    SectionExtent s[UKI_SECTION_TABLE_SIZE] = {};
    ASSERT_EQ(find_sections(&li.protocol, k, s), EFI_SUCCESS);
    EXPECT_EQ(li.text(s[UKI_SECTION_CMDLINE]), "cmdline-" + std::to_string(k));
    EXPECT_EQ(li.text(s[UKI_SECTION_PROFILE]), "ID=p" + std::to_string(k));
    EXPECT_EQ(li.text(s[UKI_SECTION_ZORVA]), "kernel");
  }
  SectionExtent s[UKI_SECTION_TABLE_SIZE] = {};
  // Twenty profiles are numbered 0 to 19, so 20 is the first index past the end.
  EXPECT_EQ(find_sections(&li.protocol, 20, s), EFI_NOT_FOUND);
}

TEST_F(UkifyTest, RefusesWhatTheStubCouldNotUse) {
  pe_builder::Image signed_img = stub_image();
  // A non-zero security directory entry is what marks a PE image as signed.
  signed_img.data_directories[IMAGE_DIRECTORY_ENTRY_SECURITY] = {0x8000, 0x400};
  pe_builder::Image pe32 = stub_image();
  pe32.magic = IMAGE_NT_OPTIONAL_HDR32_MAGIC;
  std::vector<uint8_t> stub = pe_builder::build(stub_image());
  std::vector<uint8_t> not_pe(stub);
  not_pe[0] = 'X';

  struct Case {
    const char *what;
    std::vector<uint8_t> stub;
    std::vector<Payload> payloads;
    const char *error;
  };
  // Each case pairs an input with a fragment of the expected message. The truncated stub keeps the
  // PE header at 0x80 but is cut at 0x100, inside the optional header. ".zorvakern" is 10 bytes
  // long against a limit of 8. The .sbat case shows that the stub's own sections count as part of
  // the base group, so a single payload can already be a duplicate.
  const Case cases[] = {
      {"signed stub", pe_builder::build(signed_img), {payload(".zorva", "k")}, "signed"},
      {"PE32 stub", pe_builder::build(pe32), {payload(".zorva", "k")}, "PE32+"},
      {"not a PE image", not_pe, {payload(".zorva", "k")}, "MZ"},
      {"truncated stub", std::vector<uint8_t>(stub.begin(), stub.begin() + 0x100), {}, "outside the file"},
      {"name too long", stub, {payload(".zorvakern", "k")}, "1 to 8 bytes"},
      {"empty name", stub, {payload("", "k")}, "1 to 8 bytes"},
      {"empty file", stub, {payload(".initrd", "")}, "empty"},
      {"twice in the base group", stub, {payload(".cmdline", "a"), payload(".cmdline", "b")}, "twice"},
      {"shadowed by the stub's own", stub, {payload(".sbat", "x")}, "twice"},
      {"twice in one profile", stub,
       {payload(".profile", "1"), payload(".cmdline", "a"), payload(".cmdline", "b")}, "twice"},
      {"a PE image that is no stub", pe_builder::build(pe_builder::Image{}), {payload(".zorva", "k")},
       "not a corvane-stub image"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_FALSE(ukify::assemble_uki(c.stub, c.payloads, out, error));
    // Matching on a fragment makes sure the input was refused for the intended reason and not by
    // some earlier check.
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }

  // Several devicetrees and firmware blobs per group, for the stub to choose by hardware id;
  // they stay in the order given.
  {
    std::vector<Payload> payloads = {payload(".dtbauto", "a"), payload(".dtbauto", "b"), payload(".efifw", "c"),
                                     payload(".efifw", "d"), payload(".profile", "1"), payload(".dtbauto", "e"),
                                     payload(".dtbauto", "f")};
    std::vector<uint8_t> out;
    std::string error;
    ASSERT_TRUE(ukify::assemble_uki(stub, payloads, out, error)) << error;
    const PeSectionHeader *table = nullptr;
    size_t n = 0;
    ASSERT_EQ(pe_section_table_from_base(out, &table, &n, nullptr), EFI_SUCCESS);
    ASSERT_GE(n, payloads.size());
    for (size_t i = 0; i < payloads.size(); i++) {
      // Payloads take the last entries of the table. With five stub sections and seven payloads n
      // is 12, so payload 0 is at index 5.
      const PeSectionHeader &h = table[n - payloads.size() + i];
      // The length comes from the payload, since .dtbauto and .profile fill the whole name field
      // and leave no room for a terminator.
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(h.Name), payloads[i].name.size()), payloads[i].name);
      // Each payload is one distinct byte, so its first byte in the file tells which of several
      // sections with the same name this is.
      EXPECT_EQ(out[h.PointerToRawData], payloads[i].data[0]) << i;
    }
  }

  // The same name in different groups is what profiles are for.
  std::vector<uint8_t> out;
  std::string error;
  EXPECT_TRUE(ukify::assemble_uki(stub, std::vector<Payload>{payload(".cmdline", "a"), payload(".profile", "1"),
                                                             payload(".cmdline", "b")},
                                  out, error))
      << error;
}

TEST_F(UkifyTest, PayloadsContinueTheProfileAStubAlreadyCarries) {
  // The stub's own .sbat is in its base group; after its .profile a payload may name it again.
  pe_builder::Image img = stub_image();
  // As the last section of the stub, this .profile leaves its group open: sections appended after
  // it join profile 0 instead of the base group.
  img.sections.push_back(text_section(".profile", "ID=stub-profile"));
  const std::vector<uint8_t> stub = pe_builder::build(img);
  const std::string sbat = "sbat,1,SBAT Version,sbat,1,https://example.invalid/\ncorvane-profile,1\n";
  std::vector<uint8_t> uki = assemble(stub, {payload(".zorva", "kernel"), payload(".sbat", sbat)});
  ASSERT_FALSE(uki.empty());

  LoadedImage li(uki);
  SectionExtent s[UKI_SECTION_TABLE_SIZE] = {};
  ASSERT_EQ(find_sections(&li.protocol, 0, s), EFI_SUCCESS);
  EXPECT_EQ(li.text(s[UKI_SECTION_PROFILE]), "ID=stub-profile");
  // Both the base group and the profile now have a .sbat, and the profile's own must win.
  EXPECT_EQ(li.text(s[UKI_SECTION_SBAT]), sbat);
  EXPECT_EQ(li.text(s[UKI_SECTION_ZORVA]), "kernel");

  // Within that group a name still appears once.
  std::vector<uint8_t> out;
  std::string error;
  // The first .sbat is accepted because the stub's copy is in another group; it is the second that
  // triggers the refusal.
  EXPECT_FALSE(ukify::assemble_uki(stub, std::vector<Payload>{payload(".sbat", "a"), payload(".sbat", "b")}, out,
                                   error));
  EXPECT_NE(error.find("twice"), std::string::npos) << error;
}

namespace {

// Owns a fresh directory for one scope. The destructor deletes it with its contents, also when a
// fatal assertion returns early from the test.
struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/ukify-test-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path write(const std::string &name, std::span<const uint8_t> data) const {
    fs::path p = path / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the path is handed to another process.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char *>(data.data()), data.size());
    return p;
  }
};

using support::read_file;

int run(const std::string &cmd) {
  // system() returns a wait status, not an exit code, and has to be unpacked: exit code 2 comes
  // out as 2, while a command killed by a signal gives -1.
  int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// The exit status and what the command wrote to stderr and stdout.
std::pair<int, std::string> run_output(const std::string &cmd) {
  // Redirecting stderr into the pipe lets callers search error messages and normal output as one
  // text.
  FILE *p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return {-1, ""};
  std::string output;
  char buffer[256];
  while (size_t n = fread(buffer, 1, sizeof(buffer), p)) output.append(buffer, n);
  int rc = pclose(p);
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, output};
}

// The same payload read from two images, one written by ukify and one by objcopy.
void expect_objcopy_image_reads_the_same(UkifyTest *, const std::vector<uint8_t> &stub) {
  TempDir dir;
  const std::vector<Payload> payloads = {payload(".zorva", "MZ-kernel-image"), payload(".osrel", "ID=corvane\n"),
                                         payload(".cmdline", "console=ttyS0"), payload(".uname", "6.1.0-test"),
                                         payload(".profile", "ID=debug")};
  std::vector<uint8_t> uki = assemble(stub, payloads);
  std::vector<PeSectionHeader> placed = headers_of(uki);
  uint64_t image_base;
  uint32_t lfanew;
  // The header offset is read from the DOS header rather than assumed to be 0x80, because this
  // helper is also given a stub read from disk.
  std::memcpy(&lfanew, stub.data() + 0x3c, 4);
  std::memcpy(&image_base, stub.data() + lfanew + 24 + offsetof(PeOptionalHeader64, ImageBase), 8);

  fs::path stub_path = dir.write("stub.efi", stub);
  std::string cmd = GNU_OBJCOPY;
  // Index of the first payload section, the stub's own sections coming before it.
  const size_t first = placed.size() - payloads.size();
  for (size_t i = 0; i < payloads.size(); i++) {
    fs::path f = dir.write("payload" + std::to_string(i), payloads[i].data);
    char vma[32];
    // objcopy expects absolute addresses while the section header holds one relative to the image
    // base. With a base of 0x140000000 and a section at 0x5000 the argument is 0x140005000; with
    // the synthetic stub's base of 0 both are equal. Reusing ukify's placement is what makes the
    // memory offsets comparable below.
    std::snprintf(vma, sizeof(vma), "0x%llx",
                  static_cast<unsigned long long>(image_base + placed[first + i].VirtualAddress));
    cmd += " --add-section " + payloads[i].name + "=" + f.string() + " --set-section-flags " + payloads[i].name +
           "=data,readonly --change-section-vma " + payloads[i].name + "=" + vma;
  }
  fs::path objcopied = dir.path / "objcopy.efi";
  cmd += " " + stub_path.string() + " " + objcopied.string();
  ASSERT_EQ(run(cmd), 0) << cmd;

  LoadedImage by_ukify(uki), by_objcopy(read_file(objcopied));
  // UINT32_MAX stands for no profile: only the base group is read, so .profile is reported absent.
  for (uint32_t profile : {0u, UINT32_MAX}) {
    SCOPED_TRACE(profile);
    SectionExtent a[UKI_SECTION_TABLE_SIZE] = {}, b[UKI_SECTION_TABLE_SIZE] = {};
    ASSERT_EQ(find_sections(&by_ukify.protocol, profile, a), EFI_SUCCESS);
    ASSERT_EQ(find_sections(&by_objcopy.protocol, profile, b), EFI_SUCCESS);
    for (size_t i = 0; i < UKI_SECTION_COUNT; i++) {
      SCOPED_TRACE(UKI_SECTION_NAMES[i]);
      EXPECT_EQ(by_ukify.text(a[i]), by_objcopy.text(b[i]));
      // Only memory offsets are compared; the two tools are free to place the data differently
      // within the file.
      EXPECT_EQ(a[i].memory_offset, b[i].memory_offset);
    }
    EXPECT_EQ(by_ukify.text(a[UKI_SECTION_CMDLINE]), "console=ttyS0");
    EXPECT_EQ(by_ukify.text(a[UKI_SECTION_PROFILE]), profile == 0 ? "ID=debug" : "<absent>");
  }
}

}  // namespace

TEST_F(UkifyTest, ObjcopyAssembledImageReadsTheSame) {
  if (std::string(GNU_OBJCOPY).empty()) GTEST_SKIP() << "GNU objcopy not found";
  // A fatal assertion inside the helper returns only from the helper, so the comparison with the
  // bare stub still runs afterwards.
  expect_objcopy_image_reads_the_same(this, pe_builder::build(stub_image()));

  fs::path bare = fs::path(CORVANE_OUT) / "corvane-stub-bare.efi";
  // The bare stub is a build product that may not exist. The test then passes on the synthetic
  // stub alone and says so in its output.
  if (!fs::exists(bare)) {
    std::printf("%s not built; checked the synthetic stub only\n", bare.c_str());
    return;
  }
  SCOPED_TRACE("corvane-stub-bare.efi");
  expect_objcopy_image_reads_the_same(this, read_file(bare));
}

TEST_F(UkifyTest, CommandLine) {
  TempDir dir;
  std::vector<uint8_t> stub = pe_builder::build(stub_image());
  fs::path stub_path = dir.write("stub.efi", stub);
  fs::path kernel = dir.write("kernel", pe_builder::bytes("MZkernel"));
  fs::path cmdline = dir.write("cmdline", pe_builder::bytes("quiet"));
  fs::path profile = dir.write("profile", pe_builder::bytes("ID=one"));
  fs::path out = dir.path / "uki.efi";
  const std::string tool = UKIFY_TOOL;

  // Exit codes follow one scheme: 0 for success, 2 for a command line that is wrong in itself, 1
  // when a well-formed request fails. Hence ".zorva" without "=" gives 2, but
  // ".zorva=/nonexistent" gives 1.
  EXPECT_EQ(run(tool + " --help"), 0);
  EXPECT_EQ(run(tool + " --stub " + stub_path.string()), 2);  // no -o
  EXPECT_EQ(run(tool + " -o " + out.string()), 2);            // no --stub
  EXPECT_EQ(run(tool + " --stub " + stub_path.string() + " --section .zorva -o " + out.string()), 2);
  EXPECT_EQ(run(tool + " --stub " + stub_path.string() + " --section .zorva=/nonexistent -o " + out.string()), 1);
  EXPECT_EQ(run(tool + " --bogus"), 2);

  // Each failure names what is wrong and where.
  fs::path not_a_stub = dir.write("kernel.efi", pe_builder::build(pe_builder::Image{}));
  // The overlong name exits with 2 and quotes the whole --section argument, so it counts as a
  // usage error, whereas the unusable stub and the unwritable output exit with 1.
  const struct {
    std::string args;
    int status;
    std::string text;
  } failures[] = {
      {"--stub " + not_a_stub.string() + " --section .zorva=" + kernel.string() + " -o " + out.string(), 1,
       "not a corvane-stub image"},
      {"--stub " + stub_path.string() + " --section .zorvakern=" + kernel.string() + " -o " + out.string(), 2,
       "--section '.zorvakern=" + kernel.string() + "': section name '.zorvakern' must be 1 to 8 bytes long"},
      {"--stub " + stub_path.string() + " --section .zorva=" + kernel.string() + " -o " +
           (dir.path / "missing" / "uki.efi").string(),
       1, "cannot write " + (dir.path / "missing" / "uki.efi").string() + ": No such file or directory"},
  };
  for (const auto &f : failures) {
    SCOPED_TRACE(f.args);
    auto [status, output] = run_output(tool + " " + f.args);
    EXPECT_EQ(status, f.status);
    EXPECT_NE(output.find(f.text), std::string::npos) << output;
    EXPECT_EQ(output.find(stub_path.string() + ":"), std::string::npos) << "the stub is not to blame: " << output;
  }

  ASSERT_EQ(run(tool + " --stub " + stub_path.string() + " --section .zorva=" + kernel.string() +
                " --profile " + profile.string() + " --section .cmdline=" + cmdline.string() + " -o " + out.string()),
            0);
  // The tool must write byte for byte what the library produces. This also fixes the meaning of
  // argument order: --profile becomes a .profile section, and the --section after it lands in that
  // profile.
  EXPECT_EQ(read_file(out), assemble(stub, {payload(".zorva", "MZkernel"), payload(".profile", "ID=one"),
                                            payload(".cmdline", "quiet")}));
}

namespace {

// The add-on base carries its sections where the stub's own add-on path reads them, and
// its one instruction sequence returns EFI_UNSUPPORTED (read back by objdump).
TEST_F(UkifyTest, AddonOnOurMinimalBase) {
  TempDir dir;
  fs::path cmdline = dir.write("cmdline", pe_builder::bytes("quiet"));
  fs::path initrd = dir.write("initrd", pe_builder::bytes("RD"));
  fs::path out = dir.path / "x.addon.efi";
  const std::string tool = UKIFY_TOOL;
  // --addon brings its own base image, so combining it with --stub is a usage error.
  EXPECT_EQ(run(tool + " --addon --stub " + out.string() + " -o " + out.string()), 2);
  ASSERT_EQ(run(tool + " --addon --section .cmdline=" + cmdline.string() + " --section .initrd=" + initrd.string() +
                " -o " + out.string()),
            0);
  std::vector<uint8_t> addon = read_file(out);
  std::vector<uint8_t> expected;
  std::string error;
  const std::vector<Payload> payloads = {payload(".cmdline", "quiet"), payload(".initrd", "RD")};
  ASSERT_TRUE(ukify::assemble_addon(payloads, expected, error)) << error;
  EXPECT_EQ(addon, expected);

  // Starts out true so that the check below passes only if the call really wrote false.
  bool has_signature = true;
  ASSERT_EQ(pe_buffer_has_signature(addon, &has_signature), EFI_SUCCESS);
  EXPECT_FALSE(has_signature);
  SectionExtent sections[UKI_SECTION_TABLE_SIZE] = {};
  ASSERT_EQ(pe_buffer_locate_sections(addon, sections), EFI_SUCCESS);
  // The add-on is parsed as a plain file buffer and never loaded, so its text is found by file
  // offset and file size, not by memory offset.
  auto text = [&](UkiSection s) {
    return std::string(reinterpret_cast<const char *>(addon.data() + sections[s].file_offset), sections[s].file_size);
  };
  EXPECT_EQ(text(UKI_SECTION_CMDLINE), "quiet");
  EXPECT_EQ(text(UKI_SECTION_INITRD), "RD");
  EXPECT_FALSE(section_present(sections[UKI_SECTION_ZORVA]));

  FILE *p = popen(("objdump -d -M intel " + out.string() + " 2>/dev/null").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string listing;
  char buf[256];
  while (fgets(buf, sizeof(buf), p)) listing += buf;
  pclose(p);
  // EFI_UNSUPPORTED is error code 3 with the top bit set, and rax is the return register. An empty
  // listing, as when objdump is not installed, fails here too.
  EXPECT_NE(listing.find("movabs rax,0x8000000000000003"), std::string::npos) << listing;
  EXPECT_NE(listing.find("ret"), std::string::npos) << listing;
}

}  // namespace
