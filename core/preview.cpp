#include "core/preview.h"

#include <algorithm>

#include "core/exif_orientation.h"
#include "core/resize.h"
#include "gfx/transform.h"
#include "imageio/freeimage_loader.h"

namespace core {

TPreview ComposePreview(const std::string& FileName, const TProcessSettings& Settings,
                        const TPreviewArguments& Arguments) {
  TPreview preview;
  const bool size_matters = Arguments.DoWatermarking || (Arguments.DoResize && Settings.Resize);
  const int size_hint = size_matters ? 0 : std::max(0, Arguments.ViewSizeHint);
  if (!imageio::LoadImageToBitmap32(FileName, preview.Bitmap, size_hint)) {
    preview.Bitmap.Reset();
    preview.Error = imageio::LastImageIOError();
    return preview;
  }
  preview.Decoded = true;
  gfx::Bitmap32& bitmap = preview.Bitmap;

  const int transform = Arguments.DoRotate == kPreviewRotateByExif
                            ? gfx::TransformForExifOrientation(ReadExifOrientation(FileName))
                            : Arguments.DoRotate;
  gfx::ApplyTransform(bitmap, transform);

  if (Arguments.DoResize && Settings.Resize) {
    ResizeImage(bitmap, Settings.ResizeWidth, Settings.ResizeHeight, Settings.ResizeResamplerIndex,
                Arguments.Threads);
  }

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
