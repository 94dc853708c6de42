// The dialog window of liblarkspur.so: a folder tree, the file grid with thumbnails or a list,
// the file-name line and the filter choice. It serves the open, save and folder dialogs and the
// browser embedded in a host's panel.
#pragma once

#include <QStringList>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "larkspur/api/larkspur_records.h"
#include "larkspur/api/larkspur_text.h"

class QComboBox;
class QFileSystemModel;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QSplitter;
class QToolButton;
class QTreeView;

namespace larkspur {

class TFileGridModel;

// What a dialog is asked to be, read from the parameter record.
struct TDialogSetup {
  TLarkspurDialogType type = ldtOpenDialog;
  QString title;
  std::vector<common::TFileFilter> filters;
  int filter_index = 0;  // 1-based; 0: the remembered one
  QString initial_dir;
  QString file_name;
  QString default_ext;
  TOpenOptions options = 0;
  std::string guid;  // braced text; empty: nothing remembered
  int dpi = 0;       // UIDPIScaling; 0: the screen's
  bool integrated = false;
};

class TLarkspurBrowser : public QWidget {
  Q_OBJECT

 public:
  explicit TLarkspurBrowser(const TDialogSetup& setup, QWidget* parent = nullptr);
  ~TLarkspurBrowser() override;

  // Opens a folder; false (and nothing changes) when it cannot be read.
  bool OpenFolder(const QString& folder);
  QString CurrentFolder() const;
  void SetThumbnailMode(bool on);
  bool ThumbnailMode() const;
  // The chosen filter, 1-based.
  int FilterIndex() const;
  TFileGridModel* Grid() const { return grid_; }
  // Writes folder, filter and thumbnail mode under the dialog's key.
  void RememberState() const;

 signals:
  // The user confirmed: full paths (a folder dialog: the folder with a trailing "/").
  void Confirmed(const QStringList& files, int filter_index);
  void Cancelled();
  // The selection became exactly one file.
  void SelectedOneFile(const QString& file);

 protected:
  bool event(QEvent* event) override;

 private:
  // The constructor's steps.
  QHBoxLayout* BuildToolbar();
  void BuildFolderTree(QSplitter* splitter);
  void BuildFileList(QSplitter* splitter);
  QHBoxLayout* BuildNameRow();
  QString OkButtonText() const;
  // Selects the filter and view remembered under the dialog's key (or asked for); returns the
  // remembered folder.
  std::optional<std::string> RestoreState();
  void ConnectSignals();
  void OpenStartFolder(const std::optional<std::string>& remembered_folder);

  bool IsFolderDialog() const { return setup_.type == ldtFolderDialog; }
  void Confirm();
  void SelectionChanged();
  void Activated(const QModelIndex& index);
  QStringList SelectedFiles() const;
  QStringList CurrentPatterns() const;
  QString WithDefaultExtension(const QString& path) const;

  TDialogSetup setup_;
  QFileSystemModel* tree_model_ = nullptr;
  QTreeView* tree_ = nullptr;
  QToolButton* up_button_ = nullptr;
  QListView* view_ = nullptr;
  TFileGridModel* grid_ = nullptr;
  QLineEdit* path_edit_ = nullptr;
  QLineEdit* name_edit_ = nullptr;
  QComboBox* filter_combo_ = nullptr;
  QToolButton* mode_button_ = nullptr;
  QPushButton* ok_button_ = nullptr;
  QPushButton* cancel_button_ = nullptr;
  bool setting_name_ = false;
};

}  // namespace larkspur
