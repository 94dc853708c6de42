// The batch progress window driven by a real batch driver: with a scripted worker for the texts
// and states, and with the real pipeline for a cancel in the middle of a batch.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <QDeadlineTimer>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include "common/files.h"
#include "core/batch_driver.h"
#include "core/pipeline.h"
#include "gfx/bitmap32.h"
#include "gfx/kernels.h"
#include "imageio/freeimage_loader.h"
#include "tests/support/testdata.h"
#include "ui/process_window.h"
#include "ui/progress_indicators.h"
#include "ui/tools/batch_screenshots.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
  core::TProcessSuccess success = core::psOk;
  int64_t old_size = 1000;
  int64_t new_size = 800;
};

void Post(core::TBatchThread& thread, int32_t id, core::TMessageType type) {
  auto message = std::make_unique<core::TProcessMessage>();
  message->ID = id;
  message->MessageType = type;
  thread.SendMessage(std::move(message));
}

core::TBatchWorkerCallback ScriptedWorker(std::map<int32_t, Outcome> outcomes) {
  return
      [outcomes](core::TBatchThread& thread, const std::shared_ptr<const core::TProcessSettings>&,
                 std::unique_ptr<core::TProcessItem>& job,
                 std::unique_ptr<core::TProcessResult>& results) {
        const int32_t id = job->ID;
        Post(thread, id, core::mtLoadingEXIF);
        Post(thread, id, core::mtSaving);
        const auto found = outcomes.find(id);
        const Outcome outcome = found == outcomes.end() ? Outcome{} : found->second;
        auto result = std::make_unique<core::TProcessResult>();
        result->ID = id;
        result->Success = outcome.success;
        result->OldFileSize = outcome.old_size;
        result->NewFileSize = outcome.new_size;
        results = std::move(result);
      };
}

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

// Everything the window shows equals the driver's view.
void ExpectShowsTheView(const ui::TFormProcess& window, const core::TBatchView& view) {
  QCOMPARE(window.LabelPictureCount->text(), Q(view.PictureCount));
  QCOMPARE(window.LabelPicturesRemaining->text(), Q(view.PicturesRemaining));
  QCOMPARE(window.LabelRemainingTime->text(), Q(view.RemainingTime));
  QCOMPARE(window.LabelStorageSpaceChange->text(), Q(view.StorageSpaceChange));
  QCOMPARE(window.LabelStatus->text(), Q(view.Status));
  QCOMPARE(window.ButtonCancelDone->text(), Q(view.ButtonCaption));
  QCOMPARE(window.CircularProgress->Maximum(), view.ProgressMax);
  QCOMPARE(window.CircularProgress->Value(), view.ProgressValue);
  QCOMPARE(window.ActivityIndicator->Running(), view.ActivityRunning);
  QCOMPARE(window.BusyCursorShown(), view.BusyCursor);
  QCOMPARE(window.isVisible(), view.WindowVisible);
  const QAbstractItemModel* model = window.ListViewProgress->model();
  QCOMPARE(model->rowCount(), int(view.Rows.size()));
  for (int r = 0; r < model->rowCount(); ++r) {
    const core::TBatchRow& row = view.Rows[size_t(r)];
    QCOMPARE(model->index(r, 0).data().toString(), Q(row.FileName));
    QCOMPARE(model->index(r, 1).data().toString(), Q(row.Status));
    QCOMPARE(model->index(r, 2).data().toString(), Q(row.Size));
    QCOMPARE(model->index(r, 3).data().toString(), Q(row.Change));
  }
}

bool BusyCursorOverridden() {
  return QApplication::overrideCursor() &&
         QApplication::overrideCursor()->shape() == Qt::BusyCursor;
}

class Fixture {
 public:
  Fixture() { fs::create_directories(dir_ / "out"); }
  std::vector<std::string> Inputs(const std::vector<std::string>& names) const {
    std::vector<std::string> files;
    for (const std::string& name : names)
      files.push_back((dir_ / "in" / name).string());
    return files;
  }
  core::TBatchListOptions Options() const {
    core::TBatchListOptions options;
    options.OutputFolder = (dir_ / "out").string();
    return options;
  }
  testsupport::ScratchDir dir_;
};

}  // namespace

class ProcessWindowTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void LooksAsDesigned();
  void FollowsTheDriverToDone();
  void KeptLastRowEndsWithClose();
  void CancelMidBatchWithTheRealPipeline();
  void TitleBarCloseCancelsARunningBatch();
  void ErrorsAreShownInABox();
  void RowToolTipIsTheRowsMessage();
  void ChangedRowsScrollIntoView();
  void IndicatorsDrawTheirState();
  void RendersTheScreenshots();
};

// Only builds and inspects the window against an idle driver; the empty script is never run
// because no batch is started.
void ProcessWindowTest::LooksAsDesigned() {
  core::TBatchDriver driver(ScriptedWorker({}));
  ui::TFormProcess window(driver);
  QCOMPARE(window.windowTitle(), QStringLiteral("Image Processing Progress Information"));
  // 836x568 is the design size that the later column-width checks depend on.
  QCOMPARE(window.size(), QSize(836, 568));
  QVERIFY(!window.isModal());
  const QStringList captions = {"Total number of pictures:", "Pictures ramaining to process:",
                                "Estimated ramaining time:", "Storage space change:"};
  QStringList texts;
  for (const QLabel* label : window.findChildren<QLabel*>())
    texts << label->text();
  for (const QString& caption : captions)
    QVERIFY2(texts.contains(caption), qPrintable(caption));
  // Header texts are checked for all four columns, but fixed widths only for columns 1 to 3;
  // column 0 stretches, as the following checks show.
  const QAbstractItemModel* model = window.ListViewProgress->model();
  const int widths[] = {410, 160, 80, 150};
  const char* names[] = {"File Name", "Status", "Size", "Change"};
  // The window is shown and exposed first so that column widths and scroll-bar visibility come
  // from a real layout pass rather than from defaults.
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  for (int c = 0; c < 4; ++c) {
    QCOMPARE(model->headerData(c, Qt::Horizontal).toString(), QString(names[c]));
    if (c > 0) QCOMPARE(window.ListViewProgress->columnWidth(c), widths[c]);
  }
  // "File Name" takes the rest of the design width: no horizontal scrolling at design size.
  QVERIFY(window.ListViewProgress->columnWidth(0) >= 390);
  QVERIFY(!window.ListViewProgress->horizontalScrollBar()->isVisible());
  // Widening the window must widen only the stretching first column past its nominal 410; QTRY
  // waits until the resize has been laid out.
  window.resize(1200, 600);
  QTRY_VERIFY(window.ListViewProgress->columnWidth(0) > widths[0]);
  window.hide();
  QVERIFY(window.ListViewProgress->showGrid());
  QCOMPARE(window.CircularProgress->size(), QSize(117, 117));
  QCOMPARE(window.ActivityIndicator->size(), QSize(49, 49));
  // The indicator's geometry is in its parent's coordinates and the ring's rect is in the ring's
  // own, so the two centres match when the gears sit over the middle of the ring.
  QCOMPARE(window.ActivityIndicator->geometry().center(), window.CircularProgress->rect().center());
  QCOMPARE(window.ButtonCancelDone->text(), QStringLiteral("Cancel"));
  QCOMPARE(window.LabelStatus->text(), QStringLiteral("Processing images..."));
}

