// "Rename images": the new names' template with its counter start, and the first row's new name.
#pragma once

#include <QList>

#include "ui/pages/action_page.h"

class QCheckBox;
class QLineEdit;

namespace ui {

class TRenamePage : public TActionPage {
  Q_OBJECT

 public:
  explicit TRenamePage(QWidget* parent = nullptr);

  void Load(const core::TBatchProfile& profile) override;
  void Store(core::TBatchProfile& profile) const override;
  void ApplyStatus(const core::TControlsStatus& status) override;

  // Shows the new name of `first_file_name` by the template and the counter start.
  void ShowPreview(const QString& first_file_name);

  QCheckBox* CheckBoxRenameFileNames = nullptr;
  QLabel* LabelFilenameTemplate = nullptr;
  QLineEdit* EditFileNameTemplate = nullptr;
  QLabel* LabelFileNameTemplate1 = nullptr;
  QLabel* LabelFileNameTemplate2 = nullptr;
  QLabel* LabelFileNameTemplate3 = nullptr;
  QLabel* LabelFileNameCounterStart = nullptr;
  QSpinBox* SpinEditStartIndexingFrom = nullptr;
  QLabel* LabelFileNameTemplatePreview = nullptr;
  QLabel* LabelFilenameTemplatePreviewValue = nullptr;

 Q_SIGNALS:
  // The template or the counter start changed: the window shows the preview again.
  void TemplateChanged();

 private:
  // Every control but the switch, which they follow.
  QList<QWidget*> rename_controls_;
};

}  // namespace ui
