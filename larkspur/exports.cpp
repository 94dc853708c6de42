// The five exports of liblarkspur.so: the records in, a dialog of ours, the records and hook
// messages out.
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QVBoxLayout>

#include <cstring>

#include "imageio/freeimage_loader.h"
#include "larkspur/api/larkspur_records.h"
#include "larkspur/api/larkspur_text.h"
#include "larkspur/browser.h"

// extern "C" keeps the symbol names unmangled, and default visibility exports them even when the
// rest of the library is built with hidden symbols.
#define LARKSPUR_EXPORT extern "C" __attribute__((visibility("default")))

namespace larkspur {
namespace {

// A null pointer becomes a null QString, so a parameter left unset reads as empty text.
QString FromUtf16(const char16_t* text) {
  return text ? QString::fromUtf16(text) : QString();
}

// A NUL-terminated copy in memory the library owns until Larkspur_FreeDialogResults.
char16_t* CopyTexts(const QStringList& texts, bool double_terminated, uint64_t& size) {
  // The extra unit is the list's final terminator: {"a", "bc"} double-terminated needs 1 + 2 + 3 =
  // 6 units, laid out as a\0bc\0\0.
  size_t units = double_terminated ? 1 : 0;
  for (const QString& text : texts)
    units += static_cast<size_t>(text.size()) + 1;
  // Only a single-terminated copy of an empty list reaches zero; it still gets one unit so the
  // caller always receives a terminated string.
  if (units == 0) units = 1;
  // The trailing () zero-fills the buffer, so every terminator is already in place and memcpy
  // writes only the characters.
  auto* copy = new char16_t[units]();
  size_t at = 0;
  for (const QString& text : texts) {
    std::memcpy(copy + at, text.utf16(), static_cast<size_t>(text.size()) * sizeof(char16_t));
    at += static_cast<size_t>(text.size()) + 1;
  }
  // The size is in bytes, not units: the six units above give 12.
  size = units * sizeof(char16_t);
  return copy;
}

// Pointers and sizes are reset after deletion, so a second call only deletes null pointers, which
// does nothing.
void FreeTexts(TOpenDialogResults& results) {
  delete[] results.FileName;
  delete[] results.FileNames;
  results.FileName = nullptr;
  results.FileNames = nullptr;
  results.FileNameSize = 0;
  results.FileNamesSize = 0;
}

void FillResults(TOpenDialogResults& results, const QStringList& files, int filter_index) {
  results.Successfull = 1;
  // FileName holds just the first path; files.value(0) yields an empty string when the list is
  // empty.
  results.FileName = CopyTexts({files.value(0)}, false, results.FileNameSize);
  results.FileNames = CopyTexts(files, true, results.FileNamesSize);
  results.FileCount = static_cast<int32_t>(files.size());
  results.FilterIndex = filter_index;
}

// Without a hook procedure the message is dropped.
void CallHook(const TOpenDialogParams& params, void* window, uint32_t message, uintptr_t wparam,
              intptr_t lparam) {
  if (params.HookProc) params.HookProc(window, message, wparam, lparam);
}

TDialogSetup SetupFrom(const TOpenDialogParams& params, TLarkspurDialogType type) {
  TDialogSetup setup;
  setup.type = type;
  setup.title = FromUtf16(params.Title);
  setup.filters = common::ParseFilters(FromUtf16(params.Filters).toStdString());
  setup.filter_index = params.FilterIndex;
  setup.initial_dir = FromUtf16(params.InitialDir);
  setup.file_name = FromUtf16(params.FileName);
  setup.default_ext = FromUtf16(params.DefaultExt);
  setup.options = params.Options;
  // Only a GUID that differs from a value-initialized TGUID is formatted; otherwise guid stays
  // empty.
  static const TGUID kNone{};
  if (std::memcmp(&params.DialogGUID, &kNone, sizeof kNone) != 0)
    setup.guid = common::FormatGUID(params.DialogGUID);
  if (const auto dpi = common::AdditionalParameter(
          FromUtf16(params.AdditionalParameters).toStdString(), "UIDPIScaling")) {
    bool ok = false;
    const int value = QString::fromStdString(*dpi).toInt(&ok);
    // A non-numeric value, or one outside 48 to 960, leaves dpi at 0: "144" gives 144, while "30"
    // gives 0.
    if (ok && value >= 48 && value <= 960) setup.dpi = value;
  }
  // A browser is embedded only when it is both integrated and non-modal and there is a parent to
  // embed it in.
  setup.integrated = (params.Options & Opt(ofIntegrate)) && (params.Options & Opt(ofNotModal)) &&
                     params.ParentWindow != nullptr;
  return setup;
}

int32_t RunDialog(TOpenDialogParams* params, TOpenDialogResults* results,
                  TLarkspurDialogType type) {
  // Widgets need a QApplication, so under a bare QCoreApplication, or with no application at all,
  // the call returns 0 before touching the results.
  if (!params || !results || !qobject_cast<QApplication*>(QCoreApplication::instance())) return 0;
  // Thumbnails decode through FreeImage; the load is counted and kept for the process.
  static const bool freeimage = imageio::LoadFreeImage();
  (void)freeimage;
  // Cleared first, so every early return reports failure.
  results->Successfull = 0;
  const TDialogSetup setup = SetupFrom(*params, type);
  auto* host = static_cast<QWidget*>(params->ParentWindow);

  // Returns 1 at once; the results are filled later, when the user confirms, so params and results
  // must outlive the browser.
  if (params->Options & Opt(ofNotModal)) {
    // Lives on after the call: inside the host's panel, or as a window of its own.
    auto* browser = new TLarkspurBrowser(setup, setup.integrated ? host : nullptr);
    // A standalone window deletes itself when closed; an embedded browser belongs to the host
    // widget.
    if (!setup.integrated) browser->setAttribute(Qt::WA_DeleteOnClose);
    browser->setWindowTitle(setup.title);
    QObject::connect(
        browser, &TLarkspurBrowser::Confirmed, browser,
        [params, results, browser](const QStringList& files, int filter) {
          // The results are filled before both hook messages, and the Confirmed message always
          // comes before ReleaseResults.
          FillResults(*results, files, filter);
          CallHook(*params, browser, kMsgConfirmed, reinterpret_cast<uintptr_t>(results),
                   reinterpret_cast<intptr_t>(params));
          CallHook(*params, browser, kMsgReleaseResults, reinterpret_cast<uintptr_t>(results),
                   reinterpret_cast<intptr_t>(params));
        });
    QObject::connect(
        browser, &TLarkspurBrowser::SelectedOneFile, browser,
        [params, browser](const QString& file) {
          // The record points into this copy's UTF-16 buffer, which lives until the hook call
          // returns.
          const QString copy = file;
          TSelectedFileRecord record{reinterpret_cast<const char16_t*>(copy.utf16()), nullptr};
          CallHook(*params, browser, kMsgSelectionChanged, reinterpret_cast<uintptr_t>(&record),
                   reinterpret_cast<intptr_t>(params));
        });
    if (setup.integrated) {
      browser->setGeometry(host->contentsRect());
    } else {
      QObject::connect(browser, &TLarkspurBrowser::Cancelled, browser, &QWidget::close);
      browser->resize(820, 560);
    }
    browser->show();
    CallHook(*params, browser, kMsgDialogCreated, reinterpret_cast<uintptr_t>(browser), 0);
    return 1;
  }

  // Modal path: the dialog lives on the stack, and exec() blocks until accept or reject.
  QDialog dialog(host);
  dialog.setWindowTitle(setup.title);
  if (params->Options & Opt(ofStayOnTop)) dialog.setWindowFlag(Qt::WindowStaysOnTopHint);
  auto* layout = new QVBoxLayout(&dialog);
  layout->setContentsMargins(0, 0, 0, 0);
  // The dialog, as parent, deletes the browser.
  auto* browser = new TLarkspurBrowser(setup, &dialog);
  layout->addWidget(browser);
  dialog.resize(820, 560);
  QStringList chosen;
  int filter_index = 0;
  QObject::connect(browser, &TLarkspurBrowser::Confirmed, &dialog,
                   [&](const QStringList& files, int filter) {
                     chosen = files;
                     filter_index = filter;
                     dialog.accept();
                   });
  QObject::connect(browser, &TLarkspurBrowser::Cancelled, &dialog, &QDialog::reject);
  QObject::connect(
      browser, &TLarkspurBrowser::SelectedOneFile, &dialog, [params, &dialog](const QString& file) {
        const QString copy = file;
        TSelectedFileRecord record{reinterpret_cast<const char16_t*>(copy.utf16()), nullptr};
        CallHook(*params, &dialog, kMsgSelectionChanged, reinterpret_cast<uintptr_t>(&record),
                 reinterpret_cast<intptr_t>(params));
      });
  CallHook(*params, &dialog, kMsgDialogCreated, reinterpret_cast<uintptr_t>(&dialog), 0);
  // Both a rejection and an accepted but empty selection return 0.
  if (dialog.exec() != QDialog::Accepted || chosen.isEmpty()) {
    // State is remembered here only when the dialog was not accepted; the chosen filter is
    // reported either way.
    if (dialog.result() != QDialog::Accepted) browser->RememberState();
    results->FilterIndex = browser->FilterIndex();
    return 0;
  }
  // The copied texts stay allocated until Larkspur_FreeDialogResults.
  FillResults(*results, chosen, filter_index);
  CallHook(*params, &dialog, kMsgConfirmed, reinterpret_cast<uintptr_t>(results),
           reinterpret_cast<intptr_t>(params));
  CallHook(*params, &dialog, kMsgReleaseResults, reinterpret_cast<uintptr_t>(results),
           reinterpret_cast<intptr_t>(params));
  return 1;
}

}  // namespace
}  // namespace larkspur

