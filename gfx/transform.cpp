/*
 * Mirrors and rotates Bitmap32 pixels in place: flips and the half turn work within the bitmap's
 * own rows, while quarter turns fill a new bitmap with the dimensions swapped and swap it in.
 * ApplyTransform maps the numbers 0..6 to these steps, and the other two functions translate
 * between those numbers.
 */
#include "gfx/transform.h"

#include <algorithm>
#include <utility>

namespace gfx {

namespace {

// Quarter turn through a destination bitmap, in tiles so both sides stay in cache.
// Clockwise: dst(x', y') = src(y', h - 1 - x'); counter-clockwise: src(w - 1 - y', x').
void RotateQuarter(Bitmap32& bitmap, bool clockwise) {
  if (bitmap.Empty()) return;
  const int w = bitmap.Width();
  const int h = bitmap.Height();
  Bitmap32 rotated(h, w);
  constexpr int kTile = 32;
  for (int ty = 0; ty < h; ty += kTile) {
    const int y_end = std::min(ty + kTile, h);
    for (int tx = 0; tx < w; tx += kTile) {
      const int x_end = std::min(tx + kTile, w);
      for (int y = ty; y < y_end; ++y) {
        const Color32* src = bitmap.Row(y);
        for (int x = tx; x < x_end; ++x) {
          // With w=3, h=2 clockwise, source (2, 0) lands at (1, 2): the top row becomes the
          // rightmost column.
          if (clockwise)
            rotated.Pixel(h - 1 - y, x) = src[x];
          else
            rotated.Pixel(y, w - 1 - x) = src[x];
        }
      }
    }
  }
  // The old pixels leave with rotated when it goes out of scope.
  bitmap.Swap(rotated);
}

}  // namespace

void FlipHorizontal(Bitmap32& bitmap) {
  for (int y = 0; y < bitmap.Height(); ++y) {
    Color32* row = bitmap.Row(y);
    std::reverse(row, row + bitmap.Width());
  }
}

void FlipVertical(Bitmap32& bitmap) {
  // Rows pair from both ends; an odd middle row stays, and heights 0 or 1 skip the loop.
  for (int top = 0, bottom = bitmap.Height() - 1; top < bottom; ++top, --bottom)
    std::swap_ranges(bitmap.Row(top), bitmap.Row(top) + bitmap.Width(), bitmap.Row(bottom));
}

void Rotate90(Bitmap32& bitmap) {
  RotateQuarter(bitmap, true);
}

void Rotate180(Bitmap32& bitmap) {
  if (bitmap.Empty()) return;
  // Reversing all PixelCount values as one run turns both axes at once.
  std::reverse(bitmap.Bits(), bitmap.Bits() + bitmap.PixelCount());
}

void Rotate270(Bitmap32& bitmap) {
  RotateQuarter(bitmap, false);
}

bool ApplyTransform(Bitmap32& bitmap, int transform) {
  switch (transform) {
    case 0:
      FlipHorizontal(bitmap);
      return true;
    case 1:
      Rotate180(bitmap);
      return true;
    case 2:
      FlipVertical(bitmap);
      return true;
    case 3:
      // Mirror then counter-clockwise sends (x, y) to (y, x), a transpose.
      FlipHorizontal(bitmap);
      Rotate270(bitmap);
      return true;
    case 4:
      Rotate90(bitmap);
      return true;
    case 5:
      FlipHorizontal(bitmap);
      // Mirror then clockwise sends (x, y) to (h - 1 - y, w - 1 - x).
      Rotate90(bitmap);
      return true;
    case 6:
      Rotate270(bitmap);
      return true;
    default:
      return false;
  }
}

int InverseTransform(int transform) {
  // Only the two plain quarter turns need each other; 3 and 5 are reflections that undo
  // themselves.
  if (transform == 4) return 6;
  if (transform == 6) return 4;
  return transform >= 0 && transform < kTransformCount ? transform : -1;
}

int TransformForExifOrientation(int orientation) {
  // For example, orientation 6 gives 4, a clockwise quarter turn.
  return orientation >= 2 && orientation <= 8 ? orientation - 2 : -1;
}

}  // namespace gfx
