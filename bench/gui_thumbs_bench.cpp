// The image list with 500 dropped files: time from the drop until the last thumbnail is shown,
// the longest stall of the window thread meanwhile (a 10 ms probe timer), and the memory of the
// list with its thumbnails; against vipsthumbnail in two processes making the same 160 × 120
// thumbnails. Then the preview of the largest corpus photo: from the double click until the
// picture is painted.
//
//   gui_thumbs_bench [FOLDER...]
//
// Without folders the corpus's large/, orientation/, other-formats/, psd/ and tiff/ are used
// ($QUILLMARK_TESTDATA, default ../shared/testdata). Run with QT_QPA_PLATFORM=offscreen or
// under xvfb-run -a.
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QListWidget>
#include <QMimeData>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ui/list_thumbnails.h"
#include "ui/main_window.h"
#include "ui/preview_window.h"

namespace {

// Takes the number from the "VmRSS:" line, e.g. "VmRSS:   123456 kB". substr(6) leaves the leading
// spaces and the " kB" suffix. stol skips the spaces and stops at the unit, so the result is in
// kilobytes. Returns -1 when the file cannot be read or has no such line.
long ResidentKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Records the longest gap between ticks of a 10 ms timer on the window thread.
class StallProbe : public QObject {
 public:
  // Each tick restarts clock_ and gets the milliseconds since the previous tick, or since Start
  // for the first tick. A gap of 45 ms means the thread was busy for about 35 ms beyond the 10 ms
  // interval. since_start_ adds up the gaps, so longest_at_ is the moment the longest gap ended.
  StallProbe() {
    timer_.setInterval(10);
    // A precise timer keeps each tick close to its 10 ms mark, so the gaps show the thread's
    // stalls and not timer slack.
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] {
      const qint64 gap = clock_.restart();
      since_start_ += gap;
      if (gap > longest_) {
        longest_ = gap;
        longest_at_ = since_start_;
      }
    });
  }
  // The clock starts before the timer so that the first gap is measured from Start.
  void Start() {
    longest_ = 0;
    since_start_ = 0;
    clock_.start();
    timer_.start();
  }
  // The timer only fires while the event loop runs, so a gap covers all the time the thread spent
  // away from event processing.
  qint64 Stop() {
    timer_.stop();
    return longest_;
  }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 longest_ = 0;
  qint64 since_start_ = 0;

 public:
  // When the longest stall ended, in milliseconds from Start.
  qint64 longest_at_ = 0;
};

// Notes the first paint of a preview window.
class PaintProbe : public QObject {
 public:
  bool painted = false;

 protected:
  // Installed on the application, so it sees every event of every object. Only a Paint event for a
  // TFormPreview sets the flag. Returning false passes every event on unchanged.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && qobject_cast<ui::TFormPreview*>(watched)) painted = true;
    return false;
  }
};

// Sends a drag-enter and then a drop straight to the target, at its centre, carrying one file URL
// per file. sendEvent delivers both synchronously, so the stack-held mime data outlives them. Any
// work the window queues from the drop still runs later in the event loop.
void Drop(QWidget* target, const QStringList& files) {
  QMimeData mime;
  QList<QUrl> urls;
  for (const QString& file : files)
    urls.append(QUrl::fromLocalFile(file));
  mime.setUrls(urls);
  const QPoint at = target->rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
}

