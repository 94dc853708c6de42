// Where a job's picture is turned, and how its output will be displayed. The box, the watermark's
// corner and its reading direction all refer to the picture as a viewer shows it, after its Exif
// orientation; the batch and the preview both follow this plan, so they cannot disagree.
#pragma once

#include "core/process_types.h"
#include "core/resize.h"
#include "core/watermark.h"
#include "gfx/bitmap32.h"

namespace core {

struct TOrientationPlan {
  // The transform (0 to 6) applied to the pixels after the shrink, or -1 for none.
  int Turn = -1;
  // The transform a viewer applies to the output's pixels because the output keeps the source's
  // orientation tag, or -1 when it shows them as stored.
  int Display = -1;
  // The output's orientation tag is removed (the orientation step ran, or the pixels were turned).
  bool ClearTag = false;

  // From the decoded pixels to the picture as displayed.
  int Viewed() const { return Turn >= 0 ? Turn : Display; }
  bool operator==(const TOrientationPlan&) const = default;
};

// The plan for a picture with Exif orientation `exif_orientation` (0 when it has none):
// - "Change orientation" on: the manual transform, or the Exif one with "Based on EXIF"; the tag
//   is removed in both cases.
// - Off, and the output keeps the tag (`output_keeps_tag`: a JPEG or TIFF output that gets the
//   source's Exif): the pixels stay as stored and are displayed by the tag.
// - Off, and the output carries no tag (PNG, BMP, or Exif that will not be written): the pixels
//   are turned, since nothing else could make them display upright.
TOrientationPlan PlanOrientation(int exif_orientation, const TProcessSettings& settings,
                                 bool output_keeps_tag);

// The size a full_width × full_height decoded picture is shrunk to before plan.Turn: the box of
// `settings` fits the picture as displayed. The decoded size itself without Resize.
TPictureSize PlannedShrinkSize(int full_width, int full_height, const TOrientationPlan& plan,
                               const TProcessSettings& settings);

// WatermarkBitmap on the picture as displayed: a picture the viewer turns by `display` is turned
// for the drawing and back, so the watermark sits in its corner and reads upright once shown.
bool WatermarkAsDisplayed(gfx::Bitmap32& bitmap, int display, const TProcessSettings& settings,
                          TWatermarkGeometry geometry,
                          imageio::TDecodeResult* picture_decode = nullptr);

}  // namespace core
