// The converter on crafted ELF files: a well-formed one converts with its relocations
// applied; damaged or unsuitable ones are refused with a reason, never a crash.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <utility>

#include "elf-image.h"
#include "pe-view.h"
#include "stub-pe.h"
#include "tiny-elf.h"

namespace corvane::test {
namespace {

using namespace zorva;
using corvane::elf2pe::StaticPie;

// Feeds hand-built ELF files to the converter and checks either the resulting PE or the reason for
// the refusal. convert reads the ELF and then builds the image, and stops at the first step that
// fails. The reject table starts each case from a well-formed TinyElf and damages it. The last two
// tests run the elf2pe program itself and look at its output and exit status.
const std::string SBAT = "sbat,1,SBAT Version,sbat,1,https://github.com/rhboot/shim/blob/main/SBAT.md\n";

// The SBAT text is fixed and the version has a valid default, so a test that damages the ELF gets
// its refusal from the ELF and not from the other inputs.
bool convert(const std::vector<uint8_t> &elf, std::vector<uint8_t> &pe, std::string &error,
             std::string_view version = "1.2.3") {
  StaticPie pie;
  if (!elf2pe::read_static_pie(elf, pie, error)) return false;
  std::span<const uint8_t> sbat(reinterpret_cast<const uint8_t *>(SBAT.data()), SBAT.size());
  return elf2pe::build_stub_pe(pie, {sbat, version}, pe, error);
}

TEST(Elf2PeTiny, ConvertsAndStoresRelocatedValuesInTheirSlots) {
  TinyElf elf;
  std::vector<uint8_t> pe;
  std::string error;
  ASSERT_TRUE(convert(elf.bytes(), pe, error)) << error;
  PeView view;
  ASSERT_TRUE(parse_pe(pe, view, error)) << error;
  EXPECT_EQ(view.dir64_targets, (std::vector<uint32_t>{0x2000, 0x2010}));
  // A relative relocation stores load base plus addend. The image is based at 0, so the slots hold
  // the bare addends: the address of .text and an address 0x1000 past the start of .data.
  EXPECT_EQ(view.read_u64(0x2000), TinyElf::TEXT_VADDR);
  EXPECT_EQ(view.read_u64(0x2010), TinyElf::DATA_VADDR + 0x1000);
  // The untouched file bytes of data are kept.
  const PeSectionView *data = view.section(".data");
  ASSERT_NE(data, nullptr);
  // Byte 8 comes right after the first slot, bytes 0 to 7, and before the second, which starts at
  // 16, so applying the relocations must leave it alone.
  EXPECT_EQ(data->raw[8], 0xa8);
  EXPECT_EQ(data->header.VirtualSize, TinyElf::DATA_MEMSZ);
  EXPECT_EQ(view.pe.OptionalHeader.AddressOfEntryPoint, TinyElf::TEXT_VADDR + 4);
  // The dynamic-linking segment is left out: the added sections follow .data at once.
  const PeSectionView *sbat = view.section(".sbat");
  ASSERT_NE(sbat, nullptr);
  EXPECT_EQ(sbat->header.VirtualAddress, 0x4000u);
}

TEST(Elf2PeTiny, WithoutRelocationsTheImageKeepsAnEmptyRelocationTable) {
  TinyElf elf;
  elf.relas.clear();
  elf.sync_dynamic();
  std::vector<uint8_t> pe;
  std::string error;
  ASSERT_TRUE(convert(elf.bytes(), pe, error)) << error;
  PeView view;
  ASSERT_TRUE(parse_pe(pe, view, error)) << error;
  EXPECT_TRUE(view.dir64_targets.empty());
  const PeSectionView *reloc = view.section(".reloc");
  ASSERT_NE(reloc, nullptr);
  // What remains is one block header and no entries, the same form build_base_relocations gives
  // for an empty list.
  EXPECT_EQ(reloc->header.VirtualSize, sizeof(PeBaseRelocationBlock));
}

struct RejectCase {
  const char *name;
  std::function<void(TinyElf &)> damage;
  const char *reason;  // a part of the message
};

// Rewrites tag and value in place and keeps the table's length. With from equal to to, only the
// value changes; a tag that is not in the table leaves everything as it was.
void set_tag(TinyElf &e, int64_t from, int64_t to, uint64_t value) {
  for (Elf64_Dyn &d : e.dynamic)
    if (d.d_tag == from) d = {to, value};
}

// A row should leave the file valid except for the fault it names, or an earlier check answers
// with another reason. Rows therefore adjust dependent fields too, such as the entry point when
// the code segment moves. Offsets near the top of the range, such as 2^64 - 9, make a plain sum of
// offset and size wrap to a small number, which must not pass as inside the file.
const RejectCase REJECT_CASES[] = {
    {"bad magic", [](TinyElf &e) { e.ehdr.e_ident[1] = 'X'; }, "bad magic"},
    {"32-bit class", [](TinyElf &e) { e.ehdr.e_ident[EI_CLASS] = 1; }, "not a 64-bit"},
    {"big-endian", [](TinyElf &e) { e.ehdr.e_ident[EI_DATA] = 2; }, "little-endian"},
    {"foreign machine", [](TinyElf &e) { e.ehdr.e_machine = 183; }, "not x86-64"},
    {"fixed-address executable", [](TinyElf &e) { e.ehdr.e_type = ET_EXEC; }, "static-pie"},
    {"relocatable object", [](TinyElf &e) { e.ehdr.e_type = 1; }, "not an executable"},
    {"program header size", [](TinyElf &e) { e.ehdr.e_phentsize = 32; }, "program header size"},
    {"no program headers", [](TinyElf &e) { e.ehdr.e_phnum = 0; }, "no program headers"},
    {"program headers past the end", [](TinyElf &e) { e.ehdr.e_phoff = 0x100000; }, "outside the file"},
    {"program header count wraps", [](TinyElf &e) { e.ehdr.e_phoff = ~uint64_t{0} - 8; }, "outside the file"},
    {"writable code", [](TinyElf &e) { e.phdrs[TinyElf::TEXT].p_flags |= PF_W; }, "writable and executable"},
    {"unaligned segment", [](TinyElf &e) { e.phdrs[TinyElf::DATA].p_vaddr += 8; }, "not page-aligned"},
    {"segment in the header page",
     [](TinyElf &e) {
       // The entry point moves along, still 4 bytes into the code, so that the header page is the
       // reason and not an entry outside code.
       e.phdrs[TinyElf::TEXT].p_vaddr = 0;
       e.ehdr.e_entry = 4;
     },
     "header page"},
    {"segment beyond 4 GiB", [](TinyElf &e) { e.phdrs[TinyElf::DATA].p_memsz = 0x100000000ULL; }, "4 GiB"},
    {"file bytes beyond memory bytes", [](TinyElf &e) { e.phdrs[TinyElf::DATA].p_filesz = 0x2000; },
     "more file bytes"},
    {"segment data past the end", [](TinyElf &e) { e.phdrs[TinyElf::DATA].p_offset = 0x10000; },
     "outside the file"},
    {"segment offset wraps",
     [](TinyElf &e) { e.phdrs[TinyElf::DATA].p_offset = ~uint64_t{0} - 4; }, "outside the file"},
    {"overlapping segments", [](TinyElf &e) { e.phdrs[TinyElf::DATA].p_vaddr = 0x1000; }, "overlaps"},
    {"entry outside code", [](TinyElf &e) { e.ehdr.e_entry = TinyElf::DATA_VADDR; }, "entry point"},
    {"entry past everything", [](TinyElf &e) { e.ehdr.e_entry = 0x900000; }, "entry point"},
    {"interpreter", [](TinyElf &e) { e.phdrs.push_back({PT_INTERP, PF_R, 0, 0, 0, 0, 0, 1}); e.ehdr.e_phnum++; },
     "interpreter"},
    {"thread-local storage",
     [](TinyElf &e) { e.phdrs.push_back({PT_TLS, PF_R, 0, 0, 0, 0, 0, 1}); e.ehdr.e_phnum++; },
     "thread-local"},
    {"two dynamic tables",
     [](TinyElf &e) { e.phdrs.push_back(e.phdrs[TinyElf::DYNAMIC]); e.ehdr.e_phnum++; }, "more than one dynamic"},
    {"two code segments",
     [](TinyElf &e) {
       // Maps the same 16 bytes of code a second time at 0x8000, away from the first copy, so the
       // refusal is about the second code segment and not an overlap.
       e.phdrs.push_back({PT_LOAD, PF_R | PF_X, TinyElf::TEXT_OFFSET, 0x8000, 0x8000, 16, 16, 0x1000});
       e.ehdr.e_phnum++;
     },
     "second .text"},
    {"dynamic table without end",
     [](TinyElf &e) {
       e.dynamic.back() = {21 /* DT_DEBUG */, 0};
       e.sync_dynamic();
     },
     "DT_NULL"},
    {"repeated tag", [](TinyElf &e) { e.dynamic.insert(e.dynamic.begin(), {DT_RELAENT, 24}); e.sync_dynamic(); },
     "repeats"},
    {"shared library needed",
     [](TinyElf &e) { e.dynamic.insert(e.dynamic.begin(), {DT_NEEDED, 1}); e.sync_dynamic(); }, "shared libraries"},
    {"REL relocations",
     [](TinyElf &e) { e.dynamic.insert(e.dynamic.begin(), {DT_RELSZ, 16}); e.sync_dynamic(); }, "REL relocations"},
    {"packed relocations",
     [](TinyElf &e) { e.dynamic.insert(e.dynamic.begin(), {DT_RELR, 0x4000}); e.sync_dynamic(); }, "DT_RELR"},
    {"relocation entry size", [](TinyElf &e) { set_tag(e, DT_RELAENT, DT_RELAENT, 16); }, "entry size"},
    {"relocation table size", [](TinyElf &e) { set_tag(e, DT_RELASZ, DT_RELASZ, 30); }, "not a multiple"},
    {"relocation table outside the file", [](TinyElf &e) { set_tag(e, DT_RELA, DT_RELA, 0x7000); },
     "outside the file"},
    {"relocation table size wraps",
     [](TinyElf &e) { set_tag(e, DT_RELASZ, DT_RELASZ, ~uint64_t{0} / 24 * 24); }, "outside the file"},
    {"relocation table in bss only", [](TinyElf &e) { set_tag(e, DT_RELA, DT_RELA, TinyElf::DATA_VADDR + 0x100); },
     "outside the file"},
    {"table size without table", [](TinyElf &e) { set_tag(e, DT_RELA, 22 /* DT_TEXTREL */, 0); },
     "only one of"},
    {"symbol relocation",
     [](TinyElf &e) { e.relas[1].r_info = ELF64_R_INFO(1, R_X86_64_64); }, "R_X86_64_64 (type 1)"},
    {"GOT relocation",
     [](TinyElf &e) { e.relas[0].r_info = ELF64_R_INFO(2, R_X86_64_GLOB_DAT); }, "R_X86_64_GLOB_DAT (type 6)"},
    {"indirect function", [](TinyElf &e) { e.relas[0].r_info = ELF64_R_INFO(0, R_X86_64_IRELATIVE); },
     "R_X86_64_IRELATIVE"},
    {"unknown relocation", [](TinyElf &e) { e.relas[0].r_info = ELF64_R_INFO(0, 200); }, "unknown (type 200)"},
    {"PLT relocation",
     [](TinyElf &e) {
       e.relas[0].r_info = ELF64_R_INFO(3, R_X86_64_JUMP_SLOT);
       // Renames the three table tags instead of adding new ones, so the same entries are
       // presented as a PLT table and no DT_RELA, DT_RELASZ or DT_RELAENT is left. DT_PLTREL
       // states the entry form, here RELA.
       set_tag(e, DT_RELA, DT_JMPREL, e.rela_vaddr());
       set_tag(e, DT_RELASZ, DT_PLTRELSZ, e.relas.size() * sizeof(Elf64_Rela));
       set_tag(e, DT_RELAENT, DT_PLTREL, DT_RELA);
     },
     "R_X86_64_JUMP_SLOT (type 7)"},
    {"PLT relocations of REL form",
     [](TinyElf &e) {
       set_tag(e, DT_RELA, DT_JMPREL, e.rela_vaddr());
       set_tag(e, DT_RELASZ, DT_PLTRELSZ, e.relas.size() * sizeof(Elf64_Rela));
       // The entries still are RELA ones; this tag alone declares them REL, and that must be
       // enough for a refusal.
       set_tag(e, DT_RELAENT, DT_PLTREL, DT_REL);
     },
     "not a RELA table"},
    {"relocation outside the image", [](TinyElf &e) { e.relas[0].r_offset = 0x900000; }, "outside every"},
    {"relocation slot across a segment end",
     [](TinyElf &e) { e.relas[1].r_offset = TinyElf::DATA_VADDR + TinyElf::DATA_MEMSZ - 4; }, "outside every"},
    {"relocation of the dynamic-linking segment", [](TinyElf &e) { e.relas[0].r_offset = TinyElf::DYN_VADDR; },
     "dynamic-linking segment"},
    {"pointer into the dynamic-linking segment",
     [](TinyElf &e) { e.relas[0].r_addend = TinyElf::DYN_VADDR + 8; }, "points into the dynamic-linking"},
    {"overlapping relocations", [](TinyElf &e) { e.relas[1].r_offset = TinyElf::DATA_VADDR + 4; }, "overlap"},
    // The data segment ends inside the last page below 4 GiB, so the sections the image
    // adds after it would have addresses that do not fit 32 bits.
    {"added sections past 4 GiB",
     [](TinyElf &e) {
       // The segment ends at 0xffffe041, so one page is left below 4 GiB, at 0xfffff000. With
       // sections aligned to 4 KiB, the second added section would start at 0x100000000, which
       // needs 33 bits.
       e.phdrs[TinyElf::DATA].p_vaddr = 0xffffe000;
       e.phdrs[TinyElf::DATA].p_memsz = 0x41;
       // Both slots move with the segment and keep their offsets 0 and 0x10; otherwise they would
       // lie outside every segment and be refused for that.
       e.relas[0].r_offset = 0xffffe000;
       e.relas[1].r_offset = 0xffffe010;
       // Comes last because the edits above find the data segment by its index, which names the
       // other header after the swap.
       std::swap(e.phdrs[TinyElf::DATA], e.phdrs[TinyElf::DYNREL]);  // keep the table ascending
     },
     "would not fit in 4 GiB"},
};

TEST(Elf2PeTiny, DamagedOrUnsuitableElfIsRefusedWithItsReason) {
  for (const RejectCase &c : REJECT_CASES) {
    SCOPED_TRACE(c.name);
    TinyElf elf;
    c.damage(elf);
    std::vector<uint8_t> pe;
    std::string error;
    EXPECT_FALSE(convert(elf.bytes(), pe, error));
    EXPECT_THAT(error, ::testing::HasSubstr(c.reason));
  }
}

TEST(Elf2PeTiny, EveryTruncationIsRefused) {
  std::vector<uint8_t> whole = TinyElf().bytes();
  // Stops one short of the full size, so even a file lacking just its last byte must be refused.
  // Each cut is a vector of its own with exactly that many bytes, which lets a memory checker
  // notice a read past the end.
  for (size_t size = 0; size < whole.size(); size++) {
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(size));
    std::vector<uint8_t> pe;
    std::string error;
    EXPECT_FALSE(convert(cut, pe, error)) << "size " << size;
    EXPECT_FALSE(error.empty()) << "size " << size;
  }
}

TEST(Elf2PeTiny, BadBuildInputsAreRefused) {
  struct {
    const char *version;
    const char *reason;
  } cases[] = {{"", "version is empty"}, {"1.0\n", "printable"}, {"1.0\t2", "printable"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.version);
    std::vector<uint8_t> pe;
    std::string error;
    EXPECT_FALSE(convert(TinyElf().bytes(), pe, error, c.version));
    EXPECT_THAT(error, ::testing::HasSubstr(c.reason));
  }
  StaticPie pie;
  std::string error;
  ASSERT_TRUE(elf2pe::read_static_pie(TinyElf().bytes(), pie, error)) << error;
  std::vector<uint8_t> pe;
  // Called directly, since convert supplies a non-empty SBAT text. The version is valid, so the
  // empty SBAT is what gets refused.
  EXPECT_FALSE(elf2pe::build_stub_pe(pie, {{}, "1"}, pe, error));
  EXPECT_THAT(error, ::testing::HasSubstr("SBAT file is empty"));
}

// The command line: a non-relative relocation fails the build with its name, and no
// output file is left behind.
TEST(Elf2PeTool, FailsOnASymbolRelocationNamingItsType) {
  std::string dir = ::testing::TempDir();
  std::string in = dir + "/elf2pe-glob-dat.elf", out = dir + "/elf2pe-glob-dat.efi";
  TinyElf elf;
  elf.relas[0].r_info = ELF64_R_INFO(2, R_X86_64_GLOB_DAT);
  std::vector<uint8_t> bytes = elf.bytes();
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
  // Removes an output left by an earlier run; without this the last check could fail because of an
  // old file.
  std::remove(out.c_str());

  // popen captures standard output alone, so standard error is merged into it to reach the
  // messages.
  std::string command = std::string(ELF2PE_TOOL) + " --sbat " + FIXTURE_SBAT + " --version 1 " + in + " " + out +
                        " 2>&1";
  FILE *p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string output;
  char buffer[256];
  while (size_t n = fread(buffer, 1, sizeof(buffer), p)) output.append(buffer, n);
  int status = pclose(p);
  EXPECT_NE(status, 0);
  EXPECT_THAT(output, ::testing::HasSubstr("R_X86_64_GLOB_DAT"));
  EXPECT_FALSE(std::ifstream(out).good());
}

TEST(Elf2PeTool, HelpAndUsage) {
  // Wrong usage exits with 2, a failed run with 1 and help with 0. When several things are
  // missing, the first is named: the bare command complains about --sbat. In the last row neither
  // input exists, and the message shows that the ELF is read before the SBAT file.
  struct {
    const char *args;
    int exit_code;
    const char *text;
  } cases[] = {
      {"--help", 0, "Usage: elf2pe --sbat"},
      {"", 2, "no --sbat given"},
      {"--sbat s", 2, "no --version given"},
      {"--sbat s --version 1", 2, "no input ELF and output file given"},
      {"--sbat s --version 1 in.elf", 2, "no output file given"},
      {"--sbat s --version 1 in.elf out.efi extra", 2, "'extra' is one too many"},
      {"--sbat", 2, "--sbat lacks its value"},
      {"--frobnicate x", 2, "unknown option '--frobnicate'"},
      {"--sbat /nonexistent --version 1 /nonexistent.elf /tmp/x.efi", 1,
       "cannot read /nonexistent.elf: No such file or directory"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args);
    std::string command = std::string(ELF2PE_TOOL) + " " + c.args + " 2>&1";
    FILE *p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string output;
    char buffer[256];
    while (size_t n = fread(buffer, 1, sizeof(buffer), p)) output.append(buffer, n);
    int status = pclose(p);
    // A process killed by a signal has no exit code, so this is checked before WEXITSTATUS reads
    // one.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.exit_code);
    EXPECT_THAT(output, ::testing::HasSubstr(c.text));
  }
}

}  // namespace
}  // namespace corvane::test
