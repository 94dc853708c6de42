// The image list's thumbnails on the window side: the large-image list the rows show in the
// thumbnail view, and the window message that brings a finished thumbnail back from a thumbnail
// thread.
#pragma once

#include <QEvent>
#include <QIcon>
#include <QImage>
#include <QVector>

#include <functional>
#include <memory>

#include "gfx/bitmap32.h"
#include "thumbs/thumbnail_creation.h"

namespace ui {

// A window message (number, wParam, lParam) posted to a widget. For the thumbnail message the
// first parameter is the packet, owned by the event until the window takes it.
class TWindowMessageEvent : public QEvent {
 public:
  TWindowMessageEvent(uint32_t message, std::unique_ptr<thumbs::TThumbPacket> packet)
      : QEvent(EventType()), Message(message), Packet(std::move(packet)) {}
  static QEvent::Type EventType();

  uint32_t Message;
  std::unique_ptr<thumbs::TThumbPacket> Packet;
};

// A 32-bit picture as a Qt image (a deep copy).
QImage ImageOfBitmap(const gfx::Bitmap32& bitmap);

// Draws a broken-picture sign above the loader's error text, so that a file that could not be
// decoded stands out among the thumbnails.
void DrawBrokenPicture(gfx::Bitmap32& thumbnail);

// ImageListThumbnails: pictures of the thumbnail size in device pixels, shown at the display's
// pixel ratio. `Replaced` is called with a slot whose picture changed.
class TQtThumbnailImageList : public thumbs::TThumbnailImageList {
 public:
  TQtThumbnailImageList(int width, int height, qreal pixel_ratio)
      : width_(width), height_(height), pixel_ratio_(pixel_ratio) {}
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  int Add(const gfx::Bitmap32& picture) override;
  bool Replace(int index, const gfx::Bitmap32& picture) override;
  void Clear() override;
  int Count() const override { return icons_.size(); }

  // The slot's picture, or an empty icon for a slot that does not exist.
  QIcon Icon(int index) const;
  // A slot that shows the placeholder until its thumbnail arrives.
  void MarkPending(int index);
  bool Pending(int index) const;
  int PendingCount() const { return pending_count_; }
  // Bytes held by the pictures.
  qint64 PictureBytes() const { return qint64(icons_.size()) * width_ * height_ * 4; }

  std::function<void(int index)> Replaced;

 private:
  QIcon IconOf(const gfx::Bitmap32& picture) const;

  int width_;
  int height_;
  qreal pixel_ratio_;
  QVector<QIcon> icons_;
  QVector<bool> pending_;
  int pending_count_ = 0;
};

}  // namespace ui
