// Drawing the watermark: a line of text with an optional one-pixel shadow, or a picture blended
// over the image, at one of seven anchor positions shifted by an offset and kept a margin away
// from the edges, with one opacity. Sizes and margins given in % are of the bitmap drawn on,
// i.e. of the output picture after any resize.
#pragma once

#include <cstdint>

#include "core/process_types.h"
#include "gfx/bitmap32.h"
#include "gfx/text.h"
#include "imageio/freeimage_loader.h"

namespace core {

// Where a picture watermark goes at "Center Bottom": the batch puts it 3 pixels higher than the
// preview does; every other position is the same.
enum TWatermarkGeometry : int32_t { wgBatch = 0, wgPreview = 1 };

struct TAnchor {
  int X = 0;
  int Y = 0;
  bool operator==(const TAnchor&) const = default;
};

// Top-left corner of a text box tw × th on a W × H image (any other position gives (0, 0)).
// `margin` moves a box at an edge position that many pixels further from each edge it sits at
// (Center Top and Center Bottom only vertically, Center not at all).
TAnchor WatermarkTextAnchor(int position, int width, int height, int text_width, int text_height,
                            int x_offset, int y_offset, int margin = 0);

// Top-left corner of a pw × ph picture on a W × H image, with the margin as above.
TAnchor WatermarkPictureAnchor(int position, int width, int height, int picture_width,
                               int picture_height, int x_offset, int y_offset,
                               TWatermarkGeometry geometry, int margin = 0);

// The margin in pixels on a W × H bitmap: WatermarkMargin, or WatermarkMarginPercent % of the
// shorter side rounded to the nearest pixel; each kept in its range.
int WatermarkMarginPixels(const TProcessSettings& settings, int width, int height);

// The font size in pixels (the em, which is also what the point size sets) of the text on a
// W × H bitmap: WatermarkFont.Size points at 96 DPI, or WatermarkSizePercent % of the shorter
// side rounded to the nearest pixel, at least 1 and at most gfx::kMaxFontPixels.
int WatermarkTextPixels(const TProcessSettings& settings, int width, int height);

struct TWatermarkSize {
  int Width = 0;
  int Height = 0;
  bool operator==(const TWatermarkSize&) const = default;
};

// The size a pw × ph picture watermark is drawn at on a W × H bitmap: its own, or
// WatermarkImageScalePercent % of W wide with the height that keeps its aspect ratio (both
// rounded, at least 1).
TWatermarkSize WatermarkPictureSize(const TProcessSettings& settings, int picture_width,
                                    int picture_height, int width, int height);

// A Windows colour (0x00BBGGRR, or a system colour 0xFF0000nn resolved to its usual value) as a
// 32-bit colour with the given alpha.
gfx::Color32 WindowsColorToColor32(uint32_t windows_color, uint8_t alpha);

// The font of the watermark text for the text renderer.
gfx::TextFont TextFontOf(const TWatermarkFont& font);

// The font of the watermark text as drawn on a W × H bitmap (its size by WatermarkTextPixels).
gfx::TextFont TextFontOf(const TProcessSettings& settings, int width, int height);

// Draws the text watermark of `settings` (text, font, size, colour, shadow, position, offsets,
// margin, opacity).
void DrawTextWatermark(gfx::Bitmap32& bitmap, const TProcessSettings& settings);

// Blends an already decoded picture at its anchor with the settings' opacity, clipped; scaled
// first when WatermarkImageScaleRelative is on.
void DrawPictureWatermark(gfx::Bitmap32& bitmap, const gfx::Bitmap32& picture,
                          const TProcessSettings& settings, TWatermarkGeometry geometry);

// The watermark of `settings` on `bitmap`: the text when ApplyWaterMarkText is set, otherwise
// the picture when ApplyWatermarkImage is set (decoded from WatermarkPictureFileName).
// An empty image gets nothing. True only when a picture watermark was drawn; with wgPreview a
// picture that cannot be decoded counts as drawn (an empty picture changes nothing).
// `picture_decode`, when given, receives how the watermark picture's decode went.
bool WatermarkBitmap(gfx::Bitmap32& bitmap, const TProcessSettings& settings,
                     TWatermarkGeometry geometry = wgBatch,
                     imageio::TDecodeResult* picture_decode = nullptr);

}  // namespace core
