// quillmark-cli convert IN OUT: one picture decoded and encoded the way the batch does it.
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "cli/encoder_options.h"
#include "cli/option_table.h"
#include "cli/options.h"
#include "core/exif_orientation.h"
#include "core/format_names.h"
#include "core/output_picture.h"
#include "core/process_types.h"
#include "gfx/bitmap32.h"
#include "gfx/transform.h"
#include "imageio/freeimage_guard.h"
#include "imageio/freeimage_loader.h"

namespace cli {

namespace {

// The "Usage: quillmark-cli convert" shape lets CommandOf name "quillmark-cli convert" in the
// --help hint.
constexpr const char* kUsage = "Usage: quillmark-cli convert [OPTION]... IN OUT";
// The column where the descriptions start, matching the hand-aligned --format row: 2 spaces, 19
// characters of option, then 10 spaces.
constexpr int kHelpColumn = 31;

void PrintHelp() {
  std::printf(
      "%s\n"
      "Convert one picture (any type FreeImage reads) to JPEG, PNG, BMP or TIFF.\n"
      "OUT is replaced only once the new file is complete; OUT '-' writes to\n"
      "standard output (give --format). The picture is turned upright by its Exif\n"
      "orientation, since the Exif data stays behind, and keeps its colour profile\n"
      "(and its IPTC in JPEG).\n"
      "\n"
      "  -f, --format=FORMAT          jpeg, png, bmp or tiff (default: from OUT's\n"
      "                                 extension: .jpg .jpeg .jpe .png .bmp .tif\n"
      "                                 .tiff)\n",
      kUsage);
  PrintHelpRows(EncoderHelpRows(), kHelpColumn, true, stdout);
  PrintHelpRows(TailHelpRows("print nothing but errors (the default too: accepted as in the "
                             "other commands)"),
                kHelpColumn, true, stdout);
  std::fputs(
      "\n"
      "Options of a format other than the output's are accepted and have no effect.\n"
      "\n"
      "Examples:\n"
      "  quillmark-cli convert scan.tif scan.jpg --quality 90\n"
      "  quillmark-cli convert IMG_0001.JPG - --format png | display -\n"
      "\n"
      "Exit status: 0 converted, 1 the picture could not be read or written, 2 bad\n"
      "usage.\n",
      stdout);
}

// Copies `file` to standard output; false with the reason in `error`.
bool CopyToStandardOutput(const std::filesystem::path& file, std::string& error) {
  // Copies in 64 KiB chunks and stops at end of file, a read error or a short write. A read error
  // gets its own message; a failed write or flush reports errno under "standard output". The input
  // file is closed on every path after it opens.
  FILE* in = std::fopen(file.c_str(), "rb");
  if (in == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  char buffer[1 << 16];
  size_t n = 0;
  bool ok = true;
  while (ok && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0)
    ok = std::fwrite(buffer, 1, n, stdout) == n;
  if (ok && std::ferror(in) != 0) {
    error = "cannot read the encoded picture back";
    ok = false;
  } else if (ok && std::fflush(stdout) != 0) {
    ok = false;
  }
  if (!ok && error.empty()) error = std::string("standard output: ") + std::strerror(errno);
  std::fclose(in);
  return ok;
}

// A private folder for the picture bound for standard output, removed with its content.
class ScratchFolder {
 public:
  // mkdtemp replaces the XXXXXX and creates the folder, under TMPDIR or under /tmp when TMPDIR is
  // unset or empty. On failure path_ stays empty; RunConvert checks for that, and the destructor
  // then removes nothing.
  ScratchFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quillmark-cli.XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchFolder() {
    // The error_code overload means a failed cleanup never throws from the destructor.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  // Copying is deleted so that only one object removes the folder.
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

constexpr option kFormatOptions[] = {
    {"format", required_argument, nullptr, 'f'},
};

// The command line into `format` and `options`; the exit status when the command ends here.
std::optional<int> ParseCommandLine(int argc, char** argv,
                                    std::optional<core::TOutputFormat>& format,
                                    core::TOutputOptions& options) {
  // Static, so the option groups are joined once, on the first call.
  static const std::vector<option> kOptions =
      JoinOptions({kFormatOptions, kEncoderOptions, kTailOptions});
  TEncoderChoices encoder;
  bool quiet = false;  // nothing but errors is printed anyway
  int opt;
  // Options that are neither --format nor an encoder option go to ParseTailOption. When it returns
  // a status, the command ends with it.
  while ((opt = getopt_long(argc, argv, ":f:qh", kOptions.data(), nullptr)) != -1) {
    std::string error;
    if (opt == 'f') {
      core::TOutputFormat parsed = core::ofJPEG;
      if (!ParseOutputFormat(optarg, parsed, error)) return UsageError(error, kUsage);
      format = parsed;
    } else if (InGroup(opt, kEncoderOptions)) {
      // optarg is null for options without an argument, so an empty string is passed instead.
      if (!ParseEncoderOption(opt, optarg ? optarg : "", encoder, error))
        return UsageError(error, kUsage);
    } else if (const auto status =
                   ParseTailOption(opt, quiet, PrintHelp, argv, kUsage, kOptions.data())) {
      return status;
    }
  }
  // The encoder choices are collected while parsing and applied to options once, at the end.
  ApplyEncoder(encoder, options);
  return std::nullopt;
}

}  // namespace

int RunConvert(int argc, char** argv) {
  core::TOutputOptions options;
  std::optional<core::TOutputFormat> chosen;
  if (const auto status = ParseCommandLine(argc, argv, chosen, options)) return *status;
  const bool have_format = chosen.has_value();
  // ofJPEG is only a placeholder. Without --format it is replaced from OUT's extension, or the
  // command stops with a usage error.
  core::TOutputFormat format = chosen.value_or(core::ofJPEG);
  std::string error;
  // glibc's getopt_long moves operands behind the options, so "convert a.tif b.jpg --quality 90"
  // leaves exactly the two file names from optind on.
  const int operands = argc - optind;
  if (operands < 2)
    return UsageError(operands == 0 ? "missing input and output files" : "missing output file",
                      kUsage);
  if (operands > 2)
    return UsageError("too many arguments: '" + std::string(argv[optind + 2]) + "'", kUsage);
  const std::string input = argv[optind];
  const std::string output = argv[optind + 1];
  const bool to_stdout = output == "-";
  // "-" has no extension to tell the format from.
  if (to_stdout && !have_format) return UsageError("standard output ('-') needs --format", kUsage);
  if (!have_format && !core::OutputFormatOfFileName(output, format))
    return UsageError("cannot tell the output format from '" + output + "'; use --format", kUsage);

  // The guard keeps FreeImage available for the rest of the function, and is checked before any
  // decoding.
  const imageio::FreeImageGuard freeimage;
  if (!freeimage.Loaded()) {
    PrintError("cannot convert " + input + ": FreeImage is not available: " + freeimage.error());
    return kExitFailure;
  }
  gfx::Bitmap32 bitmap;
  const imageio::TDecodeResult decoded = imageio::DecodeImageFile(input, bitmap);
  if (!decoded) {
    PrintError("cannot convert " + input + ": " + decoded.error);
    return kExitFailure;
  }
  // A decode that succeeded but found damage still fails, so no partly damaged picture is written.
  if (!decoded.damage.empty()) {
    PrintError("cannot convert " + input + ": damaged picture: " + decoded.damage);
    return kExitFailure;
  }
  // The output carries no Exif, so the orientation goes into the pixels.
  const int orientation = core::ReadExifOrientation(input);
  // Orientation 1 means already upright, and values below it need no turn either.
  if (orientation > 1 &&
      !gfx::ApplyTransform(bitmap, gfx::TransformForExifOrientation(orientation))) {
    PrintError("cannot convert " + input + ": cannot turn the picture upright");
    return kExitFailure;
  }

  // The folder is made only for standard output. Its errno is read right after mkdtemp, before any
  // other call can change it.
  std::optional<ScratchFolder> scratch;
  if (to_stdout) scratch.emplace();
  if (to_stdout && scratch->path().empty()) {
    PrintError("cannot convert " + input +
               ": cannot make a temporary folder: " + std::strerror(errno));
    return kExitFailure;
  }
  // The encoder writes to a path, so output for "-" goes to "picture" inside the scratch folder
  // and is copied out below. The folder is removed when scratch leaves scope.
  const std::string target = to_stdout ? (scratch->path() / "picture").string() : output;
  error.clear();
  // The flags come from the output format alone, so options meant for other formats have no
  // effect.
  const int32_t flags = core::EncodeOutputFlags(format, options);
  const imageio::TSaveResult saved =
      core::SaveOutputPicture(bitmap, input, target, core::FreeImageTypeOf(format), flags);
  if (!saved) {
    PrintError("cannot convert " + input + ": cannot write " +
               (to_stdout ? std::string("standard output") : output) + ": " + saved.error);
    return kExitFailure;
  }
  if (to_stdout && !CopyToStandardOutput(target, error)) {
    PrintError("cannot convert " + input + ": " + error);
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace cli
