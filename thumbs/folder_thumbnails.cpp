/*
 * Lists a folder's pictures and gets each one's thumbnail from a TThumbnailCreator. Each picture
 * is answered at once from its EXIF preview or the loaded cache, or else queued for the thumbnail
 * threads. UpdateFolderDatabase then polls the packet queue the threads post into, matching
 * packets to files through their image-list slot, until every pending file is answered or the
 * creator is idle. The threads are terminated before the database is touched again. Only then does
 * StoreRenderedThumbnails add the rendered pictures to the cache and save it.
 */
#include "thumbs/folder_thumbnails.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "common/helpers.h"
#include "imageio/freeimage_loader.h"
#include "thumbs/thumbnailer.h"

namespace thumbs {

namespace {

namespace fs = std::filesystem;

// How often the delivered thumbnails are collected, as the window's timer does.
constexpr auto kDrainInterval = std::chrono::milliseconds(33);

}  // namespace

// ftsPending and ftsError fall out of the switch to the shared "error" return.
const char* FolderThumbnailSourceName(TFolderThumbnailSource source) {
  switch (source) {
    case ftsEXIF:
      return "exif";
    case ftsDatabase:
      return "database";
    case ftsRendered:
      return "rendered";
    case ftsPending:
    case ftsError:
      break;
  }
  return "error";
}

bool ListFolderPictures(const std::string& folder, std::vector<TFolderThumbnail>& files,
                        std::string& error) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    error = ec ? ec.message() : "not a folder";
    return false;
  }
  fs::directory_iterator it(folder, ec);
  // increment(ec) sets ec instead of throwing, which ends the loop; the check after the loop then
  // reports the failure.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Names starting with a dot are treated as hidden and skipped, which also skips "." and "..".
    if (name.empty() || name[0] == '.') continue;
    std::error_code file_ec;
    if (!fs::is_regular_file(it->path(), file_ec)) continue;  // follows symbolic links
    // A negative file type means the image loader does not recognise the file as a picture it can
    // read.
    if (imageio::GetImageFileType(it->path().string()) < 0) continue;
    TFolderThumbnail file;
    file.Name = name;
    file.Path = it->path().string();
    files.push_back(std::move(file));
  }
  if (ec) {
    error = ec.message();
    return false;
  }
  // std::string comparison orders by byte value, so "B.jpg" sorts before "a.jpg".
  std::sort(files.begin(), files.end(),
            [](const TFolderThumbnail& a, const TFolderThumbnail& b) { return a.Name < b.Name; });
  return true;
}

void RemoveStaleEntries(TThumbDatabase& database, const std::string& file_name) {
  database.DeleteStaleThumbs(file_name);
}

bool StoreRenderedThumbnails(TThumbDatabase& database, const std::string& database_file,
                             bool loaded_from_file, const std::vector<TFolderThumbnail>& files,
                             const TBitmapThumbnailImageList& list, std::string& error) {
  // Entries are pruned only in a database read from disk; a fresh one has nothing stale to drop.
  if (loaded_from_file) database.RemoveInvalidThumbnailDatabaseItems();
  for (const TFolderThumbnail& file : files) {
    if (file.Source != ftsRendered) continue;
    std::vector<uint8_t> png;
    std::string why;
    if (!EncodeThumbnailPNG(list.Picture(file.Slot), png, &why)) {
      error = "cannot encode the thumbnail of " + file.Path + ": " + why;
      return false;
    }
    // Old entries for the same path are dropped before the new one is added.
    RemoveStaleEntries(database, file.Path);
    // Forced: an entry with this key exists only for another thumbnail size, which is replaced.
    if (!database.AddThumb(file.Path, png, file.OriginalWidth, file.OriginalHeight, list.Width(),
                           list.Height(), kThumbFrameID, false, true)) {
      error = "cannot add the thumbnail of " + file.Path + " to " + database_file;
      return false;
    }
  }
  // Returns true without writing when nothing changed, or when the database holds no thumbnails,
  // so no empty cache file is created.
  if (!database.Changed() || database.ThumbCount() == 0) return true;
  if (!database.Save(database_file)) {
    error = "cannot write " + database_file;
    return false;
  }
  return true;
}

