/*
 * Works out where and how large a watermark goes on a bitmap, then draws it. The anchor functions
 * place a text box or picture at one of seven positions, add the offsets and then push the result
 * a margin away from the edges through WithMargin. The size functions turn percent settings into
 * pixels of the bitmap being drawn on. DrawTextWatermark and DrawPictureWatermark combine these
 * with the text renderer, resampler and blender, and WatermarkBitmap chooses between them,
 * decoding the picture file on every call. Positions are computed in long long and clamped back to
 * int by ToInt.
 */
#include "core/watermark.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "gfx/blend.h"
#include "gfx/kernels.h"
#include "gfx/resample.h"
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

// The direction a margin moves a watermark at `position`: away from the edges it sits at.
void MarginDirection(int position, long long& dx, long long& dy) {
  // Top-left gives (1, 1), bottom-right gives (-1, -1), Center Top gives (0, 1), and Center or an
  // unknown position gives (0, 0).
  dx = position == wpTopLeft || position == wpBottomLeft     ? 1
       : position == wpTopRight || position == wpBottomRight ? -1
                                                             : 0;
  dy = position == wpTopLeft || position == wpTopRight || position == wpCenterTop            ? 1
       : position == wpBottomLeft || position == wpBottomRight || position == wpCenterBottom ? -1
                                                                                             : 0;
}

TAnchor WithMargin(int position, long long ax, long long ay, int margin) {
  long long dx = 0, dy = 0;
  MarginDirection(position, dx, dy);
  // For example, a margin of 10 at Bottom Right moves the anchor 10 pixels left and 10 pixels up.
  return {ToInt(ax + dx * margin), ToInt(ay + dy * margin)};
}

// A share of a side in whole pixels.
long long PercentOf(double percent, long long side) {
  // llround rounds halves away from zero. For example, 2.5% of 1000 gives 25, and 1.25% of 100
  // gives 1.25, which rounds to 1.
  return std::llround(percent / 100.0 * static_cast<double>(side));
}

// A scaled picture larger than this on a side is no watermark; the cap keeps the arithmetic
// (and the rectangles handed to the resampler) in range for any picture.
constexpr long long kMaxScaledSide = 1 << 20;

}  // namespace

// The text anchor adds small fixed nudges: 2 from the left, 1 from the top and 3 from the right
// and bottom. The picture anchor has none of these apart from Center Bottom in batch geometry. For
// example, on 800×600 with a 200×40 text at Bottom Right and no offset, the anchor is (597, 557).
TAnchor WatermarkTextAnchor(int position, int width, int height, int text_width, int text_height,
                            int x_offset, int y_offset, int margin) {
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
      // Each half is taken separately with integer division. For example, w = 801 and tw = 201
      // give 400 − 100 = 300.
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
    // An unknown position adds no offsets, and its margin direction is (0, 0), so it ends at
    // exactly (0, 0).
    default:
      break;
  }
  return WithMargin(position, ax, ay, margin);
}

TAnchor WatermarkPictureAnchor(int position, int width, int height, int picture_width,
                               int picture_height, int x_offset, int y_offset,
                               TWatermarkGeometry geometry, int margin) {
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
      // This 3-pixel lift is the only place where batch and preview geometry differ.
      ay = h - ph + y - (geometry == wgBatch ? 3 : 0);
      break;
    default:
      break;
  }
  return WithMargin(position, ax, ay, margin);
}

int WatermarkMarginPixels(const TProcessSettings& settings, int width, int height) {
  // A pixel margin is kept within its configured pixel range. A percent margin is taken of the
  // shorter side, floored at 0 so that negative dimensions cannot give a negative side. For
  // example, 2% of 600×400 gives 8.
  if (!settings.WatermarkMarginRelative)
    return std::clamp(settings.WatermarkMargin, kWatermarkMarginPixelsLow,
                      kWatermarkMarginPixelsHigh);
  const double percent =
      ClampToRange(settings.WatermarkMarginPercent, kWatermarkMarginPercentRange);
  return static_cast<int>(PercentOf(percent, std::max(0, std::min(width, height))));
}

