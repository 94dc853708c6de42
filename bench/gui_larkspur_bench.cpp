// The embedded browser of liblarkspur.so opening a folder of 500 photos (copies of the corpus
// JPEGs): time to the first screen of thumbnails and to the last, without and then with the
// folder's "Thumbs Larkspur.db", and the window thread's longest stall (10 ms probe).
//   gui_larkspur_bench [LIBRARY] [COUNT]     (QT_QPA_PLATFORM=offscreen works)
#include <dlfcn.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QListView>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <set>

#include "larkspur/api/larkspur_records.h"

using namespace larkspur;

namespace {

// Set by Hook when the library reports the created browser; OpenOnce reads it right after the open
// call, expecting the hook to have run during that call.
void* g_browser = nullptr;
// Answers 1 to every message and keeps only the wparam of kMsgDialogCreated.
intptr_t Hook(void*, uint32_t message, uintptr_t wparam, intptr_t) {
  if (message == kMsgDialogCreated) g_browser = reinterpret_cast<void*>(wparam);
  return 1;
}

// A time of -1 means that point was not reached before the wait ended.
struct Run {
  double first_screen_ms = -1;
  double last_ms = -1;
  double open_call_ms = 0;
  qint64 longest_stall_ms = 0;
};

Run OpenOnce(DialogFunction open, const QString& folder, int count) {
  QWidget host;
  host.resize(900, 700);
  host.show();
  QApplication::processEvents();
  const std::u16string dir = folder.toStdU16String();
  const std::u16string filters = u"All image files|*.jpg;*.jpeg";
  TOpenDialogParams params{};
  params.InitialDir = dir.c_str();
  params.Filters = filters.c_str();
  // Not modal, so the call returns while thumbnails are still loading, and the browser is placed
  // inside host.
  params.Options = Opt(ofNotModal) | Opt(ofIntegrate) | Opt(ofAllowMultiSelect);
  params.ParentWindow = &host;
  params.HookProc = Hook;
  TOpenDialogResults results{};
  Run run;
  QElapsedTimer clock;
  QElapsedTimer probe_clock;
  QTimer probe;
  probe.setInterval(10);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    run.longest_stall_ms = std::max(run.longest_stall_ms, probe_clock.restart());
  });
  probe_clock.start();
  probe.start();
  clock.start();
  open(&params, &results);
  // nsecsElapsed divided by 1e6 gives fractional milliseconds: 2500000 ns reads as 2.5 ms.
  run.open_call_ms = clock.nsecsElapsed() / 1e6;
  // The call itself is one stall of its own length; the probe measures what follows.
  probe_clock.restart();
  auto* browser = static_cast<QWidget*>(g_browser);
  auto* view = browser->findChild<QListView*>(QStringLiteral("FileGrid"));
  QAbstractItemModel* model = view->model();
  std::set<int> visible;
  std::set<int> arrived;
  // First screen is reached once every visible row has arrived; std::includes needs both ranges
  // sorted, which std::set gives. With visible {0..11} and arrived {0..11, 15}, the time is taken.
  // Last is taken once the arrived count reaches count.
  auto check = [&] {
    if (run.first_screen_ms < 0 && !visible.empty() &&
        std::includes(arrived.begin(), arrived.end(), visible.begin(), visible.end()))
      run.first_screen_ms = clock.nsecsElapsed() / 1e6;
    if (static_cast<int>(arrived.size()) >= count && run.last_ms < 0)
      run.last_ms = clock.nsecsElapsed() / 1e6;
  };
  // Each dataChanged range, inclusive of both ends, is counted as thumbnails delivered for those
  // rows; a row reported twice counts once in the set.
  QObject::connect(model, &QAbstractItemModel::dataChanged,
                   [&](const QModelIndex& top, const QModelIndex& bottom) {
                     for (int row = top.row(); row <= bottom.row(); ++row)
                       arrived.insert(row);
                     check();
                   });
  QElapsedTimer first_pass;
  first_pass.start();
  // One event pass runs before the visible rows are gathered from the view's geometry.
  QApplication::processEvents();
  std::printf("  first event pass %lld ms\n", static_cast<long long>(first_pass.elapsed()));
  // The rows on the first screen.
  for (int row = 0; row < model->rowCount(); ++row)
    if (view->viewport()->rect().intersects(view->visualRect(model->index(row, 0))))
      visible.insert(row);
  // Thumbnails may have arrived before visible was filled, so the condition is checked again here.
  check();
  // Waits at most 300 s; each pass blocks up to 50 ms for events, so the probe and dataChanged
  // handlers keep running.
  while (run.last_ms < 0 && clock.elapsed() < 300000)
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  probe.stop();
  std::printf("  %zu rows on the first screen\n", visible.size());
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QString library = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                   : QDir(QCoreApplication::applicationDirPath())
                                         .filePath(QStringLiteral("../ui/liblarkspur.so"));
  // At least one copy; 500 when no count is given.
  const int count = argc > 2 ? std::max(1, atoi(argv[2])) : 500;
  void* handle = dlopen(library.toLocal8Bit().constData(), RTLD_NOW);
  if (!handle) {
    std::fprintf(stderr, "cannot load %s: %s\n", library.toLocal8Bit().constData(), dlerror());
    return 1;
  }
  auto open = reinterpret_cast<DialogFunction>(dlsym(handle, kExportOpenDialog));
  if (!open) {
    std::fprintf(stderr, "%s has no %s\n", library.toLocal8Bit().constData(), kExportOpenDialog);
    return 1;
  }
  QString corpus = qEnvironmentVariable("QUILLMARK_TESTDATA");
  if (corpus.isEmpty())
    corpus = QStringLiteral(QUILLMARK_BENCH_SOURCE_DIR) + QStringLiteral("/../shared/testdata");
  QStringList sources;
  QDirIterator it(corpus, {QStringLiteral("*.jpg"), QStringLiteral("*.JPG")}, QDir::Files,
                  QDirIterator::Subdirectories);
  while (it.hasNext())
    sources.append(it.next());
  sources.sort();
  if (sources.isEmpty()) {
    std::fprintf(stderr, "no corpus JPEGs below %s\n", corpus.toLocal8Bit().constData());
    return 1;
  }
  QTemporaryDir folder;
  // Copies cycle through the sorted sources: with 7 sources, file 7 is again sources[0] and is
  // named photo_0007.jpg.
  for (int i = 0; i < count; ++i)
    QFile::copy(sources[i % sources.size()],
                QDir(folder.path())
                    .filePath(QStringLiteral("photo_%1.jpg").arg(i, 4, 10, QLatin1Char('0'))));
  std::printf("%d copies of %lld corpus JPEGs in %s\n", count,
              static_cast<long long>(sources.size()), folder.path().toLocal8Bit().constData());
  // Points the configuration folder at the temporary folder before either run.
  qputenv("XDG_CONFIG_HOME", folder.path().toLocal8Bit());  // keep the user's store out of it
  const QString cache = QDir(folder.path()).filePath(QStringLiteral("Thumbs Larkspur.db"));
  // The first run finds no cache file; the second opens the same folder with the file the first
  // run wrote.
  for (const char* label : {"without Thumbs Larkspur.db", "with Thumbs Larkspur.db"}) {
    std::printf("%s:\n", label);
    const Run run = OpenOnce(open, folder.path(), count);
    std::printf(
        "  open call %.1f ms, first screen %.0f ms, last %.0f ms, longest stall after it %lld ms\n",
        run.open_call_ms, run.first_screen_ms, run.last_ms,
        static_cast<long long>(run.longest_stall_ms));
    // The cache is written after the last thumbnail, on a thread of its own.
    QElapsedTimer wait;
    wait.start();
    // Keeps events flowing for up to 30 s until the cache file appears, so the second run can use
    // it.
    while (!QFile::exists(cache) && wait.elapsed() < 30000)
      QApplication::processEvents(QEventLoop::AllEvents, 50);
    QApplication::processEvents();
  }
  std::printf("cache file: %lld bytes\n", static_cast<long long>(QFileInfo(cache).size()));
  return 0;
}
