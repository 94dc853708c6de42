// Mirroring and rotation by quarter turns (clockwise), in place.
#pragma once

#include "gfx/bitmap32.h"

namespace gfx {

void FlipHorizontal(Bitmap32& bitmap);  // mirror left to right
void FlipVertical(Bitmap32& bitmap);    // mirror top to bottom

// Quarter turns swap width and height; the old top row becomes the right-hand column (90°).
void Rotate90(Bitmap32& bitmap);
void Rotate180(Bitmap32& bitmap);
void Rotate270(Bitmap32& bitmap);

}  // namespace gfx
