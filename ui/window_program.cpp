#include "ui/window_program.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFileInfo>
#include <QScreen>

#include "common/helpers.h"
#include "common/settings_file.h"
#include "core/display_scaling.h"
#include "core/multithread.h"
#include "core/pipeline.h"

namespace ui {

namespace {

// The stored display scaling (0: as the screen says), applied through Qt's environment.
int32_t PrepareBeforeQt(const std::string& settings_file) {
  const int32_t stored_dpi = core::ReadDisplayScaling(settings_file);
  if (stored_dpi != 0) {
    const int32_t dpi = core::EffectiveDisplayDPI(stored_dpi, 96);
    // A fixed choice replaces the screen's own scaling instead of multiplying it.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    if (dpi != 96) qputenv("QT_SCALE_FACTOR", QByteArray::number(dpi / 96.0, 'g', 6));
  }

  // Before Qt starts any thread: every thread then shares the one heap that keeps the pictures
  // workers free for the next file. Threads made earlier keep heaps of their own that hand freed
  // memory back, and each batch would fault it in again (a third of its time).
  core::KeepFreedPictureMemory(
      core::PictureMemoryReserve(core::TMultiThread2::ProcessorCountAtStart()));
  return stored_dpi;
}

}  // namespace

TWindowProgram::TWindowProgram(int& argc, char** argv)
    : settings_file_(common::SettingsFileName(common::kGuiExecutableName)),
      stored_dpi_(PrepareBeforeQt(settings_file_)),
      app_(argc, argv) {
  QApplication::setApplicationName(QStringLiteral("Quillmark"));
  // Wayland desktops find the icon through the desktop entry's name.
  QGuiApplication::setDesktopFileName(QStringLiteral("com.tarnwick.Quillmark"));
  const QScreen* screen = QGuiApplication::primaryScreen();
  common::DisplayDPI =
      core::EffectiveDisplayDPI(stored_dpi_, screen ? qRound(screen->logicalDotsPerInch()) : 96);
  app_.installEventFilter(&arrow_keys_);
}

QStringList TWindowProgram::CommandLineFiles() {
  // Qt has taken its own options out of the arguments by now.
  QStringList files;
  const QStringList arguments = QCoreApplication::arguments();
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == QLatin1String("--screenshot"))
      ++i;
    else if (!arguments[i].startsWith(QLatin1Char('-')))
      files.append(QFileInfo(arguments[i]).absoluteFilePath());
  }
  return files;
}

}  // namespace ui
