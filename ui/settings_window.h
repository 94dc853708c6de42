// The Settings window: the display scaling choice, stored in the settings file's section
// "Display" and used from the next start on, and whether to check for updates at start.
#pragma once

#include <QDialog>

#include <string>

class QCheckBox;
class QComboBox;
class QPushButton;

namespace ui {

class TFormSettings : public QDialog {
  Q_OBJECT

 public:
  TFormSettings(std::string settings_file, QWidget* parent = nullptr);

  // Selects the item of the stored value; a value that is none of the items changes nothing.
  void LoadSettings();
  // Writes the selected item's value (nothing without a selection); false with the reason.
  bool SaveSettings(std::string* error_text);

  QComboBox* ComboBoxDisplayScaling = nullptr;
  // Whether the program asks its web server for a newer version at start.
  QCheckBox* CheckBoxCheckForUpdates = nullptr;
  QPushButton* ButtonOK = nullptr;
  QPushButton* ButtonCancel = nullptr;

 private:
  std::string settings_file_;
};

}  // namespace ui
