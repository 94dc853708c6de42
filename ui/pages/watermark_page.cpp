/*
 * Builds the watermarking page. A left column holds rows for the text watermark, the image
 * watermark, placement with margin, and opacity with a preview button. A right column shows a font
 * preview and the relative text size option. The text and image radios form one exclusive group.
 * The font's name, size, colour and style live in watermark_font_ rather than in any widget, and
 * change only through the font and colour dialogs. Those dialogs go through SetWatermarkFont,
 * which redraws the preview and the colour swatch. Switch and position changes emit StatusChanged,
 * and the owner answers through ApplyStatus, which enables each group of controls by its own flag.
 */
#include "ui/pages/watermark_page.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include <algorithm>

#include "core/watermark.h"
#include "gfx/text.h"
#include "ui/font_preview.h"
#include "ui/larkspur_dialog.h"

namespace ui {

namespace {

// The colour of a Windows colour value (0x00BBGGRR).
QColor ColorOf(uint32_t windows_color) {
  // Alpha is fixed at 255 and then dropped, so only red, green and blue reach the QColor. For
  // example, 0x0000FF gives pure red, matching how ButtonWatermarkColorClick packs a colour.
  const gfx::Color32 c = core::WindowsColorToColor32(windows_color, 255);
  return QColor(gfx::RedOf(c), gfx::GreenOf(c), gfx::BlueOf(c));
}

}  // namespace

// image_dialog_ is kept for the "..." button and is called without a null check, so it must point
// to a live dialog whenever that button can be clicked.
TWatermarkPage::TWatermarkPage(TLarkspurDialog* image_dialog, QWidget* parent)
    : TActionPage(parent), image_dialog_(image_dialog) {
  auto* columns = PageGroup<QHBoxLayout>(" Watermarking: ");
  QWidget* box = columns->parentWidget();
  auto* left = new QVBoxLayout;
  left->setSpacing(4);
  columns->addLayout(left, 1);

  CheckBoxWatermark = new QCheckBox(QStringLiteral("Watermark images"), box);
  CheckBoxWatermark->setToolTip(QStringLiteral("Apply a watermark text or picture to the images."));
  left->addWidget(CheckBoxWatermark);
  // The text and image rows must be built before the radio widths below are measured.
  left->addLayout(CreateTextRow(box));
  left->addLayout(CreateImageRow(box));
  // The two radio buttons start their edits at the same place.
  const int radio_width = std::max(RadioButtonWaterMarkText->sizeHint().width(),
                                   RadioButtonWatermarkImage->sizeHint().width());
  // Both radios get the wider of the two size hints.
  RadioButtonWaterMarkText->setMinimumWidth(radio_width);
  RadioButtonWatermarkImage->setMinimumWidth(radio_width);
  // The group is made after both radios exist. It is exclusive, and the text radio was checked in
  // CreateTextRow, so the page starts with a text watermark.
  watermark_kind_ = new QButtonGroup(this);
  watermark_kind_->addButton(RadioButtonWaterMarkText);
  watermark_kind_->addButton(RadioButtonWatermarkImage);
  left->addLayout(CreatePlaceRow(box));
  left->addLayout(CreateOpacityRow(box));
  left->addStretch(1);

  columns->addSpacing(16);
  columns->addLayout(CreatePreviewColumn(box));
  // Run once now to hide one of the two margin spin boxes. The unit combo starts at index 0, so
  // the pixel spin box shows and the percent one is hidden.
  ShowWatermarkMarginUnit();
  // Connected last, so no slot such as UpdateTextPreview runs before FontPreview and every other
  // control it reads exist.
  ConnectControls();
}

QHBoxLayout* TWatermarkPage::CreateTextRow(QWidget* box) {
  // A default profile supplies the starting values, so a fresh page and a fresh profile agree.
  const core::TBatchProfile defaults;
  auto* row = new QHBoxLayout;
  RadioButtonWaterMarkText = new QRadioButton(QStringLiteral("Text"), box);
  RadioButtonWaterMarkText->setChecked(true);
  RadioButtonWaterMarkText->setToolTip(QStringLiteral("Use a text to watermark the images."));
  EditWaterMarkText = new QLineEdit(Q(defaults.EditWaterMarkText), box);
  EditWaterMarkText->setToolTip(QStringLiteral("Text used to watermark the images."));
  ButtonWatermarkFont = new QPushButton(QStringLiteral("Font..."), box);
  ButtonWatermarkFont->setToolTip(
      QStringLiteral("Select a font used for text watermarking the images."));
  ButtonWatermarkColor = new QPushButton(QStringLiteral("Colour..."), box);
  ButtonWatermarkColor->setToolTip(QStringLiteral("Select the colour of the watermark text."));
  CheckBoxWatermarkShadow = new QCheckBox(QStringLiteral("Shadow"), box);
  // The shadow starts on.
  CheckBoxWatermarkShadow->setChecked(true);
  CheckBoxWatermarkShadow->setToolTip(QStringLiteral("Apply shadow below the watermark text."));
  row->addWidget(RadioButtonWaterMarkText);
  row->addWidget(EditWaterMarkText, 1);
  row->addWidget(ButtonWatermarkFont);
  row->addWidget(ButtonWatermarkColor);
  row->addWidget(CheckBoxWatermarkShadow);
  return row;
}

QHBoxLayout* TWatermarkPage::CreateImageRow(QWidget* box) {
  const core::TBatchProfile defaults;
  auto* row = new QHBoxLayout;
  RadioButtonWatermarkImage = new QRadioButton(QStringLiteral("Watermark image"), box);
  EditWaterMarkImage = new QLineEdit(Q(defaults.EditWaterMarkImage), box);
  ButtonWatermarkImageSpecify = new QPushButton(QStringLiteral("..."), box);
  ButtonWatermarkImageSpecify->setFixedWidth(32);
  SetToolTip({RadioButtonWatermarkImage, EditWaterMarkImage, ButtonWatermarkImageSpecify},
             QStringLiteral("Specify a watermark picture. /n/n Create a .png picture with alpha "
                            "channel and use it here."));
  // This check box turns image scaling on; its percent of the output width sits beside it.
  CheckBoxWatermarkImageScale = new QCheckBox(QStringLiteral("Width:"), box);
  SpinEditWatermarkImageScalePercent = NewPercentSpin(
      core::kWatermarkImageScalePercentRange, defaults.SpinEditWatermarkImageScalePercent, box);
  LabelWatermarkImageScale = NewLabel("of the picture", box);
  SetToolTip(
      {CheckBoxWatermarkImageScale, SpinEditWatermarkImageScalePercent, LabelWatermarkImageScale},
      QStringLiteral("Scale the watermark picture to this share of the width of each "
                     "output picture (after resizing), keeping its aspect ratio. Off: the "
                     "picture is drawn pixel for pixel."));
  row->addWidget(RadioButtonWatermarkImage);
  row->addWidget(EditWaterMarkImage, 1);
  row->addWidget(ButtonWatermarkImageSpecify);
  row->addSpacing(12);
  row->addWidget(CheckBoxWatermarkImageScale);
  row->addWidget(SpinEditWatermarkImageScalePercent);
  row->addWidget(LabelWatermarkImageScale);
  return row;
}

QHBoxLayout* TWatermarkPage::CreatePlaceRow(QWidget* box) {
  const core::TBatchProfile defaults;
  auto* row = new QHBoxLayout;
  LabelWatermarkPosition = new QLabel(QStringLiteral("Position:"), box);
  ComboBoxWatermarkPosition = new QComboBox(box);
  for (const char* name : core::kWatermarkPositionNames)
    ComboBoxWatermarkPosition->addItem(QString::fromUtf8(name));
  // Starts at the first name in kWatermarkPositionNames.
  ComboBoxWatermarkPosition->setCurrentIndex(0);
  ComboBoxWatermarkPosition->setToolTip(
      QStringLiteral("Specify the position where to put the watermark."));
  SpinEditWatermarkXOffset = NewSpin(core::kWatermarkOffsetRange, 0, box);
  SpinEditWatermarkYOffset = NewSpin(core::kWatermarkOffsetRange, 0, box);
  // Made here, it follows the offsets in the focus chain although it sits on the row below.
  SpinEditOpacity = NewSpin(core::kWatermarkOpacityRange, 255, box);
  row->addWidget(LabelWatermarkPosition);
  row->addWidget(ComboBoxWatermarkPosition);
  row->addSpacing(12);
  row->addWidget(NewLabel("X Offset:", box));
  row->addWidget(SpinEditWatermarkXOffset);
  row->addSpacing(12);
  row->addWidget(NewLabel("Y Offset:", box));
  row->addWidget(SpinEditWatermarkYOffset);
  LabelWatermarkMargin = NewLabel("Margin:", box);
  // Both margin spin boxes exist side by side, but ShowWatermarkMarginUnit keeps only one visible.
  SpinEditWatermarkMargin = NewSpin(core::kWatermarkMarginPixelsRange, 0, box);
  SpinEditWatermarkMarginPercent = NewPercentSpin(core::kWatermarkMarginPercentRange,
                                                  defaults.SpinEditWatermarkMarginPercent, box);
  // Index 0 means pixels and index 1 means a share of the shorter side. Load and Store map index 1
  // to WatermarkMarginRelative.
  ComboBoxWatermarkMarginUnit = new QComboBox(box);
  ComboBoxWatermarkMarginUnit->addItem(QStringLiteral("pixels"));
  ComboBoxWatermarkMarginUnit->addItem(QStringLiteral("of the shorter side"));
  SetToolTip({LabelWatermarkMargin, SpinEditWatermarkMargin, SpinEditWatermarkMarginPercent,
              ComboBoxWatermarkMarginUnit},
             QStringLiteral("Keep the watermark this far from the edges of the picture it sits at "
                            "(the offsets are added), in pixels or in % of the shorter side of "
                            "each output picture (after resizing). A watermark at Center has no "
                            "margin."));
  row->addSpacing(12);
  row->addWidget(LabelWatermarkMargin);
  row->addWidget(SpinEditWatermarkMargin);
  row->addWidget(SpinEditWatermarkMarginPercent);
  row->addWidget(ComboBoxWatermarkMarginUnit);
  row->addStretch(1);
  return row;
}

QHBoxLayout* TWatermarkPage::CreateOpacityRow(QWidget* box) {
  auto* row = new QHBoxLayout;
  row->addWidget(NewLabel("Opacity (alpha channel):", box));
  // This is the opacity spin box made in CreatePlaceRow; it is only placed in this row.
  row->addWidget(SpinEditOpacity);
  row->addStretch(1);
  ButtonWatermarkPreview = new QPushButton(QStringLiteral("Preview watermarking"), box);
  ButtonWatermarkPreview->setToolTip(
      QStringLiteral("Preview the applied watermark of the selected image in the list."));
  row->addWidget(ButtonWatermarkPreview);
  return row;
}

QBoxLayout* TWatermarkPage::CreatePreviewColumn(QWidget* box) {
  const core::TBatchProfile defaults;
  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  auto* title = new QHBoxLayout;
  LabelFontPreview = new QLabel(QStringLiteral("Font Preview:"), box);
  LabelFontPreviewScale = new QLabel(box);
  LabelFontPreviewScale->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  title->addWidget(LabelFontPreview);
  title->addStretch(1);
  title->addWidget(LabelFontPreviewScale);
  column->addLayout(title);
  FontPreview = new TFontPreview(box);
  // Fixed size, so text that does not fit is drawn smaller, and ShownScale reports by how much.
  FontPreview->setFixedSize(282, 66);
  FontPreview->setToolTip(
      QStringLiteral("The watermark text in its font, colour and shadow, over grey and over a "
                     "light pattern; made smaller when it does not fit."));
  column->addWidget(FontPreview);
  auto* size_row = new QHBoxLayout;
  CheckBoxWatermarkSizeRelative = new QCheckBox(QStringLiteral("Relative size:"), box);
  SpinEditWatermarkSizePercent =
      NewPercentSpin(core::kWatermarkSizePercentRange, defaults.SpinEditWatermarkSizePercent, box);
  LabelWatermarkSizePercent = NewLabel("of the shorter side", box);
  SetToolTip(
      {CheckBoxWatermarkSizeRelative, SpinEditWatermarkSizePercent, LabelWatermarkSizePercent},
      QStringLiteral("Size the text by each output picture (after resizing) instead of by "
                     "the font's point size: its font size in pixels is this share of the "
                     "picture's shorter side, e.g. 3 % gives 32 pixels on a 1600 x 1067 "
                     "picture and 120 on a 6000 x 4000 one."));
  size_row->addWidget(CheckBoxWatermarkSizeRelative);
  size_row->addWidget(SpinEditWatermarkSizePercent);
  size_row->addWidget(LabelWatermarkSizePercent);
  size_row->addStretch(1);
  column->addLayout(size_row);
  column->addStretch(1);
  return column;
}

void TWatermarkPage::ConnectControls() {
  // Each of these five buttons changes which controls apply, so toggling any of them asks the
  // owner for a new status.
  for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{
           CheckBoxWatermark, RadioButtonWaterMarkText, RadioButtonWatermarkImage,
           CheckBoxWatermarkSizeRelative, CheckBoxWatermarkImageScale})
    connect(button, &QAbstractButton::toggled, this, &TActionPage::StatusChanged);
  // A position change also asks for a new status.
  connect(ComboBoxWatermarkPosition, &QComboBox::currentIndexChanged, this,
          &TActionPage::StatusChanged);
  // The page only forwards the click as PreviewRequested; the preview itself is made elsewhere.
  connect(ButtonWatermarkPreview, &QPushButton::clicked, this, &TWatermarkPage::PreviewRequested);
  connect(EditWaterMarkText, &QLineEdit::textChanged, this, &TWatermarkPage::UpdateTextPreview);
  connect(CheckBoxWatermarkShadow, &QCheckBox::toggled, this, &TWatermarkPage::UpdateTextPreview);
  connect(ButtonWatermarkFont, &QPushButton::clicked, this,
          &TWatermarkPage::ButtonWatermarkFontClick);
  connect(ButtonWatermarkColor, &QPushButton::clicked, this,
          &TWatermarkPage::ButtonWatermarkColorClick);
  // A change to the relative size percent redraws the text preview.
  connect(SpinEditWatermarkSizePercent, &QDoubleSpinBox::valueChanged, this,
          &TWatermarkPage::UpdateTextPreview);
  connect(ComboBoxWatermarkMarginUnit, &QComboBox::currentIndexChanged, this,
          &TWatermarkPage::ShowWatermarkMarginUnit);
  connect(ButtonWatermarkImageSpecify, &QPushButton::clicked, this,
          &TWatermarkPage::ButtonWatermarkImageSpecifyClick);
}

