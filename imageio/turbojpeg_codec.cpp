#include "imageio/turbojpeg_codec.h"

#include <turbojpeg.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace imageio::detail {

namespace {

// One compressor and one decompressor per thread, made on first use.
struct Handle {
  tjhandle handle = nullptr;
  ~Handle() {
    if (handle != nullptr) tjDestroy(handle);
  }
};
thread_local Handle t_decompressor;
thread_local Handle t_compressor;

tjhandle Decompressor() {
  if (t_decompressor.handle == nullptr) t_decompressor.handle = tjInitDecompress();
  return t_decompressor.handle;
}

tjhandle Compressor() {
  if (t_compressor.handle == nullptr) t_compressor.handle = tjInitCompress();
  return t_compressor.handle;
}

std::string TurboError(tjhandle handle) {
  const char* text = tjGetErrorStr2(handle);
  return text != nullptr && *text != '\0' ? text : "unknown TurboJPEG error";
}

// A handle whose call failed can be left half-way through a header (TurboJPEG does not always
// reset it), which would spoil the next picture: the reason is taken and the handle replaced.
std::string FailedWith(Handle& slot) {
  std::string why = TurboError(slot.handle);
  tjDestroy(slot.handle);
  slot.handle = nullptr;
  return why;
}

// FreeImage's encoder: quality 75 without one; its named-quality, sampling, progressive,
// optimising and baseline flags all live above the low seven bits.
constexpr int kQualityMask = 0x7F;
constexpr int kDefaultQuality = 75;
// FreeImage stores its pictures' default resolution, 2835 dots per metre, as 72 dots per inch.
constexpr uint8_t kFreeImageDensity = 72;

struct OutputBuffer {
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0;
};
thread_local OutputBuffer t_output;

}  // namespace

bool ReadDirectJpegHeader(const uint8_t* data, size_t size, JpegHeader& header, std::string& why) {
  const tjhandle handle = Decompressor();
  if (handle == nullptr) {
    why = "TurboJPEG is unavailable";
    return false;
  }
  if (data == nullptr || size < 4 || size > ULONG_MAX) {
    why = "not a JPEG";
    return false;
  }
  int width = 0;
  int height = 0;
  int subsampling = -1;
  int colorspace = -1;
  if (tjDecompressHeader3(handle, data, static_cast<unsigned long>(size), &width, &height,
                          &subsampling, &colorspace) != 0) {
    why = FailedWith(t_decompressor);
    return false;
  }
  // CMYK and YCCK go through FreeImage, which turns them into RGB its own way.
  if (colorspace != TJCS_YCbCr && colorspace != TJCS_GRAY && colorspace != TJCS_RGB) {
    why = "colour space not decoded directly";
    return false;
  }
  if (subsampling < 0 || subsampling >= TJ_NUMSAMP || width <= 0 || height <= 0) {
    why = "sampling not decoded directly";
    return false;
  }
  header.width = width;
  header.height = height;
  return true;
}

int ScaledJpegSide(int side, int denominator) {
  return static_cast<int>((static_cast<int64_t>(side) + denominator - 1) / denominator);
}

bool DecodeJpegDirect(const uint8_t* data, size_t size, int denominator, gfx::Bitmap32& bitmap,
                      std::string& why) {
  if (denominator != 1 && denominator != 2 && denominator != 4 && denominator != 8) {
    why = "unsupported scale";
    return false;
  }
  JpegHeader header;
  if (!ReadDirectJpegHeader(data, size, header, why)) return false;
  const int width = ScaledJpegSide(header.width, denominator);
  const int height = ScaledJpegSide(header.height, denominator);
  if (static_cast<int64_t>(width) * 4 > INT_MAX) {
    why = "picture too wide";
    return false;
  }
  try {
    bitmap.SetSize(width, height);
  } catch (const std::bad_alloc&) {
    bitmap.Reset(true);
    why = "out of memory";
    return false;
  }
  // Integer DCT and smooth chroma upsampling, as FreeImage's accurate decoding asks libjpeg for.
  // A warning (data cut short, corrupt segments) stops here: FreeImage then decodes the file and
  // reports what it finds, as it always did.
  const tjhandle handle = Decompressor();
  if (tjDecompress2(handle, data, static_cast<unsigned long>(size),
                    reinterpret_cast<unsigned char*>(bitmap.Bits()), width, width * 4, height,
                    TJPF_BGRA, TJFLAG_ACCURATEDCT | TJFLAG_STOPONWARNING) != 0) {
    why = FailedWith(t_decompressor);
    return false;
  }
  return true;
}

bool CanEncodeJpegDirect(int flags) {
  if (flags < 0 || (flags & ~kQualityMask) != 0 || (flags & kQualityMask) > 100) return false;
  // TurboJPEG changes its output when these are set in the environment.
  for (const char* name : {"TJ_OPTIMIZE", "TJ_ARITHMETIC", "TJ_PROGRESSIVE", "TJ_RESTART"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return false;
  }
  return true;
}

bool EncodeJpegDirect(const gfx::Bitmap32& bitmap, int flags, const uint8_t*& data, size_t& size,
                      std::string& error) {
  const tjhandle handle = Compressor();
  if (handle == nullptr) {
    error = "TurboJPEG is unavailable";
    return false;
  }
  const int width = bitmap.Width();
  const int height = bitmap.Height();
  if (bitmap.Empty() || static_cast<int64_t>(width) * 4 > INT_MAX) {
    error = "picture size not encoded directly";
    return false;
  }
  const int quality = (flags & kQualityMask) == 0 ? kDefaultQuality : flags & kQualityMask;
  const unsigned long bound = tjBufSize(width, height, TJSAMP_420);
  if (bound == static_cast<unsigned long>(-1)) {
    error = TurboError(handle);
    return false;
  }
  // The worst case for the size; only the pages the encoder writes ever become resident.
  if (t_output.size < bound) {
    t_output.bytes.reset();
    t_output.size = 0;
    try {
      t_output.bytes = std::make_unique_for_overwrite<uint8_t[]>(bound);
    } catch (const std::bad_alloc&) {
      error = "out of memory";
      return false;
    }
    t_output.size = bound;
  }
  unsigned char* out = t_output.bytes.get();
  unsigned long out_size = static_cast<unsigned long>(t_output.size);
  if (tjCompress2(handle, reinterpret_cast<const unsigned char*>(bitmap.Bits()), width, width * 4,
                  height, TJPF_BGRX, &out, &out_size, TJSAMP_420, quality,
                  TJFLAG_NOREALLOC | TJFLAG_ACCURATEDCT) != 0) {
    error = FailedWith(t_compressor);
    return false;
  }
  // SOI, then the JFIF APP0 segment: its density unit and densities are what FreeImage writes.
  static constexpr uint8_t kJfif[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0};
  if (out != t_output.bytes.get() || out_size < 18 || std::memcmp(out, kJfif, sizeof kJfif) != 0) {
    error = "unexpected JFIF header";
    return false;
  }
  out[13] = 1;  // dots per inch
  out[14] = 0;
  out[15] = kFreeImageDensity;
  out[16] = 0;
  out[17] = kFreeImageDensity;
  data = out;
  size = out_size;
  return true;
}

}  // namespace imageio::detail
