// Drawing the watermark: a line of text with an optional one-pixel shadow, or a picture blended
// over the image, at one of seven anchor positions shifted by an offset, with one opacity.
#pragma once

#include <cstdint>

#include "core/process_types.h"
#include "gfx/bitmap32.h"
#include "gfx/text.h"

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
TAnchor WatermarkTextAnchor(int position, int width, int height, int text_width, int text_height,
                            int x_offset, int y_offset);

// Top-left corner of a pw × ph picture on a W × H image.
TAnchor WatermarkPictureAnchor(int position, int width, int height, int picture_width,
                               int picture_height, int x_offset, int y_offset,
                               TWatermarkGeometry geometry);

// A Windows colour (0x00BBGGRR, or a system colour 0xFF0000nn resolved to its usual value) as a
// 32-bit colour with the given alpha.
gfx::Color32 WindowsColorToColor32(uint32_t windows_color, uint8_t alpha);

// The font of the watermark text for the text renderer.
gfx::TextFont TextFontOf(const TWatermarkFont& font);

// Draws the text watermark of `settings` (text, font, shadow, position, offsets, opacity).
void DrawTextWatermark(gfx::Bitmap32& bitmap, const TProcessSettings& settings);

// Blends an already decoded picture at its anchor with the settings' opacity, clipped.
void DrawPictureWatermark(gfx::Bitmap32& bitmap, const gfx::Bitmap32& picture,
                          const TProcessSettings& settings, TWatermarkGeometry geometry);

// The watermark of `settings` on `bitmap`: the text when ApplyWaterMarkText is set, otherwise
// the picture when ApplyWatermarkImage is set (decoded from WatermarkPictureFileName).
// An empty image gets nothing. True only when a picture watermark was drawn; with wgPreview a
// picture that cannot be decoded counts as drawn (an empty picture changes nothing).
bool WatermarkBitmap(gfx::Bitmap32& bitmap, const TProcessSettings& settings,
                     TWatermarkGeometry geometry = wgBatch);

}  // namespace core
