// The FreeImage entry points this program looks up, declared from the library's documented C
// interface (Linux calling convention, 32-bit BOOL, DWORD and unsigned). Internal to imageio/ and
// its benchmark; everything else goes through freeimage_loader.h.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

namespace imageio::fi {

struct FIBITMAP;
struct FIMEMORY;
struct FITAG;

using BOOL = int32_t;
using BYTE = uint8_t;
using DWORD = uint32_t;
using fi_handle = void*;

// FREE_IMAGE_TYPE values.
enum ImageType : int {
  FIT_UNKNOWN = 0,
  FIT_BITMAP = 1,
  FIT_UINT16 = 2,
  FIT_INT16 = 3,
  FIT_UINT32 = 4,
  FIT_INT32 = 5,
  FIT_FLOAT = 6,
  FIT_DOUBLE = 7,
  FIT_COMPLEX = 8,
  FIT_RGB16 = 9,
  FIT_RGBA16 = 10,
  FIT_RGBF = 11,
  FIT_RGBAF = 12,
};

// Load flag: read the header only, allocate no pixels.
constexpr int FIF_LOAD_NOPIXELS = 0x8000;
// JPEG load flag: accurate (integer) DCT.
constexpr int JPEG_ACCURATE = 0x0002;

// The stream callbacks FreeImage reads from (fread/fseek/ftell semantics).
struct FreeImageIO {
  unsigned (*read_proc)(void* buffer, unsigned size, unsigned count, fi_handle handle);
  unsigned (*write_proc)(void* buffer, unsigned size, unsigned count, fi_handle handle);
  int (*seek_proc)(fi_handle handle, long offset, int origin);
  long (*tell_proc)(fi_handle handle);
};

using OutputMessageFunction = void (*)(int fif, const char* message);
using TiffHandler = void (*)(const char* module, const char* format, va_list args);

struct Api {
  // The 26 entry points of the original binding; each must be found. The `U` (UTF-16 name)
  // functions exist only on Windows, so their portable twins taking UTF-8 names stand in.
  int (*GetFileType)(const char* file_name, int size);
  int (*GetFIFFromFilename)(const char* file_name);
  FIBITMAP* (*Load)(int fif, const char* file_name, int flags);
  void* (*GetInfoHeader)(FIBITMAP* dib);
  void* (*GetInfo)(FIBITMAP* dib);
  unsigned (*GetBPP)(FIBITMAP* dib);
  BYTE* (*GetBits)(FIBITMAP* dib);
  void (*Unload)(FIBITMAP* dib);
  void (*Initialise)(BOOL load_local_plugins_only);
  void (*DeInitialise)();
  BOOL (*Save)(int fif, FIBITMAP* dib, const char* file_name, int flags);
  FIBITMAP* (*Allocate)(int width, int height, int bpp, unsigned red_mask, unsigned green_mask,
                        unsigned blue_mask);
  unsigned (*GetColorsUsed)(FIBITMAP* dib);
  unsigned (*GetHeight)(FIBITMAP* dib);
  unsigned (*GetWidth)(FIBITMAP* dib);
  FIBITMAP* (*Rescale)(FIBITMAP* dib, int width, int height, int filter);
  FIMEMORY* (*OpenMemory)(BYTE* data, DWORD size);
  void (*CloseMemory)(FIMEMORY* stream);
  FIBITMAP* (*LoadFromMemory)(int fif, FIMEMORY* stream, int flags);
  int (*GetFileTypeFromMemory)(FIMEMORY* stream, int size);
  BOOL (*SaveToMemory)(int fif, FIBITMAP* dib, FIMEMORY* stream, int flags);
  BOOL (*AcquireMemory)(FIMEMORY* stream, BYTE** data, DWORD* size);
  BOOL (*GetMetadata)(int model, FIBITMAP* dib, const char* key, FITAG** tag);
  const void* (*GetTagValue)(FITAG* tag);
  FIBITMAP* (*ColorQuantize)(FIBITMAP* dib, int quantize);
  FIBITMAP* (*ConvertTo24Bits)(FIBITMAP* dib);

  // Required on Linux as well: pictures are typed and decoded through our own stream (which
  // opens only regular files, hides the metadata FreeImage would parse and lets the header be
  // checked before pixels exist) and
  // encoded through our own writer (which notices the write errors FreeImage ignores), rows are
  // addressed by pitch, and pictures without a platform DIB conversion are converted here.
  FIBITMAP* (*LoadFromHandle)(int fif, FreeImageIO* io, fi_handle handle, int flags);
  int (*GetFileTypeFromHandle)(FreeImageIO* io, fi_handle handle, int size);
  BOOL (*SaveToHandle)(int fif, FIBITMAP* dib, FreeImageIO* io, fi_handle handle, int flags);
  BOOL (*FIFSupportsNoPixels)(int fif);
  unsigned (*GetPitch)(FIBITMAP* dib);
  int (*GetImageType)(FIBITMAP* dib);
  FIBITMAP* (*ConvertTo32Bits)(FIBITMAP* dib);
  FIBITMAP* (*ConvertTo8Bits)(FIBITMAP* dib);

  // Optional: without them everything still works, only less quietly, for fewer rare types, or
  // with a fresh pixel buffer for every encoded picture.
  void (*SetOutputMessage)(OutputMessageFunction function);
  FIBITMAP* (*ConvertFromRawBitsEx)(BOOL copy_source, BYTE* bits, int type, int width, int height,
                                    int pitch, unsigned bpp, unsigned red_mask, unsigned green_mask,
                                    unsigned blue_mask, BOOL top_down);
  FIBITMAP* (*ConvertToStandardType)(FIBITMAP* dib, BOOL scale_linear);
  TiffHandler (*TIFFSetErrorHandler)(TiffHandler handler);
  TiffHandler (*TIFFSetWarningHandler)(TiffHandler handler);
  // Returns the picture's FIICCPROFILE, which this program never reads.
  void* (*CreateICCProfile)(FIBITMAP* dib, void* data, long size);
};

// The looked-up table while the library is loaded, else null. Stays valid for the life of the
// process once returned (the library is never unmapped).
const Api* GetApi();

// The last message FreeImage (or its libtiff) reported on this thread since ClearMessage().
void ClearMessage();
const std::string& Message();
// Since ClearMessage(): the first report that a decoder ran out of data and filled the rest of
// the picture in ("premature end of JPEG data"), else empty.
const std::string& Damage();

}  // namespace imageio::fi
