// The EXIF information window: every Exif value of one file, a label and a value per row,
// grouped by section with each section's "Loaded cleanly" verdict. It only reads the file.
#pragma once

#include <QDialog>
#include <QString>

#include <string>

#include "exif/exif_values.h"

class QAction;
class QMenu;
class QPushButton;
class QTreeWidget;

namespace ui {

class TFormEXIFInformation : public QDialog {
  Q_OBJECT

 public:
  explicit TFormEXIFInformation(QWidget* parent = nullptr);

  // The file to show; set before the window is shown.
  QString FileName;

  // Fills the list for the file. A file that cannot be read leaves the list empty and says why.
  void UpdateEXIFInformatonVantor(const QString& JPEGFile);
  // Puts the selected row's value on the clipboard when it has one.
  void Copy1Click();
  // The long date, "at" and the long time in the user's locale.
  static std::string FormatDateTime(const exif::TDateTimeTagValue& value);
  // Why the last file could not be read (empty when it could).
  const QString& LastError() const { return last_error_; }

  QTreeWidget* ListViewEXIFTags = nullptr;
  QPushButton* ButtonClose = nullptr;
  QMenu* PopupMenuEXIFInformation = nullptr;
  QAction* Copy1 = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void AddRow(const QString& label, const QString& value);

  QString last_error_;
};

}  // namespace ui
