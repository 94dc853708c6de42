// "Change orientation": upright by each picture's Exif orientation, or one chosen turn or flip.
#pragma once

#include "core/image_list.h"
#include "ui/pages/action_page.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QPushButton;
class QRadioButton;

namespace ui {

class TOrientationPage : public TActionPage {
  Q_OBJECT

 public:
  explicit TOrientationPage(QWidget* parent = nullptr);

  void Load(const core::TBatchProfile& profile) override;
  void Store(core::TBatchProfile& profile) const override;
  void ApplyStatus(const core::TControlsStatus& status) override;

  // What the previews turn the picture by.
  core::TOrientationChoice Choice() const;

  QCheckBox* CheckBoxChangeOrientation = nullptr;
  QRadioButton* RadioButtonChangeOrientationOnEXIF = nullptr;
  QRadioButton* RadioButtonOrientationManual = nullptr;
  QComboBox* ComboBoxManualOrientation = nullptr;
  QPushButton* ButtonPreviewChangeOrientation = nullptr;

 Q_SIGNALS:
  // "Preview": the window shows the selected row turned.
  void PreviewRequested();

 private:
  QButtonGroup* orientation_kind_ = nullptr;
};

}  // namespace ui
