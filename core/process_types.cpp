/*
 * Holds the name and flag tables and the small helpers behind the batch records. These clamp and
 * round percentage settings, and parse and print decimals the same way in every locale. They also
 * turn an output format and its window options into encoder flags, a FreeImage format number and a
 * file extension. EncodeOutputFlags and TiffCompressionIndexOfFlags both go through
 * kTiffCompressionFlags, whose order must match kTiffCompressionNames.
 */
#include "core/process_types.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>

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

double ClampToRange(double value, const TDecimalRange& range) {
  // The NaN test comes first because std::clamp hands NaN back unchanged, since every comparison
  // with it is false.
  if (std::isnan(value)) return range.Low;
  const double scale = std::pow(10.0, range.Decimals);
  // Clamping before rounding and again after keeps the rounded value inside the range: 0.104 in
  // {0.1, 100, 2} becomes 10.4, rounds to 10 and returns 0.1, while 0.05 clamps to 0.1 first.
  const double rounded = std::round(std::clamp(value, range.Low, range.High) * scale) / scale;
  return std::clamp(rounded, range.Low, range.High);
}

bool ParseDecimal(std::string_view text, double& value) {
  size_t pos = !text.empty() && text[0] == '-' ? 1 : 0;
  size_t digits = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    ++pos;
    ++digits;
  }
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      ++pos;
      ++digits;
    }
  }
  // Digits on both sides of the point count together, so ".5" and "-.5" pass, while "", "-", "."
  // and "+1" fail here before from_chars runs.
  if (digits == 0 || pos != text.size()) return false;
  // from_chars takes no '+' and reads the same text the same way in every locale.
  double parsed = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), parsed, std::chars_format::fixed);
  // A value too large for a double comes back as an error and gives false; `value` is written only
  // on success.
  if (error != std::errc() || end != text.data() + text.size()) return false;
  value = parsed;
  return true;
}

std::string FormatDecimal(double value, int decimals) {
  char buffer[64];
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  // A value whose fixed form needs more than the 64-byte buffer, such as 1e300, prints as "0".
  if (error != std::errc()) return "0";
  std::string text(buffer, end);
  // Zeros are stripped only after a point, so "100" keeps its zeros while "1.50" becomes "1.5" and
  // "2.00" becomes "2".
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0')
      text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  // -0.001 with 2 decimals prints "-0.00", which the stripping leaves as "-0".
  if (text == "-0") text = "0";
  return text;
}

int32_t EncodeOutputFlags(TOutputFormat format, const TOutputOptions& options) {
  switch (format) {
    case ofJPEG:
      return options.JPEGQuality;
    case ofPNG:
      return (options.PNGBestCompression ? kPNGFlagBestCompression : 0) +
             (options.PNGInterlaced ? kPNGFlagInterlaced : 0);
    case ofBMP:
      return options.BMPRLE ? kBMPFlagRLE : 0;
    case ofTIFF:
      if (options.TIFFCompressionIndex >= 0 && options.TIFFCompressionIndex < 6)
        return kTiffCompressionFlags[options.TIFFCompressionIndex];
      return 0;
  }
  return 0;
}

int32_t TiffCompressionIndexOfFlags(int32_t flags) {
  const auto* found =
      std::find(std::begin(kTiffCompressionFlags), std::end(kTiffCompressionFlags), flags);
  return found == std::end(kTiffCompressionFlags)
             ? -1
             : static_cast<int32_t>(found - std::begin(kTiffCompressionFlags));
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
