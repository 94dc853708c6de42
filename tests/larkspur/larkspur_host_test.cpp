// Loads liblarkspur.so with dlopen and runs its dialogs through the records, with real events.
#include <dlfcn.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

#include "common/user_store.h"
#include "larkspur/api/larkspur_event.h"
#include "larkspur/api/larkspur_records.h"
#include "larkspur/api/larkspur_text.h"
#include "tests/support/dialog_helpers.h"

using namespace larkspur;

namespace {

// Entry points looked up by export name in initTestCase; every one must resolve or the whole suite
// stops there.
struct Library {
  void* handle = nullptr;
  DialogFunction open = nullptr;
  DialogFunction save = nullptr;
  DialogFunction folder = nullptr;
  SettingsWindowFunction settings = nullptr;
  FreeDialogResultsFunction free_results = nullptr;
};

std::u16string U16(const QString& text) {
  return text.toStdU16String();
}

// The strings of a FileNames block, up to the empty one.
QStringList Strings(const char16_t* block) {
  QStringList list;
  if (!block) return list;
  while (*block) {
    const QString s = QString::fromUtf16(block);
    list.append(s);
    // size() counts UTF-16 code units, which matches char16_t steps, so the +1 skips exactly the
    // terminator.
    block += s.size() + 1;
  }
  return list;
}

using testsupport::WhenDialogOpens;

// One call of RecordingHook, kept in arrival order so the tests can check which messages came and
// their order.
struct Message {
  uint32_t message;
  QStringList files;  // 2050: FileNames; 2056: the selected file
  int32_t count = 0;
};
// The hook is a plain function pointer with no context argument, so its state lives in these
// globals; init() resets them before each test.
std::vector<Message> g_messages;
Library* g_library = nullptr;
void* g_dialog_window = nullptr;

// Reads wparam according to the message. On confirmation it is the results record, on a selection
// change the selected-file record, on release the results to be freed, and on creation the dialog
// widget. Every message, known or not, is recorded, and each call returns 1.
intptr_t RecordingHook(void* window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  Message m{message, {}, 0};
  if (message == kMsgConfirmed) {
    auto* results = reinterpret_cast<TOpenDialogResults*>(wparam);
    m.files = Strings(results->FileNames);
    m.count = results->FileCount;
    (void)lparam;
  } else if (message == kMsgSelectionChanged) {
    m.files = {QString::fromUtf16(reinterpret_cast<TSelectedFileRecord*>(wparam)->FileName)};
  } else if (message == kMsgReleaseResults) {
    // The release message is where the results go back to the library's own free function;
    // g_library must be set before any hooked dialog runs.
    g_library->free_results(reinterpret_cast<TOpenDialogResults*>(wparam));
  } else if (message == kMsgDialogCreated) {
    g_dialog_window = reinterpret_cast<void*>(wparam);
  }
  (void)window;
  g_messages.push_back(m);
  return 1;
}

void WriteJpeg(const QString& path, QColor color) {
  QImage image(64, 48, QImage::Format_RGB32);
  image.fill(color);
  // QVERIFY inside a void helper fails the current test and returns from this helper only.
  QVERIFY(image.save(path, "JPEG"));
}

}  // namespace

class LarkspurHostTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void init();
  void OpenDialogReturnsSeveralFiles();
  void FilterIndexRoundTripsAndTypedNamesCount();
  void CancelReturnsZeroAndNoTexts();
  void TabVisitsTheControlsInReadingOrder();
  void SaveDialogAddsTheDefaultExtension();
  void FolderDialogReturnsTheFolderWithADelimiter();
  void RememberedFolderAndModeComeBack();
  void IntegratedBrowserTalksThroughTheHook();
  void DisplayScalingSetsThumbnailPixels();

 private:
  // The params keep only pointers into these strings, so the strings must outlive every use of the
  // params.
  TOpenDialogParams Params(const std::u16string& filters, const std::u16string& folder);
  Library lib_;
  QTemporaryDir config_;
  QTemporaryDir photos_;
  std::u16string folder_;
  // FilterIndex counts from 1 here: index 2 selects "PNG files" in
  // FilterIndexRoundTripsAndTypedNamesCount.
  std::u16string filters_ = u"JPEG files|*.jpg;*.jpeg|PNG files|*.png";
};

