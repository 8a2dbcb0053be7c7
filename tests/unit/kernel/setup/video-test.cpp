// Video mode selection: which driver a mode number reaches, what each driver programs,
// the menu with its keys and time-out, and what screen_info records.
#include <gtest/gtest.h>

#include <string>

#include "kernel/setup/setup-state.h"
#include "kernel/setup/video.h"
#include "tests/unit/kernel/setup/scripted-pc.h"

namespace zorva::setup::test {
namespace {

class VideoTest : public FakeBiosTest {
 protected:
  ScriptedPc pc{bios};

  VideoTest() {
    load_header();
    std::memcpy(&setup_boot_params.hdr, bios.at(bios.ds, 0x1f1), sizeof(setup_header));
    heap_end = 0x9000;
  }
  void select(uint16_t vid_mode) {
    setup_boot_params.hdr.vid_mode = vid_mode;
    video_mode_select();
  }
  const screen_info &si() const { return setup_boot_params.screen_info; }
};

TEST_F(VideoTest, NormalModeOnVgaKeepsTheScreen) {
  pc.fill_screen(80, 25);
  select(0xffff);
  EXPECT_EQ(pc.set_modes, std::vector<uint8_t>{3});
  EXPECT_EQ(setup_boot_params.hdr.vid_mode, 0x0f00);
  EXPECT_EQ(si().orig_video_isVGA, 1);
  EXPECT_EQ(si().orig_video_mode, 3);
  EXPECT_EQ(si().orig_video_cols, 80);
  EXPECT_EQ(si().orig_video_lines, 25);
  EXPECT_EQ(si().orig_video_points, 16);
  EXPECT_EQ(si().orig_video_ega_bx, 3);
  EXPECT_EQ(pc.cell(0, 0, 80), 0x1f41);
  EXPECT_EQ(pc.cell(79, 24, 80), 0x1f00 | ('A' + (24 * 80 + 79) % 26));
  EXPECT_EQ(si().orig_x, 5);
  EXPECT_EQ(si().orig_y, 7);
  EXPECT_EQ(bios.screen, "");
}

TEST_F(VideoTest, EightPointFontWithRecalculation) {
  select(0x8f01);
  // 80x50 with an 8-line font: 399 scan lines.
  EXPECT_EQ(bios.crtc[0x12], 0x8f);
  EXPECT_EQ(bios.crtc[0x07] & 0x42, 0x02);
  EXPECT_EQ(bios.crtc[0x11] & 0x80, 0);
  EXPECT_EQ(si().orig_video_lines, 50);
  EXPECT_EQ(si().orig_video_points, 8);
  EXPECT_EQ(setup_boot_params.hdr.vid_mode, 0x0f01);
  ASSERT_FALSE(bios.calls_of(0x10, 0x01).empty());
  EXPECT_EQ(bios.calls_of(0x10, 0x01).back().cx, 0x0607);
}

TEST_F(VideoTest, ScreenRestoredIntoANewGeometry) {
  // 80x25 saved, 80x50 set: the first 25 rows come back, the rest are blank; the cursor
  // is kept inside the screen.
  pc.fill_screen(80, 25);
  pc.cursor_x = 100;
  pc.cursor_y = 20;
  select(0x0f01);
  EXPECT_EQ(si().orig_video_lines, 50);
  EXPECT_EQ(pc.cell(3, 24, 80), 0x1f00 | ('A' + (24 * 80 + 3) % 26));
  EXPECT_EQ(pc.cell(0, 25, 80), 0x0720);
  EXPECT_EQ(pc.cell(79, 49, 80), 0x0720);
  EXPECT_EQ(pc.cursor_x, 79);
  EXPECT_EQ(pc.cursor_y, 20);
  EXPECT_EQ(si().orig_x, 79);
}

TEST_F(VideoTest, VgaModesProgramTheCrtc) {
  select(0x0f05);  // 80x30: 480 scan lines, vertical end 480
  EXPECT_EQ(bios.crtc[0x06], 0x0b);
  EXPECT_EQ(bios.crtc[0x10], 0xea);
  EXPECT_EQ(bios.crtc[0x12], 0xdf);
  EXPECT_EQ(bios.crtc[0x07], 0x3e);
  EXPECT_EQ(bios.misc_output, (0x67 & 0x0d) | 0xe2);
  EXPECT_EQ(si().orig_video_lines, 30);
}

TEST_F(VideoTest, VesaNumberOutsideTheList) {
  // 0x117 is not in the BIOS's list: the VESA card's range takes 0x317 as VBE mode 0x117.
  pc.unlisted_modes.push_back({0x117, 0x9b, 1024, 768, 16, 6, 1});
  select(0x0317);
  ASSERT_EQ(pc.vbe_set.size(), 1u);
  EXPECT_EQ(pc.vbe_set[0], 0x4117);
  EXPECT_EQ(si().orig_video_isVGA, 0x23);
  EXPECT_EQ(si().lfb_width, 1024);
  EXPECT_EQ(si().lfb_height, 768);
  EXPECT_EQ(si().lfb_depth, 16);
  EXPECT_EQ(si().lfb_linelength, 2048);
  EXPECT_EQ(si().lfb_base, ScriptedPc::kLfb);
  EXPECT_EQ(si().lfb_size, 256u);
  EXPECT_EQ(si().pages, 3);
  EXPECT_EQ(si().red_size, 8);
  EXPECT_EQ(si().red_pos, 16);
  EXPECT_EQ(si().rsvd_pos, 24);
  EXPECT_EQ(si().vesa_attributes, 0x9b);
  EXPECT_EQ(si().vesapm_seg, 0xc000);
  EXPECT_EQ(si().vesapm_off, 0x4321);
  EXPECT_EQ(setup_boot_params.hdr.vid_mode, 0x0317);
  EXPECT_EQ(setup_boot_params.edid_info.dummy[5], 5);
  // In a graphics mode the text fields keep what they were before it.
  EXPECT_EQ(si().orig_video_cols, 80);
}

TEST_F(VideoTest, BiosNumberIsABiosMode) {
  // 0x117 falls in the BIOS card's range: BIOS mode 0x17, which this BIOS does not have,
  // so the menu follows.
  pc.type(" ");
  select(0x0117);
  EXPECT_TRUE(pc.vbe_set.empty());
  ASSERT_FALSE(bios.calls_of(0x10, 0x00).empty());
  EXPECT_EQ(bios.calls_of(0x10, 0x00).front().al, 0x17);
  EXPECT_EQ(bios.screen.find("Undefined video mode number: 117\r\n"), 0u);
}

TEST_F(VideoTest, EightBitModesGetTheDacWidth) {
  select(0x0301);
  EXPECT_EQ(si().lfb_depth, 8);
  EXPECT_EQ(si().red_size, 8);  // the DAC switched to 8 bits
  EXPECT_EQ(si().green_size, 8);
  EXPECT_EQ(si().red_pos, 0);
  EXPECT_EQ(si().rsvd_pos, 0);
}

TEST_F(VideoTest, EdidOnlyFromVbe2) {
  pc.vbe_version = 0x0102;
  select(0xffff);
  for (uint8_t b : setup_boot_params.edid_info.dummy) ASSERT_EQ(b, 0x13);
  EXPECT_TRUE(bios.calls_of(0x10, 0x4f).size() > 0);
  for (const auto &c : bios.calls_of(0x10, 0x4f)) EXPECT_NE(c.ax, 0x4f15);
}

TEST_F(VideoTest, VesaListWithoutItsEndStopsAtTheSegment) {
  // A list that runs to the end of its segment with no 0xffff: the walk reads no further.
  pc.mode_list_ended = false;
  pc.mode_list_off = 0xfff8;
  pc.vbe_modes = {{0x101, 0x9b, 640, 480, 8, 4, 1}, {0x112, 0x9b, 640, 480, 32, 6, 1},
                  {0x118, 0x9b, 1024, 768, 32, 6, 1}, {0x108, 0x0f, 80, 60, 0, 0, 1}};
  uint16_t beyond = 0x112;  // what lies past the segment's end
  bios.put((uint32_t{pc.mode_list_seg} << 4) + 0x10000, &beyond, 2);
  video_probe_cards(false);
  EXPECT_EQ(video_cards[1].nmodes, 4);
  EXPECT_EQ(bios.calls_of(0x10, 0x4f).size(), 1u + 4u);
}

TEST_F(VideoTest, VesaListStopsWhenTheHeapIsFull) {
  heap_end = static_cast<uint16_t>(kSetupEnd + 8 * 2 + 1);
  video_probe_cards(false);
  EXPECT_EQ(video_cards[1].nmodes, 2);
}

TEST_F(VideoTest, ModesByNumberPositionOrResolution) {
  video_probe_cards(false);
  // VGA: 0x0f00 0x0f01 0x0f02 0x0f03 0x0f05 0x0f06 0x0f07 at positions 0-6; VESA:
  // 0x301, 0x312, 0x318, 0x308 at positions 7-10.
  struct Case {
    uint32_t number;
    uint16_t canonical;
  } cases[] = {
      {5, 0x0f06}, {0x0f03, 0x0f03}, {0x1950, 0x0f00}, {0x3250, 0x0f01}, {8, 0x312}, {0x0f04, 0x0f04},
      {0x318, 0x318}, {0x3c50, 0x0f07}, {10, 0x308},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.number);
    uint16_t canonical = 0;
    video.graphic = false;
    EXPECT_EQ(video_set_mode(c.number, &canonical), 0);
    EXPECT_EQ(canonical, c.canonical);
  }
  uint16_t canonical;
  EXPECT_EQ(video_set_mode(0x0f08, &canonical), -1);
  EXPECT_EQ(video_set_mode(0x1ccb8, &canonical), -1);
}

TEST_F(VideoTest, AskWithKeys) {
  // Enter opens the list; "5" and Enter pick the sixth mode (80x34).
  pc.type("\r5\r");
  select(0xfffd);
  EXPECT_EQ(setup_boot_params.hdr.vid_mode, 0x0f06);
  EXPECT_EQ(si().orig_video_lines, 34);
  const std::string &s = bios.screen;
  EXPECT_EQ(s.find("Press <ENTER> to see video modes available, <SPACE> to continue, or wait 30 sec\r\n"), 0u);
  EXPECT_NE(s.find("Mode: Resolution:  Type: \r\n"), std::string::npos) << s;
  EXPECT_NE(s.find("0 F00   80x25      VGA   \r\n"), std::string::npos) << s;
  EXPECT_NE(s.find("9 318 1024x768x32  VESA  \r\n"), std::string::npos) << s;
  EXPECT_NE(s.find("a 308   80x60      VESA  \r\n"), std::string::npos) << s;
  EXPECT_NE(s.find("Enter a video mode or \"scan\" to scan for additional modes: 5\r\n"), std::string::npos);
}

TEST_F(VideoTest, AskWithSpaceOrOtherKeys) {
  pc.type("x ");  // a stray key beeps; the blank keeps the mode
  select(0xfffd);
  EXPECT_EQ(setup_boot_params.hdr.vid_mode, 0x0f04);
  EXPECT_TRUE(pc.set_modes.empty());
  EXPECT_NE(bios.screen.find("sec\r\n\a"), std::string::npos);
}

TEST_F(VideoTest, AskTimesOutAfterThirtyTicks) {
  // The RTC's seconds count from 50 up and wrap: the wrap counts as a tick like any other.
  pc.rtc = 50;
  select(0xfffd);
  EXPECT_EQ(setup_boot_params.hdr.vid_mode, 0x0f04);
  EXPECT_TRUE(pc.set_modes.empty());
  EXPECT_EQ(bios.calls_of(0x1a, 0x02).size(), 31u);
}

TEST_F(VideoTest, MenuEntryEditingAndScan) {
  // Backspace edits, a fifth character is dropped; "scan" probes the BIOS modes (this
  // BIOS has none beyond its text modes) and lists again; an empty entry keeps the mode.
  pc.type("\r0fx\b000\r");
  select(0xfffd);
  EXPECT_EQ(setup_boot_params.hdr.vid_mode, 0x0f00);
  EXPECT_NE(bios.screen.find("0fx\b \b00\r\n"), std::string::npos);

  bios.screen.clear();
  video = {};
  pc.type("\rscan\r\r");
  select(0xfffd);
  EXPECT_EQ(setup_boot_params.hdr.vid_mode, 0x0f04);
  EXPECT_TRUE(video.probed[1]);
  size_t lists = 0;
  for (size_t at = 0; (at = bios.screen.find("Mode: Resolution:", at)) != std::string::npos; ++at) ++lists;
  EXPECT_EQ(lists, 2u);
}

TEST_F(VideoTest, UndefinedNumberFallsBackToTheMenu) {
  pc.type(" ");
  select(0x0f08);
  EXPECT_EQ(bios.screen.find("Undefined video mode number: f08\r\n"), 0u);
  EXPECT_EQ(setup_boot_params.hdr.vid_mode, 0x0f04);
}

TEST_F(VideoTest, ManyModesThreePerLineAndKeysBeyondZ) {
  pc.vbe_modes.clear();
  for (uint16_t n = 0x100; n < 0x100 + 40; ++n) pc.vbe_modes.push_back({n, 0x9b, 640, uint16_t(400 + n), 32, 6, 1});
  // 7 VGA and 40 VESA modes: keys 0-9, a-z, then blanks. Position 36 is typed in hex.
  pc.type("\r24\r");
  select(0xfffd);
  EXPECT_EQ(setup_boot_params.hdr.vid_mode, 0x200 + 0x100 + 29);
  EXPECT_NE(bios.screen.find("Mode: Resolution:  Type: Mode: Resolution:  Type: Mode: Resolution:  Type: \r\n"),
            std::string::npos);
  EXPECT_NE(bios.screen.find("z 31C  640x684x32"), std::string::npos) << bios.screen;
  EXPECT_NE(bios.screen.find("  31D  640x685x32"), std::string::npos);
}

TEST_F(VideoTest, NoHeapNoScreenCopy) {
  heap_end = kSetupEnd;
  pc.fill_screen(80, 25);
  select(0x0f01);
  EXPECT_EQ(video.saved.data, nullptr);
  EXPECT_EQ(video_cards[1].nmodes, 0);
  EXPECT_EQ(si().orig_video_lines, 50);
}

}  // namespace
}  // namespace zorva::setup::test
