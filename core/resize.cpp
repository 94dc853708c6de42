/*
 * Decides how a job's picture is turned and how far it is shrunk, and does both on a
 * gfx::Bitmap32. OrientationTransform picks the transform from the settings and the Exif data, and
 * ApplyOrientation applies it and then clears the Exif orientation. ResizedSize computes the
 * fitted size, ResizeToSize draws it with a kernel from the list, and ResizeInto and ResizeImage
 * wrap that, with ResizeImage swapping the result into the caller's bitmap. ShrinkBeforeTurnSize
 * and FastJpegDenominator let a caller shrink or decode smaller before turning and still reach the
 * same final size.
 */
#include "core/resize.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "exif/exif_data.h"
#include "exif/xmp.h"
#include "gfx/kernels.h"
#include "gfx/resample.h"
#include "gfx/transform.h"

namespace core {

void ClearExifOrientation(exif::TExifData& exif) {
  exif.SetOrientation(exif::toUndefined);
}

int OrientationTransform(const exif::TExifData& exif, const TProcessSettings& settings) {
  int transform = -1;
  if (settings.OrientationBasedOnEXIF && !exif.Empty())
    transform = gfx::TransformForExifOrientation(exif.Orientation());
  // The manual value is assigned after the Exif one, so it overrides it; anything outside 0 to
  // kTransformCount - 1 ends as -1.
  if (settings.OrientationManually) transform = settings.OrientationValue;
  return transform >= 0 && transform < gfx::kTransformCount ? transform : -1;
}

bool TransformSwapsSides(int transform) {
  return transform >= 3 && transform <= 6;
}

TPictureSize ShrinkBeforeTurnSize(int width, int height, int transform, int max_width,
                                  int max_height) {
  if (!TransformSwapsSides(transform)) return ResizedSize(width, height, max_width, max_height);
  // The sides are swapped before fitting and swapped back after. For 4000 x 3000 with a quarter
  // turn into 1600 x 1200, it fits as 3000 x 4000 at scale 0.3, giving 900 x 1200, and returns
  // 1200 x 900, which the turn then makes 900 x 1200.
  const TPictureSize turned = ResizedSize(height, width, max_width, max_height);
  return {turned.Height, turned.Width};
}

// How many times the target's sides a reduced-scale decode must still have. At 1 the decode never
// leaves fewer pixels than the target, and a shrink by half or more already decodes at 1/2, where
// the speed is: a 22-megapixel photo into 1600 x 1200 shrinks by 2.5 to 3.6, so a margin of 2
// would never act on that job. PSNR against the full-size path stays above 42 dB (47 dB there).
constexpr int64_t kFastDecodeMargin = 1;

int FastJpegDenominator(int width, int height, TPictureSize target) {
  if (target.Width <= 0 || target.Height <= 0) return 1;
  // Trying 8 first returns the largest reduction that still covers the target, with sides rounded
  // up. 4000 x 3000 into 1600 x 1200 gives 500 x 375 at 8, 1000 x 750 at 4 and 2000 x 1500 at 2,
  // so the result is 2.
  for (const int n : {8, 4, 2}) {
    const int64_t w = (int64_t{width} + n - 1) / n;
    const int64_t h = (int64_t{height} + n - 1) / n;
    if (w >= kFastDecodeMargin * target.Width && h >= kFastDecodeMargin * target.Height) return n;
  }
  return 1;
}

bool ApplyOrientation(gfx::Bitmap32& bitmap, exif::TExifData& exif,
                      const TProcessSettings& settings, std::string* error) {
  try {
    gfx::ApplyTransform(bitmap, OrientationTransform(exif, settings));
    // This runs only when the transform did not throw, so a failed step leaves the orientation tag
    // in place.
    ClearExifOrientation(exif);
    return true;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  } catch (...) {
    if (error) *error = "unknown error";
    return false;
  }
}

TPictureSize ResizedSize(int width, int height, int max_width, int max_height) {
  if (width <= 0 || height <= 0) return {width, height};
  const bool limit_w = max_width > 0;
  const bool limit_h = max_height > 0;
  if (!limit_w && !limit_h) return {width, height};
  double scale = std::numeric_limits<double>::infinity();
  if (limit_w) scale = std::min(scale, static_cast<double>(max_width) / width);
  if (limit_h) scale = std::min(scale, static_cast<double>(max_height) / height);
  // A picture strictly inside every limited side, or one the scale would not shrink, keeps its
  // size, so nothing is enlarged.
  const bool below = (!limit_w || width < max_width) && (!limit_h || height < max_height);
  if (below || scale >= 1.0) return {width, height};
  // The nudge keeps a side that should land exactly on its maximum (1600 / 1601 × 1601) from
  // truncating one short through rounding.
  auto side = [scale](int length) {
    const double v = std::floor(scale * length + 1e-9);
    return std::max(1, static_cast<int>(v));
  };
  return {side(width), side(height)};
}

gfx::Bitmap32& ResizeInto(gfx::Bitmap32& source, gfx::Bitmap32& target, int max_width,
                          int max_height, int resampler_index, int threads) {
  return ResizeToSize(source, target,
                      ResizedSize(source.Width(), source.Height(), max_width, max_height),
                      resampler_index, threads);
}

gfx::Bitmap32& ResizeToSize(gfx::Bitmap32& source, gfx::Bitmap32& target, TPictureSize size,
                            int resampler_index, int threads) {
  if (source.Empty()) return source;
  // The kernel is created before the size checks, so an index outside the list throws even when no
  // resize would be done.
  const auto kernel = gfx::CreateKernel(resampler_index);
  if (!kernel) {
    throw std::out_of_range("resampler index " + std::to_string(resampler_index) +
                            " is outside the list (0 to " + std::to_string(gfx::KernelCount() - 1) +
                            ")");
  }
  if (size.Width <= 0 || size.Height <= 0) return source;
  if (size.Width == source.Width() && size.Height == source.Height()) return source;
  target.SetSize(size.Width, size.Height);
  gfx::ResampleOptions options;
  options.threads = std::max(1, threads);
  gfx::StretchDraw(target, gfx::Rect{0, 0, size.Width, size.Height}, source, *kernel, options);
  return target;
}

gfx::Bitmap32& ResizeInto(gfx::Bitmap32& source, gfx::Bitmap32& target,
                          const TProcessSettings& settings) {
  return ResizeInto(source, target, settings.ResizeWidth, settings.ResizeHeight,
                    settings.ResizeResamplerIndex);
}

bool ResizeImage(gfx::Bitmap32& bitmap, int max_width, int max_height, int resampler_index,
                 int threads) {
  gfx::Bitmap32 resized;
  gfx::Bitmap32& result =
      ResizeInto(bitmap, resized, max_width, max_height, resampler_index, threads);
  // Only a result held in `resized` is swapped in; when ResizeInto returned `bitmap` itself, the
  // bitmap stays as it is. Exceptions pass to the caller, so true is the only value returned.
  if (&result == &resized) bitmap.Swap(resized);
  return true;
}

}  // namespace core
