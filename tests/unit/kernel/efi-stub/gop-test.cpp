// Graphics output: the efifb: option, the choice of protocol and mode, screen_info and
// EDID, the mode list and its key wait.
#include "kernel/efi-stub/gop.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "efi/console-device.h"
#include "kernel/efi-stub/options.h"
#include "kernel/efi-stub/video-option.h"
#include "kernel/efi-stub/wait-key.h"
#include "tests/fakes/fake-display.h"
#include "tests/unit/kernel/efi-stub/steps-fixture.h"

namespace {

using namespace zorva;
using fake::gop_mode;

TEST(VideoOptionTest, ParsesTheEfifbItems) {
  struct Case {
    const char *text;
    // The mode number and the width share one field, stub_video_option.mode, which is why
    // "mode=2,auto" still shows 2 there. A height of 0 goes with the items that give no
    // resolution.
    uint32_t kind, mode_or_width, height;
    // For a resolution, -1 leaves the pixel format open, 0 asks for RGB and 1 for BGR. Items
    // without a resolution leave it at 0, so the value means something only together with
    // kVideoResolution.
    int32_t format;
    // The depth is kept in 8 bits: 288 is 0x120, whose low byte is 0x20, or 32. Numbers after
    // "mode=" follow the C prefixes, so 010 is octal and gives 8.
    uint8_t depth;
  } cases[] = {
      {"", kVideoNone, 0, 0, 0, 0},
      {"mode=3", kVideoMode, 3, 0, 0, 0},
      {"mode=0x3", kVideoMode, 3, 0, 0, 0},
      {"mode=010", kVideoMode, 8, 0, 0, 0},
      {"mode=", kVideoNone, 0, 0, 0, 0},
      {"mode=3x", kVideoNone, 0, 0, 0, 0},
      {"1024x768", kVideoResolution, 1024, 768, -1, 0},
      {"1024x768-bgr", kVideoResolution, 1024, 768, 1, 0},
      {"800x600-rgb", kVideoResolution, 800, 600, 0, 0},
      {"1024x768-24", kVideoResolution, 1024, 768, -1, 24},
      {"1024x768-288", kVideoResolution, 1024, 768, -1, 32},  // low 8 bits of the depth
      {"1024x768-rgbx", kVideoNone, 0, 0, 0, 0},
      {"1024x768-", kVideoNone, 0, 0, 0, 0},
      {"1024x", kVideoNone, 0, 0, 0, 0},
      {"1024x768x", kVideoNone, 0, 0, 0, 0},
      {"auto", kVideoAuto, 0, 0, 0, 0},
      {"autox", kVideoNone, 0, 0, 0, 0},
      {"list", kVideoList, 0, 0, 0, 0},
      // Later items override the kind; skipped items leave everything as it was.
      {"mode=2,auto", kVideoAuto, 2, 0, 0, 0},
      {"junk,1024x768,what", kVideoResolution, 1024, 768, -1, 0},
      {"1024x768-24,list", kVideoList, 1024, 768, -1, 24},
      {"nothing,at,all", kVideoNone, 0, 0, 0, 0},
      {",,mode=5,", kVideoMode, 5, 0, 0, 0},
  };
  for (const Case &c : cases) {
    // The parser leaves fields alone when it skips an item, so values from the previous case would
    // otherwise remain and be compared.
    stub_video_option = {};
    stub_parse_video_option(c.text);
    EXPECT_EQ(stub_video_option.kind, c.kind) << c.text;
    EXPECT_EQ(stub_video_option.mode, c.mode_or_width) << c.text;
    EXPECT_EQ(stub_video_option.height, c.height) << c.text;
    EXPECT_EQ(stub_video_option.format, c.format) << c.text;
    EXPECT_EQ(stub_video_option.depth, c.depth) << c.text;
  }
  stub_video_option = {};
}

TEST(VideoOptionTest, PixelBitsAndMaskPositions) {
  EXPECT_EQ(gop_pixel_bits(PixelBlueGreenRedReserved8BitPerColor, {}), 32u);
  // The masks together reach up to bit 23, which makes 24 bits. The 16-bit masks below end at bit
  // 15, and empty masks give 0.
  EXPECT_EQ(gop_pixel_bits(PixelBitMask, {0xff0000, 0xff00, 0xff, 0}), 24u);
  EXPECT_EQ(gop_pixel_bits(PixelBitMask, {0xf800, 0x07e0, 0x001f, 0}), 16u);
  EXPECT_EQ(gop_pixel_bits(PixelBitMask, {}), 0u);
  // The 9s show that a zero mask still writes both outputs instead of leaving them as they were.
  uint8_t pos = 9, size = 9;
  gop_mask_position(0, &pos, &size);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(size, 0);
  // 0x07e0 has bits 5 to 10 set: the lowest gives the position 5 and the run of six gives the
  // size.
  gop_mask_position(0x07e0, &pos, &size);
  EXPECT_EQ(pos, 5);
  EXPECT_EQ(size, 6);
  gop_mask_position(0xff000000, &pos, &size);
  EXPECT_EQ(pos, 24);
  EXPECT_EQ(size, 8);
}

class GopTest : public efi_stub_test::StepsTest<> {
 protected:
  void SetUp() override {
    StepsTest::SetUp();
    // The option is a global that outlives a test, so it is cleared on both sides of each one.
    stub_video_option = {};
  }
  void TearDown() override {
    stub_video_option = {};
    StepsTest::TearDown();
  }
  // Goes through the full command-line parser, so a test also covers the way from "video=efifb:"
  // to stub_video_option.
  void option(const char *cmdline) { ASSERT_EQ(stub_parse_options(cmdline), EFI_SUCCESS); }
  void mark_console(EFI_HANDLE h) { fw.install(EFI_CONSOLE_OUT_DEVICE_GUID, &marker_, h); }
  // The records are not cleared between calls, so a test that runs setup() again resets them
  // itself where it matters.
  EFI_STATUS setup() { return stub_setup_gop(&si, &edid); }

