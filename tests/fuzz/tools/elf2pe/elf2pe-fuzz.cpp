// Reads any bytes as the stub's ELF file and, when they are accepted, builds the image and
// checks the invariants every accepted image must keep.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "elf-image.h"
#include "fundamental/pe-format.h"
#include "stub-pe.h"

namespace {

// The builder writes out whole segments; keep accepted inputs with huge zero-filled
// segments from exhausting the fuzzer's memory.
constexpr uint64_t MAX_IMAGE_BYTES = 64ull << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace corvane;
  elf2pe::StaticPie pie;
  std::string error;
  if (!elf2pe::read_static_pie(std::span<const uint8_t>(data, size), pie, error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  uint64_t total = 0;
  for (const elf2pe::ElfSegment &s : pie.segments) total += s.memsz;
  if (total > MAX_IMAGE_BYTES) return 0;

  static constexpr uint8_t sbat[] = "sbat,1,SBAT Version,sbat,1,https://github.com/rhboot/shim/blob/main/SBAT.md\n";
  std::vector<uint8_t> image;
  if (!elf2pe::build_stub_pe(pie, {std::span<const uint8_t>(sbat, sizeof(sbat) - 1), "fuzz"}, image, error))
    return 0;

  // Every section of an accepted image lies inside the file and is not writable and executable.
  DosHeader dos;
  PeHeader64 pe;
  if (image.size() < sizeof(dos)) std::abort();
  std::memcpy(&dos, image.data(), sizeof(dos));
  if (dos.e_lfanew + sizeof(pe) > image.size()) std::abort();
  std::memcpy(&pe, image.data() + dos.e_lfanew, sizeof(pe));
  uint64_t table = dos.e_lfanew + sizeof(pe);
  for (uint16_t i = 0; i < pe.FileHeader.NumberOfSections; i++) {
    PeSectionHeader h;
    if (table + (i + 1) * sizeof(h) > image.size()) std::abort();
    std::memcpy(&h, image.data() + table + i * sizeof(h), sizeof(h));
    if (uint64_t{h.PointerToRawData} + h.SizeOfRawData > image.size()) std::abort();
    if (h.SizeOfRawData < h.VirtualSize) std::abort();
    if ((h.Characteristics & IMAGE_SCN_MEM_WRITE) && (h.Characteristics & IMAGE_SCN_MEM_EXECUTE)) std::abort();
    if (uint64_t{h.VirtualAddress} + h.VirtualSize > pe.OptionalHeader.SizeOfImage) std::abort();
  }
  return 0;
}
