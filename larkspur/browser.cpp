/*
 * Builds and runs the file dialog's Qt widget: a path toolbar, a folder tree beside a file list
 * backed by TFileGridModel, and a row holding the name line, filter list and buttons. The
 * constructor builds the widgets, restores the remembered filter, view mode and folder, connects
 * the signals, and only then opens the start folder. OpenFolder keeps the grid, the path line and
 * the tree on the same folder. Confirm checks the typed or selected names against the dialog's
 * type and options, stores the state under the dialog's GUID and emits Confirmed; library messages
 * arrive through event().
 */
#include "larkspur/browser.h"

#include <QAbstractFileIconProvider>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "common/ini_file.h"
#include "common/user_store.h"
#include "larkspur/api/larkspur_event.h"
#include "larkspur/file_grid.h"

namespace larkspur {

namespace {

// Decodes the bytes as UTF-8.
QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

// Names typed as "a.jpg" "b.jpg" (the form the name line shows for several files).
QStringList SplitQuotedNames(const QString& text) {
  QStringList names;
  // Text that does not start with a quote is one name, spaces and all, so "my photo.jpg" stays
  // whole.
  if (!text.trimmed().startsWith(QLatin1Char('"'))) {
    if (!text.trimmed().isEmpty()) names.append(text.trimmed());
    return names;
  }
  qsizetype at = 0;
  // Each pair of quotes gives one name. Text between pairs is ignored, empty quotes are dropped,
  // and an unclosed quote ends the scan: "a.jpg" "b.jpg" "c gives a.jpg and b.jpg.
  while ((at = text.indexOf(QLatin1Char('"'), at)) >= 0) {
    const qsizetype end = text.indexOf(QLatin1Char('"'), at + 1);
    if (end < 0) break;
    const QString name = text.mid(at + 1, end - at - 1);
    if (!name.isEmpty()) names.append(name);
    at = end + 1;
  }
  return names;
}

// The folder tree's icons and type names without asking the MIME database: the model looks up
// every entry of a watched folder on the window thread when the folder changes, files included,
// and a folder of hundreds of photos then stalls the window.
class TPlainIconProvider : public QAbstractFileIconProvider {
 public:
  using QAbstractFileIconProvider::icon;
  // Returns the generic folder or file icon, chosen by isDir alone; the using declaration keeps
  // the IconType overload callable beside this override.
  QIcon icon(const QFileInfo& info) const override { return icon(info.isDir() ? Folder : File); }
  QString type(const QFileInfo& info) const override {
    return info.isDir() ? QStringLiteral("Folder") : QStringLiteral("File");
  }
};

// Thumbnail cells all take the grid's size. The view gives every item the size of the first one
// (uniform sizes keep large folders quick), so a first name on one line left every other name one
// line too: a long one was cut to "canon-..." although the cell has room for two lines.
class TGridCellDelegate : public QStyledItemDelegate {
 public:
  explicit TGridCellDelegate(QListView* view) : QStyledItemDelegate(view), view_(view) {}
  // The grid size counts only in icon mode with a grid set; list mode keeps the style's own size.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    if (view_->viewMode() == QListView::IconMode && view_->gridSize().isValid())
      return view_->gridSize();
    return QStyledItemDelegate::sizeHint(option, index);
  }

 private:
  QListView* view_;
};

}  // namespace

TLarkspurBrowser::TLarkspurBrowser(const TDialogSetup& setup, QWidget* parent)
    : QWidget(parent), setup_(setup) {
  setObjectName(QStringLiteral("LarkspurBrowser"));
  // A dpi given by the caller wins over the screen's: 144 dpi gives 240 x 180 thumbnail pixels
  // with a ratio of 1.5, and 120 dpi gives 200 x 150.
  const int dpi = setup_.dpi > 0 ? setup_.dpi : qRound(96 * devicePixelRatioF());
  // The bitmap follows the display scaling; its logical size stays 160 x 120, so a process that
  // Qt already scales is not scaled twice.
  grid_ = new TFileGridModel(160 * dpi / 96, 120 * dpi / 96, dpi / 96.0, this);

  // Widgets are made in the order the Tab key visits them.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addLayout(BuildToolbar());
  auto* splitter = new QSplitter(Qt::Horizontal, this);
  BuildFolderTree(splitter);
  BuildFileList(splitter);
  // The tree keeps its width when the dialog grows, and the file list takes the extra room.
  splitter->setStretchFactor(0, 0);
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({200, 500});
  layout->addWidget(splitter, 1);
  layout->addLayout(BuildNameRow());

  // Before the connections, so that restoring the view and filter opens no folder yet.
  const std::optional<std::string> remembered_folder = RestoreState();
  ConnectSignals();
  OpenStartFolder(remembered_folder);
}

