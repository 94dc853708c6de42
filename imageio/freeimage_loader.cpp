#include "imageio/freeimage_loader.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include "common/files.h"
#include "common/helpers.h"
#include "imageio/encode_cancel.h"
#include "imageio/freeimage_api.h"
#include "imageio/image_source.h"
#include "imageio/pixel_rows.h"
#include "imageio/png_writer.h"
#include "imageio/turbojpeg_codec.h"

// FreeImage stores 24- and 32-bit pixels as B, G, R(, A) bytes only on little-endian machines,
// which is also the byte order Bitmap32 assumes.
static_assert(std::endian::native == std::endian::little);

namespace imageio {

namespace {

using fi::FIBITMAP;

constexpr uint64_t kDefaultMaxPixels = 300'000'000;
// FreeImage computes some buffer sizes as 32-bit width × height × 4.
constexpr uint64_t kMaxPixelsCap = 1'000'000'000;
constexpr int kMaxSizeHint = 0x7FFF;
constexpr int kFifIFF = 5;

// For the side-channel functions of the header only.

constexpr const char* kNotLoaded = "the FreeImage library is not loaded";

// The library's own explanation, when it gave one, after our phrase.
std::string LibraryError(const char* what) {
  const std::string& message = fi::Message();
  return message.empty() ? std::string(what) : std::string(what) + ": " + message;
}

uint64_t ParseMaxPixels(const char* text) {
  if (text == nullptr || *text < '0' || *text > '9') return 0;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0') return 0;
  return value;
}

std::atomic<uint64_t>& MaxPixelsSetting() {
  static std::atomic<uint64_t> setting = [] {
    const uint64_t configured = ParseMaxPixels(std::getenv("QUILLMARK_MAX_PIXELS"));
    return configured == 0 ? kDefaultMaxPixels : std::min(configured, kMaxPixelsCap);
  }();
  return setting;
}

struct DibDeleter {
  const fi::Api* api;
  void operator()(FIBITMAP* dib) const {
    if (dib != nullptr) api->Unload(dib);
  }
};
using DibPtr = std::unique_ptr<FIBITMAP, DibDeleter>;

bool TooLarge(uint64_t width, uint64_t height) {
  const uint64_t limit = MaxPixels();
  return width > limit || height > limit || width * height > limit;
}

// ---- FreeImage picture -> Bitmap32 ----

struct DibView {
  const uint8_t* bits;
  size_t pitch;
  int width;
  int height;
  // FreeImage's rows run bottom-up.
  const uint8_t* Row(int y) const { return bits + static_cast<size_t>(height - 1 - y) * pitch; }
};

bool View(const fi::Api& api, FIBITMAP* dib, DibView& view) {
  const unsigned width = api.GetWidth(dib);
  const unsigned height = api.GetHeight(dib);
  const uint8_t* bits = api.GetBits(dib);
  if (width == 0 || height == 0 || width > INT_MAX || height > INT_MAX || bits == nullptr)
    return false;
  view = {bits, api.GetPitch(dib), static_cast<int>(width), static_cast<int>(height)};
  return true;
}

void Copy32(const DibView& view, gfx::Bitmap32& bitmap) {
  bitmap.SetSize(view.width, view.height);
  const size_t row_bytes = static_cast<size_t>(view.width) * 4;
  for (int y = 0; y < view.height; ++y)
    std::memcpy(bitmap.Row(y), view.Row(y), row_bytes);
}

void Copy24(const DibView& view, gfx::Bitmap32& bitmap) {
  bitmap.SetSize(view.width, view.height);
  for (int y = 0; y < view.height; ++y)
    detail::ExpandBgrRow(view.Row(y), bitmap.Row(y), view.width);
}

uint8_t FloatToByte(float value) {
  if (!(value > 0.0f)) return 0;  // also NaN
  if (value >= 1.0f) return 255;
  return static_cast<uint8_t>(value * 255.0f + 0.5f);
}

// Floating-point pictures (HDR, EXR, float TIFF): 0..1 maps onto 0..255, the rest is clamped.
void CopyFloat(const DibView& view, int channels, gfx::Bitmap32& bitmap) {
  bitmap.SetSize(view.width, view.height);
  for (int y = 0; y < view.height; ++y) {
    const uint8_t* src = view.Row(y);
    gfx::Color32* dst = bitmap.Row(y);
    for (int x = 0; x < view.width; ++x) {
      float sample[4] = {0, 0, 0, 1};
      std::memcpy(sample, src + static_cast<size_t>(x) * channels * 4, channels * 4);
      if (channels == 1) sample[1] = sample[2] = sample[0];
      dst[x] = gfx::MakeColor32(FloatToByte(sample[0]), FloatToByte(sample[1]),
                                FloatToByte(sample[2]), FloatToByte(sample[3]));
    }
  }
}

// A 32-bit BMP's fourth byte is officially unused; files whose fourth bytes are all 0 mean
// "opaque", not "invisible".
void OpaqueIfAlphaUnused(gfx::Bitmap32& bitmap) {
  const size_t count = bitmap.PixelCount();
  gfx::Color32* pixels = bitmap.Bits();
  uint32_t alpha = 0;
  for (size_t i = 0; i < count; ++i)
    alpha |= pixels[i];
  if ((alpha >> 24) != 0) return;
  for (size_t i = 0; i < count; ++i)
    pixels[i] |= 0xFF000000u;
}

bool ToBitmap32(const fi::Api& api, FIBITMAP* dib, int fif, gfx::Bitmap32& bitmap,
                std::string& error) {
  const int type = api.GetImageType(dib);
  const unsigned bpp = api.GetBPP(dib);
  DibView view{};
  if (!View(api, dib, view)) {
    error = "the decoded picture is empty";
    return false;
  }
  if (TooLarge(static_cast<uint64_t>(view.width), static_cast<uint64_t>(view.height))) {
    error = "picture too large";
    return false;
  }
  if (type == fi::FIT_BITMAP && bpp == 32) {
    Copy32(view, bitmap);
    if (fif == fifBMP) OpaqueIfAlphaUnused(bitmap);
    return true;
  }
  if (type == fi::FIT_BITMAP && bpp == 24) {
    Copy24(view, bitmap);
    return true;
  }
  if (type == fi::FIT_RGBF || type == fi::FIT_RGBAF || type == fi::FIT_FLOAT) {
    CopyFloat(view, type == fi::FIT_RGBF ? 3 : type == fi::FIT_RGBAF ? 4 : 1, bitmap);
    return true;
  }

  DibPtr converted(nullptr, DibDeleter{&api});
  if (type == fi::FIT_BITMAP || type == fi::FIT_RGB16 || type == fi::FIT_RGBA16) {
    converted.reset(api.ConvertTo32Bits(dib));
  } else if (type == fi::FIT_UINT16) {
    // The 8-bit conversion keeps the high byte; the 32-bit one then expands the grey ramp.
    DibPtr grey(api.ConvertTo8Bits(dib), DibDeleter{&api});
    if (grey) converted.reset(api.ConvertTo32Bits(grey.get()));
  } else if (api.ConvertToStandardType != nullptr) {
    DibPtr standard(api.ConvertToStandardType(dib, 1), DibDeleter{&api});
    if (standard) converted.reset(api.ConvertTo32Bits(standard.get()));
  }
  if (!converted || api.GetImageType(converted.get()) != fi::FIT_BITMAP ||
      api.GetBPP(converted.get()) != 32 || !View(api, converted.get(), view)) {
    error = "unsupported pixel format";
    return false;
  }
  Copy32(view, bitmap);
  return true;
}

// ---- decoding ----

// A reader that ignored the end of the file was fed zeros to get its allocations back; its rows
// past the end are not the picture.
constexpr const char* kCutShort = "damaged picture: the file ends before its pixel data does";

bool Decode(const fi::Api& api, detail::ByteSource& source, int fif, int flags,
            gfx::Bitmap32& bitmap, TDecodeResult& result) {
  std::string& error = result.error;
  detail::PatchedStream stream(source);
  if (!detail::PrepareStream(fif, source, stream, error)) return false;

  // The picture's size, before any pixel exists.
  uint64_t width = 0;
  uint64_t height = 0;
  fi::ClearMessage();
  if (api.FIFSupportsNoPixels(fif)) {
    stream.Rewind();
    DibPtr header(
        api.LoadFromHandle(fif, stream.io(), stream.handle(), flags | fi::FIF_LOAD_NOPIXELS),
        DibDeleter{&api});
    if (stream.RanDry()) {
      error = kCutShort;
      return false;
    }
    if (!header) {
      error = LibraryError("cannot read the picture");
      return false;
    }
    width = api.GetWidth(header.get());
    height = api.GetHeight(header.get());
  } else if (!detail::SniffSize(fif, source, width, height)) {
    error = "cannot read the picture's header";
    return false;
  }
  if (width == 0 || height == 0) {
    error = "the picture has no pixels";
    return false;
  }
  if (TooLarge(width, height)) {
    error = "picture too large (" + std::to_string(width) + " x " + std::to_string(height) +
            " pixels; the limit is " + std::to_string(MaxPixels()) + ")";
    return false;
  }

  stream.Rewind();
  fi::ClearMessage();
  DibPtr dib(api.LoadFromHandle(fif, stream.io(), stream.handle(), flags), DibDeleter{&api});
  if (stream.RanDry()) {
    error = kCutShort;
    return false;
  }
  if (!dib) {
    error = LibraryError("cannot decode the picture");
    return false;
  }
  if (!ToBitmap32(api, dib.get(), fif, bitmap, error)) return false;
  result.damage = fi::Damage();
  return true;
}

// Fills `result` (ok, error, damage; the full size is the caller's).
bool DecodeGuarded(const fi::Api& api, detail::ByteSource& source, int fif, int flags,
                   gfx::Bitmap32& bitmap, TDecodeResult& result) {
  result.damage.clear();
  // FreeImage's IFF/LBM reader writes past its rows on crafted run-length data.
  if (fif == kFifIFF) {
    result.error = "IFF pictures are not decoded (FreeImage's reader is unsafe)";
    return false;
  }
  try {
    result.ok = Decode(api, source, fif, flags, bitmap, result) && !bitmap.Empty();
    if (!result.ok) result.damage.clear();
    return result.ok;
  } catch (const std::bad_alloc&) {
    bitmap.Reset(true);
    result.error = "out of memory";
  } catch (const detail::RunawayDecoder&) {
    result.error = "the decoder got stuck in damaged data";
  }
  result.damage.clear();
  return false;
}

// ---- JPEG straight into the bitmap ----

std::atomic<bool> g_direct_jpeg{true};

// Files read whole for the direct JPEG decoder land in a buffer each thread keeps and reuses.
// Larger files go to FreeImage, which streams them.
constexpr uint64_t kMaxDirectJpegFile = uint64_t{256} << 20;
struct InputBuffer {
  std::unique_ptr<uint8_t[]> bytes;
  size_t capacity = 0;
};
thread_local InputBuffer t_input;

// The whole of a file in t_input; false when it is empty, too large or cannot be read (the
// FreeImage path then reads it through its own stream and says what is wrong).
bool ReadWholeFile(detail::ByteSource& source, size_t& size) {
  if (source.size() == 0 || source.size() > kMaxDirectJpegFile) return false;
  const size_t wanted = static_cast<size_t>(source.size());
  if (t_input.capacity < wanted) {
    t_input.bytes.reset();
    t_input.capacity = 0;
    t_input.bytes.reset(new (std::nothrow) uint8_t[wanted]);
    if (!t_input.bytes) return false;
    t_input.capacity = wanted;
  }
  size = source.ReadAt(0, t_input.bytes.get(), wanted);
  return size > 0;
}

// Decodes the JPEG file in t_input[0, size) directly, at the scale `denominator` picks from the
// full size, when FreeImage would be handed the same bytes and the direct decoder takes them.
// `touched` tells whether the bitmap was changed on the way.
bool DecodeJpegFileDirect(size_t size, const DirectJpegScale& denominator, gfx::Bitmap32& bitmap,
                          int& full_width, int& full_height, bool& touched) {
  const uint8_t* data = t_input.bytes.get();
  // The same refusal FreeImage's path would give (too many metadata segments) stays its own.
  std::unique_ptr<detail::ByteSource> source = detail::ByteSource::FromMemory(data, size);
  detail::PatchedStream stream(*source);
  std::string why;
  if (!detail::PrepareStream(fifJPEG, *source, stream, why)) return false;
  detail::JpegHeader header;
  if (!detail::ReadDirectJpegHeader(data, size, header, why)) return false;
  if (TooLarge(static_cast<uint64_t>(header.width), static_cast<uint64_t>(header.height)))
    return false;
  const int scale = denominator ? denominator(header.width, header.height) : 1;
  touched = true;
  if (!detail::DecodeJpegDirect(data, size, scale, bitmap, why)) return false;
  full_width = header.width;
  full_height = header.height;
  return true;
}

// Kept between pictures up to a camera file's size; the rare huge file's buffer goes at once.
constexpr size_t kKeptInputBuffer = size_t{64} << 20;

// The direct decoder first, then FreeImage on the bytes already read (or the file).
bool LoadJpegFrom(const fi::Api& api, detail::ByteSource& file, const DirectJpegScale& denominator,
                  gfx::Bitmap32& bitmap, TDecodeResult& result) {
  size_t size = 0;
  bool touched = false;
  std::unique_ptr<detail::ByteSource> memory;
  if (g_direct_jpeg.load(std::memory_order_relaxed) && ReadWholeFile(file, size)) {
    if (DecodeJpegFileDirect(size, denominator, bitmap, result.full_width, result.full_height,
                             touched)) {
      result.ok = true;
      return true;
    }
    memory = detail::ByteSource::FromMemory(t_input.bytes.get(), size);
  }
  // A direct decode that gave up half-way has changed the bitmap; a failure leaves it empty.
  if (!DecodeGuarded(api, memory ? *memory : file, fifJPEG, fi::JPEG_ACCURATE, bitmap, result)) {
    if (touched) bitmap.Reset();
    return false;
  }
  result.full_width = bitmap.Width();
  result.full_height = bitmap.Height();
  return true;
}

bool LoadJpeg(const fi::Api& api, detail::ByteSource& file, const DirectJpegScale& denominator,
              gfx::Bitmap32& bitmap, TDecodeResult& result) {
  const bool loaded = LoadJpegFrom(api, file, denominator, bitmap, result);
  if (t_input.capacity > kKeptInputBuffer) {
    t_input.bytes.reset();
    t_input.capacity = 0;
  }
  return loaded;
}

// ---- type detection ----

// A plain read-only FreeImage stream over a source, for the plugins' signature checks.
class SourceStream {
 public:
  explicit SourceStream(detail::ByteSource& source) : source_(source) {}
  fi::FreeImageIO* io() { return &io_; }
  fi::fi_handle handle() { return this; }

