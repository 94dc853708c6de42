/*
 * Renders the batch window twice, mid-run and finished, and then the overwrite question into PNGs,
 * using a batch driver whose worker follows a script instead of doing real work. The worker looks
 * up its row in kRows by job ID and posts stage messages. Rows marked hold wait until the shared
 * `release` flag is set. The driver's clock is a captured time point that is advanced by hand.
 * PumpUntil ticks the driver and Qt's event loop until a condition on the view's rows holds, and
 * only then is the window grabbed.
 */
#include "ui/tools/batch_screenshots.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QTableView>
#include <QTemporaryDir>

#include "core/batch_driver.h"
#include "ui/overwrite_window.h"
#include "ui/process_window.h"

namespace ui {

namespace {

// What the scripted worker does with one row of the screenshot batch.
struct TScriptedRow {
  const char* name;
  core::TProcessSuccess success;
  int64_t old_size;
  int64_t new_size;
  bool hold;  // stays at a stage until released
};

// Sends one stage message for the job through its worker thread; the driver turns these into each
// row's status text.
void PostStage(core::TBatchThread& thread, int32_t id, core::TMessageType type) {
  auto message = std::make_unique<core::TProcessMessage>();
  message->ID = id;
  message->MessageType = type;
  thread.SendMessage(std::move(message));
}

// Gives up and returns false after 20 s of real time. Each pass lets the driver collect worker
// messages and Qt repaint. The final processEvents makes the last state visible before any grab.
template <class Pred>
bool PumpUntil(core::TBatchDriver& driver, Pred done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    driver.Tick();
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  QCoreApplication::processEvents();
  return true;
}

bool SaveGrab(QWidget& window, const QString& file) {
  QCoreApplication::processEvents();
  return window.grab().save(file, "PNG");
}

}  // namespace

bool RenderBatchWindowScreenshots(const QString& dir) {
  namespace fs = std::filesystem;
  // Fails early if the output folder cannot be made or no scratch folder is available for the
  // batch output.
  if (!QDir().mkpath(dir)) return false;
  QTemporaryDir scratch;
  if (!scratch.isValid()) return false;

  // Indexed by job ID: the worker reads kRows[job->ID], so `files` below must keep this order.
  static const TScriptedRow kRows[] = {
      {"IMG_0412.JPG", core::psOk, 3'412'034, 612'877, false},
      {"IMG_0413.JPG", core::psOk, 3'208'551, 587'102, false},
      {"IMG_0414.JPG", core::psOk, 2'970'113, 548'960, false},
      {"IMG_0415 (broken copy).JPG", core::psError, 200'000, -1, false},
      {"IMG_0416.JPG", core::psOk, 3'604'770, 640'311, false},
      {"IMG_0417.JPG", core::psOk, 3'300'000, 600'000, false},  // its output exists: kept
      {"DSC_2231.NEF.tif", core::psOk, 36'481'220, 702'114, true},
      {"IMG_0418.JPG", core::psEXIFError, 3'051'900, 571'488, true},
      {"IMG_0419.JPG", core::psOk, 3'377'412, 603'950, false},
      {"IMG_0420.JPG", core::psOk, 3'190'004, 590'217, false},
      {"IMG_0421.JPG", core::psOk, 3'288'125, 598'002, false},
      {"Panorama Jökulsárlón.jpg", core::psOk, 9'812'330, 1'402'556, false},
  };
  // Index of IMG_0417.JPG, whose output file is written before the batch starts.
  constexpr int32_t kKept = 5;
  std::vector<std::string> files;
  for (const TScriptedRow& row : kRows)
    files.push_back(std::string("/home/anna/Pictures/Iceland 2026/") + row.name);

  core::TBatchListOptions options;
  options.OutputFolder = (fs::path(scratch.path().toStdString()) / "Iceland 2026 (web)").string();
  fs::create_directories(options.OutputFolder);
  const std::string kept_output = options.OutputFolder + "/IMG_0417.jpg";
  // The output exists before the batch runs, so AskOverwrite is consulted for this row and keeps
  // it.
  std::ofstream(kept_output) << std::string(598'004, 'x');

  // Written by the UI thread and polled by the worker threads, hence atomic.
  std::atomic<bool> release = false;
  core::TBatchDriver driver([&release](core::TBatchThread& thread,
                                       const std::shared_ptr<const core::TProcessSettings>&,
                                       std::unique_ptr<core::TProcessItem>& job,
                                       std::unique_ptr<core::TProcessResult>& results) {
    const int32_t id = job->ID;
    const TScriptedRow& row = kRows[id];
    PostStage(thread, id, core::mtLoadingEXIF);
    // Only row 6 posts mtLoadingPicture, so the two held rows end up showing different statuses.
    PostStage(thread, id, id == 6 ? core::mtLoadingPicture : core::mtResizeing);
    if (row.hold) {
      // Polls every 2 ms. A terminated thread posts mtCanceled and returns without setting
      // `results`.
      while (!release && !thread.Terminated())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (thread.Terminated()) return PostStage(thread, id, core::mtCanceled);
    }
    PostStage(thread, id, core::mtSaving);
    auto result = std::make_unique<core::TProcessResult>();
    result->ID = id;
    result->Success = row.success;
    result->OldFileSize = row.old_size;
    result->NewFileSize = row.new_size;
    results = std::move(result);
  });
  driver.Pool().ThreadCount = core::tcManual;
  // With two workers, rows 6 and 7 holding takes up both of them, so rows 8 and later stay
  // waiting.
  driver.Pool().ThreadCountManual = 2;
  // A steady clock 27 s after the start gives a plausible estimate.
  auto now = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
  // `now` is captured by reference, so the later += steps move the driver's time without any real
  // wait.
  driver.Clock = [&now] { return now; };
  driver.AskOverwrite = [](const core::TOverwriteQuestion&) { return core::oaKeep; };

  bool ok = true;
  {
    TFormProcess window(driver);
    driver.Observer = &window;
    auto settings = std::make_shared<core::TProcessSettings>();
    // No screenshots are made if the driver refuses to start the batch.
    if (!driver.Process(files, options, settings)) return false;
    now += std::chrono::seconds(27);
    // Rows 0-5 finished (one kept), 6 and 7 held at a stage, the rest waiting.
    ok = PumpUntil(driver, [&] {
      const auto& rows = driver.View().Rows;
      for (int32_t i = 0; i < 6; ++i)
        if (i != kKept && rows[static_cast<size_t>(i)].State < core::rsOk) return false;
      return rows[6].State == core::rsWorking && rows[7].State == core::rsWorking &&
             rows[6].Status == "Loading picture..." && rows[7].Status == "Resizing picture...";
    });
    window.ListViewProgress->scrollToTop();
    // The grab comes before `&& ok`, so it still runs when an earlier step failed.
    ok = SaveGrab(window, dir + QStringLiteral("/process-running.png")) && ok;

    // Release comes before pumping, so the held rows can complete and Finished() can become true.
    release = true;
    now += std::chrono::seconds(31);
    ok = PumpUntil(driver, [&] { return driver.Finished(); }) && ok;
    window.ListViewProgress->scrollToTop();
    ok = SaveGrab(window, dir + QStringLiteral("/process-done.png")) && ok;
    window.hide();
  }

  // The question is built from the kept row's names and grabbed without running it modally.
  TFormOverwriteRequester question;
  core::TOverwriteQuestion q;
  q.FileName = "IMG_0417.jpg";
  q.OutputFileName = kept_output;
  q.InputFileName = files[kKept];
  question.SetQuestion(q);
  question.show();
  ok = SaveGrab(question, dir + QStringLiteral("/overwrite.png")) && ok;
  question.hide();
  return ok;
}

}  // namespace ui
