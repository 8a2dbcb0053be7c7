// Writes the seed corpus of the PE fuzz target: small images from the test PE builder.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "fundamental/uki.h"
#include "tests/pe-builder/pe-builder.h"

using pe_builder::bytes;
using pe_builder::Image;

// Turns the image description into file bytes and stores them as one seed named name in dir. The
// stream is a temporary, so the file is flushed and closed by the end of the statement.
static void write(const std::string &dir, const char *name, const Image &img) {
  std::vector<uint8_t> f = pe_builder::build(img);
  std::ofstream(dir + "/" + name, std::ios::binary).write(reinterpret_cast<const char *>(f.data()), f.size());
}

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  // Kept small: the fuzzer mutates headers, not payloads.
  auto small = [](pe_builder::Image &img) {
    img.file_alignment = 0x10;
    img.section_alignment = 0x10;
  };

  Image uki;
  small(uki);
  // Order carries meaning here: a .profile section opens a new profile, so "quiet" comes before
  // both, "debug" falls under ID=a and the .initrd under ID=b. The repeated section names are
  // deliberate input.
  uki.sections.push_back({.name = ".zorva", .data = bytes("MZ")});
  uki.sections.push_back({.name = ".cmdline", .data = bytes("quiet")});
  uki.sections.push_back({.name = ".profile", .data = bytes("ID=a")});
  uki.sections.push_back({.name = ".cmdline", .data = bytes("debug")});
  uki.sections.push_back({.name = ".profile", .data = bytes("ID=b")});
  uki.sections.push_back({.name = ".initrd", .data = bytes("cpio")});
  write(dir, "uki-with-profiles", uki);

  // A copy of the first image, so sections and alignments stay the same and only the optional
  // header's format and the security directory differ.
  Image pe32 = uki;
  pe32.magic = corvane::IMAGE_NT_OPTIONAL_HDR32_MAGIC;
  pe32.data_directories[corvane::IMAGE_DIRECTORY_ENTRY_SECURITY] = {0x100, 0x10};
  write(dir, "pe32-signed", pe32);

  Image efifw;
  small(efifw);
  // 23 bytes: a header of four 32-bit words (16 bytes), "fw" with its NUL (3 bytes), then 4 bytes
  // left zero. The header's last three words repeat these sizes.
  std::vector<uint8_t> blob(16 + 3 + 4, 0);
  const uint32_t header[4] = {corvane::EFIFW_MAGIC, 16, 3, 4};
  std::memcpy(blob.data(), header, sizeof(header));
  std::memcpy(blob.data() + 16, "fw", 3);
  efifw.sections.push_back({.name = ".efifw", .data = blob});
  efifw.sections.push_back({.name = ".hwids", .data = std::vector<uint8_t>(29, 0)});
  write(dir, "efifw", efifw);
  return 0;
}
