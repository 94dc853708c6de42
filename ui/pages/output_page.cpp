/*
 * Builds the page that picks the output image format and its options. Four group boxes sit side by
 * side, each headed by a bold radio button, and all four radios share one exclusive button group.
 * The JPEG box holds a quality slider and its percent label, PNG and BMP hold check boxes, and
 * TIFF holds a compression mode combo. Load copies a profile's fields into these controls and
 * Store copies them back one by one. The slider's valueChanged signal keeps the percent label in
 * step through ShowQuality.
 */
#include "ui/pages/output_page.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSlider>

namespace ui {

TOutputPage::TOutputPage(QWidget* parent) : TActionPage(parent) {
  auto* outer = PageGroup<QVBoxLayout>(" Output image format options: ");
  // The group box that owns the layout; every control below is created with it as parent.
  QWidget* box = outer->parentWidget();
  outer->addWidget(NewLabel("EXIF information is only supported by JPEG.", box));
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  outer->addLayout(row, 1);
  // Parented to the page. A QButtonGroup is exclusive by default, so checking one format radio
  // unchecks the other three.
  output_format_ = new QButtonGroup(this);
  // Builds one format box with a bold radio as its header and adds that radio to output_format_.
  // The box goes into the row with stretch 1, so the four boxes share the width equally. It
  // returns the box's inner layout so the caller can append that format's options under the radio.
  // It captures locals by reference, so it is only valid inside this constructor.
  auto format_box = [&](QRadioButton*& radio, const char* caption) {
    auto* group = new QGroupBox(box);
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(3);
    radio = new QRadioButton(QString::fromUtf8(caption), group);
    QFont bold = radio->font();
    bold.setBold(true);
    radio->setFont(bold);
    output_format_->addButton(radio);
    layout->addWidget(radio);
    row->addWidget(group, 1);
    return layout;
  };
  QVBoxLayout* jpeg = format_box(RadioButtonOutputJPEG, "JPEG (Smaller file size)");
  // JPEG is the starting format until Load sets the profile's choice.
  RadioButtonOutputJPEG->setChecked(true);
  auto* quality_row = new QHBoxLayout;
  quality_row->addWidget(NewLabel("Compression:", box));
  // The label text is set by hand because the slider's setValue(99) below runs before the signal
  // is connected. This text must match that starting value.
  LabelJPEGCompressionQualityValue = NewLabel("99%", box);
  quality_row->addWidget(LabelJPEGCompressionQualityValue);
  quality_row->addStretch(1);
  jpeg->addLayout(quality_row);
  TrackBarJPEGCompression = new QSlider(Qt::Horizontal, box);
  // QSlider clamps values to this range, so a stored quality outside it is pulled to the nearest
  // end.
  TrackBarJPEGCompression->setRange(core::kJPEGQualityRange.Low, core::kJPEGQualityRange.High);
  TrackBarJPEGCompression->setTickInterval(10);
  TrackBarJPEGCompression->setTickPosition(QSlider::TicksBothSides);
  // The page step matches the tick interval, so PgUp, PgDn or a click in the groove moves the
  // slider one tick, 10 units.
  TrackBarJPEGCompression->setPageStep(10);
  TrackBarJPEGCompression->setValue(99);
  jpeg->addWidget(TrackBarJPEGCompression);
  jpeg->addStretch(1);

  QVBoxLayout* png = format_box(RadioButtonPNG, "PNG (100% quality)");
  CheckBoxPNGBestCompression = new QCheckBox(QStringLiteral("Best compression"), box);
  CheckBoxPNGBestCompression->setChecked(true);
  CheckBoxPNGInterlaced = new QCheckBox(QStringLiteral("Interlaced"), box);
  png->addWidget(CheckBoxPNGBestCompression);
  png->addWidget(CheckBoxPNGInterlaced);
  png->addStretch(1);

  QVBoxLayout* bmp = format_box(RadioButtonOutputBMP, "BMP (100% quality)");
  CheckBoxBMPRLE = new QCheckBox(QStringLiteral("Compress using RLE"), box);
  bmp->addWidget(CheckBoxBMPRLE);
  bmp->addStretch(1);

  QVBoxLayout* tiff = format_box(RadioButtonOutputTIFF, "TIFF (variable quality by setting)");
  tiff->addWidget(NewLabel("Compression mode:", box));
  ComboBoxTIFFCompressionMode = new QComboBox(box);
  // The combo's item order is the order of kTiffCompressionNames. Store saves only the index, so
  // reordering the names changes what saved profiles select.
  for (const char* name : core::kTiffCompressionNames)
    ComboBoxTIFFCompressionMode->addItem(QString::fromUtf8(name));
  tiff->addWidget(ComboBoxTIFFCompressionMode);
  tiff->addStretch(1);

  // Connected after the slider has its starting value, so construction calls no slot.
  connect(TrackBarJPEGCompression, &QSlider::valueChanged, this, &TOutputPage::ShowQuality);
}

void TOutputPage::Load(const core::TBatchProfile& p) {
  SetRadioGroup(output_format_, {{RadioButtonOutputJPEG, p.RadioButtonOutputJPEG},
                                 {RadioButtonPNG, p.RadioButtonPNG},
                                 {RadioButtonOutputBMP, p.RadioButtonOutputBMP},
                                 {RadioButtonOutputTIFF, p.RadioButtonOutputTIFF}});
  TrackBarJPEGCompression->setValue(p.TrackBarJPEGCompression);
  // Called directly because setValue emits valueChanged only when the value changes. If the
  // profile holds the slider's current value, the label would otherwise not be refreshed.
  ShowQuality();
  CheckBoxPNGBestCompression->setChecked(p.CheckBoxPNGBestCompression);
  CheckBoxPNGInterlaced->setChecked(p.CheckBoxPNGInterlaced);
  CheckBoxBMPRLE->setChecked(p.CheckBoxBMPRLE);
  ComboBoxTIFFCompressionMode->setCurrentIndex(p.ComboBoxTIFFCompressionMode);
}

void TOutputPage::Store(core::TBatchProfile& p) const {
  // All four radio flags are written, not just the checked one, so the profile can tell which
  // format was chosen.
  p.RadioButtonOutputJPEG = RadioButtonOutputJPEG->isChecked();
  p.RadioButtonPNG = RadioButtonPNG->isChecked();
  p.RadioButtonOutputBMP = RadioButtonOutputBMP->isChecked();
  p.RadioButtonOutputTIFF = RadioButtonOutputTIFF->isChecked();
  p.TrackBarJPEGCompression = TrackBarJPEGCompression->value();
  p.CheckBoxPNGBestCompression = CheckBoxPNGBestCompression->isChecked();
  p.CheckBoxPNGInterlaced = CheckBoxPNGInterlaced->isChecked();
  p.CheckBoxBMPRLE = CheckBoxBMPRLE->isChecked();
  p.ComboBoxTIFFCompressionMode = ComboBoxTIFFCompressionMode->currentIndex();
}

// For example, a slider value of 85 shows as "85%".
void TOutputPage::ShowQuality() {
  LabelJPEGCompressionQualityValue->setText(QString::number(TrackBarJPEGCompression->value()) +
                                            QLatin1Char('%'));
}

}  // namespace ui
