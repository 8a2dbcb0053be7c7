// Initrd assembly: the slots and their order, add-on measurement, the combination into one
// allocation, the bytes it moves, and that no buffer holding the boot secret is freed
// unwiped.
#include "boot/initrd-assemble.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "boot/cpio.h"
#include "boot/initrd.h"
#include "boot/measure.h"
#include "tests/fakes/fake-files.h"
#include "tests/unit/boot/device-path-builder.h"
#include "tests/unit/boot/measure-fixture.h"

namespace measure_test {
namespace {

using corvane::iovec;
using corvane::NamedAddon;

constexpr uint8_t SECRET[corvane::BOOT_SECRET_SIZE] = {0xb0, 0x07, 0x5e, 0xc7, 0x12, 0x34, 0x56, 0x78,
                                                       0x9a, 0xbc, 0xde, 0xf0, 0x0f, 0x1e, 0x2d, 0x3c,
                                                       0x4b, 0x5a, 0x69, 0x78, 0x87, 0x96, 0xa5, 0xb4,
                                                       0xc3, 0xd2, 0xe1, 0xf0, 0x11, 0x22, 0x33, 0x44};

bool holds_secret(const void *p, size_t n) {
  const auto *b = static_cast<const uint8_t *>(p);
  return n >= sizeof(SECRET) && std::search(b, b + n, SECRET, SECRET + sizeof(SECRET)) != b + n;
}

using NamedAddonFree = fake::FirmwareTest<>;

TEST_F(NamedAddonFree, FreesEveryEntryAndTheArray) {
  auto *array = corvane::xnew<NamedAddon>(2);
  for (int i = 0; i < 2; i++) array[i] = {corvane::xnew<char16_t>(4), corvane::xmalloc(16), 16};
  corvane::named_addon_free_array(array, 2);
  EXPECT_EQ(fw.live_pool_count(), 0u);

  corvane::named_addon_free_array(nullptr, 0);  // nothing to do
  expect_halt([] { corvane::named_addon_free_array(nullptr, 1); });
  EXPECT_NE(console_utf8().find("Assertion 'array || n == 0' failed"), std::string::npos) << console_utf8();
}

// Firmware that finds device paths, counts the bytes moved through CopyMem (which the
// stub's memcpy uses), and checks every buffer handed back for the boot secret.
class AssemblyFirmware : public fake::FakeFirmware {
 public:
  EFI_STATUS LocateDevicePath(const EFI_GUID *protocol, EFI_DEVICE_PATH **path, EFI_HANDLE *device) override {
    return fake::locate_device_path(*this, protocol, path, device);
  }
  void CopyMem(void *dest, const void *src, UINTN length) override {
    bytes_copied += length;
    FakeFirmware::CopyMem(dest, src, length);
  }
  EFI_STATUS FreePool(void *buffer) override {
    size_t n = pool_size(buffer);
    if (buffer && n != SIZE_MAX && holds_secret(buffer, n)) secret_freed_unwiped = true;
    return FakeFirmware::FreePool(buffer);
  }
  EFI_STATUS FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) override {
    if (holds_secret(reinterpret_cast<void *>(static_cast<uintptr_t>(memory)), pages * EFI_PAGE_SIZE))
      secret_freed_unwiped = true;
    return FakeFirmware::FreePages(memory, pages);
  }

  uint64_t bytes_copied = 0;
  bool secret_freed_unwiped = false;
};

// A LoadFile2 protocol on the initrd media device path, as a boot manager registers it.
struct PreviousInitrd {
  EFI_LOAD_FILE2_PROTOCOL proto{&load_file};
  std::string contents;
  EFI_STATUS first_status = EFI_BUFFER_TOO_SMALL;  // the size query
  EFI_STATUS second_status = EFI_SUCCESS;
  UINTN reported_size = SIZE_MAX;                  // SIZE_MAX: the contents' size
  unsigned calls = 0;
  static inline PreviousInitrd *active = nullptr;

