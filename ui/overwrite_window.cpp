/*
 * Builds and runs the dialog that asks what to do when an output file already exists: overwrite
 * it, keep it, or cancel the batch. The constructor lays out the value labels and two task
 * buttons. Each click, link and Cancel calls SetAnswer with one pattern of the four flags and then
 * accepts the dialog. SetQuestion fills the labels before each showing, showEvent clears the
 * flags, and Answer folds the flags into one answer. MakeOverwriteAsker wraps the window in a
 * callback that sets the question, runs the dialog modally under an arrow cursor, and returns the
 * answer, or keep if the window is gone.
 */
#include "ui/overwrite_window.h"

#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/helpers.h"
#include "ui/progress_indicators.h"
#include "ui/task_button.h"
#include "ui/window_font.h"

namespace ui {

namespace {

// The fixed width of every value label, which is also the width SetElided shortens text to.
constexpr int kFileNameWidth = 300;

// Gives the system locale's decimal point as one char for FormatSize. A comma locale gives ','. A
// separator longer than one unit, or outside ASCII, falls back to '.'.
char LocaleDecimalSeparator() {
  const QString point = QLocale::system().decimalPoint();
  return point.size() == 1 && point[0].unicode() < 128 ? static_cast<char>(point[0].unicode())
                                                       : '.';
}

QLabel* Caption(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

// A value label of fixed width; a long text is shortened in the middle (where a path is least
// telling) and shown whole as its tool tip.
QLabel* Value(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setFixedWidth(kFileNameWidth);
  // Plain text, so a file name containing markup characters is shown as typed.
  label->setTextFormat(Qt::PlainText);
  QFont f = label->font();
  f.setBold(false);
  label->setFont(f);
  return label;
}

// Elides to the label's current width, so that width must already be fixed, as Value does. The
// tool tip is cleared whenever the text fits, so the full path from an earlier question does not
// linger.
void SetElided(QLabel* label, const QString& text) {
  const QFontMetrics fm(label->font());
  const QString shown = fm.elidedText(text, Qt::ElideMiddle, label->width());
  label->setText(shown);
  label->setToolTip(shown == text ? QString() : text);
}

}  // namespace

TFormOverwriteRequester::TFormOverwriteRequester(QWidget* parent) : QDialog(parent) {
  InitBatchWindowResources();
  setObjectName(QStringLiteral("FormOverwriteRequester"));
  setWindowTitle(QStringLiteral("Information"));
  setFont(WindowFont());

  auto* root = new QVBoxLayout(this);
  auto* group = new QGroupBox(QStringLiteral(" Information: "), this);
  root->addWidget(group);

  auto* box = new QVBoxLayout(group);
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(4);
  LabelFileName = Value(group);
  LabelFileName->setObjectName(QStringLiteral("LabelFileName"));
  // Only the file name is bold; Value makes every value label non-bold.
  QFont name_font = LabelFileName->font();
  name_font.setBold(true);
  LabelFileName->setFont(name_font);
  LabelExistingSize = Value(group);
  LabelExistingSize->setObjectName(QStringLiteral("LabelExistingSize"));
  LabelExistingModified = Value(group);
  LabelExistingModified->setObjectName(QStringLiteral("LabelExistingModified"));
  LabelNewSource = Value(group);
  LabelNewSource->setObjectName(QStringLiteral("LabelNewSource"));
  grid->addWidget(Caption(QStringLiteral("File:"), group), 0, 0);
  grid->addWidget(LabelFileName, 0, 1);
  grid->addWidget(Caption(QStringLiteral("Size:"), group), 1, 0);
  grid->addWidget(LabelExistingSize, 1, 1);
  grid->addWidget(Caption(QStringLiteral("Modified:"), group), 2, 0);
  grid->addWidget(LabelExistingModified, 2, 1);
  grid->addWidget(Caption(QStringLiteral("New file from:"), group), 3, 0);
  grid->addWidget(LabelNewSource, 3, 1);
  // The empty third column takes all spare width, so the value labels keep their fixed width.
  grid->setColumnStretch(2, 1);
  box->addLayout(grid);

  LabelWarning = new QLabel(group);
  LabelWarning->setObjectName(QStringLiteral("LabelWarning"));
  LabelWarning->setWordWrap(true);
  LabelWarning->setStyleSheet(QStringLiteral("color: #b00020;"));
  // Hidden until SetQuestion finds something to warn about.
  LabelWarning->hide();
  box->addWidget(LabelWarning);

  box->addSpacing(4);
  box->addWidget(new QLabel(QStringLiteral("Already exists. Overwrite?"), group));

  auto* buttons = new QHBoxLayout;
  TaskButtonOverwrite = new TTaskButton(group);
  TaskButtonOverwrite->setObjectName(QStringLiteral("TaskButtonOverwrite"));
  TaskButtonOverwrite->SetCaption(QStringLiteral("Overwrite"));
  // Each task button has one link, its "All" variant. The link index passed to OnLinkClick is
  // therefore ignored.
  TaskButtonOverwrite->SetLinks({QStringLiteral("Overwrite All")});
  TaskButtonOverwrite->SetImage(QIcon(QStringLiteral(":/batch/overwrite.png")));
  TaskButtonKeep = new TTaskButton(group);
  TaskButtonKeep->setObjectName(QStringLiteral("TaskButtonKeep"));
  TaskButtonKeep->SetCaption(QStringLiteral("Keep"));
  TaskButtonKeep->SetLinks({QStringLiteral("Keep All")});
  TaskButtonKeep->SetImage(QIcon(QStringLiteral(":/batch/keep.png")));
  for (TTaskButton* b : {TaskButtonOverwrite, TaskButtonKeep})
    b->setMinimumSize(161, 65);
  buttons->addWidget(TaskButtonOverwrite);
  buttons->addWidget(TaskButtonKeep);
  box->addLayout(buttons);

  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  ButtonCancel = new QPushButton(QStringLiteral("Cancel"), this);
  ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
  // Enter must never cancel by accident: only a click or Space on the button itself does.
  ButtonCancel->setAutoDefault(false);
  ButtonCancel->setDefault(false);
  bottom->addWidget(ButtonCancel);
  root->addLayout(bottom);

  // The mouse's secondary buttons answer nothing.
  connect(TaskButtonOverwrite, &TTaskButton::OnButtonClick, this, [this](Qt::MouseButton b) {
    if (b == Qt::LeftButton) SetAnswer(true, false, false, false);
  });
  connect(TaskButtonOverwrite, &TTaskButton::OnLinkClick, this,
          [this](int) { SetAnswer(true, true, false, false); });
  connect(TaskButtonKeep, &TTaskButton::OnButtonClick, this, [this](Qt::MouseButton b) {
    if (b == Qt::LeftButton) SetAnswer(false, false, false, false);
  });
  connect(TaskButtonKeep, &TTaskButton::OnLinkClick, this,
          [this](int) { SetAnswer(false, false, true, false); });
  connect(ButtonCancel, &QPushButton::clicked, this,
          [this] { SetAnswer(false, false, false, true); });

  setTabOrder(TaskButtonOverwrite, TaskButtonKeep);
  setTabOrder(TaskButtonKeep, ButtonCancel);
  // The dialog takes exactly its layout's size and cannot be resized.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void TFormOverwriteRequester::SetQuestion(const core::TOverwriteQuestion& question) {
  SetElided(LabelFileName, QString::fromStdString(question.FileName));
  // The existing file is read at the moment of asking, so its size and time are current for each
  // question.
  const QFileInfo existing(QString::fromStdString(question.OutputFileName));
  if (existing.exists()) {
    LabelExistingSize->setText(
        QString::fromStdString(common::FormatSize(existing.size(), LocaleDecimalSeparator())));
    LabelExistingModified->setText(
        existing.lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
  } else {
    // Claimed by an earlier row of the batch that has not written it yet.
    LabelExistingSize->setText(QStringLiteral("Not written yet"));
    LabelExistingModified->setText(QStringLiteral("-"));
  }
  SetElided(LabelNewSource, QString::fromStdString(question.InputFileName));

  QString warning;
  // ReplacesInput takes precedence over a collision. Only an ID of 0 or more counts as a
  // collision.
  if (question.ReplacesInput)
    warning = QStringLiteral("This is the original picture itself: overwriting replaces it.");
  else if (question.CollidesWithID >= 0)
    warning = QStringLiteral("Another picture of this batch is saved under this name too.");
  LabelWarning->setText(warning);
  // An empty warning hides the label, so the layout leaves no blank line for it.
  LabelWarning->setVisible(!warning.isEmpty());
}

// Cancel outranks everything else. OverwriteAll counts only together with Overwrite, as its link
// sets both. All four false, as after Escape or the title bar, means keep.
core::TOverwriteAnswer TFormOverwriteRequester::Answer() const {
  if (Cancel) return core::oaCancel;
  if (Overwrite && OverwriteAll) return core::oaOverwriteAll;
  if (Overwrite) return core::oaOverwrite;
  if (KeepAll) return core::oaKeepAll;
  return core::oaKeep;
}

void TFormOverwriteRequester::ClearAnswer() {
  Overwrite = OverwriteAll = KeepAll = Cancel = false;
}

// Every answer ends the modal exec through accept. Callers read the flags, not the dialog's result
// code.
void TFormOverwriteRequester::SetAnswer(bool overwrite, bool overwrite_all, bool keep_all,
                                        bool cancel) {
  Overwrite = overwrite;
  OverwriteAll = overwrite_all;
  KeepAll = keep_all;
  Cancel = cancel;
  accept();
}

void TFormOverwriteRequester::showEvent(QShowEvent* event) {
  // Clearing happens before the base class shows the window, so a close without a button leaves
  // all four flags false.
  ClearAnswer();
  QDialog::showEvent(event);
  // Keeping is the safe answer, so it has the focus: Enter keeps.
  TaskButtonKeep->setFocus(Qt::OtherFocusReason);
}

void TFormOverwriteRequester::keyPressEvent(QKeyEvent* event) {
  // Only a bare Enter counts; the keypad modifier is masked out so that the numeric pad's Enter
  // works too.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    // Task buttons take Enter themselves; anywhere else it keeps.
    SetAnswer(false, false, false, false);
    return;
  }
  // Other keys, Escape among them, go to QDialog; Escape rejects and leaves the answer as keep.
  QDialog::keyPressEvent(event);
}

core::TAskOverwrite MakeOverwriteAsker(TFormOverwriteRequester& window) {
  // The QPointer becomes null if the window is destroyed, even during exec. For that reason the
  // callback checks it both before and after showing.
  QPointer<TFormOverwriteRequester> guard(&window);
  return [guard](const core::TOverwriteQuestion& question) {
    // Without the window nobody can be asked; keeping loses nothing.
    if (!guard) return core::oaKeep;
    guard->SetQuestion(question);
    // The batch shows the busy cursor while it queues; the question wants the plain pointer.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    guard->exec();
    // Restored after exec returns, so the batch's own cursor comes back for the rest of the run.
    QApplication::restoreOverrideCursor();
    if (!guard) return core::oaKeep;
    return guard->Answer();
  };
}

}  // namespace ui
