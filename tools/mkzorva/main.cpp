// mkzorva: assembles the kernel image file from its two links.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "file-io.h"
#include "image-assembler.h"

namespace {

constexpr char kHelp[] =
    "Usage: mkzorva --setup SETUP.elf --protected PROTECTED.elf --kernel-proper KERNEL.elf\n"
    "               [--constants CONSTANTS] [--init-size N] --output IMAGE\n"
    "       mkzorva --check IMAGE\n"
    "\n"
    "Joins the two links of the kernel image into IMAGE:\n"
    "  SETUP.elf      the real-mode part: an ELF32 link at address 0 holding the MZ and\n"
    "                 PE/COFF skeleton, setup_header at 0x1f1, the 16-bit setup, the\n"
    "                 .compat table at 0x4000, the version text at 0x4500 and the setup\n"
    "                 signature at 0x4678; padded here to 0x5000.\n"
    "  PROTECTED.elf  the protected-mode part: an ELF64 link at its file offsets from 0x5000\n"
    "                 (32-bit start 0x5000, 64-bit start 0x5200, the gzip payload at 0x52cc,\n"
    "                 then code, read-only data and data), with no dynamic relocations.\n"
    "  KERNEL.elf     the kernel proper (any ELF64 x86-64 kernel linked at physical\n"
    "                 0x1000000 and virtual 0xffffffff81000000); the payload must inflate\n"
    "                 to exactly this file followed by its relocation lists, as\n"
    "                 zorva-relocs writes them.\n"
    "  CONSTANTS      the name=0xHEX constants zorva-relocs writes; any that are missing\n"
    "                 are derived from KERNEL.elf's loadable segments.\n"
    "\n"
    "Fills setup_sects, syssize, payload_length, init_size, handover_offset,\n"
    "kernel_info_offset, the PE sizes, entry point and .text/.data fields, the .compat\n"
    "entry and the payload-constants record, then checks every fixed offset and magic.\n"
    "\n"
    "init_size is proved safe for decompression in place: the payload is inflated with\n"
    "the decompressor's own decoder, which reports how far its stores (whole words\n"
    "included) run ahead of the input it still reads; the build fails unless that\n"
    "distance fits, the output ends below the moved code, and the decoder run in place\n"
    "at the moved image's position reproduces the payload. Without --init-size the\n"
    "smallest safe value plus a 64 KiB margin is chosen (at least the kernel proper's\n"
    "size rounded up to 2 MiB); with it, that value is checked.\n"
    "\n"
    "--check IMAGE checks an existing image's fixed layout only.\n"
    "Exit status: 0 on success, 1 on a failed check or unreadable input, 2 on bad usage.\n";

// Exit status 2 marks a bad command line, as against 1 from fail for bad input or a failed check.
int usage_error(const std::string& message) {
  std::fprintf(stderr, "mkzorva: %s\nTry 'mkzorva --help'.\n", message.c_str());
  return 2;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "mkzorva: %s\n", message.c_str());
  return 1;
}

}  // namespace

// Parses the options, then either checks one existing image or assembles a new one wholly in
// memory. The output file is written as the last step, so a failed read, proof or check leaves an
// existing output untouched.
int main(int argc, char** argv) {
  std::string setup, protected_part, kernel, constants, output, check, init_size;
  struct Option {
    const char* name;
    std::string* value;
  };
  // Each option here takes a value; --help and -h do not, so the loop handles them before this
  // table. Both output spellings share one string, and when an option is repeated the last value
  // wins.
  const Option options[] = {{"--setup", &setup},          {"--protected", &protected_part},
                            {"--kernel-proper", &kernel}, {"--constants", &constants},
                            {"--output", &output},        {"-o", &output},
                            {"--init-size", &init_size},  {"--check", &check}};
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kHelp, stdout);
      return 0;
    }
    const Option* match = nullptr;
    for (const Option& o : options)
      if (std::strcmp(argv[i], o.name) == 0) match = &o;
    if (!match) return usage_error(std::string("unknown argument ") + argv[i]);
    // Whatever follows is taken as the value, even if it looks like an option: in "--setup
    // --output" the second word becomes the setup path.
    if (i + 1 >= argc) return usage_error(std::string(argv[i]) + " needs a value");
    *match->value = argv[++i];
  }

  using corvane::tools::read_file;
  using corvane::tools::write_file;
  std::string error;
  // --check takes precedence: any assembly options given with it are parsed but not used.
  if (!check.empty()) {
    std::vector<uint8_t> image;
    if (!read_file(check, image, error)) return fail(error);
    if (!zorva::mkzorva::check_image(image, error)) return fail(check + ": " + error);
    return 0;
  }
  // An empty value counts as not given. --constants and --init-size may be left out;
  // assemble_image then derives the constants and chooses the size.
  if (setup.empty() || protected_part.empty() || kernel.empty() || output.empty())
    return usage_error("--setup, --protected, --kernel-proper and --output are required");

  std::vector<uint8_t> setup_bytes, protected_bytes, kernel_bytes, constants_bytes;
  // Evaluation stops at the first file that cannot be read, so `error` describes that one. The
  // constants file is opened only if it was named.
  if (!read_file(setup, setup_bytes, error) || !read_file(protected_part, protected_bytes, error) ||
      !read_file(kernel, kernel_bytes, error) || (!constants.empty() && !read_file(constants, constants_bytes, error)))
    return fail(error);

  // The fields set from these vectors are views, not copies, so the vectors must stay alive and
  // unchanged until assemble_image returns.
  zorva::mkzorva::AssembleInputs in;
  in.setup_elf = setup_bytes;
  in.protected_elf = protected_bytes;
  in.kernel_elf = kernel_bytes;
  in.constants_text = std::string_view(reinterpret_cast<const char*>(constants_bytes.data()), constants_bytes.size());
  if (!init_size.empty()) {
    char* end = nullptr;
    // Base 0 accepts decimal, 0x-prefixed hexadecimal and 0-prefixed octal, so 0x1200000 and
    // 18874368 mean the same. Left-over text, as in "18M", is refused through *end. A number too
    // large for 64 bits comes back as the largest value and so fails the UINT32_MAX test, which
    // has to precede the narrowing cast.
    const unsigned long long v = std::strtoull(init_size.c_str(), &end, 0);
    if (!end || *end || v > UINT32_MAX) return usage_error("--init-size needs a 32-bit number");
    in.init_size = static_cast<uint32_t>(v);
  }
  std::vector<uint8_t> image;
  zorva::mkzorva::AssembleReport report;
  if (!zorva::mkzorva::assemble_image(in, image, report, error)) return fail(error);
  if (!write_file(output, image, error)) return fail(error);
  return 0;
}
