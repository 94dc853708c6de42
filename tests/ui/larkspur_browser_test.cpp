// The main window with liblarkspur.so and without it: files added from the embedded browser (with
// the progress window for several), the browser's remembered folder and view after a restart,
// and the standard dialogs and the hint when the library is unavailable.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <memory>

#include "common/user_store.h"
#include "tests/support/dialog_helpers.h"
#include "ui/larkspur_dialog.h"
#include "ui/main_window.h"
#include "ui/pages/watermark_page.h"
#include "ui/progress_window.h"

namespace {

using testsupport::HandleWhatIsQueued;

using testsupport::WhenDialogOpens;

// Writes a small solid-colour JPEG; a failed save fails the running test, because QVERIFY returns
// from this helper and the failure is recorded for the current case.
void WriteJpeg(const QString& path) {
  QImage image(64, 48, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  QVERIFY(image.save(path, "JPEG"));
}

}  // namespace

// All cases share one temporary home prepared in initTestCase, so the settings file and the
// browser's remembered folder and view written by one case are read by the next; cases that change
// them put them back.
class LarkspurBrowserTest : public QObject {
  Q_OBJECT

 private slots:
  // Skips the whole run when the library path was not given at build time, before any environment
  // is changed.
  void initTestCase();
  void init();
  // Runs first, so it sees the first-start defaults: the Pictures folder in thumbnail mode.
  void OneFileAddsWithoutTheProgressWindow();
  void SeveralFilesShowTheProgressWindow();
  void FolderAndViewComeBackAfterARestart();
  void WatermarkDialogGoesThroughTheLibrary();
  void WithoutTheLibraryTheStandardDialogsStandIn();

 private:
  std::unique_ptr<ui::TFormMain> NewWindow();
  QWidget* Browser(ui::TFormMain& window);
  // HOME, the XDG folders and the settings file all live here for the whole run.
  QTemporaryDir home_;
  // Holds one.jpg, three.jpg, two.jpg and the folder "trip".
  QString pictures_;
  // Holds four.jpg only.
  QString sub_;
};

void LarkspurBrowserTest::initTestCase() {
#ifndef LARKSPUR_LIBRARY_PATH
  QSKIP("liblarkspur.so is not built");
#endif
  // Set before any window or user store is made, so remembered folders and settings land in the
  // temporary home.
  qputenv("HOME", home_.path().toLocal8Bit());
  qputenv("XDG_CONFIG_HOME", (home_.path() + QStringLiteral("/.config")).toLocal8Bit());
  qputenv("XDG_DATA_HOME", (home_.path() + QStringLiteral("/.local/share")).toLocal8Bit());
  QDir home(home_.path());
  QVERIFY(home.mkpath(QStringLiteral("Pictures/trip")));
  pictures_ = home.filePath(QStringLiteral("Pictures"));
  sub_ = home.filePath(QStringLiteral("Pictures/trip"));
  for (const char* name : {"one.jpg", "three.jpg", "two.jpg"})
    WriteJpeg(QDir(pictures_).filePath(QLatin1String(name)));
  WriteJpeg(QDir(sub_).filePath(QStringLiteral("four.jpg")));
}

// Set anew for each case because WithoutTheLibraryTheStandardDialogsStandIn points the variable at
// a missing file.
void LarkspurBrowserTest::init() {
#ifdef LARKSPUR_LIBRARY_PATH
  qputenv("QUILLMARK_LARKSPUR_LIBRARY", LARKSPUR_LIBRARY_PATH);
#endif
}

std::unique_ptr<ui::TFormMain> LarkspurBrowserTest::NewWindow() {
  // The settings file sits in the shared home, so a window made later reads what an earlier one
  // saved on close.
  auto window = std::make_unique<ui::TFormMain>(
      (home_.path() + QStringLiteral("/quillmark.ini")).toStdString());
  // Returns without waiting for the window to be exposed; callers that need it shown use QTRY_
  // checks.
  window->show();
  return window;
}

QWidget* LarkspurBrowserTest::Browser(ui::TFormMain& window) {
  return window.LarkspurBrowserWindow();
}

void LarkspurBrowserTest::OneFileAddsWithoutTheProgressWindow() {
  auto window = NewWindow();
  QWidget* browser = Browser(*window);
  QVERIFY(browser);
  QVERIFY(!window->LabelBrowserHint->isVisible());
  // First start: the pictures folder in thumbnail mode.
  QCOMPARE(browser->findChild<QLineEdit*>(QStringLiteral("PathEdit"))->text(), pictures_);
  auto* grid = browser->findChild<QListView*>(QStringLiteral("FileGrid"));
  QCOMPARE(grid->viewMode(), QListView::IconMode);
  // The embedded browser fills the panel's contents rectangle exactly.
  QCOMPARE(browser->geometry(), window->PanelLarkspur->contentsRect());
  // Every cell has the grid's room (two lines for a long name), not the size of the first
  // item's one-line name.
  QTRY_VERIFY(grid->model()->rowCount() >= 4);
  for (int row = 0; row < grid->model()->rowCount(); ++row)
    QCOMPARE(grid->visualRect(grid->model()->index(row, 0)).height(), grid->gridSize().height());

  // Row 0 is the folder "trip", listed before the files, so row 1 is one.jpg.
  const QModelIndex one = grid->model()->index(1, 0);  // after the folder "trip"
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(one).center());
  QTest::mouseClick(browser->findChild<QPushButton*>(QStringLiteral("OkButton")), Qt::LeftButton);
  QTRY_COMPARE(window->FileNames(),
               QStringList{QDir(pictures_).filePath(QStringLiteral("one.jpg"))});
  // A single chosen file is added without showing the progress window.
  QVERIFY(!window->FormProgress()->isVisible());
  // Chosen again: not listed twice.
  QTest::mouseClick(browser->findChild<QPushButton*>(QStringLiteral("OkButton")), Qt::LeftButton);
  // Runs whatever the second click queued, so a late duplicate add would already be counted below.
  QVERIFY(HandleWhatIsQueued(window.get()));
  QCOMPARE(window->FileNames().size(), 1);

