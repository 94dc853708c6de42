#include "imageio/png_writer.h"

#include "imageio/deflate_parallel.h"
#include "imageio/encode_cancel.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace imageio::detail {

namespace {

// 72 dots per inch.
constexpr png_uint_32 kDotsPerMetre = 2835;

// What libpng's callbacks reach. libpng leaves a failing call by longjmp, so the callbacks and
// the function that calls setjmp hold nothing with a destructor; everything that has one lives in
// WritePngRgba's frame, which the jump never crosses.
struct WriteState {
  PngSink* file;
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

// Best compression without interlacing: the rows are filtered here and deflated on this thread
// and the process's deflate pool (see WriteBestIdat); libpng writes only the chunks before the
// picture data.
bool BestOnAllCores(int flags) {
  return (flags & kPngCompressionMask) == 9 && (flags & kPngInterlaced) == 0;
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
  if (BestOnAllCores(flags)) return true;
  // Bitmap32 pixels are B, G, R, A bytes.
  png_set_bgr(png);
  WriteRows(png, bitmap, png_set_interlace_handling(png));
  png_write_end(png, info);
  return true;
}

// ---- best compression on all cores ----

// Filtered rows per piece: about 2 MB, so that two cores stay busy to the end and a cancel
// waits at most for one piece.
constexpr size_t kPieceBytes = size_t{2} << 20;
constexpr size_t kIdatBytes = size_t{1} << 18;

void ToRgba(const gfx::Color32* pixels, size_t count, uint8_t* out) {
  for (size_t x = 0; x < count; ++x) {
    const gfx::Color32 c = pixels[x];
    out[0] = static_cast<uint8_t>(c >> 16);
    out[1] = static_cast<uint8_t>(c >> 8);
    out[2] = static_cast<uint8_t>(c);
    out[3] = static_cast<uint8_t>(c >> 24);
    out += 4;
  }
}

inline uint32_t Cost(uint8_t v) {
  return v < 128 ? v : 256u - v;
}

inline uint8_t Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// One row as PNG stores it: the filter byte, then the row filtered by None, Sub or Paeth,
// whichever gives the smallest sum of absolute differences (libpng's choice among the filters
// FreeImage allows). `above` is the previous row, all zero for the first.
void FilterRow(const uint8_t* row, const uint8_t* above, size_t size, uint8_t* sub, uint8_t* paeth,
               uint8_t* out) {
  uint64_t none_cost = 0;
  uint64_t sub_cost = 0;
  uint64_t paeth_cost = 0;
  for (size_t i = 0; i < size; ++i) {
    const int a = i >= 4 ? row[i - 4] : 0;
    const int c = i >= 4 ? above[i - 4] : 0;
    sub[i] = static_cast<uint8_t>(row[i] - a);
    paeth[i] = static_cast<uint8_t>(row[i] - Paeth(a, above[i], c));
    none_cost += Cost(row[i]);
    sub_cost += Cost(sub[i]);
    paeth_cost += Cost(paeth[i]);
  }
  const uint8_t* best = row;
  uint8_t type = PNG_FILTER_VALUE_NONE;
  uint64_t best_cost = none_cost;
  if (sub_cost < best_cost) {
    best = sub;
    type = PNG_FILTER_VALUE_SUB;
    best_cost = sub_cost;
  }
  if (paeth_cost < best_cost) {
    best = paeth;
    type = PNG_FILTER_VALUE_PAETH;
  }
  out[0] = type;
  std::memcpy(out + 1, best, size);
}

// The zlib stream cut into IDAT chunks.
class IdatWriter {
 public:
  explicit IdatWriter(PngSink& file) : file_(file) { data_.reserve(kIdatBytes); }

  bool Add(const uint8_t* bytes, size_t size) {
    while (size > 0) {
      const size_t part = std::min(size, kIdatBytes - data_.size());
      data_.insert(data_.end(), bytes, bytes + part);
      bytes += part;
      size -= part;
      if (data_.size() == kIdatBytes && !Flush()) return false;
    }
    return true;
  }

  bool Flush() {
    if (data_.empty()) return true;
    uint8_t head[8] = {static_cast<uint8_t>(data_.size() >> 24),
                       static_cast<uint8_t>(data_.size() >> 16),
                       static_cast<uint8_t>(data_.size() >> 8),
                       static_cast<uint8_t>(data_.size()),
                       'I',
                       'D',
                       'A',
                       'T'};
    uLong crc = crc32(crc32(0, nullptr, 0), head + 4, 4);
    crc = crc32_z(crc, data_.data(), data_.size());
    const uint8_t tail[4] = {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16),
                             static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)};
    const bool written = file_.Write(head, sizeof head) &&
                         file_.Write(data_.data(), data_.size()) && file_.Write(tail, sizeof tail);
    data_.clear();
    return written;
  }

