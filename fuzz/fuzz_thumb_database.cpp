// Loads hostile bytes as a thumbnail cache file, looks up and extracts every entry, saves the
// cache and loads the saved file again.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/files.h"
#include "thumbs/thumb_database.h"

namespace {

// A private folder for the cache files, removed when the process ends.
struct ScratchFolder {
  std::string path;
  ScratchFolder() {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/fuzz_thumb_database.XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made) std::abort();
    // The trailing slash lets file names be appended directly.
    path = std::string(made) + "/";
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

const std::string& Folder() {
  // As a function-local static, the folder is made on the first call and removed at normal process
  // exit.
  static const ScratchFolder folder;
  return folder.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file = Folder() + thumbs::kThumbDatabaseFileName;
  const std::string saved = Folder() + "saved.db";
  // Each input replaces the cache file under the name the database uses.
  if (!common::WriteFileAtomically(file, data, size)) std::abort();

  thumbs::TThumbDatabase db;
  db.Load(file);
  const int64_t count = db.ThumbCount();
  // Only the first 64 entries are visited, which keeps runs short.
  for (int64_t i = 0; i < count && i < 64; ++i) {
    const std::string name = db.GetThumbIndexFileName(i);
    std::vector<uint8_t> picture;
    int64_t w, h, tw, th;
    db.GetThumbIndex(name, thumbs::kThumbFrameID);
    db.GetThumb(name, picture, w, h, tw, th, thumbs::kThumbFrameID);
    db.GetThumb(name, picture, w, h, tw, th, "SESC");
  }
  // Adding and deleting happen only when something loaded, so the save below carries edits.
  if (count > 0) {
    const std::vector<uint8_t> extra = {0x89, 'P', 'N', 'G'};
    db.AddThumb(Folder() + "added.png", extra, 1, 2, 3, 4, thumbs::kThumbFrameID, true, false);
    db.DeleteThumb(0);
  }
  // The count compared is the one after the add and delete.
  if (db.Save(saved)) {
    thumbs::TThumbDatabase back;
    back.Load(saved);
    if (back.ThumbCount() != db.ThumbCount()) {
      std::fprintf(stderr, "saved database reads back with another number of entries\n");
      std::abort();
    }
  }
  ::unlink(saved.c_str());
  db.RemoveInvalidThumbnailDatabaseItems();
  return 0;
}
