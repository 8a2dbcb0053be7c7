// The firmware call layer: the 64-bit path through the fake firmware, and the 32-bit path
// through 32-bit tables built in low memory with a scripted 32-bit "firmware".
#include "kernel/efi-stub/efi-call.h"

#include <sys/mman.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fakes/zorva/firmware-test.h"

namespace {

using namespace zorva;

// ---- 64-bit firmware.

using NativeCallTest = fake::ZorvaFirmwareTest<>;

TEST_F(NativeCallTest, PagesPoolAndConsoleReachTheFirmware) {
  // With AllocateMaxAddress the value in address is an input, the highest address the allocation
  // may reach, and on success the firmware replaces it with the base. The check below therefore
  // looks at the last byte of the two pages, base + 0x2000 - 1, against the same 0xffffffff.
  EFI_PHYSICAL_ADDRESS address = 0xffffffff;
  ASSERT_EQ(fw_allocate_pages(AllocateMaxAddress, EfiLoaderData, 2, &address), EFI_SUCCESS);
  EXPECT_LE(address + 2 * 4096 - 1, 0xffffffffu);
  EXPECT_EQ(fw_free_pages(address, 2), EFI_SUCCESS);

  void *buffer = nullptr;
  ASSERT_EQ(fw_allocate_pool(EfiLoaderData, 24, &buffer), EFI_SUCCESS);
  EXPECT_EQ(fw.pool_size(buffer), 24u);
  EXPECT_EQ(fw_free_pool(buffer), EFI_SUCCESS);

  EXPECT_EQ(fw_output_string(u"hi"), EFI_SUCCESS);
  EXPECT_EQ(fw.console_text(), u"hi");
}

TEST_F(NativeCallTest, ConfigurationTablesAreFoundByGuid) {
  static constexpr EFI_GUID a = {1, 2, 3, {4}}, b = {5, 6, 7, {8}}, missing = {9, 9, 9, {9}};
  int table_a = 0, table_b = 0;
  fw.set_configuration_table(a, &table_a);
  fw.set_configuration_table(b, &table_b);
  // b was added second and is asked for first, so a lookup that stopped at the first entry without
  // comparing GUIDs would fail here.
  EXPECT_EQ(stub_get_config_table<int>(b), &table_b);
  EXPECT_EQ(stub_get_config_table<int>(a), &table_a);
  EXPECT_EQ(stub_get_config_table<int>(missing), nullptr);
}

TEST_F(NativeCallTest, StatusesComeBackUnchanged) {
  // EFI_UNSUPPORTED is 0x8000000000000003 on this build. A path that cut it to 32 bits would give
  // 3, which EFI_ERROR no longer takes for an error.
  EXPECT_EQ(fw_create_event(0, TPL_APPLICATION, nullptr), EFI_UNSUPPORTED);
}

// ---- 32-bit firmware.

TEST(StatusWidening, Bit31MovesToBit63) {
  // EFI_ERROR tests the top bit of a 64-bit status, so plain zero extension of a 32-bit error
  // would read as no error. 0x80000005 has to become 0x8000000000000005, while the warning
  // 0x00000004 has no top bit and stays 4.
  struct Case {
    uint32_t status32;
    EFI_STATUS status;
  } cases[] = {
      {0, EFI_SUCCESS},
      {0x80000005, EFI_BUFFER_TOO_SMALL},
      {0x80000003, EFI_UNSUPPORTED},
      {0x8000000e, EFI_NOT_FOUND},
      {0x00000004, EFI_WARN_BUFFER_TOO_SMALL},
  };
  for (const Case &c : cases) EXPECT_EQ(stub_widen_status(c.status32), c.status) << std::hex << c.status32;
}

// Low memory (below 2 GiB) for 32-bit tables and the data handed to 32-bit "firmware".
class LowArena {
 public:
  // MAP_32BIT keeps the mapping in the first 2 GiB, so each pointer into it fits a 32-bit table
  // field. Anonymous pages start zeroed, which is why table fields that no test sets read as 0. On
  // failure base_ stays null, ok() reports it and the destructor skips munmap.
  explicit LowArena(size_t size) : size_(size) {
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    base_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t *>(p);
  }
  ~LowArena() {
    if (base_) munmap(base_, size_);
  }
  // Hands out memory by moving used_ forward, rounded up to 16 first: after 20 bytes the next
  // object starts at (20 + 15) & ~15 = 32. No constructor runs, so objects begin as zero bytes,
  // and they live until the arena is unmapped.
  template <class T>
  T *take(size_t count = 1) {
    used_ = (used_ + 15) & ~size_t{15};
    T *p = reinterpret_cast<T *>(base_ + used_);
    used_ += sizeof(T) * count;
    EXPECT_LE(used_, size_);
    return p;
  }
  bool ok() const { return base_ != nullptr; }