void TWatermarkPage::Load(const core::TBatchProfile& p) {
  CheckBoxWatermark->setChecked(p.CheckBoxWatermark);
  SetRadioGroup(watermark_kind_, {{RadioButtonWaterMarkText, p.RadioButtonWaterMarkText},
                                  {RadioButtonWatermarkImage, p.RadioButtonWatermarkImage}});
  EditWaterMarkText->setText(Q(p.EditWaterMarkText));
  EditWaterMarkImage->setText(Q(p.EditWaterMarkImage));
  ComboBoxWatermarkPosition->setCurrentIndex(p.ComboBoxWatermarkPosition);
  // Font fields are copied into watermark_font_ directly instead of through SetWatermarkFont,
  // because UpdateTextPreview runs once at the end.
  core::TWatermarkFont font;
  font.Name = p.WatermarkFontName;
  font.Size = p.WatermarkFontSize;
  // The cast keeps the bits, and Store casts them back, so the colour round-trips unchanged.
  font.Color = static_cast<uint32_t>(p.WatermarkFontColor);
  font.Style = p.WatermarkFontStyle;
  watermark_font_ = font;
  CheckBoxWatermarkShadow->setChecked(p.CheckBoxWatermarkShadow);
  SpinEditWatermarkXOffset->setValue(p.SpinEditWatermarkXOffset);
  SpinEditWatermarkYOffset->setValue(p.SpinEditWatermarkYOffset);
  SpinEditOpacity->setValue(p.SpinEditOpacity);
  CheckBoxWatermarkSizeRelative->setChecked(p.CheckBoxWatermarkSizeRelative);
  SpinEditWatermarkSizePercent->setValue(p.SpinEditWatermarkSizePercent);
  CheckBoxWatermarkImageScale->setChecked(p.CheckBoxWatermarkImageScale);
  SpinEditWatermarkImageScalePercent->setValue(p.SpinEditWatermarkImageScalePercent);
  SpinEditWatermarkMargin->setValue(p.SpinEditWatermarkMargin);
  SpinEditWatermarkMarginPercent->setValue(p.SpinEditWatermarkMarginPercent);
  ComboBoxWatermarkMarginUnit->setCurrentIndex(p.WatermarkMarginRelative ? 1 : 0);
  // Called directly because setCurrentIndex emits currentIndexChanged only when the index changes.
  ShowWatermarkMarginUnit();
  // Needed because the font fields have no signal, and setText emits textChanged only for
  // different text.
  UpdateTextPreview();
}