  static EFI_STATUS EFIAPI load_file(EFI_LOAD_FILE2_PROTOCOL *, EFI_DEVICE_PATH *, BOOLEAN boot_policy,
                                     UINTN *size, void *buffer) {
    PreviousInitrd &p = *active;
    p.calls++;
    EXPECT_FALSE(boot_policy);
    UINTN n = p.reported_size == SIZE_MAX ? p.contents.size() : p.reported_size;
    if (!buffer || *size < n) {
      *size = n;
      return p.first_status;
    }
    if (EFI_ERROR(p.second_status)) return p.second_status;
    std::memcpy(buffer, p.contents.data(), p.contents.size());
    *size = p.contents.size();
    return EFI_SUCCESS;
  }
};

class Assembly : public MeasureTest<AssemblyFirmware> {
 protected:
  void SetUp() override {
    MeasureTest<AssemblyFirmware>::SetUp();
    PreviousInitrd::active = &previous;
    loaded_image.ImageBase = image;
    loaded_image.ImageSize = sizeof(image);
    image_path = file_path({u"\\EFI\\images\\uki.efi"});
    loaded_image.FilePath = const_cast<EFI_DEVICE_PATH *>(as_path(image_path));
  }
  void TearDown() override {
    corvane::free_initrd_slots(slots);
    corvane::free(pieces);
    MeasureTest<AssemblyFirmware>::TearDown();
  }

  void add_section(corvane::UkiSection s, std::string_view contents) {
    sections[s].memory_offset = 0x200 * (s + 1);
    sections[s].memory_size = contents.size();
    std::memcpy(image + sections[s].memory_offset, contents.data(), contents.size());
  }
  void register_previous(std::string contents) {
    previous.contents = std::move(contents);
    EFI_HANDLE h = fw.install(EFI_DEVICE_PATH_PROTOCOL::guid,
                              const_cast<corvane::InitrdMediaDevicePath *>(&corvane::initrd_media_device_path));
    fw.install(&previous.proto, h);
  }
  void with_partition() { loaded_image.DeviceHandle = files.install(fw); }

  void collect(const NamedAddon *ucode = nullptr, size_t n_ucode = 0, const NamedAddon *initrd = nullptr,
               size_t n_initrd = 0, const uint8_t *secret = nullptr) {
    static constexpr uint8_t zero[corvane::BOOT_SECRET_SIZE] = {};
    corvane::InitrdSources sources = {&loaded_image, sections, secret ? secret : zero, ucode, n_ucode, initrd,
                                      n_initrd};
    corvane::collect_initrd_pieces(sources, slots, &parameters_measured, &sysext_measured, &confext_measured,
                                   &pieces, &n_pieces);
  }

  std::vector<std::string> piece_texts() const {
    std::vector<std::string> r;
    for (size_t i = 0; i < n_pieces; i++) r.emplace_back(static_cast<const char *>(pieces[i].iov_base), pieces[i].iov_len);
    return r;
  }
  // The name of the first file entry of a cpio piece, or the piece itself.
  static std::string label(const std::string &piece) {
    if (piece.rfind("070701", 0) != 0) return piece;
    size_t at = 0;
    while (at + 110 <= piece.size()) {
      uint32_t mode = std::stoul(piece.substr(at + 14, 8), nullptr, 16);
      uint32_t namesize = std::stoul(piece.substr(at + 94, 8), nullptr, 16);
      if (mode & 0100000) return piece.substr(at + 110, namesize - 1);
      at = (at + 110 + namesize + 3) & ~size_t(3);
    }
    return "<no file>";
  }

  uint8_t image[0x4000] = {};
  corvane::SectionExtent sections[corvane::UKI_SECTION_TABLE_SIZE] = {};
  EFI_LOADED_IMAGE_PROTOCOL loaded_image{};
  std::vector<uint8_t> image_path;
  fake::FakeFileSystem files;
  PreviousInitrd previous;

