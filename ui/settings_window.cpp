/*
 * Builds a settings dialog with a display scaling list and an update-check box, and loads both
 * from the settings file when it is constructed. The list items come from the scaling choices
 * table in table order, and LoadSettings and SaveSettings convert between stored values and item
 * indexes through the scaling helpers. OK saves and closes only when saving succeeds; otherwise it
 * shows the error. Cancel reloads the stored values before closing, so the next showing starts
 * from the file.
 */
#include "ui/settings_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/settings_file.h"
#include "core/display_scaling.h"
#include "ui/version_check.h"
#include "ui/window_font.h"

namespace ui {

TFormSettings::TFormSettings(std::string settings_file, QWidget* parent)
    : QDialog(parent), settings_file_(std::move(settings_file)) {
  setWindowTitle(QStringLiteral("Settings"));
  setFont(WindowFont());
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->setSpacing(10);
  auto* box = new QGroupBox(QStringLiteral(" Settings: "), this);
  auto* box_layout = new QVBoxLayout(box);
  box_layout->setContentsMargins(10, 8, 10, 10);
  box_layout->setSpacing(6);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(QStringLiteral("Scale display:"), box));
  ComboBoxDisplayScaling = new QComboBox(box);
  ComboBoxDisplayScaling->setToolTip(QStringLiteral("Select display scaling factor."));
  for (const core::TScalingChoice& choice : core::kScalingChoices)
    ComboBoxDisplayScaling->addItem(QString::fromUtf8(choice.Item));
  // Index 0 stays selected when LoadSettings finds a stored value that matches no item.
  ComboBoxDisplayScaling->setCurrentIndex(0);
  ComboBoxDisplayScaling->setMinimumWidth(180);
  row->addWidget(ComboBoxDisplayScaling, 1);
  box_layout->addLayout(row);
  auto* note = new QLabel(QStringLiteral("Applying this setting requires restart."), box);
  note->setEnabled(false);
  box_layout->addWidget(note);
  CheckBoxCheckForUpdates = new QCheckBox(QStringLiteral("Check for updates"), box);
  CheckBoxCheckForUpdates->setToolTip(
      QStringLiteral("Ask the program's web server for a newer version at start."));
  // LoadSettings overwrites this at the end of construction.
  CheckBoxCheckForUpdates->setChecked(true);
  box_layout->addWidget(CheckBoxCheckForUpdates);
  layout->addWidget(box);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  ButtonOK = new QPushButton(QStringLiteral("OK"), this);
  ButtonOK->setDefault(true);
  ButtonCancel = new QPushButton(QStringLiteral("Cancel"), this);
  for (QPushButton* button : {ButtonOK, ButtonCancel}) {
    button->setMinimumWidth(90);
    buttons->addWidget(button);
  }
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  connect(ButtonOK, &QPushButton::clicked, this, [this] {
    std::string error;
    // On failure the dialog stays open with the user's choices, so they can retry or cancel.
    if (!SaveSettings(&error)) {
      QMessageBox::critical(this, QStringLiteral("Error"), QString::fromStdString(error));
      return;
    }
    accept();
  });
  // Cancel forgets the change; closing the window by its title bar neither saves nor reloads.
  connect(ButtonCancel, &QPushButton::clicked, this, [this] {
    LoadSettings();
    reject();
  });
  // Runs last because LoadSettings writes to the list and the check box, so both must already
  // exist.
  LoadSettings();
}

void TFormSettings::LoadSettings() {
  const int32_t index = core::ScalingItemIndex(core::ReadDisplayScaling(settings_file_));
  if (index >= 0) ComboBoxDisplayScaling->setCurrentIndex(index);
  CheckBoxCheckForUpdates->setChecked(ReadCheckForUpdates(settings_file_));
}

bool TFormSettings::SaveSettings(std::string* error_text) {
  // Computed before the try block; a negative result skips the scaling write below, and the update
  // flag is still written.
  const int32_t dpi = core::ScalingOfItem(ComboBoxDisplayScaling->currentIndex());
  try {
    std::string folder_error;
    // The folder is checked first, so neither write runs until it succeeds; a failure message is
    // prefixed with the file path.
    if (!common::EnsureSettingsFolder(settings_file_, &folder_error)) {
      if (error_text) *error_text = "Unable to write to " + settings_file_ + ": " + folder_error;
      return false;
    }
    if (dpi >= 0) core::WriteDisplayScaling(settings_file_, dpi);
    WriteCheckForUpdates(settings_file_, CheckBoxCheckForUpdates->isChecked());
    return true;
  } catch (const std::exception& e) {
    if (error_text) *error_text = e.what();
    return false;
  }
}

}  // namespace ui
