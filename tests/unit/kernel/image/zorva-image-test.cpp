// Parse-back of the kernel image as the build made it: every fixed field, the section
// layout a PE loader relies on, and the payload the decompressor will read.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fundamental/pe-format.h"
#include "tests/support/zorva-image-file.h"
#include "kernel/include/compat-entry.h"
#include "kernel/include/kernel-info.h"
#include "kernel/include/payload-constants.h"
#include "kernel/include/setup-header.h"

namespace zorva::test {
namespace {

using corvane::PeHeader64;
using corvane::PeSectionHeader;

// Reads the built image afresh for each test and copies its headers out of fixed offsets, so the
// tests work on plain structs while image keeps the raw bytes.
class ZorvaImage : public ::testing::Test {
 protected:
  void SetUp() override {
    image = read_file(ZORVA_IMAGE);
    // A fatal failure in SetUp keeps the test body from running, so a missing or short file cannot
    // lead to reads beyond the vector at the fixed offsets.
    ASSERT_GT(image.size(), 0x6000u) << "cannot read " << ZORVA_IMAGE;
    pe = record_at<PeHeader64>(image, 0x40);
    // The section table follows the PE signature (4 bytes), the file header (20) and the optional
    // header (0xa0): 0x40 + 24 + 0xa0 = 0xf8. Each entry has 40 bytes.
    for (unsigned i = 0; i < 4; i++) sections[i] = record_at<PeSectionHeader>(image, 0xf8 + 40 * i);
    hdr = record_at<setup_header>(image, 0x1f1);
  }
  std::vector<uint8_t> image;
  PeHeader64 pe;
  PeSectionHeader sections[4];
  setup_header hdr;
};

// One little-endian value of width bytes at a file offset. Raw offsets are used instead of struct
// members, so a wrong struct layout cannot hide a wrong image.
struct FixedField {
  const char* name;
  uint32_t offset;
  unsigned width;
  uint64_t value;
};

// Values every build stores, at their file offsets.
constexpr FixedField kFixedFields[] = {
    {"MZ", 0x00, 2, 0x5a4d},
    {"32-bit magic", 0x38, 4, 0x818223cd},
    {"e_lfanew", 0x3c, 4, 0x40},
    {"PE signature", 0x40, 4, 0x4550},
    {"Machine", 0x44, 2, 0x8664},
    {"NumberOfSections", 0x46, 2, 4},
    {"TimeDateStamp", 0x48, 4, 0},
    {"PointerToSymbolTable", 0x4c, 4, 0},
    {"NumberOfSymbols", 0x50, 4, 1},
    {"SizeOfOptionalHeader", 0x54, 2, 0xa0},
    {"Characteristics", 0x56, 2, 0x0206},
    {"Magic", 0x58, 2, 0x20b},
    {"linker version", 0x5a, 2, 0x1402},
    {"SizeOfUninitializedData", 0x64, 4, 0},
    {"BaseOfCode", 0x6c, 4, 0x5000},
    {"ImageBase", 0x70, 8, 0},
    {"SectionAlignment", 0x78, 4, 0x1000},
    {"FileAlignment", 0x7c, 4, 0x200},
    {"OS version", 0x80, 4, 0},
    {"image version", 0x84, 4, 3},
    {"subsystem version", 0x88, 4, 0},
    {"SizeOfHeaders", 0x94, 4, 0x1000},
    {"CheckSum", 0x98, 4, 0},
    {"Subsystem", 0x9c, 2, 10},
    {"DllCharacteristics", 0x9e, 2, 0x0100},
    {"stack reserve", 0xa0, 8, 0},
    {"stack commit", 0xa8, 8, 0},
    {"heap reserve", 0xb0, 8, 0},
    {"heap commit", 0xb8, 8, 0},
    {"LoaderFlags", 0xc0, 4, 0},
    {"NumberOfRvaAndSizes", 0xc4, 4, 6},
    {"filler before the sentinel", 0x1ee, 1, 0xff},
    {"sentinel byte", 0x1ef, 1, 0xff},
    {"filler after the sentinel", 0x1f0, 1, 0xff},
    {"setup_sects", 0x1f1, 1, 39},
    {"root_flags", 0x1f2, 2, 1},
    {"ram_size", 0x1f8, 2, 0},
    {"vid_mode", 0x1fa, 2, 0xffff},
    {"root_dev", 0x1fc, 2, 0},
    {"boot_flag", 0x1fe, 2, 0xaa55},
    {"jump", 0x200, 2, 0x6aeb},
    {"header", 0x202, 4, 0x53726448},
    {"version", 0x206, 2, 0x020f},
    {"realmode_swtch", 0x208, 4, 0},
    {"start_sys_seg", 0x20c, 2, 0x1000},
    {"kernel_version", 0x20e, 2, 0x4300},
    {"type_of_loader", 0x210, 1, 0},
    {"loadflags", 0x211, 1, 0x01},
    {"setup_move_size", 0x212, 2, 0x8000},
    {"code32_start", 0x214, 4, 0x100000},
    {"ramdisk_image", 0x218, 4, 0},
    {"ramdisk_size", 0x21c, 4, 0},
    {"bootsect_kludge", 0x220, 4, 0},
    {"heap_end_ptr", 0x224, 2, 0x5c00},
    {"ext_loader_ver", 0x226, 1, 0},
    {"ext_loader_type", 0x227, 1, 0},
    {"cmd_line_ptr", 0x228, 4, 0},
    {"initrd_addr_max", 0x22c, 4, 0x7fffffff},
    {"kernel_alignment", 0x230, 4, 0x200000},
    {"relocatable_kernel", 0x234, 1, 1},
    {"min_alignment", 0x235, 1, 0x15},
    {"xloadflags", 0x236, 2, 0x007f},
    {"cmdline_size", 0x238, 4, 0x7ff},
    {"hardware_subarch", 0x23c, 4, 0},
    {"hardware_subarch_data", 0x240, 8, 0},
    {"payload_offset", 0x248, 4, 0x2cc},
    {"setup_data", 0x250, 8, 0},
    {"pref_address", 0x258, 8, 0x1000000},
    {"setup signature", 0x4678, 4, 0x5a5aaa55},
};

TEST_F(ZorvaImage, FixedFieldsHoldTheirValues) {
  for (const FixedField& f : kFixedFields) EXPECT_EQ(le(image, f.offset, f.width), f.value) << f.name;
  // The four section headers end at 0xf8 + 160 = 0x198 and the setup header begins at 0x1f1; the
  // bytes between are filler.
  for (uint32_t i = 0x198; i < 0x1f1; i++) EXPECT_EQ(image[i], 0xff) << "filler byte " << i;
}

TEST_F(ZorvaImage, JumpReachesTheSetupEntryAndEndsTheHeader) {
  // The hand-over copy is sized from the jump: at most 0x77 bytes, so kernel_info_offset
  // (header offset 0x77) never reaches a loader that copies only that much.
  const uint32_t header_end = 0x202u + image[0x201];
  EXPECT_EQ(header_end, 0x26cu);
  EXPECT_EQ(header_end - 0x1f1u, sizeof(setup_header));
  // The header is 0x7b bytes long, so the limit of 0x77 applies and the copy stops right before
  // kernel_info_offset.
  const uint32_t handover_copy = std::min(header_end - 0x1f1u, 0x77u);
  EXPECT_EQ(handover_copy, offsetof(setup_header, kernel_info_offset));
  // The entry does not run off into zeros: something executable sits there.
  EXPECT_NE(le(image, 0x26c, 4), 0u);
}

// Checks that the sections follow each other without gaps and that addresses equal file offsets,
// so the file's bytes already have the layout of the loaded image.
TEST_F(ZorvaImage, SectionsAreLaidOutForLoadingWithoutFixups) {
  struct Expected {
    const char* name;
    uint32_t rva;
    uint32_t characteristics;
  };
  constexpr Expected kSections[] = {
      {".setup", 0x1000, 0x42000040},
      {".compat", 0x4000, 0x42000040},
      {".text", 0x5000, 0x60000020},
      {".data", 0, 0xc0000040},
  };
  for (unsigned i = 0; i < 4; i++) {
    const PeSectionHeader& s = sections[i];
    SCOPED_TRACE(kSections[i].name);
    // A PE section name has 8 bytes and no NUL when it fills them, hence the bounded length.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Name), strnlen(reinterpret_cast<const char*>(s.Name), 8)),
              kSections[i].name);
    // An rva of 0 marks a section whose place depends on the build: .data starts wherever .text
    // ends, which is checked after the loop.
    if (kSections[i].rva) EXPECT_EQ(s.VirtualAddress, kSections[i].rva);
    EXPECT_EQ(s.VirtualAddress, s.PointerToRawData) << "RVA must equal the file offset";
    EXPECT_EQ(s.Characteristics, kSections[i].characteristics);
    EXPECT_EQ(s.VirtualAddress % 0x1000, 0u);
    // Widened to 64 bits so that a huge offset and size cannot wrap around and pass.
    EXPECT_LE(uint64_t{s.PointerToRawData} + s.SizeOfRawData, image.size());
    EXPECT_EQ(s.NumberOfRelocations, 0u);
    EXPECT_EQ(s.PointerToRelocations, 0u);
  }
  EXPECT_EQ(sections[0].VirtualSize, 0x3000u);
  EXPECT_EQ(sections[0].SizeOfRawData, 0x3000u);
  EXPECT_EQ(sections[1].VirtualSize, 0x1000u);
  EXPECT_EQ(sections[1].SizeOfRawData, 0x1000u);
  const PeSectionHeader& text = sections[2];
  const PeSectionHeader& data = sections[3];
  EXPECT_EQ(text.SizeOfRawData, text.VirtualSize);
  // .data must begin exactly where .text ends. Both the entry-point checks and the payload test
  // use its start as the end of the code and read-only data.
  EXPECT_EQ(data.VirtualAddress, text.VirtualAddress + text.VirtualSize);
  EXPECT_GE(data.SizeOfRawData, 0x200u) << "a section without file data is dropped by objcopy";
  EXPECT_EQ(pe.OptionalHeader.SizeOfCode, text.VirtualSize);
  EXPECT_EQ(pe.OptionalHeader.SizeOfInitializedData, data.VirtualSize);
  EXPECT_EQ(pe.OptionalHeader.SizeOfImage, data.VirtualAddress + data.VirtualSize);
  EXPECT_GE(pe.OptionalHeader.AddressOfEntryPoint, text.VirtualAddress);
  EXPECT_LT(pe.OptionalHeader.AddressOfEntryPoint, data.VirtualAddress);
  // No base relocations: a loader places the image without fixups.
  const auto& reloc = pe.OptionalHeader.DataDirectory[corvane::IMAGE_DIRECTORY_ENTRY_BASERELOC];
  EXPECT_EQ(reloc.VirtualAddress, 0u);
  EXPECT_EQ(reloc.Size, 0u);
  // Stops before index 4, the certificate table, which a signed image may fill.
  for (unsigned d = 0; d < 4; d++) EXPECT_EQ(pe.OptionalHeader.DataDirectory[d].Size, 0u) << "directory " << d;
}

TEST_F(ZorvaImage, SyssizeCoversExactlyTheStoredProtectedModePart) {
  const PeSectionHeader& data = sections[3];
  // setup_sects counts 512-byte sectors without the boot sector, and syssize counts 16-byte units.
  // With 39 sectors the protected-mode part starts at 40 * 512 = 0x5000, and syssize must reach
  // from there to the end of .data's stored bytes.
  const uint64_t end = (uint64_t{hdr.setup_sects} + 1) * 512 + uint64_t{hdr.syssize} * 16;
  EXPECT_EQ((uint64_t{hdr.setup_sects} + 1) * 512, 0x5000u);
  EXPECT_EQ(end, uint64_t{data.PointerToRawData} + data.SizeOfRawData);
  // Whatever a signing tool appends (the certificate table) lies beyond it.
  EXPECT_EQ(end, image.size());
  const auto& cert = pe.OptionalHeader.DataDirectory[corvane::IMAGE_DIRECTORY_ENTRY_SECURITY];
  if (cert.Size) EXPECT_GE(cert.VirtualAddress, end);
}

TEST_F(ZorvaImage, CompatTableNamesTheIa32Entry) {
  // Read from the start of .compat. The entry point it names must lie in .text and differ from the
  // 64-bit one, or 32-bit firmware would start in code for the wrong mode.
  const CompatEntry e = record_at<CompatEntry>(image, 0x4000);
  EXPECT_EQ(e.type, 1);
  EXPECT_EQ(e.size, 8);
  EXPECT_EQ(e.machine, 0x014c);
  EXPECT_GE(e.entry_point, sections[2].VirtualAddress);
  EXPECT_LT(e.entry_point, sections[3].VirtualAddress);
  EXPECT_NE(e.entry_point, pe.OptionalHeader.AddressOfEntryPoint);
  // A reader walking the table stops at the next record: zeros.
  for (uint32_t i = 0x4008; i < 0x4020; i++) EXPECT_EQ(image[i], 0) << i;
}

TEST_F(ZorvaImage, KernelInfoBlock) {
  // kernel_info_offset counts from the protected-mode part, so 0x5000 is added to get a file
  // offset.
  const uint64_t at = 0x5000 + uint64_t{hdr.kernel_info_offset};
  const kernel_info_block info = record_at<kernel_info_block>(image, at);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.magic), 4), "ZToP");
  EXPECT_EQ(info.size, 16u);
  // Equal to size, so no variable-length data follows the fixed block.
  EXPECT_EQ(info.size_total, 16u);
  EXPECT_EQ(info.setup_type_max, 0x8000000au);
  EXPECT_TRUE(info.setup_type_max & 0x80000000u) << "loaders may pass indirect nodes";
  EXPECT_LT(at, sections[3].VirtualAddress) << "read-only data lies in .text";
}