 private:
  uint8_t *base_;
  size_t size_;
  size_t used_ = 0;
};

// The cut loses nothing only for pointers below 4 GiB, so arguments should come from a LowArena.
uint32_t low(const void *p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

// fn is the number found in the table slot, which names the service that was reached. args holds
// eight words however few the service takes.
struct Call32 {
  uint32_t fn;
  std::vector<uint32_t> args;
};

// The scripted 32-bit firmware: records each call, answers with next_status, and runs
// an optional action (writing outputs as 32-bit firmware would).
struct Firmware32 {
  // action is a plain function pointer, so the lambdas assigned to it cannot capture. They reach a
  // test's variables through the argument words, as 32-bit firmware would.
  std::vector<Call32> calls;
  uint32_t next_status = 0;
  void (*action)(const uint32_t *args) = nullptr;
};
// answer32 has no context parameter, so it finds the running test's script through this pointer.
// SetUp sets it and TearDown clears it.
Firmware32 *firmware32;

uint32_t answer32(uint32_t fn, const uint32_t *args) {
  // Eight words are read whatever the service, so the caller has to supply that many. The action
  // runs before the return, so outputs are in memory by the time the call layer looks at them.
  firmware32->calls.push_back({fn, std::vector<uint32_t>(args, args + 8)});
  if (firmware32->action) firmware32->action(args);
  return firmware32->next_status;
}

// Function "addresses" of the 32-bit tables.
constexpr uint32_t kAllocatePages = 0x1000, kFreePages = 0x1001, kGetMemoryMap = 0x1002, kAllocatePool = 0x1003,
                   kHandleProtocol = 0x1004, kSetTimer = 0x1005, kExit = 0x1006, kStall = 0x1007,
                   kLocateProtocol = 0x1008, kGetVariable = 0x1009, kOutputString = 0x100a,
                   kWaitForEvent = 0x100b;

class MixedCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This comes first because take() would otherwise build pointers from a null base. A fatal
    // failure in SetUp also keeps the test body from running.
    ASSERT_TRUE(arena.ok());
    systab = arena.take<EfiSystemTable32>();
    bs = arena.take<EfiBootServices32>();
    rt = arena.take<EfiRuntimeServices32>();
    con_out = arena.take<EfiSimpleTextOutput32>();
    // The tables are linked by 32-bit addresses, as 32-bit firmware lays them out. Service slots
    // get small made-up numbers that are never jumped to: they come back as fn in answer32.
    systab->Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
    systab->BootServices = low(bs);
    systab->RuntimeServices = low(rt);
    systab->ConOut = low(con_out);
    bs->AllocatePages = kAllocatePages;
    bs->FreePages = kFreePages;
    bs->GetMemoryMap = kGetMemoryMap;
    bs->AllocatePool = kAllocatePool;
    bs->HandleProtocol = kHandleProtocol;
    bs->SetTimer = kSetTimer;
    bs->Exit = kExit;
    bs->Stall = kStall;
    bs->LocateProtocol = kLocateProtocol;
    bs->WaitForEvent = kWaitForEvent;
    rt->GetVariable = kGetVariable;
    con_out->OutputString = kOutputString;

    // The cast only satisfies the type, as the table has the 32-bit layout. The flag is cleared
    // after the reset, so it is 0 in the test body whatever the reset leaves there.
    fake::reset_zorva_stub_state(reinterpret_cast<EFI_SYSTEM_TABLE *>(systab));
    stub_native_firmware = 0;
    firmware32 = &script;
    mixed_mode_call_hook = answer32;
  }
  void TearDown() override {
    // script is a member of the fixture, so the hook and the pointer are dropped before it is
    // destroyed.
    mixed_mode_call_hook = nullptr;
    firmware32 = nullptr;
    fake::reset_zorva_stub_state(nullptr);
  }

