// Decoding and encoding pictures through FreeImage, loaded at run time with dlopen.
// Every operation fails cleanly (false, an empty bitmap, or type -1) when the library is absent.
//
// Input is hostile and FreeImage 3.18 is not robust, so it never reads a file directly: it reads
// through our stream, which hides the metadata and thumbnails its own parsers crash on (JPEG
// Exif/ICC/IPTC segments, TIFF IPTC/ICC/Exif tags, TGA postage stamps, PSD thumbnails), and
// feeds zeros to a reader stuck at the end of damaged data, then drops its picture. The picture's
// size is checked against MaxPixels() before any pixel is allocated. Files that would make one of
// FreeImage's readers overrun its buffers or read far past their end are refused: every IFF
// picture, run-length TGAs too short for their rows, PSDs with impossible depths or malformed
// run-length rows, MNG chunks longer than the file, PNM, XBM and PCX files cut short.
// None of this changes the pixels of a sound file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gfx/bitmap32.h"

namespace imageio {

// FreeImage format numbers that matter here.
enum FreeImageFormat : int {
  fifUnknown = -1,
  fifBMP = 0,
  fifICO = 1,
  fifJPEG = 2,
  fifMNG = 6,
  fifPCD = 9,
  fifPNG = 13,
  fifTARGA = 17,
  fifTIFF = 18,
  fifWBMP = 19,
  fifCUT = 21,
};

// Loads libfreeimage.so.3 (or $QUILLMARK_FREEIMAGE) and looks up every entry point; reference
// counted, so each successful call needs one UnloadFreeImage. Returns FreeImageLoaded(); when
// false, `error` (when given) says why. Thread-safe. The library stays mapped after the last
// UnloadFreeImage (only the flag drops), so a later LoadFreeImage reuses it and ignores a changed
// $QUILLMARK_FREEIMAGE.
bool LoadFreeImage(std::string* error = nullptr);
// Releases one reference; false when none was held.
bool UnloadFreeImage();
bool FreeImageLoaded();

// The picture-size limit applied before pixels are allocated, in pixels (width × height of the
// picture as it would be decoded). Default 300 megapixels; $QUILLMARK_MAX_PIXELS (a positive
// decimal number) overrides it. Values are capped at 1000 megapixels, beyond which FreeImage's
// own 32-bit size arithmetic overflows. A refused picture is an ordinary decode failure.
uint64_t MaxPixels();
void SetMaxPixels(uint64_t pixels);

// What a decode reports together with its pixels.
struct TDecodeResult {
  // True only when the bitmap ended up with a width and a height above 0.
  bool ok = false;
  // Why not, as a short phrase for messages ("unknown picture type", "picture too large (...)",
  // an errno text...).
  std::string error;
  // Why the file itself could not be opened for reading (common::OpenInputFile: missing, a
  // folder, not a regular file...), else empty; `error` then says the same.
  std::string open_error;
  // After a successful decode: empty when the decoder read the picture to its end; otherwise why
  // not ("premature end of JPEG data", "premature end of TIFF data"). Decoders fill the part of a
  // file cut short with grey, so such a picture is whole in size only: fine to look at, but not
  // to pass off as a good output.
  std::string damage;
  // The picture's size at full scale: larger than the bitmap when DecodeImageFileScaled decoded
  // a JPEG at a reduced scale, else the bitmap's size. 0 after a failure.
  int full_width = 0;
  int full_height = 0;

  explicit operator bool() const { return ok; }
};

// What an encode or a copy into a file reports.
struct TSaveResult {
  bool ok = false;
  // Why not, as a short phrase ("cannot encode the picture: No space left on device", ...).
  std::string error;
  // The save stopped because it was asked to (imageio/encode_cancel.h); `error` is "cancelled".
  bool cancelled = false;

