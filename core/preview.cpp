/*
 * Builds one picture's preview in the batch's order: decode, shrink, turn, watermark. The turn
 * comes from the arguments or the file's EXIF orientation. It goes through a TOrientationPlan and
 * PlannedShrinkSize, as the batch does, so the shrink aims at the box of the picture as displayed.
 * A file that cannot be decoded returns at once with Error set. A watermark picture that cannot be
 * decoded only sets Warning.
 */
#include "core/preview.h"

#include <algorithm>

#include "core/exif_orientation.h"
#include "core/orientation_plan.h"
#include "core/resize.h"
#include "gfx/transform.h"
#include "imageio/freeimage_loader.h"

namespace core {

TPreview ComposePreview(const std::string& FileName, const TProcessSettings& Settings,
                        const TPreviewArguments& Arguments) {
  TPreview preview;
  gfx::Bitmap32& bitmap = preview.Bitmap;
  const bool resize = Arguments.DoResize && Settings.Resize;
  const bool size_matters = Arguments.DoWatermarking || resize;
  const int turn = Arguments.DoRotate == kPreviewRotateByExif
                       ? gfx::TransformForExifOrientation(ReadExifOrientation(FileName))
                       : Arguments.DoRotate;
  // The batch's steps in the batch's order (decode, shrink to the box as displayed, turn,
  // watermark), so that the preview shows the pixels the output will hold.
  TOrientationPlan plan;
  // Any value outside the transform range, such as kPreviewRotateNone, becomes -1.
  plan.Turn = turn >= 0 && turn < gfx::kTransformCount ? turn : -1;
  // A copy whose Resize is what this preview actually does, so PlannedShrinkSize sees the same
  // flag as the decode and the shrink.
  TProcessSettings sizing = Settings;
  sizing.Resize = resize;
  imageio::TDecodeResult decoded;
  if (resize && Settings.FastJPEGDecoding &&
      imageio::GetImageFileType(FileName) == imageio::fifJPEG) {
    const imageio::DirectJpegScale scale = [&](int width, int height) {
      return FastJpegDenominator(width, height, PlannedShrinkSize(width, height, plan, sizing));
    };
    decoded = imageio::DecodeImageFileScaled(FileName, bitmap, scale);
  } else {
    // The view size hint is used only when neither a watermark nor a resize depends on the
    // full-size pixels; otherwise 0 decodes at full size.
    decoded = imageio::DecodeImageFile(FileName, bitmap,
                                       size_matters ? 0 : std::max(0, Arguments.ViewSizeHint));
  }
  if (!decoded) {
    bitmap.Reset();
    preview.Error = decoded.error;
    return preview;
  }
  // Only a reduced-scale decode for the batch's fast mode leaves the size to aim from elsewhere.
  const TPictureSize full = resize ? TPictureSize{decoded.full_width, decoded.full_height}
                                   : TPictureSize{bitmap.Width(), bitmap.Height()};
  preview.Decoded = true;

  if (resize) {
    gfx::Bitmap32 resized;
    gfx::Bitmap32& result =
        ResizeToSize(bitmap, resized, PlannedShrinkSize(full.Width, full.Height, plan, sizing),
                     Settings.ResizeResamplerIndex, Arguments.Threads);
    // ResizeToSize may hand back the source itself; only when it drew into `resized` does that
    // picture become the preview's bitmap.
    if (&result == &resized) bitmap.Swap(resized);
  }
  gfx::ApplyTransform(bitmap, plan.Turn);

  if (Arguments.DoWatermarking) {
    // A text watermark takes precedence when both text and picture are enabled.
    if (Settings.ApplyWaterMarkText) {
      DrawTextWatermark(bitmap, Settings);
    } else if (Settings.ApplyWatermarkImage) {
      gfx::Bitmap32 picture;
      const imageio::TDecodeResult mark =
          imageio::DecodeImageFile(Settings.WatermarkPictureFileName, picture);
      if (mark) {
        DrawPictureWatermark(bitmap, picture, Settings, Arguments.Geometry);
      } else {
        // The preview stays Decoded and is returned unwatermarked, with the reason in Warning.
        preview.Warning = "cannot decode watermark picture " + Settings.WatermarkPictureFileName +
                          ": " + mark.error;
      }
    }
  }
  return preview;
}

}  // namespace core
