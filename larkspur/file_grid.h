// The file grid of the dialogs: the sub-folders and matching files of one folder, with
// thumbnails made on the thumbnail threads (from the folder's "Thumbs Larkspur.db", the file's
// EXIF preview, or by decoding it). Rendered thumbnails are stored in the folder's cache file
// afterwards by the library's cache-writer thread, so the window thread never waits on a disk.
#pragma once

#include <QAbstractListModel>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "thumbs/cache_writer.h"
#include "thumbs/thumbnailer.h"

namespace larkspur {

struct TFolderCache;

// Finished thumbnails on their way to the window thread.
struct TDeliveredQueue : thumbs::TThumbPacketQueue {
  std::atomic<bool> drain_posted{false};
};

// What the thumbnail threads read of the current listing.
struct TListingState {
  std::mutex mutex;
  uint32_t listing = 0;
  std::shared_ptr<TFolderCache> cache;
  bool write = false;
};

class TFileGridModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role { PathRole = Qt::UserRole + 1, IsFolderRole };

  // `thumb_width` × `thumb_height`: thumbnail size in device pixels, shown at `pixel_ratio`.
  TFileGridModel(int thumb_width, int thumb_height, qreal pixel_ratio, QObject* parent = nullptr);
  ~TFileGridModel() override;

  // Lists `folder`: sub-folders first, then (with `with_files`) the files matching one of
  // `patterns` (case-insensitive wildcards; none means all), each group by name. Hidden names
  // (starting with ".") only with `show_hidden`. False when the folder cannot be read.
  bool SetFolder(const QString& folder, const QStringList& patterns, bool show_hidden,
                 bool with_files = true);
  const QString& Folder() const { return folder_; }

  // Thumbnail mode: decoration is the thumbnail; otherwise a small file or folder icon.
  void SetThumbnailMode(bool on);
  bool ThumbnailMode() const { return thumbnail_mode_; }
  QSize ThumbnailLogicalSize() const;

  // Whether rendered thumbnails are written to the folder's cache.
  void SetWriteCache(bool on) { write_cache_ = on; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  // Thumbnails still to come for the current folder.
  int PendingThumbnails() const { return pending_; }

 signals:
  // Every thumbnail of the current folder has arrived.
  void ThumbnailsComplete();
  // One thumbnail arrived (row).
  void ThumbnailArrived(int row);

 private:
  struct Entry {
    QString name;
    QString path;
    bool folder = false;
    QPixmap thumbnail;  // null until it arrives
  };
  void Drain();
  void Assign(std::unique_ptr<thumbs::TThumbPacket> packet);
  void FinishCache();

  int thumb_width_;
  int thumb_height_;
  qreal pixel_ratio_;
  bool thumbnail_mode_ = true;
  bool write_cache_ = true;
  QString folder_;
  std::vector<Entry> entries_;
  uint32_t listing_ = 0;
  int pending_ = 0;
  QIcon file_icon_;
  QIcon folder_icon_;
  QPixmap placeholder_;
  std::shared_ptr<TFolderCache> cache_;
  std::shared_ptr<TListingState> state_ = std::make_shared<TListingState>();
  std::shared_ptr<TDeliveredQueue> delivered_ = std::make_shared<TDeliveredQueue>();
  std::shared_ptr<thumbs::TCacheWriter> writer_;
  uint64_t last_write_ = 0;  // the ticket of this grid's latest cache write
  thumbs::TThreadMessageQueue queue_;
  std::unique_ptr<thumbs::TThumbnailThreads> threads_;
};

}  // namespace larkspur