QHBoxLayout* TLarkspurBrowser::BuildToolbar() {
  auto* row = new QHBoxLayout;
  up_button_ = new QToolButton(this);
  up_button_->setObjectName(QStringLiteral("UpButton"));
  up_button_->setText(QStringLiteral("Up"));
  up_button_->setToolTip(QStringLiteral("Up one folder"));
  path_edit_ = new QLineEdit(this);
  path_edit_->setObjectName(QStringLiteral("PathEdit"));
  mode_button_ = new QToolButton(this);
  mode_button_->setObjectName(QStringLiteral("ThumbnailModeButton"));
  mode_button_->setText(QStringLiteral("Thumbnails"));
  mode_button_->setCheckable(true);
  row->addWidget(up_button_);
  row->addWidget(path_edit_, 1);
  row->addWidget(mode_button_);
  return row;
}

void TLarkspurBrowser::BuildFolderTree(QSplitter* splitter) {
  tree_model_ = new QFileSystemModel(this);
  // Holds no icons or other Qt state, so it may outlive the application object.
  static TPlainIconProvider plain_icons;
  // Every browser shares this one provider, and the model does not own it.
  tree_model_->setIconProvider(&plain_icons);
  // The tree lists folders only; hidden ones appear only with ofForceShowHidden.
  QDir::Filters tree_filter = QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives;
  if (setup_.options & Opt(ofForceShowHidden)) tree_filter |= QDir::Hidden;
  tree_model_->setFilter(tree_filter);
  // Rooting the model at the file system root lets OpenFolder look folders up by path anywhere
  // below it.
  tree_model_->setRootPath(QDir::rootPath());
  tree_ = new QTreeView(splitter);
  tree_->setObjectName(QStringLiteral("FolderTree"));
  tree_->setModel(tree_model_);
  // Only the name column stays; size, type and date are hidden.
  for (int column = 1; column < tree_model_->columnCount(); ++column)
    tree_->hideColumn(column);
  tree_->setHeaderHidden(true);
}

void TLarkspurBrowser::BuildFileList(QSplitter* splitter) {
  view_ = new QListView(splitter);
  view_->setObjectName(QStringLiteral("FileGrid"));
  view_->setModel(grid_);
  view_->setUniformItemSizes(true);
  view_->setItemDelegate(new TGridCellDelegate(view_));
  view_->setResizeMode(QListView::Adjust);
  // Several files can be picked only in an open dialog with ofAllowMultiSelect; save and folder
  // dialogs always take one.
  view_->setSelectionMode(setup_.type == ldtOpenDialog && (setup_.options & Opt(ofAllowMultiSelect))
                              ? QAbstractItemView::ExtendedSelection
                              : QAbstractItemView::SingleSelection);
}

