// "Output image format options": JPEG with its quality, PNG, BMP or TIFF with their options.
#pragma once

#include "ui/pages/action_page.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QRadioButton;
class QSlider;

namespace ui {

// Page of output format options. Its public control pointers stay null until the constructor
// builds them; Load, Store and ShowQuality use them directly.
class TOutputPage : public TActionPage {
  Q_OBJECT

 public:
  explicit TOutputPage(QWidget* parent = nullptr);

  void Load(const core::TBatchProfile& profile) override;
  void Store(core::TBatchProfile& profile) const override;

  QRadioButton* RadioButtonOutputJPEG = nullptr;
  QLabel* LabelJPEGCompressionQualityValue = nullptr;
  QSlider* TrackBarJPEGCompression = nullptr;
  QRadioButton* RadioButtonPNG = nullptr;
  QCheckBox* CheckBoxPNGBestCompression = nullptr;
  QCheckBox* CheckBoxPNGInterlaced = nullptr;
  QRadioButton* RadioButtonOutputBMP = nullptr;
  QCheckBox* CheckBoxBMPRLE = nullptr;
  QRadioButton* RadioButtonOutputTIFF = nullptr;
  QComboBox* ComboBoxTIFFCompressionMode = nullptr;

 private:
  // Writes the slider's value with a percent sign into the quality label.
  void ShowQuality();

  // Exclusive group of the four format radios, owned by the page as its QObject parent.
  QButtonGroup* output_format_ = nullptr;
};

}  // namespace ui