  // The browser fits a resized panel.
  window->resize(window->width() + 120, window->height());
  // The browser follows the panel's new size once the resize has been laid out.
  QTRY_COMPARE(browser->geometry(), window->PanelLarkspur->contentsRect());
}

void LarkspurBrowserTest::SeveralFilesShowTheProgressWindow() {
  auto window = NewWindow();
  QWidget* browser = Browser(*window);
  QVERIFY(browser);
  auto* grid = browser->findChild<QListView*>(QStringLiteral("FileGrid"));
  grid->setFocus();
  // Ctrl+A selects every entry of the grid, including the folder row; only the three files are
  // expected to be added.
  QTest::keyClick(grid, Qt::Key_A, Qt::ControlModifier);
  // Whatever the progress window shows while the files are added (between the window's events,
  // a few at a time, so not every name need be seen).
  QStringList seen;
  QTimer watch;
  // A zero interval fires on every pass of the event loop, so texts shown between the adding steps
  // are sampled.
  watch.setInterval(0);
  connect(&watch, &QTimer::timeout, this, [&] {
    ui::TFormProgress* progress = window->FormProgress();
    const QString text = progress->LabelProgressCurrent->text();
    // Keeps only visible texts that differ from the last one recorded, so a text shown for several
    // passes is stored once.
    if (progress->isVisible() && (seen.isEmpty() || seen.back() != text)) seen.append(text);
  });
  watch.start();
  QTest::mouseClick(browser->findChild<QPushButton*>(QStringLiteral("OkButton")), Qt::LeftButton);
  const QDir dir(pictures_);
  QTRY_COMPARE(window->FileNames(), (QStringList{dir.filePath(QStringLiteral("one.jpg")),
                                                 dir.filePath(QStringLiteral("three.jpg")),
                                                 dir.filePath(QStringLiteral("two.jpg"))}));
  QTRY_VERIFY(!window->FormProgress()->isVisible());
  watch.stop();
  // Three files give a bar running from 0 to 2.
  QCOMPARE(window->FormProgress()->ProgressBar->maximum(), 2);
  QVERIFY(!seen.isEmpty());
  // The first text seen is the generic label, before any file name appears.
  QCOMPARE(seen.front(), QStringLiteral("Processing..."));
  for (const QString& text : seen)
    QVERIFY2((QStringList{QStringLiteral("Processing..."), QStringLiteral("one.jpg"),
                          QStringLiteral("three.jpg"), QStringLiteral("two.jpg")})
                 .contains(text),
             qPrintable(text));
}

void LarkspurBrowserTest::FolderAndViewComeBackAfterARestart() {
  {
    auto window = NewWindow();
    QWidget* browser = Browser(*window);
    QVERIFY(browser);
    auto* path = browser->findChild<QLineEdit*>(QStringLiteral("PathEdit"));
    path->setText(sub_);
    QTest::keyClick(path, Qt::Key_Return);
    QTest::mouseClick(browser->findChild<QToolButton*>(QStringLiteral("ThumbnailModeButton")),
                      Qt::LeftButton);
    QCOMPARE(browser->findChild<QListView*>(QStringLiteral("FileGrid"))->viewMode(),
             QListView::ListMode);
    window->close();
  }
  auto window = NewWindow();
  QWidget* browser = Browser(*window);
  QVERIFY(browser);
  QCOMPARE(browser->findChild<QLineEdit*>(QStringLiteral("PathEdit"))->text(), sub_);
  QCOMPARE(browser->findChild<QListView*>(QStringLiteral("FileGrid"))->viewMode(),
           QListView::ListMode);
  // Back to the first-run state for the other tests.
  QTest::mouseClick(browser->findChild<QToolButton*>(QStringLiteral("ThumbnailModeButton")),
                    Qt::LeftButton);
  auto* path = browser->findChild<QLineEdit*>(QStringLiteral("PathEdit"));
  path->setText(pictures_);
  QTest::keyClick(path, Qt::Key_Return);
}

