// zorva-relocs: turns a kernel proper ELF into the payload the kernel image carries
// (the ELF followed by its relocation lists) and the build constants that go with it.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "file-io.h"
#include "reloc-lists.h"

namespace {

constexpr char kHelp[] =
    "Usage: zorva-relocs --out PAYLOAD --constants CONSTANTS KERNEL.elf\n"
    "\n"
    "Reads a kernel proper (an ELF64 x86-64 executable linked at physical 0x1000000 and\n"
    "virtual 0xffffffff81000000 with 2 MiB aligned PT_LOAD segments and --emit-relocs)\n"
    "and writes:\n"
    "\n"
    "PAYLOAD: the ELF file unchanged, zero bytes up to a 4-byte boundary (and, when the\n"
    "  placed segments reach beyond the file, up to their end, so that placing them\n"
    "  leaves the lists intact), then 32-bit little-endian words:\n"
    "    0, the 64-bit list, 0, the 32-bit list\n"
    "  ending exactly at the end of the file. Each entry is the low 32 bits of the\n"
    "  link-time virtual address of a slot holding a link-time virtual address: an\n"
    "  R_X86_64_64 slot (64-bit list) or an R_X86_64_32/R_X86_64_32S slot (32-bit list).\n"
    "  Entries are in ascending order. The decompressor reads them backwards from the end.\n"
    "\n"
    "CONSTANTS: one name=0xHEX line each:\n"
    "  output_len         bytes of PAYLOAD (the decompressed output length)\n"
    "  kernel_total_size  bytes the placed kernel spans from its load address\n"
    "                     (highest p_paddr + p_memsz - 0x1000000)\n"
    "  reloc_bound        offset of its zero-filled data (highest p_paddr + p_filesz\n"
    "                     - 0x1000000); every relocated slot lies below it\n"
    "  kernel_text_size   length of the executable segment at the load address\n"
    "  init_text_offset   offset and length of the second executable segment; without\n"
    "  init_text_size     one, the text range again (offset 0, kernel_text_size)\n"
    "  link_address_phys  0x1000000\n"
    "  link_address_virt  0xffffffff81000000\n"
    "\n"
    "Relocations in sections that are not loaded (debug information) are ignored, as are\n"
    "PC-relative ones and those against absolute or undefined symbols. Any other\n"
    "relocation type in a loaded section, a slot outside the loaded contents of its\n"
    "section, or a layout the decompressor cannot place is an error (exit status 1).\n";

int usage_error(const std::string& message) {
  std::fprintf(stderr, "zorva-relocs: %s\nTry 'zorva-relocs --help'.\n", message.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out_path, constants_path;
  const char* input = nullptr;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--out") == 0 || std::strcmp(argv[i], "--constants") == 0) {
      if (i + 1 >= argc) return usage_error(std::string(argv[i]) + " needs a file name");
      (argv[i][2] == 'o' ? out_path : constants_path) = argv[i + 1];
      i++;
    } else if (argv[i][0] == '-') {
      return usage_error(std::string("unknown option '") + argv[i] + "'");
    } else if (input) {
      return usage_error(std::string("only one kernel file can be given (") + input + " and " + argv[i] + ")");
    } else {
      input = argv[i];
    }
  }
  if (out_path.empty()) return usage_error("no --out given");
  if (constants_path.empty()) return usage_error("no --constants given");
  if (!input) return usage_error("no kernel file given");

  std::vector<uint8_t> elf;
  std::string error;
  if (!corvane::tools::read_file(input, elf, error)) {
    std::fprintf(stderr, "zorva-relocs: %s\n", error.c_str());
    return 1;
  }
  zorva::relocs::Extraction ex;
  if (!zorva::relocs::extract_relocations(elf, ex, error)) {
    std::fprintf(stderr, "zorva-relocs: %s: %s\n", input, error.c_str());
    return 1;
  }
  const std::vector<uint8_t> payload = zorva::relocs::build_payload(elf, ex);
  const std::string constants = zorva::relocs::format_constants(ex.constants);
  if (!corvane::tools::write_file(out_path, payload, error) ||
      !corvane::tools::write_file(constants_path,
                                  {reinterpret_cast<const uint8_t*>(constants.data()), constants.size()}, error)) {
    std::fprintf(stderr, "zorva-relocs: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