void TWatermarkPage::Store(core::TBatchProfile& p) const {
  p.CheckBoxWatermark = CheckBoxWatermark->isChecked();
  p.RadioButtonWaterMarkText = RadioButtonWaterMarkText->isChecked();
  p.RadioButtonWatermarkImage = RadioButtonWatermarkImage->isChecked();
  p.EditWaterMarkText = S(EditWaterMarkText->text());
  p.EditWaterMarkImage = S(EditWaterMarkImage->text());
  p.ComboBoxWatermarkPosition = ComboBoxWatermarkPosition->currentIndex();
  p.WatermarkFontName = watermark_font_.Name;
  p.WatermarkFontSize = watermark_font_.Size;
  p.WatermarkFontColor = static_cast<int32_t>(watermark_font_.Color);
  p.WatermarkFontStyle = watermark_font_.Style;
  p.CheckBoxWatermarkShadow = CheckBoxWatermarkShadow->isChecked();
  p.SpinEditWatermarkXOffset = SpinEditWatermarkXOffset->value();
  p.SpinEditWatermarkYOffset = SpinEditWatermarkYOffset->value();
  p.SpinEditOpacity = SpinEditOpacity->value();
  p.CheckBoxWatermarkSizeRelative = CheckBoxWatermarkSizeRelative->isChecked();
  p.SpinEditWatermarkSizePercent = SpinEditWatermarkSizePercent->value();
  p.CheckBoxWatermarkImageScale = CheckBoxWatermarkImageScale->isChecked();
  p.SpinEditWatermarkImageScalePercent = SpinEditWatermarkImageScalePercent->value();
  p.SpinEditWatermarkMargin = SpinEditWatermarkMargin->value();
  p.SpinEditWatermarkMarginPercent = SpinEditWatermarkMarginPercent->value();
  // The unit combo's index 1 is stored as true, any other index as false.
  p.WatermarkMarginRelative = ComboBoxWatermarkMarginUnit->currentIndex() == 1;
}

