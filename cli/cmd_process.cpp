// quillmark-cli process [OPTION]... FILE...: the batch job of the main window from a terminal.
// The options start from the window's own settings file (or --settings FILE, or --defaults),
// the command line changes them, and the batch driver runs the files through the pipeline.
#include <getopt.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "cli/process_ui.h"
#include "common/helpers.h"
#include "common/input_file.h"
#include "common/settings_file.h"
#include "core/batch_driver.h"
#include "core/batch_profile.h"
#include "core/format_names.h"
#include "core/input_files.h"
#include "core/naming.h"
#include "core/output_plan.h"
#include "core/pipeline.h"
#include "core/settings_checks.h"
#include "gfx/kernels.h"
#include "imageio/freeimage_guard.h"
#include "imageio/freeimage_loader.h"

namespace cli {

namespace {

constexpr const char* kUsage = "Usage: quillmark-cli process [OPTION]... FILE...";

void PrintHelp() {
  std::printf(
      "%s\n"
      "Process photos into an output folder as the main window's \"Process\" button\n"
      "does: change Exif text fields, turn, shrink, watermark, rename and convert\n"
      "them. The options start from the window's settings file; the ones given here\n"
      "change them for this run.\n"
      "\n"
      "Where the options come from:\n"
      "      --settings=FILE        read the options from FILE instead of the\n"
      "                               window's file\n"
      "      --defaults             start from the built-in defaults instead\n"
      "\n"
      "Output:\n"
      "  -o, --output=DIR           the output folder (created when missing)\n"
      "      --format=FORMAT        jpeg, png, bmp or tiff\n"
      "      --quality=N            JPEG quality, 10 to 100\n"
      "      --png-best, --no-png-best\n"
      "                             best PNG compression (on by default)\n"
      "      --png-interlaced       interlaced PNG\n"
      "      --bmp-rle              run-length encoded BMP\n"
      "      --tiff-compression=C   lzw, packbits, deflate, adobe-deflate, jpeg or\n"
      "                               none\n"
      "      --rename=TEMPLATE      name the outputs by TEMPLATE (no '/'): {o} the\n"
      "                               input's name without extension, {n} the file\n"
      "                               number (4 digits or more), {e} the input's\n"
      "                               extension with its dot (.JPG); the output\n"
      "                               format's extension then replaces all from the\n"
      "                               name's last dot, so {e} at the end keeps names\n"
      "                               with dots whole; e.g. {o}_{n}{e}\n"
      "      --start=N              number of the first file (default 1)\n"
      "\n"
      "Exif (each turns on \"Change EXIF information\" and its field; an empty TEXT\n"
      "removes the field; copyright and description take ASCII only):\n"
      "      --exif-comment=TEXT, --exif-copyright=TEXT, --exif-author=TEXT,\n"
      "      --exif-keywords=TEXT, --exif-title=TEXT, --exif-subject=TEXT,\n"
      "      --exif-description=TEXT\n"
      "\n"
      "Picture:\n"
      "      --orient=MODE          exif (by each file's EXIF orientation), none, or\n"
      "                               a transform 0 to 6 or its name: 0 mirror\n"
      "                               horizontal, 1 rotate 180, 2 mirror vertical,\n"
      "                               3 mirror horizontal and rotate 270, 4 rotate\n"
      "                               90, 5 mirror horizontal and rotate 90,\n"
      "                               6 rotate 270 (clockwise). Without it, JPEG\n"
      "                               and TIFF outputs keep the orientation tag and\n"
      "                               PNG and BMP outputs are turned upright\n"
      "      --resize=WxH           shrink to fit W x H, keeping the aspect ratio;\n"
      "                               never enlarges. The box and the watermark\n"
      "                               apply to each picture as it is displayed\n"
      "      --resampler=KERNEL     name or index 0 to 13: Box, Linear, Cosine,\n"
      "                               Spline, Cubic, Mitchell, Albrecht, Lanczos,\n"
      "                               Gaussian, Blackman, Hann, Hamming, Sinsh,\n"
      "                               Hermite\n"
      "      --fast                 fast JPEG decoding when shrinking: a JPEG shrunk\n"
      "                               to half or less is decoded at a reduced scale\n"
      "                               first\n"
      "      --watermark-text=TEXT  draw TEXT as the watermark\n"
      "      --watermark-image=FILE draw the picture FILE (PNG with alpha works\n"
      "                               best)\n"
      "      --font=NAME            face of the text (an installed font)\n"
      "      --font-size=PT         size in points, 1 to 750\n"
      "      --font-size=P%%         size that follows the picture: the font size in\n"
      "                               pixels (the em a point size sets) is P %% of\n"
      "                               the picture's shorter side, 0.1 to 100, at\n"
      "                               most 1000 pixels\n"
      "      --font-color=COLOUR    colour of the text: #RRGGBB or a name (black,\n"
      "                               white, grey, red, blue, ...)\n"
      "      --font-style=LIST      comma-separated: bold, italic, underline,\n"
      "                               strikeout\n"
      "      --shadow, --no-shadow  one-pixel black shadow under the text\n"
      "      --position=POS         Top Left, Top Right, Bottom Left, Bottom Right,\n"
      "                               Center, Center Top, Center Bottom, or 0 to 6\n"
      "      --watermark-scale=P%%   draw the picture P %% as wide as the picture it\n"
      "                               marks, 0.1 to 100, keeping its aspect ratio;\n"
      "                               none: pixel for pixel\n"
      "      --margin=N|P%%          keep a watermark at an edge position N pixels\n"
      "                               (0 to 10000) or P %% of the picture's shorter\n"
      "                               side (0 to 50) from the edges it sits at\n"
      "                               (Center has none)\n"
      "      --offset=X,Y           shift in pixels, each -100 to 100, added to the\n"
      "                               margin\n"
      "      --opacity=N            1 (faint) to 255 (opaque)\n"
      "\n"
      "Running:\n"
      "  -j, --jobs=N               files worked on at once, 1 to 64 (default:\n"
      "                               processors)\n"
      "      --overwrite=WHEN       when an output exists: ask (default on a\n"
      "                               terminal, else keep), all (overwrite), keep,\n"
      "                               or cancel the batch\n"
      "      --replace-originals    let 'all' replace a file that is its own input\n"
      "      --dry-run              print the settings in effect and each planned\n"
      "                               output name, whether it exists, and which\n"
      "                               inputs cannot be read; write nothing\n"
      "  -r, --recursive            a FILE that is a folder stands for the pictures\n"
      "                               under it (hidden files and folders skipped)\n"
      "      --files-from=LIST      also process the files named in LIST, one per\n"
      "                               line ('-': standard input)\n"
      "  -0, --null                 names in LIST end with a NUL byte, not a line\n"
      "                               break\n"
      "      --json                 one JSON object per file on standard output\n"
      "                               (input, output, status, reason, warning,\n"
      "                               old_size, new_size); the lines for people go\n"
      "                               to standard error\n"
      "  -q, --quiet                print only the files that failed\n"
      "  -h, --help                 show this help and exit\n"
      "\n"
      "Ctrl-C cancels: files in progress stop at their next stage and nothing\n"
      "half-written stays; a second Ctrl-C stops at once (after any output being\n"
      "written is complete).\n"
      "\n"
      "Watermark sizes and margins in %% are of each output picture, after --resize.\n"
      "\n"
      "Examples:\n"
      "  quillmark-cli process -o web --resize 1600x1600 --quality 85 *.jpg\n"
      "      shrink the photos for the web into the folder web/\n"
      "  quillmark-cli process -o out --exif-copyright='(c) 2024 Jane' \\\n"
      "      --watermark-text='Jane Doe' --position='Bottom Right' -r ~/Pictures/trip\n"
      "      sign every picture below a folder, in Exif and on the picture\n"
      "  quillmark-cli process -o out --watermark-text='(c) Jane' --font-size=3%% \\\n"
      "      --font-color=black --margin=1.5%% *.jpg\n"
      "      a signature of the same size and distance from the edge on every photo,\n"
      "      large or small\n"
      "  find . -name '*.JPG' -print0 | quillmark-cli process -o out --orient=exif \\\n"
      "      --files-from=- -0 --json > result.json\n"
      "      turn photos upright by their Exif orientation; a JSON line per file\n"
      "\n"
      "Exit status: 0 every file OK, 1 a file failed or was kept, 2 bad usage,\n"
      "130 cancelled.\n",
      kUsage);
}

enum class Overwrite { kAsk, kAll, kKeep, kCancel };

// What the command line changes in the loaded options.
struct Overrides {
  std::optional<std::string> settings_file;
  bool defaults = false;
  std::optional<std::string> output;
  std::array<std::optional<std::string>, 7> exif;  // comment ... description, in that order
  std::optional<OrientMode> orient;
  int transform = 0;
  std::optional<std::pair<int, int>> resize;
  std::optional<int> resampler;
  bool fast = false;
  std::optional<std::string> watermark_text;
  std::optional<std::string> watermark_image;
  std::optional<std::string> font;
  std::optional<int32_t> font_size;
  std::optional<double> font_size_percent;
  std::optional<double> watermark_scale;  // NaN: none, the picture's own size
  std::optional<int32_t> margin;
  std::optional<double> margin_percent;
  std::optional<uint32_t> font_color;
  std::optional<int32_t> font_style;
  std::optional<bool> shadow;
  std::optional<int32_t> position;
  std::optional<std::pair<int32_t, int32_t>> offset;
  std::optional<int32_t> opacity;
  std::optional<std::string> rename;
  std::optional<int32_t> start;
  std::optional<core::TOutputFormat> format;
  std::optional<int32_t> quality;
  std::optional<bool> png_best;
  bool png_interlaced = false;
  bool bmp_rle = false;
  std::optional<int32_t> tiff_compression;
  int jobs = 0;  // 0: one per processor
  Overwrite overwrite = Overwrite::kAsk;
  bool dry_run = false;
  bool json = false;
  bool recursive = false;
  std::optional<std::string> files_from;
  bool nul_separated = false;
  bool replace_originals = false;
  bool quiet = false;
};

// The option that sets an Exif field, for messages about its text.
const char* ExifOptionName(core::TExifTextField field) {
  switch (field) {
    case core::etComment:
      return "--exif-comment";
    case core::etCopyright:
      return "--exif-copyright";
    case core::etAuthor:
      return "--exif-author";
    case core::etKeywords:
      return "--exif-keywords";
    case core::etTitle:
      return "--exif-title";
    case core::etSubject:
      return "--exif-subject";
    case core::etDescription:
      return "--exif-description";
  }
  return "--exif";
}

void Apply(const Overrides& o, core::TBatchProfile& p) {
  if (o.output) p.EditOutputFolder = *o.output;
  const std::array<std::pair<bool core::TBatchProfile::*, std::string core::TBatchProfile::*>, 7>
      exif_fields = {{
          {&core::TBatchProfile::CheckBoxEXIFComment, &core::TBatchProfile::EditEXIFComment},
          {&core::TBatchProfile::CheckBoxEXIFCopyright, &core::TBatchProfile::EditEXIFCopyright},
          {&core::TBatchProfile::CheckBoxEXIFAuthor, &core::TBatchProfile::EditEXIFAuthor},
          {&core::TBatchProfile::CheckBoxEXIFKeywords, &core::TBatchProfile::EditEXIFKeywords},
          {&core::TBatchProfile::CheckBoxEXIFTitle, &core::TBatchProfile::EditEXIFTitle},
          {&core::TBatchProfile::CheckBoxEXIFSubject, &core::TBatchProfile::EditEXIFSubject},
          {&core::TBatchProfile::CheckBoxEXIFDescription,
           &core::TBatchProfile::EditEXIFDescription},
      }};
  for (size_t i = 0; i < exif_fields.size(); ++i) {
    if (!o.exif[i]) continue;
    p.CheckBoxChangeEXIF = true;
    p.*exif_fields[i].first = true;
    p.*exif_fields[i].second = *o.exif[i];
  }
  if (o.orient) {
    p.CheckBoxChangeOrientation = *o.orient != OrientMode::kNone;
    if (*o.orient == OrientMode::kExif) {
      p.RadioButtonChangeOrientationOnEXIF = true;
      p.RadioButtonOrientationManual = false;
    } else if (*o.orient == OrientMode::kManual) {
      p.RadioButtonChangeOrientationOnEXIF = false;
      p.RadioButtonOrientationManual = true;
      p.ComboBoxManualOrientation = o.transform;
    }
  }
  if (o.resize) {
    p.CheckBoxResizeImages = true;
    p.SpinEditResizeWidth = o.resize->first;
    p.SpinEditResizeHeight = o.resize->second;
  }
  if (o.resampler) p.ComboBoxResizeResampler = *o.resampler;
  if (o.fast) p.CheckBoxFastJPEGDecoding = true;
  if (o.watermark_text) {
    p.CheckBoxWatermark = true;
    p.RadioButtonWaterMarkText = true;
    p.RadioButtonWatermarkImage = false;
    p.EditWaterMarkText = *o.watermark_text;
  }
  if (o.watermark_image) {
    p.CheckBoxWatermark = true;
    p.RadioButtonWaterMarkText = false;
    p.RadioButtonWatermarkImage = true;
    p.EditWaterMarkImage = *o.watermark_image;
  }
  if (o.font) p.WatermarkFontName = *o.font;
  if (o.font_size) {
    p.WatermarkFontSize = *o.font_size;
    p.CheckBoxWatermarkSizeRelative = false;
  }
  if (o.font_size_percent) {
    p.CheckBoxWatermarkSizeRelative = true;
    p.SpinEditWatermarkSizePercent = *o.font_size_percent;
  }
  if (o.watermark_scale) {
    p.CheckBoxWatermarkImageScale = !std::isnan(*o.watermark_scale);
    if (p.CheckBoxWatermarkImageScale) p.SpinEditWatermarkImageScalePercent = *o.watermark_scale;
  }
  if (o.margin) {
    p.WatermarkMarginRelative = false;
    p.SpinEditWatermarkMargin = *o.margin;
  }
  if (o.margin_percent) {
    p.WatermarkMarginRelative = true;
    p.SpinEditWatermarkMarginPercent = *o.margin_percent;
  }
  if (o.font_color) p.WatermarkFontColor = static_cast<int32_t>(*o.font_color);
  if (o.font_style) p.WatermarkFontStyle = *o.font_style;
  if (o.shadow) p.CheckBoxWatermarkShadow = *o.shadow;
  if (o.position) p.ComboBoxWatermarkPosition = *o.position;
  if (o.offset) {
    p.SpinEditWatermarkXOffset = o.offset->first;
    p.SpinEditWatermarkYOffset = o.offset->second;
  }
  if (o.opacity) p.SpinEditOpacity = *o.opacity;
  if (o.rename) {
    p.CheckBoxRenameFileNames = true;
    p.EditFileNameTemplate = *o.rename;
  }
  if (o.start) p.SpinEditStartIndexingFrom = *o.start;
  if (o.format) {
    p.RadioButtonOutputJPEG = *o.format == core::ofJPEG;
    p.RadioButtonPNG = *o.format == core::ofPNG;
    p.RadioButtonOutputBMP = *o.format == core::ofBMP;
    p.RadioButtonOutputTIFF = *o.format == core::ofTIFF;
  }
  if (o.quality) p.TrackBarJPEGCompression = *o.quality;
  if (o.png_best) p.CheckBoxPNGBestCompression = *o.png_best;
  if (o.png_interlaced) p.CheckBoxPNGInterlaced = true;
  if (o.bmp_rle) p.CheckBoxBMPRLE = true;
  if (o.tiff_compression) p.ComboBoxTIFFCompressionMode = *o.tiff_compression;
}

std::string Quoted(const std::string& text) {
  return "'" + text + "'";
}

// The options the batch would run with, once, for a dry run: where they came from is easy to
// lose between a settings file and the command line.
std::string EffectiveSettingsText(const core::TProcessSettings& s,
                                  const core::TBatchListOptions& options) {
  std::string text = "Settings:\n  output folder: " + options.OutputFolder + "\n  format: ";
  text += core::OutputFormatName(s.OutputFormat);
  switch (s.OutputFormat) {
    case core::ofJPEG:
      text += ", quality " + std::to_string(s.OutputFlags);
      break;
    case core::ofPNG:
      text += (s.OutputFlags & 0x0F) == 9 ? ", best compression" : ", default compression";
      if ((s.OutputFlags & 0x200) != 0) text += ", interlaced";
      break;
    case core::ofBMP:
      if ((s.OutputFlags & 1) != 0) text += ", RLE";
      break;
    case core::ofTIFF: {
      const auto* flag = std::find(std::begin(core::kTiffCompressionFlags),
                                   std::end(core::kTiffCompressionFlags), s.OutputFlags);
      const char* name = flag == std::end(core::kTiffCompressionFlags)
                             ? nullptr
                             : core::TiffCompressionName(static_cast<int32_t>(
                                   flag - std::begin(core::kTiffCompressionFlags)));
      text += std::string(", ") + (name != nullptr ? name : "library default") + " compression";
      break;
    }
  }
  text += "\n  orientation: ";
  if (!s.ChangeOrientation)
    text += s.OutputFormat == core::ofJPEG || s.OutputFormat == core::ofTIFF
                ? "unchanged (the EXIF orientation is kept)"
                : "turned upright by each file's EXIF orientation (the format keeps no tag)";
  else if (s.OrientationBasedOnEXIF)
    text += "by each file's EXIF orientation";
  else if (s.OrientationValue >= 0 && s.OrientationValue < 7)
    text += core::kManualOrientationNames[s.OrientationValue];
  text += "\n  resize: ";
  if (s.Resize) {
    const std::vector<std::string>& kernels = gfx::KernelListItems();
    text +=
        "to fit " + std::to_string(s.ResizeWidth) + "x" + std::to_string(s.ResizeHeight) +
        " with " +
        (s.ResizeResamplerIndex >= 0 && static_cast<size_t>(s.ResizeResamplerIndex) < kernels.size()
             ? kernels[static_cast<size_t>(s.ResizeResamplerIndex)]
             : "kernel " + std::to_string(s.ResizeResamplerIndex));
    if (s.FastJPEGDecoding) text += ", fast JPEG decoding";
  } else {
    text += "off";
  }
  text += "\n  exif: ";
  std::string fields;
  const struct {
    bool change;
    const char* name;
    const std::string& value;
  } exif_fields[] = {
      {s.EXIFChangeComment, "comment", s.EXIFComment},
      {s.EXIFChangeCopyright, "copyright", s.EXIFCopyright},
      {s.EXIFChangeAuthor, "author", s.EXIFAuthor},
      {s.EXIFChangeKeywords, "keywords", s.EXIFKeywords},
      {s.EXIFChangeTitle, "title", s.EXIFTitle},
      {s.EXIFChangeSubject, "subject", s.EXIFSubject},
      {s.EXIFChangeDescription, "description", s.EXIFDescription},
  };
  for (const auto& field : exif_fields) {
    if (!s.ChangeEXIF || !field.change) continue;
    if (!fields.empty()) fields += ", ";
    fields += std::string(field.name) + " " +
              (field.value.empty() ? std::string("removed") : Quoted(field.value));
  }
  text += fields.empty() ? "unchanged" : fields;
  text += "\n  watermark: ";
  if (!s.Watermark || (!s.ApplyWaterMarkText && !s.ApplyWatermarkImage)) {
    text += "off";
  } else {
    if (s.ApplyWaterMarkText) {
      char color[8];
      const uint32_t c = s.WatermarkFont.Color;
      std::snprintf(color, sizeof color, "#%02X%02X%02X", c & 0xFF, (c >> 8) & 0xFF,
                    (c >> 16) & 0xFF);
      const std::string size =
          s.WatermarkSizeRelative
              ? core::FormatDecimal(s.WatermarkSizePercent, 2) + "% of the shorter side"
              : std::to_string(s.WatermarkFont.Size) + " pt";
      text += "text " + Quoted(s.WaterMarkText) + " in " + s.WatermarkFont.Name + " " + size + " " +
              color + (s.WatermarkShadow ? " with shadow" : "");
    } else {
      text += "picture " + s.WatermarkPictureFileName;
      if (s.WatermarkImageScaleRelative)
        text += " at " + core::FormatDecimal(s.WatermarkImageScalePercent, 2) + "% of the width";
    }
    const int position = std::clamp(s.WatermarkPosition, 0, 6);
    text += ", " + std::string(core::kWatermarkPositionNames[position]);
    if (s.WatermarkMarginRelative && s.WatermarkMarginPercent > 0)
      text +=
          ", margin " + core::FormatDecimal(s.WatermarkMarginPercent, 2) + "% of the shorter side";
    else if (!s.WatermarkMarginRelative && s.WatermarkMargin > 0)
      text += ", margin " + std::to_string(s.WatermarkMargin) + " px";
    text += ", offset " + std::to_string(s.WatermarkXOffset) + "," +
            std::to_string(s.WatermarkYOffset) + ", opacity " + std::to_string(s.WatermarkAlpha);
  }
  text += "\n  rename: ";
  text += options.RenameFiles ? Quoted(options.FileNameTemplate) + ", numbers from " +
                                    std::to_string(options.StartIndexingFrom)
                              : std::string("off");
  return text + "\n";
}

// Why the batch could not read `file`, or empty: it must open as an input and be of a type
// FreeImage knows (FreeImage is loaded).
std::string InputProblem(const std::string& file) {
  const common::InputFile input = common::OpenInputFile(file);
  // A folder has always been named the system's way here.
  if (!input.ok()) return input.error == EISDIR ? std::strerror(EISDIR) : input.reason;
  if (imageio::GetImageFileType(file) < 0) return "not a picture of a type FreeImage reads";
  return {};
}

int DryRun(const std::vector<std::string>& files, const core::TBatchListOptions& options,
           const core::TProcessSettings& settings, core::TStandingAnswer standing,
           bool replace_originals) {
  std::fputs(EffectiveSettingsText(settings, options).c_str(), stdout);
  const std::vector<core::TPlannedOutput> plan =
      core::PlanOutputs(files, options, settings.OutputFormat, standing, replace_originals);
  int status = kExitOk;
  for (const core::TPlannedOutput& row : plan) {
    std::string note = row.IsInput ? "exists, is the input itself" : row.Exists ? "exists" : "new";
    if (row.CollidesWithID >= 0)
      note += ", also the output of " + files[static_cast<size_t>(row.CollidesWithID)];
    if (row.Action == core::paOverwrite) note += ", overwritten";
    if (row.Action == core::paKeep) note += ", kept";
    const std::string problem = InputProblem(row.InputFileName);
    if (!problem.empty()) {
      note = "unreadable: " + problem;
      status = kExitFailure;
    }
    std::printf("%s -> %s  (%s)\n", row.InputFileName.c_str(), row.OutputFileName.c_str(),
                note.c_str());
  }
  return status;
}

// All of a file's bytes, or of standard input for "-"; false with the reason in `error`.
bool ReadWholeFile(const std::string& name, std::string& text, std::string& error) {
  FILE* file = name == "-" ? stdin : std::fopen(name.c_str(), "rb");
  if (file == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  char buffer[1 << 16];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
    text.append(buffer, n);
  const bool ok = std::ferror(file) == 0;
  if (!ok) error = std::strerror(errno);
  if (file != stdin) std::fclose(file);
  return ok;
}

void PrintSummary(const core::TBatchDriver& driver, double seconds, FILE* out) {
  const core::TBatchCounts counts = driver.Counts();
  std::string text = driver.Cancelled() ? "Processing canceled." : "Done.";
  text += " " + std::to_string(driver.ProcessTotalCount()) +
          " files: " + std::to_string(counts.Ok) + " OK, " + std::to_string(counts.Errors) +
          " failed, " + std::to_string(counts.EXIFErrors) + " with EXIF errors, " +
          std::to_string(counts.Kept) + " kept";
  if (counts.Canceled + counts.Waiting > 0)
    text += ", " + std::to_string(counts.Canceled + counts.Waiting) + " not processed";
  text += "; storage change " + core::ChangeText(driver.StorageChangeTotal()) + "; " +
          common::FormatDuration(static_cast<int64_t>(seconds)) + "\n";
  std::fputs(text.c_str(), out);
}

}  // namespace

int RunProcess(int argc, char** argv) {
  enum : int {
    kSettings = 256,
    kDefaults,
    kExifComment,
    kExifCopyright,
    kExifAuthor,
    kExifKeywords,
    kExifTitle,
    kExifSubject,
    kExifDescription,
    kOrient,
    kResize,
    kResampler,
    kFast,
    kWatermarkText,
    kWatermarkImage,
    kFont,
    kFontSize,
    kFontColor,
    kFontStyle,
    kShadow,
    kNoShadow,
    kPosition,
    kOffset,
    kOpacity,
    kWatermarkScale,
    kMargin,
    kRename,
    kStart,
    kFormat,
    kQuality,
    kPngBest,
    kNoPngBest,
    kPngInterlaced,
    kBmpRle,
    kTiffCompression,
    kOverwrite,
    kDryRun,
    kJson,
    kFilesFrom,
    kReplaceOriginals,
  };
  static const option kOptions[] = {
      {"settings", required_argument, nullptr, kSettings},
      {"defaults", no_argument, nullptr, kDefaults},
      {"output", required_argument, nullptr, 'o'},
      {"exif-comment", required_argument, nullptr, kExifComment},
      {"exif-copyright", required_argument, nullptr, kExifCopyright},
      {"exif-author", required_argument, nullptr, kExifAuthor},
      {"exif-keywords", required_argument, nullptr, kExifKeywords},
      {"exif-title", required_argument, nullptr, kExifTitle},
      {"exif-subject", required_argument, nullptr, kExifSubject},
      {"exif-description", required_argument, nullptr, kExifDescription},
      {"orient", required_argument, nullptr, kOrient},
      {"resize", required_argument, nullptr, kResize},
      {"resampler", required_argument, nullptr, kResampler},
      {"fast", no_argument, nullptr, kFast},
      {"watermark-text", required_argument, nullptr, kWatermarkText},
      {"watermark-image", required_argument, nullptr, kWatermarkImage},
      {"font", required_argument, nullptr, kFont},
      {"font-size", required_argument, nullptr, kFontSize},
      {"font-color", required_argument, nullptr, kFontColor},
      {"font-style", required_argument, nullptr, kFontStyle},
      {"shadow", no_argument, nullptr, kShadow},
      {"no-shadow", no_argument, nullptr, kNoShadow},
      {"position", required_argument, nullptr, kPosition},
      {"offset", required_argument, nullptr, kOffset},
      {"opacity", required_argument, nullptr, kOpacity},
      {"watermark-scale", required_argument, nullptr, kWatermarkScale},
      {"margin", required_argument, nullptr, kMargin},
      {"rename", required_argument, nullptr, kRename},
      {"start", required_argument, nullptr, kStart},
      {"format", required_argument, nullptr, kFormat},
      {"quality", required_argument, nullptr, kQuality},
      {"png-best", no_argument, nullptr, kPngBest},
      {"no-png-best", no_argument, nullptr, kNoPngBest},
      {"png-interlaced", no_argument, nullptr, kPngInterlaced},
      {"bmp-rle", no_argument, nullptr, kBmpRle},
      {"tiff-compression", required_argument, nullptr, kTiffCompression},
      {"jobs", required_argument, nullptr, 'j'},
      {"overwrite", required_argument, nullptr, kOverwrite},
      {"dry-run", no_argument, nullptr, kDryRun},
      {"json", no_argument, nullptr, kJson},
      {"recursive", no_argument, nullptr, 'r'},
      {"files-from", required_argument, nullptr, kFilesFrom},
      {"null", no_argument, nullptr, '0'},
      {"replace-originals", no_argument, nullptr, kReplaceOriginals},
      {"quiet", no_argument, nullptr, 'q'},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };

  Overrides o;
  int opt;
  std::string error;
  while ((opt = getopt_long(argc, argv, ":o:j:qhr0", kOptions, nullptr)) != -1) {
    const std::string arg = optarg ? optarg : "";
    long long value = 0;
    auto bad = [&](const char* name) {
      return UsageError(std::string(name) + ": " + error, kUsage);
    };
    switch (opt) {
      case kSettings:
        o.settings_file = arg;
        break;
      case kDefaults:
        o.defaults = true;
        break;
      case 'o':
        if (arg.empty()) return UsageError("--output: empty folder name", kUsage);
        o.output = arg;
        break;
      case kExifComment:
      case kExifCopyright:
      case kExifAuthor:
      case kExifKeywords:
      case kExifTitle:
      case kExifSubject:
      case kExifDescription:
        o.exif[static_cast<size_t>(opt - kExifComment)] = arg;
        break;
      case kOrient: {
        OrientMode mode = OrientMode::kNone;
        if (!ParseOrientation(arg, mode, o.transform, error)) return bad("--orient");
        o.orient = mode;
        break;
      }
      case kResize: {
        int w = 0, h = 0;
        if (!ParseMaxSize(arg, w, h, error)) return bad("--resize");
        o.resize = {w, h};
        break;
      }
      case kResampler: {
        int index = 0;
        if (!ParseResampler(arg, index, error)) return bad("--resampler");
        o.resampler = index;
        break;
      }
      case kFast:
        o.fast = true;
        break;
      case kWatermarkText:
        o.watermark_text = arg;
        break;
      case kWatermarkImage:
        if (arg.empty()) return UsageError("--watermark-image: empty file name", kUsage);
        o.watermark_image = arg;
        break;
      case kFont:
        o.font = arg;
        break;
      case kFontSize: {
        int32_t points = 0;
        bool relative = false;
        double percent = 0;
        if (!ParseFontSize(arg, points, relative, percent, error)) return bad("--font-size");
        // The last one given counts.
        o.font_size.reset();
        o.font_size_percent.reset();
        if (relative)
          o.font_size_percent = percent;
        else
          o.font_size = points;
        break;
      }
      case kWatermarkScale: {
        bool relative = false;
        double percent = 0;
        if (!ParseWatermarkScale(arg, relative, percent, error)) return bad("--watermark-scale");
        o.watermark_scale = relative ? percent : std::nan("");
        break;
      }
      case kMargin: {
        int32_t pixels = 0;
        bool relative = false;
        double percent = 0;
        if (!ParseMargin(arg, pixels, relative, percent, error)) return bad("--margin");
        o.margin.reset();
        o.margin_percent.reset();
        if (relative)
          o.margin_percent = percent;
        else
          o.margin = pixels;
        break;
      }
      case kFontColor: {
        uint32_t color = 0;
        if (!ParseColor(arg, color, error)) return bad("--font-color");
        o.font_color = color;
        break;
      }
      case kFontStyle: {
        int32_t style = 0;
        if (!ParseStyle(arg, style, error)) return bad("--font-style");
        o.font_style = style;
        break;
      }
      case kShadow:
        o.shadow = true;
        break;
      case kNoShadow:
        o.shadow = false;
        break;
      case kPosition: {
        int32_t position = 0;
        if (!ParsePosition(arg, position, error)) return bad("--position");
        o.position = position;
        break;
      }
      case kOffset: {
        int32_t x = 0, y = 0;
        if (!ParseOffset(arg, x, y, error)) return bad("--offset");
        o.offset = {x, y};
        break;
      }
      case kOpacity:
        if (!ParseIntInRange(arg, 1, 255, value, error)) return bad("--opacity");
        o.opacity = static_cast<int32_t>(value);
        break;
      case kRename:
        if (arg.empty()) return UsageError("--rename: empty template", kUsage);
        o.rename = arg;
        break;
      case kStart:
        if (!ParseIntInRange(arg, INT32_MIN, INT32_MAX, value, error)) return bad("--start");
        o.start = static_cast<int32_t>(value);
        break;
      case kFormat: {
        core::TOutputFormat format = core::ofJPEG;
        if (!ParseOutputFormat(arg, format, error)) return bad("--format");
        o.format = format;
        break;
      }
      case kQuality:
        if (!ParseIntInRange(arg, 10, 100, value, error)) return bad("--quality");
        o.quality = static_cast<int32_t>(value);
        break;
      case kPngBest:
        o.png_best = true;
        break;
      case kNoPngBest:
        o.png_best = false;
        break;
      case kPngInterlaced:
        o.png_interlaced = true;
        break;
      case kBmpRle:
        o.bmp_rle = true;
        break;
      case kTiffCompression: {
        int32_t index = 0;
        if (!ParseTiffCompression(arg, index, error)) return bad("--tiff-compression");
        o.tiff_compression = index;
        break;
      }
      case 'j':
        if (!ParseIntInRange(arg, 1, 64, value, error)) return bad("--jobs");
        o.jobs = static_cast<int>(value);
        break;
      case kOverwrite: {
        const std::string when = core::SimplifiedName(arg);
        if (when == "ask") {
          o.overwrite = Overwrite::kAsk;
        } else if (when == "all") {
          o.overwrite = Overwrite::kAll;
        } else if (when == "keep") {
          o.overwrite = Overwrite::kKeep;
        } else if (when == "cancel") {
          o.overwrite = Overwrite::kCancel;
        } else {
          return UsageError(
              "--overwrite: unknown answer '" + arg + "'; expected ask, all, keep or cancel",
              kUsage);
        }
        break;
      }
      case kDryRun:
        o.dry_run = true;
        break;
      case kJson:
        o.json = true;
        break;
      case 'r':
        o.recursive = true;
        break;
      case kFilesFrom:
        o.files_from = arg;
        break;
      case '0':
        o.nul_separated = true;
        break;
      case kReplaceOriginals:
        o.replace_originals = true;
        break;
      case 'q':
        o.quiet = true;
        break;
      case 'h':
        PrintHelp();
        return kExitOk;
      default:
        return ReportOptionError(argv, kUsage, kOptions);
    }
  }
  std::vector<std::string> files(argv + optind, argv + argc);
  if (o.files_from) {
    std::string list;
    if (!ReadWholeFile(*o.files_from, list, error)) {
      PrintError("--files-from: " + *o.files_from + ": " + error);
      return kExitUsage;
    }
    for (std::string& name : core::SplitFileList(list, o.nul_separated))
      files.push_back(std::move(name));
  }
  if (files.empty())
    return UsageError(o.files_from ? "no input file in the list" : "missing input file", kUsage);
  if (o.watermark_text && o.watermark_image)
    return UsageError("--watermark-text and --watermark-image exclude each other", kUsage);
  if (o.defaults && o.settings_file)
    return UsageError("--settings and --defaults exclude each other", kUsage);
  // Folders become the pictures under them; FreeImage tells the pictures.
  bool input_errors = false;
  const auto expand = [&] {
    std::vector<std::string> errors;
    files = core::ExpandInputs(files, o.recursive, errors);
    for (const std::string& e : errors)
      PrintError(e);
    input_errors = !errors.empty();
    if (files.empty()) PrintError("no picture files found");
    return !files.empty();
  };

  // The options: the window's, another settings file's, or the built-in ones; then ours.
  core::TBatchProfile profile;
  std::error_code ec;
  if (o.defaults) {
    profile = core::DefaultBatchProfile();
  } else if (o.settings_file) {
    if (!std::filesystem::is_regular_file(*o.settings_file, ec))
      return UsageError("--settings: no such file: " + *o.settings_file, kUsage);
    profile = core::LoadBatchProfile(*o.settings_file);
  } else {
    profile = core::LoadBatchProfile(common::SettingsFileName(common::kGuiExecutableName));
  }
  Apply(o, profile);
  auto settings = std::make_shared<core::TProcessSettings>();
  core::FillProcessSettings(profile, *settings);
  const core::TBatchListOptions list_options = core::ListOptionsOf(profile);
  if (list_options.OutputFolder.empty())
    return UsageError("no output folder: give one with -o DIR", kUsage);
  // A folder nobody named on this command line: say where the files go.
  std::string settings_source;
  if (!o.output) {
    settings_source =
        o.settings_file ? *o.settings_file : common::SettingsFileName(common::kGuiExecutableName);
  }
  if (const auto problem = core::CheckExifTextFields(*settings)) {
    PrintError(std::string(ExifOptionName(problem->Field)) + ": " + problem->Message);
    return kExitUsage;
  }
  if (const auto problem = core::CheckRenameTemplate(list_options)) {
    PrintError("--rename: " + *problem);
    return kExitUsage;
  }
  if (const auto problem = core::CheckWatermarkFont(*settings)) {
    PrintError("--font: " + *problem);
    return kExitUsage;
  }

  if (o.dry_run) {
    const core::TStandingAnswer standing = o.overwrite == Overwrite::kAll    ? core::saOverwriteAll
                                           : o.overwrite == Overwrite::kKeep ? core::saKeepAll
                                                                             : core::saNone;
    const imageio::FreeImageGuard freeimage;
    if (!freeimage.Loaded()) {
      PrintError("FreeImage is not available: " + freeimage.error());
      return kExitFailure;
    }
    if (o.recursive && !expand()) return kExitFailure;
    const int status = DryRun(files, list_options, *settings, standing, o.replace_originals);
    return input_errors && status == kExitOk ? kExitFailure : status;
  }

  // Before any other thread exists, so that every thread inherits the blocked signals.
  TInterruptWatcher interrupts;
  const int workers = o.jobs > 0 ? o.jobs : core::TMultiThread2::ProcessorCountAtStart();
  core::KeepFreedPictureMemory(core::PictureMemoryReserve(workers));
  const imageio::FreeImageGuard freeimage;
  if (!freeimage.Loaded()) {
    PrintError("FreeImage is not available: " + freeimage.error());
    return kExitFailure;
  }
  if (const auto problem = core::CheckWatermarkPicture(*settings)) {
    PrintError("--watermark-image: " + settings->WatermarkPictureFileName + ": " + *problem);
    return kExitUsage;
  }
  if (o.recursive && !expand()) return kExitFailure;

  const bool terminal_in = IsTerminal(stdin);
  // With --json, standard output carries only the JSON lines.
  FILE* const human = o.json ? stderr : stdout;
  if (!settings_source.empty() && !o.quiet)
    std::fprintf(human, "Output folder: %s (from %s)\n", list_options.OutputFolder.c_str(),
                 settings_source.c_str());
  TProgressDisplay display(human, IsTerminal(human), o.quiet);
  if (o.json) display.SetJsonStream(stdout);
  core::TBatchDriver driver(core::MultiThread21ThreadWorkerCallback);
  driver.Observer = &display;
  if (o.jobs > 0) {
    driver.Pool().ThreadCount = core::tcManual;
    driver.Pool().ThreadCountManual = o.jobs;
  }
  driver.AllowReplacingOriginals = o.replace_originals;
  switch (o.overwrite) {
    case Overwrite::kAll:
      driver.InitialStandingAnswer = core::saOverwriteAll;
      break;
    case Overwrite::kKeep:
      driver.InitialStandingAnswer = core::saKeepAll;
      break;
    case Overwrite::kCancel:
      driver.AskOverwrite = [](const core::TOverwriteQuestion&) { return core::oaCancel; };
      break;
    case Overwrite::kAsk:
      break;
  }
  // Without a terminal to ask on, the driver keeps what exists.
  if (terminal_in && o.overwrite != Overwrite::kCancel) {
    driver.AskOverwrite = [&](const core::TOverwriteQuestion& question) {
      return AskOverwriteOnTerminal(question, interrupts, display);
    };
  }

  // The driver's message for this has no room for the reason.
  if (const std::string why = core::CreateOutputFolder(list_options.OutputFolder); !why.empty()) {
    PrintError("Error: Creating folder: " + list_options.OutputFolder + ": " + why);
    return kExitFailure;
  }
  const auto begin = std::chrono::steady_clock::now();
  if (!driver.Process(files, list_options, settings)) return kExitFailure;
  // Until every row is finished, or a cancel has stopped the workers: the cancel returns at once
  // and the ticks see the files in progress reach their next stage.
  const auto busy = [&driver] {
    const core::TBatchState state = driver.State();
    return state == core::bsStopping || (state == core::bsRunning && !driver.Finished());
  };
  while (busy()) {
    if (driver.State() == core::bsRunning && interrupts.Requested()) {
      display.ClearLiveLine();
      std::fflush(stdout);
      std::fputs(
          "quillmark-cli: cancelling; files in progress stop at their next stage (press Ctrl-C "
          "again to stop at once)\n",
          stderr);
      driver.CancelDoneClick();
    }
    driver.Tick();
    display.Refresh(driver.View());
    if (busy()) driver.WaitForTick();
  }
  driver.Tick();
  display.ClearLiveLine();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  display.FinishJson(driver.View());
  if (!o.quiet) PrintSummary(driver, seconds, human);
  std::fflush(stdout);

  if (driver.Cancelled()) return kExitCancelled;
  const core::TBatchCounts counts = driver.Counts();
  return counts.Ok == driver.ProcessTotalCount() && !input_errors ? kExitOk : kExitFailure;
}

}  // namespace cli
