/*
 * Builds the human-readable summary of a batch. One helper per settings group turns a
 * TProcessSettings into a short phrase, and DescribeSettings joins those phrases into indented
 * lines under "Settings:", adding the output folder and renaming from TBatchListOptions.
 * BatchCountsText sums up how the files of a batch ended. The helpers share no state and can be
 * called in any order. The resize, Exif and watermark helpers fall back to a fixed word such as
 * "off" or "unchanged" when their group is switched off.
 */
#include "core/settings_text.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/format_names.h"
#include "gfx/kernels.h"

namespace core {

namespace {

// Single quotes show where user-entered text begins and ends, so an empty or space-padded value
// stays visible. Quotes inside the text are not escaped.
std::string Quoted(const std::string& text) {
  return "'" + text + "'";
}

std::string FormatText(const TProcessSettings& s) {
  // What OutputFlags means depends on the format: a quality number for JPEG, bit flags for PNG and
  // BMP, and flags that map to a compression index for TIFF.
  std::string text = OutputFormatName(s.OutputFormat);
  switch (s.OutputFormat) {
    case ofJPEG:
      text += ", quality " + std::to_string(s.OutputFlags);
      break;
    case ofPNG:
      // Only the level bits are compared, so an interlace bit set alongside them does not hide
      // "best compression".
      text += (s.OutputFlags & kPNGFlagLevelMask) == kPNGFlagBestCompression
                  ? ", best compression"
                  : ", default compression";
      if ((s.OutputFlags & kPNGFlagInterlaced) != 0) text += ", interlaced";
      break;
    case ofBMP:
      if ((s.OutputFlags & kBMPFlagRLE) != 0) text += ", RLE";
      break;
    case ofTIFF: {
      const int32_t index = TiffCompressionIndexOfFlags(s.OutputFlags);
      // A negative index and a null name both end up as "library default".
      const char* name = index < 0 ? nullptr : TiffCompressionName(index);
      text += std::string(", ") + (name != nullptr ? name : "library default") + " compression";
      break;
    }
  }
  return text;
}

std::string OrientationText(const TProcessSettings& s) {
  // With orientation left alone, the wording depends on whether the output format is JPEG or TIFF,
  // the two formats this text treats as keeping the EXIF tag.
  if (!s.ChangeOrientation)
    return s.OutputFormat == ofJPEG || s.OutputFormat == ofTIFF
               ? "unchanged (the EXIF orientation is kept)"
               : "turned upright by each file's EXIF orientation (the format keeps no tag)";
  if (s.OrientationBasedOnEXIF) return "by each file's EXIF orientation";
  // The seven manual names are indexed 0 to 6. Any other value gives empty text, which leaves the
  // "orientation:" line blank.
  if (s.OrientationValue >= 0 && s.OrientationValue < 7)
    return kManualOrientationNames[s.OrientationValue];
  return {};
}

std::string ResizeText(const TProcessSettings& s) {
  if (!s.Resize) return "off";
  const std::vector<std::string>& kernels = gfx::KernelListItems();
  std::string text =
      "to fit " + std::to_string(s.ResizeWidth) + "x" + std::to_string(s.ResizeHeight) + " with " +
      (s.ResizeResamplerIndex >= 0 && static_cast<size_t>(s.ResizeResamplerIndex) < kernels.size()
           ? kernels[static_cast<size_t>(s.ResizeResamplerIndex)]
           : "kernel " + std::to_string(s.ResizeResamplerIndex));
  if (s.FastJPEGDecoding) text += ", fast JPEG decoding";
  return text;
}

std::string ExifText(const TProcessSettings& s) {
  // The table binds each change flag to its label and, by reference, to the settings' string, so
  // the loop below needs no copies.
  const struct {
    bool change;
    const char* name;
    const std::string& value;
  } fields[] = {
      {s.EXIFChangeComment, "comment", s.EXIFComment},
      {s.EXIFChangeCopyright, "copyright", s.EXIFCopyright},
      {s.EXIFChangeAuthor, "author", s.EXIFAuthor},
      {s.EXIFChangeKeywords, "keywords", s.EXIFKeywords},
      {s.EXIFChangeTitle, "title", s.EXIFTitle},
      {s.EXIFChangeSubject, "subject", s.EXIFSubject},
      {s.EXIFChangeDescription, "description", s.EXIFDescription},
  };
  std::string text;
  for (const auto& field : fields) {
    // With the master ChangeEXIF switch off, every field is skipped and the result is "unchanged".
    if (!s.ChangeEXIF || !field.change) continue;
    if (!text.empty()) text += ", ";
    // An empty value means the field will be cleared. For example, comment "Hi" with an empty
    // author gives "comment 'Hi', author removed".
    text += std::string(field.name) + " " +
            (field.value.empty() ? std::string("removed") : Quoted(field.value));
  }
  return text.empty() ? "unchanged" : text;
}

std::string WatermarkText(const TProcessSettings& s) {
  if (!s.Watermark || (!s.ApplyWaterMarkText && !s.ApplyWatermarkImage)) return "off";
  std::string text;
  // Text takes precedence when both kinds are set, the same order WatermarkBitmap follows when
  // drawing.
  if (s.ApplyWaterMarkText) {
    char color[8];
    const uint32_t c = s.WatermarkFont.Color;
    // The low byte of the colour is red, so 0x0000FF prints as "#FF0000". The buffer holds '#',
    // six hex digits and the terminator.
    std::snprintf(color, sizeof color, "#%02X%02X%02X", c & 0xFF, (c >> 8) & 0xFF,
                  (c >> 16) & 0xFF);
    const std::string size =
        s.WatermarkSizeRelative ? FormatDecimal(s.WatermarkSizePercent, 2) + "% of the shorter side"
                                : std::to_string(s.WatermarkFont.Size) + " pt";
    text += "text " + Quoted(s.WaterMarkText) + " in " + s.WatermarkFont.Name + " " + size + " " +
            color + (s.WatermarkShadow ? " with shadow" : "");
  } else {
    text += "picture " + s.WatermarkPictureFileName;
    if (s.WatermarkImageScaleRelative)
      text += " at " + FormatDecimal(s.WatermarkImageScalePercent, 2) + "% of the width";
  }
  // The clamp keeps the index inside the seven names. For example, 9 shows as position 6.
  const int position = std::clamp(s.WatermarkPosition, 0, 6);
  text += ", " + std::string(kWatermarkPositionNames[position]);
  // A margin is listed only when it is positive in the active unit. A zero margin leaves the
  // phrase out.
  if (s.WatermarkMarginRelative && s.WatermarkMarginPercent > 0)
    text += ", margin " + FormatDecimal(s.WatermarkMarginPercent, 2) + "% of the shorter side";
  else if (!s.WatermarkMarginRelative && s.WatermarkMargin > 0)
    text += ", margin " + std::to_string(s.WatermarkMargin) + " px";
  text += ", offset " + std::to_string(s.WatermarkXOffset) + "," +
          std::to_string(s.WatermarkYOffset) + ", opacity " + std::to_string(s.WatermarkAlpha);
  return text;
}

}  // namespace

std::string DescribeSettings(const TProcessSettings& settings, const TBatchListOptions& options) {
  std::string text = "Settings:\n  output folder: " + options.OutputFolder + "\n";
  text += "  format: " + FormatText(settings) + "\n";
  text += "  orientation: " + OrientationText(settings) + "\n";
  text += "  resize: " + ResizeText(settings) + "\n";
  text += "  exif: " + ExifText(settings) + "\n";
  text += "  watermark: " + WatermarkText(settings) + "\n";
  text += "  rename: ";
  text += options.RenameFiles ? Quoted(options.FileNameTemplate) + ", numbers from " +
                                    std::to_string(options.StartIndexingFrom)
                              : std::string("off");
  return text + "\n";
}

std::string BatchCountsText(const TBatchCounts& counts) {
  // The four counts are always listed, even when they are zero.
  std::string text = std::to_string(counts.Ok) + " OK, " + std::to_string(counts.Errors) +
                     " failed, " + std::to_string(counts.EXIFErrors) + " with EXIF errors, " +
                     std::to_string(counts.Kept) + " kept";
  // Cancelled and waiting files are reported together. For example, 3 cancelled and 2 waiting give
  // ", 5 not processed"; when both are zero the phrase is omitted.
  if (counts.Canceled + counts.Waiting > 0)
    text += ", " + std::to_string(counts.Canceled + counts.Waiting) + " not processed";
  return text;
}

}  // namespace core