  iovec slots[corvane::INITRD_SLOT_COUNT] = {};
  iovec *pieces = nullptr;
  size_t n_pieces = 0;
  corvane::Measured parameters_measured = corvane::MEASURED_NOTHING_YET, sysext_measured = corvane::MEASURED_NOTHING_YET,
                    confext_measured = corvane::MEASURED_NOTHING_YET;
};

TEST_F(Assembly, EveryPieceInItsPlace) {
  tpm.install_tcg2(fw);
  with_partition();
  register_previous("previous");
  add_section(corvane::UKI_SECTION_UCODE, "ucode");
  add_section(corvane::UKI_SECTION_INITRD, "embedded");
  add_section(corvane::UKI_SECTION_PCRSIG, "{sig}");
  add_section(corvane::UKI_SECTION_PCRPKEY, "pkey");
  add_section(corvane::UKI_SECTION_OSREL, "ID=x");
  add_section(corvane::UKI_SECTION_PROFILE, "TITLE=p");
  const std::u16string d = u"\\EFI\\images\\uki.efi.extra.d\\";
  files.add_file(d + u"local.cred", "c");
  files.add_file(u"\\loader\\credentials\\global.cred", "g");
  files.add_file(d + u"local.raw", "s");
  files.add_file(u"\\loader\\extensions\\global.raw", "gs");
  files.add_file(d + u"local.confext.raw", "cf");
  files.add_file(u"\\loader\\extensions\\global.confext.raw", "gcf");
  char ua[] = "ucode-A", ub[] = "ucode-B", ia[] = "initrd-A", ib[] = "initrd-B";
  char16_t na[] = u"a.addon.efi", nb[] = u"b.addon.efi";
  NamedAddon ucode[] = {{na, ua, 7}, {nb, ub, 7}};
  NamedAddon initrd[] = {{na, ia, 8}, {nb, ib, 8}};

  collect(ucode, 2, initrd, 2, SECRET);

  EXPECT_EQ(std::vector<std::string>(
                {"ucode-B", "ucode-A", "ucode", "previous", "embedded", ".extra/credentials/local.cred",
                 ".extra/global_credentials/global.cred", ".extra/sysext/local.raw", ".extra/global_sysext/global.raw",
                 ".extra/confext/local.confext.raw", ".extra/global_confext/global.confext.raw",
                 ".extra/tpm2-pcr-signature.json", ".extra/tpm2-pcr-public-key.pem", ".extra/os-release",
                 ".extra/profile", ".extra/boot-secret", "initrd-A", "initrd-B"}),
            [&] {
              std::vector<std::string> r;
              for (const auto &p : piece_texts()) r.push_back(label(p));
              return r;
            }());
  EXPECT_EQ(pieces[2].iov_base, image + sections[corvane::UKI_SECTION_UCODE].memory_offset) << "in place";
  EXPECT_EQ(pieces[4].iov_base, image + sections[corvane::UKI_SECTION_INITRD].memory_offset) << "in place";
  EXPECT_EQ(pieces[0].iov_base, ub) << "add-on blobs are referred to, not copied";

  // Measurements in the order of the table of run: archives, then add-ons.
  const struct {
    uint32_t pcr;
    const char16_t *description;
  } expected[] = {
      {12, u"Credentials initrd"},
      {12, u"Global credentials initrd"},
      {13, u"System extension initrd"},
      {13, u"Global system extension initrd"},
      {12, u"Configuration extension initrd"},
      {12, u"Global configuration extension initrd"},
      {12, u"b.addon.efi"},
      {12, u"a.addon.efi"},
      {12, u"a.addon.efi"},
      {12, u"b.addon.efi"},
  };
  ASSERT_EQ(tpm.events.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tpm.events[i].pcr, expected[i].pcr);
    EXPECT_EQ(tpm.events[i].description(), expected[i].description);
  }
  EXPECT_EQ(tpm.events[6].tag_id(), corvane::EVENT_TAG_UCODE_ADDON);
  EXPECT_EQ(tpm.events[8].tag_id(), corvane::EVENT_TAG_INITRD_ADDON);
  EXPECT_EQ(tpm.events[8].data, bytes_of("initrd-A"));
  EXPECT_EQ(parameters_measured, 1);
  EXPECT_EQ(sysext_measured, 1);
  EXPECT_EQ(confext_measured, 1);
}

