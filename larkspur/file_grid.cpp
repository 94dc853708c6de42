#include "larkspur/file_grid.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>

#include "common/helpers.h"
#include "thumbs/thumb_database.h"
#include "thumbs/thumbnail_creation.h"
#include "thumbs/thumbnail_policy.h"

namespace larkspur {

// The thumbnail cache of one listed folder, shared with the threads that fill and save it.
struct TFolderCache {
  std::string file_name;
  std::once_flag loaded;
  thumbs::TThumbDatabase database;
  std::atomic<int> rendered{0};
};

namespace {

// The thumbnail code takes file names as UTF-8 bytes.
std::string Utf8(const QString& text) {
  return text.toStdString();
}

QImage ToImage(const gfx::Bitmap32& bitmap) {
  if (bitmap.Empty()) return {};
  // Bytes blue, green, red, alpha: Qt's ARGB32 on a little-endian machine.
  return QImage(reinterpret_cast<const uchar*>(bitmap.Bits()), bitmap.Width(), bitmap.Height(),
                bitmap.Width() * 4, QImage::Format_ARGB32)
      .copy();
}

// The thread side: the cache first, then the EXIF preview when it fills the box exactly, then
// the decoded picture (stored in the cache afterwards).
void RenderFromCache(const std::shared_ptr<TFolderCache>& cache, bool write_cache,
                     const thumbs::TThumbFileInfoData& request, thumbs::TThumbPacket& packet) {
  std::call_once(cache->loaded, [&] {
    std::error_code ec;
    if (std::filesystem::exists(cache->file_name, ec)) cache->database.Load(cache->file_name);
  });
  const int w = request.ThumbnailsWidth;
  const int h = request.ThumbnailsHeight;
  gfx::Bitmap32 picture;
  if (thumbs::PickThumbnail(request.FileName, &cache->database, w, h,
                            thumbs::TThumbnailOrder::kCacheFirst,
                            picture) != thumbs::TThumbnailStep::kRender) {
    packet.Thumbnail = std::move(picture);
    packet.AcquiredThumbnail = true;
    return;
  }
  thumbs::RenderThumbnail(request, packet);
  packet.AcquiredThumbnail = packet.OriginalWidth >= 0;
  if (!write_cache || !packet.AcquiredThumbnail) return;
  std::vector<uint8_t> png;
  if (!thumbs::EncodeThumbnailPNG(packet.Thumbnail, png)) return;
  if (cache->database.AddThumb(request.FileName, png, packet.OriginalWidth, packet.OriginalHeight,
                               w, h, thumbs::kThumbFrameID, false, true))
    ++cache->rendered;
}

// The library's one cache-writer thread, shared by every grid; it finishes its queue and stops
// when the last grid and the library let go of it.
std::shared_ptr<thumbs::TCacheWriter> SharedCacheWriter() {
  static const std::shared_ptr<thumbs::TCacheWriter> writer =
      std::make_shared<thumbs::TCacheWriter>();
  return writer;
}

bool MatchesAny(const QString& name, const std::vector<QRegularExpression>& patterns) {
  for (const QRegularExpression& pattern : patterns)
    if (pattern.match(name).hasMatch()) return true;
  return false;
}

}  // namespace

TFileGridModel::TFileGridModel(int thumb_width, int thumb_height, qreal pixel_ratio,
                               QObject* parent)
    : QAbstractListModel(parent),
      thumb_width_(std::max(1, thumb_width)),
      thumb_height_(std::max(1, thumb_height)),
      pixel_ratio_(pixel_ratio > 0 ? pixel_ratio : 1.0),
      writer_(SharedCacheWriter()) {
  QFileIconProvider icons;
  file_icon_ = icons.icon(QAbstractFileIconProvider::File);
  folder_icon_ = icons.icon(QAbstractFileIconProvider::Folder);
  placeholder_ = QPixmap(thumb_width_, thumb_height_);
  placeholder_.fill(Qt::transparent);
  {
    QPainter painter(&placeholder_);
    painter.setPen(QColor(160, 160, 160));
    painter.drawRect(0, 0, thumb_width_ - 1, thumb_height_ - 1);
  }
  placeholder_.setDevicePixelRatio(pixel_ratio_);
}

TFileGridModel::~TFileGridModel() {
  threads_.reset();  // no packet is posted after this
  // The folders' caches are on disk once the grid is gone.
  if (last_write_ != 0) writer_->WaitFor(last_write_);
}

QSize TFileGridModel::ThumbnailLogicalSize() const {
  return QSize(qRound(thumb_width_ / pixel_ratio_), qRound(thumb_height_ / pixel_ratio_));
}

bool TFileGridModel::SetFolder(const QString& folder, const QStringList& patterns, bool show_hidden,
                               bool with_files) {
  QDir dir(folder);
  if (!dir.exists() || !dir.isReadable()) return false;
  QDir::Filters filter = QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Readable;
  if (with_files) filter |= QDir::Files;
  if (show_hidden) filter |= QDir::Hidden;
  const QFileInfoList infos =
      dir.entryInfoList(filter, QDir::Name | QDir::DirsFirst | QDir::IgnoreCase);
  std::vector<QRegularExpression> matchers;
  for (const QString& pattern : patterns)
    matchers.push_back(QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern),
                                          QRegularExpression::CaseInsensitiveOption));

  beginResetModel();
  queue_.Clear();
  ++listing_;
  folder_ = dir.absolutePath();
  entries_.clear();
  for (const QFileInfo& info : infos) {
    if (!show_hidden && info.fileName().startsWith(QLatin1Char('.'))) continue;
    if (!info.isDir() && !matchers.empty() && !MatchesAny(info.fileName(), matchers)) continue;
    entries_.push_back(Entry{info.fileName(), info.absoluteFilePath(), info.isDir(), {}});
  }
  endResetModel();

  cache_ = std::make_shared<TFolderCache>();
  cache_->file_name =
      Utf8(folder_ + QLatin1Char('/') + QLatin1String(thumbs::kThumbDatabaseFileName));
  pending_ = 0;
  {
    const std::lock_guard lock(state_->mutex);
    state_->listing = listing_;
    state_->cache = cache_;
    state_->write = write_cache_ && QFileInfo(folder_).isWritable();
  }
  if (!threads_) {
    auto* self = this;
    threads_ = std::make_unique<thumbs::TThumbnailThreads>(
        queue_,
        [self, delivered = delivered_](uintptr_t, std::unique_ptr<thumbs::TThumbPacket> packet) {
          delivered->Add(std::move(packet));
          // One wake-up for a whole run of packets; the window thread takes them in slices.
          if (!delivered->drain_posted.exchange(true))
            QMetaObject::invokeMethod(self, &TFileGridModel::Drain, Qt::QueuedConnection);
        },
        // One processor stays free for the window thread, which paints what arrives.
        std::max(1, common::ProcessorCount() - 1),
        [state = state_](const thumbs::TThumbFileInfoData& request, thumbs::TThumbPacket& packet) {
          std::shared_ptr<TFolderCache> cache;
          bool write = false;
          {
            const std::lock_guard lock(state->mutex);
            // A request of a folder left meanwhile is not worth decoding.
            if (request.ListingID != state->listing) return;
            cache = state->cache;
            write = state->write;
          }
          RenderFromCache(cache, write, request, packet);
        });
  }
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].folder) continue;
    auto request = std::make_unique<thumbs::TThumbFileInfoData>();
    request->FileName = Utf8(entries_[i].path);
    request->ThumbnailIndex = static_cast<int32_t>(i);
    request->ListingID = listing_;
    request->ThumbnailsWidth = thumb_width_;
    request->ThumbnailsHeight = thumb_height_;
    queue_.Add(std::move(request));
    ++pending_;
  }
  if (pending_ > 0) {
    threads_->CheckToStartThumbnailerThreads();
    threads_->RequestAdded();
  } else {
    emit ThumbnailsComplete();
  }
  return true;
}

