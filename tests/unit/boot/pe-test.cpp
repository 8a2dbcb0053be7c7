// PE header checks, the section table and locating sections by name.
#include "boot/pe.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>

#include "tests/fakes/stub/firmware-test.h"
#include "tests/pe-builder/loaded-image.h"

using namespace corvane;
using pe_builder::Image;
using pe_builder::Section;

namespace {

class PeTest : public fake::FirmwareTest<> {};

const DosHeader *dos_of(const std::vector<uint8_t> &file) { return reinterpret_cast<const DosHeader *>(file.data()); }
const PeHeader64 *pe_of(const std::vector<uint8_t> &file) {
  uint32_t lfanew;
  std::memcpy(&lfanew, file.data() + 0x3c, 4);
  return reinterpret_cast<const PeHeader64 *>(file.data() + lfanew);
}

Image one_section_image() {
  Image img;
  img.sections.push_back(text_section(".zorva", "kernel"));
  return img;
}

struct TableOf {
  const PeSectionHeader *table = nullptr;
  size_t n = 0;
  uint32_t size_of_image = 0;
};

TableOf table_of(std::span<const uint8_t> buf) {
  TableOf t;
  EXPECT_EQ(pe_section_table_from_base(buf, &t.table, &t.n, &t.size_of_image), EFI_SUCCESS);
  return t;
}

}  // namespace

