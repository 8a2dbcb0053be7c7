/*
 * Checks, on small ELF images assembled in memory, that extraction finds the slots to adjust when
 * the image moves and that the payload made from them can be read back. Apart from the last test,
 * which feeds raw bytes to the reader, the tests take TestElf::standard(), add relocations or
 * alter headers, and pass the built bytes to extract_relocations. The resulting Extraction carries
 * two address lists and the build constants. build_payload puts the lists behind the ELF bytes,
 * and read_lists_backward recovers them from the end. The parameterized cases each spoil an
 * otherwise accepted file and expect a certain message.
 */
#include "reloc-lists.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "elf-builder.h"
#include "hex-text.h"

namespace zorva::relocs {
namespace {

using testing::TestElf;
using T = TestElf;

// List entries keep the low 32 bits of a virtual address: 0xffffffff81001000 becomes 0x81001000.
// Bit 31 is set there, so sign extension gives the upper half back.
uint32_t word(uint64_t vaddr) {
  return static_cast<uint32_t>(vaddr);
}

// Uses EXPECT_TRUE because the ASSERT macros need a function returning void. After a failed
// extraction the calling test still goes on, so its later mismatches may only be follow-ups of
// this one.
Extraction extract_ok(const TestElf& e) {
  Extraction ex;
  std::string error;
  EXPECT_TRUE(extract_relocations(e.build(), ex, error)) << "error: " << error;
  return ex;
}

TEST(RelocLists, AbsoluteSlotsOfLoadedSectionsAreListed) {
  TestElf e = T::standard();
  // The slots go in out of address order, so the expectations below also check the sorting: +0x20
  // is added before +0x00 but must come out after it.
  e.add_rela(T::kRelaData, T::kDataAddr + 0x20, R_X86_64_64, T::kSymText, 0x10);
  e.add_rela(T::kRelaData, T::kDataAddr + 0x08, R_X86_64_32S, T::kSymText);
  // Taking kMapOffset off turns a virtual address into the physical one, which fits the
  // zero-extended field of R_X86_64_32.
  e.add_rela(T::kRelaData, T::kDataAddr + 0x0c, R_X86_64_32, T::kSymData, -static_cast<int64_t>(kMapOffset));
  e.add_rela(T::kRelaData, T::kDataAddr + 0x00, R_X86_64_64, T::kSymBss);
  // Offset 3 is not a multiple of four; a slot inside an instruction can start at any byte and is
  // still accepted.
  e.add_rela(T::kRelaText, T::kTextAddr + 0x03, R_X86_64_32S, T::kSymData);
  // Not listed: PC-relative, none, size, absolute and undefined symbols.
  e.add_rela(T::kRelaText, T::kTextAddr + 0x10, R_X86_64_PC32, T::kSymData);
  // The distance between two places of the image does not change when both move together, so
  // PC-relative slots need no adjustment. The size of a symbol does not change either.
  e.add_rela(T::kRelaText, T::kTextAddr + 0x20, R_X86_64_PLT32, T::kSymText);
  e.add_rela(T::kRelaData, T::kDataAddr + 0x30, R_X86_64_PC64, T::kSymText);
  e.add_rela(T::kRelaData, T::kDataAddr + 0x40, R_X86_64_NONE, 0);
  e.add_rela(T::kRelaData, T::kDataAddr + 0x48, R_X86_64_SIZE64, T::kSymData);
  // An absolute type alone does not get a slot listed: its symbol must lie in a section of the
  // image. The absolute symbol, the undefined one and symbol 0 with a bare addend do not, so their
  // values must stay put.
  e.add_rela(T::kRelaData, T::kDataAddr + 0x50, R_X86_64_64, T::kSymAbs);
  e.add_rela(T::kRelaData, T::kDataAddr + 0x58, R_X86_64_64, T::kSymUndef);
  e.add_rela(T::kRelaData, T::kDataAddr + 0x60, R_X86_64_32S, 0, 0x1000);
  // Relocations of sections that are not loaded are ignored whatever their type.
  e.add_rela(T::kRelaDebug, 0x8, 9 /* GOTPCREL */, T::kSymText);
  // Same type as the listed slots above; only the section it applies to makes the difference.
  e.add_rela(T::kRelaDebug, 0x10, R_X86_64_64, T::kSymText);

  const Extraction ex = extract_ok(e);
  EXPECT_EQ(ex.words64, (std::vector<uint32_t>{word(T::kDataAddr), word(T::kDataAddr + 0x20)}));
  // Both 32-bit types share one list that spans sections. The text slot was added after the data
  // slots but has the lowest address, so it comes first.
  EXPECT_EQ(ex.words32,
            (std::vector<uint32_t>{word(T::kTextAddr + 3), word(T::kDataAddr + 8), word(T::kDataAddr + 0xc)}));
}

TEST(RelocLists, SlotsAtTheEdgesOfTheirSectionAreAccepted) {
  TestElf e = T::standard();
  // 0xf8 + 8 is 0x100, the size of the data section, so the slot ends exactly with it.
  // StraddlesSectionEnd covers the refusal at +0xfc.
  e.add_rela(T::kRelaData, T::kDataAddr + 0xf8, R_X86_64_64, T::kSymText);
  e.add_rela(T::kRelaText, T::kTextAddr, R_X86_64_32S, T::kSymText);
  // For a four-byte slot 0xfc is the last offset that fits; Slot32StraddlesSectionEnd tries 0xfd.
  e.add_rela(T::kRelaText, T::kTextAddr + 0xfc, R_X86_64_32, T::kSymText);
  const Extraction ex = extract_ok(e);
  EXPECT_EQ(ex.words64, (std::vector<uint32_t>{word(T::kDataAddr + 0xf8)}));
  EXPECT_EQ(ex.words32, (std::vector<uint32_t>{word(T::kTextAddr), word(T::kTextAddr + 0xfc)}));
}

TEST(RelocLists, PayloadIsElfThenListsReadableBackwards) {
  TestElf e = T::standard();
  e.add_rela(T::kRelaData, T::kDataAddr + 0x10, R_X86_64_64, T::kSymText);
  e.add_rela(T::kRelaData, T::kDataAddr + 0x00, R_X86_64_64, T::kSymData);
  e.add_rela(T::kRelaText, T::kTextAddr + 0x40, R_X86_64_32S, T::kSymData);
  const std::vector<uint8_t> elf = e.build();
  Extraction ex;
  std::string error;
  ASSERT_TRUE(extract_relocations(elf, ex, error)) << error;
  const std::vector<uint8_t> payload = build_payload(elf, ex);

  ASSERT_EQ(payload.size(), ex.constants.output_len);
  // The file size is rounded up to whole words: 0x1235 bytes would put the lists at 0x1238. This
  // holds while the file is longer than the placed segments reach;
  // ListsStartBeyondWherePlacedSegmentsReach has the other case.
  EXPECT_EQ(ex.lists_offset, (elf.size() + 3) / 4 * 4);
  EXPECT_TRUE(std::equal(elf.begin(), elf.end(), payload.begin()));
  // In memory order: 0, the 64-bit entries, 0, the 32-bit entries.
  std::vector<uint32_t> words;
  for (size_t i = ex.lists_offset; i < payload.size(); i += 4) words.push_back(read_le32(payload, i));
  // Each list has its zero in front, where a reader coming from the end meets it after the last
  // entry. The 32-bit list is stored last and is therefore read first.
  EXPECT_EQ(words, (std::vector<uint32_t>{0, word(T::kDataAddr), word(T::kDataAddr + 0x10), 0,
                                          word(T::kTextAddr + 0x40)}));
  std::vector<uint32_t> w64, w32;
  ASSERT_TRUE(read_lists_backward(payload, w64, w32));
  // The reader walks downwards, yet must hand the entries back in the ascending order of the
  // Extraction.
  EXPECT_EQ(w64, ex.words64);
  EXPECT_EQ(w32, ex.words32);
}

TEST(RelocLists, EmptyListsStillHaveTheirZeroWords) {
  TestElf e = T::standard();
  // A PC-relative relocation is accepted without adding an entry, so extraction succeeds with both
  // lists empty.
  e.add_rela(T::kRelaText, T::kTextAddr + 0x10, R_X86_64_PC32, T::kSymData);
  const std::vector<uint8_t> elf = e.build();
  Extraction ex;
  std::string error;
  ASSERT_TRUE(extract_relocations(elf, ex, error)) << error;
  const std::vector<uint8_t> payload = build_payload(elf, ex);
  // Two zero words of four bytes, one per list.
  EXPECT_EQ(payload.size(), ex.lists_offset + 8);
  std::vector<uint32_t> w64, w32;
  ASSERT_TRUE(read_lists_backward(payload, w64, w32));
  EXPECT_TRUE(w64.empty());
  EXPECT_TRUE(w32.empty());
}

TEST(RelocLists, ListsStartBeyondWherePlacedSegmentsReach) {
  // The data segment lands 2 MiB above the load address, beyond the end of the
  // file: the decompressor places it before it reads the lists.
  TestElf e = T::standard();
  const uint64_t data = kLinkVirt + 0x200000;
  e.segments[1].vaddr = data;
  e.segments[1].paddr = data - kMapOffset;
  // The section addresses move with their segment; otherwise the slot at data + 8 would lie
  // outside its section.
  e.sections[T::kData].addr = data;
  e.sections[T::kBss].addr = data + 0x100;
  e.add_rela(T::kRelaData, data + 8, R_X86_64_64, T::kSymText);
  const Extraction ex = extract_ok(e);
  // 0x200000 plus the 0x100 file bytes of the data segment, already a multiple of four. It exceeds
  // the file size, so it decides where the lists start.
  EXPECT_EQ(ex.lists_offset, 0x200100u);
  EXPECT_EQ(ex.constants.reloc_bound, 0x200100u);
  // Three words: a zero, the single 64-bit entry and the zero of the empty 32-bit list.
  EXPECT_EQ(ex.constants.output_len, 0x200100u + 4 * 3);
}

// Offsets count from the link address. Memory sizes determine kernel_total_size and the code
// sizes, while reloc_bound follows the file sizes.
TEST(RelocLists, BuildConstants) {
  TestElf e = T::standard();
  e.add_rela(T::kRelaData, T::kDataAddr, R_X86_64_64, T::kSymText);
  Extraction ex = extract_ok(e);
  EXPECT_EQ(ex.constants.kernel_total_size, 0x2000u);  // data memsz ends at 0x1000 + 0x1000
  EXPECT_EQ(ex.constants.reloc_bound, 0x1100u);        // data filesz ends at 0x1000 + 0x100
  EXPECT_EQ(ex.constants.kernel_text_size, 0x100u);
  EXPECT_EQ(ex.constants.init_text_offset, 0u);  // no second code range: the text range again
  EXPECT_EQ(ex.constants.init_text_size, 0x100u);
  // output_len is taken from the constants because it depends on the length of the built file; the
  // other values are fixed by the segments.
  EXPECT_EQ(format_constants(ex.constants),
            "output_len=" + hex(ex.constants.output_len) +
                "\nkernel_total_size=0x2000\nreloc_bound=0x1100\nkernel_text_size=0x100\n"
                "init_text_offset=0x0\ninit_text_size=0x100\nlink_address_phys=0x1000000\n"
                "link_address_virt=0xffffffff81000000\n");

  // A second executable segment is the init text.
  e.segments.push_back({PT_LOAD, 5, 0x1800, kLinkVirt + 0x400000, kLinkPhys + 0x400000, 0x80, 0x3000, 0x200000});
  ex = extract_ok(e);
  EXPECT_EQ(ex.constants.init_text_offset, 0x400000u);
  // The memory size counts, not the 0x80 file bytes. The total below is 0x400000 + 0x3000, and the
  // relocation bound 0x400000 + 0x80.
  EXPECT_EQ(ex.constants.init_text_size, 0x3000u);
  EXPECT_EQ(ex.constants.kernel_total_size, 0x403000u);
  EXPECT_EQ(ex.constants.reloc_bound, 0x400080u);
}

TEST(RelocLists, TouchingSegmentsListedOutOfAddressOrder) {
  // The data segment comes first in the table and starts where the text ends in memory;
  // placed, it ends where the text's file bytes begin. Entry: the last code byte.
  TestElf e = T::standard();
  // The section and its segment get the same new file offset, so the segment still covers the
  // text's contents.
  e.sections[T::kText].offset = 0x1100;
  ProgramHeader text = e.segments[0];
  text.offset = 0x1100;
  // The text now covers [0, 0x1000) from the link address and the data starts at 0x1000. Range
  // ends are exclusive, so this is no overlap.
  text.memsz = 0x1000;
  e.segments = {e.segments[1], text};
  // The text has 0x100 file bytes, which makes 0xff the last accepted offset;
  // EntryAtTheEndOfTheCodesFileBytes tries 0x100.
  e.entry = kLinkPhys + 0xff;
  e.add_rela(T::kRelaData, T::kDataAddr + 0x10, R_X86_64_64, T::kSymText);
  const Extraction ex = extract_ok(e);
  // The highest segment end counts, 0x1000 + 0x1000 of the data. Taking the last table entry, the
  // text, would give 0x1000.
  EXPECT_EQ(ex.constants.kernel_total_size, 0x2000u);
  EXPECT_EQ(ex.constants.kernel_text_size, 0x1000u);
  EXPECT_EQ(ex.words64, (std::vector<uint32_t>{word(T::kDataAddr + 0x10)}));
}

// One way to spoil a file. The name becomes part of the test's name, so it must be unique and made
// of letters and digits; message is a part of the expected error text, not all of it.
struct ErrorCase {
  const char* name;
  std::function<void(TestElf&)> change;
  const char* message;
};

class RelocListsError : public ::testing::TestWithParam<ErrorCase> {};

// The relocation added before the change occupies [0x10, 0x18) of the data section. The overlap
// cases depend on it: one adds a slot at +0x14, inside it, the other repeats +0x10.
TEST_P(RelocListsError, IsRefusedWithAClearMessage) {
  TestElf e = T::standard();
  e.add_rela(T::kRelaData, T::kDataAddr + 0x10, R_X86_64_64, T::kSymText);
  GetParam().change(e);
  Extraction ex;
  // A marker, compared again at the end to see that a refused file leaves the caller's Extraction
  // as it was.
  ex.lists_offset = 0x5a5a;
  std::string error;
  EXPECT_FALSE(extract_relocations(e.build(), ex, error));
  EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
  EXPECT_EQ(ex.lists_offset, 0x5a5au);  // nothing written on failure
}

// Several cases adjust more than the field under test, so that the file breaks the intended rule
// and the expected message is the one reported.
const ErrorCase kErrorCases[] = {
    {"UnsupportedType", [](TestElf& e) { e.add_rela(T::kRelaData, T::kDataAddr, 9, T::kSymText); },
     "unsupported relocation type 9 at 0xffffffff81001000"},
    {"TlsType", [](TestElf& e) { e.add_rela(T::kRelaText, T::kTextAddr, 23 /* TPOFF32 */, T::kSymText); },
     "unsupported relocation type 23"},
    {"StraddlesSectionEnd", [](TestElf& e) { e.add_rela(T::kRelaData, T::kDataAddr + 0xfc, R_X86_64_64, T::kSymText); },
     "outside its section"},
    {"Slot32StraddlesSectionEnd",
     [](TestElf& e) { e.add_rela(T::kRelaText, T::kTextAddr + 0xfd, R_X86_64_32S, T::kSymText); },
     "outside its section"},
    {"BelowSection", [](TestElf& e) { e.add_rela(T::kRelaData, T::kDataAddr - 8, R_X86_64_64, T::kSymText); },
     "outside its section"},
    {"FarOutside", [](TestElf& e) { e.add_rela(T::kRelaData, 0x1000, R_X86_64_64, T::kSymText); },
     "outside its section"},
    {"InZeroFilledSection", [](TestElf& e) { e.add_rela(T::kRelaBss, T::kBssAddr, R_X86_64_64, T::kSymText); },
     "outside its section"},
    {"SectionBeyondLoadedBytes",
     [](TestElf& e) {
       // The section keeps its 0x100 bytes while the segment now loads 0x80, so the slot at +0x80
       // is inside its section but past the loaded bytes.
       e.segments[1].filesz = 0x80;
       e.add_rela(T::kRelaData, T::kDataAddr + 0x80, R_X86_64_64, T::kSymText);
     },
     "outside the loaded contents"},
    {"PcRelativeToAbsolute",
     [](TestElf& e) { e.add_rela(T::kRelaText, T::kTextAddr + 4, R_X86_64_PC32, T::kSymAbs); }, "PC-relative"},
    {"SymbolIndexOutOfRange", [](TestElf& e) { e.add_rela(T::kRelaData, T::kDataAddr, R_X86_64_64, 99); },
     "outside the symbol table"},
    {"SymbolSectionMissing",
     [](TestElf& e) {
       // The new symbol gets index 6, which the relocation uses; its section index 77 has no
       // section header.
       e.symbols.push_back({77, 0});
       e.add_rela(T::kRelaData, T::kDataAddr, R_X86_64_64, 6);
     },
     "does not exist"},
    {"CommonSymbol",
     [](TestElf& e) {
       // SHN_COMMON is a reserved index, not a section: such a symbol has no place in the image
       // yet.
       e.symbols.push_back({SHN_COMMON, 0});
       e.add_rela(T::kRelaData, T::kDataAddr, R_X86_64_64, 6);
     },
     "unsupported section index"},
    {"OverlappingSlots", [](TestElf& e) { e.add_rela(T::kRelaData, T::kDataAddr + 0x14, R_X86_64_32, T::kSymText); },
     "overlap"},
    {"SameSlotTwice", [](TestElf& e) { e.add_rela(T::kRelaData, T::kDataAddr + 0x10, R_X86_64_64, T::kSymData); },
     "overlap"},
    {"SegmentAlignment", [](TestElf& e) { e.segments[1].align = 0x1000; }, "not a multiple of 2 MiB"},
    {"SegmentAlignmentZero", [](TestElf& e) { e.segments[0].align = 0; }, "not a multiple of 2 MiB"},
    {"PhysicalDoesNotMatchVirtual", [](TestElf& e) { e.segments[1].paddr += 0x200000; }, "link map"},
    {"PhysicalBelowLoadAddress",
     [](TestElf& e) {
       // Both addresses move together, so their distance stays right and only the position below
       // the load address 0x1000000 is wrong.
       e.segments[0].paddr = 0x800000;
       e.segments[0].vaddr = 0x800000 + kMapOffset;
     },
     "link map"},
    {"SegmentsOverlapInMemory", [](TestElf& e) { e.segments[0].memsz = 0x1800; }, "overlaps another segment"},
    {"PlacementClobbersLaterSegment",
     [](TestElf& e) {
       // The text lands on [0x1000, 0x2100), where the data segment's file bytes still wait.
       e.segments[0].paddr = kLinkPhys + 0x1000;
       e.segments[0].vaddr = kLinkVirt + 0x1000;
       e.segments[0].filesz = e.segments[0].memsz = 0x1100;
       // Moves the data to 0x4000, clear of the text's end at 0x2100, so that the segments do not
       // overlap in memory.
       e.segments[1].paddr = kLinkPhys + 0x4000;
       e.segments[1].vaddr = kLinkVirt + 0x4000;
       // Keeps some code at the load address, which the moved text no longer provides.
       e.segments.push_back({PT_LOAD, 5, 0x1000, kLinkVirt, kLinkPhys, 0x10, 0x10, 0x200000});
     },
     "overwrite the file bytes of a later segment"},
    {"NoCodeAtLoadAddress", [](TestElf& e) { e.segments[0].flags = 4; }, "no executable PT_LOAD"},
    {"EntryOutsideCode", [](TestElf& e) { e.entry = kLinkPhys + 0x1000; }, "entry point"},
    {"EntryIsVirtual", [](TestElf& e) { e.entry = kLinkVirt; }, "entry point"},
    {"EntryAtTheEndOfTheCodesFileBytes",
     [](TestElf& e) {
       e.segments[0].memsz = 0x200;  // still code in memory, but zero fill only
       // One past the last file byte of the text, 0xff.
       e.entry = kLinkPhys + 0x100;
     },
     "entry point"},
    {"TooLargeForVirtualWindow", [](TestElf& e) { e.segments[1].memsz = 0x40000000; }, "virtual window"},
    {"NoRelocationSections",
     [](TestElf& e) {
       // Type 1 is SHT_PROGBITS, so no relocation section of a loaded section is left.
       for (uint32_t i : {T::kRelaText, T::kRelaData, T::kRelaBss}) e.sections[i].type = 1;
     },
     "--emit-relocs"},
    {"DynamicRelocations", [](TestElf& e) { e.sections[T::kRelaData].flags |= SHF_ALLOC; }, "dynamic relocations"},
    {"RelaEntrySize", [](TestElf& e) { e.sections[T::kRelaData].entsize = 16; }, "entries of 16 bytes"},
    {"RelaWithoutSymbolTable", [](TestElf& e) { e.sections[T::kRelaData].link = T::kData; }, "no usable symbol table"},
    {"RelaTargetMissing", [](TestElf& e) { e.sections[T::kRelaData].info = 40; }, "does not exist"},
    {"RelSection", [](TestElf& e) { e.sections[T::kRelaData].type = SHT_REL; }, "SHT_REL"},
    {"BadMagic", [](TestElf& e) { e.corrupt_magic = true; }, "not an ELF file"},
    {"SegmentOutsideFile", [](TestElf& e) { e.segments[1].filesz = 0x100000; }, "outside the file"},
};

// Builds one test per table row, named after the row, so a failure shows which case broke.
INSTANTIATE_TEST_SUITE_P(Cases, RelocListsError, ::testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Lengths 63 and 64 lie on either side of a complete ELF64 header: the first lacks a byte of it,
// the second has nothing of what it points to.
TEST(RelocLists, TruncatedFilesAreRefused) {
  TestElf e = T::standard();
  e.add_rela(T::kRelaData, T::kDataAddr, R_X86_64_64, T::kSymText);
  const std::vector<uint8_t> elf = e.build();
  // Every prefix that cuts into the section headers, the relocations or the headers fails cleanly.
  for (size_t len : {size_t{0}, size_t{4}, size_t{63}, size_t{64}, size_t{100}, size_t{0x1080}, elf.size() - 1}) {
    // Fresh for each length, so a message left from the previous one cannot satisfy the check
    // below.
    Extraction ex;
    std::string error;
    EXPECT_FALSE(extract_relocations(std::span(elf.data(), len), ex, error)) << len;
    EXPECT_FALSE(error.empty());
  }
}

TEST(RelocLists, ReadBackNeedsBothZeroWords) {
  // Read from the end, 0x81000001 is a 32-bit entry and the zero closes that list; the buffer then
  // ends before the zero of the 64-bit list.
  const std::vector<uint8_t> one_list = {0, 0, 0, 0, 1, 0, 0, 0x81};
  std::vector<uint32_t> w64, w32;
  EXPECT_FALSE(read_lists_backward(one_list, w64, w32));
  // In memory order: 0, 0x81000008, 0, 0x81000001. The entry behind the second zero belongs to the
  // 32-bit list.
  const std::vector<uint8_t> both = {0, 0, 0, 0, 8, 0, 0, 0x81, 0, 0, 0, 0, 1, 0, 0, 0x81};
  ASSERT_TRUE(read_lists_backward(both, w64, w32));
  EXPECT_EQ(w64, (std::vector<uint32_t>{0x81000008}));
  EXPECT_EQ(w32, (std::vector<uint32_t>{0x81000001}));
}

}  // namespace
}  // namespace zorva::relocs