QHBoxLayout* TLarkspurBrowser::BuildNameRow() {
  auto* row = new QHBoxLayout;
  name_edit_ = new QLineEdit(this);
  name_edit_->setObjectName(QStringLiteral("FileNameEdit"));
  filter_combo_ = new QComboBox(this);
  filter_combo_->setObjectName(QStringLiteral("FilterCombo"));
  // The combo's rows follow setup_.filters one for one, and CurrentPatterns relies on this to map
  // a row back to its patterns.
  for (const common::TFileFilter& filter : setup_.filters)
    filter_combo_->addItem(Q(filter.Description));
  ok_button_ = new QPushButton(OkButtonText(), this);
  ok_button_->setObjectName(QStringLiteral("OkButton"));
  // Return is handled by the line that has the focus, never by a dialog's default button, so
  // that a typed folder path only opens the folder.
  ok_button_->setAutoDefault(false);
  cancel_button_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_button_->setObjectName(QStringLiteral("CancelButton"));
  cancel_button_->setAutoDefault(false);
  // An integrated browser shows no label, name line or Cancel button, and Confirm then works from
  // the selection alone.
  if (!setup_.integrated)
    row->addWidget(new QLabel(
        IsFolderDialog() ? QStringLiteral("Folder:") : QStringLiteral("File name:"), this));
  row->addWidget(name_edit_, 1);
  row->addWidget(filter_combo_);
  row->addWidget(ok_button_);
  row->addWidget(cancel_button_);
  if (setup_.integrated) {
    name_edit_->hide();
    cancel_button_->hide();
  }
  // A hidden combo still holds the filters, and its row still drives CurrentPatterns.
  if (IsFolderDialog() || setup_.filters.empty()) filter_combo_->hide();
  return row;
}

QString TLarkspurBrowser::OkButtonText() const {
  // The checks run in this order, so an integrated save dialog still says Save and only an
  // integrated open dialog says Add.
  if (IsFolderDialog()) return QStringLiteral("Select folder");
  if (setup_.type == ldtSaveDialog) return QStringLiteral("Save");
  if (setup_.integrated) return QStringLiteral("Add");
  return QStringLiteral("Open");
}

std::optional<std::string> TLarkspurBrowser::RestoreState() {
  common::TUserStore store;
  const std::string key = common::LarkspurDialogKey(setup_.guid);
  std::optional<std::string> folder;
  std::optional<int32_t> filter;
  std::optional<int32_t> thumbnails;
  // Without a GUID nothing is read, so the caller's filter index or the first filter applies,
  // along with the default view mode.
  if (!setup_.guid.empty()) {
    folder = store.ReadString(key, "Folder");
    filter = store.ReadInteger(key, "Filter index");
    thumbnails = store.ReadInteger(key, "Thumbnail mode");
  }
  // setup_.filter_index counts from 1 and wins when set, while the stored index counts from 0. An
  // index of 3 selects the third row; 0 falls back to the stored row, and any value outside the
  // combo falls back to the first row.
  int index = setup_.filter_index > 0 ? setup_.filter_index - 1 : filter.value_or(0);
  if (index < 0 || index >= filter_combo_->count()) index = 0;
  filter_combo_->setCurrentIndex(index);
  // File dialogs default to thumbnails and folder dialogs to the list, unless a stored mode says
  // otherwise.
  const bool thumbnail_mode = thumbnails ? *thumbnails != 0 : !IsFolderDialog();
  mode_button_->setChecked(thumbnail_mode);
  // This is called directly because toggled is not connected yet, and setChecked emits nothing
  // when the button already has that state.
  SetThumbnailMode(thumbnail_mode);
  if (IsFolderDialog()) mode_button_->hide();
  return folder;
}

void TLarkspurBrowser::ConnectSignals() {
  connect(up_button_, &QToolButton::clicked, this, [this] {
    // At the root cdUp fails, and nothing opens.
    QDir dir(CurrentFolder());
    if (dir.cdUp()) OpenFolder(dir.absolutePath());
  });
  connect(path_edit_, &QLineEdit::returnPressed, this, [this] {
    // When the folder cannot be opened, the current folder is put back in the path line.
    if (!OpenFolder(path_edit_->text())) path_edit_->setText(CurrentFolder());
  });
  connect(mode_button_, &QToolButton::toggled, this, &TLarkspurBrowser::SetThumbnailMode);
  connect(tree_, &QTreeView::clicked, this,
          [this](const QModelIndex& at) { OpenFolder(tree_model_->filePath(at)); });
  connect(view_, &QListView::activated, this, &TLarkspurBrowser::Activated);
  connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &TLarkspurBrowser::SelectionChanged);
  connect(filter_combo_, &QComboBox::currentIndexChanged, this,
          [this] { OpenFolder(CurrentFolder()); });
  connect(name_edit_, &QLineEdit::returnPressed, this, &TLarkspurBrowser::Confirm);
  connect(ok_button_, &QPushButton::clicked, this, &TLarkspurBrowser::Confirm);
  connect(cancel_button_, &QPushButton::clicked, this, &TLarkspurBrowser::Cancelled);
}

