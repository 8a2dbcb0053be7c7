// elf2pe: turns corvane-stub, linked as a static PIE, into a PE32+ EFI application.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "elf-image.h"
#include "file-io.h"
#include "stub-pe.h"

namespace {

constexpr const char USAGE[] =
    "Usage: elf2pe --sbat <sbat.csv> --version <version> [--image-version N] [--no-reloc]\n"
    "              [--virtual-covers-raw] <in.elf> <out.efi>\n"
    "\n"
    "Converts corvane-stub, linked as a static position-independent x86-64 ELF executable,\n"
    "into a PE32+ EFI application (machine x86-64, subsystem 10, section alignment 4096,\n"
    "file alignment 512). Each loadable segment becomes one section: .text (read/execute),\n"
    ".rodata (read), .data (read/write, zero-initialised data written out as zeros). The\n"
    "R_X86_64_RELATIVE relocations become base relocations in .reloc; any other dynamic\n"
    "relocation fails the conversion. Added sections: .sbat (the SBAT CSV file as it is) and\n"
    ".cvmagic (\"#### LoaderInfo: corvane-stub <version> ####\" and a NUL).\n"
    "\n"
    "  --sbat FILE      SBAT CSV lines for the .sbat section\n"
    "  --version TEXT   version text of the build, for .cvmagic\n"
    "  --image-version N  MajorImageVersion of the PE header (default 0)\n"
    "  --no-reloc       write no .reloc section (the image is not relocatable); fails when\n"
    "                   the ELF has relocations\n"
    "  --virtual-covers-raw  round every VirtualSize but .reloc's up to the file alignment,\n"
    "                   for loaders that refuse raw data larger than VirtualSize\n"
    "  --help           show this text\n";

int usage_error(const std::string &what) {
  std::fprintf(stderr, "elf2pe: %s\nTry 'elf2pe --help'.\n", what.c_str());
  return 2;
}

int fail(const std::string &what) {
  std::fprintf(stderr, "elf2pe: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  const char *sbat_path = nullptr;
  const char *version = nullptr;
  corvane::elf2pe::StubPeInputs options{};
  std::vector<const char *> positional;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(USAGE, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--virtual-covers-raw") == 0) {
      options.virtual_covers_raw = true;
      continue;
    }
    if (std::strcmp(argv[i], "--no-reloc") == 0) {
      options.base_relocations = false;
      continue;
    }
    if (std::strcmp(argv[i], "--image-version") == 0) {
      char *end = nullptr;
      unsigned long v = i + 1 < argc ? std::strtoul(argv[i + 1], &end, 10) : 0;
      if (i + 1 >= argc || *argv[i + 1] == '\0' || *end != '\0' || v > 0xffff)
        return usage_error("--image-version needs a number from 0 to 65535");
      options.image_version = static_cast<uint16_t>(v);
      i++;
      continue;
    }
    bool is_sbat = std::strcmp(argv[i], "--sbat") == 0;
    if (is_sbat || std::strcmp(argv[i], "--version") == 0) {
      if (i + 1 >= argc) return usage_error(std::string(argv[i]) + " lacks its value");
      if (is_sbat)
        sbat_path = argv[++i];
      else
        version = argv[++i];
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      return usage_error(std::string("unknown option '") + argv[i] + "'");
    } else {
      positional.push_back(argv[i]);
    }
  }
  if (!sbat_path) return usage_error("no --sbat given");
  if (!version) return usage_error("no --version given");
  if (positional.size() < 2)
    return usage_error(positional.empty() ? "no input ELF and output file given" : "no output file given");
  if (positional.size() > 2)
    return usage_error(std::string("one input and one output only; '") + positional[2] + "' is one too many");
  const char *in_path = positional[0];
  const char *out_path = positional[1];

  std::vector<uint8_t> elf, sbat;
  std::string error;
  if (!corvane::tools::read_file(in_path, elf, error) || !corvane::tools::read_file(sbat_path, sbat, error))
    return fail(error);

  corvane::elf2pe::StaticPie pie;
  if (!corvane::elf2pe::read_static_pie(elf, pie, error)) {
    std::fprintf(stderr, "elf2pe: %s: %s\n", in_path, error.c_str());
    return 1;
  }
  std::vector<uint8_t> image;
  options.sbat = sbat;
  options.version = version;
  if (!corvane::elf2pe::build_stub_pe(pie, options, image, error)) {
    std::fprintf(stderr, "elf2pe: %s: %s\n", in_path, error.c_str());
    return 1;
  }
  if (!corvane::tools::write_file(out_path, image, error)) return fail(error);
  return 0;
}