TEST_F(Assembly, MeasurementRecordsFoldOnlyAnswersOfSuccessfulCalls) {
  tpm.install_tcg2(fw);
  struct Case {
    const char *name;
    std::function<void()> setup;
    int parameters_before;
    int parameters, sysext, confext;
  } cases[] = {
      // Missing directories succeed with nothing measured: the records turn to 0.
      {"no directories", [] {}, 1, 0, 0, 0},
      // A volume that cannot be opened fails every call: nothing is folded.
      {"volume fails", [&] { files.open_volume_status = EFI_DEVICE_ERROR; }, 1, 1, -1, -1},
      {"only global extensions",
       [&] {
         files.add_file(u"\\loader\\extensions\\g.raw", "x");
         files.add_file(u"\\loader\\extensions\\g.confext.raw", "x");
       },
       -1, 0, 0, 0},
  };
  with_partition();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    files.open_volume_status = EFI_SUCCESS;
    c.setup();
    parameters_measured = static_cast<corvane::Measured>(c.parameters_before);
    sysext_measured = confext_measured = corvane::MEASURED_NOTHING_YET;
    corvane::generate_sidecar_initrds(&loaded_image, slots, &parameters_measured, &sysext_measured,
                                      &confext_measured);
    EXPECT_EQ(parameters_measured, c.parameters);
    EXPECT_EQ(sysext_measured, c.sysext);
    EXPECT_EQ(confext_measured, c.confext);
    corvane::free_initrd_slots(slots);
  }
}

TEST_F(Assembly, MicrocodeAddOnsAfterAFailedMeasurementAreDropped) {
  tpm.install_tcg2(fw);
  add_section(corvane::UKI_SECTION_UCODE, "ucode");
  add_section(corvane::UKI_SECTION_INITRD, "embedded");
  char a[] = "A", b[] = "B", c[] = "C", empty[] = "";
  char16_t na[] = u"a", nb[] = u"b", nc[] = u"c", ne[] = u"e";
  NamedAddon ucode[] = {{na, a, 1}, {nb, b, 1}, {nc, c, 1}};
  tpm.verdict = [](const fake::MeasuredEvent &e) { return e.data == Bytes{'B'} ? EFI_DEVICE_ERROR : EFI_SUCCESS; };
  NamedAddon initrd[] = {{ne, empty, 0}};

  collect(ucode, 3, initrd, 1);

  EXPECT_EQ(piece_texts(), (std::vector<std::string>{"C", "ucode", "embedded"}));
  std::string console = console_utf8();
  const std::string message = "Unable to extend PCR 12 with UCODE addon 'b': ";
  EXPECT_NE(console.find(message), std::string::npos);
  EXPECT_EQ(console.find(message), console.rfind(message)) << "logged once";
  // The empty initrd add-on is measured, but adds no piece.
  ASSERT_EQ(tpm.events.size(), 2u);
  EXPECT_EQ(tpm.events[1].description(), u"e");
  EXPECT_EQ(tpm.events[1].tag_id(), corvane::EVENT_TAG_INITRD_ADDON);
}

TEST_F(Assembly, InitrdAddOnsStopAtTheFirstFailedMeasurement) {
  tpm.install_tcg2(fw);
  char a[] = "A", b[] = "B", c[] = "C";
  char16_t na[] = u"a", nb[] = u"b", nc[] = u"c";
  NamedAddon initrd[] = {{na, a, 1}, {nb, b, 1}, {nc, c, 1}};
  tpm.verdict = [](const fake::MeasuredEvent &e) { return e.data == Bytes{'B'} ? EFI_DEVICE_ERROR : EFI_SUCCESS; };
  corvane::measure_and_append_initrd_addons(initrd, 3, &parameters_measured, &pieces, &n_pieces);
  EXPECT_EQ(piece_texts(), std::vector<std::string>{"A"});
  EXPECT_TRUE(console_has("Unable to extend PCR 12 with INITRD addon 'b': "));
  EXPECT_EQ(parameters_measured, 1);
}