 private:
  static unsigned Read(void* buffer, unsigned size, unsigned count, fi::fi_handle handle) {
    auto* self = static_cast<SourceStream*>(handle);
    if (size == 0 || count == 0 || buffer == nullptr) return 0;
    const size_t got =
        self->source_.ReadAt(self->position_, buffer, static_cast<size_t>(size) * count);
    self->position_ += got;
    return static_cast<unsigned>(got / size);
  }
  static unsigned Write(void*, unsigned, unsigned, fi::fi_handle) { return 0; }
  static int Seek(fi::fi_handle handle, long offset, int origin) {
    auto* self = static_cast<SourceStream*>(handle);
    int64_t base = 0;
    if (origin == SEEK_CUR)
      base = static_cast<int64_t>(self->position_);
    else if (origin == SEEK_END)
      base = static_cast<int64_t>(self->source_.size());
    else if (origin != SEEK_SET)
      return -1;
    int64_t target = 0;
    if (__builtin_add_overflow(base, static_cast<int64_t>(offset), &target) || target < 0)
      return -1;
    self->position_ = static_cast<uint64_t>(target);
    return 0;
  }
  static long Tell(fi::fi_handle handle) {
    const uint64_t position = static_cast<SourceStream*>(handle)->position_;
    return position > static_cast<uint64_t>(LONG_MAX) ? -1L : static_cast<long>(position);
  }