 private:
  PngSink& file_;
  std::vector<uint8_t> data_;
};

// Writes the picture data and the end of the file after the chunks libpng has written.
bool WriteBestIdat(const gfx::Bitmap32& bitmap, PngSink& file, std::string& error) {
  const size_t width = static_cast<size_t>(bitmap.Width());
  const size_t height = static_cast<size_t>(bitmap.Height());
  const size_t row_bytes = width * 4;
  const size_t rows_per_piece = std::max<size_t>(1, kPieceBytes / (row_bytes + 1));
  IdatWriter idat(file);
  ParallelDeflateJob job;
  job.pieces = (height + rows_per_piece - 1) / rows_per_piece;
  job.fill = [&](size_t index, std::vector<uint8_t>& bytes) {
    const size_t first = index * rows_per_piece;
    const size_t end = std::min(height, first + rows_per_piece);
    bytes.resize((end - first) * (row_bytes + 1));
    std::vector<uint8_t> scratch(row_bytes * 4);
    uint8_t* above = scratch.data();
    uint8_t* row = above + row_bytes;
    uint8_t* sub = row + row_bytes;
    uint8_t* paeth = sub + row_bytes;
    if (first > 0) ToRgba(bitmap.Row(static_cast<int>(first - 1)), width, above);
    for (size_t y = first; y < end; ++y) {
      ToRgba(bitmap.Row(static_cast<int>(y)), width, row);
      FilterRow(row, above, row_bytes, sub, paeth, bytes.data() + (y - first) * (row_bytes + 1));
      std::swap(above, row);
    }
  };
  // On camera photos libdeflate's level 10 (near-optimal parsing) comes out about 7% smaller
  // than zlib's level 9 in about half its time, libdeflate's level 9 about 3% larger in a
  // quarter: two pieces in five at level 10 stay smaller than zlib's level 9 (by about 1%) at
  // well under level 10's cost.
  job.level = [](size_t index) { return index % 5 < 2 ? 10 : 9; };
  job.sink = [&idat](const uint8_t* data, size_t size) { return idat.Add(data, size); };
  job.stop = [] { return EncodeStopRequested(); };
  switch (DeflateInParallel(job, error)) {
    case DeflateOutcome::kDone:
      break;
    case DeflateOutcome::kStopped:
      error = "cancelled";
      return false;
    case DeflateOutcome::kSinkFailed:
      error = file.error();
      return false;
    case DeflateOutcome::kFailed:
      return false;
  }
  static const uint8_t kIend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  if (!idat.Flush() || !file.Write(kIend, sizeof kIend)) {
    error = file.error();
    return false;
  }
  return true;
}

class FileSink final : public PngSink {
 public:
  explicit FileSink(common::AtomicFile& file) : file_(file) {}
  bool Write(const void* data, size_t size) override { return file_.Write(data, size); }
  std::string error() const override { return file_.error(); }

 private:
  common::AtomicFile& file_;
};

class MemorySink final : public PngSink {
 public:
  explicit MemorySink(std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  bool Write(const void* data, size_t size) override {
    try {
      const auto* first = static_cast<const uint8_t*>(data);
      bytes_.insert(bytes_.end(), first, first + size);
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  std::string error() const override { return "out of memory"; }

 private:
  std::vector<uint8_t>& bytes_;
};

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
  FileSink sink(file);
  return WritePngRgba(bitmap, flags, sink, error, icc_profile);
}

bool WritePngRgba(const gfx::Bitmap32& bitmap, int flags, std::vector<uint8_t>& png,
                  std::string& error, std::string_view icc_profile) {
  MemorySink sink(png);
  return WritePngRgba(bitmap, flags, sink, error, icc_profile);
}

bool WritePngRgba(const gfx::Bitmap32& bitmap, int flags, PngSink& file, std::string& error,
                  std::string_view icc_profile) {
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
  if (!BestOnAllCores(flags)) return true;
  try {
    return WriteBestIdat(bitmap, file, error);
  } catch (const std::bad_alloc&) {
    error = "out of memory";
    return false;
  }
}

}  // namespace imageio::detail
