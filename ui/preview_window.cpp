/*
 * Shows one Bitmap32 centred in a frameless, always-on-top black window, shrunk to fit when it is
 * larger than the window. SetPicture drops the cached image, and the next paint rebuilds it
 * through UpdateShown for the window's size in device pixels, resampling only when a smaller size
 * is needed. Clicks and wheel notches only call the owner's OnAdvance and OnBackward callbacks,
 * and Escape closes the window.
 */
#include "ui/preview_window.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <thread>

#include "gfx/kernels.h"
#include "gfx/resample.h"
#include "ui/list_thumbnails.h"

namespace ui {

TFormPreview::TFormPreview(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setWindowTitle(QStringLiteral("Preview"));
  // paintEvent fills the whole rectangle black itself, so Qt need not erase the window before each
  // paint.
  setAttribute(Qt::WA_OpaquePaintEvent);
  QPalette black = palette();
  black.setColor(QPalette::Window, Qt::black);
  setPalette(black);
  setAutoFillBackground(true);
  setCursor(Qt::ArrowCursor);
}

// Zero or negative sizes give 0×0. For example, 4000×3000 in a 1920×1080 view gives scale
// min(0.48, 0.36) = 0.36, so 1440×1080.
QSize TFormPreview::OptimalSize(int width, int height, int view_width, int view_height) {
  if (width <= 0 || height <= 0) return QSize(0, 0);
  if (width <= view_width && height <= view_height) return QSize(width, height);
  const double scale =
      std::min(static_cast<double>(view_width) / width, static_cast<double>(view_height) / height);
  // The max with 1 keeps a very thin picture at least one pixel wide and high.
  return QSize(std::max(1, static_cast<int>(std::lround(width * scale))),
               std::max(1, static_cast<int>(std::lround(height * scale))));
}

void TFormPreview::SetPicture(gfx::Bitmap32 picture) {
  picture_ = std::move(picture);
  shown_ = QImage();
  // Clearing shown_for_ makes the next UpdateShown rebuild the image even when the window size has
  // not changed.
  shown_for_ = QSize();
  update();
}

void TFormPreview::UpdateShown() {
  const qreal ratio = devicePixelRatioF();
  // The size is in device pixels, so on a 2× screen an 800-wide window is resampled for 1600
  // pixels.
  const QSize view(qRound(width() * ratio), qRound(height() * ratio));
  if (view == shown_for_) return;
  shown_for_ = view;
  if (picture_.Empty()) {
    shown_ = QImage();
    return;
  }
  const QSize size = OptimalSize(picture_.Width(), picture_.Height(), view.width(), view.height());
  if (size == QSize(picture_.Width(), picture_.Height())) {
    shown_ = ImageOfBitmap(picture_);
  } else {
    // Kernel width 3, as the batch's Lanczos; shrinking spreads over the processors.
    gfx::ResampleOptions options;
    // hardware_concurrency may report 0, so the count is held between 1 and 16.
    options.threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
    shown_ = ImageOfBitmap(
        gfx::Resample(picture_, size.width(), size.height(), gfx::LanczosKernel(), options));
  }
  // With the ratio set, the image's logical size is its pixel size divided by the ratio, which
  // paintEvent uses to centre it.
  shown_.setDevicePixelRatio(ratio);
}

void TFormPreview::paintEvent(QPaintEvent*) {
  UpdateShown();
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  if (shown_.isNull()) return;
  const QSizeF logical = QSizeF(shown_.size()) / shown_.devicePixelRatio();
  const QPointF at((width() - logical.width()) / 2, (height() - logical.height()) / 2);
  painter.drawImage(at, shown_);
}

void TFormPreview::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

void TFormPreview::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && OnAdvance) {
    OnAdvance();
  } else if (event->button() == Qt::RightButton && OnBackward) {
    OnBackward();
  }
}

void TFormPreview::wheelEvent(QWheelEvent* event) {
  // A notch is 120 units; a fine-grained wheel moves once its steps add up to a notch.
  wheel_delta_ += event->angleDelta().y();
  // Each full notch down moves the counter up, and passing zero resets it and advances. Starting
  // from 0 with a delta of -240, there are two advances and 0 is left over.
  while (wheel_delta_ <= -120) {
    wheel_delta_ += 120;
    if (++fWheelCounter > 0) {
      fWheelCounter = 0;
      if (OnAdvance) OnAdvance();
    }
  }
  while (wheel_delta_ >= 120) {
    wheel_delta_ -= 120;
    if (--fWheelCounter < 0) {
      fWheelCounter = 0;
      if (OnBackward) OnBackward();
    }
  }
  event->accept();
}

}  // namespace ui
