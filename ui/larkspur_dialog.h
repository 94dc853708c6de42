// The loader of liblarkspur.so and TLarkspurDialog, the component that runs one of its dialogs
// (open, save, folder) or, without the library, Qt's standard dialogs.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>

#include "larkspur/api/larkspur_records.h"

class QWidget;

namespace ui {

// One loader of the library: the module counts as available only when it and all five exports
// were found. It is looked for in the program's own folder first, then in the installed
// program's private library folder, then on the library path (and the program's RUNPATH).
// $QUILLMARK_LARKSPUR_LIBRARY names another file instead (tests use it to make the library
// unavailable).
class TLarkspurLibrary {
 public:
  TLarkspurLibrary();
  ~TLarkspurLibrary();
  TLarkspurLibrary(const TLarkspurLibrary&) = delete;
  TLarkspurLibrary& operator=(const TLarkspurLibrary&) = delete;

  bool Available() const { return handle_ != nullptr; }
  // The file that was loaded, or empty.
  const QString& FileName() const { return file_name_; }

  larkspur::DialogFunction OpenDialog = nullptr;
  larkspur::DialogFunction SaveDialog = nullptr;
  larkspur::DialogFunction FolderDialog = nullptr;
  larkspur::SettingsWindowFunction SettingsWindow = nullptr;
  larkspur::FreeDialogResultsFunction FreeDialogResults = nullptr;

 private:
  bool TryLoad(const QString& file);
  void* handle_ = nullptr;
  QString file_name_;
};

// The look handed to the library; lksWindows sends no appearance record.
enum TLarkspurStyle : uint8_t {
  lksWindows,
  lksAmakrits,
  lksAmethystKamri,
  lksAquaGraphite,
  lksAquaLightSlate,
  lksAuric,
  lksCarbon,
  lksCharcoalDarkSlate,
  lksCobaltXEMedia,
  lksCyanDusk,
  lksCyanNight,
  lksEmeraldLightSlate,
  lksGlossy,
  lksGoldenGraphite,
  lksIcebergClassico,
  lksLavenderClassico,
  lksLight,
  lksLuna,
  lksMetropolisUIBlack,
  lksMetropolisUIBlue,
  lksMetropolisUIDark,
  lksMetropolisUIGreen,
  lksObsidian,
  lksRubyGraphite,
  lksSapphireKamri,
  lksSilver,
  lksSlateClassico,
  lksSmokeyQuartzKamri,
  lksTabletDark,
  lksTurquoiseGray,
};
const char* LarkspurStyleName(TLarkspurStyle style);

class TLarkspurDialog : public QObject {
  Q_OBJECT

 public:
  // `library` may be null or unavailable: the standard dialogs stand in.
  explicit TLarkspurDialog(const TLarkspurLibrary* library, QObject* parent = nullptr);
  ~TLarkspurDialog() override;

  larkspur::TLarkspurDialogType DialogType = larkspur::ldtOpenDialog;
  QString DefaultExt;
  QString FileName;
  QString Filter;  // "desc|patterns|..."
  QString InitialDir;
  larkspur::TOpenOptions Options = 0;
  larkspur::TOpenOptionsEx OptionsEx = 0;
  QString DialogTitle;
  QString DialogGUID;  // braced text
  TLarkspurStyle Style = lksWindows;
  int UIDPIScaling = 0;
  std::function<void(TLarkspurDialog*, const QString& file, void* item_id)> OnSelectFileName;
  std::function<void(TLarkspurDialog*, const QStringList& files, void* item_id)> OnSelectFileNames;

  int FilterIndex() const { return results_.FilterIndex; }
  void SetFilterIndex(int index);
  // All chosen files, and the folder of the chosen file (set by the standard dialogs).
  const QStringList& Files() const { return files_; }
  const QString& Path() const { return path_; }
  // The library dialog's window while it runs (from message 2054).
  void* LarkspurDialogHandle() const { return dialog_handle_; }

  // Shows the dialog (modal to `parent`); true when the user confirmed a choice.
  bool Execute(QWidget* parent = nullptr);

  // The standard dialogs' form of a filter text: "desc (p1 p2);;...".
  static QString QtFilter(const QString& filter);

 private:
  static intptr_t Hook(void* window, uint32_t message, uintptr_t wparam, intptr_t lparam);
  void HandleHook(uint32_t message, uintptr_t wparam);
  bool ExecuteFallback(QWidget* parent);
  void ReleaseAppearance();

  const TLarkspurLibrary* library_;
  larkspur::TOpenDialogParams params_{};
  larkspur::TOpenDialogResults results_{};
  std::u16string default_ext_, file_name_, filters_, initial_dir_, title_, additional_, style_;
  std::unique_ptr<larkspur::TOpenDialogAppearance> appearance_;
  QStringList files_;
  QString path_;
  void* dialog_handle_ = nullptr;
};

}  // namespace ui
