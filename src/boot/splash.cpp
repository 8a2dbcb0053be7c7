#include "boot/splash.h"

#include "boot/efi-log.h"
#include "boot/util.h"
#include "efi/graphics-output.h"
#include "fundamental/little-endian.h"
#include "fundamental/string-util.h"

namespace corvane {

namespace {

using Pixel = EFI_GRAPHICS_OUTPUT_BLT_PIXEL;

// What the checks keep of a bitmap's headers.
struct Bitmap {
  const uint8_t *file;
  uint32_t data_offset, header_size, width, height, compression, colours_used;
  uint16_t bpp;
  const uint8_t *palette;  // 4-byte {blue, green, red, reserved} entries
};

// Conversion of one channel of a 16- or 32-bit pixel word.
struct Channel {
  uint32_t mask, shift, scale;
  uint32_t of(uint32_t word) const { return (((word & mask) >> shift) * scale) & 0xff; }
};

uint64_t row_bytes(const Bitmap &b) { return (uint64_t(b.width) * b.bpp + 31) / 32 * 4; }

// The header checks: false for anything this stub does not draw.
bool parse_bitmap(const uint8_t *file, size_t len, Bitmap *out) {
  if (len < 54 || file[0] != 'B' || file[1] != 'M') return false;
  Bitmap b{};
  b.file = file;
  const uint32_t file_size = load_le32(file + 2);
  b.data_offset = load_le32(file + 10);
  b.header_size = load_le32(file + 14);
  if (file_size < b.data_offset || file_size != len) return false;
  if (b.header_size < 40 || b.header_size > len - 14) return false;

  b.width = load_le32(file + 18);
  b.height = load_le32(file + 22);
  b.bpp = load_le16(file + 28);
  b.compression = load_le32(file + 30);
  b.colours_used = load_le32(file + 46);
  switch (b.bpp) {
    case 1:
    case 4:
    case 8:
    case 24:
      if (b.compression != 0) return false;
      break;
    case 16:
    case 32:
      if (b.compression != 0 && b.compression != 3) return false;
      break;
    default:
      return false;
  }

  // At most 64 Mi bits of picture; a top-down bitmap (negative height) fails here too.
  const uint32_t max_width = (1u << 26) / b.bpp;
  if (b.width == 0 || b.height == 0 || b.width > max_width || b.height > max_width / b.width) return false;
  if (uint64_t(file_size - b.data_offset) < uint64_t(b.height) * row_bytes(b)) return false;

  // Between the headers and the pixels lies the palette, and nothing else.
  const uint64_t headers_end = 14 + uint64_t(b.header_size);
  if (b.data_offset < headers_end) return false;
  const uint64_t gap = b.data_offset - headers_end;
  const bool paletted = b.bpp <= 8;
  const uint64_t full_palette = uint64_t(4) << b.bpp;
  if (gap > 0) {
    if (b.colours_used == 0 && (paletted ? gap != full_palette : true)) return false;
    if (b.colours_used != 0 && gap != uint64_t(4) * b.colours_used) return false;
  }
  // Every index of a paletted picture must land in the palette.
  if (paletted && gap < full_palette) return false;
  b.palette = file + headers_end;
  *out = b;
  return true;
}

bool make_channel(uint32_t mask, Channel *c) {
  if (mask == 0 || mask == 0xffffffff) return false;
  const uint32_t bits = uint32_t(__builtin_popcount(mask));
  c->mask = mask;
  c->shift = uint32_t(__builtin_ctz(mask));
  c->scale = uint32_t(255 / ((uint64_t(1) << bits) - 1));
  return true;
}

// Red, green, blue and (when has_alpha) alpha of a 16- or 32-bit picture.
bool channels_of(const Bitmap &b, Channel rgb[3], Channel *alpha, bool *has_alpha) {
  *has_alpha = false;
  if (b.header_size < 52) {
    if (b.bpp == 16) {
      rgb[0] = {0x7c00, 10, 8};
      rgb[1] = {0x03e0, 5, 8};
      rgb[2] = {0x001f, 0, 8};
    } else {
      rgb[0] = {0x00ff0000, 16, 1};
      rgb[1] = {0x0000ff00, 8, 1};
      rgb[2] = {0x000000ff, 0, 1};
    }
    return true;
  }
  for (int i = 0; i < 3; i++)
    if (!make_channel(load_le32(b.file + 54 + 4 * i), &rgb[i])) return false;
  if (b.header_size >= 56 && load_le32(b.file + 66) != 0) {
    if (!make_channel(load_le32(b.file + 66), alpha)) return false;
    *has_alpha = true;
  }
  return true;
}

uint8_t blend(uint32_t channel, uint32_t alpha, uint8_t screen) {
  return uint8_t((channel * alpha + screen * (255 - alpha)) >> 8);
}

// Converts the rows (stored bottom-up) over the screen contents already in out.
bool convert(const Bitmap &b, Pixel *out) {
  Channel rgb[3]{}, alpha{};
  bool has_alpha = false;
  if ((b.bpp == 16 || b.bpp == 32) && !channels_of(b, rgb, &alpha, &has_alpha)) return false;

  for (uint32_t row = 0; row < b.height; row++) {
    const uint8_t *src = b.file + b.data_offset + uint64_t(row) * row_bytes(b);
    Pixel *dst = out + uint64_t(b.height - 1 - row) * b.width;
    for (uint32_t x = 0; x < b.width; x++, dst++) {
      switch (b.bpp) {
        case 1:
        case 4:
        case 8: {
          const uint32_t bit = x * b.bpp;
          const uint32_t shift = 8 - b.bpp - bit % 8;
          const uint8_t index = uint8_t((src[bit / 8] >> shift) & ((1u << b.bpp) - 1));
          const uint8_t *entry = b.palette + 4 * index;
          dst->Blue = entry[0];
          dst->Green = entry[1];
          dst->Red = entry[2];
          break;
        }
        case 24:
          dst->Blue = src[3 * x];
          dst->Green = src[3 * x + 1];
          dst->Red = src[3 * x + 2];
          break;
        default: {
          const uint32_t word = b.bpp == 16 ? load_le16(src + 2 * x) : load_le32(src + 4 * x);
          const uint32_t a = has_alpha ? alpha.of(word) : 255;
          dst->Red = blend(rgb[0].of(word), a, dst->Red);
          dst->Green = blend(rgb[1].of(word), a, dst->Green);
          dst->Blue = blend(rgb[2].of(word), a, dst->Blue);
          break;
        }
      }
    }
  }
  return true;
}

}  // namespace

EFI_STATUS graphics_splash(const uint8_t *content, size_t len) {
  assert_se(content);

  Pixel background{};
  if (ST->FirmwareVendor && strcasecmp16(ST->FirmwareVendor, u"Apple") == 0) background = {0xc0, 0xc0, 0xc0, 0};

  EFI_GRAPHICS_OUTPUT_PROTOCOL *gop = nullptr;
  EFI_STATUS err = locate_protocol(&gop);
  if (EFI_ERROR(err)) return err;

  Bitmap bmp{};
  if (!parse_bitmap(content, len, &bmp)) return EFI_INVALID_PARAMETER;

  const UINTN screen_w = gop->Mode->Info->HorizontalResolution, screen_h = gop->Mode->Info->VerticalResolution;
  const UINTN x = bmp.width < screen_w ? (screen_w - bmp.width) / 2 : 0;
  const UINTN y = bmp.height < screen_h ? (screen_h - bmp.height) / 2 : 0;

  err = gop->Blt(gop, &background, EfiBltVideoFill, 0, 0, 0, 0, screen_w, screen_h, 0);
  if (EFI_ERROR(err)) return err;

  // A picture that does not fit could never be drawn: no need for its buffer.
  if (bmp.width > screen_w || bmp.height > screen_h) return EFI_INVALID_PARAMETER;

  PoolPtr<Pixel> pixels(xnew<Pixel>(size_t(bmp.width) * bmp.height));
  err = gop->Blt(gop, pixels.get(), EfiBltVideoToBltBuffer, x, y, 0, 0, bmp.width, bmp.height, 0);
  if (EFI_ERROR(err)) return err;

  if (!convert(bmp, pixels.get())) return EFI_INVALID_PARAMETER;

  err = set_console_graphics_mode(true);
  if (EFI_ERROR(err)) return err;

  return gop->Blt(gop, pixels.get(), EfiBltBufferToVideo, 0, 0, x, y, bmp.width, bmp.height, 0);
}

}  // namespace corvane
