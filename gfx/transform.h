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

// The manual transforms (OrientationValue), 0 to 6: mirror horizontal; rotate 180°; mirror
// vertical; mirror horizontal then rotate 270°; rotate 90°; mirror horizontal then rotate 90°;
// rotate 270° (rotations clockwise).
inline constexpr int kTransformCount = 7;

// Applies transform 0..6; any other value leaves the picture alone and returns false.
bool ApplyTransform(Bitmap32& bitmap, int transform);

// The transform that undoes `transform` (the quarter turns swap; the others undo themselves), or
// -1 for anything but 0..6.
int InverseTransform(int transform);

// The transform for an EXIF orientation: 2..8 give 0..6; 1, 0 and anything else give -1.
int TransformForExifOrientation(int orientation);

}  // namespace gfx
