// JPEG straight between memory and Bitmap32 rows through libjpeg-turbo's TurboJPEG API: the
// same libjpeg FreeImage decodes and encodes with here, driven with FreeImage's settings, so the
// pixels and the bytes come out the same, without the 24-bit picture FreeImage goes through.
//
// It takes only what it is sure to handle exactly as FreeImage would; everything else (CMYK and
// YCCK, unusual sampling, any warning or error of the decoder, encoder flags beyond a plain
// quality) is refused, and the caller hands the picture to FreeImage instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "gfx/bitmap32.h"

namespace imageio::detail {

struct JpegHeader {
  int width = 0;
  int height = 0;
};

// Reads the frame header of a JPEG in memory. False (with `why`) when TurboJPEG cannot read it,
// or when the picture is one the direct decoder refuses (colour space, sampling).
bool ReadDirectJpegHeader(const uint8_t* data, size_t size, JpegHeader& header, std::string& why);

// The decoded size of a `width` × `height` JPEG at scale 1/`denominator` (libjpeg rounds up).
int ScaledJpegSide(int side, int denominator);

// Decodes a JPEG in memory at scale 1/`denominator` (1, 2, 4 or 8) into `bitmap`, whose storage
// is reused, as BGRA rows with alpha 255. False (with `why`; `bitmap` then holds no useful picture
// but stays valid) when the decoder refuses the picture or met anything irregular in it, including
// data it could decode only in part.
bool DecodeJpegDirect(const uint8_t* data, size_t size, int denominator, gfx::Bitmap32& bitmap,
                      std::string& why);

// True when FreeImage's JPEG encoder flags `flags` are ones the direct encoder reproduces
// exactly: 0 (quality 75) or a quality of 1 to 100 alone; with FreeImage's defaults of 4:2:0
// sampling, integer DCT, standard Huffman tables and a JFIF header at 72 dots per inch.
bool CanEncodeJpegDirect(int flags);

// Encodes `bitmap` (alpha dropped) with the quality of `flags` into a buffer the calling thread
// keeps; `data`/`size` point into it until this thread's next encode. False with `error`.
bool EncodeJpegDirect(const gfx::Bitmap32& bitmap, int flags, const uint8_t*& data, size_t& size,
                      std::string& error);

}  // namespace imageio::detail