TEST_F(PeTest, VerifyPeChecksHeaderFields) {
  struct Case {
    const char *what;
    uint16_t magic;
    uint16_t optional_size;  // 0: the whole header
    uint32_t n_dirs;
    uint16_t machine;
    uint16_t n_sections;  // 0xffff: as built
    bool allow_compat;
    bool expected;
  };
  const Case cases[] = {
      {"PE32+", 0x20b, 0, 16, IMAGE_FILE_MACHINE_AMD64, 0xffff, false, true},
      {"PE32+ with six directories", 0x20b, 0xa0, 6, IMAGE_FILE_MACHINE_AMD64, 0xffff, false, true},
      {"PE32+ optional header one byte short", 0x20b, 0x9f, 6, IMAGE_FILE_MACHINE_AMD64, 0xffff, false, false},
      {"PE32+ with five directories", 0x20b, 0xa0, 5, IMAGE_FILE_MACHINE_AMD64, 0xffff, false, false},
      {"PE32 with six directories", 0x10b, 0x90, 6, IMAGE_FILE_MACHINE_AMD64, 0xffff, false, true},
      {"PE32 optional header 0x8f", 0x10b, 0x8f, 6, IMAGE_FILE_MACHINE_AMD64, 0xffff, false, false},
      {"PE32 with five directories", 0x10b, 0x90, 5, IMAGE_FILE_MACHINE_AMD64, 0xffff, false, false},
      {"unknown magic", 0x107, 0, 16, IMAGE_FILE_MACHINE_AMD64, 0xffff, false, false},
      {"machine 0 without compatibility", 0x20b, 0, 16, IMAGE_FILE_MACHINE_UNKNOWN, 0xffff, false, false},
      {"machine 0 with compatibility", 0x20b, 0, 16, IMAGE_FILE_MACHINE_UNKNOWN, 0xffff, true, true},
      {"i386 even with compatibility", 0x20b, 0, 16, IMAGE_FILE_MACHINE_I386, 0xffff, true, false},
      {"no sections", 0x20b, 0, 16, IMAGE_FILE_MACHINE_AMD64, 0, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Image img = one_section_image();
    img.magic = c.magic;
    if (c.optional_size) img.size_of_optional_header = c.optional_size;
    img.number_of_rva_and_sizes = c.n_dirs;
    img.machine = c.machine;
    if (c.n_sections != 0xffff) img.number_of_sections = c.n_sections;
    std::vector<uint8_t> file = pe_builder::build(img);
    EXPECT_EQ(verify_pe(dos_of(file), pe_of(file), c.allow_compat), c.expected);
  }

  std::vector<uint8_t> file = pe_builder::build(one_section_image());
  file[0x80 + 2] = 'X';  // "PE\0\0" -> "PEX\0"
  EXPECT_FALSE(verify_pe(dos_of(file), pe_of(file), true));
}

TEST_F(PeTest, SectionTableFromBase) {
  Image img = one_section_image();
  img.sections.push_back(text_section(".osrel", "ID=test"));
  std::vector<uint8_t> file = pe_builder::build(img);
  TableOf t = table_of(file);
  EXPECT_EQ(t.n, 2u);
  EXPECT_EQ(t.size_of_image, 0x3000u);
  EXPECT_EQ(std::memcmp(t.table[1].Name, ".osrel\0\0", 8), 0);

  // The size-of-image output is optional.
  EXPECT_EQ(pe_section_table_from_base(file, &t.table, &t.n, nullptr), EFI_SUCCESS);
}

TEST_F(PeTest, SectionTableFromBaseRefusesDamagedHeaders) {
  constexpr size_t PE = 0x80;
  auto patch16 = [](std::vector<uint8_t> &f, size_t at, uint16_t v) { std::memcpy(f.data() + at, &v, 2); };
  auto patch32 = [](std::vector<uint8_t> &f, size_t at, uint32_t v) { std::memcpy(f.data() + at, &v, 4); };
  struct Case {
    const char *what;
    std::function<void(std::vector<uint8_t> &)> damage;
  };
  const Case cases[] = {
      {"shorter than a DOS header", [](auto &f) { f.resize(63); }},
      {"no MZ", [](auto &f) { f[0] = 'Z'; }},
      {"e_lfanew inside the DOS header", [&](auto &f) { patch32(f, 0x3c, 0x3c); }},
      {"e_lfanew past the end", [&](auto &f) { patch32(f, 0x3c, static_cast<uint32_t>(f.size() + 1)); }},
      {"e_lfanew at the end", [&](auto &f) { patch32(f, 0x3c, static_cast<uint32_t>(f.size())); }},
      {"fewer than 0x108 bytes after e_lfanew", [](auto &f) { f.resize(PE + 0x107); }},
      {"PE header rejected by verify_pe", [&](auto &f) { patch16(f, PE + 4, IMAGE_FILE_MACHINE_UNKNOWN); }},
      {"section count past the end", [&](auto &f) { patch16(f, PE + 6, 0xffff); }},
      {"optional header size past the end", [&](auto &f) { patch16(f, PE + 20, 0xfff0); }},
      {"section table cut by one byte", [](auto &f) { f.resize(PE + 0x108 + 40 - 1); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> file = pe_builder::build(one_section_image());
    c.damage(file);
    // The buffer ends exactly at its size, so ASan catches any read past it.
    std::vector<uint8_t> buf(file);
    const PeSectionHeader *table = nullptr;
    size_t n = 99;
    EXPECT_EQ(pe_section_table_from_base(buf, &table, &n, nullptr), EFI_LOAD_ERROR);
    EXPECT_EQ(n, 99u);  // outputs untouched on failure
  }
}

TEST_F(PeTest, DataDirectoryAndSignature) {
  Image img = one_section_image();
  img.data_directories[IMAGE_DIRECTORY_ENTRY_SECURITY] = {0x2000, 0x100};
  img.data_directories[IMAGE_DIRECTORY_ENTRY_DEBUG] = {0x3000, 0x1c};
  std::vector<uint8_t> signed_file = pe_builder::build(img);
  bool has = false;
  EXPECT_EQ(pe_buffer_has_signature(signed_file, &has), EFI_SUCCESS);
  EXPECT_TRUE(has);
  EXPECT_EQ(pe_data_directory(pe_of(signed_file), IMAGE_DIRECTORY_ENTRY_SECURITY).Size, 0x100u);

  // Six declared directories: entry 6 reads as empty although the bytes are there.
  img.number_of_rva_and_sizes = 6;
  std::vector<uint8_t> six = pe_builder::build(img);
  EXPECT_EQ(pe_data_directory(pe_of(six), IMAGE_DIRECTORY_ENTRY_DEBUG).Size, 0u);
  EXPECT_EQ(pe_data_directory(pe_of(six), IMAGE_DIRECTORY_ENTRY_SECURITY).Size, 0x100u);

  // PE32 keeps its directories 16 bytes earlier.
  img.magic = IMAGE_NT_OPTIONAL_HDR32_MAGIC;
  img.number_of_rva_and_sizes = 16;
  std::vector<uint8_t> pe32 = pe_builder::build(img);
  EXPECT_EQ(pe_data_directory(pe_of(pe32), IMAGE_DIRECTORY_ENTRY_SECURITY).VirtualAddress, 0x2000u);

  std::vector<uint8_t> plain = pe_builder::build(one_section_image());
  EXPECT_EQ(pe_buffer_has_signature(plain, &has), EFI_SUCCESS);
  EXPECT_FALSE(has);

  plain[1] = 'X';
  EXPECT_EQ(pe_buffer_has_signature(plain, &has), EFI_LOAD_ERROR);
}

TEST_F(PeTest, NamesMatchOverEightBytes) {
  struct Case {
    const char *header_name;
    const char *wanted;
    bool match;
  };
  const Case cases[] = {
      {".pcrpkey", ".pcrpkey", true},   // all 8 bytes, no NUL
      {".initrd", ".initrd", true},
      {".initrdX", ".initrd", false},   // one more character
      {".initr", ".initrd", false},
      {".pcrpkey", ".pcrpke", false},
      {".cmdline", ".CMDLINE", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.header_name) + " vs " + c.wanted);
    Image img;
    img.sections.push_back(text_section(c.header_name, "data"));
    LoadedImage li(img);
    TableOf t = table_of(li.memory);
    const char *names[] = {c.wanted, nullptr};
    SectionExtent s[2] = {};
    pe_locate_sections_internal(t.table, t.n, names, 0, t.size_of_image, {}, nullptr, s);
    EXPECT_EQ(section_present(s[0]), c.match);
  }
}

TEST_F(PeTest, FirstFittingHeaderWins) {
  Image img;
  img.sections.push_back(text_section(".cmdline", "first"));
  img.sections.push_back(text_section(".cmdline", "second"));
  // Past SizeOfImage, and past 4 GiB when summed in 32 bits: both passed over.
  Section beyond = text_section(".osrel", "beyond");
  beyond.virtual_address = 0x100000;
  Section wraps = text_section(".osrel", "wraps");
  wraps.virtual_address = 0xfffff000;
  wraps.virtual_size = 0x2000;
  img.sections.push_back(beyond);
  img.sections.push_back(wraps);
  pe_builder::Section fits = text_section(".osrel", "fits");
  fits.virtual_address = 0x4000;
  img.sections.push_back(fits);
  img.size_of_image = 0x8000;
  LoadedImage li(img);
  TableOf t = table_of(li.memory);

  SectionExtent s[UKI_SECTION_TABLE_SIZE] = {};
  pe_locate_sections_internal(t.table, t.n, UKI_SECTION_NAMES, reinterpret_cast<uintptr_t>(li.memory.data()),
                              t.size_of_image, {}, nullptr, s);
  EXPECT_EQ(li.text(s[UKI_SECTION_CMDLINE]), "first");
  EXPECT_EQ(li.text(s[UKI_SECTION_OSREL]), "fits");
  EXPECT_FALSE(section_present(s[UKI_SECTION_ZORVA]));
}

TEST_F(PeTest, ExtentDescribesMemoryAndFile) {
  Image img;
  Section s = text_section(".initrd", std::string(100, 'i'));
  s.virtual_size = 0x1800;  // zero-filled tail in memory
  img.sections.push_back(s);
  std::vector<uint8_t> file = pe_builder::build(img);
  TableOf t = table_of(file);
  SectionExtent e[UKI_SECTION_TABLE_SIZE] = {};
  pe_locate_sections_internal(t.table, t.n, UKI_SECTION_NAMES, 0, t.size_of_image, {}, nullptr, e);
  EXPECT_EQ(e[UKI_SECTION_INITRD].memory_size, 0x1800u);
  EXPECT_EQ(e[UKI_SECTION_INITRD].memory_offset, t.table[0].VirtualAddress);
  EXPECT_EQ(e[UKI_SECTION_INITRD].file_size, 0x200u);  // min(VirtualSize, SizeOfRawData)
  EXPECT_EQ(e[UKI_SECTION_INITRD].file_offset, t.table[0].PointerToRawData);
}

TEST_F(PeTest, LocatingKeepsEntriesItDoesNotFind) {
  Image img;
  img.sections.push_back(text_section(".cmdline", "profile"));
  std::vector<uint8_t> file = pe_builder::build(img);
  TableOf t = table_of(file);
  SectionExtent s[UKI_SECTION_TABLE_SIZE] = {};
  s[UKI_SECTION_ZORVA] = {1, 2, 3, 4};
  s[UKI_SECTION_CMDLINE] = {5, 6, 7, 8};
  pe_locate_sections_internal(t.table, t.n, UKI_SECTION_NAMES, 0, t.size_of_image, {}, nullptr, s);
  EXPECT_EQ(s[UKI_SECTION_ZORVA].memory_size, 1u);
  EXPECT_EQ(s[UKI_SECTION_CMDLINE].memory_size, 7u);
}

TEST_F(PeTest, ProfileGroups) {
  Image img;
  img.sections.push_back(text_section(".zorva", "kernel"));
  img.sections.push_back(text_section(".cmdline", "base"));
  img.sections.push_back(text_section(".profile", "ID=zero"));
  img.sections.push_back(text_section(".cmdline", "zero"));
  img.sections.push_back(text_section(".profile", "ID=one"));
  img.sections.push_back(text_section(".osrel", "one"));
  LoadedImage li(img);
  TableOf t = table_of(li.memory);
  const uint64_t base = reinterpret_cast<uintptr_t>(li.memory.data());

  struct Case {
    uint32_t profile;
    EFI_STATUS status;
    const char *cmdline, *profile_text, *osrel, *zorva;
  };
  const Case cases[] = {
      {UINT32_MAX, EFI_SUCCESS, "base", "<absent>", "<absent>", "kernel"},
      {0, EFI_SUCCESS, "zero", "ID=zero", "<absent>", "<absent>"},
      {1, EFI_SUCCESS, "<absent>", "ID=one", "one", "<absent>"},
      {2, EFI_NOT_FOUND, "<absent>", "<absent>", "<absent>", "<absent>"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.profile);
    SectionExtent s[UKI_SECTION_TABLE_SIZE] = {};
    EXPECT_EQ(pe_locate_profile_sections(t.table, t.n, c.profile, base, t.size_of_image, s), c.status);
    EXPECT_EQ(li.text(s[UKI_SECTION_CMDLINE]), c.cmdline);
    EXPECT_EQ(li.text(s[UKI_SECTION_PROFILE]), c.profile_text);
    EXPECT_EQ(li.text(s[UKI_SECTION_OSREL]), c.osrel);
    EXPECT_EQ(li.text(s[UKI_SECTION_ZORVA]), c.zorva);
  }

  SectionExtent s[UKI_SECTION_TABLE_SIZE] = {};
  EXPECT_EQ(pe_locate_profile_sections(nullptr, 0, UINT32_MAX, base, 0, s), EFI_NOT_FOUND);
  EXPECT_EQ(pe_locate_profile_sections(nullptr, 0, 0, base, 0, s), EFI_NOT_FOUND);
  EXPECT_EQ(pe_locate_profile_sections(t.table, 0, 0, base, 0, s), EFI_NOT_FOUND);
}

TEST_F(PeTest, FirstHeaderIsProfile) {
  Image img;
  img.sections.push_back(text_section(".profile", "ID=zero"));
  img.sections.push_back(text_section(".zorva", "kernel"));
  LoadedImage li(img);
  TableOf t = table_of(li.memory);
  const uint64_t base = reinterpret_cast<uintptr_t>(li.memory.data());
  SectionExtent s[UKI_SECTION_TABLE_SIZE] = {};
  EXPECT_EQ(pe_locate_profile_sections(t.table, t.n, UINT32_MAX, base, t.size_of_image, s), EFI_SUCCESS);
  EXPECT_FALSE(section_present(s[UKI_SECTION_ZORVA]));  // the base group is empty
  EXPECT_EQ(pe_locate_profile_sections(t.table, t.n, 0, base, t.size_of_image, s), EFI_SUCCESS);
  EXPECT_EQ(li.text(s[UKI_SECTION_ZORVA]), "kernel");
}

TEST_F(PeTest, BufferLocateDropsSectionsOutsideTheFile) {
  Image img;
  img.sections.push_back(text_section(".cmdline", "quiet"));
  Section initrd = text_section(".initrd", "initrd");
  initrd.pointer_to_raw_data = 0x100000;
  img.sections.push_back(initrd);
  Section osrel = text_section(".osrel", "ID=x");
  osrel.size_of_raw_data = 0x10000;  // runs past the end of the file
  img.sections.push_back(osrel);
  std::vector<uint8_t> file = pe_builder::build(img);

  SectionExtent s[UKI_SECTION_TABLE_SIZE] = {};
  ASSERT_EQ(pe_buffer_locate_sections(file, s), EFI_SUCCESS);
  ASSERT_TRUE(section_present(s[UKI_SECTION_CMDLINE]));
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(file.data() + s[UKI_SECTION_CMDLINE].file_offset),
                        s[UKI_SECTION_CMDLINE].file_size),
            "quiet");
  EXPECT_FALSE(section_present(s[UKI_SECTION_INITRD]));
  EXPECT_EQ(s[UKI_SECTION_INITRD].file_offset, 0u);
  // file_size is min(VirtualSize, SizeOfRawData) = 4, which the file holds.
  EXPECT_TRUE(section_present(s[UKI_SECTION_OSREL]));

  file[0] = 0;
  EXPECT_EQ(pe_buffer_locate_sections(file, s), EFI_LOAD_ERROR);
}

