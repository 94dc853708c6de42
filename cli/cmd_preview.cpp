// quillmark-cli preview FILE -o OUT: one picture rendered as the preview window shows it
// (orientation, resize, watermark), written in the format OUT's extension names.
#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "cli/option_table.h"
#include "cli/options.h"
#include "cli/watermark_options.h"
#include "core/format_names.h"
#include "core/preview.h"
#include "core/process_types.h"
#include "gfx/kernels.h"
#include "imageio/freeimage_guard.h"
#include "imageio/freeimage_loader.h"

namespace cli {

namespace {

// Passed to UsageError with every usage message and printed as the first line of the help.
constexpr const char* kUsage = "Usage: quillmark-cli preview [OPTION]... FILE -o OUT";

// The column where descriptions start in the rows from PrintHelpRows; it matches the hand-written
// rows in PrintHelp, where "  -o, --output=FILE" plus its spaces reaches column 29.
constexpr int kHelpColumn = 29;

// The help is printed in four parts in a fixed order: the text for preview's own options, the
// shared watermark rows, the --batch-geometry row, and the tail rows with the -q text given here.
// The examples and exit statuses come last.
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
      "                               processors)\n",
      kUsage);
  PrintHelpRows(WatermarkHelpRows(), kHelpColumn, true, stdout);
  const std::vector<THelpRow> own = {
      {"--batch-geometry",
       "place a picture watermark as the batch does (Center Bottom sits 3 "
       "pixels higher than in the preview)"}};
  PrintHelpRows(own, kHelpColumn, true, stdout);
  PrintHelpRows(TailHelpRows("no warnings (such as a watermark picture that cannot be drawn)"),
                kHelpColumn, true, stdout);
  std::fputs(
      "\n"
      "Sizes and margins in % are of the picture the watermark is drawn on, after\n"
      "--resize.\n"
      "\n"
      "Examples:\n"
      "  quillmark-cli preview IMG_0042.JPG --orient=exif --resize 1200x1200 \\\n"
      "      --watermark-text='(c) Jane' --font-size=24 -o check.png\n"
      "  quillmark-cli preview IMG_0042.JPG --watermark-text='(c) Jane' \\\n"
      "      --font-size=3% --font-color=black --margin=1.5% -o check.png\n"
      "\n"
      "Exit status: 0 written, 1 the picture could not be read or written, 2 bad\n"
      "usage.\n",
      stdout);
}

// The codes start at 256, above every single-character option, so these long-only options never
// share a code with a short option letter.
enum : int {
  kOrient = 256,
  kResize,
  kResampler,
  kBatchGeometry,
};

// 'o' and 'j' reuse the short option letters, so -o and --output (and -j and --threads) reach the
// same case in ParsePreviewOption.
constexpr option kPictureOptions[] = {
    {"output", required_argument, nullptr, 'o'},
    {"orient", required_argument, nullptr, kOrient},
    {"resize", required_argument, nullptr, kResize},
    {"resampler", required_argument, nullptr, kResampler},
    {"threads", required_argument, nullptr, 'j'},
};
// Kept as a separate group so that InGroup can send --batch-geometry to ParsePreviewOption and not
// to the watermark parser.
constexpr option kGeometryOptions[] = {
    {"batch-geometry", no_argument, nullptr, kBatchGeometry},
};

// What preview renders, and how.
struct TPreviewJob {
  core::TProcessSettings settings;
  // Preview-only arguments: the rotation mode, whether to resize or watermark, the thread count
  // and the watermark geometry.
  core::TPreviewArguments preview;
  // Collected while parsing and copied into settings by ApplyWatermark only after all options have
  // been read.
  TWatermarkChoices watermark;
  std::string output;
  bool quiet = false;
};

// One option of preview alone into `job`; false with the message in `error`.
bool ParsePreviewOption(int opt, const std::string& arg, TPreviewJob& job, std::string& error) {
  std::string reason;
  // The lambda captures `reason` by reference, so it reports whatever the parser wrote into it
  // after the lambda was created.
  const auto bad = [&](const char* name) {
    error = std::string(name) + ": " + reason;
    return false;
  };
  switch (opt) {
    case 'o':
      job.output = arg;
      return true;
    case kOrient: {
      OrientMode mode = OrientMode::kNone;
      int manual = -1;
      // DoRotate gets one of three kinds of value: the by-EXIF constant, a transform number, or
      // the no-rotation constant. For example, --orient=4 gives mode kManual with manual = 4, so
      // DoRotate = 4.
      if (!ParseOrientation(arg, mode, manual, reason)) return bad("--orient");
      job.preview.DoRotate = mode == OrientMode::kExif     ? core::kPreviewRotateByExif
                             : mode == OrientMode::kManual ? manual
                                                           : core::kPreviewRotateNone;
      return true;
    }
    case kResize:
      if (!ParseMaxSize(arg, job.settings.ResizeWidth, job.settings.ResizeHeight, reason))
        return bad("--resize");
      // Both flags are set because the width and height live in settings while ComposePreview
      // reads DoResize from the preview arguments.
      job.settings.Resize = true;
      job.preview.DoResize = true;
      return true;
    case kResampler:
      if (!ParseResampler(arg, job.settings.ResizeResamplerIndex, reason))
        return bad("--resampler");
      return true;
    case 'j': {
      long long value = 0;
      // The thread count is limited to core::kThreadCountRange before it is narrowed to int, so
      // the cast cannot overflow.
      if (!ParseIntInRange(arg, core::kThreadCountRange.Low, core::kThreadCountRange.High, value,
                           reason))
        return bad("--threads");
      job.preview.Threads = static_cast<int>(value);
      return true;
    }
    case kBatchGeometry:
      job.preview.Geometry = core::wgBatch;
      return true;
  }
  error = "not an option of preview";
  return false;
}

