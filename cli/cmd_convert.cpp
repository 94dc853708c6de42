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

#include "cli/cli_common.h"
#include "cli/commands.h"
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

constexpr const char* kUsage = "Usage: quillmark-cli convert [OPTION]... IN OUT";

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
      "                                 .tiff)\n"
      "      --quality=N              JPEG quality, 10 to 100 (default 99)\n"
      "      --png-best               PNG with the best zlib compression (default)\n"
      "      --no-png-best            PNG with the default zlib compression\n"
      "      --png-interlaced         interlaced PNG\n"
      "      --bmp-rle                ask for run-length encoded BMP (FreeImage\n"
      "                                 applies it to 8-bit pictures only, so 32-bit\n"
      "                                 output stays plain)\n"
      "      --tiff-compression=MODE  lzw (default), packbits, deflate,\n"
      "                                 adobe-deflate, jpeg or none\n"
      "  -q, --quiet                  print nothing but errors (the default too:\n"
      "                                 accepted as in the other commands)\n"
      "  -h, --help                   show this help and exit\n"
      "\n"
      "Options of a format other than the output's are accepted and have no effect.\n"
      "\n"
      "Examples:\n"
      "  quillmark-cli convert scan.tif scan.jpg --quality 90\n"
      "  quillmark-cli convert IMG_0001.JPG - --format png | display -\n"
      "\n"
      "Exit status: 0 converted, 1 the picture could not be read or written, 2 bad\n"
      "usage.\n",
      kUsage);
}

// Copies `file` to standard output; false with the reason in `error`.
bool CopyToStandardOutput(const std::filesystem::path& file, std::string& error) {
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
  ScratchFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quillmark-cli.XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace

int RunConvert(int argc, char** argv) {
  enum : int {
    kPngBest = 256,
    kNoPngBest,
    kPngInterlaced,
    kBmpRle,
    kTiffCompression,
    kQuality,
  };
  static const option kOptions[] = {
      {"format", required_argument, nullptr, 'f'},
      {"quality", required_argument, nullptr, kQuality},
      {"quiet", no_argument, nullptr, 'q'},
      {"png-best", no_argument, nullptr, kPngBest},
      {"no-png-best", no_argument, nullptr, kNoPngBest},
      {"png-interlaced", no_argument, nullptr, kPngInterlaced},
      {"bmp-rle", no_argument, nullptr, kBmpRle},
      {"tiff-compression", required_argument, nullptr, kTiffCompression},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };

  core::TOutputOptions options;
  bool have_format = false;
  core::TOutputFormat format = core::ofJPEG;
  std::string error;
  int opt;
  while ((opt = getopt_long(argc, argv, ":f:qh", kOptions, nullptr)) != -1) {
    switch (opt) {
      case 'f':
        if (!ParseOutputFormat(optarg, format, error)) return UsageError(error, kUsage);
        have_format = true;
        break;
      case 'q':
        break;  // nothing but errors is printed anyway
      case kQuality: {
        long long quality = 0;
        if (!ParseIntInRange(optarg, 10, 100, quality, error))
          return UsageError("--quality: " + error, kUsage);
        options.JPEGQuality = static_cast<int32_t>(quality);
        break;
      }
      case kPngBest:
        options.PNGBestCompression = true;
        break;
      case kNoPngBest:
        options.PNGBestCompression = false;
        break;
      case kPngInterlaced:
        options.PNGInterlaced = true;
        break;
      case kBmpRle:
        options.BMPRLE = true;
        break;
      case kTiffCompression:
        if (!ParseTiffCompression(optarg, options.TIFFCompressionIndex, error))
          return UsageError(error, kUsage);
        break;
      case 'h':
        PrintHelp();
        return kExitOk;
      default:
        return ReportOptionError(argv, kUsage, kOptions);
    }
  }
  const int operands = argc - optind;
  if (operands < 2)
    return UsageError(operands == 0 ? "missing input and output files" : "missing output file",
                      kUsage);
  if (operands > 2)
    return UsageError("too many arguments: '" + std::string(argv[optind + 2]) + "'", kUsage);
  const std::string input = argv[optind];
  const std::string output = argv[optind + 1];
  const bool to_stdout = output == "-";
  if (to_stdout && !have_format) return UsageError("standard output ('-') needs --format", kUsage);
  if (!have_format && !core::OutputFormatOfFileName(output, format))
    return UsageError("cannot tell the output format from '" + output + "'; use --format", kUsage);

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
  if (!decoded.damage.empty()) {
    PrintError("cannot convert " + input + ": damaged picture: " + decoded.damage);
    return kExitFailure;
  }
  // The output carries no Exif, so the orientation goes into the pixels.
  const int orientation = core::ReadExifOrientation(input);
  if (orientation > 1 &&
      !gfx::ApplyTransform(bitmap, gfx::TransformForExifOrientation(orientation))) {
    PrintError("cannot convert " + input + ": cannot turn the picture upright");
    return kExitFailure;
  }

  std::optional<ScratchFolder> scratch;
  if (to_stdout) scratch.emplace();
  if (to_stdout && scratch->path().empty()) {
    PrintError("cannot convert " + input +
               ": cannot make a temporary folder: " + std::strerror(errno));
    return kExitFailure;
  }
  const std::string target = to_stdout ? (scratch->path() / "picture").string() : output;
  error.clear();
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
