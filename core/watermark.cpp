#include "core/watermark.h"

#include <algorithm>
#include <climits>

#include "gfx/blend.h"
#include "imageio/freeimage_loader.h"

namespace core {

namespace {

// Offsets come from settings files and may be anything; keep the arithmetic in range.
int ToInt(long long v) {
  return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

// Default system colours of a current Windows desktop, by COLOR_* index, as 0xRRGGBB.
constexpr uint32_t kSystemColors[] = {
    0xC8C8C8, 0x000000, 0x99B4D1, 0xBFCDDB, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000,
    0x000000, 0x000000, 0xB4B4B4, 0xF4F7FC, 0xABABAB, 0x0078D7, 0xFFFFFF, 0xF0F0F0,
    0xA0A0A0, 0x6D6D6D, 0x000000, 0x000000, 0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000,
    0xFFFFE1, 0x000000, 0x0066CC, 0xB9D1EA, 0xD7E4F2, 0x3399FF, 0xF0F0F0,
};

}  // namespace

TAnchor WatermarkTextAnchor(int position, int width, int height, int text_width, int text_height,
                            int x_offset, int y_offset) {
  const long long w = width, h = height, tw = text_width, th = text_height;
  const long long x = x_offset, y = y_offset;
  long long ax = 0, ay = 0;
  switch (position) {
    case wpTopLeft:
      ax = x + 2;
      ay = y + 1;
      break;
    case wpTopRight:
      ax = w - tw + x - 3;
      ay = y + 1;
      break;
    case wpBottomLeft:
      ax = x + 2;
      ay = h - th + y - 3;
      break;
    case wpBottomRight:
      ax = w - tw + x - 3;
      ay = h - th + y - 3;
      break;
    case wpCenter:
      ax = w / 2 - tw / 2 + x;
      ay = h / 2 - th / 2 + y;
      break;
    case wpCenterTop:
      ax = w / 2 - tw / 2 + x;
      ay = y;
      break;
    case wpCenterBottom:
      ax = w / 2 - tw / 2 + x;
      ay = h - th + y - 3;
      break;
    default:
      break;
  }
  return {ToInt(ax), ToInt(ay)};
}

TAnchor WatermarkPictureAnchor(int position, int width, int height, int picture_width,
                               int picture_height, int x_offset, int y_offset,
                               TWatermarkGeometry geometry) {
  const long long w = width, h = height, pw = picture_width, ph = picture_height;
  const long long x = x_offset, y = y_offset;
  long long ax = 0, ay = 0;
  switch (position) {
    case wpTopLeft:
      ax = x;
      ay = y;
      break;
    case wpTopRight:
      ax = w - pw + x;
      ay = y;
      break;
    case wpBottomLeft:
      ax = x;
      ay = h - ph + y;
      break;
    case wpBottomRight:
      ax = w - pw + x;
      ay = h - ph + y;
      break;
    case wpCenter:
      ax = w / 2 - pw / 2 + x;
      ay = h / 2 - ph / 2 + y;
      break;
    case wpCenterTop:
      ax = w / 2 - pw / 2 + x;
      ay = y;
      break;
    case wpCenterBottom:
      ax = w / 2 - pw / 2 + x;
      ay = h - ph + y - (geometry == wgBatch ? 3 : 0);
      break;
    default:
      break;
  }
  return {ToInt(ax), ToInt(ay)};
}

gfx::Color32 WindowsColorToColor32(uint32_t windows_color, uint8_t alpha) {
  if ((windows_color & 0xFF000000u) == 0xFF000000u) {
    const uint32_t index = windows_color & 0xFFu;
    const uint32_t rgb = index < std::size(kSystemColors) ? kSystemColors[index] : 0;
    return (gfx::Color32{alpha} << 24) | rgb;
  }
  return gfx::MakeColor32(static_cast<uint8_t>(windows_color),
                          static_cast<uint8_t>(windows_color >> 8),
                          static_cast<uint8_t>(windows_color >> 16), alpha);
}

gfx::TextFont TextFontOf(const TWatermarkFont& font) {
  gfx::TextFont text_font;
  text_font.family = font.Name;
  text_font.size = font.Size;
  text_font.bold = (font.Style & fsBold) != 0;
  text_font.italic = (font.Style & fsItalic) != 0;
  text_font.underline = (font.Style & fsUnderline) != 0;
  text_font.strikeout = (font.Style & fsStrikeOut) != 0;
  return text_font;
}

void DrawTextWatermark(gfx::Bitmap32& bitmap, const TProcessSettings& settings) {
  if (bitmap.Empty()) return;
  // One shaped run serves the measuring and both drawings, so the box arithmetic holds.
  const gfx::TextRun run(TextFontOf(settings.WatermarkFont), settings.WaterMarkText);
  const TAnchor at =
      WatermarkTextAnchor(settings.WatermarkPosition, bitmap.Width(), bitmap.Height(), run.Width(),
                          run.Height(), settings.WatermarkXOffset, settings.WatermarkYOffset);
  const uint8_t alpha = settings.WatermarkAlpha;
  if (settings.WatermarkShadow) {
    run.Draw(bitmap, ToInt(static_cast<long long>(at.X) + 1),
             ToInt(static_cast<long long>(at.Y) + 1), gfx::Color32{alpha} << 24);
  }
  run.Draw(bitmap, at.X, at.Y, WindowsColorToColor32(settings.WatermarkFont.Color, alpha));
}

void DrawPictureWatermark(gfx::Bitmap32& bitmap, const gfx::Bitmap32& picture,
                          const TProcessSettings& settings, TWatermarkGeometry geometry) {
  if (bitmap.Empty() || picture.Empty()) return;
  const TAnchor at = WatermarkPictureAnchor(
      settings.WatermarkPosition, bitmap.Width(), bitmap.Height(), picture.Width(),
      picture.Height(), settings.WatermarkXOffset, settings.WatermarkYOffset, geometry);
  gfx::BlendDraw(bitmap, at.X, at.Y, picture, settings.WatermarkAlpha);
}

bool WatermarkBitmap(gfx::Bitmap32& bitmap, const TProcessSettings& settings,
                     TWatermarkGeometry geometry) {
  if (bitmap.Empty()) return false;
  if (settings.ApplyWaterMarkText) {
    DrawTextWatermark(bitmap, settings);
    return false;
  }
  if (!settings.ApplyWatermarkImage) return false;
  gfx::Bitmap32 picture;
  if (!imageio::LoadImageToBitmap32(settings.WatermarkPictureFileName, picture, 0))
    return geometry == wgPreview;
  DrawPictureWatermark(bitmap, picture, settings, geometry);
  return true;
}

}  // namespace core
