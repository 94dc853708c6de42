// Option values shared by the commands that take the batch's picture options (preview, process):
// positions, resamplers, sizes, offsets, colours, font styles, orientations and output formats.
// Each parser fills its value and returns true, or returns false with a message that names what
// was accepted.
#pragma once

#include <cstdint>
#include <string>

#include "core/process_types.h"

namespace cli {

// An optional minus sign and decimal digits.
bool IsNumber(const std::string& text);

// A position name (Top Left ... Center Bottom) or 0 to 6.
bool ParsePosition(const std::string& text, int32_t& position, std::string& error);

// A kernel name (Box ... Hermite) or its index.
bool ParseResampler(const std::string& text, int& index, std::string& error);

// "WxH", each side in core::kResizeSideRange (0: no limit on that side).
bool ParseMaxSize(const std::string& text, int& width, int& height, std::string& error);

// "X,Y", each in core::kWatermarkOffsetRange.
bool ParseOffset(const std::string& text, int32_t& x, int32_t& y, std::string& error);

// "#RRGGBB" (the # optional) or a colour name (black, white, grey, red, ...: kColorNameList) as
// a Windows colour 0x00BBGGRR.
bool ParseColor(const std::string& text, uint32_t& color, std::string& error);
extern const char* const kColorNameList;

// "P%" with P a decimal number inside `range` (rounded to its decimals).
bool ParsePercent(const std::string& text, const core::TDecimalRange& range, double& percent,
                  std::string& error);

// The text size: points in core::kWatermarkFontSizeRange ("12"; `relative` false), or the font size
// in pixels as a percentage of the picture's shorter side ("3%"; `relative` true, `percent` set).
bool ParseFontSize(const std::string& text, int32_t& points, bool& relative, double& percent,
                   std::string& error);

// The picture watermark's width as a percentage of the picture's ("20%"), or "none" for its own
// size (`relative` false).
bool ParseWatermarkScale(const std::string& text, bool& relative, double& percent,
                         std::string& error);

// The margin: pixels ("12"; `relative` false), or a percentage of the picture's shorter side
// ("1.5%"; `relative` true, `percent` set).
bool ParseMargin(const std::string& text, int32_t& pixels, bool& relative, double& percent,
                 std::string& error);

// Comma-separated bold, italic, underline, strikeout (or regular/none) as core::TFontStyleBits.
bool ParseStyle(const std::string& text, int32_t& style, std::string& error);

// How a picture is turned: not at all, by its EXIF orientation, or by a manual transform.
enum class OrientMode { kNone, kExif, kManual };
// "none", "exif", a transform 0 to 6 or its item name ("Rotate 90°", "mirror horizontal").
bool ParseOrientation(const std::string& text, OrientMode& mode, int& transform,
                      std::string& error);

// An output format by any name of core/format_names.h.
bool ParseOutputFormat(const std::string& text, core::TOutputFormat& format, std::string& error);

// A TIFF compression by any name of core/format_names.h, as the index of the compression list.
bool ParseTiffCompression(const std::string& text, int32_t& index, std::string& error);

}  // namespace cli
