// The overwrite question: an output file already exists; the user overwrites it, keeps it, or
// cancels the batch, once or for the rest of the batch.
#pragma once

#include <QDialog>
#include <QString>

#include "core/naming.h"

class QLabel;
class QPushButton;

namespace ui {

class TTaskButton;

class TFormOverwriteRequester : public QDialog {
  Q_OBJECT

 public:
  explicit TFormOverwriteRequester(QWidget* parent = nullptr);

  // The answer, cleared whenever the window is shown. "Overwrite" sets Overwrite; the link
  // "Overwrite All" sets Overwrite and OverwriteAll; "Keep" sets none; the link "Keep All" sets
  // KeepAll; "Cancel" sets Cancel; closing the window otherwise (title bar, Escape) sets none.
  bool Overwrite = false;
  bool OverwriteAll = false;
  bool KeepAll = false;
  bool Cancel = false;

  // Fills the window from a question: the name in LabelFileName, and what the user needs to
  // decide: the existing file's size and modification time and which input makes the new one.
  void SetQuestion(const core::TOverwriteQuestion& question);
  // The four fields as one answer.
  core::TOverwriteAnswer Answer() const;

  QLabel* LabelFileName = nullptr;
  QLabel* LabelExistingSize = nullptr;
  QLabel* LabelExistingModified = nullptr;
  QLabel* LabelNewSource = nullptr;
  QLabel* LabelWarning = nullptr;  // the output is the input itself, or another row's output
  TTaskButton* TaskButtonOverwrite = nullptr;
  TTaskButton* TaskButtonKeep = nullptr;
  QPushButton* ButtonCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void ClearAnswer();
  void SetAnswer(bool overwrite, bool overwrite_all, bool keep_all, bool cancel);
};

// The overwrite question as the batch driver asks it: fills the window from the question, shows
// it modally and turns its fields into an answer.
core::TAskOverwrite MakeOverwriteAsker(TFormOverwriteRequester& window);

}  // namespace ui
