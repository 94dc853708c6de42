// The records of a batch run: one settings object for the whole batch, one job per listed
// picture, stage messages posted by workers while they work, and one result per finished job.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace core {

enum TOutputFormat : int32_t { ofJPEG = 0, ofPNG = 1, ofBMP = 2, ofTIFF = 3 };

// Font style bits, as stored in settings files.
enum TFontStyleBits : int32_t {
  fsBold = 1,
  fsItalic = 2,
  fsUnderline = 4,
  fsStrikeOut = 8,
};

// The watermark font as a plain value: face name, size in points, colour as a Windows colour
// integer (0x00BBGGRR) and style bits.
struct TWatermarkFont {
  std::string Name = "Tahoma";
  int32_t Size = 8;
  uint32_t Color = 0xFFFFFF;
  int32_t Style = 0;

  bool operator==(const TWatermarkFont&) const = default;
};

// Watermark anchor positions (WatermarkPosition).
enum TWatermarkPosition : int32_t {
  wpTopLeft = 0,
  wpTopRight = 1,
  wpBottomLeft = 2,
  wpBottomRight = 3,
  wpCenter = 4,
  wpCenterTop = 5,
  wpCenterBottom = 6,
};
extern const char* const kWatermarkPositionNames[7];

// The range of a setting that takes decimals (a percentage): its limits and the decimals kept.
// The settings file, the window's spin boxes and the command line all take them from here.
struct TDecimalRange {
  double Low;
  double High;
  int Decimals;
};

// The text's em height (its font size in pixels) as % of the shorter side of the bitmap the
// watermark is drawn on.
inline constexpr TDecimalRange kWatermarkSizePercentRange{0.1, 100, 2};
// The picture watermark's width as % of the width of the bitmap it is drawn on.
inline constexpr TDecimalRange kWatermarkImageScalePercentRange{0.1, 100, 2};
// The margin as % of the shorter side of the bitmap.
inline constexpr TDecimalRange kWatermarkMarginPercentRange{0, 50, 2};
// The margin in pixels.
inline constexpr int32_t kWatermarkMarginPixelsLow = 0;
inline constexpr int32_t kWatermarkMarginPixelsHigh = 10000;

// The range of a whole-number setting, limits included.
struct TIntRange {
  int32_t Low;
  int32_t High;
};

inline constexpr TIntRange kWatermarkMarginPixelsRange{kWatermarkMarginPixelsLow,
                                                       kWatermarkMarginPixelsHigh};
// The text's size in points; larger sizes take the relative size.
inline constexpr TIntRange kWatermarkFontSizeRange{1, 750};
// Each of the two watermark offsets, in pixels.
inline constexpr TIntRange kWatermarkOffsetRange{-100, 100};
inline constexpr TIntRange kWatermarkOpacityRange{1, 255};
inline constexpr TIntRange kJPEGQualityRange{10, 100};
// Each side of the resize box; 0 leaves that side unlimited.
inline constexpr TIntRange kResizeSideRange{0, 1000000};
// Threads or files worked on at once when the user picks the number.
inline constexpr TIntRange kThreadCountRange{1, 64};

inline constexpr int32_t ClampToRange(int32_t value, const TIntRange& range) {
  return value < range.Low ? range.Low : value > range.High ? range.High : value;
}
inline constexpr bool InRange(long long value, const TIntRange& range) {
  return value >= range.Low && value <= range.High;
}

// `value` clamped into `range` and rounded to its decimals; NaN gives the low end.
double ClampToRange(double value, const TDecimalRange& range);

// A decimal number as the settings file and the command line write it: an optional minus sign,
// digits, and an optional '.' followed by digits ("3", "1.5", ".5"); nothing else, no blanks.
bool ParseDecimal(std::string_view text, double& value);

// `value` with at most `decimals` decimals and without trailing zeros: "3", "1.5", "0.25".
// Independent of the locale.
std::string FormatDecimal(double value, int decimals);

// Manual transforms (OrientationValue).
extern const char* const kManualOrientationNames[7];

// TIFF compression choices in list order and their encoder flags.
extern const char* const kTiffCompressionNames[6];
extern const int32_t kTiffCompressionFlags[6];