void ProcessWindowTest::FollowsTheDriverToDone() {
  // A file already waiting at out/c.jpg makes the third input, c.png, raise the overwrite
  // question; the keep answer then finalises that row as "Canceled." before any worker runs.
  Fixture f;
  {
    const std::string text = "x";
    QVERIFY(common::WriteFileAtomically((f.dir_ / "out/c.jpg").string(), text.data(), 1));
  }
  // Script: ID 0 saves 200 bytes; ID 1 fails with an unknown new size of -1; ID 3 grows by 500
  // bytes with an EXIF error. The kept row is left out of the script.
  core::TBatchDriver driver(ScriptedWorker({{0, {core::psOk, 1000, 800}},
                                            {1, {core::psError, 2000, -1}},
                                            {3, {core::psEXIFError, 1000, 1500}}}));
  // A single manual thread runs the jobs one after another, so the per-tick comparisons see one
  // running row at a time.
  driver.Pool().ThreadCount = core::tcManual;
  driver.Pool().ThreadCountManual = 1;
  // A fake clock starts an hour past steady_clock's epoch and moves only when the test advances
  // `now`. This keeps the remaining-time text deterministic: it reads "Calculating..." until time
  // has passed.
  auto now = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
  driver.Clock = [&now] { return now; };
  driver.AskOverwrite = [](const core::TOverwriteQuestion&) { return core::oaKeep; };
  ui::TFormProcess window(driver);
  // The observer must be set before Process; otherwise the window would miss the batch's first
  // state and would not show itself.
  driver.Observer = &window;

  // Process returns true once the batch has started. It returns false when the settings are
  // rejected, as ErrorsAreShownInABox shows.
  QVERIFY(driver.Process(f.Inputs({"a.png", "b.png", "c.png", "d.png"}), f.Options(),
                         std::make_shared<core::TProcessSettings>()));
  // Shown at once with the batch's first state, the kept row already final.
  QVERIFY(window.isVisible());
  QVERIFY(BusyCursorOverridden());
  ExpectShowsTheView(window, driver.View());
  QCOMPARE(window.LabelRemainingTime->text(), QStringLiteral("Calculating..."));
  QCOMPARE(window.ListViewProgress->model()->index(2, 1).data().toString(),
           QStringLiteral("Canceled."));
  QVERIFY(window.ActivityIndicator->isVisible());

  // The main window's 33 ms timer; after every tick the window equals the view.
  now += std::chrono::seconds(10);
  // This timer stands in for the main window's. Each timeout runs Tick, which pulls the worker's
  // messages into the view. The window must then match the view exactly, so any frame where the
  // two disagree fails at once.
  QTimer timer;
  timer.setInterval(33);
  int ticks = 0;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    driver.Tick();
    ++ticks;
    ExpectShowsTheView(window, driver.View());
  });
  timer.start();
  // The event loop keeps running the timer for up to 20 s until the driver reports the batch
  // finished.
  QTRY_VERIFY_WITH_TIMEOUT(driver.Finished(), 20000);
  timer.stop();
  // At least one tick must have run; otherwise the per-tick comparisons proved nothing.
  QVERIFY(ticks > 0);

  ExpectShowsTheView(window, driver.View());
  QCOMPARE(window.ButtonCancelDone->text(), QStringLiteral("Done"));
  QCOMPARE(window.LabelStatus->text(), QStringLiteral("Done."));
  QCOMPARE(window.LabelRemainingTime->text(), QStringLiteral("00:00:00"));
  QCOMPARE(window.LabelPicturesRemaining->text(), QStringLiteral("0"));
  // 1000 -> 800 and 1000 -> 1500 count; the failed row's unknown size does not.
  QCOMPARE(window.LabelStorageSpaceChange->text(), QStringLiteral("+300 Byte"));
  QCOMPARE(window.CircularProgress->Percent(), 100);
  QCOMPARE(window.CircularProgress->Text(), QStringLiteral("100%"));
  QVERIFY(!window.ActivityIndicator->isVisible());
  QVERIFY(!BusyCursorOverridden());
  QVERIFY(!QApplication::overrideCursor());  // set once, restored once
  const QAbstractItemModel* model = window.ListViewProgress->model();
  // Row 0 shows 800 - 1000 = -200 bytes, and 800 / 1000 = 80% as the new size relative to the old.
  QCOMPARE(model->index(0, 3).data().toString(), QStringLiteral("-200 Byte  (80%)"));
  QCOMPARE(model->index(1, 1).data().toString(), QStringLiteral("Error."));
  QCOMPARE(model->index(3, 1).data().toString(), QStringLiteral("EXIF error."));
  // One of each outcome: OK is ID 0, failed is ID 1, EXIF error is ID 3, and kept is the
  // pre-existing c output.
  QCOMPARE(window.LabelSummary->text(),
           QStringLiteral("1 OK, 1 failed, 1 with EXIF errors, 1 kept"));

  // After the batch ends the button reads "Done"; clicking it hides the window and clears the
  // view's WindowVisible flag as well.
  QTest::mouseClick(window.ButtonCancelDone, Qt::LeftButton);
  QVERIFY(!window.isVisible());
  QVERIFY(!driver.View().WindowVisible);
}