  detail::ByteSource& source_;
  uint64_t position_ = 0;
  fi::FreeImageIO io_{&Read, &Write, &Seek, &Tell};
};

// The type of `file_name`, whose content is `source` (null when it could not be opened).
// FreeImage never opens the name itself: a FIFO would hold its open.
int ImageFileType(const fi::Api& api, const std::string& file_name, detail::ByteSource* source) {
  const std::string extension = common::AsciiUpper(common::ExtractFileExt(file_name));
  if (extension == ".ANI" || extension == ".ICO") return fifUnknown;
  int type = fifUnknown;
  if (source != nullptr) {
    SourceStream stream(*source);
    type = api.GetFileTypeFromHandle(stream.io(), stream.handle(), 16);
  }
  if (type < 0) type = api.GetFIFFromFilename(file_name.c_str());
  if (type >= 0) return type;
  if (extension == ".TGA" || extension == ".TARGA") return fifTARGA;
  if (extension == ".MNG") return fifMNG;
  if (extension == ".PCD") return fifPCD;
  if (extension == ".WBMP") return fifWBMP;
  if (extension == ".CUT") return fifCUT;
  return fifUnknown;
}

// A file opened once for its type and its pixels. `scale` set: a JPEG goes to the direct
// decoder at that scale; otherwise `size_hint` as for DecodeImageFile.
TDecodeResult DecodeFile(const std::string& file_name, gfx::Bitmap32& bitmap, int size_hint,
                         const DirectJpegScale* scale) {
  TDecodeResult result;
  const fi::Api* api = fi::GetApi();
  if (api == nullptr) {
    result.error = kNotLoaded;
    return result;
  }
  std::unique_ptr<detail::ByteSource> source =
      detail::ByteSource::OpenFile(file_name, result.open_error);
  if (!source) {
    result.error = result.open_error;
    return result;
  }
  const int fif = ImageFileType(*api, file_name, source.get());
  if (fif < 0) {
    result.error = "unknown picture type";
    return result;
  }
  int flags = 0;
  if (fif == fifJPEG) {
    const int hint = scale != nullptr ? 0 : std::clamp(size_hint, 0, kMaxSizeHint);
    // FreeImage picks its own reduced scale for a size hint; without one the direct decoder
    // gives the same pixels.
    if (hint == 0) {
      LoadJpeg(*api, *source, scale != nullptr ? *scale : nullptr, bitmap, result);
      return result;
    }
    flags = (hint << 16) | fi::JPEG_ACCURATE;
  }
  if (DecodeGuarded(*api, *source, fif, flags, bitmap, result)) {
    result.full_width = bitmap.Width();
    result.full_height = bitmap.Height();
  }
  return result;
}

// ---- encoding ----

// The pixels handed to the encoder live in a buffer each thread keeps and reuses, like the batch
// keeps one Bitmap32 per worker: a fresh buffer of a camera picture's size costs more in page
// faults than the copy into it. The buffer only grows.
struct OutputBuffer {
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0;
};
thread_local OutputBuffer t_output;

DibPtr OutputPicture(const fi::Api& api, int width, int height, int bpp) {
  if (api.ConvertFromRawBitsEx == nullptr)
    return DibPtr(api.Allocate(width, height, bpp, 0, 0, 0), DibDeleter{&api});
  const size_t pitch = (static_cast<size_t>(width) * (bpp / 8) + 3) & ~size_t{3};
  const size_t needed = pitch * static_cast<size_t>(height);
  if (needed > t_output.size) {
    t_output.bytes.reset();
    t_output.size = 0;
    t_output.bytes = std::make_unique_for_overwrite<uint8_t[]>(needed);
    t_output.size = needed;
  }
  // A picture header around our rows (stored bottom-up, as FreeImage keeps them); no copy.
  return DibPtr(
      api.ConvertFromRawBitsEx(0, t_output.bytes.get(), fi::FIT_BITMAP, width, height,
                               static_cast<int>(pitch), static_cast<unsigned>(bpp), 0, 0, 0, 0),
      DibDeleter{&api});
}

void Pack24(const gfx::Bitmap32& bitmap, uint8_t* bits, size_t pitch) {
  const int height = bitmap.Height();
  for (int y = 0; y < height; ++y)
    detail::PackBgrRow(bitmap.Row(y), bits + static_cast<size_t>(height - 1 - y) * pitch,
                       bitmap.Width());
}

// FreeImage writes through this instead of opening the temporary file by name: its TIFF writer
// reports success after libtiff failed to write (a full disk gave a truncated file), so every
// failed write is remembered here and fails the save.
struct FileSink {
  int fd = -1;
  int error = 0;  // errno of the first failed write or seek, else 0
  // FreeImage writes in small pieces (a JPEG in 4 KB blocks, a BMP row by row).
  static constexpr size_t kCapacity = 1 << 16;
  std::unique_ptr<uint8_t[]> buffer{new (std::nothrow) uint8_t[kCapacity]};
  size_t used = 0;

