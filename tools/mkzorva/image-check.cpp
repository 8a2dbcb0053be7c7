// check_image: the fixed layout of the kernel image, verified on the finished file.

#include <cstring>

#include "elf-input.h"
#include "fundamental/pe-format.h"
#include "image-assembler.h"
#include "kernel/include/compat-entry.h"
#include "kernel/include/image-layout.h"
#include "kernel/include/kernel-info.h"
#include "kernel/include/setup-header.h"

namespace zorva::mkzorva {
namespace {

using corvane::PeHeader64;
using corvane::PeSectionHeader;

// One stored value at a file offset.
struct Fixed {
  const char* name;
  uint32_t offset;
  uint8_t width;
  uint64_t value;
};

constexpr uint32_t PE = IMAGE_PE_HEADER_OFFSET;
// The optional header follows the 4-byte PE signature and the 20-byte COFF file header, hence 24.
constexpr uint32_t OPT = PE + 24;
constexpr uint32_t HDR = IMAGE_SETUP_HEADER_OFFSET;
constexpr uint32_t SEC = IMAGE_SECTION_TABLE_OFFSET;

// Values are compared as little-endian integers, so a section name reads back to front: .setup,
// stored as 2e 73 65 74 75 70 00 00, appears as 0x000070757465732e. Some rows cover two
// neighbouring fields at once, such as the 8-byte directory rows, which hold an address and a
// size. Fields that vary with the link, such as SizeOfCode, syssize and init_size, have no row;
// check_image tests them by their relations. The security directory has none either, because
// signing fills it.
constexpr Fixed kFixed[] = {
    {"MZ magic", 0, 2, 0x5a4d},
    {"32-bit image magic", IMAGE_MAGIC32_OFFSET, 4, IMAGE_MAGIC32},
    {"e_lfanew", 0x3c, 4, IMAGE_PE_HEADER_OFFSET},
    {"PE signature", PE, 4, 0x00004550},
    {"Machine", PE + 4, 2, 0x8664},
    {"NumberOfSections", PE + 6, 2, IMAGE_SECTION_COUNT},
    {"TimeDateStamp", PE + 8, 4, 0},
    {"PointerToSymbolTable", PE + 12, 4, 0},
    {"NumberOfSymbols", PE + 16, 4, 1},
    {"SizeOfOptionalHeader", PE + 20, 2, 0xa0},
    {"Characteristics", PE + 22, 2, 0x0206},
    {"Magic", OPT + 0, 2, 0x20b},
    {"MajorLinkerVersion", OPT + 2, 1, 2},
    {"MinorLinkerVersion", OPT + 3, 1, 0x14},
    {"SizeOfUninitializedData", OPT + 12, 4, 0},
    {"BaseOfCode", OPT + 20, 4, IMAGE_PROTECTED_START},
    {"ImageBase", OPT + 24, 8, 0},
    {"SectionAlignment", OPT + 32, 4, 0x1000},
    {"FileAlignment", OPT + 36, 4, 0x200},
    {"operating-system version", OPT + 40, 4, 0},
    {"MajorImageVersion", OPT + 44, 2, 3},
    {"MinorImageVersion", OPT + 46, 2, 0},
    {"subsystem version", OPT + 48, 4, 0},
    {"Win32VersionValue", OPT + 52, 4, 0},
    {"SizeOfHeaders", OPT + 60, 4, IMAGE_HEADERS_SIZE},
    {"Subsystem", OPT + 68, 2, 10},
    {"DllCharacteristics", OPT + 70, 2, 0x0100},
    {"SizeOfStackReserve", OPT + 72, 8, 0},
    {"SizeOfStackCommit", OPT + 80, 8, 0},
    {"SizeOfHeapReserve", OPT + 88, 8, 0},
    {"SizeOfHeapCommit", OPT + 96, 8, 0},
    {"LoaderFlags", OPT + 104, 4, 0},
    {"NumberOfRvaAndSizes", OPT + 108, 4, 6},
    {"export directory", OPT + 112, 8, 0},
    {"import directory", OPT + 120, 8, 0},
    {"resource directory", OPT + 128, 8, 0},
    {"exception directory", OPT + 136, 8, 0},
    {"base-relocation directory", OPT + 152, 8, 0},
    {".setup name", SEC + 0, 8, 0x000070757465732e},
    {".setup VirtualSize", SEC + 8, 4, 0x3000},
    {".setup VirtualAddress", SEC + 12, 4, 0x1000},
    {".setup SizeOfRawData", SEC + 16, 4, 0x3000},
    {".setup PointerToRawData", SEC + 20, 4, 0x1000},
    {".setup Characteristics", SEC + 36, 4, 0x42000040},
    {".compat name", SEC + 40, 8, 0x007461706d6f632e},
    {".compat VirtualSize", SEC + 48, 4, IMAGE_COMPAT_SIZE},
    {".compat VirtualAddress", SEC + 52, 4, IMAGE_COMPAT_OFFSET},
    {".compat SizeOfRawData", SEC + 56, 4, IMAGE_COMPAT_SIZE},
    {".compat PointerToRawData", SEC + 60, 4, IMAGE_COMPAT_OFFSET},
    {".compat Characteristics", SEC + 76, 4, 0x42000040},
    {".text name", SEC + 80, 8, 0x000000747865742e},
    {".text VirtualAddress", SEC + 92, 4, IMAGE_PROTECTED_START},
    {".text PointerToRawData", SEC + 100, 4, IMAGE_PROTECTED_START},
    {".text Characteristics", SEC + 116, 4, 0x60000020},
    {".data name", SEC + 120, 8, 0x000000617461642e},
    {".data Characteristics", SEC + 156, 4, 0xc0000040},
    {"setup_sects", HDR + 0x00, 1, IMAGE_SETUP_SECTS},
    {"root_flags", HDR + 0x01, 2, 1},
    {"ram_size", HDR + 0x07, 2, 0},
    {"vid_mode", HDR + 0x09, 2, 0xffff},
    {"root_dev", HDR + 0x0b, 2, 0},
    {"boot_flag", HDR + 0x0d, 2, BOOT_FLAG_MAGIC},
    {"jump", HDR + 0x0f, 2, 0x6aeb},
    {"header", HDR + 0x11, 4, SETUP_HEADER_MAGIC},
    {"version", HDR + 0x15, 2, BOOT_PROTOCOL_VERSION},
    {"realmode_swtch", HDR + 0x17, 4, 0},
    {"start_sys_seg", HDR + 0x1b, 2, 0x1000},
    {"kernel_version", HDR + 0x1d, 2, IMAGE_KERNEL_VERSION_OFFSET - 0x200},
    {"type_of_loader", HDR + 0x1f, 1, 0},
    {"loadflags", HDR + 0x20, 1, LOADED_HIGH},
    {"setup_move_size", HDR + 0x21, 2, 0x8000},
    {"code32_start", HDR + 0x23, 4, 0x100000},
    {"ramdisk_image", HDR + 0x27, 4, 0},
    {"ramdisk_size", HDR + 0x2b, 4, 0},
    {"bootsect_kludge", HDR + 0x2f, 4, 0},
    {"heap_end_ptr", HDR + 0x33, 2, 0x5c00},
    {"ext_loader_ver", HDR + 0x35, 1, 0},
    {"ext_loader_type", HDR + 0x36, 1, 0},
    {"cmd_line_ptr", HDR + 0x37, 4, 0},
    {"initrd_addr_max", HDR + 0x3b, 4, 0x7fffffff},
    {"kernel_alignment", HDR + 0x3f, 4, 0x200000},
    {"relocatable_kernel", HDR + 0x43, 1, 1},
    {"min_alignment", HDR + 0x44, 1, 0x15},
    {"xloadflags", HDR + 0x45, 2, 0x007f},
    {"cmdline_size", HDR + 0x47, 4, 0x7ff},
    {"hardware_subarch", HDR + 0x4b, 4, 0},
    {"hardware_subarch_data", HDR + 0x4f, 8, 0},
    {"payload_offset", HDR + 0x57, 4, IMAGE_PAYLOAD_OFFSET},
    {"setup_data", HDR + 0x5f, 8, 0},
    {"pref_address", HDR + 0x67, 8, 0x1000000},
    {"CompatEntry type", IMAGE_COMPAT_OFFSET + 0, 1, COMPAT_ENTRY_TYPE_ENTRY_POINT},
    {"CompatEntry size", IMAGE_COMPAT_OFFSET + 1, 1, sizeof(CompatEntry)},
    {"CompatEntry machine", IMAGE_COMPAT_OFFSET + 2, 2, 0x014c},
    {"setup signature", IMAGE_SETUP_SIGNATURE_OFFSET, 4, IMAGE_SETUP_SIGNATURE},
};

// Builds the value byte by byte, so neither alignment nor the host's byte order matters: 4d 5a
// gives 0x4d | 0x5a << 8 = 0x5a4d. There is no bounds check; the caller must know that offset +
// width lies inside the span.
uint64_t read_le(std::span<const uint8_t> b, uint32_t offset, uint8_t width) {
  uint64_t v = 0;
  for (unsigned i = 0; i < width; i++) v |= uint64_t{b[offset + i]} << (8 * i);
  return v;
}

}  // namespace

// Goes from the file size to the constant fields and then to the computed ones. The order matters:
// later steps index the image, pick sections by position and treat addresses as file offsets on
// the strength of earlier ones.
bool check_image(std::span<const uint8_t> image, std::string& error) {
  auto fail = [&error](const std::string& message) {
    error = "image check: " + message;
    return false;
  };
  // Must come first, because the loops below index the image without checking bounds. The 10 is
  // the length of a gzip member's fixed header, so the first payload bytes can be read too.
  if (image.size() < IMAGE_PROTECTED_START + IMAGE_PAYLOAD_OFFSET + 10) return fail("file too short");
  for (const Fixed& f : kFixed)
    if (read_le(image, f.offset, f.width) != f.value) return fail(std::string(f.name) + " has the wrong value");
  for (uint32_t i = IMAGE_FILLER_START; i < IMAGE_SETUP_HEADER_OFFSET; i++)
    if (image[i] != IMAGE_FILLER_BYTE) return fail("filler before the header is not 0xff");
  for (uint32_t i = IMAGE_COMPAT_OFFSET + sizeof(CompatEntry); i < IMAGE_COMPAT_OFFSET + 0x20; i++)
    if (image[i] != 0) return fail("bytes after the CompatEntry record are not zero");

  // Version text: NUL-terminated before the setup signature.
  const void* nul = std::memchr(image.data() + IMAGE_KERNEL_VERSION_OFFSET, 0,
                                IMAGE_SETUP_SIGNATURE_OFFSET - IMAGE_KERNEL_VERSION_OFFSET);
  // A terminator found at the very first byte would mean an empty text, so that byte is tested as
  // well.
  if (!nul || image[IMAGE_KERNEL_VERSION_OFFSET] == 0) return fail("no version text at 0x4500");

  PeHeader64 pe;
  PeSectionHeader sec[IMAGE_SECTION_COUNT];
  (void)read_at(image, IMAGE_PE_HEADER_OFFSET, pe);
  for (unsigned i = 0; i < IMAGE_SECTION_COUNT; i++)
    (void)read_at(image, IMAGE_SECTION_TABLE_OFFSET + i * sizeof(PeSectionHeader), sec[i]);
  const auto& opt = pe.OptionalHeader;
  // Indices 2 and 3 are certain here, as the name rows of kFixed have settled the order .setup,
  // .compat, .text, .data.
  const PeSectionHeader& text = sec[2];
  const PeSectionHeader& data = sec[3];
  for (const PeSectionHeader& s : sec) {
    // With RVA and file offset equal, the tests below may compare addresses from header fields
    // directly with positions in the file.
    if (s.VirtualAddress != s.PointerToRawData) return fail("a section's RVA differs from its file offset");
    if (!range_inside(s.PointerToRawData, s.SizeOfRawData, image.size())) return fail("a section runs past the file");
    // Stored contents may fill the last 0x200-byte file unit but no more: a VirtualSize of 0x1234
    // allows up to 0x1400. Storing less passes this test, and a loader zero-fills the rest.
    if (s.SizeOfRawData > align_up(s.VirtualSize, 0x200)) return fail("a section stores more than its size");
    if (s.PointerToRelocations || s.NumberOfRelocations) return fail("a section has relocations");
  }
  // From here on data.VirtualAddress is also the end of .text, and the range tests below use it as
  // their exclusive upper limit.
  if (data.VirtualAddress != text.VirtualAddress + text.VirtualSize) return fail(".data does not follow .text");
  if (text.SizeOfRawData != text.VirtualSize) return fail(".text is not stored whole");
  if (opt.SizeOfCode != text.VirtualSize) return fail("SizeOfCode differs from .text");
  if (opt.SizeOfInitializedData != data.VirtualSize) return fail("SizeOfInitializedData differs from .data");
  if (opt.SizeOfImage != data.VirtualAddress + data.VirtualSize || opt.SizeOfImage % 0x1000)
    return fail("SizeOfImage does not end with .data");
  if (opt.AddressOfEntryPoint < text.VirtualAddress || opt.AddressOfEntryPoint >= data.VirtualAddress)
    return fail("entry point outside .text");

  setup_header hdr;
  (void)read_at(image, IMAGE_SETUP_HEADER_OFFSET, hdr);
  // Widened to 64 bits so that the sum of two 32-bit fields cannot wrap.
  const uint64_t stored_end = uint64_t{data.PointerToRawData} + data.SizeOfRawData;
  // syssize counts 16-byte units from the protected-mode start. With that start at 0x5000 and
  // stored .data ending at 0x905000, it must be 0x900000 / 16 = 0x90000; an end that is not a
  // multiple of 16 can never match.
  if (image_protected_start(hdr.setup_sects) + uint64_t{hdr.syssize} * 16 != stored_end)
    return fail("syssize does not end with the stored .data contents");
  // In this one directory entry the VirtualAddress field is a file offset rather than an RVA, so
  // it can be compared with stored_end. An unsigned image has size 0 there and takes the CheckSum
  // branch.
  const uint64_t cert = opt.DataDirectory[corvane::IMAGE_DIRECTORY_ENTRY_SECURITY].VirtualAddress;
  if (opt.DataDirectory[corvane::IMAGE_DIRECTORY_ENTRY_SECURITY].Size) {
    if (cert < stored_end) return fail("certificate table inside the protected-mode part");
  } else if (opt.CheckSum != 0) {
    // Only a signing tool, which also adds the certificate table, writes a checksum.
    return fail("CheckSum has the wrong value");
  }
  // The payload, hand-over and kernel_info offsets in hdr count from the protected-mode start, not
  // from the start of the file.
  const uint64_t pm = IMAGE_PROTECTED_START;
  const uint64_t payload = pm + hdr.payload_offset;
  if (hdr.payload_length == 0 || !range_inside(payload, hdr.payload_length, data.VirtualAddress))
    return fail("payload outside .text");
  if (image[payload] != 0x1f || image[payload + 1] != 0x8b || image[payload + 2] != 0x08)
    return fail("payload is not gzip");
  // init_size must at least hold the protected-mode part as loaded: a SizeOfImage of 0x1200000
  // asks for 0x11fb000 or more. This is only a lower bound; whether decompression in place works
  // with the value is not tested here.
  if (hdr.init_size < opt.SizeOfImage - pm || hdr.init_size % 0x1000) return fail("init_size too small or unaligned");
  // handover_offset gives the 32-bit entry and the 64-bit one lies IMAGE_HANDOVER64_DELTA above
  // it, so testing the lower against the start and the higher against the end covers both.
  if (pm + hdr.handover_offset < text.VirtualAddress ||
      pm + hdr.handover_offset + IMAGE_HANDOVER64_DELTA >= data.VirtualAddress)
    return fail("hand-over entries outside .text");
  CompatEntry compat;
  (void)read_at(image, IMAGE_COMPAT_OFFSET, compat);
  if (compat.entry_point < text.VirtualAddress || compat.entry_point >= data.VirtualAddress)
    return fail("CompatEntry entry point outside .text");
  kernel_info_block info;
  // Unlike the reads above, this one uses an offset that no earlier step has checked, so the
  // result of read_at counts.
  if (!read_at(image, pm + hdr.kernel_info_offset, info)) return fail("kernel_info_block outside the file");
  if (std::memcmp(info.magic, KERNEL_INFO_MAGIC, 4) != 0 || info.size != KERNEL_INFO_SIZE ||
      info.size_total != KERNEL_INFO_SIZE || info.setup_type_max != KERNEL_INFO_SETUP_TYPE_MAX)
    return fail("kernel_info_block has the wrong contents");
  return true;
}

}  // namespace zorva::mkzorva
