// quillmark-screenshots: the build's own tool, never installed. It starts the main window as
// quillmark does (ui::TWindowProgram) and then either renders every window of the program into
// PNGs (--screenshot DIR, for scripts/screenshots) or closes the window right after its first
// paint and prints when that happened on the steady clock (--quit-after-first-paint, for the
// start-up test and bench/gui_startup.sh).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QListWidget>
#include <QTabWidget>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "ui/about_box.h"
#include "ui/exif_window.h"
#include "ui/larkspur_dialog.h"
#include "ui/list_thumbnails.h"
#include "ui/main_window.h"
#include "ui/pages/exif_page.h"
#include "ui/pages/orientation_page.h"
#include "ui/pages/rename_page.h"
#include "ui/pages/resize_page.h"
#include "ui/pages/watermark_page.h"
#include "ui/preview_window.h"
#include "ui/progress_window.h"
#include "ui/settings_window.h"
#include "ui/tools/batch_screenshots.h"
#include "ui/window_program.h"

namespace {

struct ToolOptions {
  const char* screenshot_dir = nullptr;
  bool quit_after_first_paint = false;
};

ToolOptions ParseToolOptions(int argc, char** argv) {
  ToolOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc)
      options.screenshot_dir = argv[++i];
    else if (std::strcmp(argv[i], "--quit-after-first-paint") == 0)
      options.quit_after_first_paint = true;
  }
  return options;
}

// Closes the window it watches right after its first paint, printing when that happened.
class FirstPaintProbe : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !seen_) {
      seen_ = true;
      const auto now = std::chrono::steady_clock::now().time_since_epoch();
      auto* window = static_cast<QWidget*>(watched);
      std::printf("first paint of \"%s\" at %lld ns (steady clock)\n",
                  window->windowTitle().toUtf8().constData(),
                  static_cast<long long>(
                      std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
      std::fflush(stdout);
      QTimer::singleShot(0, window, &QWidget::close);
    }
    return false;
  }

 private:
  bool seen_ = false;
};

bool Save(QWidget* widget, const QDir& dir, const QString& name) {
  const QString path = dir.filePath(name);
  const bool ok = widget->grab().save(path);
  std::printf("%s %s\n", ok ? "wrote" : "FAILED", path.toUtf8().constData());
  return ok;
}

// Grabs the next modal window into `name` once it has painted, then closes it.
void SaveNextModal(const QDir& dir, const QString& name, bool& ok) {
  QTimer::singleShot(700, [dir, name, &ok] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) {
      std::printf("FAILED %s: no window\n", name.toUtf8().constData());
      ok = false;
      return;
    }
    ok &= Save(modal, dir, name);
    modal->close();
  });
}

// The splash screen, the About box and the two file dialogs of the main window.
bool RenderDialogScreenshots(ui::TFormMain& window, const QDir& dir) {
  bool ok = true;
  window.FormAbout->Show(true);
  QApplication::processEvents();
  ok &= Save(window.FormAbout->Window(), dir, QStringLiteral("splash.png"));
  window.FormAbout->Close();
  SaveNextModal(dir, QStringLiteral("about.png"), ok);
  window.ShowAboutBox();
  SaveNextModal(dir, QStringLiteral("dialog-watermark.png"), ok);
  window.LarkspurDialogWatermark->InitialDir = QDir::homePath() + QStringLiteral("/Pictures");
  window.LarkspurDialogWatermark->Execute(&window);
  SaveNextModal(dir, QStringLiteral("dialog-output-folder.png"), ok);
  window.LarkspurDialogOutputFolder->Execute(&window);
  return ok;
}