void ProcessWindowTest::KeptLastRowEndsWithClose() {
  // Both outputs already exist and the answer is keep-all, so no row is left for a worker. The
  // batch ends inside Process, with no Tick, showing "Close" and no busy cursor.
  Fixture f;
  for (const char* name : {"a.jpg", "b.jpg"})
    QVERIFY(common::WriteFileAtomically((f.dir_ / "out" / name).string(), "x", 1));
  core::TBatchDriver driver(ScriptedWorker({}));
  driver.AskOverwrite = [](const core::TOverwriteQuestion&) { return core::oaKeepAll; };
  ui::TFormProcess window(driver);
  driver.Observer = &window;
  QVERIFY(driver.Process(f.Inputs({"a.png", "b.png"}), f.Options(),
                         std::make_shared<core::TProcessSettings>()));
  ExpectShowsTheView(window, driver.View());
  QCOMPARE(window.ButtonCancelDone->text(), QStringLiteral("Close"));
  QVERIFY(!BusyCursorOverridden());
  // The status and the gears stay as they were.
  QCOMPARE(window.LabelStatus->text(), QStringLiteral("Processing images..."));
  QVERIFY(window.ActivityIndicator->Running());
  QTest::mouseClick(window.ButtonCancelDone, Qt::LeftButton);
  QVERIFY(!window.isVisible());
}

void ProcessWindowTest::CancelMidBatchWithTheRealPipeline() {
  // The real pipeline needs the FreeImage library at run time; without it the test is skipped
  // rather than failed.
  if (!imageio::LoadFreeImage()) QSKIP("FreeImage (libfreeimage.so.3) is not installed");
  Fixture f;
  std::vector<std::string> inputs;
  // A 2400x1800 pattern built from x, y and x^y, each truncated to 8 bits, gives every PNG real
  // content to decode, resize and encode, so six jobs on one thread take long enough to cancel
  // between them.
  gfx::Bitmap32 bitmap(2400, 1800);
  for (int y = 0; y < bitmap.Height(); ++y)
    for (int x = 0; x < bitmap.Width(); ++x)
      bitmap.Pixel(x, y) = gfx::MakeColor32(uint8_t(x), uint8_t(y), uint8_t(x ^ y));
  fs::create_directories(f.dir_ / "in");
  for (int i = 0; i < 6; ++i) {
    inputs.push_back((f.dir_ / "in" / ("p" + std::to_string(i) + ".png")).string());
    QVERIFY(imageio::EncodeImageFile(bitmap, inputs.back(), imageio::fifPNG, 0));
  }
  auto settings = std::make_shared<core::TProcessSettings>();
  // Each job resizes to 1600x1200 with the Lanczos kernel and writes JPEG, so every finished
  // output can later be checked by its width.
  settings->Resize = true;
  settings->ResizeWidth = 1600;
  settings->ResizeHeight = 1200;
  settings->ResizeResamplerIndex = gfx::kLanczosKernelIndex;
  settings->OutputFormat = core::ofJPEG;
  settings->OutputFlags = 90;
  settings->WatermarkAlpha = 255;

  core::TBatchDriver driver(core::MultiThread21ThreadWorkerCallback);
  driver.Pool().ThreadCount = core::tcManual;
  driver.Pool().ThreadCountManual = 1;
  ui::TFormProcess window(driver);
  driver.Observer = &window;
  QTimer timer;
  timer.setInterval(33);
  QObject::connect(&timer, &QTimer::timeout, [&] { driver.Tick(); });
  timer.start();
  QVERIFY(driver.Process(inputs, f.Options(), settings));
  // The test waits until the first row is OK and the batch is still running, so the click below is
  // a real cancel in the middle of a batch.
  QTRY_VERIFY_WITH_TIMEOUT(driver.View().Rows[0].State == core::rsOk, 60000);
  QVERIFY(!driver.Finished());

  // During a run the button reads "Cancel"; clicking it hides the window and flags the driver as
  // cancelled at once, while the state reaches bsCanceled only through later Ticks.
  QTest::mouseClick(window.ButtonCancelDone, Qt::LeftButton);
  QVERIFY(!window.isVisible());  // "Cancel" closes the window at once
  QVERIFY(driver.Cancelled());
  // Cancel returns at once; the ticks finish the stop once the workers have ended.
  QTRY_COMPARE_WITH_TIMEOUT(driver.State(), core::bsCanceled, 20000);
  // The timer is stopped and one last Tick is run, so the window is compared with a view that can
  // no longer change.
  timer.stop();
  driver.Tick();
  ExpectShowsTheView(window, driver.View());
  QCOMPARE(window.LabelStatus->text(), QStringLiteral("Processing canceled."));
  QCOMPARE(window.ButtonCancelDone->text(), QStringLiteral("Close"));
  QVERIFY(!window.ActivityIndicator->Running());
  QVERIFY(!QApplication::overrideCursor());
  QVERIFY(window.LabelSummary->text().endsWith(QStringLiteral(" not processed")));

  // On disk: exactly the outputs of the rows that finished, each one whole; nothing half-written.
  std::vector<std::string> finished;
  // After a cancel, a row may only be OK, canceled or still waiting; an error here would mean the
  // cancel broke a job.
  for (const core::TBatchRow& row : driver.View().Rows) {
    QVERIFY(row.State == core::rsOk || row.State == core::rsCanceled ||
            row.State == core::rsWaiting);
    if (row.State == core::rsOk) finished.push_back(row.OutputFileName);
  }
  // Fewer finished rows than inputs proves the cancel actually stopped the batch early.
  QVERIFY(finished.size() < inputs.size());
  std::vector<std::string> present;
  for (const auto& entry : fs::directory_iterator(f.dir_ / "out"))
    present.push_back(entry.path().string());
  std::sort(present.begin(), present.end());
  std::sort(finished.begin(), finished.end());
  // Both lists are sorted and must be equal, so a job interrupted while saving cannot have left an
  // extra file in the output folder.
  QCOMPARE(present, finished);
  for (const std::string& file : finished) {
    gfx::Bitmap32 loaded;
    QVERIFY2(imageio::DecodeImageFile(file, loaded), file.c_str());
    // Each finished output decodes at the resize width of 1600, so it was written in full.
    QCOMPARE(loaded.Width(), 1600);
  }
  imageio::UnloadFreeImage();
}