void TWatermarkPage::ApplyStatus(const core::TControlsStatus& s) {
  // Each control group follows its own flag from the status.
  ButtonWatermarkPreview->setEnabled(s.WatermarkPreview);
  SetEnabled({RadioButtonWaterMarkText, RadioButtonWatermarkImage, LabelWatermarkPosition,
              ComboBoxWatermarkPosition},
             s.WatermarkKind);
  SetEnabled({EditWaterMarkText, ButtonWatermarkFont, ButtonWatermarkColor, CheckBoxWatermarkShadow,
              LabelFontPreview, LabelFontPreviewScale, FontPreview, CheckBoxWatermarkSizeRelative},
             s.WatermarkText);
  SetEnabled({SpinEditWatermarkSizePercent, LabelWatermarkSizePercent}, s.WatermarkSizePercent);
  SetEnabled({EditWaterMarkImage, ButtonWatermarkImageSpecify, CheckBoxWatermarkImageScale},
             s.WatermarkImage);
  SetEnabled({SpinEditWatermarkImageScalePercent, LabelWatermarkImageScale},
             s.WatermarkImageScalePercent);
  SetEnabled({LabelWatermarkMargin, SpinEditWatermarkMargin, SpinEditWatermarkMarginPercent,
              ComboBoxWatermarkMarginUnit},
             s.WatermarkMargin);
  // The preview is redrawn after the controls are enabled or disabled.
  UpdateTextPreview();
}

