#include "core/process_types.h"

namespace core {

const char* const kWatermarkPositionNames[7] = {"Top Left",     "Top Right", "Bottom Left",
                                                "Bottom Right", "Center",    "Center Top",
                                                "Center Bottom"};

const char* const kManualOrientationNames[7] = {
    "Mirror horizontal", "Rotate 180°",
    "Mirror vertical",   "Mirror horizontal and rotate 270°",
    "Rotate 90°",        "Mirror hotizontal and rotate 90°",
    "Rotate 270°"};

const char* const kTiffCompressionNames[6] = {
    "LZW compression (default)", "PACKBITS compression", "DEFLATE compression (ZLIB)",
    "ADOBE DEFLATE compression", "JPEG compression",     "No compression"};

const int32_t kTiffCompressionFlags[6] = {0x4000, 0x100, 0x200, 0x400, 0x8000, 0x800};

int32_t EncodeOutputFlags(TOutputFormat format, const TOutputOptions& options) {
  switch (format) {
    case ofJPEG:
      return options.JPEGQuality;
    case ofPNG:
      return (options.PNGBestCompression ? 9 : 0) + (options.PNGInterlaced ? 0x200 : 0);
    case ofBMP:
      return options.BMPRLE ? 1 : 0;
    case ofTIFF:
      if (options.TIFFCompressionIndex >= 0 && options.TIFFCompressionIndex < 6)
        return kTiffCompressionFlags[options.TIFFCompressionIndex];
      return 0;
  }
  return 0;
}

int FreeImageTypeOf(TOutputFormat format) {
  switch (format) {
    case ofPNG:
      return 13;
    case ofBMP:
      return 0;
    case ofTIFF:
      return 18;
    default:
      return 2;
  }
}

const char* OutputExtension(TOutputFormat format) {
  switch (format) {
    case ofPNG:
      return ".png";
    case ofBMP:
      return ".bmp";
    case ofTIFF:
      return ".tiff";
    default:
      return ".jpg";
  }
}

}  // namespace core
