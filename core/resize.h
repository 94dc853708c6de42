// Re-orienting and shrinking the job's picture, in place.
#pragma once

#include "core/process_types.h"
#include "gfx/bitmap32.h"

namespace exif {
class TExifData;
}

namespace core {

// The manual transforms (OrientationValue), 0 to 6: mirror horizontal; rotate 180°; mirror
// vertical; mirror horizontal then rotate 270°; rotate 90°; mirror horizontal then rotate 90°;
// rotate 270° (rotations clockwise).
inline constexpr int kTransformCount = 7;

// Applies transform 0..6; any other value leaves the picture alone and returns false.
bool ApplyTransform(gfx::Bitmap32& bitmap, int transform);

// The transform for an EXIF orientation: 2..8 give 0..6; 1, 0 and anything else give -1.
int TransformForExifOrientation(int orientation);

// Removes the orientation of the main Exif directory: tag 274 and its XMP twin tiff:Orientation.
void ClearExifOrientation(exif::TExifData& exif);

// The job's orientation step: the transform of the EXIF orientation (OrientationBasedOnEXIF and
// `exif` not empty), or OrientationValue (OrientationManually, which wins), then the orientation
// is cleared in every case so a re-encoded file keeps no stale tag. False after any error (the
// picture may then be partly transformed).
bool ApplyOrientation(gfx::Bitmap32& bitmap, exif::TExifData& exif,
                      const TProcessSettings& settings);

struct TPictureSize {
  int Width = 0;
  int Height = 0;
  bool operator==(const TPictureSize&) const = default;
};

// The size ResizeImage gives a width × height picture: one scale for both sides so it fits the
// maxima, truncated, never enlarged, at least 1 × 1. A maximum of 0 or below sets no limit on
// its side; with neither side limited the size is unchanged.
TPictureSize ResizedSize(int width, int height, int max_width, int max_height);

// Shrinks the picture to ResizedSize with the kernel at `resampler_index` of the kernel list.
// An empty picture is left alone (true). Throws std::out_of_range for an index outside the list.
// `threads` > 1 splits the work (the preview); a batch worker keeps to its own thread.
bool ResizeImage(gfx::Bitmap32& bitmap, int max_width, int max_height, int resampler_index,
                 int threads = 1);

}  // namespace core
