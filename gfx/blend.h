// Source-over drawing of one picture onto another with a master alpha, and of a colour through
// an 8-bit coverage mask (for text).
#pragma once

#include <cstdint>

#include "gfx/bitmap32.h"

namespace gfx {

// One pixel: `src`'s colour laid over `dst` with weight w = weight / 65025 (0 leaves `dst`
// untouched, 65025 replaces it). Colours mix weighted by alpha, so a transparent `dst` takes the
// source colour rather than darkening toward black.
Color32 BlendPixel(Color32 dst, Color32 src, uint32_t weight);

// Draws `src` onto `dst` with its top-left corner at (x, y), clipped at `dst`'s edges; each pixel
// weighs its own alpha × `master_alpha` / 255. Pixels of weight 0 leave `dst` exactly as it was.
void BlendDraw(Bitmap32& dst, int x, int y, const Bitmap32& src, uint8_t master_alpha);

// Draws `color` through `mask` (width × height coverage bytes, rows `stride` bytes apart) with
// its top-left corner at (x, y), clipped; each pixel weighs coverage × the colour's alpha / 255.
void BlendMask(Bitmap32& dst, int x, int y, const uint8_t* mask, int width, int height, int stride,
               Color32 color);

}  // namespace gfx