int WatermarkTextPixels(const TProcessSettings& settings, int width, int height) {
  // A point size goes through gfx::FontPixelSize. A relative size is clamped to 1 at least, so a
  // tiny bitmap still gets 1-pixel text rather than none.
  if (!settings.WatermarkSizeRelative) return gfx::FontPixelSize(settings.WatermarkFont.Size);
  const double percent = ClampToRange(settings.WatermarkSizePercent, kWatermarkSizePercentRange);
  const long long pixels = PercentOf(percent, std::max(0, std::min(width, height)));
  return static_cast<int>(std::clamp<long long>(pixels, 1, gfx::kMaxFontPixels));
}

TWatermarkSize WatermarkPictureSize(const TProcessSettings& settings, int picture_width,
                                    int picture_height, int width, int /*height*/) {
  // An unscaled picture or one with no area keeps its own size. Only the bitmap width drives the
  // scale, and the height parameter is unused.
  if (!settings.WatermarkImageScaleRelative || picture_width <= 0 || picture_height <= 0)
    return {picture_width, picture_height};
  const double percent =
      ClampToRange(settings.WatermarkImageScalePercent, kWatermarkImageScalePercentRange);
  const long long w =
      std::clamp<long long>(PercentOf(percent, std::max(0, width)), 1, kMaxScaledSide);
  // The height follows the aspect ratio of the scaled width. For example, 10% of a 1200-wide
  // bitmap gives a width of 120, and a 400×100 picture then gets a height of 30.
  const long long h = std::clamp<long long>(
      std::llround(static_cast<double>(w) * picture_height / picture_width), 1, kMaxScaledSide);
  return {static_cast<int>(w), static_cast<int>(h)};
}

gfx::Color32 WindowsColorToColor32(uint32_t windows_color, uint8_t alpha) {
  // A high byte of 0xFF marks a system colour whose index is in the low byte. An index past the
  // table gives black with the requested alpha.
  if ((windows_color & 0xFF000000u) == 0xFF000000u) {
    const uint32_t index = windows_color & 0xFFu;
    const uint32_t rgb = index < std::size(kSystemColors) ? kSystemColors[index] : 0;
    return (gfx::Color32{alpha} << 24) | rgb;
  }
  // Any other value is read as red in the low byte, then green, then blue.
  return gfx::MakeColor32(static_cast<uint8_t>(windows_color),
                          static_cast<uint8_t>(windows_color >> 8),
                          static_cast<uint8_t>(windows_color >> 16), alpha);
}

gfx::TextFont TextFontOf(const TWatermarkFont& font) {
  gfx::TextFont text_font;
  text_font.family = font.Name;
  text_font.size = font.Size;
  // Each style bit maps to one flag independently, so styles can combine freely.
  text_font.bold = (font.Style & fsBold) != 0;
  text_font.italic = (font.Style & fsItalic) != 0;
  text_font.underline = (font.Style & fsUnderline) != 0;
  text_font.strikeout = (font.Style & fsStrikeOut) != 0;
  return text_font;
}

gfx::TextFont TextFontOf(const TProcessSettings& settings, int width, int height) {
  gfx::TextFont text_font = TextFontOf(settings.WatermarkFont);
  // Only a relative size sets pixels. Otherwise that field keeps its gfx::TextFont default and
  // size carries the point size.
  if (settings.WatermarkSizeRelative)
    text_font.pixels = WatermarkTextPixels(settings, width, height);
  return text_font;
}

void DrawTextWatermark(gfx::Bitmap32& bitmap, const TProcessSettings& settings) {
  if (bitmap.Empty()) return;
  const int w = bitmap.Width(), h = bitmap.Height();
  // One shaped run serves the measuring and both drawings, so the box arithmetic holds.
  const gfx::TextRun run(TextFontOf(settings, w, h), settings.WaterMarkText);
  const TAnchor at = WatermarkTextAnchor(
      settings.WatermarkPosition, w, h, run.Width(), run.Height(), settings.WatermarkXOffset,
      settings.WatermarkYOffset, WatermarkMarginPixels(settings, w, h));
  const uint8_t alpha = settings.WatermarkAlpha;
  // The shadow is drawn first so the text then covers it. It sits one pixel down and to the right,
  // in black with the same alpha.
  if (settings.WatermarkShadow) {
    // ToInt keeps the +1 from overflowing when the anchor is already at INT_MAX.
    run.Draw(bitmap, ToInt(static_cast<long long>(at.X) + 1),
             ToInt(static_cast<long long>(at.Y) + 1), gfx::Color32{alpha} << 24);
  }
  run.Draw(bitmap, at.X, at.Y, WindowsColorToColor32(settings.WatermarkFont.Color, alpha));
}