void LarkspurHostTest::initTestCase() {
  // Set before the library is loaded, so anything that reads XDG_CONFIG_HOME sees a fresh
  // temporary folder. RememberedFolderAndModeComeBack depends on starting from that folder.
  qputenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit());
  // RTLD_NOW resolves every symbol at load, so an unresolved one fails here with dlerror's text
  // instead of later inside a test. RTLD_LOCAL keeps the library's symbols out of the global
  // namespace.
  lib_.handle = dlopen(LARKSPUR_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  QVERIFY2(lib_.handle, dlerror());
  lib_.open = reinterpret_cast<DialogFunction>(dlsym(lib_.handle, kExportOpenDialog));
  lib_.save = reinterpret_cast<DialogFunction>(dlsym(lib_.handle, kExportSaveDialog));
  lib_.folder = reinterpret_cast<DialogFunction>(dlsym(lib_.handle, kExportFolderDialog));
  lib_.settings =
      reinterpret_cast<SettingsWindowFunction>(dlsym(lib_.handle, kExportSettingsWindow));
  lib_.free_results =
      reinterpret_cast<FreeDialogResultsFunction>(dlsym(lib_.handle, kExportFreeDialogResults));
  QVERIFY(lib_.open && lib_.save && lib_.folder && lib_.settings && lib_.free_results);
  g_library = &lib_;
  const QDir dir(photos_.path());
  // The fixture is three JPEGs whose extensions differ in case, one PNG and one subfolder. The
  // JPEG filter shows the folder plus all three JPEGs (four rows), so b.JPG matches *.jpg.
  WriteJpeg(dir.filePath(QStringLiteral("a.jpg")), Qt::red);
  WriteJpeg(dir.filePath(QStringLiteral("b.JPG")), Qt::green);
  WriteJpeg(dir.filePath(QStringLiteral("c.jpeg")), Qt::blue);
  QImage(8, 8, QImage::Format_ARGB32).save(dir.filePath(QStringLiteral("d.png")));
  QVERIFY(dir.mkdir(QStringLiteral("sub")));
  // Kept as a member so its c_str() stays valid for every Params call.
  folder_ = U16(photos_.path());
}

void LarkspurHostTest::cleanupTestCase() {
  // The library stays loaded: Qt keeps its classes' meta data until the application goes.
}

// Runs before each test slot, so message counts such as the single creation message are measured
// from zero.
void LarkspurHostTest::init() {
  g_messages.clear();
  g_dialog_window = nullptr;
}

TOpenDialogParams LarkspurHostTest::Params(const std::u16string& filters,
                                           const std::u16string& folder) {
  TOpenDialogParams params{};
  params.Filters = filters.c_str();
  params.InitialDir = folder.c_str();
  return params;
}

