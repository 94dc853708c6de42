// quillmark-cli convert IN OUT: one picture decoded and encoded the way the batch does it.
#include <getopt.h>

#include <cstdio>
#include <string>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "core/format_names.h"
#include "core/process_types.h"
#include "gfx/bitmap32.h"
#include "imageio/freeimage_guard.h"
#include "imageio/freeimage_loader.h"

namespace cli {

namespace {

constexpr const char* kUsage = "Usage: quillmark-cli convert [OPTION]... IN OUT";

void PrintHelp() {
  std::printf(
      "%s\n"
      "Convert one picture (any type FreeImage reads) to JPEG, PNG, BMP or TIFF.\n"
      "OUT is replaced only once the new file is complete.\n"
      "\n"
      "  -f, --format=FORMAT          jpeg, png, bmp or tiff (default: from OUT's extension:\n"
      "                                 .jpg .jpeg .jpe .png .bmp .tif .tiff)\n"
      "  -q, --quality=N              JPEG quality, 10 to 100 (default 99)\n"
      "      --png-best               PNG with the best zlib compression (default)\n"
      "      --no-png-best            PNG with the default zlib compression\n"
      "      --png-interlaced         interlaced PNG\n"
      "      --bmp-rle                ask for run-length encoded BMP (FreeImage applies it to\n"
      "                                 8-bit pictures only, so 32-bit output stays plain)\n"
      "      --tiff-compression=MODE  lzw (default), packbits, deflate, adobe-deflate, jpeg\n"
      "                                 or none\n"
      "  -h, --help                   show this help and exit\n"
      "\n"
      "Options of a format other than the output's are accepted and have no effect.\n"
      "Exit status: 0 converted, 1 the picture could not be read or written, 2 bad usage.\n",
      kUsage);
}

}  // namespace

int RunConvert(int argc, char** argv) {
  enum : int {
    kPngBest = 256,
    kNoPngBest,
    kPngInterlaced,
    kBmpRle,
    kTiffCompression,
  };
  static const option kOptions[] = {
      {"format", required_argument, nullptr, 'f'},
      {"quality", required_argument, nullptr, 'q'},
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
  while ((opt = getopt_long(argc, argv, ":f:q:h", kOptions, nullptr)) != -1) {
    switch (opt) {
      case 'f':
        if (!ParseOutputFormat(optarg, format, error)) return UsageError(error, kUsage);
        have_format = true;
        break;
      case 'q': {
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
        return ReportOptionError(argv, kUsage);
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
  if (!have_format && !core::OutputFormatOfFileName(output, format))
    return UsageError("cannot tell the output format from '" + output + "'; use --format", kUsage);

  const imageio::FreeImageGuard freeimage;
  if (!freeimage.Loaded()) {
    PrintError("cannot convert " + input +
               ": FreeImage is not available: " + imageio::LastImageIOError());
    return kExitFailure;
  }
  gfx::Bitmap32 bitmap;
  if (!imageio::LoadImageToBitmap32(input, bitmap)) {
    PrintError("cannot convert " + input + ": " + imageio::LastImageIOError());
    return kExitFailure;
  }
  const int32_t flags = core::EncodeOutputFlags(format, options);
  if (!imageio::SaveBitmapWithFreeImage(bitmap, output, core::FreeImageTypeOf(format), flags)) {
    PrintError("cannot convert " + input + ": cannot write " + output + ": " +
               imageio::LastImageIOError());
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace cli
