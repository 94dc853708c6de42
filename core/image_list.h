// The image list as a model: its rows (file name, small-icon index, thumbnail slot), the rules for
// adding, moving, deleting and clearing them, the folder whose thumbnail cache is in use, and the
// slideshow's stepping through the list. The window's list widget only mirrors these rows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/preview.h"
#include "thumbs/thumb_database.h"
#include "thumbs/thumbnail_creation.h"

namespace core {

// The data of one row.
struct TFileData {
  std::string FileName;  // full path, exactly as it was added
  int32_t IconIndex = -1;
  int32_t ThumbnailIndex = -1;
  bool operator==(const TFileData&) const = default;
};

// The file-name part of a path (after the last '/').
std::string FileNameCaption(const std::string& FileName);

// How the user asked for the orientation of a processed preview.
struct TOrientationChoice {
  bool ChangeOrientation = false;  // "Change orientation" checked
  bool ByExif = true;              // "Based on image's EXIF orientation information"
  int ManualIndex = 0;             // the manual transform list's entry, 0 to 6
};

// The preview of a row opened by a double click or "View Picture": upright by EXIF, nothing else.
TPreviewArguments ViewPictureArguments();
// "Preview watermarking": watermark and resize, the orientation as the batch would apply it.
TPreviewArguments WatermarkPreviewArguments(const TOrientationChoice& orientation);
// The orientation page's "Preview": no watermark or resize, the chosen orientation.
TPreviewArguments OrientationPreviewArguments(const TOrientationChoice& orientation);
// What the slideshow's next picture is shown with.
TPreviewArguments SlideshowPreviewArguments(bool PreviewingWatermarking,
                                            const TOrientationChoice& orientation);

class TImageListModel {
 public:
  // Gives a file's small-icon index.
  using TIconIndexOf = std::function<int32_t(const std::string& FileName)>;
  // Gives a file's thumbnail slot (TThumbnailCreator::CreateThumbnail).
  using TCreateThumbnail = std::function<int32_t(const std::string& FileName)>;

  int Count() const { return static_cast<int>(rows_.size()); }
  const TFileData& Row(int index) const { return rows_.at(static_cast<size_t>(index)); }
  const std::vector<TFileData>& Rows() const { return rows_; }
  // Exact comparison of the whole text, case included.
  bool IsListed(const std::string& FileName) const { return names_.count(FileName) != 0; }
  // The first row whose file name is exactly `FileName`, or -1.
  int IndexOf(const std::string& FileName) const;

  // Adds a row for the file unless it is listed already: first the folder change (which may load
  // the folder's thumbnail cache), then the icon, then the thumbnail slot. The new row's index,
  // or -1 for a name already listed (then nothing else happens).
  int AddFileInfo(const std::string& FileName, const TIconIndexOf& IconIndexOf,
                  const TCreateThumbnail& CreateThumbnail);

  // Remembers the folder of `FileName` (with its final '/'). When it differs from the one
  // remembered (compared upper-cased) and holds a thumbnail cache file, the cache is loaded into
  // the one database object (made on first use). True when a cache file was loaded. A folder
  // without one keeps the database loaded before.
  bool EnterFolderOf(const std::string& FileName);
  const std::string& CurrentFolder() const { return folder_; }
  // Null until a folder with a cache file was met.
  thumbs::TThumbDatabase* Database() const { return database_.get(); }
  // How many times a cache file was loaded (for the tests and the window's status).
  int DatabaseLoads() const { return database_loads_; }

  // "Move selected up" / "Move selected down": exchanges rows as the move rules say and keeps
  // `selected` (one flag per row) with them. The swaps made (empty when nothing moved); each
  // entry i exchanged rows i-1 and i (up) or i and i+1 (down).
  std::vector<int32_t> MoveSelectedUp(std::vector<bool>& selected);
  std::vector<int32_t> MoveSelectedDown(std::vector<bool>& selected);
  // The row to scroll into view after a move: the first selected row after moving up, the
  // lowest selected row above the last row after moving down; -1 for none.
  static int RowToShowAfterMove(const std::vector<bool>& selected, bool up);

  // Deletes the selected rows; their thumbnail slots stay (referred to by no row). The number
  // of rows deleted.
  int DeleteSelected(const std::vector<bool>& selected);

  // Clearing the list, in this order: the queued thumbnail requests go, every row goes, then the
  // thumbnail image list is emptied and a new listing starts (so late results are dropped and
  // the next row's slot is 0). The folder and the database stay. `creator` may be null.
  void Clear(thumbs::TThumbnailCreator* creator);

  // Rows whose thumbnail is `slot`.
  std::vector<int> RowsWithSlot(int32_t slot) const;

  // The slideshow's next (advance) or previous row from the row showing `current`: wraps at both
  // ends; from a file not listed, the first row (advance) or the last. -1 with fewer than two rows.
  int SlideshowTarget(const std::string& current, bool advance) const;

 private:
  std::vector<TFileData> rows_;
  std::unordered_set<std::string> names_;
  std::string folder_;
  std::unique_ptr<thumbs::TThumbDatabase> database_;
  int database_loads_ = 0;
};

}  // namespace core
