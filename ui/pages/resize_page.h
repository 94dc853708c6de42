// "Resize images": the largest width and height (the aspect ratio is kept), the resampling
// kernel, and the fast reduced-scale JPEG decode.
#pragma once

#include <QList>

#include "ui/pages/action_page.h"

class QCheckBox;
class QComboBox;

namespace ui {

class TResizePage : public TActionPage {
  Q_OBJECT

 public:
  explicit TResizePage(QWidget* parent = nullptr);

  void Load(const core::TBatchProfile& profile) override;
  void Store(core::TBatchProfile& profile) const override;
  void ApplyStatus(const core::TControlsStatus& status) override;

  QCheckBox* CheckBoxResizeImages = nullptr;
  QLabel* LabelResizeWidth = nullptr;
  QSpinBox* SpinEditResizeWidth = nullptr;
  QLabel* LabelResizeHeight = nullptr;
  QSpinBox* SpinEditResizeHeight = nullptr;
  QLabel* LabelResamplerType = nullptr;
  QComboBox* ComboBoxResizeResampler = nullptr;
  QCheckBox* CheckBoxFastJPEGDecoding = nullptr;
  QLabel* LabelResamplerNote = nullptr;
  QLabel* LabelResizeNote = nullptr;

 private:
  // Every control but the switch, which they follow.
  QList<QWidget*> resize_controls_;
};

}  // namespace ui