TEST_F(ZorvaImage, VersionTextStartsWithTheKernelRelease) {
  // The field is relative to 0x200, not to the start of the file: 0x4300 + 0x200 = 0x4500.
  const uint64_t at = uint64_t{hdr.kernel_version} + 0x200;
  ASSERT_EQ(at, 0x4500u);
  const char* text = reinterpret_cast<const char*>(image.data() + at);
  // The search for the NUL is limited to the 0x178 bytes before the setup signature, so an
  // unterminated text is reported instead of being read past.
  const size_t len = strnlen(text, 0x4678 - at);
  ASSERT_LT(len, 0x4678 - at) << "no NUL before the setup signature";
  const std::string version(text, len);
  const std::string release = ZORVA_KERNEL_RELEASE;
  // The trailing space is part of the comparison, so a release that merely begins the same way
  // does not match, as 1.2 against 1.20.
  EXPECT_EQ(version.substr(0, release.size() + 1), release + " ") << version;
}

TEST_F(ZorvaImage, HandoverEntriesLieInCode) {
  // handover_offset names the 32-bit entry; the x86 boot protocol puts the 64-bit one 0x200 bytes
  // above it. Both must therefore lie in .text and hold something other than zeros.
  const uint64_t entry32 = 0x5000 + uint64_t{hdr.handover_offset};
  EXPECT_GE(entry32, sections[2].VirtualAddress);
  EXPECT_LT(entry32 + 0x200, sections[3].VirtualAddress);
  EXPECT_NE(le(image, entry32, 4), 0u);
  EXPECT_NE(le(image, entry32 + 0x200, 4), 0u);
}