TEST_F(Assembly, PreviouslyRegisteredInitrd) {
  struct Case {
    const char *name;
    bool registered;
    EFI_STATUS first, second;
    UINTN reported;
    bool taken;
    const char *message;
  } cases[] = {
      {"none registered", false, EFI_SUCCESS, EFI_SUCCESS, SIZE_MAX, false, "No previous initrd registered."},
      {"registered", true, EFI_BUFFER_TOO_SMALL, EFI_SUCCESS, SIZE_MAX, true,
       "Successfully loaded previously registered initrd (8 bytes)."},
      {"size 0", true, EFI_BUFFER_TOO_SMALL, EFI_SUCCESS, 0, false, "No previous initrd registered."},
      {"query fails", true, EFI_DEVICE_ERROR, EFI_SUCCESS, SIZE_MAX, false,
       "Failed to read previously registered initrd, ignoring."},
      {"read fails", true, EFI_BUFFER_TOO_SMALL, EFI_DEVICE_ERROR, SIZE_MAX, false,
       "Failed to read previously registered initrd, ignoring."},
  };
  corvane::log_max_level = corvane::LOG_DEBUG;
  bool installed = false;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fw.clear_console();
    if (c.registered && !installed) {
      register_previous("previous");
      installed = true;
    }
    if (!c.registered) ASSERT_FALSE(installed);
    previous.first_status = c.first;
    previous.second_status = c.second;
    previous.reported_size = c.reported;
    iovec slot{};
    corvane::acquire_previous_initrd(&slot);
    EXPECT_EQ(corvane::iovec_is_set(slot), c.taken);
    if (c.taken) EXPECT_EQ(std::string(static_cast<char *>(slot.iov_base), slot.iov_len), "previous");
    corvane::free(slot.iov_base);
    EXPECT_TRUE(console_has(c.message)) << console_utf8();
  }
}

TEST_F(Assembly, OneInPlacePieceIsHandedOverWithoutACopy) {
  add_section(corvane::UKI_SECTION_INITRD, "only the embedded initrd");
  collect();
  ASSERT_EQ(n_pieces, 1u);
  fw.bytes_copied = 0;
  size_t pages_calls = fw.allocate_pages_log.size();

  corvane::Pages pages;
  iovec initrd{};
  ASSERT_EQ(corvane::combine_initrds(pieces, n_pieces, slots, &pages, &initrd), EFI_SUCCESS);
  EXPECT_EQ(initrd.iov_base, image + sections[corvane::UKI_SECTION_INITRD].memory_offset);
  EXPECT_EQ(initrd.iov_len, 24u);
  EXPECT_EQ(pages.n_pages, 0u);
  EXPECT_EQ(fw.allocate_pages_log.size(), pages_calls);
  EXPECT_EQ(fw.bytes_copied, 0u);
}

TEST_F(Assembly, PiecesArePaddedToFourAndCopiedOnceBelow4GiB) {
  add_section(corvane::UKI_SECTION_UCODE, "uco");
  add_section(corvane::UKI_SECTION_INITRD, "initr");
  char blob[] = "addon-blob-of-17b";
  char16_t name[] = u"x.addon.efi";
  NamedAddon initrd_addon[] = {{name, blob, 17}};
  collect(nullptr, 0, initrd_addon, 1);
  ASSERT_EQ(n_pieces, 3u);
  // Collecting moves only piece-list entries (the list grows one entry at a time).
  EXPECT_EQ(fw.bytes_copied, (0u + 1u + 2u) * sizeof(iovec));
  fw.bytes_copied = 0;

  corvane::Pages pages;
  iovec initrd{};
  ASSERT_EQ(corvane::combine_initrds(pieces, n_pieces, slots, &pages, &initrd), EFI_SUCCESS);
  const std::string expected = std::string("uco\0initr\0\0\0addon-blob-of-17b\0\0\0", 32);
  EXPECT_EQ(std::string(static_cast<char *>(initrd.iov_base), initrd.iov_len), expected);
  EXPECT_EQ(fw.bytes_copied, 3u + 5u + 17u) << "each payload byte moved exactly once";

  ASSERT_EQ(fw.live_pages().size(), 1u);
  EXPECT_EQ(fw.live_pages()[0].type, EfiLoaderData);
  EXPECT_EQ(fw.allocate_pages_log.back().type, AllocateMaxAddress);
  EXPECT_EQ(fw.allocate_pages_log.back().addr, 0xffffffffu);
  EXPECT_LT(pages.addr + pages.size(), uint64_t(1) << 32);
  corvane::free_combined_initrd(&pages);
}