TEST_F(PeTest, BufferLocateNeedsEveryByteOfASectionInTheFile) {
  Image img;
  img.sections.push_back(text_section(".cmdline", "quiet"));
  img.sections.push_back(text_section(".osrel", "ID=corvane\n"));
  const std::vector<uint8_t> file = pe_builder::build(img);
  SectionExtent s[UKI_SECTION_TABLE_SIZE] = {};
  ASSERT_EQ(pe_buffer_locate_sections(file, s), EFI_SUCCESS);
  ASSERT_TRUE(section_present(s[UKI_SECTION_OSREL]));
  const size_t end = s[UKI_SECTION_OSREL].file_offset + s[UKI_SECTION_OSREL].file_size;

  struct Case {
    size_t file_size;
    bool present;
  } cases[] = {{end, true}, {end - 1, false}, {end - 3, false}};
  for (const Case &c : cases) {
    SectionExtent t[UKI_SECTION_TABLE_SIZE] = {};
    ASSERT_EQ(pe_buffer_locate_sections(std::span(file).first(c.file_size), t), EFI_SUCCESS) << c.file_size;
    EXPECT_EQ(section_present(t[UKI_SECTION_OSREL]), c.present) << "file cut " << end - c.file_size << " bytes short";
    EXPECT_TRUE(section_present(t[UKI_SECTION_CMDLINE])) << c.file_size;
  }
}