void ProcessWindowTest::TitleBarCloseCancelsARunningBatch() {
  Fixture f;
  // `started` is incremented on the worker thread and read on the test thread, hence the atomic.
  std::atomic<int> started = 0;
  core::TBatchDriver driver(
      [&started](core::TBatchThread& thread, const std::shared_ptr<const core::TProcessSettings>&,
                 std::unique_ptr<core::TProcessItem>& job, std::unique_ptr<core::TProcessResult>&) {
        const int32_t id = job->ID;
        ++started;
        // The worker stays busy until the pool asks it to stop, then posts a canceled message and
        // leaves the result empty. With one thread, the second input never starts.
        while (!thread.Terminated())
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Post(thread, id, core::mtCanceled);
      });
  driver.Pool().ThreadCount = core::tcManual;
  driver.Pool().ThreadCountManual = 1;
  ui::TFormProcess window(driver);
  driver.Observer = &window;
  QVERIFY(driver.Process(f.Inputs({"a", "b"}), f.Options(),
                         std::make_shared<core::TProcessSettings>()));
  // The close must hit a running batch, so the test waits until the first job is inside the
  // worker.
  QTRY_COMPARE(started.load(), 1);
  QTimer timer;  // the main window's, which finishes a stop
  timer.setInterval(33);
  QObject::connect(&timer, &QTimer::timeout, [&] { driver.Tick(); });
  timer.start();
  // close() goes the same way as the title-bar close: the window hides at once and the driver is
  // cancelled. The stop completes only after the worker returns and a Tick sees it.
  window.close();
  QVERIFY(!window.isVisible());
  QVERIFY(driver.Cancelled());
  QTRY_COMPARE_WITH_TIMEOUT(driver.State(), core::bsCanceled, 20000);
  QCOMPARE(window.LabelStatus->text(), QStringLiteral("Processing canceled."));
  QVERIFY(!QApplication::overrideCursor());
}

