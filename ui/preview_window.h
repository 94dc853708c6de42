// The full-screen preview: a borderless, maximised, black window showing one picture, shrunk to
// fit with our own Lanczos resampler when it is larger than the screen. Escape closes it; a
// left click or a wheel step down shows the next picture of the list, a right click or a wheel
// step up the previous one.
#pragma once

#include <QImage>
#include <QWidget>

#include <functional>

#include "gfx/bitmap32.h"

namespace ui {

class TFormPreview : public QWidget {
  Q_OBJECT

 public:
  explicit TFormPreview(QWidget* parent = nullptr);

  // The picture to show (an empty one shows the black window alone).
  void SetPicture(gfx::Bitmap32 picture);
  const gfx::Bitmap32& Picture() const { return picture_; }
  // The picture as it is drawn now (device pixels), made on the first paint after a change.
  const QImage& Shown() const { return shown_; }
  // The size a picture of width × height is shown at in a view of view_width × view_height
  // device pixels: its own size when it fits, else shrunk with its aspect ratio kept.
  static QSize OptimalSize(int width, int height, int view_width, int view_height);

  std::function<void()> OnAdvance;
  std::function<void()> OnBackward;

  int fWheelCounter = 0;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  void UpdateShown();

  gfx::Bitmap32 picture_;
  QImage shown_;
  QSize shown_for_;  // the view size shown_ was made for
  int wheel_delta_ = 0;
};

}  // namespace ui