  // The reference points into script.calls and is invalid once another call is recorded. With no
  // call recorded, at(0) throws and ends the test instead of reading past the vector.
  const Call32 &only_call() {
    EXPECT_EQ(script.calls.size(), 1u);
    return script.calls.at(0);
  }

  LowArena arena{1 << 20};
  EfiSystemTable32 *systab;
  EfiBootServices32 *bs;
  EfiRuntimeServices32 *rt;
  EfiSimpleTextOutput32 *con_out;
  Firmware32 script;
};

TEST_F(MixedCallTest, StatusOfThe32BitServiceIsWidened) {
  // The success in the middle shows that an earlier error does not stick to the next call.
  for (uint32_t status32 : {0x80000005u, 0u, 0x80000009u}) {
    script.next_status = status32;
    EXPECT_EQ(fw_stall(10), stub_widen_status(status32));
  }
}

TEST_F(MixedCallTest, ArgumentsBecome32BitWordsWith64BitValuesSplitLowFirst) {
  // The pointer itself travels as one 32-bit word, so the variable has to lie in the arena and not
  // on the stack.
  auto *address = arena.take<EFI_PHYSICAL_ADDRESS>();
  auto *event = reinterpret_cast<EFI_EVENT>(uintptr_t{0x7788});
  // A 64-bit parameter takes two words, low half first: 0x123456000 becomes 0x23456000, 0x1, and
  // the timer's 0x200000003 becomes 3, 2. A UINTN takes one word, so 0x100000007 arrives as 7. The
  // lambdas must not capture to convert to the plain pointer in call, hence the two parameters.
  struct Case {
    const char *what;
    EFI_STATUS (*call)(EFI_PHYSICAL_ADDRESS *address, EFI_EVENT event);
    uint32_t fn;
    std::vector<uint32_t> words;  // the leading words; the rest must be 0
  } cases[] = {
      {"FreePages", [](EFI_PHYSICAL_ADDRESS *, EFI_EVENT) { return fw_free_pages(0x123456000ull, 3); }, kFreePages,
       {0x23456000, 0x1, 3}},
      {"AllocatePages",
       [](EFI_PHYSICAL_ADDRESS *a, EFI_EVENT) { return fw_allocate_pages(AllocateMaxAddress, EfiLoaderData, 5, a); },
       kAllocatePages, {1, 2, 5, low(address)}},
      {"SetTimer", [](EFI_PHYSICAL_ADDRESS *, EFI_EVENT e) { return fw_set_timer(e, TimerRelative, 0x200000003ull); },
       kSetTimer, {0x7788, 2, 3, 2}},
      {"Stall (UINTN cut to 32 bits)", [](EFI_PHYSICAL_ADDRESS *, EFI_EVENT) { return fw_stall(0x100000007ull); },
       kStall, {7}},
  };
  for (const Case &c : cases) {
    // Without this the calls of earlier cases would add up and the count of 1 would fail.
    script.calls.clear();
    EXPECT_EQ(c.call(address, event), EFI_SUCCESS) << c.what;
    ASSERT_EQ(script.calls.size(), 1u) << c.what;
    EXPECT_EQ(script.calls[0].fn, c.fn) << c.what;
    std::vector<uint32_t> expected = c.words;
    // Padding to eight words makes the comparison cover the unused words too, which have to be 0.
    expected.resize(8, 0);
    EXPECT_EQ(script.calls[0].args, expected) << c.what;
  }
}