bool UpdateFolderDatabase(const std::string& folder, const TFolderThumbnailOptions& options,
                          TFolderThumbnailReport& report) {
  report = TFolderThumbnailReport();
  std::error_code ec;
  // Normalising lets the cache file name be built from a clean path, for example "pics/./a/.."
  // with working folder "/data" becomes "/data/pics/".
  const fs::path absolute = fs::absolute(fs::path(folder), ec).lexically_normal();
  if (ec) {
    report.Error = ec.message();
    return false;
  }
  std::vector<TFolderThumbnail>& files = report.Files;
  if (!ListFolderPictures(absolute.string(), files, report.Error)) {
    // Files may already hold entries pushed before the listing failed; clearing keeps the report's
    // rule that an unlisted folder has no files.
    files.clear();
    return false;
  }
  report.Listed = true;

  // As the list does when it meets a folder: its cache, when it has one, is loaded first.
  report.DatabaseFileName = (absolute / kThumbDatabaseFileName).string();
  TThumbDatabase database;
  // An error from exists counts as no cache file, so the database stays empty and is not given to
  // the creator.
  const bool have_database_file = fs::exists(report.DatabaseFileName, ec);
  if (have_database_file) database.Load(report.DatabaseFileName);

  TThumbPacketQueue delivered;  // outlives the threads, which post into it
  TBitmapThumbnailImageList list(options.Size.Width, options.Size.Height);
  TThumbnailCreator creator(
      list, 0,
      [&delivered](uintptr_t, std::unique_ptr<TThumbPacket> packet) {
        delivered.Add(std::move(packet));
      },
      options.ThreadCount);
  // The creator looks thumbnails up in the database only when one was loaded from the folder.
  if (have_database_file) creator.SetThumbDatabase(&database);

  // Maps an image-list slot back to its index in files; -1 marks slots that belong to no file of
  // this run.
  std::vector<int> file_of_slot;
  int pending = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    TThumbnailSource source = tsNone;
    files[i].Slot = creator.CreateThumbnail(files[i].Path, &source);
    if (files[i].Slot < 0) {
      files[i].Source = ftsError;
      continue;
    }
    const auto slot = static_cast<size_t>(files[i].Slot);
    if (file_of_slot.size() <= slot) file_of_slot.resize(slot + 1, -1);
    file_of_slot[slot] = static_cast<int>(i);
    if (source == tsEXIF) {
      files[i].Source = ftsEXIF;
    } else if (source == tsDatabase) {
      files[i].Source = ftsDatabase;
    } else {
      // Only files left ftsPending are waited for; EXIF and cache hits are already complete.
      ++pending;
    }
  }

  // The window's timer: collect what the threads delivered until nothing more can come.
  while (pending > 0) {
    // Read before draining: once the queue is empty and no request is in hand, every result has
    // already been delivered.
    const bool idle =
        creator.RequestQueue().Count() == 0 && creator.Threads().RequestsInProgress() == 0;
    while (std::unique_ptr<TThumbPacket> packet = delivered.Pop()) {
      const int slot = packet->ThumbnailIndex;
      // Packets from another listing, or for slots no file owns, are still handed to the creator
      // but change no file.
      if (packet->ListingID == creator.CurrentListingID() && slot >= 0 &&
          static_cast<size_t>(slot) < file_of_slot.size() && file_of_slot[slot] >= 0) {
        TFolderThumbnail& file = files[static_cast<size_t>(file_of_slot[slot])];
        // Only the first packet for a file counts, so pending cannot be decremented twice for the
        // same file.
        if (file.Source == ftsPending) {
          // A negative original width is the threads' sign that decoding failed.
          file.Source = packet->OriginalWidth < 0 ? ftsError : ftsRendered;
          file.OriginalWidth = packet->OriginalWidth;
          file.OriginalHeight = packet->OriginalHeight;
          --pending;
        }
      }
      // Every packet goes to the creator, which places the picture into the image list that
      // StoreRenderedThumbnails reads from.
      creator.AssignThumbnail(std::move(packet));
    }
    // Leaving when idle can leave some files ftsPending, if the threads finished without
    // delivering them.
    if (idle) break;
    if (pending > 0) std::this_thread::sleep_for(kDrainInterval);
  }
  // The threads are stopped before the database and image list are used without them.
  creator.TerminateThumbnailThreads();

  // Without WriteDatabase the report is complete and nothing is written to disk.
  if (!options.WriteDatabase) return true;
  return StoreRenderedThumbnails(database, report.DatabaseFileName, have_database_file, files, list,
                                 report.Error);
}

}  // namespace thumbs