void TWatermarkPage::SetWatermarkFont(const core::TWatermarkFont& font) {
  watermark_font_ = font;
  UpdateTextPreview();
}

void TWatermarkPage::UpdateTextPreview() {
  const bool relative = CheckBoxWatermarkSizeRelative->isChecked();
  QFont font(Q(watermark_font_.Name));
  // Points become pixels at 96 DPI, as the watermark renderer sizes them. A size that follows
  // the picture has no one size to show: the preview makes it as large as it can.
  font.setPixelSize(relative ? gfx::kMaxFontPixels
                             : std::max(1, gfx::FontPixelSize(watermark_font_.Size)));
  // Style is a set of bit flags, and each flag is tested on its own.
  font.setBold(watermark_font_.Style & core::fsBold);
  font.setItalic(watermark_font_.Style & core::fsItalic);
  font.setUnderline(watermark_font_.Style & core::fsUnderline);
  font.setStrikeOut(watermark_font_.Style & core::fsStrikeOut);
  FontPreview->SetTextFont(font);
  FontPreview->SetText(EditWaterMarkText->text());
  FontPreview->SetTextColor(ColorOf(watermark_font_.Color));
  FontPreview->SetShadow(CheckBoxWatermarkShadow->isChecked());
  if (relative) {
    LabelFontPreviewScale->setText(QStringLiteral("size follows the picture"));
  } else if (FontPreview->ShownScale() < 1) {
    LabelFontPreviewScale->setText(
        QStringLiteral("shown at %1 %").arg(std::max(1, qRound(FontPreview->ShownScale() * 100))));
  } else {
    LabelFontPreviewScale->setText(QStringLiteral("actual size"));
  }

  // The colour as a swatch on its button.
  const qreal ratio = ButtonWatermarkColor->devicePixelRatioF();
  const QSize swatch(14, 14);
  // The pixmap is sized in device pixels. At a ratio of 2 it is 28 × 28 but still draws as a 14 ×
  // 14 icon.
  QPixmap pixmap(swatch * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(ColorOf(watermark_font_.Color));
  {
    // The painter is scoped so it finishes before the pixmap is copied into the icon.
    QPainter painter(&pixmap);
    painter.setPen(QColor(96, 96, 96));
    // The half-pixel offset and the size minus 1 put the 1-pixel grey border on pixel centres
    // inside the 14 × 14 swatch.
    painter.drawRect(QRectF(QPointF(0.5, 0.5), QSizeF(swatch) - QSizeF(1, 1)));
  }
  ButtonWatermarkColor->setIcon(QIcon(pixmap));
  ButtonWatermarkColor->setIconSize(swatch);
}

void TWatermarkPage::ButtonWatermarkFontClick() {
  QFont current(Q(watermark_font_.Name));
  // QFont needs a positive point size, so a stored size below 1 opens the dialog at 1 pt.
  current.setPointSize(std::max(1, watermark_font_.Size));
  current.setBold(watermark_font_.Style & core::fsBold);
  current.setItalic(watermark_font_.Style & core::fsItalic);
  current.setUnderline(watermark_font_.Style & core::fsUnderline);
  current.setStrikeOut(watermark_font_.Style & core::fsStrikeOut);
  bool ok = false;
  const QFont chosen = QFontDialog::getFont(&ok, current, window());
  // On cancel ok stays false and the font is left unchanged.
  if (!ok) return;
  // Starts from a copy, so the colour is kept.
  core::TWatermarkFont font = watermark_font_;
  font.Name = S(chosen.family());
  // The dialog offers any size; the batch and the command line take the core's range.
  font.Size = core::ClampToRange(
      chosen.pointSize() > 0 ? chosen.pointSize() : qRound(chosen.pixelSize() * 72 / 96.0),
      core::kWatermarkFontSizeRange);
  // Rebuilds the style bits from the chosen font, so any flag the dialog cleared is dropped.
  font.Style = (chosen.bold() ? core::fsBold : 0) | (chosen.italic() ? core::fsItalic : 0) |
               (chosen.underline() ? core::fsUnderline : 0) |
               (chosen.strikeOut() ? core::fsStrikeOut : 0);
  SetWatermarkFont(font);
}

void TWatermarkPage::ButtonWatermarkColorClick() {
  const QColor chosen = QColorDialog::getColor(ColorOf(watermark_font_.Color), window(),
                                               QStringLiteral("Watermark Text Colour"));
  // A cancelled colour dialog returns an invalid colour, and nothing changes.
  if (!chosen.isValid()) return;
  core::TWatermarkFont font = watermark_font_;
  // Packs the colour as 0x00BBGGRR. For example, red 255, green 128 and blue 0 give 0x000080FF.
  font.Color = static_cast<uint32_t>(chosen.red()) | static_cast<uint32_t>(chosen.green()) << 8 |
               static_cast<uint32_t>(chosen.blue()) << 16;
  SetWatermarkFont(font);
}

void TWatermarkPage::ShowWatermarkMarginUnit() {
  const bool percent = ComboBoxWatermarkMarginUnit->currentIndex() == 1;
  // Exactly one margin spin box shows: the percent one for index 1, the pixel one otherwise.
  SpinEditWatermarkMargin->setHidden(percent);
  SpinEditWatermarkMarginPercent->setHidden(!percent);
}

void TWatermarkPage::ButtonWatermarkImageSpecifyClick() {
  // The editor changes only when Execute returns true; the dialog's FileName is then copied into
  // it.
  if (image_dialog_->Execute(window())) EditWaterMarkImage->setText(image_dialog_->FileName);
}

}  // namespace ui