  bool WriteAll(const uint8_t* p, size_t size) {
    while (size > 0 && error == 0) {
      // Some encoders hand over the whole picture at once; a cancel looks between blocks.
      if (EncodeStopRequested()) {
        error = ECANCELED;
        break;
      }
      const ssize_t n = ::write(fd, p, std::min(size, kCapacity));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = n < 0 ? errno : ENOSPC;
        break;
      }
      p += n;
      size -= static_cast<size_t>(n);
    }
    return error == 0;
  }

  bool Flush() {
    const bool ok = WriteAll(buffer.get(), used);
    used = 0;
    return ok;
  }
};

unsigned SinkWrite(void* buffer, unsigned size, unsigned count, fi::fi_handle handle) {
  auto* sink = static_cast<FileSink*>(handle);
  const size_t bytes = static_cast<size_t>(size) * count;
  if (sink->error != 0 || bytes == 0) return 0;
  if (bytes > FileSink::kCapacity - sink->used && !sink->Flush()) return 0;
  if (bytes >= FileSink::kCapacity)
    return sink->WriteAll(static_cast<uint8_t*>(buffer), bytes) ? count : 0;
  std::memcpy(sink->buffer.get() + sink->used, buffer, bytes);
  sink->used += bytes;
  return count;
}

unsigned SinkRead(void* buffer, unsigned size, unsigned count, fi::fi_handle handle) {
  auto* sink = static_cast<FileSink*>(handle);
  if (size == 0 || !sink->Flush()) return 0;
  const ssize_t n = ::read(sink->fd, buffer, static_cast<size_t>(size) * count);
  return n <= 0 ? 0 : static_cast<unsigned>(static_cast<size_t>(n) / size);
}

int SinkSeek(fi::fi_handle handle, long offset, int origin) {
  auto* sink = static_cast<FileSink*>(handle);
  if (!sink->Flush()) return -1;
  if (::lseek(sink->fd, offset, origin) >= 0) return 0;
  sink->error = errno;
  return -1;
}

long SinkTell(fi::fi_handle handle) {
  auto* sink = static_cast<FileSink*>(handle);
  const off_t at = ::lseek(sink->fd, 0, SEEK_CUR);
  return at < 0 ? -1 : static_cast<long>(at + static_cast<off_t>(sink->used));
}

std::string ErrorText(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// A write to the output that stopped: cancelled in the middle, or the system's reason.
TSaveResult SinkFailed(int error) {
  TSaveResult result;
  result.cancelled = error == ECANCELED;
  result.error = result.cancelled ? "cancelled" : "cannot encode the picture: " + ErrorText(error);
  return result;
}

TSaveResult Failed(std::string error) {
  TSaveResult result;
  result.error = std::move(error);
  return result;
}

TSaveResult Committed(common::AtomicFile& file) {
  TSaveResult result;
  result.ok = file.Commit();
  if (!result.ok) result.error = file.error();
  return result;
}

// Writes an encoded file through a temporary name, looking for a cancel between blocks.
TSaveResult WriteEncoded(const uint8_t* data, size_t size, const std::string& file_name) {
  common::AtomicFile file(file_name);
  if (!file.ok()) return Failed(file.error());
  FileSink sink;
  sink.fd = file.fd();
  if (!sink.WriteAll(data, size)) {
    return SinkFailed(sink.error);  // the AtomicFile removes the temporary file
  }
  return Committed(file);
}

// FreeImage would store a picture whose alpha is 255 everywhere as RGB; a 32-bit picture stays
// RGBA here.
TSaveResult SavePng(const gfx::Bitmap32& bitmap, const std::string& file_name, int flags,
                    std::string_view icc_profile) {
  common::AtomicFile file(file_name);
  if (!file.ok()) return Failed(file.error());
  std::string error;
  if (!detail::WritePngRgba(bitmap, flags, file, error, icc_profile)) {
    // The AtomicFile removes the temporary file.
    if (EncodeStopRequested()) return SinkFailed(ECANCELED);
    return Failed("cannot encode the picture: " + error);
  }
  return Committed(file);
}

TSaveResult EncodePngToMemory(const gfx::Bitmap32& bitmap, int flags, std::vector<uint8_t>& png) {
  if (fi::GetApi() == nullptr) return Failed(kNotLoaded);
  if (bitmap.Empty()) return Failed("the picture is empty");
  png.clear();
  std::string error;
  if (!detail::WritePngRgba(bitmap, flags, png, error)) {
    png.clear();
    if (EncodeStopRequested()) return SinkFailed(ECANCELED);
    return Failed("cannot encode the picture: " + error);
  }
  TSaveResult result;
  result.ok = true;
  return result;
}

TSaveResult Encode(const gfx::Bitmap32& bitmap, const std::string& file_name, int fif, int flags,
                   std::string_view icc_profile) {
  const fi::Api* api = fi::GetApi();
  if (api == nullptr) return Failed(kNotLoaded);
  if (bitmap.Empty()) return Failed("the picture is empty");
  if (fif == fifPNG) return SavePng(bitmap, file_name, flags, icc_profile);
  const bool jpeg = fif == fifJPEG;
  if (jpeg && g_direct_jpeg.load(std::memory_order_relaxed) && detail::CanEncodeJpegDirect(flags)) {
    const uint8_t* data = nullptr;
    size_t size = 0;
    std::string error;
    // Anything unexpected of the direct encoder leaves the picture to FreeImage.
    if (detail::EncodeJpegDirect(bitmap, flags, data, size, error))
      return WriteEncoded(data, size, file_name);
  }
  const int bpp = jpeg ? 24 : 32;
  DibPtr dib(nullptr, DibDeleter{api});
  try {
    dib = OutputPicture(*api, bitmap.Width(), bitmap.Height(), bpp);
  } catch (const std::bad_alloc&) {
  }
  uint8_t* bits = dib ? api->GetBits(dib.get()) : nullptr;
  if (bits == nullptr) return Failed("out of memory");
  const size_t pitch = api->GetPitch(dib.get());
  if (jpeg) {
    Pack24(bitmap, bits, pitch);
  } else {
    const size_t row_bytes = static_cast<size_t>(bitmap.Width()) * 4;
    for (int y = 0; y < bitmap.Height(); ++y)
      std::memcpy(bits + static_cast<size_t>(bitmap.Height() - 1 - y) * pitch, bitmap.Row(y),
                  row_bytes);
  }

  if (fif == fifTIFF && !icc_profile.empty()) {
    if (api->CreateICCProfile == nullptr)
      return Failed("this FreeImage cannot store a colour profile");
    // FreeImage copies the profile.
    if (api->CreateICCProfile(dib.get(), const_cast<char*>(icc_profile.data()),
                              static_cast<long>(icc_profile.size())) == nullptr)
      return Failed("out of memory");
  }

  common::AtomicFile file(file_name);
  if (!file.ok()) return Failed(file.error());
  FileSink sink;
  if (!sink.buffer) return Failed("out of memory");
  sink.fd = file.fd();
  fi::FreeImageIO io{SinkRead, SinkWrite, SinkSeek, SinkTell};
  fi::ClearMessage();
  const bool saved = api->SaveToHandle(fif, dib.get(), &io, &sink, flags) != 0;
  if (!sink.Flush() || sink.error == ECANCELED) {
    return SinkFailed(sink.error);  // the AtomicFile removes the temporary file
  }
  if (!saved) return Failed(LibraryError("cannot encode the picture"));
  dib.reset();
  return Committed(file);
}

}  // namespace

uint64_t MaxPixels() {
  return MaxPixelsSetting().load(std::memory_order_relaxed);
}

void SetMaxPixels(uint64_t pixels) {
  MaxPixelsSetting().store(std::clamp<uint64_t>(pixels, 1, kMaxPixelsCap),
                           std::memory_order_relaxed);
}

int GetImageFileType(const std::string& file_name) {
  const fi::Api* api = fi::GetApi();
  if (api == nullptr) return fifUnknown;
  std::string open_error;
  std::unique_ptr<detail::ByteSource> source = detail::ByteSource::OpenFile(file_name, open_error);
  return ImageFileType(*api, file_name, source.get());
}

TDecodeResult DecodeImageFile(const std::string& file_name, gfx::Bitmap32& bitmap, int size_hint) {
  return DecodeFile(file_name, bitmap, size_hint, nullptr);
}

TDecodeResult DecodeImageFileScaled(const std::string& file_name, gfx::Bitmap32& bitmap,
                                    const DirectJpegScale& scale) {
  return DecodeFile(file_name, bitmap, 0, &scale);
}

void SetDirectJpegCodec(bool enabled) {
  g_direct_jpeg.store(enabled, std::memory_order_relaxed);
}

bool DirectJpegCodec() {
  return g_direct_jpeg.load(std::memory_order_relaxed);
}

TDecodeResult DecodeImageMemory(const void* data, size_t size, gfx::Bitmap32& bitmap) {
  TDecodeResult result;
  const fi::Api* api = fi::GetApi();
  if (api == nullptr) {
    result.error = kNotLoaded;
    return result;
  }
  if (data == nullptr || size == 0 || size > UINT32_MAX) {
    result.error = size == 0 ? "no data" : "too much data";
    return result;
  }
  fi::FIMEMORY* memory = api->OpenMemory(static_cast<fi::BYTE*>(const_cast<void*>(data)),
                                         static_cast<fi::DWORD>(size));
  if (memory == nullptr) {
    result.error = "out of memory";
    return result;
  }
  const int fif = api->GetFileTypeFromMemory(memory, 0);
  api->CloseMemory(memory);
  if (fif < 0) {
    result.error = "unknown picture type";
    return result;
  }
  std::unique_ptr<detail::ByteSource> source = detail::ByteSource::FromMemory(data, size);
  if (DecodeGuarded(*api, *source, fif, fif == fifJPEG ? fi::JPEG_ACCURATE : 0, bitmap, result)) {
    result.full_width = bitmap.Width();
    result.full_height = bitmap.Height();
  }
  return result;
}

TSaveResult EncodeImageFile(const gfx::Bitmap32& bitmap, const std::string& file_name, int fif,
                            int flags, std::string_view icc_profile) {
  return Encode(bitmap, file_name, fif, flags, icc_profile);
}

TSaveResult EncodePngMemory(const gfx::Bitmap32& bitmap, int flags, std::vector<uint8_t>& png) {
  return EncodePngToMemory(bitmap, flags, png);
}

TSaveResult CopyImageFileAtomically(const std::string& input_file_name,
                                    const std::string& output_file_name) {
  TSaveResult result;
  result.ok = common::CopyFileAtomically(input_file_name, output_file_name, &result.error);
  if (result.ok) result.error.clear();
  return result;
}

}  // namespace imageio
