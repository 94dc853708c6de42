/*
 * Loads an external file-dialog library with dlopen and keeps it only when all five of its
 * exported functions resolve. TLarkspurDialog turns its public properties into a parameter record
 * for one of the open, save or folder functions. While the library runs, callbacks come back
 * through the static Hook into HandleHook, which collects the chosen files and relays selection
 * events. g_executing is saved and restored around each call so nested dialogs unwind correctly.
 * Without a usable library, ExecuteFallback shows a QFileDialog instead and keeps the folder and
 * filter index in the user store, keyed by DialogGUID.
 */
#include "ui/larkspur_dialog.h"

#include <dlfcn.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include <cstring>

#include "common/ini_file.h"
#include "common/user_store.h"
#include "larkspur/api/larkspur_text.h"

namespace ui {

namespace {

// The component whose library dialog is running: message 2054 names no parameter record.
thread_local TLarkspurDialog* g_executing = nullptr;

std::u16string U16(const QString& text) {
  return text.toStdU16String();
}

// An empty text is passed as a null pointer. A non-null pointer stays valid only while its backing
// member string is not reassigned.
const char16_t* OrNull(const std::u16string& text) {
  return text.empty() ? nullptr : text.c_str();
}

}  // namespace

// ---- TLarkspurLibrary ----

TLarkspurLibrary::TLarkspurLibrary() {
  // When the environment variable is set, only that file is tried, even if it fails to load.
  const QByteArray chosen = qgetenv("QUILLMARK_LARKSPUR_LIBRARY");
  if (!chosen.isEmpty()) {
    TryLoad(QString::fromLocal8Bit(chosen));
    return;
  }
  const QString own = QCoreApplication::instance()
                          ? QDir(QCoreApplication::applicationDirPath())
                                .filePath(QLatin1String(larkspur::kLibraryFileName))
                          : QString();
  if (!own.isEmpty() && QFileInfo::exists(own) && TryLoad(own)) return;
#ifdef QUILLMARK_PRIVATE_LIBDIR
  // The installed program's private library folder (its RUNPATH names the same one).
  if (QCoreApplication::instance()) {
    const QString installed = QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                              QStringLiteral("/" QUILLMARK_PRIVATE_LIBDIR "/") +
                                              QLatin1String(larkspur::kLibraryFileName));
    if (QFileInfo::exists(installed) && TryLoad(installed)) return;
  }
#endif
  // A bare file name leaves the search to dlopen's own library path rules.
  TryLoad(QLatin1String(larkspur::kLibraryFileName));
}

TLarkspurLibrary::~TLarkspurLibrary() {
  // The module stays mapped: Qt keeps the meta data of the library's classes until the
  // application ends, and a browser may still be deleted later.
}