namespace {

// An .efifw blob: header, id, payload.
std::vector<uint8_t> efifw_blob(uint32_t magic, uint32_t header_len, std::string_view id, uint32_t fwid_len,
                                uint32_t payload_len, size_t payload_bytes) {
  std::vector<uint8_t> b(header_len + id.size() + payload_bytes, 0);
  uint32_t fields[4] = {magic, header_len, fwid_len, payload_len};
  std::memcpy(b.data(), fields, std::min<size_t>(sizeof(fields), b.size()));
  std::memcpy(b.data() + header_len, id.data(), id.size());
  return b;
}

std::vector<uint8_t> patched(std::vector<uint8_t> b, size_t offset, uint32_t value) {
  std::memcpy(b.data() + offset, &value, sizeof(value));
  return b;
}

// A .hwids table of one firmware entry naming `fwid`, and its end marker.
struct Hwids {
  std::vector<uint8_t> bytes;
  HwidsEntry entry{};
  explicit Hwids(std::string_view fwid, uint32_t type = HWIDS_TYPE_FIRMWARE) {
    entry.descriptor = type << 28;
    entry.compatible_offset = 2 * sizeof(HwidsEntry);
    bytes.resize(2 * sizeof(HwidsEntry));
    std::memcpy(bytes.data(), &entry, sizeof(entry));
    bytes.insert(bytes.end(), fwid.begin(), fwid.end());
    bytes.push_back(0);
  }
};

}  // namespace

