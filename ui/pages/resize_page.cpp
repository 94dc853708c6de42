/*
 * Builds the page for batch resizing. A switch check box sits above a grid with the largest width
 * and height, a resampler combo filled from gfx::KernelListItems, notes and a fast JPEG decoding
 * check box. Load and Store copy five profile fields to and from the controls; the resampler is
 * kept by combo index. Toggling the switch emits StatusChanged, and ApplyStatus then enables or
 * disables every control except the switch by the Resize flag.
 */
#include "ui/pages/resize_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QSpinBox>

#include <climits>

#include "gfx/kernels.h"

namespace ui {

TResizePage::TResizePage(QWidget* parent) : TActionPage(parent) {
  auto* grid = PageGroup<QGridLayout>(" Resize images: ");
  QWidget* box = grid->parentWidget();
  CheckBoxResizeImages = new QCheckBox(QStringLiteral("Resize images"), box);
  CheckBoxResizeImages->setToolTip(
      QStringLiteral("Automatically resize the images when processing based on one side."));
  grid->addWidget(CheckBoxResizeImages, 0, 0, 1, 3);
  LabelResizeWidth = NewLabel("Max. width:", box);
  // The spin boxes take the whole int range and start at 1600 by 1200.
  SpinEditResizeWidth = NewSpin(INT_MIN, INT_MAX, 1600, box);
  LabelResizeHeight = NewLabel("Max. height:", box);
  SpinEditResizeHeight = NewSpin(INT_MIN, INT_MAX, 1200, box);
  LabelResamplerType = NewLabel("Resampler:", box);
  ComboBoxResizeResampler = new QComboBox(box);
  ComboBoxResizeResampler->setMaxVisibleItems(16);
  ComboBoxResizeResampler->setMinimumWidth(140);
  LabelResamplerNote = NewLabel(
      "Suggested resampler is Lanczos (sharpest) or Spline (smoothest). Default is Lanczos.", box);
  LabelResizeNote = NewLabel("Resize images based on one side, aspect ratio is preserved.", box);
  grid->addWidget(LabelResizeWidth, 1, 0);
  grid->addWidget(SpinEditResizeWidth, 1, 1);
  grid->addWidget(LabelResizeHeight, 2, 0);
  grid->addWidget(SpinEditResizeHeight, 2, 1);
  grid->addWidget(LabelResamplerType, 3, 0);
  grid->addWidget(ComboBoxResizeResampler, 3, 1);
  grid->addWidget(LabelResizeNote, 1, 3);
  grid->addWidget(LabelResamplerNote, 3, 3);
  // Column 2 is an empty gap of at least 24 pixels before the notes in column 3, which take the
  // spare width.
  grid->setColumnMinimumWidth(2, 24);
  grid->setColumnStretch(3, 1);
  // Off by default: the reduced-scale decode is faster but not the full-size path's pixels.
  CheckBoxFastJPEGDecoding =
      new QCheckBox(QStringLiteral("Fast JPEG decoding when shrinking"), box);
  CheckBoxFastJPEGDecoding->setToolTip(
      QStringLiteral("Decode a JPEG that shrinks to half or less at a reduced scale first."));
  // Spans all four columns of row 4.
  grid->addWidget(CheckBoxFastJPEGDecoding, 4, 0, 1, 4);
  // The empty row 5 takes the spare height, so the rows above stay at the top.
  grid->setRowStretch(5, 1);
  resize_controls_ = {LabelResizeWidth,     SpinEditResizeWidth, LabelResizeHeight,
                      SpinEditResizeHeight, LabelResamplerType,  ComboBoxResizeResampler,
                      LabelResamplerNote,   LabelResizeNote,     CheckBoxFastJPEGDecoding};

  // The items come in gfx::KernelListItems order. Stored profiles hold only an index into it, so
  // that order must stay fixed.
  for (const std::string& item : gfx::KernelListItems())
    ComboBoxResizeResampler->addItem(Q(item));
  // Only the switch changes status; the values themselves do not change which controls are
  // enabled.
  connect(CheckBoxResizeImages, &QCheckBox::toggled, this, &TActionPage::StatusChanged);
}

void TResizePage::Load(const core::TBatchProfile& p) {
  CheckBoxResizeImages->setChecked(p.CheckBoxResizeImages);
  SpinEditResizeWidth->setValue(p.SpinEditResizeWidth);
  SpinEditResizeHeight->setValue(p.SpinEditResizeHeight);
  // The index refers to the kernel list order filled in the constructor.
  ComboBoxResizeResampler->setCurrentIndex(p.ComboBoxResizeResampler);
  CheckBoxFastJPEGDecoding->setChecked(p.CheckBoxFastJPEGDecoding);
}

void TResizePage::Store(core::TBatchProfile& p) const {
  p.CheckBoxResizeImages = CheckBoxResizeImages->isChecked();
  p.SpinEditResizeWidth = SpinEditResizeWidth->value();
  p.SpinEditResizeHeight = SpinEditResizeHeight->value();
  p.ComboBoxResizeResampler = ComboBoxResizeResampler->currentIndex();
  p.CheckBoxFastJPEGDecoding = CheckBoxFastJPEGDecoding->isChecked();
}

// Every control in the list follows the single Resize flag.
void TResizePage::ApplyStatus(const core::TControlsStatus& s) {
  for (QWidget* w : resize_controls_)
    w->setEnabled(s.Resize);
}

}  // namespace ui
