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
// The upper limit of each side for --size; PrintHelp prints the same value through its %d.
constexpr int kMaxThumbnailSide = 4096;

void PrintHelp() {
  std::printf(
      "%s\n"
      "Make the thumbnails of every picture in FOLDER (files FreeImage can read;\n"
      "hidden files are skipped) the way the image list makes them: the file's EXIF\n"
      "preview when it has exactly the thumbnail size, else an entry of the folder's\n"
      "\"Thumbs Larkspur.db\", else rendered from the picture on one thread per\n"
      "processor. Prints one line per file, in name order:\n"
      "NAME<TAB>SOURCE<TAB>WIDTHxHEIGHT, SOURCE being exif, database, rendered or\n"
      "error (the picture could not be decoded).\n"
      "\n"
      "      --write-db     store the rendered thumbnails in FOLDER/Thumbs\n"
      "                       Larkspur.db (PNG entries keyed by name and file size;\n"
      "                       entries of changed or vanished files are removed), so\n"
      "                       the next listing takes them from there\n"
      "      --size=WxH     thumbnail size, each side 1 to %d (default 160x120,\n"
      "                       scaled with the display DPI)\n"
      "  -q, --quiet        print only the files whose thumbnail could not be made\n"
      "  -h, --help         show this help and exit\n"
      "\n"
      "Examples:\n"
      "  quillmark-cli thumbs --write-db ~/Pictures/2024\n"
      "  quillmark-cli thumbs -q ~/Pictures/2024\n"
      "      list the pictures that could not be decoded\n"
      "\n"
      "Exit status: 0 done, 1 the folder cannot be read or the cache cannot be\n"
      "written, 2 bad usage.\n",
      kUsage, kMaxThumbnailSide);
}

}  // namespace

int RunThumbs(int argc, char** argv) {
  // The long-only ids start at 256 so they cannot collide with the single-character values 'q' and
  // 'h'; kSize is therefore 257.
  enum : int { kWriteDb = 256, kSize };
  static const option kOptions[] = {
      {"write-db", no_argument, nullptr, kWriteDb},
      {"size", required_argument, nullptr, kSize},
      {"quiet", no_argument, nullptr, 'q'},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };

  bool write_db = false;
  bool quiet = false;
  // The DPI default can come out zero or negative; that is checked only after parsing, so --size
  // can replace it.
  thumbs::TThumbnailSize size = thumbs::ThumbnailSizeForDPI(common::DisplayDPI);
  int opt;
  // The leading ':' in the option string makes getopt_long return ':' for a missing argument and
  // print no messages of its own; both that case and '?' go to ReportOptionError.
  while ((opt = getopt_long(argc, argv, ":qh", kOptions, nullptr)) != -1) {
    // optarg is null for options without an argument, so the copy becomes an empty string.
    const std::string arg = optarg ? optarg : "";
    switch (opt) {
      case kWriteDb:
        write_db = true;
        break;
      case 'q':
        quiet = true;
        break;
      case kSize:
        // The upper bound is checked here. For example, "5000x100" passes ParseSize but fails
        // because 5000 is greater than 4096, so the command ends with a usage error.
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
  // This catches only a default that came from the DPI, because the ParseSize branch has already
  // handled --size.
  if (size.Width <= 0 || size.Height <= 0)
    return UsageError("the display DPI gives no thumbnail size; use --size", kUsage);

  // The guard stays alive until the function returns, which covers UpdateFolderDatabase and the
  // printing after it.
  const imageio::FreeImageGuard freeimage;
  if (!freeimage.Loaded()) {
    PrintError("cannot make thumbnails: FreeImage is not available: " + freeimage.error());
    return kExitFailure;
  }
  thumbs::TFolderThumbnailOptions options;
  options.Size = size;
  options.WriteDatabase = write_db;
  thumbs::TFolderThumbnailReport report;
  // ok and report.Listed are separate results. A listed folder can still fail, for example when
  // writing the cache, and in that case its lines are printed before the error.
  const bool ok = thumbs::UpdateFolderDatabase(argv[optind], options, report);
  if (!report.Listed) {
    PrintError("cannot read folder " + std::string(argv[optind]) + ": " + report.Error);
    return kExitFailure;
  }
  for (const thumbs::TFolderThumbnail& file : report.Files) {
    // With -q, only entries whose source is ftsError or ftsPending are printed.
    if (quiet && file.Source != thumbs::ftsError && file.Source != thumbs::ftsPending) continue;
    // Each line shows the requested size, not dimensions measured per file.
    std::printf("%s\t%s\t%dx%d\n", file.Name.c_str(),
                thumbs::FolderThumbnailSourceName(file.Source), size.Width, size.Height);
  }
  // stdout is flushed before the error goes out on stderr, so the listing comes first when both
  // streams share a terminal or a file.
  std::fflush(stdout);
  if (!ok) {
    PrintError(report.Error);
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace cli
