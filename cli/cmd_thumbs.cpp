// quillmark-cli thumbs FOLDER: the thumbnails of every picture in a folder, made as the image
// list makes them (EXIF preview, the folder's thumbnail cache, or the thumbnail threads), with
// the rendered ones optionally stored in the folder's "Thumbs Larkspur.db".
#include <getopt.h>

#include <cstdio>
#include <string>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "common/helpers.h"
#include "imageio/freeimage_guard.h"
#include "imageio/freeimage_loader.h"
#include "thumbs/folder_thumbnails.h"
#include "thumbs/thumbnail_creation.h"

namespace cli {

namespace {

constexpr const char* kUsage = "Usage: quillmark-cli thumbs [OPTION]... FOLDER";
constexpr int kMaxThumbnailSide = 4096;

void PrintHelp() {
  std::printf(
      "%s\n"
      "Make the thumbnails of every picture in FOLDER (files FreeImage can read; hidden files\n"
      "are skipped) the way the image list makes them: the file's EXIF preview when it has\n"
      "exactly the thumbnail size, else an entry of the folder's \"Thumbs Larkspur.db\", else\n"
      "rendered from the picture on one thread per processor. Prints one line per file, in name\n"
      "order: NAME<TAB>SOURCE<TAB>WIDTHxHEIGHT, SOURCE being exif, database, rendered or error\n"
      "(the picture could not be decoded).\n"
      "\n"
      "      --write-db     store the rendered thumbnails in FOLDER/Thumbs Larkspur.db (PNG\n"
      "                       entries keyed by name and file size; entries of changed or\n"
      "                       vanished files are removed), so the next listing takes them\n"
      "                       from there\n"
      "      --size=WxH     thumbnail size, each side 1 to %d (default 160x120, scaled with\n"
      "                       the display DPI)\n"
      "  -h, --help         show this help and exit\n"
      "\n"
      "Exit status: 0 done, 1 the folder cannot be read or the cache cannot be written,\n"
      "2 bad usage.\n",
      kUsage, kMaxThumbnailSide);
}

}  // namespace

int RunThumbs(int argc, char** argv) {
  enum : int { kWriteDb = 256, kSize };
  static const option kOptions[] = {
      {"write-db", no_argument, nullptr, kWriteDb},
      {"size", required_argument, nullptr, kSize},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };

  bool write_db = false;
  thumbs::TThumbnailSize size = thumbs::ThumbnailSizeForDPI(common::DisplayDPI);
  int opt;
  while ((opt = getopt_long(argc, argv, ":h", kOptions, nullptr)) != -1) {
    const std::string arg = optarg ? optarg : "";
    switch (opt) {
      case kWriteDb:
        write_db = true;
        break;
      case kSize:
        if (!ParseSize(arg, size.Width, size.Height) || size.Width > kMaxThumbnailSide ||
            size.Height > kMaxThumbnailSide)
          return UsageError("--size: '" + arg +
                                "' is not a size; expected WxH with integers from 1 to " +
                                std::to_string(kMaxThumbnailSide),
                            kUsage);
        break;
      case 'h':
        PrintHelp();
        return kExitOk;
      default:
        return ReportOptionError(argv, kUsage, kOptions);
    }
  }
  const int operands = argc - optind;
  if (operands == 0) return UsageError("missing folder", kUsage);
  if (operands > 1)
    return UsageError("too many arguments: '" + std::string(argv[optind + 1]) + "'", kUsage);
  if (size.Width <= 0 || size.Height <= 0)
    return UsageError("the display DPI gives no thumbnail size; use --size", kUsage);

  const imageio::FreeImageGuard freeimage;
  if (!freeimage.Loaded()) {
    PrintError("cannot make thumbnails: FreeImage is not available: " +
               imageio::LastImageIOError());
    return kExitFailure;
  }
  thumbs::TFolderThumbnailOptions options;
  options.Size = size;
  options.WriteDatabase = write_db;
  thumbs::TFolderThumbnailReport report;
  const bool ok = thumbs::UpdateFolderDatabase(argv[optind], options, report);
  if (!report.Listed) {
    PrintError("cannot read folder " + std::string(argv[optind]) + ": " + report.Error);
    return kExitFailure;
  }
  for (const thumbs::TFolderThumbnail& file : report.Files) {
    std::printf("%s\t%s\t%dx%d\n", file.Name.c_str(),
                thumbs::FolderThumbnailSourceName(file.Source), size.Width, size.Height);
  }
  std::fflush(stdout);
  if (!ok) {
    PrintError(report.Error);
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace cli
