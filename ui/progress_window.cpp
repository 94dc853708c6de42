/*
 * Builds a fixed-size, always-on-top dialog window with a progress bar, a one-line caption and a
 * Cancel button, and updates it during a run. A caller calls Start with the file count, then Step
 * once per file, and checks Cancelled between steps. Cancel only sets a flag, so stopping the work
 * is left to the caller. Each time the window is shown it recentres itself on the primary screen.
 */
#include "ui/progress_window.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "ui/window_font.h"

namespace ui {

TFormProgress::TFormProgress(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint) {
  setWindowTitle(QStringLiteral("Image Loading Progress"));
  setFont(WindowFont(13));
  if (parent) setWindowIcon(parent->windowIcon());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(8);
  auto* box = new QGroupBox(QStringLiteral(" Image Loading Progress: "), this);
  auto* box_layout = new QVBoxLayout(box);
  box_layout->setContentsMargins(10, 8, 10, 10);
  ProgressBar = new QProgressBar(box);
  ProgressBar->setTextVisible(false);
  // A range of 0..0 makes the bar a busy indicator until Start gives it a real range.
  ProgressBar->setRange(0, 0);
  box_layout->addWidget(ProgressBar);
  LabelProgressCurrent = new QLabel(QStringLiteral("..."), box);
  LabelProgressCurrent->setAlignment(Qt::AlignHCenter);
  LabelProgressCurrent->setTextFormat(Qt::PlainText);
  LabelProgressCurrent->setMinimumWidth(360);
  box_layout->addWidget(LabelProgressCurrent);
  layout->addWidget(box);
  ButtonCancel = new QPushButton(QStringLiteral("Cancel"), this);
  ButtonCancel->setFixedSize(75, 25);
  layout->addWidget(ButtonCancel, 0, Qt::AlignHCenter);
  connect(ButtonCancel, &QPushButton::clicked, this, [this] { cancelled_ = true; });
  setFixedSize(sizeHint());
}

void TFormProgress::Start(int count) {
  cancelled_ = false;
  // The first file is value 0, so count 5 gives 0..4 and the bar is full after four steps; a count
  // of 0 or 1 gives 0..0, the busy bar.
  ProgressBar->setRange(0, std::max(0, count - 1));
  ProgressBar->setValue(0);
  LabelProgressCurrent->setText(QStringLiteral("Processing..."));
}

void TFormProgress::Step(const QString& caption) {
  // Clamped so that extra Step calls leave the bar full.
  ProgressBar->setValue(std::min(ProgressBar->value() + 1, ProgressBar->maximum()));
  LabelProgressCurrent->setText(caption);
}

void TFormProgress::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Subtracting the window's own centre from the screen centre places the window in the middle of
  // the available area.
  if (const QScreen* screen = QApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

}  // namespace ui
