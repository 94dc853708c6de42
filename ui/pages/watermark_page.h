// "Watermarking": a text in a font, colour and shadow, or a picture, placed at one of seven
// positions with offsets and a margin, at an opacity; beside it the text as it will look.
#pragma once

#include "ui/pages/action_page.h"

class QBoxLayout;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace ui {

class TFontPreview;
class TLarkspurDialog;

class TWatermarkPage : public TActionPage {
  Q_OBJECT

 public:
  // `image_dialog` picks the watermark picture ("..."); it belongs to the window.
  explicit TWatermarkPage(TLarkspurDialog* image_dialog, QWidget* parent = nullptr);

  void Load(const core::TBatchProfile& profile) override;
  void Store(core::TBatchProfile& profile) const override;
  void ApplyStatus(const core::TControlsStatus& status) override;

  // The text's font, size, colour and style: the profile's WatermarkFont* fields.
  const core::TWatermarkFont& WatermarkFont() const { return watermark_font_; }
  void SetWatermarkFont(const core::TWatermarkFont& font);
  // The font preview, its caption and the colour button's swatch, from the controls.
  void UpdateTextPreview();

  QCheckBox* CheckBoxWatermark = nullptr;
  QRadioButton* RadioButtonWaterMarkText = nullptr;
  QLineEdit* EditWaterMarkText = nullptr;
  QPushButton* ButtonWatermarkFont = nullptr;
  // The text colour, which the font dialog has no place for; its icon shows the colour.
  QPushButton* ButtonWatermarkColor = nullptr;
  QCheckBox* CheckBoxWatermarkShadow = nullptr;
  QRadioButton* RadioButtonWatermarkImage = nullptr;
  QLineEdit* EditWaterMarkImage = nullptr;
  QPushButton* ButtonWatermarkImageSpecify = nullptr;
  QCheckBox* CheckBoxWatermarkImageScale = nullptr;
  QDoubleSpinBox* SpinEditWatermarkImageScalePercent = nullptr;
  QLabel* LabelWatermarkImageScale = nullptr;
  QLabel* LabelWatermarkPosition = nullptr;
  QComboBox* ComboBoxWatermarkPosition = nullptr;
  QSpinBox* SpinEditWatermarkXOffset = nullptr;
  QSpinBox* SpinEditWatermarkYOffset = nullptr;
  // The margin: one of the two spin boxes shows, by the unit (0 pixels, 1 % of the shorter side).
  QLabel* LabelWatermarkMargin = nullptr;
  QSpinBox* SpinEditWatermarkMargin = nullptr;
  QDoubleSpinBox* SpinEditWatermarkMarginPercent = nullptr;
  QComboBox* ComboBoxWatermarkMarginUnit = nullptr;
  QSpinBox* SpinEditOpacity = nullptr;
  QPushButton* ButtonWatermarkPreview = nullptr;
  QLabel* LabelFontPreview = nullptr;
  QLabel* LabelFontPreviewScale = nullptr;  // "actual size", "shown at 40 %", ...
  TFontPreview* FontPreview = nullptr;
  QCheckBox* CheckBoxWatermarkSizeRelative = nullptr;
  QDoubleSpinBox* SpinEditWatermarkSizePercent = nullptr;
  QLabel* LabelWatermarkSizePercent = nullptr;

 Q_SIGNALS:
  // "Preview watermarking": the window shows the selected row with the watermark.
  void PreviewRequested();

 private:
  QHBoxLayout* CreateTextRow(QWidget* box);
  QHBoxLayout* CreateImageRow(QWidget* box);
  QHBoxLayout* CreatePlaceRow(QWidget* box);
  QHBoxLayout* CreateOpacityRow(QWidget* box);
  QBoxLayout* CreatePreviewColumn(QWidget* box);
  void ConnectControls();
  void ButtonWatermarkFontClick();
  void ButtonWatermarkColorClick();
  void ShowWatermarkMarginUnit();
  void ButtonWatermarkImageSpecifyClick();

  TLarkspurDialog* image_dialog_;
  core::TWatermarkFont watermark_font_;
  QButtonGroup* watermark_kind_ = nullptr;
};

}  // namespace ui
