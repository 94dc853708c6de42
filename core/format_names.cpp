/*
 * Maps the names users type for output formats and TIFF compressions to an enum value or list
 * index, and back. It also maps file extensions to formats. Typed names go through SimplifiedName
 * before being matched against fixed tables, but extensions are only lower-cased, so their hyphens
 * or blanks still count.
 */
#include "core/format_names.h"

#include <cctype>

#include "common/helpers.h"

namespace core {

namespace {

struct TFormatName {
  const char* Name;
  TOutputFormat Format;
};

// The first name of each format is the one it is printed with.
constexpr TFormatName kFormatNames[] = {
    {"jpeg", ofJPEG}, {"jpg", ofJPEG},  {"png", ofPNG},
    {"bmp", ofBMP},   {"tiff", ofTIFF}, {"tif", ofTIFF},
};

// Extensions are matched without SimplifiedName. The list includes jpe, which is not accepted as a
// format name.
constexpr TFormatName kExtensions[] = {
    {"jpg", ofJPEG}, {"jpeg", ofJPEG}, {"jpe", ofJPEG},  {"png", ofPNG},
    {"bmp", ofBMP},  {"tif", ofTIFF},  {"tiff", ofTIFF},
};

// In the order of kTiffCompressionNames.
constexpr const char* kTiffCompressionShortNames[6] = {"lzw",           "packbits", "deflate",
                                                       "adobe-deflate", "jpeg",     "none"};

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

}  // namespace

std::string SimplifiedName(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The degree sign is the two UTF-8 bytes C2 B0, and both are dropped, so "Rotate 90°"
    // simplifies to "rotate90".
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xB0) {
      ++i;  // "°"
      continue;
    }
    if (c != ' ' && c != '-' && c != '_') out += static_cast<char>(std::tolower(c));
  }
  return out;
}

bool ParseOutputFormatName(std::string_view text, TOutputFormat& format) {
  const std::string simple = SimplifiedName(text);
  for (const TFormatName& entry : kFormatNames) {
    if (simple == entry.Name) {
      format = entry.Format;
      return true;
    }
  }
  return false;
}

const char* OutputFormatName(TOutputFormat format) {
  for (const TFormatName& entry : kFormatNames)
    if (entry.Format == format) return entry.Name;
  // Reached only for a format value that is not in kFormatNames; such a value prints as jpeg.
  return "jpeg";
}

bool OutputFormatOfFileName(std::string_view file_name, TOutputFormat& format) {
  const std::string dotted = common::ExtractFileExt(std::string(file_name));
  // The extension needs a dot plus at least one character. A name ending in a bare dot, or with no
  // extension, gives false.
  if (dotted.size() < 2) return false;
  const std::string extension = AsciiLower(std::string_view(dotted).substr(1));
  for (const TFormatName& entry : kExtensions) {
    if (extension == entry.Name) {
      format = entry.Format;
      return true;
    }
  }
  return false;
}

bool ParseTiffCompressionName(std::string_view text, int32_t& index) {
  const std::string simple = SimplifiedName(text);
  for (int32_t i = 0; i < 6; ++i) {
    // The short names are simplified as well, so "adobe-deflate" is compared as "adobedeflate" and
    // "Adobe Deflate" matches it.
    if (simple == SimplifiedName(kTiffCompressionShortNames[i])) {
      index = i;
      return true;
    }
  }
  return false;
}

const char* TiffCompressionName(int32_t index) {
  return index >= 0 && index < 6 ? kTiffCompressionShortNames[index] : nullptr;
}

}  // namespace core
