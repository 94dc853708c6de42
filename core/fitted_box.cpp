/*
 * Fits a picture into a fixed-size, transparent box. LoadImageFittedToBox decodes the file with a
 * size hint and then hands the result to FitPictureIntoBox. For an empty source, FitPictureIntoBox
 * draws the error text into the box; otherwise it stretches the picture with a Lanczos kernel into
 * a centred rectangle. The finished box is then swapped into the caller's target.
 */
#include "core/fitted_box.h"

#include <algorithm>
#include <cmath>

#include "gfx/kernels.h"
#include "gfx/resample.h"
#include "gfx/text.h"
#include "imageio/freeimage_loader.h"

namespace core {

namespace {

// Truncation toward zero, nudged so a product meant to land on a whole number (1600 × 0.1) is
// not cut one short by rounding.
int Truncate(double v) {
  return static_cast<int>(v < 0 ? std::ceil(v - 1e-9) : std::floor(v + 1e-9));
}

}  // namespace

bool FitPictureIntoBox(const gfx::Bitmap32& source, gfx::Bitmap32& target, int box_width,
                       int box_height) {
  if (box_width <= 0 || box_height <= 0) {
    target.SetSize(0, 0);
    return false;
  }
  gfx::Bitmap32 box(box_width, box_height);
  box.Clear(0x00000000u);
  if (source.Empty()) {
    gfx::TextFont font;  // the default face
    font.size = 9;
    const gfx::TextRun run(font, kNotSupportedFormatText);
    const int x = (box_width - run.Width()) / 2;
    const int y = (box_height - run.Height()) / 2;
    run.Draw(box, x + 1, y + 1, 0xFF000000u);
    run.Draw(box, x, y, 0xFFFF0000u);
  } else {
    const double sw = source.Width();
    const double sh = source.Height();
    double scale = std::min(box_width / sw, box_height / sh);
    // A picture smaller than the box on both sides keeps scale 1. If one side equals the box, the
    // min already gives at most 1.
    if (source.Width() < box_width && source.Height() < box_height) scale = 1.0;
    // For example, 400 x 200 into 160 x 120 gives scale 0.4 and a 160 x 80 picture: left 0, top
    // 20, right 160, bottom 100.
    const int left = Truncate((box_width - sw * scale) / 2);
    const int top = Truncate((box_height - sh * scale) / 2);
    const int right = Truncate(left + sw * scale);
    const int bottom = Truncate(top + sh * scale);
    gfx::LanczosKernel lanczos;
    gfx::StretchDraw(box, gfx::Rect{left, top, right, bottom}, source, lanczos);
  }
  // Drawing into a local box and swapping at the end leaves the target unchanged until the new
  // content is complete.
  target.Swap(box);
  return true;
}

bool LoadImageFittedToBox(const std::string& file_name, gfx::Bitmap32& target, int box_width,
                          int box_height) {
  gfx::Bitmap32 source;
  // A failed decode leaves source empty, so the box shows the error text. A box without area is
  // never decoded, and the call returns false.
  if (box_width > 0 && box_height > 0 &&
      !imageio::LoadImageToBitmap32(file_name, source, std::max(box_width, box_height))) {
    source.SetSize(0, 0);
  }
  return FitPictureIntoBox(source, target, box_width, box_height);
}

}  // namespace core