TEST_F(MixedCallTest, NaturalWidthOutputsHaveTheirUpperHalfCleared) {
  // 32-bit firmware writes 4 bytes at each output pointer.
  script.action = [](const uint32_t *args) {
    // The third word is the output pointer. Four bytes are stored there, so the upper half of the
    // 64-bit variable is left to the call layer.
    auto *out = reinterpret_cast<uint32_t *>(uintptr_t{args[2]});
    *out = 0x00401000;
  };
  // Both halves start as 0xdeadbeef. If the upper half were not cleared, the result would read
  // 0xdeadbeef00401000.
  void *buffer = reinterpret_cast<void *>(uintptr_t{0xdeadbeefdeadbeef});
  void **out = arena.take<void *>();
  *out = buffer;
  ASSERT_EQ(fw_allocate_pool(EfiLoaderData, 64, out), EFI_SUCCESS);
  EXPECT_EQ(*out, reinterpret_cast<void *>(uintptr_t{0x00401000}));
  const Call32 &call = only_call();
  EXPECT_EQ(call.fn, kAllocatePool);
  EXPECT_EQ(call.args[0], uint32_t(EfiLoaderData));
  EXPECT_EQ(call.args[1], 64u);
  EXPECT_EQ(call.args[2], low(out));
}

TEST_F(MixedCallTest, MemoryMapSizeKeepsItsLowHalfAsInput) {
  auto *size = arena.take<UINTN>();
  auto *key = arena.take<UINTN>();
  auto *desc_size = arena.take<UINTN>();
  auto *version = arena.take<UINT32>();
  *size = 0x55555555000000a0;  // the stub's input: 0xa0 bytes
  *key = ~UINTN{0};
  *desc_size = ~UINTN{0};
  // The action sees the variables as prepared for the firmware. The size has to show 0xa0 there:
  // clearing the whole variable would announce an empty buffer, and keeping 0x55555555 on top
  // would spoil the 64-bit result. Words 0, 2 and 3 are size, key and descriptor size.
  script.action = [](const uint32_t *args) {
    EXPECT_EQ(*reinterpret_cast<uint32_t *>(uintptr_t{args[0]}), 0xa0u);
    *reinterpret_cast<uint32_t *>(uintptr_t{args[0]}) = 0x30;
    *reinterpret_cast<uint32_t *>(uintptr_t{args[2]}) = 0x1234;
    *reinterpret_cast<uint32_t *>(uintptr_t{args[3]}) = 48;
  };
  ASSERT_EQ(fw_get_memory_map(size, nullptr, key, desc_size, version), EFI_SUCCESS);
  EXPECT_EQ(*size, 0x30u);
  EXPECT_EQ(*key, 0x1234u);
  EXPECT_EQ(*desc_size, 48u);
}

TEST_F(MixedCallTest, ProtocolMembersGetTheInterfaceAsFirstWord) {
  const char16_t *text = u"x";
  // A string literal may lie above 4 GiB, where its address would not fit a word, so the text is
  // copied down. The 4 bytes are the letter and its terminator.
  auto *copy = arena.take<char16_t>(2);
  std::memcpy(copy, text, 4);
  EXPECT_EQ(fw_output_string(copy), EFI_SUCCESS);
  const Call32 &call = only_call();
  EXPECT_EQ(call.fn, kOutputString);
  EXPECT_EQ(call.args[0], low(con_out));
  EXPECT_EQ(call.args[1], low(copy));
}

