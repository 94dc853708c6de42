// quillmark-cli preview FILE -o OUT: one picture rendered as the preview window shows it
// (orientation, resize, watermark), written in the format OUT's extension names.
#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "core/format_names.h"
#include "core/preview.h"
#include "core/process_types.h"
#include "gfx/kernels.h"
#include "imageio/freeimage_guard.h"
#include "imageio/freeimage_loader.h"

namespace cli {

namespace {

constexpr const char* kUsage = "Usage: quillmark-cli preview [OPTION]... FILE -o OUT";

void PrintHelp() {
  std::printf(
      "%s\n"
      "Render one picture as the preview window shows it: turned (from its EXIF\n"
      "orientation or by a fixed transform), shrunk, and watermarked.\n"
      "\n"
      "  -o, --output=FILE          the picture to write (replaced only once\n"
      "                               complete), in the format of its extension:\n"
      "                               .png, .jpg (quality 99), .bmp or .tif (LZW)\n"
      "      --orient=MODE          exif (default: by the file's EXIF orientation,\n"
      "                               as viewers show the batch's outputs), none\n"
      "                               (the pixels as stored), or a transform 0 to\n"
      "                               6: 0 mirror horizontal, 1 rotate 180, 2 mirror\n"
      "                               vertical, 3 mirror horizontal and rotate 270,\n"
      "                               4 rotate 90, 5 mirror horizontal and rotate\n"
      "                               90, 6 rotate 270 (clockwise), or a\n"
      "                               transform's name\n"
      "      --resize=WxH           shrink to fit W x H, keeping the aspect ratio\n"
      "                               (0 leaves a side unlimited); never enlarges\n"
      "      --resampler=KERNEL     name or index 0 to 13 (default Lanczos): Box,\n"
      "                               Linear, Cosine, Spline, Cubic, Mitchell,\n"
      "                               Albrecht, Lanczos, Gaussian, Blackman, Hann,\n"
      "                               Hamming, Sinsh, Hermite\n"
      "  -j, --threads=N            threads for the resize, 1 to 64 (default:\n"
      "                               processors)\n"
      "      --watermark-text=TEXT  draw TEXT as the watermark\n"
      "      --watermark-image=FILE draw the picture FILE (PNG with alpha works\n"
      "                               best)\n"
      "      --font=NAME            face of the text (default Tahoma)\n"
      "      --font-size=PT         size in points, 1 to 750 (default 8)\n"
      "      --font-size=P%%         size that follows the picture: the font size in\n"
      "                               pixels (the em a point size sets) is P %% of\n"
      "                               the picture's shorter side, 0.1 to 100, at\n"
      "                               most 1000 pixels\n"
      "      --font-color=COLOUR    colour of the text: #RRGGBB or a name (black,\n"
      "                               white, grey, red, blue, ...; default white)\n"
      "      --font-style=LIST      comma-separated: bold, italic, underline,\n"
      "                               strikeout\n"
      "      --shadow, --no-shadow  one-pixel black shadow under the text (default\n"
      "                               on)\n"
      "      --position=POS         Top Left, Top Right, Bottom Left, Bottom Right\n"
      "                               (default), Center, Center Top, Center Bottom,\n"
      "                               or 0 to 6\n"
      "      --watermark-scale=P%%   draw the picture P %% as wide as the picture it\n"
      "                               marks, 0.1 to 100, keeping its aspect ratio;\n"
      "                               none (default): pixel for pixel\n"
      "      --margin=N|P%%          keep a watermark at an edge position N pixels\n"
      "                               (0 to 10000) or P %% of the picture's shorter\n"
      "                               side (0 to 50) from the edges it sits at\n"
      "                               (default 0; Center has none)\n"
      "      --offset=X,Y           shift in pixels, each -100 to 100 (default 0,0),\n"
      "                               added to the margin\n"
      "      --opacity=N            1 (faint) to 255 (opaque, default)\n"
      "      --batch-geometry       place a picture watermark as the batch does\n"
      "                               (Center Bottom sits 3 pixels higher than in\n"
      "                               the preview)\n"
      "  -q, --quiet                no warnings (such as a watermark picture that\n"
      "                               cannot be drawn)\n"
      "  -h, --help                 show this help and exit\n"
      "\n"
      "Sizes and margins in %% are of the picture the watermark is drawn on, after\n"
      "--resize.\n"
      "\n"
      "Examples:\n"
      "  quillmark-cli preview IMG_0042.JPG --orient=exif --resize 1200x1200 \\\n"
      "      --watermark-text='(c) Jane' --font-size=24 -o check.png\n"
      "  quillmark-cli preview IMG_0042.JPG --watermark-text='(c) Jane' \\\n"
      "      --font-size=3%% --font-color=black --margin=1.5%% -o check.png\n"
      "\n"
      "Exit status: 0 written, 1 the picture could not be read or written, 2 bad\n"
      "usage.\n",
      kUsage);
}

}  // namespace

int RunPreview(int argc, char** argv) {
  enum : int {
    kOrient = 256,
    kResize,
    kResampler,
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
    kBatchGeometry,
    kWatermarkScale,
    kMargin,
  };
  static const option kOptions[] = {
      {"output", required_argument, nullptr, 'o'},
      {"orient", required_argument, nullptr, kOrient},
      {"resize", required_argument, nullptr, kResize},
      {"resampler", required_argument, nullptr, kResampler},
      {"threads", required_argument, nullptr, 'j'},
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
      {"batch-geometry", no_argument, nullptr, kBatchGeometry},
      {"watermark-scale", required_argument, nullptr, kWatermarkScale},
      {"margin", required_argument, nullptr, kMargin},
      {"quiet", no_argument, nullptr, 'q'},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };

  // The window's first-start defaults.
  core::TProcessSettings settings;
  settings.WatermarkPosition = core::wpBottomRight;
  settings.WatermarkShadow = true;
  settings.WatermarkAlpha = 255;
  settings.ResizeResamplerIndex = gfx::kLanczosKernelIndex;
  core::TPreviewArguments preview;
  preview.DoRotate = core::kPreviewRotateByExif;
  preview.Threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 64u));
  std::string output;
  bool quiet = false;

  int opt;
  std::string error;
  while ((opt = getopt_long(argc, argv, ":o:j:qh", kOptions, nullptr)) != -1) {
    const std::string arg = optarg ? optarg : "";
    long long value = 0;
    switch (opt) {
      case 'o':
        output = arg;
        break;
      case kOrient: {
        OrientMode mode = OrientMode::kNone;
        int manual = -1;
        if (!ParseOrientation(arg, mode, manual, error))
          return UsageError("--orient: " + error, kUsage);
        preview.DoRotate = mode == OrientMode::kExif     ? core::kPreviewRotateByExif
                           : mode == OrientMode::kManual ? manual
                                                         : core::kPreviewRotateNone;
        break;
      }
      case kResize:
        if (!ParseMaxSize(arg, settings.ResizeWidth, settings.ResizeHeight, error))
          return UsageError("--resize: " + error, kUsage);
        settings.Resize = true;
        preview.DoResize = true;
        break;
      case kResampler:
        if (!ParseResampler(arg, settings.ResizeResamplerIndex, error))
          return UsageError("--resampler: " + error, kUsage);
        break;
      case 'j':
        if (!ParseIntInRange(arg, 1, 64, value, error))
          return UsageError("--threads: " + error, kUsage);
        preview.Threads = static_cast<int>(value);
        break;
      case kWatermarkText:
        settings.ApplyWaterMarkText = true;
        settings.WaterMarkText = arg;
        break;
      case kWatermarkImage:
        settings.ApplyWatermarkImage = true;
        settings.WatermarkPictureFileName = arg;
        break;
      case kFont:
        settings.WatermarkFont.Name = arg;
        break;
      case kFontSize:
        if (!ParseFontSize(arg, settings.WatermarkFont.Size, settings.WatermarkSizeRelative,
                           settings.WatermarkSizePercent, error))
          return UsageError("--font-size: " + error, kUsage);
        break;
      case kWatermarkScale:
        if (!ParseWatermarkScale(arg, settings.WatermarkImageScaleRelative,
                                 settings.WatermarkImageScalePercent, error))
          return UsageError("--watermark-scale: " + error, kUsage);
        break;
      case kMargin:
        if (!ParseMargin(arg, settings.WatermarkMargin, settings.WatermarkMarginRelative,
                         settings.WatermarkMarginPercent, error))
          return UsageError("--margin: " + error, kUsage);
        break;
      case kFontColor:
        if (!ParseColor(arg, settings.WatermarkFont.Color, error))
          return UsageError("--font-color: " + error, kUsage);
        break;
      case kFontStyle:
        if (!ParseStyle(arg, settings.WatermarkFont.Style, error))
          return UsageError("--font-style: " + error, kUsage);
        break;
      case kShadow:
        settings.WatermarkShadow = true;
        break;
      case kNoShadow:
        settings.WatermarkShadow = false;
        break;
      case kPosition:
        if (!ParsePosition(arg, settings.WatermarkPosition, error))
          return UsageError("--position: " + error, kUsage);
        break;
      case kOffset:
        if (!ParseOffset(arg, settings.WatermarkXOffset, settings.WatermarkYOffset, error))
          return UsageError("--offset: " + error, kUsage);
        break;
      case kOpacity:
        if (!ParseIntInRange(arg, 1, 255, value, error))
          return UsageError("--opacity: " + error, kUsage);
        settings.WatermarkAlpha = static_cast<uint8_t>(value);
        break;
      case kBatchGeometry:
        preview.Geometry = core::wgBatch;
        break;
      case 'q':
        quiet = true;
        break;
      case 'h':
        PrintHelp();
        return kExitOk;
      default:
        return ReportOptionError(argv, kUsage, kOptions);
    }
  }
  const int operands = argc - optind;
  if (operands == 0) return UsageError("missing input file", kUsage);
  if (operands > 1)
    return UsageError("too many arguments: '" + std::string(argv[optind + 1]) + "'", kUsage);
  if (output.empty()) return UsageError("missing output file (-o OUT)", kUsage);
  core::TOutputFormat format = core::ofPNG;
  if (!core::OutputFormatOfFileName(output, format))
    return UsageError(
        "cannot tell the format from '" + output + "'; name it .png, .jpg, .bmp or .tif", kUsage);
  if (settings.ApplyWaterMarkText && settings.ApplyWatermarkImage)
    return UsageError("--watermark-text and --watermark-image exclude each other", kUsage);
  const std::string input = argv[optind];

  const imageio::FreeImageGuard freeimage;
  if (!freeimage.Loaded()) {
    PrintError("cannot preview " + input + ": FreeImage is not available: " + freeimage.error());
    return kExitFailure;
  }
  // As the window does before a watermark preview: the picture must exist.
  std::error_code ec;
  if (settings.ApplyWatermarkImage &&
      !std::filesystem::is_regular_file(settings.WatermarkPictureFileName, ec)) {
    PrintError("watermark picture not found: " + settings.WatermarkPictureFileName);
    return kExitFailure;
  }

  preview.DoWatermarking = settings.ApplyWaterMarkText || settings.ApplyWatermarkImage;
  const core::TPreview result = core::ComposePreview(input, settings, preview);
  if (!result.Decoded) {
    PrintError("cannot preview " + input + ": " + result.Error);
    return kExitFailure;
  }
  // The preview shows the picture without the watermark; say why.
  if (!result.Warning.empty() && !quiet) PrintError("warning: " + result.Warning);
  // A preview is looked at, not kept: PNG at zlib's default level, as before.
  core::TOutputOptions options;
  options.PNGBestCompression = false;
  const imageio::TSaveResult saved =
      imageio::EncodeImageFile(result.Bitmap, output, core::FreeImageTypeOf(format),
                               core::EncodeOutputFlags(format, options));
  if (!saved) {
    PrintError("cannot write " + output + ": " + saved.error);
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace cli
