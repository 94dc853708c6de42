#include "imageio/png_writer.h"

#include "imageio/encode_cancel.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace imageio::detail {

namespace {

// 72 dots per inch.
constexpr png_uint_32 kDotsPerMetre = 2835;

// What libpng's callbacks reach. libpng leaves a failing call by longjmp, so the callbacks and
// the function that calls setjmp hold nothing with a destructor; everything that has one lives in
// WritePngRgba's frame, which the jump never crosses.
struct WriteState {
  common::AtomicFile* file;
  uint8_t* buffer;
  size_t capacity;
  size_t used;
  bool write_failed;
  char message[160];
};

[[noreturn]] void OnError(png_structp png, png_const_charp message) {
  auto* state = static_cast<WriteState*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", message != nullptr ? message : "");
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

bool Flush(WriteState& state) {
  if (state.used > 0 && !state.file->Write(state.buffer, state.used)) state.write_failed = true;
  state.used = 0;
  return !state.write_failed;
}

void OnWrite(png_structp png, png_bytep data, size_t size) {
  auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
  while (size > 0) {
    if (state->used == state->capacity && !Flush(*state)) png_error(png, "write error");
    const size_t part = std::min(size, state->capacity - state->used);
    std::memcpy(state->buffer + state->used, data, part);
    state->used += part;
    data += part;
    size -= part;
  }
}

void OnFlush(png_structp) {}

void WriteRows(png_structp png, const gfx::Bitmap32& bitmap, int passes) {
  // Level-9 deflate of a camera picture takes tens of seconds: a cancel must not wait for it.
  constexpr int kRowsBetweenChecks = 32;
  for (int pass = 0; pass < passes; ++pass) {
    for (int y = 0; y < bitmap.Height(); ++y) {
      if (y % kRowsBetweenChecks == 0 && EncodeStopRequested()) png_error(png, "cancelled");
      png_write_row(png, reinterpret_cast<png_const_bytep>(bitmap.Row(y)));
    }
  }
}

bool Encode(png_structp png, png_infop info, const gfx::Bitmap32& bitmap, int flags,
            const char* icc_profile, size_t icc_size) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, static_cast<png_uint_32>(bitmap.Width()),
               static_cast<png_uint_32>(bitmap.Height()), 8, PNG_COLOR_TYPE_RGB_ALPHA,
               (flags & kPngInterlaced) != 0 ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  const int level = flags & kPngCompressionMask;
  if (level >= 1 && level <= 9) {
    png_set_compression_level(png, level);
  } else if ((flags & kPngNoCompression) != 0) {
    png_set_compression_level(png, 0);
  }
  // FreeImage's choice for pictures of 16 bits per pixel or more, kept so that a PNG comes out
  // as it did from FreeImage, only with its alpha channel.
  png_set_compression_strategy(png, Z_FILTERED);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE | PNG_FILTER_SUB | PNG_FILTER_PAETH);
  png_set_pHYs(png, info, kDotsPerMetre, kDotsPerMetre, PNG_RESOLUTION_METER);
  if (icc_size > 0) {
    // A profile libpng finds unfit is dropped with a warning rather than failing the picture.
    png_set_benign_errors(png, 1);
    png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE,
                 reinterpret_cast<png_const_bytep>(icc_profile),
                 static_cast<png_uint_32>(icc_size));
  }
  png_write_info(png, info);
  // Bitmap32 pixels are B, G, R, A bytes.
  png_set_bgr(png);
  WriteRows(png, bitmap, png_set_interlace_handling(png));
  png_write_end(png, info);
  return true;
}

struct PngDeleter {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngDeleter() {
    if (png != nullptr) png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  }
};

}  // namespace

bool WritePngRgba(const gfx::Bitmap32& bitmap, int flags, common::AtomicFile& file,
                  std::string& error, std::string_view icc_profile) {
  constexpr size_t kBufferSize = 1 << 16;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kBufferSize]);
  if (!buffer) {
    error = "out of memory";
    return false;
  }
  WriteState state{&file, buffer.get(), kBufferSize, 0, false, {}};
  PngDeleter png;
  png.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, OnError, OnWarning);
  if (png.png != nullptr) png.info = png_create_info_struct(png.png);
  if (png.info == nullptr) {
    error = "out of memory";
    return false;
  }
  png_set_write_fn(png.png, &state, OnWrite, OnFlush);
  if (icc_profile.size() > UINT32_MAX / 2) icc_profile = {};
  const bool encoded =
      Encode(png.png, png.info, bitmap, flags, icc_profile.data(), icc_profile.size());
  if (state.write_failed || (encoded && !Flush(state))) {
    error = file.error();
    return false;
  }
  if (!encoded) {
    error = state.message[0] != '\0' ? std::string("libpng: ") + state.message : "libpng failed";
    return false;
  }
  return true;
}

}  // namespace imageio::detail