  explicit operator bool() const { return ok; }
};

// FreeImage's format number of a file, or -1: ".ico" and ".ani" files are -1 without asking the
// library; otherwise the content decides, then the name, then a short list of extensions. The
// content is read only from a regular file (common::OpenInputFile); anything else goes by its
// name.
int GetImageFileType(const std::string& file_name);

// Decodes a file into `bitmap` (rows top-down, BGRA, alpha 255 for sources without alpha).
// A non-zero `size_hint` lets the JPEG decoder work at a reduced scale near that size.
// The bitmap's storage is reused when large enough; on failure the bitmap is left as it was, or
// empty (after running out of memory, or when a JPEG the direct decoder had begun fails in
// FreeImage too).
//
// JPEG files at full size are decoded by libjpeg-turbo straight into the bitmap's rows, with
// the settings FreeImage uses, so the pixels are FreeImage's; whatever that decoder does not take
// (CMYK, unusual sampling, damaged data, files over 256 MiB) goes to FreeImage as before.
//
// Every depth and sample type FreeImage delivers ends up as 8-bit BGRA: 32-bit pictures are
// copied with their alpha (a 32-bit BMP whose fourth bytes are all 0 counts as opaque: that byte
// is unused in such files); 24-bit ones get alpha 255; palettes, 1-16-bit and 16-bit-per-channel
// pictures go through FreeImage's 32-bit conversion, which keeps palette transparency and 16-bit
// alpha; 16-bit grey keeps its high byte; floating-point pictures are clamped to 0..1.
TDecodeResult DecodeImageFile(const std::string& file_name, gfx::Bitmap32& bitmap,
                              int size_hint = 0);

// Picks, from a JPEG's full width and height, the denominator of the scale (1, 2, 4 or 8) the
// direct decoder works at.
using DirectJpegScale = std::function<int(int width, int height)>;

// DecodeImageFile at full size, except that a JPEG the direct decoder takes is decoded at
// 1/`scale(width, height)` of its size (each side rounded up); the result's full_width and
// full_height give the size at full scale. A JPEG that goes to FreeImage instead is decoded at
// full size.
TDecodeResult DecodeImageFileScaled(const std::string& file_name, gfx::Bitmap32& bitmap,
                                    const DirectJpegScale& scale);

// The same from a memory block (the type from its content; JPEG at full size).
TDecodeResult DecodeImageMemory(const void* data, size_t size, gfx::Bitmap32& bitmap);

// Whether JPEG files are decoded and encoded directly (the default) or by FreeImage alone; for
// comparing the two. Process-wide.
void SetDirectJpegCodec(bool enabled);
bool DirectJpegCodec();

// Encodes `bitmap` as `fif` with the encoder `flags`, passed unchanged (JPEG from 24 bits with the
// alpha dropped, others from 32). JPEG with a plain quality (no other flag bits) is encoded by
// libjpeg-turbo from the bitmap's rows with FreeImage's settings, giving FreeImage's bytes. The
// file is written to a temporary name in the target's folder and renamed over `file_name` only when
// complete; on failure nothing is left behind and an existing file stays as it was. Fails when the
// library is missing or the bitmap is empty. PNG is written by libpng with FreeImage's PNG flags,
// always as RGBA (colour type 6): FreeImage itself would store a 32-bit picture whose alpha is 255
// everywhere as RGB. A non-empty `icc_profile` (the colour profile of the pixels, unchanged) goes
// into PNG (iCCP) and TIFF (tag 34675) files; JPEG files get theirs as APP2 segments from the
// metadata side (exif/carried_blocks.h), and BMP files carry none.
TSaveResult EncodeImageFile(const gfx::Bitmap32& bitmap, const std::string& file_name, int fif,
                            int flags, std::string_view icc_profile = {});

// Encodes `bitmap` as PNG into `png` (replacing its content) with the bytes EncodeImageFile
// would write for fifPNG and `flags`, without a file. Fails as EncodeImageFile does.
TSaveResult EncodePngMemory(const gfx::Bitmap32& bitmap, int flags, std::vector<uint8_t>& png);

// Copies a picture file, replacing an existing target only once the copy is complete; the input
// is opened as common::OpenInputFile opens it.
TSaveResult CopyImageFileAtomically(const std::string& input_file_name,
                                    const std::string& output_file_name);

}  // namespace imageio