// One settings object per batch; read-only while the batch runs.
struct TProcessSettings {
  bool ChangeEXIF = false;
  bool Watermark = false;
  bool Resize = false;
  bool ChangeOrientation = false;
  std::string EXIFComment;
  std::string EXIFCopyright;
  std::string EXIFAuthor;
  std::string EXIFKeywords;
  std::string EXIFTitle;
  std::string EXIFSubject;
  std::string EXIFDescription;
  bool EXIFChangeComment = false;
  bool EXIFChangeCopyright = false;
  bool EXIFChangeAuthor = false;
  bool EXIFChangeKeywords = false;
  bool EXIFChangeTitle = false;
  bool EXIFChangeSubject = false;
  bool EXIFChangeDescription = false;
  int32_t ResizeWidth = 0;
  int32_t ResizeHeight = 0;
  int32_t ResizeResamplerIndex = 0;
  // A JPEG shrunk to half or less on both axes is decoded at a reduced scale (1/2, 1/4, 1/8)
  // that still leaves twice the target size, then resampled: faster, not the same pixels.
  bool FastJPEGDecoding = false;
  bool ApplyWaterMarkText = false;
  bool ApplyWatermarkImage = false;
  std::string WaterMarkText;
  TWatermarkFont WatermarkFont;
  bool WatermarkShadow = false;
  int32_t WatermarkPosition = 0;
  int32_t WatermarkXOffset = 0;
  int32_t WatermarkYOffset = 0;
  std::string WatermarkPictureFileName;
  uint8_t WatermarkAlpha = 0;
  // Off: the text is WatermarkFont.Size points at 96 DPI. On: its font size in pixels is
  // WatermarkSizePercent % of the shorter side of the bitmap it is drawn on.
  bool WatermarkSizeRelative = false;
  double WatermarkSizePercent = 3;
  // Off: the picture watermark is drawn pixel for pixel. On: it is resampled to
  // WatermarkImageScalePercent % of the bitmap's width, keeping its aspect ratio.
  bool WatermarkImageScaleRelative = false;
  double WatermarkImageScalePercent = 20;
  // How far a watermark at one of the six edge positions keeps from the edges it is placed at,
  // on top of the offsets: WatermarkMargin pixels, or WatermarkMarginPercent % of the bitmap's
  // shorter side when WatermarkMarginRelative is on.
  int32_t WatermarkMargin = 0;
  bool WatermarkMarginRelative = false;
  double WatermarkMarginPercent = 0;
  bool OrientationBasedOnEXIF = false;
  bool OrientationManually = false;
  int32_t OrientationValue = 0;
  TOutputFormat OutputFormat = ofJPEG;
  int32_t OutputFlags = 0;
};

// One job: the row's index, its input and its final output path.
struct TProcessItem {
  int32_t ID = 0;
  std::string InputFileName;
  std::string OutputFileName;
};

// The stage a worker reports (mtResizeing keeps its historical spelling).
enum TMessageType : int32_t {
  mtLoadingEXIF = 0,
  mtLoadingPicture = 1,
  mtChangingEXIF = 2,
  mtChangingOrientation = 3,
  mtResizeing = 4,
  mtWatermarking = 5,
  mtSaving = 6,
  mtCanceled = 7,
};

struct TProcessMessage {
  int32_t ID = 0;
  TMessageType MessageType = mtLoadingEXIF;
};

enum TProcessSuccess : int32_t { psError = 0, psOk = 1, psEXIFError = 2 };

struct TProcessResult {
  int32_t ID = 0;
  TProcessSuccess Success = psError;
  int64_t OldFileSize = -1;  // -1: the file does not exist or cannot be examined
  int64_t NewFileSize = -1;
  // Why the job failed (UTF-8, naming the stage: "cannot decode picture: ..."); empty on success.
  std::string Message;
  // Something that went wrong while the job went on (a watermark that was not drawn); UTF-8.
  std::string Warning;
};

// The output-format options as the window (or the command line) holds them.
struct TOutputOptions {
  int32_t JPEGQuality = 99;  // 10..100
  bool PNGBestCompression = true;
  bool PNGInterlaced = false;
  bool BMPRLE = false;
  int32_t TIFFCompressionIndex = 0;  // index into kTiffCompressionNames; -1 = no selection
};

// The encoder flags for an output format: JPEG quality; PNG 0/9 + 512 interlaced; BMP 0/1 RLE;
// TIFF by compression index (0 for no or an unknown selection).
int32_t EncodeOutputFlags(TOutputFormat format, const TOutputOptions& options);

// FreeImage's meaning of the flags EncodeOutputFlags makes. PNG: the zlib level in the low
// nibble (0 is zlib's default) and the interlace bit. BMP: run-length encoding.
inline constexpr int32_t kPNGFlagLevelMask = 0x0F;
inline constexpr int32_t kPNGFlagBestCompression = 9;
inline constexpr int32_t kPNGFlagInterlaced = 0x200;
inline constexpr int32_t kBMPFlagRLE = 1;

// The index into kTiffCompressionNames of TIFF encoder flags, or -1 for flags of no list item.
int32_t TiffCompressionIndexOfFlags(int32_t flags);

// FreeImage format number of an output format (PNG 13, BMP 0, TIFF 18, anything else JPEG 2).
int FreeImageTypeOf(TOutputFormat format);

// ".jpg", ".png", ".bmp", ".tiff" (anything else ".jpg").
const char* OutputExtension(TOutputFormat format);

}  // namespace core