// Runs the event loop in slices of at most 5 ms until done() holds, and returns false once
// timeout_ms has passed. With a predicate that is never true, it simply keeps the window live for
// the whole timeout.
template <typename Done>
bool Wait(Done done, int timeout_ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeout_ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// Returns the upper middle element for even sizes: {3,1,4,2} sorts to {1,2,3,4}, and index 4/2 = 2
// gives 3. An empty vector gives 0. v is taken by value, so the sort leaves the caller's vector
// alone.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char* argv[]) {
  QTemporaryDir work;
  // Set before QApplication exists, so anything the application keeps under its XDG data location
  // goes into the temporary folder. Each run then starts empty, and the folder is removed when
  // work is destroyed.
  qputenv("XDG_DATA_HOME", work.filePath(QStringLiteral("data")).toUtf8());
  QApplication app(argc, argv);
  const QString testdata = qEnvironmentVariableIsSet("QUILLMARK_TESTDATA")
                               ? qEnvironmentVariable("QUILLMARK_TESTDATA")
                               : QStringLiteral(QUILLMARK_BENCH_SOURCE_DIR "/../shared/testdata");
  QStringList folders;
  for (int i = 1; i < argc; ++i)
    folders.append(QString::fromLocal8Bit(argv[i]));
  if (folders.isEmpty())
    for (const char* sub : {"large", "orientation", "other-formats", "psd", "tiff"})
      folders.append(testdata + QLatin1Char('/') + QLatin1String(sub));
  // Only the regular files directly inside each folder are taken, sorted by name, without
  // recursion.
  QStringList sources;
  for (const QString& folder : folders)
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files, QDir::Name))
      sources.append(info.absoluteFilePath());
  if (sources.isEmpty()) {
    std::fprintf(stderr, "gui_thumbs_bench: no pictures in %s\n", qPrintable(folders.join(' ')));
    return 2;
  }
  // 500 distinct names over the same bytes.
  const QString copies = work.filePath(QStringLiteral("photos"));
  QDir().mkpath(copies);
  QStringList files;
  // Cycles through the sources round-robin. The index prefix keeps the names apart: with 120
  // sources, file 130 is "130_" followed by the name of source 10. A symbolic link is tried first,
  // and a copy is made only when the link cannot be created.
  for (int i = 0; files.size() < 500; ++i) {
    const QFileInfo source(sources[i % sources.size()]);
    const QString name = copies + QStringLiteral("/%1_%2").arg(i).arg(source.fileName());
    if (!QFile::link(source.absoluteFilePath(), name)) QFile::copy(source.absoluteFilePath(), name);
    files.append(name);
  }
  std::printf("500 files from %lld pictures in %s\n", static_cast<long long>(sources.size()),
              qPrintable(folders.join(' ')));

  int status = 0;
  {
    // The settings file lives in the temporary folder. The block destroys the window before the
    // vipsthumbnail timing starts.
    ui::TFormMain window(work.filePath(QStringLiteral("quillmark.ini")).toStdString());
    window.SetThumbnailView(true);
    window.showMaximized();
    Wait([] { return false; }, 300);  // let the window settle
    // Sampled after the window has settled, so the difference below counts only what the drop and
    // the thumbnails add.
    const long rss_before = ResidentKilobytes();
    StallProbe probe;
    probe.Start();
    QElapsedTimer clock;
    clock.start();
    Drop(&window, files);
    // Finished when no dropped file still waits to be added and no thumbnail is pending. The limit
    // is 300000 ms, that is five minutes.
    const bool done = Wait(
        [&] {
          return window.FilesWaitingToBeAdded() == 0 &&
                 window.ImageListThumbnails().PendingCount() == 0;
        },
        300000);
    // The last thumbnail reaches the screen with the next paint.
    QApplication::processEvents();
    const qint64 elapsed = clock.elapsed();
    const qint64 stall = probe.Stop();
    const long rss_after = ResidentKilobytes();
    // A timeout or a row count other than 500 sets status 1, but the figures are still printed and
    // the rest of the run goes on.
    if (!done || window.Lister->count() != 500) {
      std::fprintf(stderr, "gui_thumbs_bench: the list did not finish (%d rows)\n",
                   window.Lister->count());
      status = 1;
    }
    std::printf("window: 500 dropped files, last thumbnail shown after %.3f s\n", elapsed / 1000.0);
    std::printf("  sources: %d EXIF previews, %d from the cache, %d rendered (%d undecodable)\n",
                window.ThumbnailSourceCount(1), window.ThumbnailSourceCount(2),
                window.ThumbnailSourceCount(3), window.BrokenThumbnails());
    std::printf(
        "  longest window-thread stall (10 ms probe): %lld ms, ending %.3f s after the drop\n",
        static_cast<long long>(stall), probe.longest_at_ / 1000.0);
    // Dividing by 1048576 turns bytes into MB, and dividing by 1024 turns the kilobytes from
    // ResidentKilobytes into MB.
    std::printf("  memory: thumbnails %.1f MB, resident set %.1f MB -> %.1f MB (+%.1f MB)\n",
                window.ImageListThumbnails().PictureBytes() / 1048576.0, rss_before / 1024.0,
                rss_after / 1024.0, (rss_after - rss_before) / 1024.0);

    // The preview of the largest photo, from the double click to its first paint.
    QString largest;
    qint64 largest_size = -1;
    // Picks the largest source whose suffix is "jpg" in any case, so ".JPG" counts; other suffixes
    // do not. It looks at the sources, not the numbered copies.
    for (const QString& source : sources) {
      const QFileInfo info(source);
      if (info.suffix().compare(QLatin1String("jpg"), Qt::CaseInsensitive) == 0 &&
          info.size() > largest_size) {
        largest_size = info.size();
        largest = source;
      }
    }
    // The copies are named "<index>_<source name>", so endsWith finds the first row holding a copy
    // of the chosen source. This assumes FileNames() is in row order.
    int row = -1;
    for (int i = 0; i < window.Lister->count(); ++i)
      if (QFileInfo(window.FileNames()[i]).fileName().endsWith(QFileInfo(largest).fileName())) {
        row = i;
        break;
      }
    if (row >= 0) {
      std::vector<double> times, compose;
      PaintProbe paints;
      app.installEventFilter(&paints);
      // Each round selects only that row, so the double click opens the chosen picture. The round
      // waits up to 10 s for the first paint; if none comes, the time recorded is the timeout.
      for (int round = 0; round < 5; ++round) {
        window.Lister->clearSelection();
        window.Lister->item(row)->setSelected(true);
        paints.painted = false;
        QElapsedTimer shown;
        shown.start();
        window.ListerDblClick();
        Wait([&] { return paints.painted; }, 10000);
        times.push_back(shown.elapsed());
        compose.push_back(static_cast<double>(window.LastPreviewMilliseconds()));
        // The preview is closed, and the loop waits until the window no longer reports one, so
        // each round opens a new preview instead of reusing an open one.
        if (window.FormPreview()) window.FormPreview()->close();
        Wait([&] { return window.FormPreview() == nullptr; }, 5000);
      }
      app.removeEventFilter(&paints);
      std::printf(
          "preview of %s (%.1f MB): double click to first paint, median of 5: %.0f ms "
          "(decode and turn %.0f ms)\n",
          qPrintable(QFileInfo(largest).fileName()), largest_size / 1048576.0, Median(times),
          Median(compose));
    }
    window.close();
  }

  // vipsthumbnail, the same files in two processes.
  const QString vips_out = work.filePath(QStringLiteral("vips"));
  QDir().mkpath(vips_out);
  // The clock starts before both processes are spawned, so it measures the wall time until the
  // slower one finishes.
  QElapsedTimer clock;
  clock.start();
  std::vector<std::unique_ptr<QProcess>> processes;
  // Even indexes go to one process and odd ones to the other, 250 files each. The distinct
  // numbered names keep the output files from overwriting each other.
  for (int half = 0; half < 2; ++half) {
    QStringList arguments = {QStringLiteral("-s"), QStringLiteral("160x120"), QStringLiteral("-o"),
                             vips_out + QStringLiteral("/%s.png")};
    for (int i = half; i < files.size(); i += 2)
      arguments.append(files[i]);
    auto process = std::make_unique<QProcess>();
    // The child's standard output goes to the benchmark's own output, and its error output is
    // discarded.
    process->setProcessChannelMode(QProcess::ForwardedOutputChannel);
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start(QStringLiteral("vipsthumbnail"), arguments);
    processes.push_back(std::move(process));
  }
  bool vips_ran = true;
  // The program counts as missing when either process fails to start within 5 s or runs longer
  // than 600 s. The && skips waiting for a process that never started.
  for (auto& process : processes)
    vips_ran &= process->waitForStarted(5000) && process->waitForFinished(600000);
  if (vips_ran) {
    std::printf("vipsthumbnail -s 160x120, 2 processes: %.3f s (%lld thumbnails written)\n",
                clock.elapsed() / 1000.0,
                static_cast<long long>(QDir(vips_out).entryList(QDir::Files).size()));
  } else {
    std::printf("vipsthumbnail not available\n");
  }
  // Only the window measurements set the exit status; the vipsthumbnail part never changes it.
  return status;
}
