// Starting the kernel image by PE: the header facts, our own loader (on a synthetic kernel
// whose .text jumps into test code), the LoadImage path and the choice between them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "boot/initrd.h"
#include "boot/shim.h"
#include "boot/zorva.h"
#include "efi/memory-device-path.h"
#include "kernel-start-fixture.h"
#include "kernel/include/compat-entry.h"
#include "tests/fakes/fake-memory-attribute.h"
#include "tests/fakes/fake-security.h"

namespace {

using corvane::KernelPeInfo;
using corvane::pe_kernel_info;
using kstart::SCN_CODE;
using kstart::SCN_DATA;

// ---- pe_kernel_info ------------------------------------------------------------------

std::vector<uint8_t> compat_table(std::initializer_list<zorva::CompatEntry> entries, size_t pad = 0) {
  std::vector<uint8_t> t;
  for (const auto &e : entries) {
    const auto *p = reinterpret_cast<const uint8_t *>(&e);
    t.insert(t.end(), p, p + sizeof(e));
  }
  t.resize(t.size() + pad, 0);
  return t;
}

TEST(PeKernelInfo, Table) {
  using zorva::CompatEntry;
  constexpr uint16_t AMD64 = corvane::IMAGE_FILE_MACHINE_AMD64;
  auto image = [](uint16_t machine, uint16_t version, std::vector<uint8_t> compat = {}, uint32_t alignment = 0x1000) {
    pe_builder::Image img;
    img.machine = machine;
    img.major_image_version = version;
    img.section_alignment = alignment;
    img.sections.push_back({.name = ".text", .data = std::vector<uint8_t>(0x100, 0xc3), .characteristics = SCN_CODE});
    // .compat lies at the same offset in the file as in memory, as in the kernel image.
    if (!compat.empty())
      img.sections.push_back({.name = ".compat", .data = compat, .virtual_address = 0x400, .pointer_to_raw_data = 0x400});
    return img;
  };
  // A .compat table whose first record is too short to count, then the x86-64 one.
  std::vector<uint8_t> short_first = {1, 4, 0x64, 0x86};
  auto rest = compat_table({{1, 8, AMD64, 0x1200}});
  short_first.insert(short_first.end(), rest.begin(), rest.end());

  struct Row {
    const char *what;
    pe_builder::Image img;
    uint32_t entry_point;  // AddressOfEntryPoint written into the header
    EFI_STATUS status;
    KernelPeInfo info;
  } rows[] = {
      {"x86-64, version 3", image(AMD64, 3), 0x1000, EFI_SUCCESS, {0x1000, 0, 0x2000, 0x1000}},
      {"x86-64, version 0: hand-over", image(AMD64, 0), 0x1000, EFI_UNSUPPORTED, {}},
      {"i386: refused", image(corvane::IMAGE_FILE_MACHINE_I386, 3), 0x1000, EFI_LOAD_ERROR, {}},
      {"machine 0 without .compat: hand-over", image(0, 3), 0x1000, EFI_UNSUPPORTED, {}},
      {"machine 0 with an x86-64 record", image(0, 3, compat_table({{1, 8, 0x14c, 0x1100}, {1, 8, AMD64, 0x1800}})),
       0x1000, EFI_SUCCESS, {0, 0x1800, 0x2000, 0x1000}},
      {"machine 0, record of size 4 skipped", image(0, 3, short_first), 0, EFI_SUCCESS, {0, 0x1200, 0x2000, 0x1000}},
      {"machine 0, record of type 0 ends the walk", image(0, 3, compat_table({{0, 8, AMD64, 0x1100}, {1, 8, AMD64, 0x1200}})),
       0, EFI_UNSUPPORTED, {}},
      {"machine 0, entry 0 ends the walk", image(0, 3, compat_table({{1, 8, AMD64, 0}, {1, 8, AMD64, 0x1200}})), 0,
       EFI_UNSUPPORTED, {}},
      {"machine 0, record larger than the table", image(0, 3, compat_table({{1, 16, AMD64, 0x1200}})), 0,
       EFI_UNSUPPORTED, {}},
      {"entry at SizeOfImage", image(AMD64, 3), 0x2000, EFI_LOAD_ERROR, {}},
      {"compat entry beyond SizeOfImage", image(0, 3, compat_table({{1, 8, AMD64, 0x2000}})), 0, EFI_LOAD_ERROR, {}},
      {"alignment 0x3000 falls back to pages", image(AMD64, 3, {}, 0x3000), 0x1000, EFI_SUCCESS, {0x1000, 0, 0x6000, 0x1000}},
      {"alignment 2 MiB kept", image(AMD64, 3, {}, 0x200000), 0x1000, EFI_SUCCESS, {0x1000, 0, 0x400000, 0x200000}},
  };
  for (const Row &r : rows) {
    std::vector<uint8_t> file = kstart::build_kernel(r.img, {r.entry_point, 0});
    KernelPeInfo info{0xdead, 0xdead, 0xdead, 0xdead};
    EXPECT_EQ(pe_kernel_info(file, &info), r.status) << r.what;
    if (r.status == EFI_SUCCESS) {
      EXPECT_EQ(info.entry_point, r.info.entry_point) << r.what;
      EXPECT_EQ(info.compat_entry_point, r.info.compat_entry_point) << r.what;
      EXPECT_EQ(info.image_size, r.info.image_size) << r.what;
      EXPECT_EQ(info.section_alignment, r.info.section_alignment) << r.what;
    } else {
      EXPECT_EQ(info.entry_point, 0xdeadu) << r.what << ": nothing written on failure";
    }
  }
}

TEST(PeKernelInfo, DamagedHeaders) {
  pe_builder::Image img;
  img.major_image_version = 3;
  img.sections.push_back({.name = ".text", .data = std::vector<uint8_t>(16, 0xc3), .characteristics = SCN_CODE});
  std::vector<uint8_t> good = kstart::build_kernel(img);
  KernelPeInfo info{};
  auto with = [&](size_t offset, std::vector<uint8_t> bytes) {
    std::vector<uint8_t> f = good;
    std::copy(bytes.begin(), bytes.end(), f.begin() + offset);
    return f;
  };
  std::vector<std::vector<uint8_t>> bad = {
      std::vector<uint8_t>(good.begin(), good.begin() + 63),  // shorter than a DOS header
      with(0, {'Z', 'M'}),
      with(0x3c, {0x20, 0, 0, 0}),                      // PE header inside the DOS header
      with(0x3c, {0xff, 0xff, 0, 0}),                   // beyond the file
      std::vector<uint8_t>(good.begin(), good.begin() + 0x80 + 263),  // PE header cut short
      with(0x80, {'P', 'F', 0, 0}),
  };
  for (size_t i = 0; i < bad.size(); i++) EXPECT_EQ(pe_kernel_info(bad[i], &info), EFI_LOAD_ERROR) << i;
}

// ---- our own loader ----------------------------------------------------------------------

// What the kernel entry sees, checked while it runs.
struct EntryState {
  std::function<EFI_STATUS(EFI_HANDLE, EFI_SYSTEM_TABLE *)> body;
  unsigned calls = 0;
} entry_state;

EFI_STATUS EFIAPI kernel_entry(EFI_HANDLE image, EFI_SYSTEM_TABLE *st) {
  entry_state.calls++;
  return entry_state.body ? entry_state.body(image, st) : EFI_ABORTED;
}

const char DATA[] = "initialised data";

// .text (the jump into kernel_entry), .data with a zeroed tail, .bss without raw data.
pe_builder::Image loader_kernel(uint32_t alignment = 0x1000) {
  pe_builder::Image img;
  img.major_image_version = 3;
  img.section_alignment = alignment;
  // Raw data is padded to the file alignment; the virtual sizes cover it.
  img.sections.push_back({.name = ".text", .data = kstart::jump_to(reinterpret_cast<const void *>(&kernel_entry)),
                          .virtual_size = 0x200, .characteristics = SCN_CODE});
  img.sections.push_back({.name = ".data", .data = pe_builder::bytes(DATA), .virtual_size = 0x1800, .characteristics = SCN_DATA});
  img.sections.push_back({.name = ".bss", .data = {}, .virtual_size = 0x2000,
                          .characteristics = SCN_DATA | corvane::IMAGE_SCN_CNT_UNINITIALIZED_DATA});
  return img;
}

class OwnLoader : public kstart::StartTest<> {
 protected:
  void SetUp() override {
    StartTest::SetUp();
    entry_state = EntryState{};
  }
  void TearDown() override {
    entry_state = EntryState{};
    StartTest::TearDown();
  }
  EFI_STATUS exec(const pe_builder::Image &img, const char16_t *cmdline = nullptr, corvane::iovec initrd = {},
                  kstart::KernelHeader header = {}) {
    header.entry_point = img.sections.empty() ? 0 : pe_builder_first_va(img);
    kernel = kstart::build_kernel(img, header);
    return corvane::zorva_exec(fw.image_handle(), cmdline, kstart::iov(kernel), initrd);
  }
  static uint32_t pe_builder_first_va(const pe_builder::Image &img) {
    return img.sections[0].virtual_address.value_or(img.section_alignment > 0x1000 ? img.section_alignment : 0x1000);
  }
  // The initrd as a kernel image finds it: through the media path and LoadFile2.
  std::vector<uint8_t> read_initrd() {
    EFI_DEVICE_PATH *dp = reinterpret_cast<EFI_DEVICE_PATH *>(
        const_cast<corvane::InitrdMediaDevicePath *>(&corvane::initrd_media_device_path));
    EFI_HANDLE h = nullptr;
    if (fw.LocateDevicePath(&EFI_LOAD_FILE2_PROTOCOL::guid, &dp, &h) != EFI_SUCCESS) return {};
    void *iface = nullptr;
    if (fw.HandleProtocol(h, &EFI_LOAD_FILE2_PROTOCOL::guid, &iface) != EFI_SUCCESS) return {};
    auto *lf = static_cast<EFI_LOAD_FILE2_PROTOCOL *>(iface);
    UINTN size = 0;
    if (lf->LoadFile(lf, dp, false, &size, nullptr) != EFI_BUFFER_TOO_SMALL) return {};
    std::vector<uint8_t> out(size);
    if (lf->LoadFile(lf, dp, false, &size, out.data()) != EFI_SUCCESS) return {};
    return out;
  }
  std::vector<uint8_t> kernel;
};

TEST_F(OwnLoader, EntrySeesPatchedImageThenAllIsUndone) {
  EFI_LOADED_IMAGE_PROTOCOL before = fw.loaded_image;
  std::u16string cmdline = u"console=ttyS0 quiet";
  std::vector<uint8_t> initrd = pe_builder::bytes("the initrd");
  entry_state.body = [&](EFI_HANDLE image, EFI_SYSTEM_TABLE *st) {
    EXPECT_EQ(image, fw.image_handle()) << "the stub's own handle";
    EXPECT_EQ(st, fw.system_table());
    const EFI_LOADED_IMAGE_PROTOCOL &li = fw.loaded_image;
    auto *base = static_cast<const uint8_t *>(li.ImageBase);
    EXPECT_EQ(li.ImageSize, 0x6000u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(base) % 0x1000, 0u);
    EXPECT_EQ(li.LoadOptions, cmdline.c_str());
    EXPECT_EQ(li.LoadOptionsSize, (cmdline.size() + 1) * 2);
    // The file path: the kernel bytes as a memory-mapped range, then the end node.
    const auto *mm = reinterpret_cast<const MEMMAP_DEVICE_PATH *>(li.FilePath);
    EXPECT_EQ(mm->Header.Type, HARDWARE_DEVICE_PATH);
    EXPECT_EQ(mm->Header.SubType, HW_MEMMAP_DP);
    EXPECT_EQ(device_path_node_length(&mm->Header), 24);
    EXPECT_EQ(mm->MemoryType, EfiLoaderData);
    EXPECT_EQ(mm->StartingAddress, reinterpret_cast<uintptr_t>(kernel.data()));
    EXPECT_EQ(mm->EndingAddress, reinterpret_cast<uintptr_t>(kernel.data()) + kernel.size() - 1);
    const auto *end = reinterpret_cast<const EFI_DEVICE_PATH *>(mm + 1);
    EXPECT_EQ(end->Type, END_DEVICE_PATH_TYPE);
    EXPECT_EQ(end->SubType, END_ENTIRE_DEVICE_PATH_SUBTYPE);
    // Sections in place, tails and uninitialised data zero (the fake fills pages with 0x5A).
    EXPECT_EQ(std::memcmp(base + 0x2000, DATA, sizeof(DATA) - 1), 0);
    bool zero = true;
    for (size_t i = 0x2000 + sizeof(DATA) - 1; i < 0x3800; i++) zero = zero && base[i] == 0;
    for (size_t i = 0x4000; i < 0x6000; i++) zero = zero && base[i] == 0;
    EXPECT_TRUE(zero) << "data tail and .bss are zeroed";
    EXPECT_EQ(read_initrd(), initrd);
    return EFI_ABORTED;
  };
  EXPECT_EQ(exec(loader_kernel(), cmdline.c_str(), kstart::iov(initrd)), EFI_ABORTED);
  EXPECT_EQ(entry_state.calls, 1u);
  EXPECT_EQ(count("Error starting kernel image: Aborted"), 1u) << console_utf8();
  EXPECT_EQ(std::memcmp(&fw.loaded_image, &before, sizeof(before)), 0) << "loaded image written back in full";
  EXPECT_TRUE(read_initrd().empty()) << "initrd unregistered";
  EXPECT_TRUE(fw.live_pages().empty());
  ASSERT_FALSE(fw.allocate_pages_log.empty());
  EXPECT_EQ(fw.allocate_pages_log[0].n_pages, 6u);
}

TEST_F(OwnLoader, WithoutCommandLineTheLoadOptionsAreEmpty) {
  entry_state.body = [&](EFI_HANDLE, EFI_SYSTEM_TABLE *) {
    EXPECT_EQ(fw.loaded_image.LoadOptions, nullptr);
    EXPECT_EQ(fw.loaded_image.LoadOptionsSize, 0u);
    EXPECT_TRUE(read_initrd().empty()) << "an empty initrd registers nothing";
    return EFI_SUCCESS;
  };
  EXPECT_EQ(exec(loader_kernel()), EFI_SUCCESS);
  EXPECT_EQ(entry_state.calls, 1u);
  EXPECT_EQ(count("Error starting kernel image: Success"), 1u) << console_utf8();
  EXPECT_EQ(fw.loaded_image.LoadOptions, fw.stub_options);
}

TEST_F(OwnLoader, SectionAlignment) {
  struct Row {
    uint32_t alignment;
    uint64_t expected;
    bool warning;
  } rows[] = {{0x3000, 0x1000, true}, {0x200000, 0x200000, false}};
  for (const Row &r : rows) {
    fw.clear_console();
    uint64_t base = 0;
    entry_state.body = [&](EFI_HANDLE, EFI_SYSTEM_TABLE *) {
      base = reinterpret_cast<uintptr_t>(fw.loaded_image.ImageBase);
      return EFI_ABORTED;
    };
    pe_builder::Image img = loader_kernel(r.alignment);
    img.sections.resize(1);  // .text only: its address is the alignment or 0x1000
    EXPECT_EQ(exec(img), EFI_ABORTED) << r.alignment;
    EXPECT_NE(base, 0u);
    EXPECT_EQ(base % r.expected, 0u) << r.alignment;
    EXPECT_EQ(count("PE SectionAlignment 12288 is not a power of 2, falling back to page alignment."),
              r.warning ? 1u : 0u);
  }
}

TEST_F(OwnLoader, RefusedImages) {
  auto with_section = [](std::function<void(pe_builder::Section &)> change) {
    pe_builder::Image img = loader_kernel();
    change(img.sections[1]);
    return img;
  };
  pe_builder::Image relocs = loader_kernel();
  relocs.data_directories[corvane::IMAGE_DIRECTORY_ENTRY_BASERELOC] = {0x5000, 12};
  struct Row {
    const char *message;
    pe_builder::Image img;
    bool damage_relocations_field = false;
  } rows[] = {
      {"Inner kernel image contains base relocations, which we do not support.", relocs},
      {"Inner kernel image contains sections with relocations, which we do not support.", loader_kernel(), true},
      {"Invalid PE section, SizeOfRawData + VirtualAddress, overflows",
       with_section([](auto &s) { s.virtual_address = 0xfffff000; s.size_of_raw_data = 0x2000; })},
      {"Section would write outside of memory", with_section([](auto &s) { s.virtual_address = 0x5c00; s.virtual_size = 0x200; s.size_of_raw_data = 0x800; })},
      {"Invalid PE section, raw data size is greater than virtual size", with_section([](auto &s) { s.virtual_size = 0x10; })},
      {"Invalid PE section, VirtualSize + VirtualAddress overflows",
       with_section([](auto &s) { s.virtual_address = 0x2000; s.virtual_size = 0xffffff00; })},
      {"Section virtual size would write outside of memory", with_section([](auto &s) { s.virtual_size = 0x5000; })},
      {"Invalid PE section, PointerToRawData + SizeOfRawData overflows",
       with_section([](auto &s) { s.pointer_to_raw_data = 0xffffff00; })},
      {"Invalid PE section, raw data extends outside of file", with_section([](auto &s) { s.pointer_to_raw_data = 0x10000; })},
  };
  for (Row &r : rows) {
    fw.clear_console();
    r.img.size_of_image = 0x6000;
    if (!r.damage_relocations_field) {
      EXPECT_EQ(exec(r.img), EFI_LOAD_ERROR) << r.message;
    } else {
      kernel = kstart::build_kernel(r.img);
      // PointerToRelocations of .data, in the section table after the optional header.
      size_t table = 0x80 + 24 + sizeof(corvane::PeOptionalHeader64);
      kernel[table + 40 + offsetof(corvane::PeSectionHeader, PointerToRelocations)] = 1;
      EXPECT_EQ(corvane::zorva_exec(fw.image_handle(), nullptr, kstart::iov(kernel), {}), EFI_LOAD_ERROR);
    }
    EXPECT_EQ(count(r.message), 1u) << r.message << "\n" << console_utf8();
    EXPECT_EQ(entry_state.calls, 0u) << r.message;
    EXPECT_TRUE(fw.live_pages().empty()) << r.message;
  }
}

TEST_F(OwnLoader, CompatOnlyImageCannotBeLoadedHere) {
  pe_builder::Image img = loader_kernel();
  img.machine = 0;
  // .compat sits at the same offset in the file as in memory (the builder writes its data
  // after the 0x400 bytes of headers, .text and .data, at 0x800).
  img.sections.push_back({.name = ".compat", .data = compat_table({{1, 8, corvane::IMAGE_FILE_MACHINE_AMD64, 0x1000}}),
                          .virtual_address = 0x800, .pointer_to_raw_data = 0x800});
  EXPECT_EQ(exec(img), EFI_LOAD_ERROR);
  EXPECT_EQ(count("Cannot read sections: Load error"), 1u) << console_utf8();
}

// NX: the loader-code pages are not executable until the memory-attribute protocol makes
// them so, and the fake applies each change to the host pages.
class StrictNx : public kstart::StartFirmware {
 public:
  StrictNx() { loader_code_nx = true; }
};

class OwnLoaderNx : public kstart::StartTest<StrictNx> {
 protected:
  void SetUp() override {
    StartTest::SetUp();
    entry_state = EntryState{};
  }
  void TearDown() override {
    entry_state = EntryState{};
    StartTest::TearDown();
  }
  EFI_STATUS exec(const pe_builder::Image &img, uint16_t dll = corvane::IMAGE_DLLCHARACTERISTICS_NX_COMPAT) {
    kernel = kstart::build_kernel(img, {0x1000, dll});
    return corvane::zorva_exec(fw.image_handle(), nullptr, kstart::iov(kernel), {});
  }
  fake::FakeMemoryAttribute mem;
  std::vector<uint8_t> kernel;
};

using Call = fake::FakeMemoryAttribute::Call;

TEST_F(OwnLoaderNx, CodeMadeExecutableAndBackAfterwards) {
  mem.install(fw);
  pe_builder::Image img = loader_kernel();
  img.sections[0].virtual_size = 0x123;  // not a whole page: the range is rounded out
  img.sections[0].size_of_raw_data = 0x20;
  uint64_t base = 0;
  entry_state.body = [&](EFI_HANDLE, EFI_SYSTEM_TABLE *) {
    base = reinterpret_cast<uintptr_t>(fw.loaded_image.ImageBase);
    EXPECT_EQ(mem.page_attributes(base + 0x1000), EFI_MEMORY_RO);
    EXPECT_EQ(mem.page_attributes(base + 0x2000), EFI_MEMORY_XP) << "data stays data";
    return EFI_LOAD_ERROR;
  };
  EXPECT_EQ(exec(img), EFI_LOAD_ERROR);
  ASSERT_EQ(entry_state.calls, 1u) << console_utf8();
  std::vector<Call> expected = {
      {Call::Set, base + 0x1000, 0x1000, EFI_MEMORY_RO},
      {Call::Clear, base + 0x1000, 0x1000, EFI_MEMORY_XP},
      {Call::Set, base + 0x1000, 0x1000, EFI_MEMORY_XP},
      {Call::Clear, base + 0x1000, 0x1000, EFI_MEMORY_RO},
  };
  EXPECT_EQ(mem.calls, expected);
  EXPECT_TRUE(fw.live_pages().empty());
}

TEST_F(OwnLoaderNx, ThirdCodeSectionRefusedUndoesAllThree) {
  mem.install(fw);
  pe_builder::Image img = loader_kernel();
  img.sections.resize(1);
  for (int i = 0; i < 2; i++)
    img.sections.push_back({.name = ".text" + std::to_string(i + 2), .data = std::vector<uint8_t>(0x10, 0xcc), .virtual_size = 0x200,
                            .characteristics = corvane::IMAGE_SCN_MEM_EXECUTE | corvane::IMAGE_SCN_MEM_READ});
  int clears = 0;
  mem.refuse = [&](const Call &c) {
    return c.op == Call::Clear && c.attributes == EFI_MEMORY_XP && ++clears == 3 ? EFI_ACCESS_DENIED : EFI_SUCCESS;
  };
  EXPECT_EQ(exec(img), EFI_ACCESS_DENIED);
  EXPECT_EQ(entry_state.calls, 0u);
  EXPECT_EQ(count("Cannot make kernel image executable: Access denied"), 1u) << console_utf8();
  ASSERT_EQ(mem.calls.size(), 12u);
  uint64_t base = mem.calls[0].base - 0x1000;
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(mem.calls[6 + 2 * i], (Call{Call::Set, base + 0x1000 * (i + 1), 0x1000, EFI_MEMORY_XP})) << i;
    EXPECT_EQ(mem.calls[7 + 2 * i], (Call{Call::Clear, base + 0x1000 * (i + 1), 0x1000, EFI_MEMORY_RO})) << i;
  }
  EXPECT_TRUE(fw.live_pages().empty());
}