void LarkspurBrowserTest::WatermarkDialogGoesThroughTheLibrary() {
  auto window = NewWindow();
  window->WatermarkPage->RadioButtonWatermarkImage->setChecked(true);
  window->WatermarkPage->CheckBoxWatermark->setChecked(true);
  // Copied so the lambda holds its own value when it runs inside the dialog's event loop.
  const QString sub = sub_;
  WhenDialogOpens([sub](QWidget* dialog) {
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Select watermark image"));
    auto* filter = dialog->findChild<QComboBox*>(QStringLiteral("FilterCombo"));
    // The library dialog offers three file filters for watermark images.
    QCOMPARE(filter->count(), 3);
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("FileNameEdit"));
    QTest::keyClicks(name, sub + QStringLiteral("/four.jpg"));
    // Return in the name field accepts the typed full path as the chosen file.
    QTest::keyClick(name, Qt::Key_Return);
  });
  QTest::mouseClick(window->WatermarkPage->ButtonWatermarkImageSpecify, Qt::LeftButton);
  QCOMPARE(window->WatermarkPage->EditWaterMarkImage->text(),
           QDir(sub_).filePath(QStringLiteral("four.jpg")));
  // The library dialog keeps the chosen file as its result list.
  QCOMPARE(window->LarkspurDialogWatermark->Files(),
           QStringList{QDir(sub_).filePath(QStringLiteral("four.jpg"))});
}

void LarkspurBrowserTest::WithoutTheLibraryTheStandardDialogsStandIn() {
  // A path that cannot be loaded makes the window fall back to the standard dialogs and show the
  // drop hint.
  qputenv("QUILLMARK_LARKSPUR_LIBRARY", "/nonexistent/liblarkspur.so");
  auto window = NewWindow();
  QVERIFY(!Browser(*window));
  QVERIFY(window->LabelBrowserHint->isVisible());
  QVERIFY(window->LabelBrowserHint->text().startsWith(QStringLiteral("Drop photos here or use")));

  window->WatermarkPage->RadioButtonWatermarkImage->setChecked(true);
  window->WatermarkPage->CheckBoxWatermark->setChecked(true);
  const QString file = QDir(pictures_).filePath(QStringLiteral("two.jpg"));
  WhenDialogOpens([file](QWidget* widget) {
    auto* dialog = qobject_cast<QFileDialog*>(widget);
    QVERIFY(dialog);
    // Each filter text already carries its pattern, so Qt shows it twice, e.g. "JPG files (*.jpg)
    // (*.jpg)".
    QCOMPARE(dialog->nameFilters(), (QStringList{QStringLiteral("JPG files (*.jpg) (*.jpg)"),
                                                 QStringLiteral("BMP files (*.bmp) (*.bmp)"),
                                                 QStringLiteral("PNG Files (*.png) (*.png)")}));
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(name);
    name->setText(file);
    static_cast<QDialog*>(dialog)->accept();
  });
  QTest::mouseClick(window->WatermarkPage->ButtonWatermarkImageSpecify, Qt::LeftButton);
  QCOMPARE(window->WatermarkPage->EditWaterMarkImage->text(), file);

  const QString sub = sub_;
  WhenDialogOpens([sub](QWidget* widget) {
    auto* dialog = qobject_cast<QFileDialog*>(widget);
    QVERIFY(dialog);
    QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
    // Typed as a full path: the dialog's own folder listing runs late and must not matter.
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(name);
    name->setText(sub);
    static_cast<QDialog*>(dialog)->accept();
  });
  QTest::mouseClick(window->ButtonSelectOutputFolder, Qt::LeftButton);
  // The output folder is stored with a trailing slash added to the chosen path.
  QCOMPARE(window->EditOutputFolder->text(), sub_ + QLatin1Char('/'));
  common::TUserStore store;
  // The chosen folder is remembered in the user store under this dialog's key, in the same
  // trailing-slash form.
  const std::string key = common::LarkspurDialogKey("{ED084B60-CD63-4D9B-8376-5FB2F2B919CB}");
  QCOMPARE(QString::fromStdString(store.ReadString(key, "Folder").value_or("")),
           sub_ + QLatin1Char('/'));
  // A cancelled standard dialog leaves the edit as it was.
  WhenDialogOpens([](QWidget* widget) { static_cast<QDialog*>(widget)->reject(); });
  QTest::mouseClick(window->ButtonSelectOutputFolder, Qt::LeftButton);
  QCOMPARE(window->EditOutputFolder->text(), sub_ + QLatin1Char('/'));
}

QTEST_MAIN(LarkspurBrowserTest)
#include "larkspur_browser_test.moc"
