// quillmark-cli thumbs FOLDER: the thumbnails of every picture in a folder, made as the image
// list makes them (EXIF preview, the folder's thumbnail cache, or the thumbnail threads), with
// the rendered ones optionally stored in the folder's "Thumbs Larkspur.db".
#include <getopt.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "common/helpers.h"
#include "imageio/freeimage_loader.h"
#include "thumbs/thumb_database.h"
#include "thumbs/thumbnail_creation.h"
#include "thumbs/thumbnailer.h"
#include "thumbs/unicode_upper.h"

namespace cli {

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage = "Usage: quillmark-cli thumbs [OPTION]... FOLDER";
constexpr int kMaxThumbnailSide = 4096;
// How often the delivered thumbnails are collected, as the window's timer does.
constexpr auto kDrainInterval = std::chrono::milliseconds(33);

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

struct FreeImageSession {
  bool loaded = imageio::LoadFreeImage();
  ~FreeImageSession() {
    if (loaded) imageio::UnloadFreeImage();
  }
};

enum class Source { kPending, kExif, kDatabase, kRendered, kError };

const char* SourceName(Source source) {
  switch (source) {
    case Source::kExif:
      return "exif";
    case Source::kDatabase:
      return "database";
    case Source::kRendered:
      return "rendered";
    case Source::kPending:
    case Source::kError:
      break;
  }
  return "error";
}

struct Row {
  std::string name;
  std::string path;
  int slot = -1;
  Source source = Source::kPending;
  int32_t original_width = -1;
  int32_t original_height = -1;
};

// The pictures of a folder, sorted by name; false (with `error`) when it cannot be listed.
bool ListPictures(const fs::path& folder, std::vector<Row>& rows, std::string& error) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    error = ec ? ec.message() : "not a folder";
    return false;
  }
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    std::error_code file_ec;
    if (!fs::is_regular_file(it->path(), file_ec)) continue;  // follows symbolic links
    if (imageio::GetImageFileType(it->path().string()) < 0) continue;
    rows.push_back(Row{name, it->path().string()});
  }
  if (ec) {
    error = ec.message();
    return false;
  }
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.name < b.name; });
  return true;
}

// Removes the cache entries of `file_name` made for another version of the file (another size),
// which would otherwise stay behind as dead weight.
void RemoveStaleEntries(thumbs::TThumbDatabase& database, const std::string& file_name) {
  const std::string key = thumbs::UpperCaseFull(common::ExtractFileName(file_name));
  const int64_t size = common::GetFileSize(file_name);
  const std::vector<std::string> lines = database.Entries();
  for (size_t entry = lines.size() / 6; entry-- > 0;) {
    const std::string& stored_name = lines[entry * 6];
    long long stored_size = 0;
    std::string error;
    const bool same_size =
        ParseIntInRange(lines[entry * 6 + 1], -1, INT64_MAX, stored_size, error) &&
        stored_size == size;
    if (!same_size && thumbs::UpperCaseFull(thumbs::CatalogueFileNamePart(stored_name)) == key)
      database.DeleteThumb(static_cast<int64_t>(entry));
  }
}

