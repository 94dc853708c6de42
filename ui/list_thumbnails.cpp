/*
 * Turns 32-bit bitmaps into Qt images and icons, and keeps the thumbnail list's slots. Each slot
 * pairs an icon with a pending flag at the same index: Add appends both, Replace swaps the icon,
 * clears the flag and reports the slot through Replaced, and Clear empties both along with the
 * count. pending_count_ is kept equal to the number of set flags by MarkPending and Replace.
 * DrawBrokenPicture paints straight into the bitmap it is given.
 */
#include "ui/list_thumbnails.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace ui {

QEvent::Type TWindowMessageEvent::EventType() {
  // The type is registered on the first call only, through the function-local static, so every
  // event of this kind shares one number.
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

QImage ImageOfBitmap(const gfx::Bitmap32& bitmap) {
  if (bitmap.Empty()) return QImage();
  // The view wraps the bitmap's own memory with a stride of four bytes per pixel. copy() detaches
  // the pixels, so the returned image outlives the bitmap.
  const QImage view(reinterpret_cast<const uchar*>(bitmap.Bits()), bitmap.Width(), bitmap.Height(),
                    bitmap.Width() * 4, QImage::Format_ARGB32);
  return view.copy();
}

void DrawBrokenPicture(gfx::Bitmap32& thumbnail) {
  if (thumbnail.Empty()) return;
  // This image writes into the thumbnail's pixels directly, so the painting below changes the
  // bitmap itself.
  QImage image(reinterpret_cast<uchar*>(thumbnail.Bits()), thumbnail.Width(), thumbnail.Height(),
               thumbnail.Width() * 4, QImage::Format_ARGB32);
  // Every measure scales with the height. A 120-pixel-high thumbnail gives unit 1: a 34 by 28
  // frame, centred, 14 pixels from the top. A 240-pixel one doubles all of it.
  const qreal unit = thumbnail.Height() / 120.0;
  const QRectF frame(thumbnail.Width() / 2.0 - 17 * unit, 14 * unit, 34 * unit, 28 * unit);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // A picture frame torn in two along a jagged line.
  QPainterPath crack;
  crack.moveTo(frame.center().x() + 2 * unit, frame.top());
  crack.lineTo(frame.center().x() - 4 * unit, frame.top() + frame.height() * 0.35);
  crack.lineTo(frame.center().x() + 4 * unit, frame.top() + frame.height() * 0.6);
  crack.lineTo(frame.center().x() - 2 * unit, frame.bottom());
  painter.setPen(QPen(QColor(90, 90, 90), 2 * unit));
  painter.setBrush(QColor(235, 235, 235));
  painter.drawRect(frame);
  QPainterPath hill;
  hill.moveTo(frame.left() + 3 * unit, frame.bottom() - 3 * unit);
  hill.lineTo(frame.left() + 12 * unit, frame.top() + 12 * unit);
  hill.lineTo(frame.left() + 20 * unit, frame.bottom() - 8 * unit);
  hill.lineTo(frame.right() - 8 * unit, frame.top() + 16 * unit);
  hill.lineTo(frame.right() - 3 * unit, frame.bottom() - 3 * unit);
  hill.closeSubpath();
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(150, 170, 190));
  painter.drawPath(hill);
  painter.setBrush(Qt::NoBrush);
  // The crack is stroked last so that it lies over both the frame and the hill.
  painter.setPen(QPen(QColor(210, 30, 30), 2.5 * unit));
  painter.drawPath(crack);
}

QIcon TQtThumbnailImageList::IconOf(const gfx::Bitmap32& picture) const {
  QPixmap pixmap = QPixmap::fromImage(ImageOfBitmap(picture));
  pixmap.setDevicePixelRatio(pixel_ratio_);
  return QIcon(pixmap);
}

int TQtThumbnailImageList::Add(const gfx::Bitmap32& picture) {
  // A picture of any other size is refused with -1, so every slot holds a picture of the list's
  // own size.
  if (picture.Width() != width_ || picture.Height() != height_) return -1;
  icons_.append(IconOf(picture));
  // The pending flags grow with the icons, so the two vectors share their indexes.
  pending_.append(false);
  return icons_.size() - 1;
}

bool TQtThumbnailImageList::Replace(int index, const gfx::Bitmap32& picture) {
  if (index < 0 || index >= icons_.size()) return false;
  if (picture.Width() != width_ || picture.Height() != height_) return false;
  icons_[index] = IconOf(picture);
  // Only a slot that was pending lowers the count, so a second Replace of the same slot does not
  // count twice.
  if (pending_[index]) {
    pending_[index] = false;
    --pending_count_;
  }
  if (Replaced) Replaced(index);
  return true;
}

void TQtThumbnailImageList::Clear() {
  icons_.clear();
  pending_.clear();
  pending_count_ = 0;
}

QIcon TQtThumbnailImageList::Icon(int index) const {
  return index >= 0 && index < icons_.size() ? icons_[index] : QIcon();
}

void TQtThumbnailImageList::MarkPending(int index) {
  // A slot that is already pending is left alone, which keeps pending_count_ equal to the number
  // of true flags.
  if (index < 0 || index >= pending_.size() || pending_[index]) return;
  pending_[index] = true;
  ++pending_count_;
}

bool TQtThumbnailImageList::Pending(int index) const {
  return index >= 0 && index < pending_.size() && pending_[index];
}

}  // namespace ui
