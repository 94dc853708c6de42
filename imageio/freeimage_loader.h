// Decoding and encoding pictures through FreeImage, loaded at run time with dlopen.
// Every operation fails cleanly (false, an empty bitmap, or type -1) when the library is absent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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
// counted, so each successful call needs one UnloadFreeImage. Returns FreeImageLoaded().
bool LoadFreeImage();
bool UnloadFreeImage();
bool FreeImageLoaded();

// The picture-size limit applied before pixels are allocated, in pixels (width × height).
// Default 300 megapixels; $QUILLMARK_MAX_PIXELS overrides it.
uint64_t MaxPixels();
void SetMaxPixels(uint64_t pixels);

// FreeImage's format number of a file, or -1.
int GetImageFileType(const std::string& file_name);

// Decodes a file into `bitmap` (rows top-down, BGRA, alpha 255 for sources without alpha).
// A non-zero `size_hint` lets the JPEG decoder work at a reduced scale near that size.
// True only when the bitmap ends up with a width and a height above 0.
bool LoadImageToBitmap32(const std::string& file_name, gfx::Bitmap32& bitmap, int size_hint = 0);

// The same from a memory block.
bool LoadImageFromMemoryToBitmap32(const void* data, size_t size, gfx::Bitmap32& bitmap);

// Encodes `bitmap` as `fif` with the encoder `flags` (JPEG from 24 bits, others from 32). The file
// is written to a temporary name and renamed over `file_name` only when complete.
bool SaveBitmapWithFreeImage(const gfx::Bitmap32& bitmap, const std::string& file_name, int fif,
                             int flags);

// Copies a file, replacing an existing target only once the copy is complete.
bool CopyImageFile(const std::string& input_file_name, const std::string& output_file_name);

}  // namespace imageio
