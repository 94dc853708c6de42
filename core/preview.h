// The preview of one picture: shown as the batch would process it (orientation, resize,
// watermark), or simply turned upright for viewing. The window shows the result, the command
// line writes it; nothing here writes a file or changes Exif data.
#pragma once

#include <string>

#include "core/process_types.h"
#include "core/watermark.h"
#include "gfx/bitmap32.h"

namespace core {

// DoRotate values besides the manual transforms 0 to 6.
inline constexpr int kPreviewRotateByExif = -2;  // by the file's EXIF orientation
inline constexpr int kPreviewRotateNone = -1;

struct TPreviewArguments {
  // Draws the watermark of the settings (text or picture) even when their Watermark is off.
  bool DoWatermarking = false;
  // Shrinks when the settings' Resize is on too, to ResizeWidth × ResizeHeight with
  // ResizeResamplerIndex.
  bool DoResize = false;
  // kPreviewRotateByExif, kPreviewRotateNone, or a manual transform 0 to 6.
  int DoRotate = kPreviewRotateNone;
  // Threads for the resize.
  int Threads = 1;
  // Where a picture watermark at "Center Bottom" goes (the preview's own place by default).
  TWatermarkGeometry Geometry = wgPreview;
  // For viewing only (no watermark, no resize): a JPEG may be decoded at a reduced scale as long
  // as its longer side keeps at least this many pixels (the screen's longer side); 0 decodes at
  // full size. Ignored whenever the picture's own size matters to the result.
  int ViewSizeHint = 0;
};

struct TPreview {
  gfx::Bitmap32 Bitmap;
  // False when the file could not be decoded; Bitmap is then empty and Error says why.
  bool Decoded = false;
  std::string Error;
  // Set when the watermark picture could not be decoded; the preview is shown without it.
  std::string Warning;
};

// Decodes `FileName` (at a reduced scale where the settings' fast JPEG decoding would), shrinks it
// to the box of the picture as displayed, turns it (an EXIF orientation is read from the file) and
// draws the watermark, in the batch's order, so that the result is the batch's output as a viewer
// shows it. Throws std::out_of_range for a resampler index outside the kernel list when a resize
// is asked for.
TPreview ComposePreview(const std::string& FileName, const TProcessSettings& Settings,
                        const TPreviewArguments& Arguments);

}  // namespace core
