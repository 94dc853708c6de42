/*
 * Parses the text values of the shared picture options into the numbers, flags and indices the
 * batch settings use. Each parser either fills its outputs and returns true, or sets `error` and
 * returns false. Integers go through ParseIntInRange, and percentages through ParsePercent with
 * the range of the setting they belong to. Names are compared after core::SimplifiedName. The
 * parsers that take a number or a percentage decide by the trailing '%' and add their own hint to
 * the error text.
 */
#include "cli/options.h"

#include <algorithm>
#include <cctype>
#include <iterator>

#include "cli/cli_common.h"
#include "core/format_names.h"
#include "core/setting_choices.h"
#include "gfx/kernels.h"

namespace cli {

// The all_of starts after a leading '-', so "-12" and "12" count as numbers. Any other character,
// including a '+', a space or a decimal point, does not.
bool IsNumber(const std::string& text) {
  return !text.empty() && std::all_of(text.begin() + (text[0] == '-' ? 1 : 0), text.end(),
                                      [](unsigned char c) { return std::isdigit(c); });
}

bool ParsePosition(const std::string& text, int32_t& position, std::string& error) {
  // A number is taken as an index and must be 0 to 6. A negative number such as "-1" therefore
  // gets the range error from ParseIntInRange rather than the unknown-name message.
  if (IsNumber(text)) {
    long long value = 0;
    if (!ParseIntInRange(text, 0, 6, value, error)) return false;
    position = static_cast<int32_t>(value);
    return true;
  }
  for (int32_t i = 0; i < 7; ++i) {
    // Both sides go through SimplifiedName, so any spelling that simplifies to the same form as
    // the table's name matches. The first match in table order wins.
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
    // The upper bound follows the kernel count, so adding a kernel widens the accepted indices
    // without a change here.
    if (!ParseIntInRange(text, 0, gfx::KernelCount() - 1, value, error)) return false;
    index = static_cast<int>(value);
    return true;
  }
  // FindKernel returns a negative index when no kernel has that name; only then is the error set.
  index = gfx::FindKernel(text);
  if (index >= 0) return true;
  error = "unknown resampler '" + text + "'; expected a name or an integer from 0 to " +
          std::to_string(gfx::KernelCount() - 1);
  return false;
}

bool ParseMaxSize(const std::string& text, int& width, int& height, std::string& error) {
  // The text is split at the first 'x' or 'X', so "800x600" gives 800 and 600. The error lists the
  // side range with the same Low and High that are checked below.
  const auto x = text.find_first_of("xX");
  long long w = 0, h = 0;
  const core::TIntRange& side = core::kResizeSideRange;
  if (x == std::string::npos) {
    error = "'" + text + "' is not a size; expected WxH with integers from " +
            std::to_string(side.Low) + " to " + std::to_string(side.High);
    return false;
  }
  // Width and height are written only after both sides pass. A failure in either side leaves the
  // caller's values unchanged, with the error from ParseIntInRange.
  if (!ParseIntInRange(text.substr(0, x), side.Low, side.High, w, error) ||
      !ParseIntInRange(text.substr(x + 1), side.Low, side.High, h, error))
    return false;
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return true;
}

bool ParseOffset(const std::string& text, int32_t& x, int32_t& y, std::string& error) {
  // The text is split at the first comma, so "-10,20" gives x = -10 and y = 20. Each half must
  // fall in kWatermarkOffsetRange.
  const auto comma = text.find(',');
  long long vx = 0, vy = 0;
  const core::TIntRange& range = core::kWatermarkOffsetRange;
  if (comma == std::string::npos) {
    error = "'" + text + "' is not an offset; expected X,Y with integers from " +
            std::to_string(range.Low) + " to " + std::to_string(range.High);
    return false;
  }
  // As in ParseMaxSize, x and y change only when both halves parse.
  if (!ParseIntInRange(text.substr(0, comma), range.Low, range.High, vx, error) ||
      !ParseIntInRange(text.substr(comma + 1), range.Low, range.High, vy, error))
    return false;
  x = static_cast<int32_t>(vx);
  y = static_cast<int32_t>(vy);
  return true;
}

namespace {

// The sixteen colours of HTML 4 and CSS, orange, and the British spelling of grey, as 0xRRGGBB.
struct NamedColor {
  const char* name;
  uint32_t rgb;
};
// The table accepts "gray" besides "grey", while kColorNameList names only "grey". Lookup uses
// exact comparison with the simplified input, in table order.
constexpr NamedColor kColorNames[] = {
    {"black", 0x000000},   {"white", 0xFFFFFF},  {"grey", 0x808080},   {"gray", 0x808080},
    {"silver", 0xC0C0C0},  {"red", 0xFF0000},    {"maroon", 0x800000}, {"orange", 0xFFA500},
    {"yellow", 0xFFFF00},  {"olive", 0x808000},  {"lime", 0x00FF00},   {"green", 0x008000},
    {"aqua", 0x00FFFF},    {"teal", 0x008080},   {"blue", 0x0000FF},   {"navy", 0x000080},
    {"fuchsia", 0xFF00FF}, {"purple", 0x800080},
};

// "12%" -> "12"; false when there is no '%' at the end.
bool StripPercent(const std::string& text, std::string& number) {
  if (text.empty() || text.back() != '%') return false;
  number = text.substr(0, text.size() - 1);
  return true;
}

// For example, a range of 1 to 50 with one decimal reads "a percentage from 1.0% to 50.0%",
// formatted by core::FormatDecimal.
std::string PercentRangeText(const core::TDecimalRange& range) {
  return "a percentage from " + core::FormatDecimal(range.Low, range.Decimals) + "% to " +
         core::FormatDecimal(range.High, range.Decimals) + "%";
}

}  // namespace

const char* const kColorNameList =
    "black, white, grey, silver, red, maroon, orange, yellow, olive, lime, green, aqua, teal, "
    "blue, navy, fuchsia, purple";

bool ParseColor(const std::string& text, uint32_t& color, std::string& error) {
  std::string hex = text;
  // The '#' is removed only from the copy used for hex. The name lookup below uses the original
  // text, so "#red" is rejected.
  if (!hex.empty() && hex[0] == '#') hex.erase(0, 1);
  uint32_t rgb = 0;
  // Hex is tried only for exactly six hex digits, so "#FFF" and "12345" fall through to the name
  // lookup. This check means std::stoul cannot throw here.
  if (hex.size() == 6 &&
      std::all_of(hex.begin(), hex.end(), [](unsigned char c) { return std::isxdigit(c); })) {
    rgb = static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
  } else {
    const std::string name = core::SimplifiedName(text);
    const auto* named = std::find_if(std::begin(kColorNames), std::end(kColorNames),
                                     [&name](const NamedColor& c) { return name == c.name; });
    if (named == std::end(kColorNames)) {
      error = "'" + text + "' is not a colour; expected #RRGGBB or a name: " + kColorNameList;
      return false;
    }
    rgb = named->rgb;
  }
  // Swaps the red and blue bytes, turning 0xRRGGBB into 0x00BBGGRR. For example, orange 0xFFA500
  // becomes 0x00A5FF.
  color = ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
  return true;
}

bool ParsePercent(const std::string& text, const core::TDecimalRange& range, double& percent,
                  std::string& error) {
  std::string number;
  double value = 0;
  // A missing '%' and an unreadable number give the same "not a percentage" message. A value
  // outside the range gets its own message, so ClampToRange only sees values already inside the
  // range.
  if (!StripPercent(text, number) || !core::ParseDecimal(number, value)) {
    error = "'" + text + "' is not a percentage; expected " + PercentRangeText(range);
    return false;
  }
  if (value < range.Low || value > range.High) {
    error = "'" + text + "' is out of range; expected " + PercentRangeText(range);
    return false;
  }
  percent = core::ClampToRange(value, range);
  return true;
}

bool ParseFontSize(const std::string& text, int32_t& points, bool& relative, double& percent,
                   std::string& error) {
  // A trailing '%' selects the relative branch, which leaves `points` untouched. Otherwise the
  // points branch leaves `percent` untouched. The error texts name both forms the option accepts.
  if (!text.empty() && text.back() == '%') {
    if (!ParsePercent(text, core::kWatermarkSizePercentRange, percent, error)) {
      error += " of the picture's shorter side";
      return false;
    }
    relative = true;
    return true;
  }
  long long value = 0;
  if (!ParseIntInRange(text, core::kWatermarkFontSizeRange.Low, core::kWatermarkFontSizeRange.High,
                       value, error)) {
    error += " (points) or " + PercentRangeText(core::kWatermarkSizePercentRange) +
             " of the picture's shorter side";
    return false;
  }
  points = static_cast<int32_t>(value);
  relative = false;
  return true;
}

bool ParseWatermarkScale(const std::string& text, bool& relative, double& percent,
                         std::string& error) {
  // "none" sets relative to false and leaves `percent` as the caller had it.
  if (core::SimplifiedName(text) == "none") {
    relative = false;
    return true;
  }
  if (!ParsePercent(text, core::kWatermarkImageScalePercentRange, percent, error)) {
    error += " of the picture's width, or none";
    return false;
  }
  relative = true;
  return true;
}

bool ParseMargin(const std::string& text, int32_t& pixels, bool& relative, double& percent,
                 std::string& error) {
  // Same split as ParseFontSize: '%' means a share of the shorter side in
  // kWatermarkMarginPercentRange, and anything else means pixels in kWatermarkMarginPixelsRange.
  if (!text.empty() && text.back() == '%') {
    if (!ParsePercent(text, core::kWatermarkMarginPercentRange, percent, error)) {
      error += " of the picture's shorter side";
      return false;
    }
    relative = true;
    return true;
  }
  long long value = 0;
  if (!ParseIntInRange(text, core::kWatermarkMarginPixelsRange.Low,
                       core::kWatermarkMarginPixelsRange.High, value, error)) {
    error += " (pixels) or " + PercentRangeText(core::kWatermarkMarginPercentRange) +
             " of the picture's shorter side";
    return false;
  }
  pixels = static_cast<int32_t>(value);
  relative = false;
  return true;
}

bool ParseStyle(const std::string& text, int32_t& style, std::string& error) {
  // `style` is reset before parsing. On failure it holds the bits of the words before the bad one.
  style = 0;
  size_t start = 0;
  // The loop runs while start <= size, so an empty text yields one empty word and style 0. "bold,"
  // ends with an empty word at start == size. Empty words, "regular" and "none" add nothing. For
  // example, "bold,italic" ORs fsBold and fsItalic.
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
  // The keywords are checked before numbers and transform names, so "none" and "exif" can never be
  // taken as a transform.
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
  // FindManualOrientation returns a negative index for an unknown name, which leads to the error
  // below.
  if (const int index = core::FindManualOrientation(text); index >= 0) {
    mode = OrientMode::kManual;
    transform = index;
    return true;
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