TEST_F(Assembly, MemoryAbove4GiBIsTakenWhenNothingBelowIsFree) {
  fw.use_high_page_arena();
  char a[] = "12345", b[] = "678";
  iovec list[] = {{a, 5}, {b, 3}};
  corvane::Pages pages;
  iovec initrd{};
  ASSERT_EQ(corvane::combine_initrds(list, 2, slots, &pages, &initrd), EFI_SUCCESS);
  EXPECT_EQ(initrd.iov_len, 12u);
  EXPECT_GE(pages.addr, uint64_t(1) << 32);
  ASSERT_GE(fw.allocate_pages_log.size(), 2u);
  EXPECT_EQ(fw.allocate_pages_log[fw.allocate_pages_log.size() - 2].type, AllocateMaxAddress);
  EXPECT_EQ(fw.allocate_pages_log.back().type, AllocateAnyPages);
  corvane::free_combined_initrd(&pages);
}

TEST_F(Assembly, OverflowingTotalsAreOutOfResources) {
  const struct {
    const char *name;
    size_t a, b;
  } cases[] = {
      {"rounding overflows", SIZE_MAX - 1, 1},
      {"sum overflows", SIZE_MAX / 2 + 1, SIZE_MAX / 2 + 1},
      {"sum of rounded lengths overflows", SIZE_MAX - 7, 5},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    iovec list[] = {{image, c.a}, {image, c.b}};
    corvane::Pages pages;
    iovec initrd{reinterpret_cast<void *>(1), 1};
    EXPECT_EQ(corvane::combine_initrds(list, 2, slots, &pages, &initrd), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(pages.n_pages, 0u);
  }
}

TEST_F(Assembly, NoSecretNoArchive) {
  collect();
  EXPECT_FALSE(corvane::iovec_is_set(slots[corvane::INITRD_SLOT_BOOT_SECRET]));
  EXPECT_EQ(n_pieces, 0u);
  corvane::Pages pages;
  iovec initrd{reinterpret_cast<void *>(1), 1};
  ASSERT_EQ(corvane::combine_initrds(pieces, n_pieces, slots, &pages, &initrd), EFI_SUCCESS);
  EXPECT_FALSE(corvane::iovec_is_set(initrd));
}

TEST_F(Assembly, TheBootSecretIsWipedBeforeItsBuffersAreFreed) {
  // Alone: the archive is handed over in place and wiped when the slots are freed.
  collect(nullptr, 0, nullptr, 0, SECRET);
  ASSERT_EQ(n_pieces, 1u);
  EXPECT_TRUE(holds_secret(pieces[0].iov_base, pieces[0].iov_len));
  corvane::free_initrd_slots(slots);
  corvane::free_initrd_slots(slots);  // twice is harmless
  corvane::free(pieces);
  pieces = nullptr;
  n_pieces = 0;

  // Combined: the slot buffers and the combined pages are wiped when freed.
  add_section(corvane::UKI_SECTION_INITRD, "embedded");
  collect(nullptr, 0, nullptr, 0, SECRET);
  ASSERT_EQ(n_pieces, 2u);
  corvane::Pages pages;
  iovec initrd{};
  ASSERT_EQ(corvane::combine_initrds(pieces, n_pieces, slots, &pages, &initrd), EFI_SUCCESS);
  EXPECT_TRUE(holds_secret(initrd.iov_base, initrd.iov_len));
  EXPECT_EQ(slots[corvane::INITRD_SLOT_BOOT_SECRET].iov_base, nullptr) << "slots released after the copy";
  corvane::free_combined_initrd(&pages);
  EXPECT_FALSE(fw.secret_freed_unwiped);
}

}  // namespace
}  // namespace measure_test
