/*
 * Holds the image list's rows and the preview settings derived from the user's orientation choice.
 * Rows live in rows_ in list order, and names_ keeps the same file names as a set, so duplicate
 * checks need no scan. Adding, deleting and clearing update both containers together. Adding a row
 * first lets EnterFolderOf switch the thumbnail cache, then asks the caller's callbacks for the
 * icon and thumbnail slot. Moves get their swaps from MoveUpSwaps or MoveDownSwaps and apply them
 * to the rows and the selection flags alike.
 */
#include "core/image_list.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/controls_status.h"
#include "thumbs/unicode_upper.h"

namespace core {

std::string FileNameCaption(const std::string& FileName) {
  const size_t slash = FileName.find_last_of('/');
  return slash == std::string::npos ? FileName : FileName.substr(slash + 1);
}

TPreviewArguments ViewPictureArguments() {
  TPreviewArguments a;
  a.DoRotate = kPreviewRotateByExif;
  return a;
}

namespace {

// Without "Change orientation" the outputs still display upright: they keep the orientation tag,
// or their pixels are turned where they cannot carry one.
int ChosenRotation(const TOrientationChoice& orientation) {
  // The manual list entry is used only when the box is checked and the manual option is chosen.
  // Both other cases use EXIF.
  if (!orientation.ChangeOrientation || orientation.ByExif) return kPreviewRotateByExif;
  return orientation.ManualIndex;
}

}  // namespace

TPreviewArguments WatermarkPreviewArguments(const TOrientationChoice& orientation) {
  TPreviewArguments a;
  a.DoWatermarking = true;
  a.DoResize = true;
  a.DoRotate = ChosenRotation(orientation);
  return a;
}

TPreviewArguments OrientationPreviewArguments(const TOrientationChoice& orientation) {
  TPreviewArguments a;
  // Unlike ChosenRotation, this ignores the checkbox: the page previews whichever option is
  // picked.
  a.DoRotate = orientation.ByExif ? kPreviewRotateByExif : orientation.ManualIndex;
  return a;
}

TPreviewArguments SlideshowPreviewArguments(bool PreviewingWatermarking,
                                            const TOrientationChoice& orientation) {
  return PreviewingWatermarking ? WatermarkPreviewArguments(orientation) : ViewPictureArguments();
}

int TImageListModel::IndexOf(const std::string& FileName) const {
  // The set lookup turns away unlisted names before the linear scan runs.
  if (!IsListed(FileName)) return -1;
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].FileName == FileName) return static_cast<int>(i);
  return -1;
}

int TImageListModel::AddFileInfo(const std::string& FileName, const TIconIndexOf& IconIndexOf,
                                 const TCreateThumbnail& CreateThumbnail) {
  // A duplicate returns before the folder check, so it never loads a cache or calls either
  // callback.
  if (IsListed(FileName)) return -1;
  EnterFolderOf(FileName);
  TFileData row;
  row.FileName = FileName;
  // A missing callback gives -1 for that index.
  row.IconIndex = IconIndexOf ? IconIndexOf(FileName) : -1;
  row.ThumbnailIndex = CreateThumbnail ? CreateThumbnail(FileName) : -1;
  rows_.push_back(std::move(row));
  names_.insert(FileName);
  return Count() - 1;
}

bool TImageListModel::EnterFolderOf(const std::string& FileName) {
  const size_t slash = FileName.find_last_of('/');
  const std::string folder =
      slash == std::string::npos ? std::string() : FileName.substr(0, slash + 1);
  // Folders are compared upper-cased, so "Pics/" and "pics/" count as the same folder, and another
  // file there does not reload the cache.
  if (thumbs::UpperCaseFull(folder) == thumbs::UpperCaseFull(folder_)) return false;
  folder_ = folder;
  // The folder already ends in '/'. For a name without a slash it is empty, and the cache name is
  // used alone.
  const std::string cache = folder + thumbs::kThumbDatabaseFileName;
  std::error_code ec;
  // folder_ is updated even when no cache file exists, so a later file from the same folder does
  // not look again.
  if (!std::filesystem::is_regular_file(cache, ec)) return false;
  // The single database object is made once and then reused; Load is called on it for each new
  // folder that has a cache.
  if (!database_) database_ = std::make_unique<thumbs::TThumbDatabase>();
  database_->Load(cache);
  ++database_loads_;
  return true;
}

namespace {

void ApplySwaps(std::vector<TFileData>& rows, std::vector<bool>& selected,
                const std::vector<int32_t>& swaps, bool up) {
  for (int32_t i : swaps) {
    // Up entry i swaps i-1 and i; down entry i swaps i and i+1. Either way, a is the upper row of
    // the pair.
    const size_t a = static_cast<size_t>(up ? i - 1 : i);
    const size_t b = a + 1;
    std::swap(rows[a], rows[b]);
    const bool flag = selected[a];
    selected[a] = selected[b];
    selected[b] = flag;
  }
}

}  // namespace

std::vector<int32_t> TImageListModel::MoveSelectedUp(std::vector<bool>& selected) {
  // A selection shorter than the list is padded with false, so every row can be indexed.
  selected.resize(rows_.size(), false);
  std::vector<int32_t> swaps = MoveUpSwaps(selected);
  ApplySwaps(rows_, selected, swaps, true);
  return swaps;
}

std::vector<int32_t> TImageListModel::MoveSelectedDown(std::vector<bool>& selected) {
  selected.resize(rows_.size(), false);
  std::vector<int32_t> swaps = MoveDownSwaps(selected);
  ApplySwaps(rows_, selected, swaps, false);
  return swaps;
}

int TImageListModel::RowToShowAfterMove(const std::vector<bool>& selected, bool up) {
  const int count = static_cast<int>(selected.size());
  if (up) {
    for (int i = 0; i < count; ++i)
      if (selected[static_cast<size_t>(i)]) return i;
    return -1;
  }
  // The search starts at count-2 to skip the last row. With fewer than two rows the loop does not
  // run and -1 is returned.
  for (int i = count - 2; i >= 0; --i)
    if (selected[static_cast<size_t>(i)]) return i;
  return -1;
}

int TImageListModel::DeleteSelected(const std::vector<bool>& selected) {
  std::vector<TFileData> kept;
  kept.reserve(rows_.size());
  int deleted = 0;
  for (size_t i = 0; i < rows_.size(); ++i) {
    // Rows beyond the selection's size count as unselected and are kept.
    if (i < selected.size() && selected[i]) {
      names_.erase(rows_[i].FileName);
      ++deleted;
    } else {
      kept.push_back(std::move(rows_[i]));
    }
  }
  rows_ = std::move(kept);
  return deleted;
}

void TImageListModel::Clear(thumbs::TThumbnailCreator* creator) {
  // Queued requests are dropped before the rows go, so no request for a removed row is started
  // afterwards.
  if (creator) creator->RequestQueue().Clear();
  rows_.clear();
  names_.clear();
  if (creator) creator->ClearThumbnails();
}

std::vector<int> TImageListModel::RowsWithSlot(int32_t slot) const {
  std::vector<int> found;
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].ThumbnailIndex == slot) found.push_back(static_cast<int>(i));
  return found;
}

int TImageListModel::SlideshowTarget(const std::string& current, bool advance) const {
  const int count = Count();
  if (count < 2) return -1;
  const int k = IndexOf(current);
  // With 3 rows, advancing from row 2 gives 0 and going back from row 0 gives 2. An unlisted file
  // gives 0 forward and 2 backward.
  if (advance) return (k == -1 || k == count - 1) ? 0 : k + 1;
  return k <= 0 ? count - 1 : k - 1;
}

}  // namespace core
