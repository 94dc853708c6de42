// Measuring test pictures: where the pixels of interest lie, and how far two pictures differ.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <ostream>

#include "gfx/bitmap32.h"

namespace testsupport {

// The bounding box (inclusive) of the pixels that satisfy a test, and how many do.
struct PixelBox {
  int left = 0, top = 0, right = -1, bottom = -1;
  int pixels = 0;
  // The same place; the counts may differ.
  bool operator==(const PixelBox& o) const {
    return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
  }
};

inline std::ostream& operator<<(std::ostream& os, const PixelBox& b) {
  return os << "(" << b.left << "," << b.top << ")-(" << b.right << "," << b.bottom << ") "
            << b.pixels << "px";
}

template <typename Pred>
PixelBox FindPixels(const gfx::Bitmap32& b, Pred pred) {
  PixelBox box;
  box.left = b.Width();
  box.top = b.Height();
  for (int y = 0; y < b.Height(); ++y) {
    for (int x = 0; x < b.Width(); ++x) {
      if (!pred(b.Pixel(x, y))) continue;
      ++box.pixels;
      box.left = std::min(box.left, x);
      box.right = std::max(box.right, x);
      box.top = std::min(box.top, y);
      box.bottom = std::max(box.bottom, y);
    }
  }
  return box;
}

// Mean absolute difference of the colour channels; huge when the sizes differ.
inline double MeanChannelDifference(const gfx::Bitmap32& a, const gfx::Bitmap32& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return 1e9;
  double sum = 0;
  for (size_t i = 0; i < a.PixelCount(); ++i)
    for (int shift = 0; shift < 24; shift += 8)
      sum += std::abs(static_cast<int>((a.Bits()[i] >> shift) & 0xFF) -
                      static_cast<int>((b.Bits()[i] >> shift) & 0xFF));
  return sum / (static_cast<double>(a.PixelCount()) * 3);
}

}  // namespace testsupport