bool TLarkspurLibrary::TryLoad(const QString& file) {
  // RTLD_NOW resolves every symbol at load, so missing dependencies fail here and not on a first
  // call; RTLD_LOCAL keeps the library's symbols out of the global namespace.
  void* handle = dlopen(file.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return false;
  OpenDialog =
      reinterpret_cast<larkspur::DialogFunction>(dlsym(handle, larkspur::kExportOpenDialog));
  SaveDialog =
      reinterpret_cast<larkspur::DialogFunction>(dlsym(handle, larkspur::kExportSaveDialog));
  FolderDialog =
      reinterpret_cast<larkspur::DialogFunction>(dlsym(handle, larkspur::kExportFolderDialog));
  SettingsWindow = reinterpret_cast<larkspur::SettingsWindowFunction>(
      dlsym(handle, larkspur::kExportSettingsWindow));
  FreeDialogResults = reinterpret_cast<larkspur::FreeDialogResultsFunction>(
      dlsym(handle, larkspur::kExportFreeDialogResults));
  // The library is accepted whole or not at all: a partial one is closed and every pointer is
  // reset to null.
  if (!OpenDialog || !SaveDialog || !FolderDialog || !SettingsWindow || !FreeDialogResults) {
    OpenDialog = SaveDialog = FolderDialog = nullptr;
    SettingsWindow = nullptr;
    FreeDialogResults = nullptr;
    dlclose(handle);
    return false;
  }
  handle_ = handle;
  file_name_ = file;
  return true;
}

// ---- styles ----

const char* LarkspurStyleName(TLarkspurStyle style) {
  // The order must follow the TLarkspurStyle enumeration; the assertion below checks only the
  // count.
  static const char* const kNames[] = {
      "Windows",
      "Amakrits",
      "Amethyst Kamri",
      "Aqua Graphite",
      "Aqua Light Slate",
      "Auric",
      "Carbon",
      "Charcoal Dark Slate",
      "Cobalt XEMedia",
      "Cyan Dusk",
      "Cyan Night",
      "Emerald Light Slate",
      "Glossy",
      "Golden Graphite",
      "Iceberg Classico",
      "Lavender Classico",
      "Light",
      "Luna",
      "Metropolis UI Black",
      "Metropolis UI Blue",
      "Metropolis UI Dark",
      "Metropolis UI Green",
      "Obsidian",
      "Ruby Graphite",
      "Sapphire Kamri",
      "Silver",
      "Slate Classico",
      "Smokey Quartz Kamri",
      "TabletDark",
      "Turquoise Gray",
  };
  static_assert(std::size(kNames) == lksTurquoiseGray + 1);
  // A value past the last style falls back to the first name.
  return style <= lksTurquoiseGray ? kNames[style] : kNames[0];
}

// ---- TLarkspurDialog ----

TLarkspurDialog::TLarkspurDialog(const TLarkspurLibrary* library, QObject* parent)
    : QObject(parent), library_(library) {
  // Sets the filter index in both the parameters and the results, so they agree before any run.
  SetFilterIndex(1);
}

TLarkspurDialog::~TLarkspurDialog() {
  if (g_executing == this) g_executing = nullptr;
}

void TLarkspurDialog::SetFilterIndex(int index) {
  params_.FilterIndex = index;
  results_.FilterIndex = index;
}

QString TLarkspurDialog::QtFilter(const QString& filter) {
  return QString::fromStdString(common::QtFilterText(filter.toStdString()));
}

void TLarkspurDialog::ReleaseAppearance() {
  appearance_.reset();
  style_.clear();
}

bool TLarkspurDialog::Execute(QWidget* parent) {
  // Each run starts from fresh records. A FilterIndex of -1 stays in place when a run never
  // reports a filter.
  params_ = {};
  results_ = {};
  files_.clear();
  results_.FilterIndex = -1;
  if (!library_ || !library_->Available()) return ExecuteFallback(parent);

  // The strings are kept in members because params_ holds raw pointers into them for the whole
  // library call.
  default_ext_ = U16(DefaultExt);
  file_name_ = U16(FileName);
  filters_ = U16(Filter);
  initial_dir_ = U16(InitialDir);
  title_ = U16(DialogTitle);
  params_.Options = Options;
  params_.OptionsEx = OptionsEx;
  params_.DefaultExt = OrNull(default_ext_);
  params_.FileName = OrNull(file_name_);
  params_.Filters = OrNull(filters_);
  params_.InitialDir = OrNull(initial_dir_);
  params_.Title = OrNull(title_);
  params_.DialogType = DialogType;
  // An unparsable GUID leaves the field as reset above.
  if (const auto guid = common::ParseGUID(DialogGUID.toStdString())) params_.DialogGUID = *guid;
  params_.HookProc = &TLarkspurDialog::Hook;
  params_.User = this;
  params_.ParentWindow = parent;
  // An appearance record is sent only for a non-default style. style_ must outlive it because the
  // record points into it.
  if (Style != lksWindows) {
    appearance_ = std::make_unique<larkspur::TOpenDialogAppearance>();
    *appearance_ = {};
    style_ = U16(QString::fromLatin1(LarkspurStyleName(Style)));
    appearance_->VCLStyleTheme = style_.c_str();
    params_.Appearance = appearance_.get();
  }
  if (UIDPIScaling != 0) {
    // For example, 150 becomes "UIDPIScaling=150".
    additional_ = U16(QStringLiteral("UIDPIScaling=%1").arg(UIDPIScaling));
    params_.AdditionalParameters = additional_.c_str();
  }
  // Any dialog type other than save or folder runs the open dialog.
  larkspur::DialogFunction run = library_->OpenDialog;
  if (DialogType == larkspur::ldtSaveDialog) run = library_->SaveDialog;
  if (DialogType == larkspur::ldtFolderDialog) run = library_->FolderDialog;
  // The previous value is restored after the call, so a dialog run from inside another one hands
  // control back correctly.
  TLarkspurDialog* outer = g_executing;
  g_executing = this;
  const bool ok = run(&params_, &results_) != 0;
  g_executing = outer;
  // The library's window is gone once the call returns, so its handle is dropped.
  dialog_handle_ = nullptr;
  // A library that ended without message 2052 still owns its texts.
  if (results_.FileName || results_.FileNames) library_->FreeDialogResults(&results_);
  ReleaseAppearance();
  return ok;
}

intptr_t TLarkspurDialog::Hook(void* /*window*/, uint32_t message, uintptr_t wparam,
                               intptr_t lparam) {
  // lparam is read as the parameter record; when it is null, the dialog now executing is used
  // instead.
  auto* params = reinterpret_cast<larkspur::TOpenDialogParams*>(lparam);
  auto* self = params ? static_cast<TLarkspurDialog*>(params->User) : g_executing;
  if (self) self->HandleHook(message, wparam);
  return 1;
}

void TLarkspurDialog::HandleHook(uint32_t message, uintptr_t wparam) {
  switch (message) {
    case larkspur::kMsgConfirmed: {
      const auto* results = reinterpret_cast<const larkspur::TOpenDialogResults*>(wparam);
      QStringList list;
      if (results->FileCount == 1) {
        list.append(QString::fromUtf16(results->FileName));
      } else if (results->FileCount > 1 && results->FileNames) {
        // Several names arrive as consecutive NUL-terminated strings ended by an empty one, e.g.
        // "a\0b\0\0" gives [a, b]. Stepping by size + 1 skips each terminator, since both count
        // UTF-16 units.
        for (const char16_t* at = results->FileNames; *at;) {
          const QString name = QString::fromUtf16(at);
          list.append(name);
          at += name.size() + 1;
        }
      }
      files_ = list;
      // FileName takes the first choice, and the callback fires only when something was chosen.
      if (!list.isEmpty()) {
        FileName = list.front();
        if (OnSelectFileNames) OnSelectFileNames(this, list, nullptr);
      }
      break;
    }
    case larkspur::kMsgSelectionChanged: {
      const auto* record = reinterpret_cast<const larkspur::TSelectedFileRecord*>(wparam);
      if (OnSelectFileName && record)
        OnSelectFileName(this, QString::fromUtf16(record->FileName), record->ItemID);
      break;
    }
    case larkspur::kMsgReleaseResults:
      // The library is finished with the parameters at this point, so the appearance strings are
      // released along with its results.
      ReleaseAppearance();
      if (library_ && library_->FreeDialogResults)
        library_->FreeDialogResults(reinterpret_cast<larkspur::TOpenDialogResults*>(wparam));
      break;
    case larkspur::kMsgDialogCreated:
      dialog_handle_ = reinterpret_cast<void*>(wparam);
      break;
    default:
      break;
  }
}

bool TLarkspurDialog::ExecuteFallback(QWidget* parent) {
  try {
    common::TUserStore store;
    // Dialogs with the same DialogGUID share one remembered folder and filter.
    const std::string key = common::LarkspurDialogKey(DialogGUID.toStdString());
    const QString remembered_folder =
        QString::fromStdString(store.ReadString(key, "Folder").value_or(""));
    // Without a stored value the first filter is used.
    const int remembered_filter = store.ReadInteger(key, "Filter index").value_or(0);

    QFileDialog dialog(parent, DialogTitle);
    if (DialogType == larkspur::ldtFolderDialog) {
      // The shell's folder browser: no starting folder of ours.
      dialog.setFileMode(QFileDialog::Directory);
      dialog.setOption(QFileDialog::ShowDirsOnly, true);
      if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
      QString folder = dialog.selectedFiles().front();
      // A trailing slash is added, so "/home/u/Pictures" becomes "/home/u/Pictures/".
      if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
      FileName = folder;
      path_ = folder;
      files_ = {folder};
      results_.FileCount = 1;
    } else {
      const bool save = DialogType == larkspur::ldtSaveDialog;
      dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
      // Save mode wins over multi-select, which wins over must-exist.
      if (save)
        dialog.setFileMode(QFileDialog::AnyFile);
      else if (Options & larkspur::Opt(larkspur::ofAllowMultiSelect))
        dialog.setFileMode(QFileDialog::ExistingFiles);
      else if (Options & larkspur::Opt(larkspur::ofFileMustExist))
        dialog.setFileMode(QFileDialog::ExistingFile);
      else
        dialog.setFileMode(QFileDialog::AnyFile);
      // The overwrite prompt appears only when ofOverwritePrompt is set.
      dialog.setOption(QFileDialog::DontConfirmOverwrite,
                       !(Options & larkspur::Opt(larkspur::ofOverwritePrompt)));
      dialog.setOption(QFileDialog::DontResolveSymlinks,
                       Options & larkspur::Opt(larkspur::ofNoDereferenceLinks));
      dialog.setOption(QFileDialog::ReadOnly, Options & larkspur::Opt(larkspur::ofReadOnly));
      if (Options & larkspur::Opt(larkspur::ofForceShowHidden))
        dialog.setFilter(dialog.filter() | QDir::Hidden);
      // A leading dot is dropped, since Qt wants ".jpg" as "jpg".
      if (!DefaultExt.isEmpty())
        dialog.setDefaultSuffix(DefaultExt.startsWith(QLatin1Char('.')) ? DefaultExt.mid(1)
                                                                        : DefaultExt);
      // QtFilter rewrites Filter into Qt's ";;"-separated form before it is split.
      const QStringList filters = QtFilter(Filter).split(QStringLiteral(";;"), Qt::SkipEmptyParts);
      if (!filters.isEmpty()) dialog.setNameFilters(filters);
      // The remembered number is the filter's position counted from 0, as stored below, so the
      // dialog starts with the filter chosen last time.
      if (remembered_filter >= 0 && remembered_filter < filters.size())
        dialog.selectNameFilter(filters[remembered_filter]);
      // An explicit InitialDir wins over the remembered folder.
      const QString start = InitialDir.isEmpty() ? remembered_folder : InitialDir;
      if (!start.isEmpty()) dialog.setDirectory(start);
      if (!FileName.isEmpty()) dialog.selectFile(FileName);
      if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
      files_ = dialog.selectedFiles();
      FileName = files_.front();
      path_ = QFileInfo(FileName).absolutePath() + QLatin1Char('/');
      // indexOf yields -1 when the chosen filter is not in the list.
      results_.FilterIndex = static_cast<int32_t>(filters.indexOf(dialog.selectedNameFilter()));
      results_.FileCount = static_cast<int32_t>(files_.size());
    }
    results_.Successfull = 1;
    // Remembering is a convenience: a failed write is not the user's concern.
    store.Update([&](common::IniFile& ini) {
      // The folder is stored only if it is an existing directory. The filter index is always
      // written, -1 included after a folder dialog.
      if (QFileInfo(path_).isDir()) ini.WriteString(key, "Folder", path_.toStdString());
      ini.WriteInteger(key, "Filter index", results_.FilterIndex);
      return true;
    });
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace ui