// The asked-for folder, else the chosen file's, else the remembered one; the home folder and
// the root when none of them can be read.
void TLarkspurBrowser::OpenStartFolder(const std::optional<std::string>& remembered_folder) {
  // With no initial folder and a file name of "/data/a.jpg", the start is "/data"; a relative file
  // name is passed over in favour of the remembered folder.
  QString start = setup_.initial_dir;
  if (start.isEmpty() && !setup_.file_name.isEmpty() && QFileInfo(setup_.file_name).isAbsolute())
    start = QFileInfo(setup_.file_name).absolutePath();
  if (start.isEmpty() && remembered_folder) start = Q(*remembered_folder);
  // Each failure falls through to the next choice: the home folder, then the root.
  if (!OpenFolder(start) && !OpenFolder(QDir::homePath())) OpenFolder(QDir::rootPath());
  // Only the file part goes into the name line, whichever folder opened.
  if (!setup_.file_name.isEmpty()) name_edit_->setText(QFileInfo(setup_.file_name).fileName());
  if (IsFolderDialog()) name_edit_->setText(CurrentFolder());
}

TLarkspurBrowser::~TLarkspurBrowser() {
  // The child widgets go after this object: nothing they do on the way may reach the host's hook.
  blockSignals(true);
  // Blocking this object's signals does not stop the selection model from calling
  // SelectionChanged, which reads the view and the name line; disconnecting removes that path.
  view_->selectionModel()->disconnect(this);
}

bool TLarkspurBrowser::OpenFolder(const QString& folder) {
  // An empty path fails at once, which lets OpenStartFolder move on to the home folder.
  if (folder.isEmpty()) return false;
  // The current filter's patterns and the hidden-files option go to the grid; the last argument is
  // false only for a folder dialog. A false result leaves the path line and the tree as they were.
  if (!grid_->SetFolder(folder, CurrentPatterns(), setup_.options & Opt(ofForceShowHidden),
                        !IsFolderDialog()))
    return false;
  // The path line shows the grid's own form of the folder, not the text that was typed.
  path_edit_->setText(grid_->Folder());
  const QModelIndex at = tree_model_->index(grid_->Folder());
  // When the tree's model has no index for the folder, the tree is left where it was.
  if (at.isValid()) {
    tree_->setCurrentIndex(at);
    tree_->scrollTo(at);
  }
  if (IsFolderDialog()) name_edit_->setText(grid_->Folder());
  return true;
}

QString TLarkspurBrowser::CurrentFolder() const {
  return grid_->Folder();
}

void TLarkspurBrowser::SetThumbnailMode(bool on) {
  grid_->SetThumbnailMode(on);
  if (on) {
    view_->setViewMode(QListView::IconMode);
    const QSize icon = grid_->ThumbnailLogicalSize();
    view_->setIconSize(icon);
    // Each cell has room for the thumbnail plus two lines of name: a 160 x 120 thumbnail with a
    // 16-pixel font line gives 176 x 160 cells.
    view_->setGridSize(QSize(icon.width() + 16, icon.height() + 2 * fontMetrics().height() + 8));
    view_->setWordWrap(true);
  } else {
    view_->setViewMode(QListView::ListMode);
    view_->setIconSize(QSize(16, 16));
    view_->setGridSize(QSize());
    view_->setWordWrap(false);
  }
  // Static movement keeps items from being dragged about in either mode.
  view_->setMovement(QListView::Static);
  // Keeps the button in step when this is called from code; a call from the button's own toggled
  // signal finds the two equal and stops here.
  if (mode_button_->isChecked() != on) mode_button_->setChecked(on);
}

