// Re-orienting and shrinking the job's picture, in place.
#pragma once

#include "core/process_types.h"
#include "gfx/bitmap32.h"

namespace exif {
class TExifData;
}

namespace core {

// Removes the orientation of the main Exif directory: tag 274 and its XMP twin tiff:Orientation.
void ClearExifOrientation(exif::TExifData& exif);

// The job's orientation step: the transform of the EXIF orientation (OrientationBasedOnEXIF and
// `exif` not empty), or OrientationValue (OrientationManually, which wins), then the orientation
// is cleared in every case so a re-encoded file keeps no stale tag. False after any error (the
// picture may then be partly transformed).
bool ApplyOrientation(gfx::Bitmap32& bitmap, exif::TExifData& exif,
                      const TProcessSettings& settings, std::string* error = nullptr);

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

// The transform the orientation step applies (0 to 6), or -1 for none: OrientationValue with
// OrientationManually, else the EXIF orientation's with OrientationBasedOnEXIF.
int OrientationTransform(const exif::TExifData& exif, const TProcessSettings& settings);

// True for the transforms that swap width and height (the quarter turns, mirrored or not).
bool TransformSwapsSides(int transform);

// What a width × height picture is shrunk to when it is shrunk before `transform` is applied:
// turned afterwards, it has the size that turning first and shrinking then gives.
TPictureSize ShrinkBeforeTurnSize(int width, int height, int transform, int max_width,
                                  int max_height);

// The reduced scale 1/n (n = 1, 2, 4 or 8) at which a width × height JPEG that ends up at `target`
// may be decoded: the smallest that still leaves at least the target on both axes, so 1 unless
// the picture is shrunk to half or less on both axes; the kernel does the rest.
int FastJpegDenominator(int width, int height, TPictureSize target);

// Draws `source` shrunk to exactly `size` into `target` with the kernel at `resampler_index`.
// Returns `source` itself when it is empty or already has that size, else `target`. Throws as
// ResizeImage does.
gfx::Bitmap32& ResizeToSize(gfx::Bitmap32& source, gfx::Bitmap32& target, TPictureSize size,
                            int resampler_index, int threads = 1);

// ResizeImage drawing into `target` (whose storage is reused from picture to picture) instead of
// fresh memory. Returns the bitmap that holds the result: `source` itself when it is empty or
// keeps its size, else `target`. Throws as ResizeImage does.
gfx::Bitmap32& ResizeInto(gfx::Bitmap32& source, gfx::Bitmap32& target, int max_width,
                          int max_height, int resampler_index, int threads = 1);
// With the batch's ResizeWidth, ResizeHeight and ResizeResamplerIndex, on one thread.
gfx::Bitmap32& ResizeInto(gfx::Bitmap32& source, gfx::Bitmap32& target,
                          const TProcessSettings& settings);

}  // namespace core