// The payload inflates to the kernel proper and its relocation lists, and the stored
// constants and init_size agree with it.
TEST_F(ZorvaImage, PayloadInflatesInPlaceBelowTheMovedCode) {
  const uint64_t payload = 0x5000 + uint64_t{hdr.payload_offset};
  ASSERT_EQ(payload, 0x52ccu);
  ASSERT_LE(payload + hdr.payload_length, sections[3].VirtualAddress);
  // The bytes 1f 8b 08 read little-endian: the gzip magic and the deflate method.
  ASSERT_EQ(le(image, payload, 3), 0x088b1fu);
  ASSERT_EQ(image[payload + 3] & ~0x08, 0) << "header flags the decompressor does not skip";
  // With no flags set there are no optional fields, so the gzip header is exactly 10 bytes. The
  // skip of 10 below depends on that.
  ASSERT_EQ(image[payload + 3], 0) << "gzip -n stores no name";

  // 256 MiB is an upper limit for the inflated kernel; a larger one would not reach Z_STREAM_END
  // and the test would fail.
  std::vector<uint8_t> out(256u << 20);
  z_stream s{};
  // Negative window bits select raw deflate, so zlib expects no gzip header and does not verify
  // the trailer. Bytes behind the deflate stream are simply left unread.
  ASSERT_EQ(inflateInit2(&s, -15), Z_OK);
  s.next_in = image.data() + payload + 10;
  s.avail_in = hdr.payload_length - 10;
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  ASSERT_EQ(inflate(&s, Z_FINISH), Z_STREAM_END);
  const uint64_t output_len = s.total_out;
  inflateEnd(&s);
  ASSERT_EQ(le(out, 0, 4), 0x464c457fu) << "the payload holds an ELF file";

  // The constants record lies somewhere in read-only data; find it by its input length.
  bool found = false;
  // Starts at the first multiple of 8 behind the payload and moves in steps of 8, so the record is
  // found only if it is 8-byte aligned. The bound keeps a whole record inside .text.
  for (uint64_t at = (payload + hdr.payload_length + 7) & ~uint64_t{7}; at + sizeof(payload_constants) <= sections[3].VirtualAddress;
       at += 8) {
    const payload_constants pc = record_at<payload_constants>(image, at);
    // Both lengths must match, which makes it unlikely that unrelated data is taken for the
    // record.
    if (pc.input_len != hdr.payload_length || pc.output_len != output_len) continue;
    found = true;
    EXPECT_EQ(pc.link_address_phys, 0x1000000u);
    EXPECT_EQ(pc.link_address_virt, 0xffffffff81000000u);
    EXPECT_GE(pc.reloc_bound, pc.kernel_text_size);
    EXPECT_LE(pc.reloc_bound, pc.kernel_total_size);
    // The larger of the inflated file and the kernel's memory size, rounded up to 2 MiB: 0x1200001
    // becomes 0x1400000. init_size must reserve at least this much.
    const uint64_t needed = (std::max(pc.output_len, pc.kernel_total_size) + 0x1fffff) & ~uint64_t{0x1fffff};
    EXPECT_GE(uint64_t{hdr.init_size}, needed);
  }
  EXPECT_TRUE(found) << "no payload-constants record matching the payload";

  // In place, the moved image starts init_size - (SizeOfImage - 0x5000) above the load
  // address; the output must end below its code, which follows the payload.
  const uint64_t pm_mem = pe.OptionalHeader.SizeOfImage - 0x5000u;
  const uint64_t init_size = hdr.init_size;
  // Guards the unsigned subtraction below, which would wrap to a huge shift and let the final
  // check pass.
  ASSERT_GE(init_size, pm_mem);
  EXPECT_EQ(init_size % 0x1000, 0u);
  const uint64_t shift = init_size - pm_mem;
  // With init_size 0x3000000 and pm_mem 0x1000000 the image is moved up by 0x2000000, and its
  // payload ends at 0x2000000 + 0x2cc + payload_length. Output may run over the compressed input's
  // area but not past that end, where the running code begins.
  EXPECT_LE(output_len, shift + hdr.payload_offset + hdr.payload_length);
}

}  // namespace
}  // namespace zorva::test