// The command line into `job`; the exit status when the command ends here.
std::optional<int> ParseCommandLine(int argc, char** argv, TPreviewJob& job) {
  // The table is static, so it is joined only once and outlives every getopt_long call that reads
  // it through data().
  static const std::vector<option> kOptions =
      JoinOptions({kPictureOptions, kWatermarkOptions, kGeometryOptions, kTailOptions});
  int opt;
  while ((opt = getopt_long(argc, argv, ":o:j:qh", kOptions.data(), nullptr)) != -1) {
    // optarg is null for options without an argument; those get an empty string.
    const std::string arg = optarg ? optarg : "";
    std::string error;
    bool ok = true;
    // The groups are tried in a fixed order: preview's own options, then the watermark group, then
    // the tail group. ParseTailOption either sets job.quiet and returns nothing, or returns the
    // exit status (for help or a bad option) that ends the command.
    if (InGroup(opt, kPictureOptions) || InGroup(opt, kGeometryOptions))
      ok = ParsePreviewOption(opt, arg, job, error);
    else if (InGroup(opt, kWatermarkOptions))
      ok = ParseWatermarkOption(opt, arg, job.watermark, error);
    else if (const auto status =
                 ParseTailOption(opt, job.quiet, PrintHelp, argv, kUsage, kOptions.data()))
      return status;
    if (!ok) return UsageError(error, kUsage);
  }
  // getopt_long in its usual GNU mode moves operands behind the options, so "preview a.jpg -o
  // out.png" leaves a.jpg at argv[optind].
  const int operands = argc - optind;
  if (operands == 0) return UsageError("missing input file", kUsage);
  // Exactly one picture is accepted; with "a.jpg b.jpg" the message names b.jpg, the first operand
  // that is too many.
  if (operands > 1)
    return UsageError("too many arguments: '" + std::string(argv[optind + 1]) + "'", kUsage);
  // -o is required; an empty argument given with --output= is rejected here in the same way.
  if (job.output.empty()) return UsageError("missing output file (-o OUT)", kUsage);
  return std::nullopt;
}

}  // namespace

// Sets the defaults, parses the command line, checks the output format and the watermark choices,
// loads FreeImage, then composes the preview and encodes it. Any failure before composing is a
// usage error (2); a failed read, compose or write is a failure (1).
int RunPreview(int argc, char** argv) {
  TPreviewJob job;
  // The window's first-start defaults.
  job.settings.WatermarkPosition = core::wpBottomRight;
  job.settings.WatermarkShadow = true;
  job.settings.WatermarkAlpha = 255;
  job.settings.ResizeResamplerIndex = gfx::kLanczosKernelIndex;
  job.preview.DoRotate = core::kPreviewRotateByExif;
  // hardware_concurrency may return 0 when it cannot tell, and the clamp turns that into 1; a
  // count above 64 becomes 64.
  job.preview.Threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 64u));
  if (const auto status = ParseCommandLine(argc, argv, job)) return *status;
  const core::TProcessSettings& settings = job.settings;
  const std::string& output = job.output;
  // The extension alone decides the format; ofPNG is only the starting value, because
  // OutputFormatOfFileName either sets the format or returns false.
  core::TOutputFormat format = core::ofPNG;
  if (!core::OutputFormatOfFileName(output, format))
    return UsageError(
        "cannot tell the format from '" + output + "'; name it .png, .jpg, .bmp or .tif", kUsage);
  // Checked before ApplyWatermark, so the two kinds of watermark never both reach the settings.
  if (job.watermark.Text && job.watermark.Picture)
    return UsageError("--watermark-text and --watermark-image exclude each other", kUsage);
  ApplyWatermark(job.watermark, job.settings);
  // Safe to index because ParseCommandLine has already required exactly one operand.
  const std::string input = argv[optind];

  // The guard loads FreeImage for the rest of this function; failing to load it is a failure (1),
  // not a usage error.
  const imageio::FreeImageGuard freeimage;
  if (!freeimage.Loaded()) {
    PrintError("cannot preview " + input + ": FreeImage is not available: " + freeimage.error());
    return kExitFailure;
  }
  // As the window does before a watermark preview: the picture must exist.
  std::error_code ec;
  // Checked only for a picture watermark. The error_code overload keeps a filesystem error from
  // throwing, so any error counts as "not found".
  if (settings.ApplyWatermarkImage &&
      !std::filesystem::is_regular_file(settings.WatermarkPictureFileName, ec)) {
    PrintError("watermark picture not found: " + settings.WatermarkPictureFileName);
    return kExitFailure;
  }

  // Set from the settings after ApplyWatermark has run, so it reflects the --watermark-text or
  // --watermark-image that was given.
  job.preview.DoWatermarking = settings.ApplyWaterMarkText || settings.ApplyWatermarkImage;
  const core::TPreview result = core::ComposePreview(input, settings, job.preview);
  // Only a picture that cannot be decoded stops the command; a watermark problem comes back in
  // result.Warning and the preview is still written.
  if (!result.Decoded) {
    PrintError("cannot preview " + input + ": " + result.Error);
    return kExitFailure;
  }
  // The preview shows the picture without the watermark; say why.
  if (!result.Warning.empty() && !job.quiet) PrintError("warning: " + result.Warning);
  // A preview is looked at, not kept: PNG at zlib's default level, as before.
  core::TOutputOptions options;
  // Only the PNG compression level differs from the default options; the other formats use
  // EncodeOutputFlags with default options.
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
