/*
 * Builds the orientation page: a switch, two radio buttons for orientation by EXIF or by manual
 * choice, a combo box of manual turns, and a Preview button. Load and Store copy these to and from
 * the profile, ApplyStatus enables them by the status, and Choice reports their current state for
 * previews. Toggling the switch or either radio button emits StatusChanged. Preview is passed on
 * as PreviewRequested.
 */
#include "ui/pages/orientation_page.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QPushButton>
#include <QRadioButton>

namespace ui {

TOrientationPage::TOrientationPage(QWidget* parent) : TActionPage(parent) {
  auto* grid = PageGroup<QGridLayout>(" Change orientation: ");
  QWidget* box = grid->parentWidget();
  CheckBoxChangeOrientation = new QCheckBox(QStringLiteral("Change orientation "), box);
  CheckBoxChangeOrientation->setToolTip(QStringLiteral("Rotate and/or flip images."));
  RadioButtonChangeOrientationOnEXIF =
      new QRadioButton(QStringLiteral("Based on image's EXIF orientation information"), box);
  // EXIF-based orientation is checked until Load sets the group from the profile.
  RadioButtonChangeOrientationOnEXIF->setChecked(true);
  RadioButtonOrientationManual = new QRadioButton(QStringLiteral("Manually select:"), box);
  ComboBoxManualOrientation = new QComboBox(box);
  // The items come from the core's table in its order, so the combo index is the number stored in
  // the profile.
  for (const char* name : core::kManualOrientationNames)
    ComboBoxManualOrientation->addItem(QString::fromUtf8(name));
  ComboBoxManualOrientation->setMinimumWidth(260);
  ButtonPreviewChangeOrientation = new QPushButton(QStringLiteral("Preview"), box);
  ButtonPreviewChangeOrientation->setToolTip(QStringLiteral("Preview image processing settings."));
  ButtonPreviewChangeOrientation->setMinimumWidth(100);
  // The group makes the two radio buttons exclusive; this page is its parent.
  orientation_kind_ = new QButtonGroup(this);
  orientation_kind_->addButton(RadioButtonChangeOrientationOnEXIF);
  orientation_kind_->addButton(RadioButtonOrientationManual);
  grid->addWidget(CheckBoxChangeOrientation, 0, 0, 1, 3);
  grid->addWidget(RadioButtonChangeOrientationOnEXIF, 1, 0, 1, 3);
  grid->addWidget(RadioButtonOrientationManual, 2, 0);
  grid->addWidget(ComboBoxManualOrientation, 2, 1);
  grid->addWidget(ButtonPreviewChangeOrientation, 3, 0, Qt::AlignLeft);
  grid->setColumnStretch(2, 1);
  grid->setRowStretch(4, 1);

  // Moving between the radio buttons emits StatusChanged twice, once from the button that goes off
  // and once from the one that goes on.
  for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{
           CheckBoxChangeOrientation, RadioButtonChangeOrientationOnEXIF,
           RadioButtonOrientationManual})
    connect(button, &QAbstractButton::toggled, this, &TActionPage::StatusChanged);
  connect(ButtonPreviewChangeOrientation, &QPushButton::clicked, this,
          &TOrientationPage::PreviewRequested);
}

void TOrientationPage::Load(const core::TBatchProfile& p) {
  CheckBoxChangeOrientation->setChecked(p.CheckBoxChangeOrientation);
  // Both values false leaves neither button checked. Both true leaves the manual one checked,
  // since the later checked entry clears the earlier.
  SetRadioGroup(orientation_kind_,
                {{RadioButtonChangeOrientationOnEXIF, p.RadioButtonChangeOrientationOnEXIF},
                 {RadioButtonOrientationManual, p.RadioButtonOrientationManual}});
  ComboBoxManualOrientation->setCurrentIndex(p.ComboBoxManualOrientation);
}

void TOrientationPage::Store(core::TBatchProfile& p) const {
  p.CheckBoxChangeOrientation = CheckBoxChangeOrientation->isChecked();
  p.RadioButtonChangeOrientationOnEXIF = RadioButtonChangeOrientationOnEXIF->isChecked();
  // Both values are read separately, so a group with neither checked stores two falses.
  p.RadioButtonOrientationManual = RadioButtonOrientationManual->isChecked();
  p.ComboBoxManualOrientation = ComboBoxManualOrientation->currentIndex();
}

void TOrientationPage::ApplyStatus(const core::TControlsStatus& s) {
  // Both radio buttons share one status entry and are enabled or disabled together.
  RadioButtonChangeOrientationOnEXIF->setEnabled(s.OrientationKind);
  RadioButtonOrientationManual->setEnabled(s.OrientationKind);
  ComboBoxManualOrientation->setEnabled(s.ManualOrientation);
  ButtonPreviewChangeOrientation->setEnabled(s.OrientationPreview);
}

// The manual index is filled in even when the choice is by EXIF. ByExif and ChangeOrientation
// decide whether it is used.
core::TOrientationChoice TOrientationPage::Choice() const {
  core::TOrientationChoice choice;
  choice.ChangeOrientation = CheckBoxChangeOrientation->isChecked();
  choice.ByExif = RadioButtonChangeOrientationOnEXIF->isChecked();
  choice.ManualIndex = ComboBoxManualOrientation->currentIndex();
  return choice;
}

}  // namespace ui