// Every window of the program as a PNG: the main window on each action page (with its options
// switched on, so nothing is greyed out) and the Settings window, then the batch windows.
int RenderScreenshots(ui::TFormMain& window, const QString& dir_name) {
  QDir dir(dir_name);
  dir.mkpath(QStringLiteral("."));
  bool ok = true;
  window.resize(window.minimumSize());
  window.show();
  window.ExifPage->CheckBoxChangeEXIF->setChecked(true);
  window.ExifPage->CheckBoxEXIFAuthor->setChecked(true);
  window.ExifPage->CheckBoxEXIFCopyright->setChecked(true);
  window.WatermarkPage->CheckBoxWatermark->setChecked(true);
  window.ResizePage->CheckBoxResizeImages->setChecked(true);
  window.RenamePage->CheckBoxRenameFileNames->setChecked(true);
  window.OrientationPage->CheckBoxChangeOrientation->setChecked(true);
  window.AddFiles({QStringLiteral("/photos/2024/IMG_0001.JPG"),
                   QStringLiteral("/photos/2024/IMG_0002.JPG"),
                   QStringLiteral("/photos/2024/IMG_0003.JPG")});
  window.SetThumbnailView(false);
  // The embedded browser makes its thumbnails in the background; give them time to arrive so the
  // first picture does not show empty frames (it has no way to tell us they are done).
  QElapsedTimer settling;
  settling.start();
  while (settling.elapsed() < 2000) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(20);
  }
  for (int page = 0; page < window.PageControlActions->count(); ++page) {
    window.PageControlActions->setCurrentIndex(page);
    QApplication::processEvents();
    ok &= Save(&window, dir, QStringLiteral("main-page%1.png").arg(page));
  }
  window.SetThumbnailView(true);
  QApplication::processEvents();
  ok &= Save(&window, dir, QStringLiteral("main-thumbnails.png"));
  ui::TFormSettings* settings = window.FormSettings();
  settings->show();
  QApplication::processEvents();
  ok &= Save(settings, dir, QStringLiteral("settings.png"));
  settings->hide();
  ok &= RenderDialogScreenshots(window, dir);
  ok &= ui::RenderBatchWindowScreenshots(dir.absolutePath());

  ui::TFormProgress* progress = window.FormProgress();
  progress->Start(120);
  for (int i = 0; i < 37; ++i)
    progress->Step(QStringLiteral("IMG_%1.JPG").arg(i + 1, 4, 10, QLatin1Char('0')));
  progress->show();
  QApplication::processEvents();
  ok &= Save(progress, dir, QStringLiteral("progress.png"));
  progress->hide();

  // With real photos (QUILLMARK_SCREENSHOT_PHOTOS names a folder of them): the thumbnails once
  // made, the preview and the EXIF information of the first JPEG.
  const QString photos = qEnvironmentVariable("QUILLMARK_SCREENSHOT_PHOTOS");
  QStringList files;
  for (const QString& sub :
       {QStringLiteral("large"), QStringLiteral("orientation"), QStringLiteral("damaged")})
    for (const QFileInfo& info :
         QDir(photos + QLatin1Char('/') + sub)
             .entryInfoList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name))
      files.append(info.absoluteFilePath());
  if (!photos.isEmpty() && !files.isEmpty()) {
    window.PageControlActions->setCurrentIndex(1);
    window.AddFiles(files);
    QElapsedTimer waited;
    waited.start();
    while (window.ImageListThumbnails().PendingCount() > 0 && waited.elapsed() < 60000)
      QApplication::processEvents(QEventLoop::AllEvents, 50);
    QApplication::processEvents();
    ok &= Save(&window, dir, QStringLiteral("main-thumbnails-photos.png"));
    window.Lister->clearSelection();
    // A camera picture taken upright (orientation 6).
    for (int i = 0; i < window.Lister->count(); ++i)
      if (window.Lister->item(i)->text().contains(QLatin1String("sx150")))
        window.Lister->item(i)->setSelected(true);
    window.WatermarkPage->EditWaterMarkText->setText(QStringLiteral("Copyright © 2026 Quillmark"));
    window.ButtonWatermarkPreviewClick();
    if (ui::TFormPreview* preview = window.FormPreview()) {
      QApplication::processEvents();
      ok &= Save(preview, dir, QStringLiteral("preview.png"));
      preview->close();
    }
    ui::TFormEXIFInformation* exif = window.FormEXIFInformation();
    exif->FileName = files.first();
    exif->show();
    QApplication::processEvents();
    ok &= Save(exif, dir, QStringLiteral("exif-information.png"));
    exif->hide();
  }
  window.close();
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  const ToolOptions tools = ParseToolOptions(argc, argv);
  if (!tools.screenshot_dir && !tools.quit_after_first_paint) {
    std::fprintf(stderr,
                 "usage: %s --screenshot DIR | --quit-after-first-paint\n"
                 "  --screenshot DIR          render every window into DIR/*.png\n"
                 "  --quit-after-first-paint  close the main window after its first paint\n",
                 argv[0]);
    return 2;
  }
  ui::TWindowProgram program(argc, argv);
  ui::TFormMain window(program.SettingsFile());
  if (tools.screenshot_dir)
    return RenderScreenshots(window, QString::fromLocal8Bit(tools.screenshot_dir));
  // As the program does, so that the start-up with files named on the command line is measured.
  window.AddFiles(ui::TWindowProgram::CommandLineFiles());
  FirstPaintProbe probe;
  window.installEventFilter(&probe);
  window.showMaximized();
  return QApplication::exec();
}