// Ctrl+A selects every row in the grid, yet the results hold just the three JPEG files in name
// order, with FileName equal to the first.
void LarkspurHostTest::OpenDialogReturnsSeveralFiles() {
  TOpenDialogParams params = Params(filters_, folder_);
  params.Options = Opt(ofAllowMultiSelect) | Opt(ofFileMustExist);
  params.FilterIndex = 1;
  const std::u16string title = u"Pick photos";
  params.Title = title.c_str();
  TOpenDialogResults results{};
  // Armed before lib_.open, because open runs the modal dialog and returns only when it ends. The
  // polling timer fires inside that dialog's event loop.
  WhenDialogOpens([](QWidget* dialog) {
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Pick photos"));
    auto* grid = dialog->findChild<QListView*>(QStringLiteral("FileGrid"));
    QVERIFY(grid);
    // The folder first, then the three JPEG files (the PNG is filtered out).
    QCOMPARE(grid->model()->rowCount(), 4);
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_A, Qt::ControlModifier);
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("OkButton")), Qt::LeftButton);
  });
  QCOMPARE(lib_.open(&params, &results), 1);
  QCOMPARE(results.Successfull, 1);
  QCOMPARE(results.FileCount, 3);
  const QDir dir(photos_.path());
  const QStringList want{dir.filePath(QStringLiteral("a.jpg")),
                         dir.filePath(QStringLiteral("b.JPG")),
                         dir.filePath(QStringLiteral("c.jpeg"))};
  QCOMPARE(Strings(results.FileNames), want);
  QCOMPARE(QString::fromUtf16(results.FileName), want.front());
  QCOMPARE(results.FilterIndex, 1);
  // free_results nulls both text pointers, which makes the second call below a call on an
  // already-cleared record.
  lib_.free_results(&results);
  QVERIFY(!results.FileName && !results.FileNames);
  lib_.free_results(&results);  // a second call is harmless
}

// Starting on filter 2 shows only the folder and d.png (two rows). Typing a name and pressing
// Return accepts it just like OK.
void LarkspurHostTest::FilterIndexRoundTripsAndTypedNamesCount() {
  TOpenDialogParams params = Params(filters_, folder_);
  params.FilterIndex = 2;
  TOpenDialogResults results{};
  WhenDialogOpens([](QWidget* dialog) {
    auto* filter = dialog->findChild<QComboBox*>(QStringLiteral("FilterCombo"));
    QCOMPARE(filter->currentText(), QStringLiteral("PNG files"));
    QCOMPARE(dialog->findChild<QListView*>(QStringLiteral("FileGrid"))->model()->rowCount(), 2);
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("FileNameEdit"));
    QTest::keyClicks(name, QStringLiteral("d.png"));
    QTest::keyClick(name, Qt::Key_Return);
  });
  QCOMPARE(lib_.open(&params, &results), 1);
  QCOMPARE(results.FilterIndex, 2);
  QCOMPARE(results.FileCount, 1);
  QCOMPARE(QString::fromUtf16(results.FileName),
           QDir(photos_.path()).filePath(QStringLiteral("d.png")));
  lib_.free_results(&results);

  // A typed name that does not exist is refused while ofFileMustExist holds; Cancel then ends it.
  params.Options = Opt(ofFileMustExist);
  // This nested poller passes the file dialog as `above`, so it skips it and waits for the warning
  // box. It must be armed before the Return key, because the box runs modally inside that
  // keyClick.
  WhenDialogOpens([](QWidget* dialog) {
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("FileNameEdit"));
    // The warning box is modal too: close it as soon as it shows, then cancel the dialog.
    WhenDialogOpens(
        [dialog](QWidget* box) {
          QVERIFY(box->inherits("QMessageBox"));
          box->close();
          // Queued on a zero timer so the Cancel click happens after the box has closed rather
          // than inside its close handling.
          QTimer::singleShot(0, dialog, [dialog] {
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("CancelButton")),
                              Qt::LeftButton);
          });
        },
        dialog);
    QTest::keyClicks(name, QStringLiteral("missing.png"));
    QTest::keyClick(name, Qt::Key_Return);
  });
  // After a refused name and Cancel, open reports 0 and no names are handed back.
  QCOMPARE(lib_.open(&params, &results), 0);
  QCOMPARE(results.Successfull, 0);
  QVERIFY(!results.FileNames);
}

void LarkspurHostTest::CancelReturnsZeroAndNoTexts() {
  TOpenDialogParams params = Params(filters_, folder_);
  TOpenDialogResults results{};
  WhenDialogOpens([](QWidget* dialog) {
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("CancelButton")),
                      Qt::LeftButton);
  });
  QCOMPARE(lib_.open(&params, &results), 0);
  QVERIFY(!results.FileName && !results.FileNames);
}

