// Writing 32-bit pictures as PNG with libpng. FreeImage stores a 32-bit picture whose alpha is
// 255 everywhere as an RGB PNG; every 32-bit picture written here is RGBA (colour type 6).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.h"
#include "gfx/bitmap32.h"

namespace imageio::detail {

// FreeImage's PNG save flags, read the way its own encoder reads them.
constexpr int kPngCompressionMask = 0x000F;  // zlib level 1..9; other values keep the default
constexpr int kPngNoCompression = 0x0100;    // zlib level 0, when no level 1..9 is given
constexpr int kPngInterlaced = 0x0200;       // Adam7

// Where the encoded bytes go: a file being written, or memory.
class PngSink {
 public:
  // False when the bytes cannot be taken; error() then says why.
  virtual bool Write(const void* data, size_t size) = 0;
  virtual std::string error() const = 0;

 protected:
  ~PngSink() = default;
};

// Writes `bitmap` (not empty) as an 8-bit RGBA PNG to `file`, with the colour bytes as they are
// and a resolution of 72 dots per inch, as FreeImage writes its pictures, and `icc_profile` as
// its iCCP chunk when not empty (a profile libpng finds unfit for RGB pixels is left out). False
// with `error` set when libpng refuses the picture or the file cannot be written; `file` is left
// uncommitted. Best compression (level 9) without interlacing is not libpng's: the rows are
// deflated by libdeflate, smaller than zlib would make them, on the calling thread and the
// process's deflate pool (one thread per core, shared by every encode at once); the chunks
// before the picture data are libpng's all the same.
bool WritePngRgba(const gfx::Bitmap32& bitmap, int flags, common::AtomicFile& file,
                  std::string& error, std::string_view icc_profile = {});

// The same bytes through any sink; `sink` holds what was written so far after a failure.
bool WritePngRgba(const gfx::Bitmap32& bitmap, int flags, PngSink& sink, std::string& error,
                  std::string_view icc_profile = {});

// The same bytes appended to `png`.
bool WritePngRgba(const gfx::Bitmap32& bitmap, int flags, std::vector<uint8_t>& png,
                  std::string& error, std::string_view icc_profile = {});

}  // namespace imageio::detail
