// The thumbnails of a whole folder, made as the image list makes them (EXIF preview, the
// folder's thumbnail cache, or the thumbnail threads), and the folder's cache brought up to date
// with the rendered ones. The command line's "thumbs" runs this; a window can run it on a worker
// thread (it waits for the thumbnail threads).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "thumbs/thumb_database.h"
#include "thumbs/thumbnail_creation.h"

namespace thumbs {

// Where a picture's thumbnail came from.
enum TFolderThumbnailSource : int32_t {
  ftsPending,   // not delivered yet
  ftsEXIF,      // the file's EXIF preview
  ftsDatabase,  // the folder's thumbnail cache
  ftsRendered,  // a thumbnail thread decoded the picture
  ftsError,     // the picture could not be decoded
};

// "exif", "database", "rendered" or "error" (also for ftsPending).
const char* FolderThumbnailSourceName(TFolderThumbnailSource source);

struct TFolderThumbnail {
  std::string Name;  // without folder
  std::string Path;  // full path
  int Slot = -1;     // index in the image list
  TFolderThumbnailSource Source = ftsPending;
  // The picture's own size, for the cache entry; -1 unless rendered.
  int32_t OriginalWidth = -1;
  int32_t OriginalHeight = -1;
};

struct TFolderThumbnailOptions {
  TThumbnailSize Size{160, 120};
  // Stores the rendered thumbnails in the folder's cache file.
  bool WriteDatabase = false;
  // Thumbnail threads; 0 means one per logical processor.
  int ThreadCount = 0;
};

struct TFolderThumbnailReport {
  // False when the folder could not be listed; Error says why and Files is empty.
  bool Listed = false;
  std::vector<TFolderThumbnail> Files;  // in name order
  std::string DatabaseFileName;         // the folder's cache file
  std::string Error;
};

// The pictures of a folder (files FreeImage can read; hidden files and sub-folders left out,
// symbolic links followed), sorted by name; false (with `error`) when it cannot be listed.
bool ListFolderPictures(const std::string& folder, std::vector<TFolderThumbnail>& files,
                        std::string& error);

// Removes the cache entries of `file_name` made for another version of the file (another size),
// which would otherwise stay behind as dead weight.
void RemoveStaleEntries(TThumbDatabase& database, const std::string& file_name);

// Stores the rendered thumbnails of `files` (pictures of `list`) in `database` and saves it to
// `database_file` when anything changed. With `loaded_from_file`, entries of files no longer in
// the folder go first. False (with `error` naming the file) when a thumbnail cannot be encoded or
// added, or the cache cannot be written.
bool StoreRenderedThumbnails(TThumbDatabase& database, const std::string& database_file,
                             bool loaded_from_file, const std::vector<TFolderThumbnail>& files,
                             const TBitmapThumbnailImageList& list, std::string& error);

// Makes the thumbnail of every picture of `folder` (relative to the working folder when not
// absolute): the folder's cache is loaded first when it has one, then each picture takes its
// route, the thumbnail threads' results are collected until none can come, and with
// WriteDatabase the rendered ones are stored. FreeImage must be loaded. False when the folder
// cannot be listed (report.Listed false) or the cache cannot be written (report.Files filled).
bool UpdateFolderDatabase(const std::string& folder, const TFolderThumbnailOptions& options,
                          TFolderThumbnailReport& report);

}  // namespace thumbs