// Walks the focus chain from UpButton and keeps visible widgets that take Tab focus. The list is
// then narrowed to the nine named controls, so only their relative order is compared.
void LarkspurHostTest::TabVisitsTheControlsInReadingOrder() {
  TOpenDialogParams params = Params(filters_, folder_);
  TOpenDialogResults results{};
  QStringList visited;
  QString ok_text;
  WhenDialogOpens([&](QWidget* dialog) {
    ok_text = dialog->findChild<QPushButton*>(QStringLiteral("OkButton"))->text();
    auto* first = dialog->findChild<QWidget*>(QStringLiteral("UpButton"));
    QVERIFY(first);
    // The cap of 20 entries ends the walk even if the chain never comes back to UpButton.
    for (QWidget* at = first; visited.size() < 20;) {
      if (at->isVisible() && (at->focusPolicy() & Qt::TabFocus)) visited.append(at->objectName());
      at = at->nextInFocusChain();
      if (at == first) break;
    }
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("CancelButton")),
                      Qt::LeftButton);
  });
  QCOMPARE(lib_.open(&params, &results), 0);
  const QStringList controls{QStringLiteral("UpButton"),
                             QStringLiteral("PathEdit"),
                             QStringLiteral("ThumbnailModeButton"),
                             QStringLiteral("FolderTree"),
                             QStringLiteral("FileGrid"),
                             QStringLiteral("FileNameEdit"),
                             QStringLiteral("FilterCombo"),
                             QStringLiteral("OkButton"),
                             QStringLiteral("CancelButton")};
  QStringList ours;
  for (const QString& name : visited)
    if (controls.contains(name)) ours.append(name);
  QCOMPARE(ours, controls);
  // The open dialog labels its OK button "Open"; the save dialog in the next test uses "Save".
  QCOMPARE(ok_text, QStringLiteral("Open"));
}

// The name typed has no extension, so "jpg" is appended with its dot, giving "new picture.jpg".
// That file does not exist, so the overwrite option has nothing to ask about.
void LarkspurHostTest::SaveDialogAddsTheDefaultExtension() {
  TOpenDialogParams params = Params(filters_, folder_);
  const std::u16string ext = u"jpg";
  params.DefaultExt = ext.c_str();
  params.Options = Opt(ofOverwritePrompt);
  TOpenDialogResults results{};
  WhenDialogOpens([](QWidget* dialog) {
    QCOMPARE(dialog->findChild<QPushButton*>(QStringLiteral("OkButton"))->text(),
             QStringLiteral("Save"));
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("FileNameEdit"));
    QTest::keyClicks(name, QStringLiteral("new picture"));
    QTest::keyClick(name, Qt::Key_Return);
  });
  QCOMPARE(lib_.save(&params, &results), 1);
  QCOMPARE(QString::fromUtf16(results.FileName),
           QDir(photos_.path()).filePath(QStringLiteral("new picture.jpg")));
  lib_.free_results(&results);
}

// With no filters, OK accepts the initial folder itself. FileName ends with '/' and FileCount is
// 1.
void LarkspurHostTest::FolderDialogReturnsTheFolderWithADelimiter() {
  const std::u16string sub = U16(QDir(photos_.path()).filePath(QStringLiteral("sub")));
  TOpenDialogParams params = Params(u"", sub);
  TOpenDialogResults results{};
  WhenDialogOpens([](QWidget* dialog) {
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("OkButton")), Qt::LeftButton);
  });
  QCOMPARE(lib_.folder(&params, &results), 1);
  QCOMPARE(QString::fromUtf16(results.FileName), QString::fromStdU16String(sub) + QLatin1Char('/'));
  QCOMPARE(results.FileCount, 1);
  lib_.free_results(&results);
}