void ProcessWindowTest::ErrorsAreShownInABox() {
  Fixture f;
  core::TBatchDriver driver(ScriptedWorker({}));
  ui::TFormProcess window(driver);
  driver.Observer = &window;
  auto settings = std::make_shared<core::TProcessSettings>();
  settings->Watermark = true;
  settings->ApplyWatermarkImage = true;
  // A watermark image is asked for, but the file name is the "Select..." text; the driver rejects
  // this as no image chosen.
  settings->WatermarkPictureFileName = "Select...";
  QString shown;
  // The box is modal and blocks inside Process, so this zero-delay timer fires from the box's own
  // event loop, reads its text and accepts it. If no modal box is active, `shown` stays empty and
  // the comparison below fails.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    shown = box->text();
    box->accept();
  });
  // A rejected batch returns false and never shows the window.
  QVERIFY(!driver.Process(f.Inputs({"a"}), f.Options(), settings));
  QCOMPARE(shown, QStringLiteral("Error: You have selected to use a watermark image but no image "
                                 "has been specified!\nPlease specify a watermark image first!"));
  QVERIFY(!window.isVisible());
}

// A row with a reason: the reason is its tool tip (checked once the rows carry one).
template <class Row>
void ExpectMessageAsToolTip(Row row) {
  // The requires expression lets the body compile only when the row type has a Message member;
  // otherwise the call does nothing. The row is passed by value, so setting Message leaves the
  // caller's row untouched.
  if constexpr (requires { row.Message; }) {
    row.Message = "Cannot decode the picture";
    QCOMPARE(ui::TFormProcess::RowToolTip(row), QStringLiteral("Cannot decode the picture"));
    ui::TProgressListModel model;
    model.Reset({row});
    // The message is the tooltip of every one of the four cells, not only the status cell.
    for (int c = 0; c < 4; ++c)
      QCOMPARE(model.index(0, c).data(Qt::ToolTipRole).toString(),
               QStringLiteral("Cannot decode the picture"));
  }
}

void ProcessWindowTest::RowToolTipIsTheRowsMessage() {
  core::TBatchRow row;
  row.FileName = "/p/a.jpg";
  row.Status = "Error.";
  // With no message the tooltip is an empty string, and the model returns an invalid QVariant for
  // the tooltip role rather than an empty text.
  QCOMPARE(ui::TFormProcess::RowToolTip(row), QString());
  ui::TProgressListModel model;
  model.Reset({row});
  QVERIFY(!model.index(0, 1).data(Qt::ToolTipRole).isValid());
  ExpectMessageAsToolTip(row);
}

void ProcessWindowTest::ChangedRowsScrollIntoView() {
  Fixture f;
  std::vector<std::string> names;
  // Not "p" + std::to_string(i): GCC 12 at -O3 warns falsely inside that operator+
  // (-Wstringop-overflow).
  for (int i = 0; i < 80; ++i)
    names.push_back(QStringLiteral("p%1.png").arg(i).toStdString());
  core::TBatchDriver driver(ScriptedWorker({}));
  driver.Pool().ThreadCount = core::tcManual;
  driver.Pool().ThreadCountManual = 1;  // rows finish in order: the last one last
  ui::TFormProcess window(driver);
  driver.Observer = &window;
  QVERIFY(driver.Process(f.Inputs(names), f.Options(), std::make_shared<core::TProcessSettings>()));
  // The window must be exposed so that the viewport and the row rectangles have their real
  // geometry.
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  const QAbstractItemModel* model = window.ListViewProgress->model();
  const QRect viewport = window.ListViewProgress->viewport()->rect();
  // 80 rows cannot fit: at the start, row 0 lies fully inside the viewport and row 79 lies
  // entirely outside it.
  QVERIFY(viewport.contains(window.ListViewProgress->visualRect(model->index(0, 0))));
  QVERIFY(!viewport.intersects(window.ListViewProgress->visualRect(model->index(79, 0))));
  const auto deadline = QDeadlineTimer(20000);
  // The driver is run by hand instead of by a timer: Tick, WaitForTick, then processEvents so the
  // view can scroll and repaint. The deadline caps the loop at 20 s.
  while (!driver.Finished() && !deadline.hasExpired()) {
    driver.Tick();
    driver.WaitForTick();
    QCoreApplication::processEvents();
  }
  QVERIFY(driver.Finished());
  // The viewport rect was taken before the loop and the window is not resized, so the same rect
  // now has to contain the last row.
  QVERIFY(viewport.contains(window.ListViewProgress->visualRect(model->index(79, 0))));
}