// Stores the rendered thumbnails; false when the cache file cannot be written.
bool WriteDatabase(thumbs::TThumbDatabase& database, const std::string& database_file,
                   bool loaded_from_file, const std::vector<Row>& rows,
                   const thumbs::TBitmapThumbnailImageList& list) {
  if (loaded_from_file) database.RemoveInvalidThumbnailDatabaseItems();
  for (const Row& row : rows) {
    if (row.source != Source::kRendered) continue;
    std::vector<uint8_t> png;
    if (!thumbs::EncodeThumbnailPNG(list.Picture(row.slot), png)) {
      PrintError("cannot encode the thumbnail of " + row.path + ": " + imageio::LastImageIOError());
      return false;
    }
    RemoveStaleEntries(database, row.path);
    // Forced: an entry with this key exists only for another thumbnail size, which is replaced.
    if (!database.AddThumb(row.path, png, row.original_width, row.original_height, list.Width(),
                           list.Height(), thumbs::kThumbFrameID, false, true)) {
      PrintError("cannot add the thumbnail of " + row.path + " to " + database_file);
      return false;
    }
  }
  if (!database.Changed() || database.ThumbCount() == 0) return true;
  if (!database.Save(database_file)) {
    PrintError("cannot write " + database_file);
    return false;
  }
  return true;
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
        return ReportOptionError(argv, kUsage);
    }
  }
  const int operands = argc - optind;
  if (operands == 0) return UsageError("missing folder", kUsage);
  if (operands > 1)
    return UsageError("too many arguments: '" + std::string(argv[optind + 1]) + "'", kUsage);
  if (size.Width <= 0 || size.Height <= 0)
    return UsageError("the display DPI gives no thumbnail size; use --size", kUsage);

  std::error_code ec;
  const fs::path folder = fs::absolute(fs::path(argv[optind]), ec).lexically_normal();
  if (ec) {
    PrintError("cannot read folder " + std::string(argv[optind]) + ": " + ec.message());
    return kExitFailure;
  }
  FreeImageSession session;
  if (!session.loaded) {
    PrintError("cannot make thumbnails: FreeImage is not available: " +
               imageio::LastImageIOError());
    return kExitFailure;
  }
  std::vector<Row> rows;
  std::string error;
  if (!ListPictures(folder, rows, error)) {
    PrintError("cannot read folder " + std::string(argv[optind]) + ": " + error);
    return kExitFailure;
  }

  // As the list does when it meets a folder: its cache, when it has one, is loaded first.
  const std::string database_file = (folder / thumbs::kThumbDatabaseFileName).string();
  thumbs::TThumbDatabase database;
  const bool have_database_file = fs::exists(database_file, ec);
  if (have_database_file) database.Load(database_file);

  thumbs::TThumbPacketQueue delivered;  // outlives the threads, which post into it
  thumbs::TBitmapThumbnailImageList list(size.Width, size.Height);
  thumbs::TThumbnailCreator creator(
      list, 0, [&delivered](uintptr_t, std::unique_ptr<thumbs::TThumbPacket> packet) {
        delivered.Add(std::move(packet));
      });
  if (have_database_file) creator.SetThumbDatabase(&database);

  std::vector<int> row_of_slot;
  int pending = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    thumbs::TThumbnailSource source = thumbs::tsNone;
    rows[i].slot = creator.CreateThumbnail(rows[i].path, &source);
    if (rows[i].slot < 0) {
      rows[i].source = Source::kError;
      continue;
    }
    if (row_of_slot.size() <= static_cast<size_t>(rows[i].slot))
      row_of_slot.resize(static_cast<size_t>(rows[i].slot) + 1, -1);
    row_of_slot[static_cast<size_t>(rows[i].slot)] = static_cast<int>(i);
    if (source == thumbs::tsEXIF) {
      rows[i].source = Source::kExif;
    } else if (source == thumbs::tsDatabase) {
      rows[i].source = Source::kDatabase;
    } else {
      ++pending;
    }
  }

  // The window's timer: collect what the threads delivered until nothing more can come.
  while (pending > 0) {
    // Read before draining: once the queue is empty and no request is in hand, every result has
    // already been delivered.
    const bool idle =
        creator.RequestQueue().Count() == 0 && creator.Threads().RequestsInProgress() == 0;
    while (std::unique_ptr<thumbs::TThumbPacket> packet = delivered.Pop()) {
      const int slot = packet->ThumbnailIndex;
      if (packet->ListingID == creator.CurrentListingID() && slot >= 0 &&
          static_cast<size_t>(slot) < row_of_slot.size() && row_of_slot[slot] >= 0) {
        Row& row = rows[static_cast<size_t>(row_of_slot[slot])];
        if (row.source == Source::kPending) {
          row.source = packet->OriginalWidth < 0 ? Source::kError : Source::kRendered;
          row.original_width = packet->OriginalWidth;
          row.original_height = packet->OriginalHeight;
          --pending;
        }
      }
      creator.AssignThumbnail(std::move(packet));
    }
    if (idle) break;
    if (pending > 0) std::this_thread::sleep_for(kDrainInterval);
  }
  creator.TerminateThumbnailThreads();

  for (const Row& row : rows) {
    std::printf("%s\t%s\t%dx%d\n", row.name.c_str(), SourceName(row.source), size.Width,
                size.Height);
  }
  std::fflush(stdout);

  if (write_db && !WriteDatabase(database, database_file, have_database_file, rows, list))
    return kExitFailure;
  return kExitOk;
}

}  // namespace cli
