// The image-loading progress window: shown while many files are added to the list, with the
// name of the file being added and a "Cancel" that stops the adding.
#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace ui {

class TFormProgress : public QWidget {
  Q_OBJECT

 public:
  explicit TFormProgress(QWidget* parent = nullptr);

  // Starts a run over `count` files: the bar at 0 of count - 1, "Processing...", the cancel flag
  // cleared.
  void Start(int count);
  // One more file added.
  void Step(const QString& caption);
  // The load-cancel flag, set only by "Cancel".
  bool Cancelled() const { return cancelled_; }

  QProgressBar* ProgressBar = nullptr;
  QLabel* LabelProgressCurrent = nullptr;
  QPushButton* ButtonCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  bool cancelled_ = false;
};

}  // namespace ui