void ProcessWindowTest::IndicatorsDrawTheirState() {
  ui::TCircularProgress ring;
  ring.SetMaximum(8);
  ring.SetValue(2);
  // 2 of a maximum of 8 is 25%.
  QCOMPARE(ring.Percent(), 25);
  QCOMPARE(ring.Text(), QStringLiteral("25%"));
  QImage image(ring.size(), QImage::Format_ARGB32);
  image.fill(Qt::white);
  ring.render(&image);
  // Clockwise from twelve o'clock: an eighth of the way round is filled, half-way is not.
  const QColor highlight = ring.palette().color(QPalette::Highlight);
  // For the 117-pixel ring the centre is 58.5 and the radius 55.5, three pixels in from the edge.
  // The 45° sample is about (58.5 + 39.2, 58.5 - 39.2), so pixel (97, 19). The 180° sample is
  // pixel (58, 114). A 25% arc covers the first but not the second.
  const double centre = 117 / 2.0, radius = centre - 3;
  const QColor at_45 =
      image.pixelColor(int(centre + radius * 0.7071), int(centre - radius * 0.7071));
  const QColor at_180 = image.pixelColor(int(centre), int(centre + radius));
  QCOMPARE(at_45, highlight);
  QVERIFY(at_180 != highlight);
  // A value of 99 over a maximum of 8 is clamped to 100%.
  ring.SetValue(99);  // above the maximum: full, not more
  QCOMPARE(ring.Percent(), 100);
  // A zero maximum yields 0% rather than a percentage of nothing.
  ring.SetMaximum(0);
  QCOMPARE(ring.Percent(), 0);

  ui::TGearIndicator gears;
  QVERIFY(!gears.Running());
  gears.Start();
  // The angle advances only while the indicator's timer runs; QTRY waits for the first step.
  QTRY_VERIFY(gears.Angle() > 0);
  gears.Stop();
  const qreal stopped = gears.Angle();
  QVERIFY(!gears.Running());
  // A stopped QTimer never fires again; a timer started after the stop has fired by the time a
  // tick already queued would have been delivered.
  QTimer marker;
  marker.setSingleShot(true);
  QSignalSpy fired(&marker, &QTimer::timeout);
  marker.start(0);
  // Waits up to 20 s for the marker; once it has fired, an unchanged angle shows that no tick
  // arrived after Stop.
  QVERIFY(fired.wait(20000));
  QCOMPARE(gears.Angle(), stopped);
}

void ProcessWindowTest::RendersTheScreenshots() {
  // QUILLMARK_SCREENSHOT_DIR keeps the pictures for a look; otherwise they go to a scratch folder.
  testsupport::ScratchDir scratch;
  // The environment variable, when set, names a folder that outlives the test; otherwise the
  // images land in the scratch folder, which is removed afterwards.
  const QString dir = qEnvironmentVariableIsSet("QUILLMARK_SCREENSHOT_DIR")
                          ? qEnvironmentVariable("QUILLMARK_SCREENSHOT_DIR")
                          : QString::fromStdString(scratch.path().string());
  QVERIFY(ui::RenderBatchWindowScreenshots(dir));
  // Both process-window images must be at least the window's design size of 836x568; the overwrite
  // dialog needs at least 300x150.
  const QSize minimum[] = {QSize(836, 568), QSize(836, 568), QSize(300, 150)};
  const char* names[] = {"process-running.png", "process-done.png", "overwrite.png"};
  for (int i = 0; i < 3; ++i) {
    const QImage image(dir + "/" + names[i]);
    QVERIFY2(!image.isNull(), names[i]);
    QVERIFY2(image.width() >= minimum[i].width() && image.height() >= minimum[i].height(),
             names[i]);
  }
  // Rendering the running state must not leave its busy cursor set.
  QVERIFY(!QApplication::overrideCursor());
}

QTEST_MAIN(ProcessWindowTest)
#include "process_window_test.moc"
