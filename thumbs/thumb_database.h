// The thumbnail cache of one image folder: a file "Thumbs Larkspur.db" that is a bare ID3v2 tag
// holding a catalogue frame "CATA", an information frame "INFO" and one frame per thumbnail.
//
// An entry is found by the file-name part of the image's path (compared after full Unicode
// upper-casing, so "straße.jpg" finds "STRASSE.JPG"), the image file's present size and the
// frame identifier; a changed file size makes its entry stale.
//
// Every operation takes the object's re-entrant lock, so one database may be used from several
// threads; Lock() holds it across a sequence of calls.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "thumbs/id3v2.h"

namespace thumbs {

// The cache file's fixed name in each folder.
inline constexpr char kThumbDatabaseFileName[] = "Thumbs Larkspur.db";
// Frame identifier of PNG thumbnails, the only kind this program reads.
inline constexpr std::string_view kThumbFrameID = "THUM";

class TThumbDatabase {
 public:
  TThumbDatabase();
  TThumbDatabase(const TThumbDatabase&) = delete;
  TThumbDatabase& operator=(const TThumbDatabase&) = delete;

  // Replaces the whole content with the file's. A missing or unreadable file (it cannot be opened
  // or read) loads as an empty database and is left alone; only a file whose content was read and
  // found invalid ("CATA" not the first frame, "INFO" not the second) is deleted. A file whose
  // "INFO" announces another number of lines per entry than 6 loads as empty and is left alone.
  // Always true.
  bool Load(const std::string& file_name);

  // Writes the whole content to `file_name` (an absolute path) as one tag without padding. False,
  // with nothing written, for a relative name or a database without thumbnails. The old file is
  // replaced only by a complete new one.
  bool Save(const std::string& file_name);

  // Frame index (2 or more) of the first entry matching the file, or -1.
  int64_t GetThumbIndex(const std::string& full_file_name_with_path, std::string_view frame_id);

  // The image and thumbnail dimensions of the matching entry; a catalogue line that is not a
  // number gives -1.
  bool GetThumbInfo(const std::string& file_name, int64_t& width, int64_t& height,
                    int64_t& thumb_width, int64_t& thumb_height, std::string_view frame_id);

  // A copy of the thumbnail data (unsynchronisation and compression removed; the stored frame stays
  // in that state) and the four numbers. A frame whose decompression fails is handed out as
  // stored.
  bool GetThumb(const std::string& file_name, std::vector<uint8_t>& stream, int64_t& width,
                int64_t& height, int64_t& thumb_width, int64_t& thumb_height,
                std::string_view frame_id);

  // Like GetThumb without the copy: `use` sees the stored data while the lock is held; the bytes
  // must not be kept beyond the call.
  using TThumbDataUser = std::function<void(std::span<const uint8_t> data)>;
  bool GetThumbByReference(const std::string& file_name, const TThumbDataUser& use, int64_t& width,
                           int64_t& height, int64_t& thumb_width, int64_t& thumb_height,
                           std::string_view frame_id);

  // Adds a thumbnail (for example PNG bytes) for the file, or replaces an entry with the same key
  // through SetThumb(..., force_update, ...). False for empty data, a frame identifier that is not
  // four upper-case letters or digits, a file name holding a line break, or a catalogue that does
  // not match its frames.
  bool AddThumb(const std::string& full_file_name, std::span<const uint8_t> image, int64_t width,
                int64_t height, int64_t thumb_width, int64_t thumb_height,
                std::string_view frame_id, bool compress, bool force_update);

  // Replaces the picture and the six catalogue lines of the matching entry. Because the key
  // includes the file size, only a forced call replaces anything.
  bool SetThumb(const std::string& full_file_name, std::span<const uint8_t> image, int64_t width,
                int64_t height, int64_t thumb_width, int64_t thumb_height, bool force,
                std::string_view frame_id);

  // The stored full file name of entry `index`, or empty text.
  std::string GetThumbIndexFileName(int64_t index);

  // Removes entry `index` and its frame; false for an index outside the catalogue.
  bool DeleteThumb(int64_t index);

  // Removes the entries (of any frame kind) with the file's name made for another version of the
  // file, that is another file size.
  void DeleteStaleThumbs(const std::string& file_name);

  // Removes every entry whose file is no longer listed (hidden files and folders do not count) in
  // the folder of the last loaded or saved file; without such a folder every entry goes.
  bool RemoveInvalidThumbnailDatabaseItems();

  // Save in two halves, so that the disk is written without the lock: SaveToBytes makes the
  // bytes Save would write (false where Save would be) and a stamp of the content they hold;
  // SavedAs, once they are in `file_name`, records that, and the content as unchanged unless
  // it changed after the stamp.
  bool SaveToBytes(const std::string& file_name, std::vector<uint8_t>& bytes, uint64_t& stamp);
  void SavedAs(const std::string& file_name, uint64_t stamp);

  // Holds the lock across several calls.
  [[nodiscard]] std::unique_lock<std::recursive_mutex> Lock() const;

  int64_t ThumbCount() const;
  bool Changed() const;
  std::string DatabaseFileName() const;
  int32_t Version() const;
  int32_t Values() const;
  std::vector<std::string> Entries() const;  // the catalogue lines
  std::vector<std::string> Info() const;     // the information lines
  std::vector<std::string> FrameIDs() const;

 private:
  void MakeEmpty();
  void MarkChanged();
  // The entries whose key is `key`, in catalogue order.
  const std::vector<size_t>* EntriesWithKey(const std::string& key);
  int64_t FindIndex(const std::string& file_name, const TFrameID& id);
  bool ReadNumbers(int64_t frame_index, int64_t& width, int64_t& height, int64_t& thumb_width,
                   int64_t& thumb_height) const;
  void WriteEntryLines(size_t first_line, const std::string& file_name, int64_t width,
                       int64_t height, int64_t thumb_width, int64_t thumb_height);
  bool DeleteEntry(size_t entry);
  // Lets the decoded data of the matching frame be read under the lock.
  bool WithThumb(const std::string& file_name, std::string_view frame_id,
                 const std::function<void(const TID3v2Frame&)>& use, int64_t& width,
                 int64_t& height, int64_t& thumb_width, int64_t& thumb_height);

  mutable std::recursive_mutex CriticalSection;
  std::string fDatabaseFileName;
  TID3v2Tag fTag;
  std::vector<std::string> fEntries;
  // The upper-cased file-name part of each entry's name, so lookups do not case-map every entry.
  std::vector<std::string> fEntryKeys;
  // The entries of each key, for lookups that do not scan the catalogue; rebuilt after a removal.
  std::unordered_map<std::string, std::vector<size_t>> fKeyIndex;
  bool fKeyIndexValid = false;
  uint64_t fChangeCount = 0;
  int64_t fThumbCount = 0;
  bool fChanged = false;
  std::vector<std::string> FInfo;
  int32_t fVersion = 2;
  int32_t fValues = 6;
};

// The file-name part of a catalogue line: after the last '/' for a path of this system, after
// the last '/', '\' or ':' for a name written on Windows ("C:\Pics\PHOTO.jpg").
std::string CatalogueFileNamePart(std::string_view line);

}  // namespace thumbs