TEST_F(MixedCallTest, ExitGetsThe32BitStatus) {
  auto *image = reinterpret_cast<EFI_HANDLE>(uintptr_t{0x4242});
  (void)fw_exit(image, EFI_INVALID_PARAMETER);
  const Call32 &call = only_call();
  EXPECT_EQ(call.fn, kExit);
  // The status is narrowed the opposite way to stub_widen_status: 0x8000000000000002 goes out as
  // 0x80000002. A plain cut would send 2 and lose the error bit.
  EXPECT_EQ(call.args, (std::vector<uint32_t>{0x4242, 0x80000002, 0, 0, 0, 0, 0, 0}));
}

TEST_F(MixedCallTest, WaitForEventWritesA32BitIndex) {
  // The 32-bit event array lives on the stub's stack, which is below 4 GiB only in real
  // mixed mode: only the count and the index are looked at here.
  script.action = [](const uint32_t *args) { *reinterpret_cast<uint32_t *>(uintptr_t{args[2]}) = 1; };
  auto *events = arena.take<EFI_EVENT>(2);
  auto *index = arena.take<UINTN>();
  *index = ~UINTN{0};
  EXPECT_EQ(fw_wait_for_event(2, events, index), EFI_SUCCESS);
  EXPECT_EQ(*index, 1u);
  // This has to precede the second wait below, since only_call expects exactly one recorded call.
  EXPECT_EQ(only_call().args[0], 2u);
  // The script still answers 0 here, so the error comes from the call layer itself, which takes
  // two events but refuses five.
  EXPECT_EQ(fw_wait_for_event(5, events, index), EFI_INVALID_PARAMETER);
}

TEST_F(MixedCallTest, ConfigurationTableEntriesStep20Bytes) {
  static constexpr EFI_GUID a = {0xa, 0, 0, {1}}, b = {0xb, 0, 0, {2}}, c = {0xc, 0, 0, {3}};
  auto *entries = arena.take<EfiConfigurationTable32>(3);
  // An entry is a 16-byte GUID and a 4-byte pointer. With 64-bit pointers the step would be 24,
  // and a search would go wrong from the second entry on.
  ASSERT_EQ(reinterpret_cast<uint8_t *>(&entries[1]) - reinterpret_cast<uint8_t *>(&entries[0]), 20);
  entries[0] = {a, 0x1000};
  entries[1] = {b, 0x2000};
  entries[2] = {c, 0x3000};
  systab->ConfigurationTable = low(entries);
  systab->NumberOfTableEntries = 3;
  EXPECT_EQ(stub_config_table_address(c), 0x3000u);
  EXPECT_EQ(stub_config_table_address(b), 0x2000u);
  EXPECT_EQ(stub_config_table_address(a), 0x1000u);
  // The entry for c is still in memory, but it now lies past the count, so the search has to stop
  // by the count and not by content.
  systab->NumberOfTableEntries = 2;
  EXPECT_EQ(stub_config_table_address(c), 0u);
  systab->NumberOfTableEntries = 0;
  EXPECT_EQ(stub_get_config_table<void>(a), nullptr);
}

TEST_F(MixedCallTest, LoadedImageIsReadInThe32BitLayout) {
  auto *image = arena.take<EfiLoadedImage32>();
  std::memset(image, 0, sizeof(*image));
  image->DeviceHandle = 0x77;
  image->LoadOptionsSize = 12;
  image->LoadOptions = 0x5000;
  image->ImageBase = 0x100000;
  // The size is 64 bits wide in the 32-bit layout too. This value needs 33 bits, so reading it as
  // one word would give 0x23456789.
  image->ImageSize = 0x123456789;
  const LoadedImageFields f = stub_loaded_image_fields(reinterpret_cast<EFI_LOADED_IMAGE_PROTOCOL *>(image));
  EXPECT_EQ(f.device_handle, reinterpret_cast<EFI_HANDLE>(uintptr_t{0x77}));
  EXPECT_EQ(f.load_options_size, 12u);
  EXPECT_EQ(f.load_options, reinterpret_cast<const uint8_t *>(uintptr_t{0x5000}));
  EXPECT_EQ(f.image_base, 0x100000u);
  EXPECT_EQ(f.image_size, 0x123456789u);
}

}  // namespace
