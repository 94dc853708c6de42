/*
 * Turns the settings and a picture's Exif orientation into a plan of where the pixels are turned
 * and how the output will be displayed, sizes the shrink to fit the picture as displayed, and
 * draws the watermark in displayed orientation by turning the bitmap there and back.
 */
#include "core/orientation_plan.h"

#include "gfx/transform.h"

namespace core {

TOrientationPlan PlanOrientation(int exif_orientation, const TProcessSettings& settings,
                                 bool output_keeps_tag) {
  TOrientationPlan plan;
  const int by_exif = gfx::TransformForExifOrientation(exif_orientation);
  if (settings.ChangeOrientation) {
    if (settings.OrientationManually) {
      // An out-of-range manual value leaves Turn at -1, yet the tag is still cleared below.
      if (settings.OrientationValue >= 0 && settings.OrientationValue < gfx::kTransformCount)
        plan.Turn = settings.OrientationValue;
    } else if (settings.OrientationBasedOnEXIF) {
      plan.Turn = by_exif;
    }
    plan.ClearTag = true;
  } else if (output_keeps_tag) {
    plan.Display = by_exif;
  } else {
    plan.Turn = by_exif;
    // The tag is cleared only when by_exif is a real transform that is actually applied to the
    // pixels.
    plan.ClearTag = by_exif >= 0;
  }
  return plan;
}

TPictureSize PlannedShrinkSize(int full_width, int full_height, const TOrientationPlan& plan,
                               const TProcessSettings& settings) {
  if (!settings.Resize) return {full_width, full_height};
  return ShrinkBeforeTurnSize(full_width, full_height, plan.Viewed(), settings.ResizeWidth,
                              settings.ResizeHeight);
}

bool WatermarkAsDisplayed(gfx::Bitmap32& bitmap, int display, const TProcessSettings& settings,
                          TWatermarkGeometry geometry, imageio::TDecodeResult* picture_decode) {
  if (display < 0 || bitmap.Empty())
    return WatermarkBitmap(bitmap, settings, geometry, picture_decode);
  gfx::ApplyTransform(bitmap, display);
  const int back = gfx::InverseTransform(display);
  bool drawn = false;
  try {
    drawn = WatermarkBitmap(bitmap, settings, geometry, picture_decode);
  } catch (...) {
    // The bitmap is turned back even when drawing throws, so the caller's pixels always return to
    // stored orientation.
    gfx::ApplyTransform(bitmap, back);
    throw;
  }
  gfx::ApplyTransform(bitmap, back);
  return drawn;
}

}  // namespace core
