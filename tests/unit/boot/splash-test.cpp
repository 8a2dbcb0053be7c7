// The splash: BMP checks, the conversions of every depth, alpha blending and placement,
// against a fake graphics output with an in-memory screen.
#include "boot/splash.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fakes/fake-display.h"
#include "tests/fakes/stub/firmware-test.h"

namespace {

using namespace corvane;
using Pixel = EFI_GRAPHICS_OUTPUT_BLT_PIXEL;

void put16(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * i));
}

// A BMP file: headers, `gap` bytes of palette (or masks), then the rows as given (each
// padded to 4 bytes), stored in the order given (bottom row first).
struct Bmp {
  uint16_t bpp = 24;
  uint32_t width = 2, height = 2;
  uint32_t header_size = 40;
  uint32_t compression = 0;
  uint32_t colours_used = 0;
  std::vector<uint32_t> masks;  // red, green, blue[, alpha] at 54 (header at least 52)
  std::vector<uint8_t> gap;
  std::vector<std::vector<uint8_t>> rows;

  std::vector<uint8_t> bytes() const {
    const size_t row_size = (size_t(width) * bpp + 31) / 32 * 4;
    const size_t data = 14 + header_size + gap.size();
    std::vector<uint8_t> b(data + row_size * rows.size(), 0);
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 2, uint32_t(b.size()));
    put32(b, 10, uint32_t(data));
    put32(b, 14, header_size);
    put32(b, 18, width);
    put32(b, 22, height);
    put16(b, 26, 1);
    put16(b, 28, bpp);
    put32(b, 30, compression);
    put32(b, 46, colours_used);
    for (size_t i = 0; i < masks.size(); i++) put32(b, 54 + 4 * i, masks[i]);
    std::copy(gap.begin(), gap.end(), b.begin() + 14 + header_size);
    for (size_t r = 0; r < rows.size(); r++)
      std::copy_n(rows[r].begin(), std::min(rows[r].size(), row_size), b.begin() + data + r * row_size);
    return b;
  }
};

// A palette of n entries {blue, green, red, reserved} = {i, 2i, 3i, 0xee}.
std::vector<uint8_t> palette(size_t n) {
  std::vector<uint8_t> p;
  for (size_t i = 0; i < n; i++) p.insert(p.end(), {uint8_t(i), uint8_t(2 * i), uint8_t(3 * i), 0xee});
  return p;
}

class SplashTest : public fake::FirmwareTest<> {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    gop.set_modes({fake::gop_mode(8, 6)});
    gop.install(fw);
  }
  EFI_STATUS draw(const std::vector<uint8_t> &file) { return graphics_splash(file.data(), file.size()); }
  // Fills the screen with a pattern so that a touched pixel shows.
  void paint_screen() {
    for (auto &p : gop.screen) p = {0x5a, 0x5a, 0x5a, 0x77};
  }
  fake::FakeGraphicsOutput gop;
};

Bmp valid_24() {
  Bmp b;
  b.rows = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}};
  return b;
}

TEST_F(SplashTest, RefusesBadPicturesBeforeTheScreenIsTouched) {
  struct Case {
    const char *what;
    std::vector<uint8_t> file;
  };
  std::vector<Case> cases;
  auto with = [&](const char *what, auto change) {
    Bmp b = valid_24();
    change(b);
    cases.push_back({what, b.bytes()});
  };
  auto edit = [&](const char *what, auto change) {
    std::vector<uint8_t> f = valid_24().bytes();
    change(f);
    cases.push_back({what, f});
  };
  edit("shorter than the headers", [](auto &f) { f.resize(53), put32(f, 2, 53); });
  edit("signature", [](auto &f) { f[1] = 'N'; });
  edit("file size above the length", [](auto &f) { put32(f, 2, uint32_t(f.size() + 1)); });
  edit("file size below the data offset", [](auto &f) { put32(f, 2, 10); });
  edit("header size 39", [](auto &f) { put32(f, 14, 39); });
  edit("header beyond the file", [](auto &f) { put32(f, 14, uint32_t(f.size() - 13)); });
  with("2 bits per pixel", [](Bmp &b) { b.bpp = 2; });
  with("compressed 24 bits", [](Bmp &b) { b.compression = 1; });
  with("bit fields for 24 bits", [](Bmp &b) { b.compression = 3; });
  with("width 0", [](Bmp &b) { b.width = 0; });
  with("height 0", [](Bmp &b) { b.height = 0; });
  with("top-down (negative height)", [](Bmp &b) { b.height = uint32_t(-2); });
  with("over 64 Mi bits", [](Bmp &b) { b.width = 0x100000, b.height = 3; });
  with("rows missing", [](Bmp &b) { b.height = 3; });
  edit("data inside the headers", [](auto &f) { put32(f, 10, 53); });
  with("a gap in a 24-bit picture", [](Bmp &b) { b.gap.assign(4, 0); });
  with("16-bit bit fields with masks outside a 40-byte header",
       [](Bmp &b) { b.bpp = 16, b.compression = 3, b.gap.assign(12, 0xff), b.rows = {{0, 0, 0, 0}, {0, 0, 0, 0}}; });
  with("colours used not matching the gap", [](Bmp &b) { b.colours_used = 2, b.gap.assign(4, 0); });
  with("8 bits with 255 palette entries",
       [](Bmp &b) { b.bpp = 8, b.gap = palette(255), b.rows = {{0, 1, 0, 0}, {1, 0, 0, 0}}; });
  with("8 bits without a palette", [](Bmp &b) { b.bpp = 8, b.rows = {{0, 1, 0, 0}, {1, 0, 0, 0}}; });
  with("4 bits whose two colours cannot cover every index",
       [](Bmp &b) { b.bpp = 4, b.colours_used = 2, b.gap = palette(2), b.rows = {{0xff, 0, 0, 0}, {0, 0, 0, 0}}; });
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(draw(c.file), EFI_INVALID_PARAMETER);
    EXPECT_EQ(gop.blt_calls, 0u);
  }
}

