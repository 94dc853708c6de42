// The standard batch job started from the main window: the longest stall of the window thread
// while it runs (a 10 ms probe timer) and the batch's wall time, against quillmark-cli process
// with the window's settings file on the same photos.
//
//   gui_batch_bench [FOLDER] [CLI]
//
// FOLDER defaults to large/ of the test corpus, CLI to the quillmark-cli built beside this
// program. Run under a display (xvfb-run -a) or with QT_QPA_PLATFORM=offscreen.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/batch_driver.h"
#include "core/pipeline.h"
#include "ui/main_window.h"
#include "ui/pages/exif_page.h"
#include "ui/pages/orientation_page.h"
#include "ui/pages/output_page.h"
#include "ui/pages/resize_page.h"
#include "ui/pages/watermark_page.h"

int main(int argc, char* argv[]) {
  QTemporaryDir work;
  qputenv("XDG_DATA_HOME", work.filePath(QStringLiteral("data")).toUtf8());
  // As the program's main does, before Qt starts its threads.
  core::KeepFreedPictureMemory(
      core::PictureMemoryReserve(core::TMultiThread2::ProcessorCountAtStart()));
  QApplication app(argc, argv);
  const QString testdata = qEnvironmentVariableIsSet("QUILLMARK_TESTDATA")
                               ? qEnvironmentVariable("QUILLMARK_TESTDATA")
                               : QStringLiteral(QUILLMARK_BENCH_SOURCE_DIR "/../shared/testdata");
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : testdata + "/large";
  const QString cli =
      argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral(QUILLMARK_BENCH_CLI);
  QStringList files;
  for (const QString& name : QDir(folder).entryList({"*.jpg", "*.JPG"}, QDir::Files, QDir::Name))
    files.append(QDir(folder).filePath(name));
  if (files.isEmpty()) {
    std::fprintf(stderr, "gui_batch_bench: no photos in %s\n", qPrintable(folder));
    return 2;
  }

  int exit_status = 0;
  {
    ui::TFormMain window((work.filePath(QStringLiteral("quillmark.ini"))).toStdString());
    window.show();
    window.ExifPage->CheckBoxChangeEXIF->setChecked(true);
    window.ExifPage->CheckBoxEXIFAuthor->setChecked(true);
    window.ExifPage->EditEXIFAuthor->setText(QStringLiteral("Quillmark bench"));
    window.OrientationPage->CheckBoxChangeOrientation->setChecked(true);
    window.ResizePage->CheckBoxResizeImages->setChecked(true);
    window.ResizePage->SpinEditResizeWidth->setValue(1600);
    window.ResizePage->SpinEditResizeHeight->setValue(1200);
    window.WatermarkPage->CheckBoxWatermark->setChecked(true);
    window.WatermarkPage->EditWaterMarkText->setText(
        QStringLiteral("Copyright (c) 2016 by My company"));
    window.OutputPage->RadioButtonOutputJPEG->setChecked(true);
    window.OutputPage->TrackBarJPEGCompression->setValue(90);
    window.EditOutputFolder->setText(work.filePath(QStringLiteral("window")));
    window.AddFiles(files);

    QElapsedTimer since_tick;
    qint64 longest_gap = 0;
    QTimer probe;
    probe.setInterval(10);
    QObject::connect(&probe, &QTimer::timeout,
                     [&] { longest_gap = std::max(longest_gap, since_tick.restart()); });
    // The same probe with the window idle for 3 s: what the machine's load alone gives.
    since_tick.start();
    probe.start();
    {
      QEventLoop loop;
      QTimer::singleShot(3000, &loop, &QEventLoop::quit);
      loop.exec();
    }
    std::printf("idle window: longest stall %lld ms (probe every 10 ms)\n",
                static_cast<long long>(longest_gap));
    longest_gap = 0;
    auto thread_cpu_ms = [] {
      rusage usage{};
      getrusage(RUSAGE_THREAD, &usage);
      return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
             (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    };
    // One batch from the window into `output`: its wall time in ms.
    auto window_batch = [&](const QString& output) {
      window.EditOutputFolder->setText(work.filePath(output));
      QElapsedTimer wall;
      wall.start();
      window.ButtonProcessClick();
      // The window's own event loop, as while a user waits.
      QEventLoop loop;
      QTimer check;
      QObject::connect(&check, &QTimer::timeout, [&] {
        if (window.Driver().Finished() || window.Driver().Cancelled()) loop.quit();
      });
      check.start(5);
      loop.exec();
      return static_cast<double>(wall.elapsed());
    };
    const double cpu_before = thread_cpu_ms();
    since_tick.restart();
    const double first_ms = window_batch(QStringLiteral("window"));
    const double window_thread_cpu_ms = thread_cpu_ms() - cpu_before;
    const qint64 first_stall = longest_gap;
    probe.stop();
    const core::TBatchCounts counts = window.Driver().Counts();
    std::printf(
        "window: %lld photos in %.2f s (%d OK); longest window-thread stall %lld ms "
        "(probe every 10 ms)\n",
        static_cast<long long>(files.size()), first_ms / 1000.0, counts.Ok,
        static_cast<long long>(first_stall));
    std::printf("window thread CPU during the batch: %.0f ms\n", window_thread_cpu_ms);
    std::string error;
    if (!window.SaveSettings(&error)) {
      std::fprintf(stderr, "gui_batch_bench: %s\n", error.c_str());
      return 1;
    }
    if (counts.Ok != static_cast<int32_t>(files.size())) exit_status = 1;

    // Wall times swing by tens of percent between runs on a busy machine: alternate the window
    // and the command line, each into a fresh folder, and compare the medians.
    constexpr int kRounds = 5;
    std::vector<double> window_ms, cli_ms;
    for (int round = 0; round < kRounds; ++round) {
      window_ms.push_back(window_batch(QStringLiteral("window-%1").arg(round)));
      QStringList arguments = {QStringLiteral("process"),
                               QStringLiteral("--settings"),
                               work.filePath(QStringLiteral("quillmark.ini")),
                               QStringLiteral("-q"),
                               QStringLiteral("-o"),
                               work.filePath(QStringLiteral("cli-%1").arg(round))};
      arguments += files;
      QElapsedTimer wall;
      wall.start();
      if (QProcess::execute(cli, arguments) != 0) exit_status = 1;
      cli_ms.push_back(static_cast<double>(wall.elapsed()));
    }
    auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    std::printf(
        "%d alternating rounds: window median %.2f s, quillmark-cli process median %.2f s, "
        "ratio %.3f\n",
        kRounds, median(window_ms) / 1000.0, median(cli_ms) / 1000.0,
        median(window_ms) / median(cli_ms));
  }
  return exit_status;
}