void DrawPictureWatermark(gfx::Bitmap32& bitmap, const gfx::Bitmap32& picture,
                          const TProcessSettings& settings, TWatermarkGeometry geometry) {
  if (bitmap.Empty() || picture.Empty()) return;
  const int w = bitmap.Width(), h = bitmap.Height();
  const TWatermarkSize size =
      WatermarkPictureSize(settings, picture.Width(), picture.Height(), w, h);
  const TAnchor at = WatermarkPictureAnchor(
      settings.WatermarkPosition, w, h, size.Width, size.Height, settings.WatermarkXOffset,
      settings.WatermarkYOffset, geometry, WatermarkMarginPixels(settings, w, h));
  // A picture at its own size needs no resampling and is blended directly at its anchor.
  if (size == TWatermarkSize{picture.Width(), picture.Height()}) {
    gfx::BlendDraw(bitmap, at.X, at.Y, picture, settings.WatermarkAlpha);
    return;
  }
  // Only the part on the bitmap is resampled: a scaled picture may reach far past its edges.
  const long long left = std::max<long long>(at.X, 0);
  const long long top = std::max<long long>(at.Y, 0);
  const long long right = std::min<long long>(static_cast<long long>(at.X) + size.Width, w);
  const long long bottom = std::min<long long>(static_cast<long long>(at.Y) + size.Height, h);
  // A picture lying wholly off the bitmap draws nothing.
  if (left >= right || top >= bottom) return;
  gfx::Bitmap32 visible(static_cast<int>(right - left), static_cast<int>(bottom - top));
  // x and y are zero or negative: they place the full scaled picture relative to the visible
  // patch. For example, at.X = −50 gives left = 0 and x = −50.
  const int x = static_cast<int>(at.X - left), y = static_cast<int>(at.Y - top);
  // Lanczos keeps a shrunk logo sharp; enlarged, its ringing would halo hard edges, which
  // Mitchell's filter avoids.
  const gfx::LanczosKernel lanczos;
  const gfx::MitchellKernel mitchell;
  const gfx::Kernel& kernel =
      size.Width < picture.Width() ? static_cast<const gfx::Kernel&>(lanczos) : mitchell;
  gfx::StretchDraw(visible, gfx::Rect{x, y, x + size.Width, y + size.Height}, picture, kernel);
  gfx::BlendDraw(bitmap, static_cast<int>(left), static_cast<int>(top), visible,
                 settings.WatermarkAlpha);
}

bool WatermarkBitmap(gfx::Bitmap32& bitmap, const TProcessSettings& settings,
                     TWatermarkGeometry geometry, imageio::TDecodeResult* picture_decode) {
  if (bitmap.Empty()) return false;
  // A text watermark returns false even though it was drawn, because the result reports picture
  // watermarks only.
  if (settings.ApplyWaterMarkText) {
    DrawTextWatermark(bitmap, settings);
    return false;
  }
  if (!settings.ApplyWatermarkImage) return false;
  gfx::Bitmap32 picture;
  imageio::TDecodeResult decoded =
      imageio::DecodeImageFile(settings.WatermarkPictureFileName, picture);
  // ok is read first because decoded is moved out on the next line.
  const bool ok = decoded.ok;
  if (picture_decode != nullptr) *picture_decode = std::move(decoded);
  // A picture that fails to decode returns true in the preview and false in the batch.
  if (!ok) return geometry == wgPreview;
  DrawPictureWatermark(bitmap, picture, settings, geometry);
  return true;
}

}  // namespace core