TEST_F(SplashTest, ConvertsEveryDepthPixelExactAndCentred) {
  struct Case {
    const char *what;
    Bmp bmp;
    std::vector<Pixel> top_row, bottom_row;  // Reserved as the screen had it (0x77)
  };
  Bmp one;  // 9 pixels wide: a row spans two bytes
  one.bpp = 1, one.width = 9, one.height = 2, one.gap = palette(2);
  one.rows = {{0b10000000, 0b10000000, 0, 0}, {0b01111111, 0b00000000, 0, 0}};
  Bmp four;
  four.bpp = 4, four.width = 3, four.height = 2, four.gap = palette(16);
  four.rows = {{0x12, 0x30, 0, 0}, {0xfe, 0xd0, 0, 0}};
  Bmp eight;
  eight.bpp = 8, eight.width = 2, eight.height = 2, eight.colours_used = 256, eight.gap = palette(256);
  eight.rows = {{0, 255, 0, 0}, {16, 17, 0, 0}};
  Bmp twenty_four = valid_24();
  Bmp sixteen;  // default 5-5-5: 0x7fff is 248 (31 x 8) per channel
  sixteen.bpp = 16, sixteen.width = 2, sixteen.height = 2;
  sixteen.rows = {{0xff, 0x7f, 0x00, 0x7c}, {0x1f, 0x00, 0xe0, 0x03}};
  Bmp sixteen_565;  // bit fields from a 52-byte header
  sixteen_565.bpp = 16, sixteen_565.width = 1, sixteen_565.height = 2, sixteen_565.compression = 3;
  sixteen_565.header_size = 52, sixteen_565.masks = {0xf800, 0x07e0, 0x001f};
  sixteen_565.rows = {{0xff, 0xff, 0, 0}, {0xe0, 0x07, 0, 0}};
  Bmp x8r8g8b8;  // 40-byte header: byte 3 is not alpha
  x8r8g8b8.bpp = 32, x8r8g8b8.width = 2, x8r8g8b8.height = 1;
  x8r8g8b8.rows = {{0x10, 0x20, 0x30, 0x00, 0xff, 0xff, 0xff, 0x00}};

  auto pal = [](uint8_t i) { return Pixel{i, uint8_t(2 * i), uint8_t(3 * i), 0x77}; };
  auto grey = [](uint8_t v) { return Pixel{v, v, v, 0x77}; };
  const std::vector<Case> cases = {
      {"1 bit", one, {pal(0), pal(1), pal(1), pal(1), pal(1), pal(1), pal(1), pal(1), pal(0)},
       {pal(1), pal(0), pal(0), pal(0), pal(0), pal(0), pal(0), pal(0), pal(1)}},
      {"4 bits", four, {pal(15), pal(14), pal(13)}, {pal(1), pal(2), pal(3)}},
      {"8 bits", eight, {pal(16), pal(17)}, {pal(0), pal(255)}},
      {"24 bits", twenty_four, {{7, 8, 9, 0x77}, {10, 11, 12, 0x77}}, {{1, 2, 3, 0x77}, {4, 5, 6, 0x77}}},
      // Opaque: 248 x 255 >> 8 = 247.
      {"16 bits 5-5-5", sixteen, {{247, 0, 0, 0x77}, {0, 247, 0, 0x77}}, {grey(247), {0, 0, 247, 0x77}}},
      {"16 bits 5-6-5", sixteen_565, {{0, 251, 0, 0x77}}, {{247, 251, 247, 0x77}}},
      {"32 bits X8R8G8B8", x8r8g8b8, {}, {{0x0f, 0x1f, 0x2f, 0x77}, grey(254)}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The picture goes over what it replaces; the screen is then cleared under it.
    gop.set_modes({fake::gop_mode(c.bmp.width > 8 ? 11 : 8, 6)});
    paint_screen();
    ASSERT_EQ(draw(c.bmp.bytes()), EFI_SUCCESS);
    const uint32_t sw = gop.info.HorizontalResolution;
    const uint32_t x0 = (sw - c.bmp.width) / 2, y0 = (6 - c.bmp.height) / 2;
    // Reserved came from the screen before the clear, which the fill set to 0.
    auto at = [&](uint32_t x, uint32_t y) {
      Pixel p = gop.pixel(x, y);
      return p;
    };
    const std::vector<Pixel> &top = c.top_row.empty() ? c.bottom_row : c.top_row;
    for (uint32_t x = 0; x < c.bmp.width; x++) {
      Pixel want_top = top[x], want_bottom = c.bottom_row[x];
      want_top.Reserved = want_bottom.Reserved = 0;
      const Pixel got_top = at(x0 + x, y0), got_bottom = at(x0 + x, y0 + c.bmp.height - 1);
      EXPECT_EQ(std::memcmp(&got_top, &want_top, 4), 0) << "top x=" << x << " got " << int(got_top.Blue) << ","
                                                        << int(got_top.Green) << "," << int(got_top.Red);
      EXPECT_EQ(std::memcmp(&got_bottom, &want_bottom, 4), 0)
          << "bottom x=" << x << " got " << int(got_bottom.Blue) << "," << int(got_bottom.Green) << ","
          << int(got_bottom.Red);
    }
    // Outside the picture: the black background.
    const Pixel corner = gop.pixel(0, 0);
    EXPECT_EQ(corner.Blue | corner.Green | corner.Red, 0);
  }
}

TEST_F(SplashTest, AlphaBlendsOverTheAppleGreyBackground) {
  static char16_t vendor[] = u"APPLE";
  fw.system_table()->FirmwareVendor = vendor;
  Bmp b;
  b.bpp = 32, b.width = 3, b.height = 1, b.compression = 3, b.header_size = 124;
  b.masks = {0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000};
  b.rows = {{0xff, 0xff, 0xff, 0x00,  /* transparent white */
             0x00, 0x00, 0xff, 0xff,  /* opaque red */
             0x00, 0xff, 0x00, 0x80}};  /* half green */
  ASSERT_EQ(draw(b.bytes()), EFI_SUCCESS);
  const uint32_t x0 = (8 - 3) / 2, y0 = (6 - 1) / 2;
  const Pixel t = gop.pixel(x0, y0), r = gop.pixel(x0 + 1, y0), g = gop.pixel(x0 + 2, y0);
  // Alpha 0: the grey 0xc0 scaled by 255/256 (191).
  EXPECT_EQ(t.Blue, 191);
  EXPECT_EQ(t.Red, 191);
  EXPECT_EQ(r.Red, 254);
  EXPECT_EQ(r.Green, 0);
  // Alpha 128: (255 x 128 + 192 x 127) >> 8 = 222 and (192 x 127) >> 8 = 95.
  EXPECT_EQ(g.Green, 222);
  EXPECT_EQ(g.Red, 95);
  EXPECT_EQ(gop.pixel(0, 0).Red, 0xc0);  // background
}

TEST_F(SplashTest, BadMasksAreRefusedAfterTheScreenIsCleared) {
  for (uint32_t bad : {0u, 0xffffffffu}) {
    paint_screen();
    Bmp b;
    b.bpp = 32, b.width = 1, b.height = 1, b.compression = 3, b.header_size = 56;
    b.masks = {0xff0000, bad, 0xff, 0};
    b.rows = {{1, 2, 3, 4}};
    EXPECT_EQ(draw(b.bytes()), EFI_INVALID_PARAMETER);
    EXPECT_EQ(gop.pixel(4, 3).Red, 0);
  }
  Bmp b;
  b.bpp = 32, b.width = 1, b.height = 1, b.header_size = 56;
  b.masks = {0xff0000, 0xff00, 0xff, 0xffffffff};  // an all-ones alpha mask
  b.rows = {{1, 2, 3, 4}};
  EXPECT_EQ(draw(b.bytes()), EFI_INVALID_PARAMETER);
}

TEST_F(SplashTest, APictureLargerThanTheScreenLeavesOnlyTheClearedScreen) {
  paint_screen();
  Bmp b = valid_24();
  b.width = 9;  // the screen is 8 wide
  b.rows.assign(2, std::vector<uint8_t>(28, 0xff));
  const size_t pools = fw.pool_sizes_allocated.size();
  EXPECT_EQ(draw(b.bytes()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(fw.pool_sizes_allocated.size(), pools);  // no pixel buffer
  for (const Pixel &p : gop.screen) EXPECT_EQ(p.Blue | p.Green | p.Red, 0);
}

class NoGopSplashTest : public fake::FirmwareTest<> {};

TEST_F(NoGopSplashTest, WithoutGraphicsOutputNothingIsDrawn) {
  const std::vector<uint8_t> file = valid_24().bytes();
  EXPECT_EQ(graphics_splash(file.data(), file.size()), EFI_NOT_FOUND);
}

}  // namespace