// The DialogGUID names the stored state. Folder, thumbnail mode and filter index are written even
// though the dialog was cancelled, and read back under the key that LarkspurDialogKey derives from
// the same GUID text.
void LarkspurHostTest::RememberedFolderAndModeComeBack() {
  const std::string guid = "{554C05BC-12AE-448E-B46B-14999B988BD1}";
  const std::u16string sub = U16(QDir(photos_.path()).filePath(QStringLiteral("sub")));
  TOpenDialogParams params = Params(filters_, sub);
  // Dereferenced without a check; the literal has the braced form that ParseGUID accepts.
  params.DialogGUID = *common::ParseGUID(guid);
  TOpenDialogResults results{};
  WhenDialogOpens([](QWidget* dialog) {
    dialog->findChild<QComboBox*>(QStringLiteral("FilterCombo"))->setCurrentIndex(1);
    QTest::mouseClick(dialog->findChild<QWidget*>(QStringLiteral("ThumbnailModeButton")),
                      Qt::LeftButton);  // thumbnails off
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("CancelButton")),
                      Qt::LeftButton);
  });
  QCOMPARE(lib_.open(&params, &results), 0);
  common::TUserStore store;
  const std::string key = common::LarkspurDialogKey(guid);
  QCOMPARE(QString::fromStdString(store.ReadString(key, "Folder").value_or("")),
           QString::fromStdU16String(sub) + QLatin1Char('/'));
  // One click on ThumbnailModeButton from the default mode is stored as 0, which the second
  // opening shows as ListMode.
  QCOMPARE(store.ReadInteger(key, "Thumbnail mode").value_or(-1), 0);
  QCOMPARE(store.ReadInteger(key, "Filter index").value_or(-1), 1);

  // No initial folder: the remembered one, the remembered filter and list mode.
  params.InitialDir = nullptr;
  WhenDialogOpens([sub](QWidget* dialog) {
    QCOMPARE(dialog->findChild<QLineEdit*>(QStringLiteral("PathEdit"))->text(),
             QString::fromStdU16String(sub));
    QCOMPARE(dialog->findChild<QComboBox*>(QStringLiteral("FilterCombo"))->currentIndex(), 1);
    QCOMPARE(dialog->findChild<QListView*>(QStringLiteral("FileGrid"))->viewMode(),
             QListView::ListMode);
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("CancelButton")),
                      Qt::LeftButton);
  });
  QCOMPARE(lib_.open(&params, &results), 0);
}