TEST_F(PeTest, EfifwAcceptance) {
  const std::string id5("abcd\0", 5);
  struct Case {
    const char *what;
    std::vector<uint8_t> blob;
    uint32_t entry_type;
    bool located;
    bool reported_bad;
  };
  const Case cases[] = {
      {"valid, id of four letters and its NUL", efifw_blob(EFIFW_MAGIC, 16, id5, 5, 8, 8), 2, true, false},
      {"header_len above 16", efifw_blob(EFIFW_MAGIC, 24, id5, 5, 0, 0), 2, true, false},
      {"fwid_len 6: first NUL not the last byte", efifw_blob(EFIFW_MAGIC, 16, id5 + '\0', 6, 0, 0), 2, false, true},
      {"id without NUL", efifw_blob(EFIFW_MAGIC, 16, "abcd", 4, 0, 0), 2, false, true},
      {"wrong magic", efifw_blob(0xdeadfeed, 16, id5, 5, 0, 0), 2, false, true},
      {"header_len 15", efifw_blob(EFIFW_MAGIC, 15, id5, 5, 0, 0), 2, false, true},
      {"fwid_len 0", efifw_blob(EFIFW_MAGIC, 16, id5, 0, 0, 0), 2, false, true},
      {"lengths overflow 32 bits", efifw_blob(EFIFW_MAGIC, 16, id5, 5, 0xfffffff0, 0), 2, false, true},
      {"payload longer than the section", efifw_blob(EFIFW_MAGIC, 16, id5, 5, 9, 8), 2, false, true},
      {"shorter than its header", {0xad, 0xde, 0xed, 0xfe, 16, 0, 0, 0}, 2, false, true},
      {"header_len past the section", patched(efifw_blob(EFIFW_MAGIC, 16, id5, 5, 0, 0), 4, 0x7fffffff), 2, false, true},
      {"another machine's firmware", efifw_blob(EFIFW_MAGIC, 16, std::string("wxyz\0", 5), 5, 0, 0), 2, false, false},
      {"entry of devicetree type", efifw_blob(EFIFW_MAGIC, 16, id5, 5, 0, 0), 1, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Image img;
    img.sections.push_back({.name = ".efifw", .data = c.blob});
    LoadedImage li(img);
    TableOf t = table_of(li.memory);
    Hwids hwids("abcd", c.entry_type);
    const char *names[] = {".efifw", nullptr};
    SectionExtent s[2] = {};
    fw.clear_console();
    pe_locate_sections_internal(t.table, t.n, names, reinterpret_cast<uintptr_t>(li.memory.data()), t.size_of_image,
                                hwids.bytes, &hwids.entry, s);
    EXPECT_EQ(section_present(s[0]), c.located);
    EXPECT_EQ(console_utf8().find("Found bad efifw blob in PE section 0") != std::string::npos, c.reported_bad)
        << console_utf8();
  }
}

TEST_F(PeTest, EfifwScanGoesOnPastBadAndMisalignedBlobs) {
  const std::string id5("abcd\0", 5);
  Image img;
  img.sections.push_back({.name = ".efifw", .data = efifw_blob(EFIFW_MAGIC, 16, id5, 6, 0, 0)});
  img.sections.push_back({.name = ".efifw", .data = efifw_blob(EFIFW_MAGIC, 16, std::string("wxyz\0", 5), 5, 0, 0)});
  std::vector<uint8_t> good = efifw_blob(EFIFW_MAGIC, 16, id5, 5, 0, 0);
  img.sections.push_back({.name = ".efifw", .data = good});
  LoadedImage li(img);
  TableOf t = table_of(li.memory);
  Hwids hwids("abcd");
  const char *names[] = {".efifw", nullptr};
  const uint64_t base = reinterpret_cast<uintptr_t>(li.memory.data());

  SectionExtent s[2] = {};
  pe_locate_sections_internal(t.table, t.n, names, base, t.size_of_image, hwids.bytes, &hwids.entry, s);
  EXPECT_EQ(s[0].memory_offset, t.table[2].VirtualAddress);
  EXPECT_NE(console_utf8().find("Found bad efifw blob in PE section 0"), std::string::npos);
  EXPECT_EQ(console_utf8().find("PE section 1"), std::string::npos);

  // Without a load address the hardware-chosen sections are never located.
  SectionExtent none[2] = {};
  pe_locate_sections_internal(t.table, t.n, names, 0, t.size_of_image, hwids.bytes, &hwids.entry, none);
  EXPECT_FALSE(section_present(none[0]));

  // A blob whose address is not a multiple of 8 is bad.
  std::vector<uint8_t> shifted(li.memory.size() + 4);
  std::memcpy(shifted.data() + 4, li.memory.data(), li.memory.size());
  SectionExtent m[2] = {};
  fw.clear_console();
  pe_locate_sections_internal(t.table, t.n, names, reinterpret_cast<uintptr_t>(shifted.data() + 4), t.size_of_image,
                              hwids.bytes, &hwids.entry, m);
  EXPECT_FALSE(section_present(m[0]));
  EXPECT_NE(console_utf8().find("Found bad efifw blob in PE section 2"), std::string::npos);
}

TEST_F(PeTest, SectionToStr8) {
  Image img;
  img.sections.push_back({.name = ".uname", .data = pe_builder::bytes(std::string_view("6.1.0\0junk", 10))});
  img.sections.push_back(text_section(".osrel", "ID=full"));
  LoadedImage li(img);
  TableOf t = table_of(li.memory);
  SectionExtent s[UKI_SECTION_TABLE_SIZE] = {};
  pe_locate_sections_internal(t.table, t.n, UKI_SECTION_NAMES, 0, t.size_of_image, {}, nullptr, s);

  char *uname = pe_section_to_str8(&li.protocol, &s[UKI_SECTION_UNAME]);
  ASSERT_NE(uname, nullptr);
  EXPECT_STREQ(uname, "6.1.0");
  corvane::free(uname);
  // No NUL inside the section: the copy is memory_size bytes and terminated.
  char *osrel = pe_section_to_str8(&li.protocol, &s[UKI_SECTION_OSREL]);
  EXPECT_STREQ(osrel, "ID=full");
  corvane::free(osrel);
  EXPECT_EQ(pe_section_to_str8(&li.protocol, &s[UKI_SECTION_CMDLINE]), nullptr);
}

TEST_F(PeTest, NullArgumentsHalt) {
  expect_halt([] { (void)verify_pe(nullptr, nullptr, false); });
  assertion_in_progress = false;
  expect_halt([] { pe_locate_sections_internal(nullptr, 1, UKI_SECTION_NAMES, 0, 0, {}, nullptr, nullptr); });
  assertion_in_progress = false;
  const char *names[] = {".efifw", nullptr};
  std::vector<uint8_t> file = pe_builder::build(one_section_image());
  TableOf t = table_of(file);
  SectionExtent s[2] = {};
  expect_halt([&] { pe_locate_sections(t.table, t.n, names, 0, t.size_of_image, s); });
}