TEST_F(OwnLoaderNx, NoNxRequestOrNoProtocol) {
  // Without NX_COMPAT nothing is marked; with it but no protocol, one debug line.
  corvane::log_max_level = corvane::LOG_DEBUG;
  struct Row {
    bool protocol;
    uint16_t dll;
    size_t debug_lines;
  } rows[] = {{true, 0, 0}, {false, corvane::IMAGE_DLLCHARACTERISTICS_NX_COMPAT, 1}};
  for (const Row &r : rows) {
    fw.clear_console();
    EFI_HANDLE h = r.protocol ? mem.install(fw) : nullptr;
    fw.loader_code_nx = false;
    entry_state.body = [](EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_ABORTED; };
    EXPECT_EQ(exec(loader_kernel(), r.dll), EFI_ABORTED);
    EXPECT_TRUE(mem.calls.empty());
    EXPECT_EQ(count("No EFI_MEMORY_ATTRIBUTE_PROTOCOL found, skipping NX_COMPAT support."), r.debug_lines);
    if (h) fw.UninstallProtocolInterface(h, &EFI_MEMORY_ATTRIBUTE_PROTOCOL::guid, mem.protocol());
  }
}

// ---- path choice and the LoadImage path ------------------------------------------------

// LoadImage as firmware does it under Secure Boot: the security2 hook judges the buffer (a
// copy of it when copy_buffer is set, which no validator knows), and a refusal still hands
// out the image handle. StartImage runs a test body. The child's image lies in executable
// host memory.
class LoadImageFirmware : public kstart::StartFirmware {
 public:
  LoadImageFirmware() {
    void *p = mmap(nullptr, CHILD_SIZE, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    child_memory = p == MAP_FAILED ? nullptr : static_cast<uint8_t *>(p);
  }
  ~LoadImageFirmware() override {
    if (child_memory) munmap(child_memory, CHILD_SIZE);
  }
  EFI_STATUS LoadImage(BOOLEAN, EFI_HANDLE parent, EFI_DEVICE_PATH *path, void *source, UINTN size,
                       EFI_HANDLE *image) override {
    load_image_calls++;
    loaded_path = path;
    auto *bytes = reinterpret_cast<const uint8_t *>(path);
    loaded_path_bytes.assign(bytes, bytes + sizeof(corvane::KernelDevicePath));
    EXPECT_EQ(parent, image_handle());
    std::vector<uint8_t> copy(static_cast<uint8_t *>(source), static_cast<uint8_t *>(source) + size);
    void *iface = nullptr;
    EFI_STATUS verdict = EFI_SUCCESS;
    if (LocateProtocol(&EFI_SECURITY2_ARCH_PROTOCOL::guid, nullptr, &iface) == EFI_SUCCESS) {
      auto *s2 = static_cast<EFI_SECURITY2_ARCH_PROTOCOL *>(iface);
      verdict = s2->FileAuthentication(s2, path, copy_buffer ? copy.data() : source, size, false);
    }
    child_image = EFI_LOADED_IMAGE_PROTOCOL{};
    child_image.ImageBase = child_memory;
    child = install(&child_image);
    *image = child;
    return verdict == EFI_SUCCESS ? EFI_SUCCESS : EFI_SECURITY_VIOLATION;
  }
  EFI_STATUS StartImage(EFI_HANDLE image, UINTN *, CHAR16 **) override {
    EXPECT_EQ(image, child);
    start_image_calls++;
    return start_body ? start_body() : EFI_ABORTED;
  }
  EFI_STATUS UnloadImage(EFI_HANDLE image) override {
    EXPECT_EQ(image, child);
    unload_image_calls++;
    return UninstallProtocolInterface(image, &EFI_LOADED_IMAGE_PROTOCOL::guid, &child_image);
  }

  static constexpr size_t CHILD_SIZE = 0x3000;
  EFI_LOADED_IMAGE_PROTOCOL child_image{};
  uint8_t *child_memory = nullptr;
  EFI_HANDLE child = nullptr;
  EFI_DEVICE_PATH *loaded_path = nullptr;
  std::vector<uint8_t> loaded_path_bytes;  // the path LoadImage was given, as it was then
  bool copy_buffer = false;
  std::function<EFI_STATUS()> start_body;
  unsigned load_image_calls = 0, start_image_calls = 0, unload_image_calls = 0;
};

EFI_STATUS __attribute__((sysv_abi)) shim_verify_nothing(const void *, UINT32) { return EFI_SECURITY_VIOLATION; }

struct Situation {
  const char *what;
  uint8_t secure_boot;
  bool shim_lock, image_loader, security, security2;
  bool load_image;
};

class LoadImagePath : public kstart::StartTest<LoadImageFirmware>, public testing::WithParamInterface<Situation> {
 protected:
  void SetUp() override {
    StartTest::SetUp();
    entry_state = EntryState{};
  }
  void TearDown() override {
    entry_state = EntryState{};
    corvane::security_override = {};
    StartTest::TearDown();
  }
  void set_up(const Situation &s) {
    fw.put_variable(EFI_GLOBAL_VARIABLE, u"SecureBoot", EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                    {s.secure_boot});
    if (s.shim_lock) fw.install(&shim_lock);
    if (s.image_loader) fw.install(SHIM_IMAGE_LOADER_PROTOCOL::guid, &image_loader);
    security.install(fw, s.security, s.security2);
  }
  EFI_STATUS exec(const char16_t *cmdline = nullptr, corvane::iovec initrd = {}) {
    kernel = kstart::build_kernel(loader_kernel());
    return corvane::zorva_exec(fw.image_handle(), cmdline, kstart::iov(kernel), initrd);
  }
  fake::FakeSecurity security;
  SHIM_LOCK_PROTOCOL shim_lock{shim_verify_nothing};
  int image_loader = 0;
  std::vector<uint8_t> kernel;
};

constexpr Situation SHIM_LOCK_ONLY = {"shim lock with both security protocols", 1, true, false, true, true, true};

TEST_P(LoadImagePath, PathChoice) {
  const Situation &s = GetParam();
  set_up(s);
  EXPECT_EQ(exec(), EFI_ABORTED);
  EXPECT_EQ(fw.load_image_calls, s.load_image ? 1u : 0u);
  EXPECT_EQ(entry_state.calls, s.load_image ? 0u : 1u);
  EXPECT_EQ(fw.unload_image_calls, s.load_image ? 1u : 0u);
  if (s.load_image) EXPECT_EQ(count("Error starting kernel image with shim: Aborted"), 1u) << console_utf8();
}

INSTANTIATE_TEST_SUITE_P(
    Situations, LoadImagePath,
    testing::Values(Situation{"Secure Boot off, shim present", 0, true, true, true, true, false},
                    Situation{"Secure Boot on, no shim", 1, false, false, true, true, false}, SHIM_LOCK_ONLY,
                    Situation{"shim lock without security2", 1, true, false, true, false, false},
                    Situation{"shim lock without security", 1, true, false, false, true, false},
                    Situation{"shim image loader", 1, false, true, false, false, true}));

using LoadImageOverride = LoadImagePath;

TEST_F(LoadImageOverride, LetsExactlyTheKernelPass) {
  set_up(SHIM_LOCK_ONLY);
  auto original = security.security2.FileAuthentication;
  std::u16string cmdline = u"root=/dev/vda";
  std::vector<uint8_t> initrd = pe_builder::bytes("rd");
  fw.start_body = [&] {
    EXPECT_EQ(fw.child_image.LoadOptions, cmdline.c_str());
    EXPECT_EQ(fw.child_image.LoadOptionsSize, (cmdline.size() + 1) * 2);
    EXPECT_EQ(security.security2.FileAuthentication, original) << "hooks restored before StartImage";
    return EFI_ABORTED;
  };
  EXPECT_EQ(exec(cmdline.c_str(), kstart::iov(initrd)), EFI_ABORTED);
  EXPECT_EQ(fw.start_image_calls, 1u);
  EXPECT_TRUE(security.calls.empty()) << "the kernel image never reached the firmware's check";
  const auto *mm = reinterpret_cast<const MEMMAP_DEVICE_PATH *>(fw.loaded_path_bytes.data());
  EXPECT_EQ(mm->Header.SubType, HW_MEMMAP_DP);
  EXPECT_EQ(mm->StartingAddress, reinterpret_cast<uintptr_t>(kernel.data()));

  // An unrelated image loaded afterwards gets the firmware's verdict.
  std::vector<uint8_t> other_path = fw.loaded_path_bytes;
  EFI_HANDLE other = nullptr;
  EXPECT_EQ(fw.boot_services()->LoadImage(false, fw.image_handle(), reinterpret_cast<EFI_DEVICE_PATH *>(other_path.data()),
                                          kernel.data(), kernel.size(), &other),
            EFI_SECURITY_VIOLATION);
  EXPECT_EQ(security.calls.size(), 1u);
  fw.UnloadImage(other);
}

TEST_F(LoadImageOverride, WithoutCommandLineTheChildKeepsEmptyOptions) {
  set_up(SHIM_LOCK_ONLY);
  fw.start_body = [&] {
    EXPECT_EQ(fw.child_image.LoadOptions, nullptr);
    EXPECT_EQ(fw.child_image.LoadOptionsSize, 0u);
    return EFI_SUCCESS;
  };
  EXPECT_EQ(exec(), EFI_SUCCESS);
  EXPECT_EQ(count("Error starting kernel image with shim: Success"), 1u) << console_utf8();
}

TEST_F(LoadImageOverride, RefusedLoadImageStillRestoresAndUnloads) {
  set_up(SHIM_LOCK_ONLY);
  auto original = security.security2.FileAuthentication;
  fw.copy_buffer = true;  // the buffer judged is not the kernel image's: refused
  EXPECT_EQ(exec(), EFI_LOAD_ERROR);
  EXPECT_EQ(count("Error loading inner kernel with shim: Load error"), 1u) << console_utf8();
  EXPECT_EQ(security.security2.FileAuthentication, original);
  EXPECT_EQ(fw.start_image_calls, 0u);
  EXPECT_EQ(fw.unload_image_calls, 1u) << "the handle of a refused image is unloaded too";
}

TEST_F(LoadImageOverride, StartImageUnsupportedCallsCompatEntry) {
  set_up({"shim image loader", 1, false, true, false, false, true});
  ASSERT_NE(fw.child_memory, nullptr);
  pe_builder::Image img = loader_kernel();
  img.machine = 0;
  img.sections.push_back({.name = ".compat",
                          .data = compat_table({{1, 8, corvane::IMAGE_FILE_MACHINE_AMD64, 0x1000}}),
                          .virtual_address = 0x800, .pointer_to_raw_data = 0x800});
  kernel = kstart::build_kernel(img, {0, 0});
  std::vector<uint8_t> code = kstart::jump_to(reinterpret_cast<const void *>(&kernel_entry));
  std::memcpy(fw.child_memory + 0x1000, code.data(), code.size());
  fw.start_body = [] { return EFI_UNSUPPORTED; };
  entry_state.body = [&](EFI_HANDLE image, EFI_SYSTEM_TABLE *st) {
    EXPECT_EQ(image, fw.child) << "the child's handle";
    EXPECT_EQ(st, fw.system_table());
    return EFI_NOT_READY;
  };
  EXPECT_EQ(corvane::zorva_exec(fw.image_handle(), nullptr, kstart::iov(kernel), {}), EFI_NOT_READY);
  EXPECT_EQ(entry_state.calls, 1u);
  EXPECT_EQ(count("Error starting kernel image with shim: Not ready"), 1u) << console_utf8();
}

TEST_F(LoadImageOverride, BadKernelImage) {
  pe_builder::Image img = loader_kernel();
  img.machine = corvane::IMAGE_FILE_MACHINE_I386;
  kernel = kstart::build_kernel(img);
  EXPECT_EQ(corvane::zorva_exec(fw.image_handle(), nullptr, kstart::iov(kernel), {}), EFI_LOAD_ERROR);
  EXPECT_EQ(count("Bad kernel image: Load error"), 1u) << console_utf8();
  EXPECT_EQ(fw.load_image_calls, 0u);
}

}  // namespace
