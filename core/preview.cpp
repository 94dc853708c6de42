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
  plan.Turn = turn >= 0 && turn < gfx::kTransformCount ? turn : -1;
  TProcessSettings sizing = Settings;
  sizing.Resize = resize;
  TPictureSize full;
  bool decoded = false;
  if (resize && Settings.FastJPEGDecoding &&
      imageio::GetImageFileType(FileName) == imageio::fifJPEG) {
    const imageio::DirectJpegScale scale = [&](int width, int height) {
      return FastJpegDenominator(width, height, PlannedShrinkSize(width, height, plan, sizing));
    };
    decoded = imageio::LoadImageToBitmap32Scaled(FileName, bitmap, scale, full.Width, full.Height);
  } else {
    decoded = imageio::LoadImageToBitmap32(FileName, bitmap,
                                           size_matters ? 0 : std::max(0, Arguments.ViewSizeHint));
    full = {bitmap.Width(), bitmap.Height()};
  }
  if (!decoded) {
    bitmap.Reset();
    preview.Error = imageio::LastImageIOError();
    return preview;
  }
  preview.Decoded = true;

  if (resize) {
    gfx::Bitmap32 resized;
    gfx::Bitmap32& result =
        ResizeToSize(bitmap, resized, PlannedShrinkSize(full.Width, full.Height, plan, sizing),
                     Settings.ResizeResamplerIndex, Arguments.Threads);
    if (&result == &resized) bitmap.Swap(resized);
  }
  gfx::ApplyTransform(bitmap, plan.Turn);

  if (Arguments.DoWatermarking) {
    if (Settings.ApplyWaterMarkText) {
      DrawTextWatermark(bitmap, Settings);
    } else if (Settings.ApplyWatermarkImage) {
      gfx::Bitmap32 picture;
      if (imageio::LoadImageToBitmap32(Settings.WatermarkPictureFileName, picture)) {
        DrawPictureWatermark(bitmap, picture, Settings, Arguments.Geometry);
      } else {
        preview.Warning = "cannot decode watermark picture " + Settings.WatermarkPictureFileName +
                          ": " + imageio::LastImageIOError();
      }
    }
  }
  return preview;
}

}  // namespace core