  screen_info si{};
  edid_info edid{};
  int marker_ = 0;
};

const EFI_PIXEL_BITMASK kMask24 = {0xff0000, 0xff00, 0xff, 0};

TEST_F(GopTest, PrefersAUsableProtocolOnAConsoleOutHandle) {
  fake::FakeGraphicsOutput blt_only(640, 480), first(800, 600), console(1024, 768);
  first.set_modes({gop_mode(800, 600)});
  console.set_modes({gop_mode(1024, 768)});
  blt_only.install(fw);
  first.install(fw);
  // The console's protocol is installed last, so it can win only through the marker and not by its
  // place in the order.
  EFI_HANDLE h = console.install(fw);
  mark_console(h);
  ASSERT_EQ(setup(), EFI_SUCCESS);
  // The unary plus makes a copy of the field, because EXPECT_EQ takes references and those must
  // not bind to members of a packed struct.
  EXPECT_EQ(+si.lfb_width, 1024);

  // Without the marker the first usable one wins; a blt-only console is passed over.
  fake::FakeGraphicsOutput blt_console(320, 200);
  EFI_HANDLE h2 = blt_console.install(fw);
  mark_console(h2);
  fw.install(EFI_CONSOLE_OUT_DEVICE_GUID, &marker_);
  si = {};
  // Both marked handles that carry graphics output are now blt-only, so the choice falls back to
  // the first usable protocol, the 800x600 one.
  console.set_modes({gop_mode(1024, 768, PixelBltOnly)});
  ASSERT_EQ(setup(), EFI_SUCCESS);
  EXPECT_EQ(+si.lfb_width, 800);
}

TEST_F(GopTest, WithoutAUsableProtocolTheRecordsStayZero) {
  EXPECT_EQ(setup(), EFI_NOT_FOUND);  // no protocol at all
  fake::FakeGraphicsOutput blt_only(640, 480);
  blt_only.install(fw);
  // The pattern tells untouched from zeroed: lfb_width is 16 bits wide and has to read 0xabab
  // afterwards.
  memset(&si, 0xab, sizeof(si));
  EXPECT_EQ(setup(), EFI_NOT_FOUND);
  EXPECT_EQ(+si.lfb_width, 0xabab);  // not touched: the caller zeroed them
}

TEST_F(GopTest, FillsScreenInfoForEachPixelFormat) {
  struct Case {
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION mode;
    // Positions are the bit offsets of each colour in a pixel. In the BGR format blue is the
    // lowest byte, so red sits at 16, and the RGB format swaps the two. With masks they come from
    // the mask bits: 0xf800 gives red position 11 and size 5.
    uint8_t red_pos, green_pos, blue_pos, rsvd_pos, red_size, green_size, blue_size, rsvd_size;
    // The line length is pixels per scan line times bytes per pixel, and not the visible width:
    // the 800-pixel mode has 832 per line, so 832 * 4 = 3328. With 24 bits a pixel takes 3 bytes,
    // so 640 * 3 = 1920.
    uint16_t depth, linelength;
  } cases[] = {
      {gop_mode(1024, 768, PixelBlueGreenRedReserved8BitPerColor, {}, 1024), 16, 8, 0, 24, 8, 8, 8, 8, 32, 4096},
      {gop_mode(800, 600, PixelRedGreenBlueReserved8BitPerColor, {}, 832), 0, 8, 16, 24, 8, 8, 8, 8, 32, 3328},
      {gop_mode(640, 480, PixelBitMask, {0xf800, 0x07e0, 0x001f, 0}, 640), 11, 5, 0, 0, 5, 6, 5, 0, 16, 1280},
      {gop_mode(640, 480, PixelBitMask, kMask24, 640), 16, 8, 0, 0, 8, 8, 8, 0, 24, 1920},
  };
  for (const Case &c : cases) {
    fake::FakeGraphicsOutput gop;
    gop.set_modes({c.mode});
    const EFI_HANDLE h = gop.install(fw);
    si = {};
    ASSERT_EQ(setup(), EFI_SUCCESS);
    const std::string what = std::to_string(c.mode.HorizontalResolution);
    EXPECT_EQ(+si.orig_video_isVGA, 0x70) << what;
    EXPECT_EQ(+si.lfb_width, c.mode.HorizontalResolution) << what;
    EXPECT_EQ(+si.lfb_height, c.mode.VerticalResolution) << what;
    EXPECT_EQ(+si.lfb_base, 0x80000000u) << what;
    EXPECT_EQ(+si.ext_lfb_base, 0u) << what;
    EXPECT_EQ(+si.capabilities, VIDEO_CAPABILITY_SKIP_QUIRKS) << what;
    EXPECT_EQ(+si.pages, 1) << what;
    EXPECT_EQ(+si.red_pos, c.red_pos) << what;
    EXPECT_EQ(+si.green_pos, c.green_pos) << what;
    EXPECT_EQ(+si.blue_pos, c.blue_pos) << what;
    EXPECT_EQ(+si.rsvd_pos, c.rsvd_pos) << what;
    EXPECT_EQ(+si.red_size, c.red_size) << what;
    EXPECT_EQ(+si.green_size, c.green_size) << what;
    EXPECT_EQ(+si.blue_size, c.blue_size) << what;
    EXPECT_EQ(+si.rsvd_size, c.rsvd_size) << what;
    EXPECT_EQ(+si.lfb_depth, c.depth) << what;
    EXPECT_EQ(+si.lfb_linelength, c.linelength) << what;
    // The size covers whole scan lines including their padding: 3328 * 600 = 1996800 bytes for the
    // second case.
    EXPECT_EQ(+si.lfb_size, uint32_t(c.linelength) * c.mode.VerticalResolution) << what;
    // gop is destroyed at the end of the iteration. Left installed, its protocol would be found
    // first in the next one and point at a dead object.
    ASSERT_EQ(fw.boot_services()->UninstallProtocolInterface(h, &EFI_GRAPHICS_OUTPUT_PROTOCOL::guid, &gop.protocol),
              EFI_SUCCESS);
  }
}

TEST_F(GopTest, AFrameBufferAbove4GiBSetsTheHighHalf) {
  fake::FakeGraphicsOutput gop;
  gop.set_modes({gop_mode(1024, 768)});
  // The base does not fit lfb_base, so it is split: 0x80000000 goes into the low field and 3 into
  // ext_lfb_base. The 64-bit capability tells the reader to combine them, and
  // FillsScreenInfoForEachPixelFormat shows it absent when the high half is 0.
  gop.frame_buffer_base = 0x3'8000'0000;
  gop.install(fw);
  ASSERT_EQ(setup(), EFI_SUCCESS);
  EXPECT_EQ(+si.lfb_base, 0x80000000u);
  EXPECT_EQ(+si.ext_lfb_base, 3u);
  EXPECT_EQ(+si.capabilities, VIDEO_CAPABILITY_SKIP_QUIRKS | VIDEO_CAPABILITY_64BIT_BASE);
}

// Ten modes: 640x480 BGR (current), 800x600 BGR, 1024x768 RGB, 1024x768 BGR, 1024x768
// with 24-bit masks, a blt-only 1920x1080, then four 800x600 BGR.
class GopModeTest : public GopTest {
 protected:
  void SetUp() override {
    GopTest::SetUp();
    std::vector<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION> modes = {
        gop_mode(640, 480), gop_mode(800, 600), gop_mode(1024, 768, PixelRedGreenBlueReserved8BitPerColor),
        gop_mode(1024, 768), gop_mode(1024, 768, PixelBitMask, kMask24), gop_mode(1920, 1080, PixelBltOnly)};
    // These become modes 6 to 9, so 9 is the last valid number and 10 the first invalid one.
    for (int i = 0; i < 4; i++) modes.push_back(gop_mode(800, 600));
    gop.set_modes(modes);
    gop.install(fw);
  }
  // The mode set by "video=efifb:<item>" (the current one when none was set).
  uint32_t chosen(const char *item) {
    stub_video_option = {};
    gop.switch_to(0);
    // The list is cleared after the switch back to mode 0, so it holds just what setup() itself
    // does.
    gop.set_mode_calls.clear();
    fw.clear_console();
    option((std::string("video=efifb:") + item).c_str());
    // Success is expected for a bad item as well: an unusable request leaves the current mode in
    // place and does not fail the setup.
    EXPECT_EQ(setup(), EFI_SUCCESS) << item;
    EXPECT_LE(gop.set_mode_calls.size(), 1u) << item;
    // Read from the protocol and not from the option, so it shows the mode really in force.
    return gop.mode.Mode;
  }
  fake::FakeGraphicsOutput gop;
};

TEST_F(GopModeTest, ModeNumberItem) {
  EXPECT_EQ(chosen("mode=0x3"), 3u);
  EXPECT_EQ(+si.lfb_width, 1024);  // screen_info describes the new mode
  EXPECT_EQ(chosen("mode=0"), 0u);
  EXPECT_TRUE(gop.set_mode_calls.empty());  // already current

  // 99 and 10 lie past the last mode, 9. Mode 5 exists but is blt-only, so it is refused for its
  // pixel format after the range check has passed.
  struct Case {
    const char *item;
    const char *error;
  } errors[] = {
      {"mode=99", "EFI stub: ERROR: Requested mode is invalid\r\n"},
      {"mode=10", "EFI stub: ERROR: Requested mode is invalid\r\n"},
      {"mode=5", "EFI stub: ERROR: Invalid PixelFormat\r\n"},
  };
  for (const Case &c : errors) {
    EXPECT_EQ(chosen(c.item), 0u) << c.item;
    EXPECT_EQ(console_utf8(), c.error) << c.item;
  }
  // Mode 7 is within range, and just its query fails, which has to give a message of its own.
  gop.query_fails = {7};
  EXPECT_EQ(chosen("mode=7"), 0u);
  EXPECT_EQ(console_utf8(), "EFI stub: ERROR: Couldn't get mode information\r\n");
}

TEST_F(GopModeTest, ResolutionItemMatchesSizeFormatAndDepth) {
  struct Case {
    const char *item;
    // chosen() starts from mode 0 each time, so an expected 0 means that no switch took place,
    // whether for a match with the current mode or for no match at all.
    uint32_t mode;
  } cases[] = {
      {"1024x768", 2},       // the first of that size
      {"1024x768-bgr", 3},   // only the BGR one
      {"1024x768-rgb", 2},
      {"1024x768-24", 4},    // only the bit-mask mode spans 24 bits
      {"1024x768-32", 2},
      {"640x480", 0},        // the current mode already matches
      {"1920x1080", 0},      // blt-only: no match, the current mode stays
      {"1280x1024", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(chosen(c.item), c.mode) << c.item;
}

TEST_F(GopModeTest, AutoPicksTheLargestUsableMode) {
  // Modes 2, 3 and 4 share the largest usable area. Mode 4 has 24 bits against 32, and mode 3
  // equals mode 2, so the earlier one is kept.
  EXPECT_EQ(chosen("auto"), 2u);  // 1024x768 at 32 bits; the 24-bit one and later ties lose

  // Here the 24-bit mode comes first, so the 32-bit one can win only by its depth and not by its
  // place.
  gop.set_modes({gop_mode(800, 600), gop_mode(1024, 768, PixelBitMask, kMask24), gop_mode(1024, 768)});
  EXPECT_EQ(chosen("auto"), 2u);  // the tie goes to the larger pixel bits
  gop.set_modes({gop_mode(640, 480), gop_mode(1920, 1080, PixelBltOnly), gop_mode(800, 600)});
  EXPECT_EQ(chosen("auto"), 2u);  // a larger blt-only mode does not count
}

TEST_F(GopModeTest, FailedSetModeIsReportedAndTheBootGoesOn) {
  gop.set_mode_status = EFI_DEVICE_ERROR;
  EXPECT_EQ(chosen("mode=1"), 0u);
  EXPECT_EQ(console_utf8(), "EFI stub: ERROR: Failed to set requested mode\r\n");
  // screen_info has to describe the mode still in force, 640x480, and not the 800x600 one that was
  // asked for.
  EXPECT_EQ(+si.lfb_width, 640);
}

// Console input and a timer: WaitForEvent answers key_index when a key is scripted, else
// the timer's index.
struct KeyFirmware : fake::FakeFirmware {
  KeyFirmware() {
    con_in.ReadKeyStroke = read_key;
    // The event members have their initial values already, since member initialisers run before
    // the constructor body.
    con_in.WaitForKey = wait_for_key_event;
    system_table()->ConIn = &con_in;
  }
  // Static with the firmware calling convention, because the protocol stores a plain function
  // pointer.
  static EFI_STATUS EFIAPI read_key(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *, EFI_INPUT_KEY *key) {
    key->UnicodeChar = u'k';
    return EFI_SUCCESS;
  }
  EFI_STATUS CreateEvent(UINT32 type, EFI_TPL, EFI_EVENT_NOTIFY fn, void *, EFI_EVENT *event) override {
    // Accepts a timer without a notify function and nothing else, so a wait built on a callback
    // would fail at this point.
    if (type != EVT_TIMER || fn) return EFI_INVALID_PARAMETER;
    *event = timer_event;
    // Goes up here and down in CloseEvent, so a test can tell from a value of 0 that no timer was
    // left open.
    open_events++;
    return EFI_SUCCESS;
  }
  EFI_STATUS SetTimer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 trigger) override {
    if (event != timer_event || type != TimerRelative) return EFI_INVALID_PARAMETER;
    timer_100ns = trigger;
    return EFI_SUCCESS;
  }
  EFI_STATUS WaitForEvent(UINTN n, EFI_EVENT *events, UINTN *index) override {
    // The order is part of the check: the key event comes first and the timer second, which is
    // what gives index 0 and index 1 their meaning below.
    if (n != 2 || events[0] != wait_for_key_event || events[1] != timer_event) return EFI_INVALID_PARAMETER;
    // A scripted failure comes before the key state, so a pressed key does not hide it, and index
    // stays unwritten.
    if (EFI_ERROR(wait_status)) return wait_status;
    *index = key_pressed ? 0 : 1;
    return EFI_SUCCESS;
  }
  EFI_STATUS CloseEvent(EFI_EVENT event) override {
    if (event != timer_event) return EFI_INVALID_PARAMETER;
    open_events--;
    return EFI_SUCCESS;
  }
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL con_in{};
  // Only the addresses of these two count: they serve as distinct, non-null event handles, and the
  // integers are not read.
  int wait_for_key_storage = 0, timer_storage = 0;
  EFI_EVENT wait_for_key_event = reinterpret_cast<EFI_EVENT>(&wait_for_key_storage);
  EFI_EVENT timer_event = reinterpret_cast<EFI_EVENT>(&timer_storage);
  bool key_pressed = false;
  EFI_STATUS wait_status = EFI_SUCCESS;
  UINT64 timer_100ns = 0;
  int open_events = 0;
};

using WaitKeyTest = efi_stub_test::StepsTest<KeyFirmware>;

TEST_F(WaitKeyTest, KeyTimeoutAndFailureEachCloseTheTimer) {
  EFI_INPUT_KEY key{};
  // No key is scripted, so the timer's index comes back and means a timeout. The wait is given in
  // microseconds and the timer counts in units of 100 ns, hence 10'000'000 * 10 = 100'000'000.
  EXPECT_EQ(stub_wait_for_key(10'000'000, &key), EFI_TIMEOUT);
  EXPECT_EQ(fw.timer_100ns, 100'000'000u);
  fw.key_pressed = true;
  EXPECT_EQ(stub_wait_for_key(5, &key), EFI_SUCCESS);
  EXPECT_EQ(key.UnicodeChar, u'k');
  fw.wait_status = EFI_DEVICE_ERROR;
  EXPECT_EQ(stub_wait_for_key(5, &key), EFI_DEVICE_ERROR);
  // Checked once after the timeout, the key and the failed wait, so a timer left open on one of
  // these paths would show here.
  EXPECT_EQ(fw.open_events, 0);

  // Without a console input there is nothing to wait on, and the result differs from a timeout so
  // that the caller can tell them apart.
  fw.system_table()->ConIn = nullptr;
  EXPECT_EQ(stub_wait_for_key(5, &key), EFI_UNSUPPORTED);
}

class GopListTest : public efi_stub_test::StepsTest<KeyFirmware> {
 protected:
  void TearDown() override {
    // This fixture does not derive from GopTest, so it has to clear the global option itself.
    stub_video_option = {};
    StepsTest::TearDown();
  }
};

TEST_F(GopListTest, ListPrintsEveryModeWaitsAndKeepsTheMode) {
  fake::FakeGraphicsOutput gop;
  gop.set_modes({gop_mode(640, 480), gop_mode(800, 600, PixelRedGreenBlueReserved8BitPerColor),
                 gop_mode(1024, 768, PixelBitMask, kMask24), gop_mode(1920, 1080, PixelBltOnly),
                 gop_mode(320, 200, PixelFormatMax), gop_mode(1, 1)},
                1);
  // Mode 5 is counted in the header's range 0-5 but gets no line in the list, because its query
  // fails. The trailing 1 in set_modes makes mode 1 the current one, which carries the star.
  gop.query_fails = {5};
  gop.install(fw);
  stub_log_level = 0;  // the list prints whatever the level
  ASSERT_EQ(stub_parse_options("video=efifb:list"), EFI_SUCCESS);
  screen_info si{};
  ASSERT_EQ(stub_setup_gop(&si, nullptr), EFI_SUCCESS);
  EXPECT_EQ(console_utf8(),
            "Available graphics modes are 0-5\r\n"
            "  * = current mode\r\n  - = unusable mode\r\n"
            "Mode   0   : Resolution 640x480-bgr\r\n"
            "Mode   1 * : Resolution 800x600-rgb\r\n"
            "Mode   2   : Resolution 1024x768-24\r\n"
            "Mode   3  -: Resolution 1920x1080-blt\r\n"
            "Mode   4  -: Resolution 320x200-xxx\r\n"
            "\r\nPress any key to continue (or wait 10 seconds)\r\n");
  EXPECT_TRUE(gop.set_mode_calls.empty());
  EXPECT_EQ(+si.lfb_width, 800);
  // The ten seconds were spent in WaitForEvent on the timer, so no stall may be added to them.
  EXPECT_TRUE(fw.stalls.empty());

  // A console input that fails: the message, then a 10-second stall.
  fw.clear_console();
  stub_log_level = 5;
  // The option is still "list" from the first run, so this call prints the list again and then
  // meets the failing wait.
  fw.wait_status = EFI_DEVICE_ERROR;
  ASSERT_EQ(stub_setup_gop(&si, nullptr), EFI_SUCCESS);
  // A search and not a comparison, because the list precedes the message in the console text.
  EXPECT_NE(console_utf8().find("EFI stub: ERROR: Unable to read key, continuing in 10 seconds\r\n"),
            std::string::npos);
  // Stall takes microseconds, so this is the same ten seconds that the prompt promises.
  EXPECT_EQ(fw.stalls, std::vector<UINTN>{10'000'000});
}

TEST_F(GopTest, CopiesTheActiveEdidElseTheDiscoveredOneOfTheChosenHandle) {
  fake::FakeGraphicsOutput gop;
  gop.set_modes({gop_mode(1024, 768)});
  const EFI_HANDLE h = gop.install(fw);
  fake::FakeEdidDiscovered discovered(fake::edid_block(0x10, 0xac, 0x1111));
  discovered.install(fw, h);
  ASSERT_EQ(setup(), EFI_SUCCESS);
  // No active EDID is installed yet, so the discovered one is used.
  EXPECT_EQ(0, memcmp(edid.dummy, discovered.bytes.data(), 128));

  std::vector<uint8_t> longer = fake::edid_block(0x4c, 0x2d, 0x2222);
  // The block is longer than the 128 bytes of edid_info. The 0xee tail marks the part that must
  // not be copied.
  longer.resize(256, 0xee);
  fake::FakeEdidActive active(longer);
  // Both protocols now sit on the same handle, and the active one has to win over the discovered
  // one.
  active.install(fw, h);
  ASSERT_EQ(setup(), EFI_SUCCESS);
  EXPECT_EQ(0, memcmp(edid.dummy, longer.data(), 128));

  // A block of 127 bytes is none.
  fake::FakeGraphicsOutput gop2;
  gop2.set_modes({gop_mode(800, 600)});
  const EFI_HANDLE h2 = gop2.install(fw);
  // The marker moves the choice to gop2. The first handle still has two valid blocks, and these
  // must not be taken for the new display.
  mark_console(h2);
  std::vector<uint8_t> short_block = fake::edid_block(1, 2, 3);
  short_block.resize(127);
  fake::FakeEdidActive too_short(short_block);
  too_short.install(fw, h2);
  // The fill shows that setup() clears the record itself when the block is too short: both the
  // first and the last byte have to turn from 0xcc to 0.
  memset(&edid, 0xcc, sizeof(edid));
  ASSERT_EQ(setup(), EFI_SUCCESS);
  EXPECT_EQ(+si.lfb_width, 800);
  EXPECT_EQ(edid.dummy[0], 0);
  EXPECT_EQ(edid.dummy[127], 0);
}

}  // namespace
