/*
 * Renders a picture into a fixed-size box. A cleared box_width × box_height bitmap receives either
 * the source, scaled by the smaller axis ratio and centred via StretchDraw with a Lanczos kernel,
 * or the error text when the source is empty. Only after drawing finishes is the box swapped into
 * target, so an exception during drawing leaves target as it was.
 */
#include "gfx/fitted_box.h"

#include <algorithm>
#include <cmath>

#include "gfx/kernels.h"
#include "gfx/resample.h"
#include "gfx/text.h"

namespace gfx {

namespace {

// Truncation toward zero, nudged so a product meant to land on a whole number (1600 × 0.1) is
// not cut one short by rounding.
int Truncate(double v) {
  // A product meant to be whole, such as 1600 × 0.1, can come out as 159.99999999999997; the 1e-9
  // nudge makes floor give 160.
  return static_cast<int>(v < 0 ? std::ceil(v - 1e-9) : std::floor(v + 1e-9));
}

}  // namespace

bool FitPictureIntoBox(const Bitmap32& source, Bitmap32& target, int box_width, int box_height) {
  if (box_width <= 0 || box_height <= 0) {
    target.SetSize(0, 0);
    return false;
  }
  Bitmap32 box(box_width, box_height);
  box.Clear(0x00000000u);
  if (source.Empty()) {
    TextFont font;  // the default face
    font.size = 9;
    const TextRun run(font, kNotSupportedFormatText);
    const int x = (box_width - run.Width()) / 2;
    const int y = (box_height - run.Height()) / 2;
    // The black shadow is drawn first so the red text lands on top of it.
    run.Draw(box, x + 1, y + 1, 0xFF000000u);
    run.Draw(box, x, y, 0xFFFF0000u);
  } else {
    const double sw = source.Width();
    const double sh = source.Height();
    double scale = std::min(box_width / sw, box_height / sh);
    // A picture smaller than the box on both sides is drawn at its own size. For example, 100×50
    // in a 200×200 box is placed at (50,75)–(150,125).
    if (source.Width() < box_width && source.Height() < box_height) scale = 1.0;
    // For example, 400×200 into 100×100 gives a scale of 0.25 and a 100×50 picture, so left 0, top
    // 25, right 100 and bottom 75.
    const int left = Truncate((box_width - sw * scale) / 2);
    const int top = Truncate((box_height - sh * scale) / 2);
    const int right = Truncate(left + sw * scale);
    const int bottom = Truncate(top + sh * scale);
    LanczosKernel lanczos;
    StretchDraw(box, Rect{left, top, right, bottom}, source, lanczos);
  }
  target.Swap(box);
  return true;
}

}  // namespace gfx
