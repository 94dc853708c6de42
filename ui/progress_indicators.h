// The two indicators of the batch progress window: a circular progress ring that shows its value
// as a percentage, and an animated pair of gears that turns while work is going on.
#pragma once

#include <QPixmap>
#include <QTimer>
#include <QWidget>

namespace ui {

// Registers the pictures of the batch windows (idempotent).
void InitBatchWindowResources();

// A ring filled clockwise from the top in the highlight colour over a faint tiled picture; the
// percentage of Value between 0 and Maximum is written inside.
class TCircularProgress : public QWidget {
  Q_OBJECT

 public:
  explicit TCircularProgress(QWidget* parent = nullptr);

  int Maximum() const { return maximum_; }
  void SetMaximum(int maximum);
  int Value() const { return value_; }
  void SetValue(int value);
  // The value as shown: 0..100.
  int Percent() const;
  QString Text() const;
  // Where the text goes: the centre, or under the middle while something covers the centre.
  void SetTextBelowCentre(bool below);

  QSize sizeHint() const override { return QSize(117, 117); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int maximum_ = 100;
  int value_ = 0;
  bool text_below_ = false;
  QPixmap tile_;
};

// Two meshing gears; Start/Stop the animation (a timer runs only while started).
class TGearIndicator : public QWidget {
  Q_OBJECT

 public:
  explicit TGearIndicator(QWidget* parent = nullptr);

  void Start();
  void Stop();
  bool Running() const { return timer_.isActive(); }
  qreal Angle() const { return angle_; }

  QSize sizeHint() const override { return QSize(49, 49); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QTimer timer_;
  qreal angle_ = 0;
};

}  // namespace ui
