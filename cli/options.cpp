#include "cli/options.h"

#include <algorithm>
#include <cctype>

#include "cli/cli_common.h"
#include "core/format_names.h"
#include "gfx/kernels.h"

namespace cli {

bool IsNumber(const std::string& text) {
  return !text.empty() && std::all_of(text.begin() + (text[0] == '-' ? 1 : 0), text.end(),
                                      [](unsigned char c) { return std::isdigit(c); });
}

bool ParsePosition(const std::string& text, int32_t& position, std::string& error) {
  if (IsNumber(text)) {
    long long value = 0;
    if (!ParseIntInRange(text, 0, 6, value, error)) return false;
    position = static_cast<int32_t>(value);
    return true;
  }
  for (int32_t i = 0; i < 7; ++i) {
    if (core::SimplifiedName(text) == core::SimplifiedName(core::kWatermarkPositionNames[i])) {
      position = i;
      return true;
    }
  }
  error = "unknown position '" + text +
          "'; expected Top Left, Top Right, Bottom Left, Bottom Right, Center, Center Top, "
          "Center Bottom or 0 to 6";
  return false;
}

bool ParseResampler(const std::string& text, int& index, std::string& error) {
  if (IsNumber(text)) {
    long long value = 0;
    if (!ParseIntInRange(text, 0, gfx::KernelCount() - 1, value, error)) return false;
    index = static_cast<int>(value);
    return true;
  }
  index = gfx::FindKernel(text);
  if (index >= 0) return true;
  error = "unknown resampler '" + text + "'; expected a name or an integer from 0 to " +
          std::to_string(gfx::KernelCount() - 1);
  return false;
}

bool ParseMaxSize(const std::string& text, int& width, int& height, std::string& error) {
  const auto x = text.find_first_of("xX");
  long long w = 0, h = 0;
  if (x == std::string::npos) {
    error = "'" + text + "' is not a size; expected WxH with integers from 0 to 1000000";
    return false;
  }
  if (!ParseIntInRange(text.substr(0, x), 0, 1000000, w, error) ||
      !ParseIntInRange(text.substr(x + 1), 0, 1000000, h, error))
    return false;
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return true;
}

bool ParseOffset(const std::string& text, int32_t& x, int32_t& y, std::string& error) {
  const auto comma = text.find(',');
  long long vx = 0, vy = 0;
  if (comma == std::string::npos) {
    error = "'" + text + "' is not an offset; expected X,Y with integers from -100 to 100";
    return false;
  }
  if (!ParseIntInRange(text.substr(0, comma), -100, 100, vx, error) ||
      !ParseIntInRange(text.substr(comma + 1), -100, 100, vy, error))
    return false;
  x = static_cast<int32_t>(vx);
  y = static_cast<int32_t>(vy);
  return true;
}

bool ParseColor(const std::string& text, uint32_t& color, std::string& error) {
  std::string hex = text;
  if (!hex.empty() && hex[0] == '#') hex.erase(0, 1);
  if (hex.size() != 6 ||
      !std::all_of(hex.begin(), hex.end(), [](unsigned char c) { return std::isxdigit(c); })) {
    error = "'" + text + "' is not a colour; expected #RRGGBB";
    return false;
  }
  const uint32_t rgb = static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
  color = ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
  return true;
}

bool ParseStyle(const std::string& text, int32_t& style, std::string& error) {
  style = 0;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find(',', start), text.size());
    const std::string word = core::SimplifiedName(text.substr(start, end - start));
    if (word == "bold") {
      style |= core::fsBold;
    } else if (word == "italic") {
      style |= core::fsItalic;
    } else if (word == "underline") {
      style |= core::fsUnderline;
    } else if (word == "strikeout") {
      style |= core::fsStrikeOut;
    } else if (!word.empty() && word != "regular" && word != "none") {
      error = "unknown font style '" + text.substr(start, end - start) +
              "'; expected bold, italic, underline or strikeout";
      return false;
    }
    start = end + 1;
  }
  return true;
}

bool ParseOrientation(const std::string& text, OrientMode& mode, int& transform,
                      std::string& error) {
  const std::string simple = core::SimplifiedName(text);
  if (simple == "exif") {
    mode = OrientMode::kExif;
    return true;
  }
  if (simple == "none") {
    mode = OrientMode::kNone;
    return true;
  }
  if (IsNumber(text)) {
    long long value = 0;
    if (!ParseIntInRange(text, 0, 6, value, error)) return false;
    mode = OrientMode::kManual;
    transform = static_cast<int>(value);
    return true;
  }
  for (int i = 0; i < 7; ++i) {
    // Item 5 is spelt "hotizontal" in the list; the right spelling works too.
    std::string item = core::SimplifiedName(core::kManualOrientationNames[i]);
    if (const auto typo = item.find("hotizontal"); typo != std::string::npos)
      item.replace(typo, 10, "horizontal");
    std::string given = simple;
    if (const auto typo = given.find("hotizontal"); typo != std::string::npos)
      given.replace(typo, 10, "horizontal");
    if (given == item) {
      mode = OrientMode::kManual;
      transform = i;
      return true;
    }
  }
  error = "unknown orientation '" + text +
          "'; expected exif, none, an integer from 0 to 6 or a transform name such as "
          "'Rotate 90'";
  return false;
}

bool ParseOutputFormat(const std::string& text, core::TOutputFormat& format, std::string& error) {
  if (core::ParseOutputFormatName(text, format)) return true;
  error = "unknown format '" + text + "'; expected " + core::kOutputFormatNameList;
  return false;
}

bool ParseTiffCompression(const std::string& text, int32_t& index, std::string& error) {
  if (core::ParseTiffCompressionName(text, index)) return true;
  error = "unknown TIFF compression '" + text + "'; expected " + core::kTiffCompressionNameList;
  return false;
}

}  // namespace cli