bool TLarkspurBrowser::ThumbnailMode() const {
  return grid_->ThumbnailMode();
}

int TLarkspurBrowser::FilterIndex() const {
  // Counts from 1 as the records do, and is 0 when there are no filters; the second filter gives
  // 2.
  return filter_combo_->count() > 0 ? filter_combo_->currentIndex() + 1 : 0;
}

QStringList TLarkspurBrowser::CurrentPatterns() const {
  QStringList patterns;
  // No chosen filter, or a row past setup_.filters, gives an empty list.
  const int index = filter_combo_ ? filter_combo_->currentIndex() : -1;
  if (index >= 0 && static_cast<size_t>(index) < setup_.filters.size())
    for (const std::string& pattern : setup_.filters[static_cast<size_t>(index)].Patterns)
      patterns.append(Q(pattern));
  return patterns;
}

void TLarkspurBrowser::RememberState() const {
  if (setup_.guid.empty() || CurrentFolder().isEmpty()) return;
  common::TUserStore store;
  const std::string key = common::LarkspurDialogKey(setup_.guid);
  std::string folder = CurrentFolder().toStdString();
  // The check at the top makes the folder non-empty, so back() is valid. The stored folder always
  // ends with "/": "/data/photos" is kept as "/data/photos/".
  if (folder.back() != '/') folder += '/';
  // A failed write only loses the remembered place; the dialog's result stands.
  store.Update([&](common::IniFile& ini) {
    ini.WriteString(key, "Folder", folder);
    // The index is stored from 0, and max keeps it at 0 when there are no filters; thumbnail mode
    // is kept only for file dialogs.
    ini.WriteInteger(key, "Filter index", std::max(0, FilterIndex() - 1));
    if (setup_.type != ldtFolderDialog) ini.WriteInteger(key, "Thumbnail mode", ThumbnailMode());
    return true;
  });
}