LARKSPUR_EXPORT int32_t Larkspur_OpenDialog(larkspur::TOpenDialogParams* params,
                                            larkspur::TOpenDialogResults* results) {
  return larkspur::RunDialog(params, results, larkspur::ldtOpenDialog);
}

LARKSPUR_EXPORT int32_t Larkspur_SaveDialog(larkspur::TOpenDialogParams* params,
                                            larkspur::TOpenDialogResults* results) {
  return larkspur::RunDialog(params, results, larkspur::ldtSaveDialog);
}

LARKSPUR_EXPORT int32_t Larkspur_FolderDialog(larkspur::TOpenDialogParams* params,
                                              larkspur::TOpenDialogResults* results) {
  return larkspur::RunDialog(params, results, larkspur::ldtFolderDialog);
}

LARKSPUR_EXPORT int32_t Larkspur_SettingsWindow(void* /*component*/) {
  // Same check as RunDialog: the message box needs a QApplication.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return 0;
  QMessageBox::information(nullptr, QStringLiteral("Larkspur"),
                           QStringLiteral("The file dialogs keep their folder, filter and view per "
                                          "dialog in ~/.config/Tarnwick/registry.ini."));
  return 1;
}

LARKSPUR_EXPORT void Larkspur_FreeDialogResults(larkspur::TOpenDialogResults* results) {
  // A null pointer is ignored.
  if (results) larkspur::FreeTexts(*results);
}
