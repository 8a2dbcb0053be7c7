// ukify: writes a unified kernel image from the bare stub and payload files.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "file-io.h"
#include "fundamental/uki.h"
#include "uki-assemble.h"

namespace {

constexpr const char *USAGE =
    "Usage: ukify --stub STUB.efi [--section NAME=FILE | --profile FILE]... -o OUTPUT.efi\n"
    "       ukify --addon [--section NAME=FILE]... -o NAME.addon.efi\n"
    "\n"
    "Writes a unified kernel image: the stub's own sections, then each payload section in\n"
    "the order given, 4 KiB aligned, with SizeOfImage and the section table updated.\n"
    "\n"
    "With --addon it writes an add-on instead: a minimal x86-64 EFI application of its own\n"
    "(started, it only returns EFI_UNSUPPORTED) carrying the given sections. The stub uses\n"
    "an add-on's .cmdline (appended to the command line), .dtb or .dtbauto (installed after\n"
    "its own devicetree), .initrd and .ucode, and refuses one with a .zorva or with a .uname\n"
    "that is not a leading part of its own. Add-ons are found in \\loader\\addons and in\n"
    "the image's <image>.efi.extra.d directory (names ending in .addon.efi); under Secure\n"
    "Boot they must be signed like the image, unless its profile has a TOFU= token.\n"
    "\n"
    "  --stub FILE           the unsigned stub PE image (corvane-stub-bare.efi)\n"
    "  --addon               build an add-on on our own minimal PE image (no --stub)\n"
    "  --section NAME=FILE   add section NAME (1-8 bytes, e.g. .zorva, .cmdline, .initrd)\n"
    "                        holding the bytes of FILE\n"
    "  --profile FILE        the same as --section .profile=FILE: opens a profile group;\n"
    "                        the sections after it, up to the next .profile, belong to it\n"
    "  -o, --output FILE     where to write the image\n"
    "  -h, --help            show this text\n"
    "\n"
    "Sections before the first .profile are the base sections; a profile's sections\n"
    "replace the base sections of the same name when that profile is booted.\n";

// Exit status 2 is for a bad command line; fail returns 1 for files that cannot be read, assembled
// or written.
int usage_error(const std::string &text) {
  std::fprintf(stderr, "ukify: %s\nTry 'ukify --help'.\n", text.c_str());
  return 2;
}

int fail(const std::string &text) {
  std::fprintf(stderr, "ukify: %s\n", text.c_str());
  return 1;
}

}  // namespace

// Collects the whole command line before it opens any file, so usage errors show up without
// touching the disk. The image is built in memory and written last, which leaves an existing
// output file alone when an earlier step fails.
int main(int argc, char **argv) {
  std::string stub_path, output_path;
  bool addon = false;
  // A vector rather than a map, because order and repeats carry meaning: a section belongs to the
  // last .profile before it, and the same name may appear once in the base and again in a profile.
  std::vector<std::pair<std::string, std::string>> inputs;  // section name, file

  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    // Consumes the next argument by advancing the loop's own index, so the loop does not see it as
    // an option. Returns false, with dest unchanged, when the command line has ended.
    auto value = [&](std::string &dest) {
      if (i + 1 >= argc) return false;
      dest = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "-h" || arg == "--help") {
      std::fputs(USAGE, stdout);
      return 0;
    } else if (arg == "--addon") {
      addon = true;
    } else if (arg == "--stub") {
      if (!value(stub_path)) return usage_error("--stub needs a file");
    } else if (arg == "-o" || arg == "--output") {
      if (!value(output_path)) return usage_error(arg + " needs a file");
    } else if (arg == "--section") {
      if (!value(v)) return usage_error("--section needs NAME=FILE");
      // Splits at the first '=', so file names may contain more of them: ".cmdline=a=b.txt" means
      // section .cmdline from file a=b.txt.
      size_t eq = v.find('=');
      // Refuses a missing '=', an empty section name and an empty file name.
      if (eq == std::string::npos || eq == 0 || eq + 1 == v.size())
        return usage_error("--section needs NAME=FILE, got '" + v + "'");
      std::string name = v.substr(0, eq);
      // The section header stores the name in a fixed 8-byte field that needs no terminator, so
      // exactly 8 bytes still fit.
      if (name.size() > corvane::PE_SECTION_NAME_SIZE)
        return usage_error("--section '" + v + "': section name '" + name + "' must be 1 to 8 bytes long");
      inputs.emplace_back(name, v.substr(eq + 1));
    } else if (arg == "--profile") {
      if (!value(v)) return usage_error("--profile needs a file");
      // Goes into the same list as --section, so its place on the command line decides which
      // sections join the profile.
      inputs.emplace_back(".profile", v);
    } else {
      return usage_error("unknown argument '" + arg + "'");
    }
  }
  if (addon && !stub_path.empty()) return usage_error("--addon and --stub exclude each other");
  if (!addon && stub_path.empty()) return usage_error("no --stub given");
  if (output_path.empty()) return usage_error("no -o given");

  std::vector<uint8_t> stub;
  std::string error;
  // Skipped for an add-on, where `stub` stays empty and unused.
  if (!addon && !corvane::tools::read_file(stub_path, stub, error)) return fail(error);
  std::vector<corvane::ukify::Payload> payloads;
  // Payloads keep the command-line order, and the first file that cannot be read ends the run.
  for (auto &[name, path] : inputs) {
    corvane::ukify::Payload p{name, {}};
    if (!corvane::tools::read_file(path, p.data, error)) return fail(error);
    payloads.push_back(std::move(p));
  }

  std::vector<uint8_t> image;
  // Both functions return true on success, so each branch is negated separately and the condition
  // as a whole means failure.
  if (addon ? !corvane::ukify::assemble_addon(payloads, image, error)
            : !corvane::ukify::assemble_uki(stub, payloads, image, error))
    return fail((addon ? "add-on" : stub_path) + std::string(": ") + error);
  if (!corvane::tools::write_file(output_path, image, error)) return fail(error);
  return 0;
}