void TFileGridModel::Drain() {
  delivered_->drain_posted.store(false);
  // A slice of at most a few milliseconds, so the window keeps answering while a folder's cache
  // delivers hundreds of thumbnails at once.
  QElapsedTimer slice;
  slice.start();
  while (std::unique_ptr<thumbs::TThumbPacket> packet = delivered_->Pop()) {
    Assign(std::move(packet));
    if (slice.elapsed() >= 8) {
      if (!delivered_->drain_posted.exchange(true))
        QTimer::singleShot(0, this, &TFileGridModel::Drain);
      return;
    }
  }
}

void TFileGridModel::Assign(std::unique_ptr<thumbs::TThumbPacket> packet) {
  if (!packet || packet->ListingID != listing_) return;
  const int row = packet->ThumbnailIndex;
  if (row < 0 || static_cast<size_t>(row) >= entries_.size()) return;
  QPixmap pixmap = QPixmap::fromImage(ToImage(packet->Thumbnail));
  if (pixmap.isNull()) pixmap = placeholder_;
  pixmap.setDevicePixelRatio(pixel_ratio_);
  entries_[static_cast<size_t>(row)].thumbnail = pixmap;
  const QModelIndex at = index(row);
  if (thumbnail_mode_) emit dataChanged(at, at, {Qt::DecorationRole});
  emit ThumbnailArrived(row);
  if (--pending_ == 0) {
    FinishCache();
    emit ThumbnailsComplete();
  }
}

void TFileGridModel::FinishCache() {
  if (!cache_ || cache_->rendered.load() == 0) return;
  // Saving encodes nothing more, but it writes the whole file: off the window thread.
  last_write_ = writer_->Save(std::shared_ptr<thumbs::TThumbDatabase>(cache_, &cache_->database),
                              cache_->file_name);
}

void TFileGridModel::SetThumbnailMode(bool on) {
  if (thumbnail_mode_ == on) return;
  thumbnail_mode_ = on;
  if (!entries_.empty()) emit dataChanged(index(0), index(static_cast<int>(entries_.size()) - 1));
}

int TFileGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

QVariant TFileGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || static_cast<size_t>(index.row()) >= entries_.size()) return {};
  const Entry& entry = entries_[static_cast<size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      return entry.name;
    case Qt::ToolTipRole:
    case PathRole:
      return entry.path;
    case IsFolderRole:
      return entry.folder;
    case Qt::DecorationRole:
      if (entry.folder) return folder_icon_;
      if (!thumbnail_mode_) return file_icon_;
      return entry.thumbnail.isNull() ? placeholder_ : entry.thumbnail;
    default:
      return {};
  }
}

}  // namespace larkspur
