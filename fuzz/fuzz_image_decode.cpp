// Hostile bytes through DecodeImageMemory: type detection, the metadata hiding and
// header sniffing in front of FreeImage, the size check, and the conversion to Bitmap32. The same
// bytes also go through the direct JPEG decoder that files take, at a scale picked from them.
// FreeImage itself is not instrumented; a crash inside it shows up as a deadly signal.
//
// Seeds (corpus/image_decode/): tiny pictures written by Pillow in every format it writes that
// FreeImage reads, plus hand-made WBMP, IFF, MNG, a GIF with extension blocks and a big-endian
// TIFF carrying IPTC, ICC and Exif tags.
#include <cstddef>
#include <cstdint>
#include <string>

#include "gfx/bitmap32.h"
#include "imageio/freeimage_loader.h"
#include "imageio/turbojpeg_codec.h"

namespace {

bool Prepare() {
  if (!imageio::LoadFreeImage()) __builtin_trap();  // fuzzing without the library finds nothing
  // Small pictures keep every input fast; the limit logic is exercised all the same.
  imageio::SetMaxPixels(4'000'000);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool prepared = Prepare();
  (void)prepared;
  // Reused like a batch worker's bitmap, so stale sizes and storage would show.
  static gfx::Bitmap32 bitmap;
  auto touch_every_pixel = [] {
    if (bitmap.Empty()) __builtin_trap();
    // Every pixel must be readable memory of the bitmap.
    uint32_t sum = 0;
    for (size_t i = 0; i < bitmap.PixelCount(); ++i)
      sum += bitmap.Bits()[i];
    volatile uint32_t sink = sum;
    (void)sink;
  };
  if (imageio::DecodeImageMemory(data, size, bitmap)) touch_every_pixel();
  imageio::detail::JpegHeader header;
  std::string why;
  if (imageio::detail::ReadDirectJpegHeader(data, size, header, why) &&
      static_cast<uint64_t>(header.width) * static_cast<uint64_t>(header.height) <=
          imageio::MaxPixels()) {
    const int denominator = 1 << (size % 4);
    if (imageio::detail::DecodeJpegDirect(data, size, denominator, bitmap, why)) {
      touch_every_pixel();
      if (bitmap.Width() != imageio::detail::ScaledJpegSide(header.width, denominator))
        __builtin_trap();
    }
  }
  return 0;
}