// With these options and a parent, open returns 1 at once and the browser stays alive inside the
// host. At that point only the creation message has arrived, the browser fills the host's contents
// rect, and Cancel is hidden.
void LarkspurHostTest::IntegratedBrowserTalksThroughTheHook() {
  QWidget host;
  host.resize(600, 400);
  host.show();
  TOpenDialogParams params = Params(filters_, folder_);
  params.Options = Opt(ofAllowMultiSelect) | Opt(ofNotModal) | Opt(ofNoClose) | Opt(ofIntegrate) |
                   Opt(ofNoCloseButton);
  params.ParentWindow = &host;
  params.HookProc = RecordingHook;
  TOpenDialogResults results{};
  // Returns at once; the browser lives on inside the host.
  QCOMPARE(lib_.open(&params, &results), 1);
  QCOMPARE(g_messages.size(), size_t{1});
  QCOMPARE(g_messages[0].message, kMsgDialogCreated);
  auto* browser = static_cast<QWidget*>(g_dialog_window);
  QVERIFY(browser && browser->parentWidget() == &host);
  QCOMPARE(browser->geometry(), host.contentsRect());
  QVERIFY(!browser->findChild<QPushButton*>(QStringLiteral("CancelButton"))->isVisible());

  auto* grid = browser->findChild<QListView*>(QStringLiteral("FileGrid"));
  // Row 1 is a.jpg because the folder sorts into row 0.
  const QModelIndex first = grid->model()->index(1, 0);  // row 0 is the folder "sub"
  // The selection message arrives during this click, so it is the last recorded message as soon as
  // the click returns.
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(first).center());
  QCOMPARE(g_messages.back().message, kMsgSelectionChanged);
  QCOMPARE(g_messages.back().files,
           QStringList{QDir(photos_.path()).filePath(QStringLiteral("a.jpg"))});

  g_messages.clear();
  grid->setFocus();
  QTest::keyClick(grid, Qt::Key_A, Qt::ControlModifier);
  QTest::mouseClick(browser->findChild<QPushButton*>(QStringLiteral("OkButton")), Qt::LeftButton);
  // Exactly two messages in order: the confirmation with all three files, then the release, during
  // which RecordingHook passes the results to free_results.
  QCOMPARE(g_messages.size(), size_t{2});
  QCOMPARE(g_messages[0].message, kMsgConfirmed);
  QCOMPARE(g_messages[0].count, 3);
  QCOMPARE(g_messages[0].files.size(), 3);
  QCOMPARE(g_messages[1].message, kMsgReleaseResults);
  QVERIFY(!results.FileNames);  // the hook freed them

  // 2055 fits it to the resized panel; the close message ends it.
  host.resize(700, 300);
  // sendEvent delivers at once, so the geometry can be compared right after and must match the new
  // 700x300 contents rect.
  TLarkspurMessageEvent fit(kMsgFitToParent, 0, 0);
  QApplication::sendEvent(browser, &fit);
  QCOMPARE(browser->geometry(), host.contentsRect());
  QPointer<QWidget> alive(browser);
  TLarkspurMessageEvent close(WM_CLOSE, 0, 0);
  QApplication::sendEvent(browser, &close);
  // The browser may be deleted later than the event, so QTRY_VERIFY keeps processing events until
  // the QPointer reads null.
  QTRY_VERIFY(alive.isNull());
}

void LarkspurHostTest::DisplayScalingSetsThumbnailPixels() {
  QWidget host;
  host.resize(600, 400);
  host.show();
  TOpenDialogParams params = Params(filters_, folder_);
  params.Options = Opt(ofNotModal) | Opt(ofIntegrate);
  params.ParentWindow = &host;
  params.HookProc = RecordingHook;
  const std::u16string extra = u"UIDPIScaling=144";
  params.AdditionalParameters = extra.c_str();
  TOpenDialogResults results{};
  QCOMPARE(lib_.open(&params, &results), 1);
  auto* browser = static_cast<QWidget*>(g_dialog_window);
  auto* grid = browser->findChild<QListView*>(QStringLiteral("FileGrid"));
  QCOMPARE(grid->viewMode(), QListView::IconMode);
  // The icon size stays in logical pixels (160x120), while the thumbnails carry 240x180 pixels
  // with a device pixel ratio of 1.5, because 160 × 1.5 = 240 and 120 × 1.5 = 180.
  QCOMPARE(grid->iconSize(), QSize(160, 120));
  // The thumbnails arrive from the threads with 1.5 times the pixels.
  const QModelIndex first = grid->model()->index(1, 0);
  // Thumbnails arrive from threads, so this polls for up to 10 s until both the scaled pixmap and
  // the thumbnail database file in the photo folder appear.
  QTRY_VERIFY_WITH_TIMEOUT(
      grid->model()->data(first, Qt::DecorationRole).value<QPixmap>().size() == QSize(240, 180) &&
          QFile::exists(QDir(photos_.path()).filePath(QStringLiteral("Thumbs Larkspur.db"))),
      10000);
  QCOMPARE(grid->model()->data(first, Qt::DecorationRole).value<QPixmap>().devicePixelRatio(), 1.5);
  TLarkspurMessageEvent close(WM_CLOSE, 0, 0);
  QApplication::sendEvent(browser, &close);
  // Runs any queued deferred deletions now, while host still exists, instead of leaving them for a
  // later test.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Creates the QApplication and runs initTestCase, then each slot with init before it, then
// cleanupTestCase.
QTEST_MAIN(LarkspurHostTest)
#include "larkspur_host_test.moc"