QStringList TLarkspurBrowser::SelectedFiles() const {
  QStringList files;
  QModelIndexList rows = view_->selectionModel()->selectedIndexes();
  // Selected indexes come in the order they were picked; sorting by row puts them in the list's
  // order instead.
  std::sort(rows.begin(), rows.end(),
            [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  for (const QModelIndex& row : rows)
    if (!row.data(TFileGridModel::IsFolderRole).toBool())
      files.append(row.data(TFileGridModel::PathRole).toString());
  return files;
}

void TLarkspurBrowser::SelectionChanged() {
  const QStringList files = SelectedFiles();
  // The name line follows the selection only where it is shown and holds file names, and
  // setting_name_ is true just while this method writes it. An empty selection leaves the typed
  // name alone.
  if (!setup_.integrated && setup_.type != ldtFolderDialog) {
    setting_name_ = true;
    if (files.size() == 1) {
      name_edit_->setText(QFileInfo(files.front()).fileName());
    } else if (files.size() > 1) {
      QStringList quoted;
      for (const QString& file : files)
        quoted.append(QLatin1Char('"') + QFileInfo(file).fileName() + QLatin1Char('"'));
      name_edit_->setText(quoted.join(QLatin1Char(' ')));
    }
    setting_name_ = false;
  }
  // SelectedOneFile is emitted only when exactly one file is selected.
  if (files.size() == 1) emit SelectedOneFile(files.front());
}

void TLarkspurBrowser::Activated(const QModelIndex& index) {
  // Activating a folder opens it; activating a file confirms, just as the OK button does.
  if (index.data(TFileGridModel::IsFolderRole).toBool()) {
    OpenFolder(index.data(TFileGridModel::PathRole).toString());
    return;
  }
  Confirm();
}

QString TLarkspurBrowser::WithDefaultExtension(const QString& path) const {
  // With no default extension, or a path that already has a suffix, the path is returned as it is;
  // otherwise "photo" with ".jpg" or "jpg" becomes "photo.jpg".
  if (setup_.default_ext.isEmpty() || !QFileInfo(path).suffix().isEmpty()) return path;
  QString ext = setup_.default_ext;
  if (ext.startsWith(QLatin1Char('.'))) ext.remove(0, 1);
  return path + QLatin1Char('.') + ext;
}

void TLarkspurBrowser::Confirm() {
  const QDir folder(CurrentFolder());
  if (setup_.type == ldtFolderDialog) {
    // A typed folder is read relative to the current one, and an empty line chooses the current
    // folder itself.
    QString chosen = name_edit_->text().trimmed();
    if (chosen.isEmpty()) chosen = CurrentFolder();
    chosen = folder.absoluteFilePath(chosen);
    if (!QFileInfo(chosen).isDir()) {
      QMessageBox::warning(this, windowTitle(),
                           QStringLiteral("The folder %1 does not exist.").arg(chosen));
      return;
    }
    // The result is cleaned and always ends with "/"; a folder dialog reports filter index 0.
    chosen = QDir::cleanPath(chosen);
    if (!chosen.endsWith(QLatin1Char('/'))) chosen += QLatin1Char('/');
    RememberState();
    emit Confirmed({chosen}, 0);
    return;
  }

  QStringList files;
  // An integrated browser has no name line to read. Otherwise typed names win, and the selection
  // is used only when the line is empty.
  if (setup_.integrated) {
    files = SelectedFiles();
  } else {
    for (const QString& name : SplitQuotedNames(name_edit_->text()))
      files.append(QDir::cleanPath(folder.absoluteFilePath(name)));
    if (files.isEmpty()) files = SelectedFiles();
  }
  // With nothing typed or selected, the click does nothing.
  if (files.isEmpty()) return;
  // A typed folder name opens that folder.
  if (files.size() == 1 && QFileInfo(files.front()).isDir()) {
    OpenFolder(files.front());
    name_edit_->clear();
    return;
  }
  if (setup_.type == ldtSaveDialog) {
    // A save dialog takes only the first name and adds the default extension. Any answer but Yes
    // to the overwrite question stops here without confirming.
    const QString target = WithDefaultExtension(files.front());
    files = QStringList{target};
    if ((setup_.options & Opt(ofOverwritePrompt)) && QFileInfo::exists(target) &&
        QMessageBox::question(this, windowTitle(),
                              QStringLiteral("%1 already exists.\nDo you want to replace it?")
                                  .arg(QFileInfo(target).fileName())) != QMessageBox::Yes)
      return;
  } else if (setup_.options & (Opt(ofFileMustExist) | Opt(ofPathMustExist))) {
    // ofFileMustExist requires each name to be an existing file; ofPathMustExist alone requires
    // only its folder to exist. The first name that fails shows a warning, and nothing is
    // confirmed.
    for (const QString& file : files) {
      const bool exists = (setup_.options & Opt(ofFileMustExist))
                              ? QFileInfo(file).isFile()
                              : QFileInfo(QFileInfo(file).absolutePath()).isDir();
      if (!exists) {
        QMessageBox::warning(this, windowTitle(), QStringLiteral("%1\nFile not found.").arg(file));
        return;
      }
    }
  }
  // The state is stored before Confirmed is emitted, so it is written whatever the receivers then
  // do.
  RememberState();
  emit Confirmed(files, FilterIndex());
}

bool TLarkspurBrowser::event(QEvent* event) {
  if (event->type() == static_cast<QEvent::Type>(kLarkspurEventType)) {
    const auto* message = static_cast<TLarkspurMessageEvent*>(event);
    // FitToParent fills the parent's contents rectangle; without a parent it does nothing.
    if (message->Message == kMsgFitToParent && parentWidget()) {
      setGeometry(parentWidget()->contentsRect());
    } else if (message->Message == WM_CLOSE) {
      // WM_CLOSE stores the state and hides the browser at once; deleteLater defers the deletion
      // until control is back in the event loop, after this handler has returned.
      RememberState();
      hide();
      deleteLater();
    }
    // Every message of this event type is taken, including ones not handled here.
    return true;
  }
  return QWidget::event(event);
}

}  // namespace larkspur
