/*
 * Exercises the batch driver with fake worker callbacks in place of the image pipeline. Each test
 * configures the driver (pool thread count, observer, overwrite question, clock) before calling
 * Process with inputs, list options and shared settings, then calls Tick until a predicate holds
 * and checks the view, the counts and what the recording observer saw. Workers run on pool threads
 * and report back by posting stage messages through SendMessage and by setting the result out
 * parameter, which the ticks turn into row changes. Cancels, repeated Process calls, output
 * collisions and thrown exceptions show how rows and the batch end.
 */
#include "core/batch_driver.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.h"
#include "common/helpers.h"
#include "imageio/freeimage_guard.h"
#include "tests/support/latch.h"
#include "tests/support/testdata.h"

namespace fs = std::filesystem;

namespace {

using core::TBatchDriver;
using core::TProcessItem;
using core::TProcessMessage;
using core::TProcessResult;
using Params = std::shared_ptr<const core::TProcessSettings>;

// What the fake pipeline reports for a job.
struct FakeOutcome {
  // The defaults describe an OK row that shrank from 1000 to 800 bytes; a size of -1 shows as n/a
  // in the tests below.
  core::TProcessSuccess success = core::psOk;
  int64_t old_size = 1000;
  int64_t new_size = 800;
  // Both end up in the row's Message: the warning alone when there is no message, otherwise after
  // "; warning: ".
  std::string message = "";
  std::string warning = "";
};

// Builds a stage message for row id and hands its ownership to the thread; the row's status
// changes when a tick picks it up.
void Post(core::TBatchThread& thread, int32_t id, core::TMessageType type) {
  auto message = std::make_unique<TProcessMessage>();
  message->ID = id;
  message->MessageType = type;
  thread.SendMessage(std::move(message));
}

// A worker that posts two stages and a result, like a copied file.
core::TBatchWorkerCallback FakeWorker(std::map<int32_t, FakeOutcome> outcomes = {}) {
  // Captures the outcome map by value, so each call looks up its own job ID; an ID not in the map
  // gets FakeOutcome's defaults.
  return [outcomes](core::TBatchThread& thread, const Params&, std::unique_ptr<TProcessItem>& job,
                    std::unique_ptr<TProcessResult>& results) {
    const auto& item = *job;
    Post(thread, item.ID, core::mtLoadingEXIF);
    Post(thread, item.ID, core::mtSaving);
    const auto found = outcomes.find(item.ID);
    const FakeOutcome outcome = found == outcomes.end() ? FakeOutcome{} : found->second;
    auto result = std::make_unique<TProcessResult>();
    result->ID = item.ID;
    result->Success = outcome.success;
    result->OldFileSize = outcome.old_size;
    result->NewFileSize = outcome.new_size;
    result->Message = outcome.message;
    result->Warning = outcome.warning;
    // Setting the out parameter is how a finished job reports; BlockingWorker leaves it empty and
    // reports no result.
    results = std::move(result);
  };
}

// A worker that holds every job until its worker is told to stop, then reports the cancel the
// way the pipeline does (no result). Counts the jobs it has started.
core::TBatchWorkerCallback BlockingWorker(std::atomic<int>* started) {
  return [started](core::TBatchThread& thread, const Params&, std::unique_ptr<TProcessItem>& job,
                   std::unique_ptr<TProcessResult>&) {
    const int32_t id = job->ID;
    Post(thread, id, core::mtLoadingEXIF);
    ++*started;
    // Polls every millisecond, so the job ends soon after the pool tells its thread to stop.
    while (!thread.Terminated())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The cancel arrives as a stage message with no result, so the row ends as Canceled.
    Post(thread, id, core::mtCanceled);
  };
}

// Records, per row, each status it passed through and its last message, plus each remaining-time
// text and error shown, so tests can check sequences as well as end states.
class RecordingObserver : public core::TBatchObserver {
 public:
  void RowsReset(const core::TBatchView&) override { ++resets; }
  void RowChanged(const core::TBatchView& view, int32_t row) override {
    // The driver passes the row number, so each call appends that row's current status in the
    // order of the changes.
    statuses[row].push_back(view.Rows[static_cast<size_t>(row)].Status);
    messages[row] = view.Rows[static_cast<size_t>(row)].Message;
  }
  void ViewChanged(const core::TBatchView& view) override {
    remaining_times.push_back(view.RemainingTime);
  }
  void ShowError(const std::string& text) override { errors.push_back(text); }

  int resets = 0;
  std::map<int32_t, std::vector<std::string>> statuses;
  std::map<int32_t, std::string> messages;  // each row's Message when it last changed
  std::vector<std::string> remaining_times;
  std::vector<std::string> errors;
};

// Ticks until `done` holds; the deadline only keeps a broken test from hanging.
template <class Pred>
bool TickUntil(TBatchDriver& driver, Pred done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The predicate is checked before the first tick, so a state already reached returns true
  // without ticking.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    driver.Tick();
    driver.WaitForTick();  // until a worker posts a result, at most one tick
  }
  return true;
}

using testsupport::Latch;

class BatchDriver : public ::testing::Test {
 protected:
  // Inputs under in/ are never created; the fake workers do not read them. out/ exists only once a
  // test or the driver makes it.
  void SetUp() override { fs::create_directory(dir_ / "in"); }

  // Input names in.../in; outputs go to .../out as .jpg.
  std::vector<std::string> Inputs(const std::vector<std::string>& names) {
    std::vector<std::string> files;
    for (const std::string& name : names)
      files.push_back((dir_ / "in" / name).string());
    return files;
  }
  void Touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    // Writes one byte atomically after making the parents; an output file already present is what
    // makes the driver ask about overwriting.
    ASSERT_TRUE(common::WriteFileAtomically(path.string(), "x", 1));
  }
  core::TBatchListOptions Options() {
    core::TBatchListOptions options;
    options.OutputFolder = (dir_ / "out").string();
    // RenameFiles is left as it is, and outputs keep the input's stem with .jpg, as out/a.jpg in
    // the first test shows.
    options.FileNameTemplate = "{o}_{n}{e}";
    return options;
  }
  static std::shared_ptr<const core::TProcessSettings> Settings() {
    return std::make_shared<core::TProcessSettings>();
  }

  testsupport::ScratchDir dir_;
  RecordingObserver observer_;
};

TEST_F(BatchDriver, KeptRowShowsCanceledAtOnceAndTheOthersFinish) {
  // Only b's output exists, so exactly one question is asked, about b.jpg.
  Touch(dir_ / "out/b.jpg");
  TBatchDriver driver(FakeWorker());
  driver.Observer = &observer_;
  std::vector<core::TOverwriteQuestion> asked;
  driver.AskOverwrite = [&](const core::TOverwriteQuestion& q) {
    asked.push_back(q);
    return core::oaKeep;
  };
  // The kept row is settled inside Process, so its status and the done count are already set
  // before any tick.
  ASSERT_TRUE(driver.Process(Inputs({"a.png", "b.png", "c.png"}), Options(), Settings()));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].FileName, "b.jpg");

  const core::TBatchView& view = driver.View();
  EXPECT_EQ(observer_.resets, 1);
  EXPECT_TRUE(view.WindowVisible);
  EXPECT_EQ(view.PictureCount, "3");
  EXPECT_EQ(view.Rows[1].Status, "Canceled.") << "before any tick";
  EXPECT_EQ(view.Rows[1].State, core::rsKept);
  // A kept row counts as done at once: one of three, which also sets the progress value to 1.
  EXPECT_EQ(driver.ProcessDoneCount(), 1);
  EXPECT_EQ(view.ProgressValue, 1);
  // The button still reads Cancel while two rows are queued.
  EXPECT_EQ(view.ButtonCaption, "Cancel");

  ASSERT_TRUE(TickUntil(driver, [&] { return driver.Finished(); }));
  EXPECT_EQ(view.Rows[0].Status, "OK");
  EXPECT_EQ(view.Rows[2].Status, "OK");
  EXPECT_EQ(view.Rows[0].OutputFileName, (dir_ / "out/a.jpg").string());
  EXPECT_EQ(view.ButtonCaption, "Done");
  EXPECT_EQ(view.Status, "Done.");
  // With each row finished the estimate reads zero and nothing is left.
  EXPECT_EQ(view.RemainingTime, "00:00:00");
  EXPECT_EQ(view.PicturesRemaining, "0");
  EXPECT_FALSE(view.BusyCursor);
  EXPECT_FALSE(view.ActivityRunning);
  const core::TBatchCounts counts = driver.Counts();
  EXPECT_EQ(counts.Ok, 2);
  EXPECT_EQ(counts.Kept, 1);
  // The row went through the stages in order.
  EXPECT_EQ(observer_.statuses[0],
            (std::vector<std::string>{"Loading EXIF...", "Saving picture...", "OK"}));

  EXPECT_TRUE(driver.CancelDoneClick()) << "\"Done\" closes the window";
  EXPECT_FALSE(view.WindowVisible);
}

TEST_F(BatchDriver, KeepAllAtTheFirstQuestionQueuesNothing) {
  // All three outputs exist; Keep all at the first question settles every row, so no second
  // question is asked and nothing reaches the pool.
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
    Touch(dir_ / "out" / name);
  std::atomic<int> jobs = 0;
  // Counts any job that does start, to show none did even after a tick.
  TBatchDriver driver([&](core::TMultiThreadThread&, const Params&, std::unique_ptr<TProcessItem>&,
                          std::unique_ptr<TProcessResult>&) { ++jobs; });
  int questions = 0;
  driver.AskOverwrite = [&](const core::TOverwriteQuestion&) {
    ++questions;
    return core::oaKeepAll;
  };
  ASSERT_TRUE(driver.Process(Inputs({"a.png", "b.png", "c.png"}), Options(), Settings()));
  EXPECT_EQ(questions, 1);
  EXPECT_EQ(driver.Pool().WorkLeft(), 0u) << "no job was queued";
  const core::TBatchView& view = driver.View();
  for (const core::TBatchRow& row : view.Rows)
    EXPECT_EQ(row.Status, "Canceled.");
  // With nothing processed the button reads Close rather than Done.
  EXPECT_EQ(view.ButtonCaption, "Close");
  EXPECT_FALSE(view.BusyCursor);
  // The status label and the indicator are left as they are.
  EXPECT_EQ(view.Status, "Processing images...");
  EXPECT_TRUE(view.ActivityRunning);
  EXPECT_TRUE(driver.Finished());
  // A tick after the finish must not start anything.
  driver.Tick();
  EXPECT_EQ(jobs, 0);
  EXPECT_TRUE(driver.CancelDoneClick());
}

TEST_F(BatchDriver, SizeAndChangeTexts) {
  // Each row pairs a status with old and new sizes: -1 on either side makes the change n/a, and an
  // old size of 0 leaves only the percentage n/a.
  const std::map<int32_t, FakeOutcome> outcomes = {
      {0, {core::psOk, 1000, 800}},     {1, {core::psError, 1000, 2000}},
      {2, {core::psEXIFError, 0, 500}}, {3, {core::psOk, -1, 500}},
      {4, {core::psError, 1000, -1}},   {5, {core::psOk, 8, 1}},
      {6, {core::psOk, 8, 3}},          {7, {core::psOk, 3 << 20, 3 << 20}},
  };
  TBatchDriver driver(FakeWorker(outcomes));
  ASSERT_TRUE(
      driver.Process(Inputs({"0", "1", "2", "3", "4", "5", "6", "7"}), Options(), Settings()));
  ASSERT_TRUE(TickUntil(driver, [&] { return driver.Finished(); }));
  const auto& rows = driver.View().Rows;
  // Row 1: 2000 against 1000 is +1000 bytes at 200%, shown although the row failed; row 7: 3<<20
  // bytes is 3.00 MB both ways, so +0 at 100%.
  const struct {
    const char* status;
    std::string size;
    std::string change;
  } expected[] = {
      {"OK", common::FormatSize(800), "-" + common::FormatSize(200) + "  (80%)"},
      {"Error.", common::FormatSize(2000), "+1000 Byte  (200%)"},
      {"EXIF error.", "500 Byte", "+500 Byte  (n/a)"},
      {"OK", "500 Byte", "n/a"},
      {"Error.", "n/a", "n/a"},
      {"OK", "1 Byte", "-7 Byte  (12%)"},  // 12.5 rounds to even
      {"OK", "3 Byte", "-5 Byte  (38%)"},  // 37.5 rounds to even
      {"OK", "3.00 MB", "+0 Byte  (100%)"},
  };
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].Status, expected[i].status);
    EXPECT_EQ(rows[i].Size, expected[i].size);
    EXPECT_EQ(rows[i].Change, expected[i].change);
  }
  // Only rows with both sizes known count: -200 + 1000 + 500 - 7 - 5 + 0.
  EXPECT_EQ(driver.StorageChangeTotal(), 1288);
  EXPECT_EQ(driver.View().StorageSpaceChange, "+" + common::FormatSize(1288));
  const core::TBatchCounts counts = driver.Counts();
  // Counts follow Success alone: five psOk, two psError, one psEXIFError.
  EXPECT_EQ(counts.Ok, 5);
  EXPECT_EQ(counts.Errors, 2);
  EXPECT_EQ(counts.EXIFErrors, 1);
}

TEST_F(BatchDriver, StorageLabelShowsASaving) {
  // A shrinking batch shows its total with a minus sign where a growing one shows plus.
  TBatchDriver driver(FakeWorker({{0, {core::psOk, 1000, 800}}}));
  ASSERT_TRUE(driver.Process(Inputs({"a.png"}), Options(), Settings()));
  ASSERT_TRUE(TickUntil(driver, [&] { return driver.Finished(); }));
  EXPECT_EQ(driver.View().Rows[0].Change, "-" + common::FormatSize(200) + "  (80%)");
  EXPECT_EQ(driver.View().StorageSpaceChange, "-" + common::FormatSize(200));
}

TEST(SizePercentage, RoundsHalvesToEven) {
  // The first argument is taken as a percentage of the second, and exact halves round to the even
  // neighbor.
  EXPECT_EQ(core::SizePercentage(800, 1000), 80);
  EXPECT_EQ(core::SizePercentage(1, 8), 12);  // 12.5
  EXPECT_EQ(core::SizePercentage(3, 8), 38);  // 37.5
  EXPECT_EQ(core::SizePercentage(5, 8), 62);  // 62.5
  EXPECT_EQ(core::SizePercentage(1, 3), 33);  // 33.3
  EXPECT_EQ(core::SizePercentage(2, 3), 67);  // 66.7
  EXPECT_EQ(core::SizePercentage(0, 5), 0);
  EXPECT_EQ(core::SizePercentage(INT64_MAX / 2, INT64_MAX), 50) << "no overflow on the way";
  EXPECT_EQ(core::ChangeText(0), "+0 Byte");
  // Zero carries a + sign, and -1536 bytes is 1.5 KB printed with two decimals.
  EXPECT_EQ(core::ChangeText(-1536), "-1.50 KB");
}

TEST_F(BatchDriver, RemainingTimeFollowsTheFractionDone) {
  // The fake clock stands still, so the estimate depends only on the fraction of rows done.
  auto now = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
  TBatchDriver driver(FakeWorker());
  driver.Observer = &observer_;
  driver.Clock = [&] { return now; };
  // One thread lets the rows finish one at a time, giving four distinct fractions.
  driver.Pool().ThreadCount = core::tcManual;
  driver.Pool().ThreadCountManual = 1;
  ASSERT_TRUE(driver.Process(Inputs({"a", "b", "c", "d"}), Options(), Settings()));
  // Before any row finishes there is no rate to estimate from.
  EXPECT_EQ(driver.View().RemainingTime, "Calculating...");
  EXPECT_EQ(driver.View().StorageSpaceChange, "Calculating...");
  now += std::chrono::seconds(10);
  // Only estimates made during the ticks are compared.
  observer_.remaining_times.clear();
  ASSERT_TRUE(TickUntil(driver, [&] { return driver.Finished(); }));
  // With the clock standing at 10 s: 10/0.25-10, 10/0.5-10, 10/0.75-10, then done.
  EXPECT_EQ(observer_.remaining_times,
            (std::vector<std::string>{"00:00:30", "00:00:10", "00:00:03", "00:00:00"}));
}

TEST_F(BatchDriver, EveryStageHasItsText) {
  // The worker posts every stage from mtLoadingEXIF to mtCanceled in order, then messages the
  // driver must ignore, then an OK result.
  TBatchDriver driver([](core::TBatchThread& thread, const Params&,
                         std::unique_ptr<TProcessItem>& job,
                         std::unique_ptr<TProcessResult>& results) {
    const int32_t id = job->ID;
    // Loops over the enum's numeric range, so a stage added between the two ends needs its text in
    // the expected list below.
    for (int type = core::mtLoadingEXIF; type <= core::mtCanceled; ++type)
      Post(thread, id, static_cast<core::TMessageType>(type));
    Post(thread, id, static_cast<core::TMessageType>(42));  // unknown: changes nothing
    Post(thread, id + 100, core::mtSaving);                 // no such row: ignored
    Post(thread, -1, core::mtSaving);                       // nor this one
    auto result = std::make_unique<TProcessResult>();
    result->ID = id;
    result->Success = core::psOk;
    results = std::move(result);
  });
  driver.Observer = &observer_;
  ASSERT_TRUE(driver.Process(Inputs({"a.png"}), Options(), Settings()));
  ASSERT_TRUE(TickUntil(driver, [&] { return driver.Finished(); }));
  // The unknown type and the stray IDs add no entries, so nothing appears between "Canceled." and
  // "OK".
  EXPECT_EQ(observer_.statuses[0],
            (std::vector<std::string>{"Loading EXIF...", "Loading picture...", "Changing EXIF...",
                                      "Changing picture orientation...", "Resizing picture...",
                                      "Watermarking picture...", "Saving picture...", "Canceled.",
                                      "OK"}));
}

TEST_F(BatchDriver, CancelMidBatchStopsWorkersAndDropsQueuedJobs) {
  // Five jobs on two threads: both threads block in their first job, leaving three queued.
  std::atomic<int> started = 0;
  TBatchDriver driver(BlockingWorker(&started));
  driver.Pool().ThreadCount = core::tcManual;
  driver.Pool().ThreadCountManual = 2;
  ASSERT_TRUE(driver.Process(Inputs({"0", "1", "2", "3", "4"}), Options(), Settings()));
  // Waits until both workers are inside a job, so the cancel meets running and queued work.
  ASSERT_TRUE(TickUntil(driver, [&] { return started == 2; }));
  EXPECT_TRUE(driver.CancelDoneClick()) << "\"Cancel\" closes the window at once";
  const core::TBatchView& view = driver.View();
  // The click returns in Stopping, with the window hidden and the queue emptied, while both
  // workers are still inside their jobs.
  EXPECT_EQ(driver.State(), core::bsStopping);
  EXPECT_FALSE(view.WindowVisible);
  EXPECT_FALSE(view.BusyCursor);
  EXPECT_TRUE(driver.Cancelled());
  EXPECT_FALSE(driver.Pool().Active()) << "the workers were told to stop";
  EXPECT_EQ(driver.Pool().WorkMessageQueue().Count(), 0);
  EXPECT_TRUE(driver.CancelDoneClick()) << "a second click only closes";

  // The ticks complete the stop once the workers have ended, with their cancel messages.
  ASSERT_TRUE(TickUntil(driver, [&] { return driver.State() == core::bsCanceled; }));
  EXPECT_EQ(view.Status, "Processing canceled.");
  EXPECT_EQ(view.ButtonCaption, "Close");
  EXPECT_FALSE(view.ActivityRunning);
  EXPECT_EQ(driver.Pool().ThreadsStoppingCount(), 0);
  EXPECT_EQ(view.Rows[0].Status, "Canceled.");
  EXPECT_EQ(view.Rows[1].Status, "Canceled.");
  // The dropped jobs never started, so their rows stay Waiting and count as waiting, not canceled.
  for (size_t i = 2; i < 5; ++i)
    EXPECT_EQ(view.Rows[i].Status, "Waiting...");
  const core::TBatchCounts counts = driver.Counts();
  EXPECT_EQ(counts.Canceled, 2);
  EXPECT_EQ(counts.Waiting, 3);
  EXPECT_EQ(started, 2) << "no dropped job ever started";
  EXPECT_EQ(view.ButtonCaption, "Close");
}

TEST_F(BatchDriver, CancelAtTheQuestionEndsQueuingAndHidesTheWindow) {
  // All outputs exist; the first answer overwrites a.jpg so row 0 is queued, and the second answer
  // cancels at b.
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
    Touch(dir_ / "out" / name);
  std::atomic<int> started = 0;
  TBatchDriver driver(BlockingWorker(&started));
  std::vector<core::TOverwriteAnswer> answers = {core::oaOverwrite, core::oaCancel};
  size_t asked = 0;
  // Answers are taken from the list in order; a third question would find none.
  driver.AskOverwrite = [&](const core::TOverwriteQuestion&) { return answers.at(asked++); };
  ASSERT_TRUE(driver.Process(Inputs({"a.png", "b.png", "c.png"}), Options(), Settings()));
  EXPECT_EQ(asked, 2u);
  EXPECT_TRUE(driver.Cancelled());
  EXPECT_EQ(driver.State(), core::bsStopping);
  EXPECT_FALSE(driver.View().WindowVisible);
  EXPECT_FALSE(driver.View().BusyCursor);
  EXPECT_FALSE(driver.Pool().Active());
  EXPECT_EQ(driver.Pool().WorkMessageQueue().Count(), 0);
  ASSERT_TRUE(TickUntil(driver, [&] { return driver.State() == core::bsCanceled; }));
  // The first job was either dropped unstarted or stopped; the others were never queued.
  EXPECT_TRUE(driver.View().Rows[0].Status == "Waiting..." ||
              driver.View().Rows[0].Status == "Canceled.");
  EXPECT_EQ(driver.View().Rows[1].Status, "Waiting...");
  EXPECT_EQ(driver.View().Rows[2].Status, "Waiting...");
}

TEST_F(BatchDriver, ChecksBeforeQueuing) {
  // Each refused Process shows one error through the observer and leaves the window hidden, no
  // rows reset and no output folder made.
  TBatchDriver driver(FakeWorker());
  driver.Observer = &observer_;
  auto settings = std::make_shared<core::TProcessSettings>();
  settings->Watermark = true;
  settings->ApplyWatermarkImage = true;
  // The text "Select..." is taken as no picture chosen, giving the first error below.
  settings->WatermarkPictureFileName = "Select...";
  EXPECT_FALSE(driver.Process(Inputs({"a.png"}), Options(), settings));
  settings->WatermarkPictureFileName = (dir_ / "missing.png").string();
  EXPECT_FALSE(driver.Process(Inputs({"a.png"}), Options(), settings));
  ASSERT_EQ(observer_.errors.size(), 2u);
  EXPECT_EQ(observer_.errors[0],
            "Error: You have selected to use a watermark image but no image has been "
            "specified!\r\nPlease specify a watermark image first!");
  EXPECT_EQ(observer_.errors[1],
            "Error: Watermark image:\r\n" + (dir_ / "missing.png").string() + "\r\nNot found!");
  EXPECT_FALSE(fs::exists(dir_ / "out")) << "nothing happens after a failed check";
  EXPECT_EQ(observer_.resets, 0);
  EXPECT_FALSE(driver.View().WindowVisible);

  // A folder named like the picture is not a picture; a file is.
  fs::create_directory(dir_ / "dir.png");
  settings->WatermarkPictureFileName = (dir_ / "dir.png").string();
  // A directory fails the check even though its name looks like a picture.
  EXPECT_FALSE(core::TBatchDriver::CheckWatermarkImageExists(*settings, nullptr));
  Touch(dir_ / "mark.png");
  settings->WatermarkPictureFileName = (dir_ / "mark.png").string();
  EXPECT_TRUE(core::TBatchDriver::CheckWatermarkImageExists(*settings, nullptr));
  // With the image part switched off the file name is not checked at all.
  settings->ApplyWatermarkImage = false;
  settings->WatermarkPictureFileName = "Select...";
  EXPECT_TRUE(core::TBatchDriver::CheckWatermarkImageExists(*settings, nullptr));

  // The output folder is made with its parents; one that cannot be made stops the batch.
  Touch(dir_ / "file");
  core::TBatchListOptions options = Options();
  options.OutputFolder = (dir_ / "file/sub").string();
  EXPECT_FALSE(driver.Process(Inputs({"a.png"}), options, Settings()));
  EXPECT_EQ(observer_.errors.back(), "Error: Creating folder:\r\n" + options.OutputFolder + "\r\n");
  // An empty output folder also fails, with nothing between the two breaks.
  options.OutputFolder = "";
  EXPECT_FALSE(driver.Process(Inputs({"a.png"}), options, Settings()));
  EXPECT_EQ(observer_.errors.back(), "Error: Creating folder:\r\n\r\n");
  const size_t errors = observer_.errors.size();
  options.OutputFolder = (dir_ / "x/y/z").string();
  EXPECT_TRUE(driver.Process(Inputs({"a.png"}), options, Settings()));
  EXPECT_TRUE(fs::is_directory(dir_ / "x/y/z"));
  options.OutputFolder = "/";  // exists: nothing to make, no error
  // An empty input list is accepted too.
  EXPECT_TRUE(driver.Process({}, options, Settings()));
  EXPECT_EQ(observer_.errors.size(), errors);
}

// What no file could satisfy is refused once, with the field and the reason, before any output.
TEST_F(BatchDriver, RefusesSettingsNoFileCanSatisfy) {
  // The image library must be loaded for these checks; if it cannot be, the test stops with the
  // library's own error.
  imageio::FreeImageGuard freeimage;
  ASSERT_TRUE(freeimage.Loaded()) << freeimage.error();
  TBatchDriver driver(FakeWorker());
  driver.Observer = &observer_;
  Touch(dir_ / "empty.png");
  // Each case changes fresh settings and options; only the start of the error is compared, since
  // what follows it differs by case.
  const struct {
    const char* name;
    void (*change)(core::TProcessSettings&, core::TBatchListOptions&, const fs::path& dir);
    std::string start_of_error;
  } cases[] = {
      {"copyright beyond ASCII",
       [](core::TProcessSettings& s, core::TBatchListOptions&, const fs::path&) {
         s.ChangeEXIF = s.EXIFChangeCopyright = true;
         s.EXIFCopyright = "\xC2\xA9 2024 Jane";
       },
       "Error: EXIF copyright: '\xC2\xA9' cannot be stored in the Exif copyright tag (ASCII only); "
       "write (c) or use only ASCII"},
      {"template with a folder",
       [](core::TProcessSettings&, core::TBatchListOptions& o, const fs::path&) {
         o.RenameFiles = true;
         o.FileNameTemplate = "../x_{n}";
       },
       "Error: File name template: '../x_{n}' contains '/'"},
      {"watermark picture that is no picture",
       [](core::TProcessSettings& s, core::TBatchListOptions&, const fs::path& dir) {
         s.Watermark = s.ApplyWatermarkImage = true;
         s.WatermarkPictureFileName = (dir / "empty.png").string();
       },
       "Error: Watermark picture " + (dir_ / "empty.png").string() + ": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto settings = std::make_shared<core::TProcessSettings>();
    core::TBatchListOptions options = Options();
    options.OutputFolder = (dir_ / "out").string();
    c.change(*settings, options, dir_.path());
    // Cleared per case so exactly one error per refused run is checked.
    observer_.errors.clear();
    EXPECT_FALSE(driver.Process(Inputs({"a.png"}), options, settings));
    ASSERT_EQ(observer_.errors.size(), 1u);
    EXPECT_EQ(observer_.errors[0].substr(0, c.start_of_error.size()), c.start_of_error)
        << observer_.errors[0];
    EXPECT_FALSE(fs::exists(dir_ / "out"));
    EXPECT_FALSE(driver.View().WindowVisible);
  }
}

TEST_F(BatchDriver, ProcessAgainStopsTheRunningBatch) {
  // A second Process during a running batch replaces it: the first batch's workers are told to
  // stop, its queued jobs are dropped and the new rows take over.
  std::atomic<int> started = 0;
  auto blocking = BlockingWorker(&started);
  auto quick = FakeWorker();
  // The settings object tells the fake pipeline which batch it serves.
  TBatchDriver driver([&](core::TBatchThread& thread, const Params& params,
                          std::unique_ptr<TProcessItem>& job,
                          std::unique_ptr<TProcessResult>& results) {
    // Dispatches on the settings each job carries, so jobs of the first batch block and those of
    // the second finish at once.
    if (params->EXIFAuthor == "first")
      blocking(thread, params, job, results);
    else
      quick(thread, params, job, results);
  });
  driver.Pool().ThreadCount = core::tcManual;
  driver.Pool().ThreadCountManual = 2;
  auto first = std::make_shared<core::TProcessSettings>();
  first->EXIFAuthor = "first";
  ASSERT_TRUE(driver.Process(Inputs({"0", "1", "2", "3"}), Options(), first));
  ASSERT_TRUE(TickUntil(driver, [&] { return started == 2; }));
  ASSERT_TRUE(driver.Process(Inputs({"x", "y"}), Options(), Settings()));
  // The driver now holds the second batch's settings, whose EXIFAuthor is empty.
  EXPECT_EQ(driver.Settings()->EXIFAuthor, "");
  EXPECT_EQ(driver.View().Rows.size(), 2u);
  EXPECT_EQ(driver.View().Rows[0].FileName, (dir_ / "in/x").string());
  ASSERT_TRUE(TickUntil(driver, [&] { return driver.Finished(); }));
  EXPECT_EQ(driver.View().Rows[0].Status, "OK");
  EXPECT_EQ(driver.View().Rows[1].Status, "OK");
  EXPECT_EQ(driver.View().ButtonCaption, "Done");
  EXPECT_EQ(started, 2) << "the first batch's queued jobs were dropped";
}

TEST_F(BatchDriver, RowsWritingTheSameFileRunOneAfterTheOther) {
  // a.png and other/a.tif both map to out/a.jpg; the second must wait until the first has written,
  // while an unrelated row runs.
  fs::create_directory(dir_ / "in/other");
  std::mutex mutex;
  std::condition_variable cv;
  bool release_first = false;
  std::atomic<bool> first_finished = false;
  std::atomic<bool> second_saw_first_finished = false;
  auto quick = FakeWorker();
  TBatchDriver driver([&](core::TBatchThread& thread, const Params& params,
                          std::unique_ptr<TProcessItem>& job,
                          std::unique_ptr<TProcessResult>& results) {
    const int32_t id = job->ID;
    if (id == 0) {
      std::unique_lock lock(mutex);
      // Row 0 is held until the test releases it, for at most twenty seconds.
      cv.wait_for(lock, std::chrono::seconds(20), [&] { return release_first; });
    }
    // Records whether row 0 had finished when row 1 began, which the end of the test requires.
    if (id == 1) second_saw_first_finished = first_finished.load();
    quick(thread, params, job, results);
    if (id == 0) first_finished = true;
  });
  driver.Pool().ThreadCount = core::tcManual;
  driver.Pool().ThreadCountManual = 2;
  std::vector<core::TOverwriteQuestion> asked;
  driver.AskOverwrite = [&](const core::TOverwriteQuestion& q) {
    asked.push_back(q);
    return core::oaOverwrite;
  };
  // Both become out/a.jpg.
  ASSERT_TRUE(driver.Process(Inputs({"a.png", "other/a.tif", "b.png"}), Options(), Settings()));
  ASSERT_EQ(asked.size(), 1u);
  // The question names the earlier row it collides with, ID 0; no file for it exists on disk in
  // this test.
  EXPECT_EQ(asked[0].CollidesWithID, 0);
  EXPECT_EQ(asked[0].FileName, "a.jpg");
  // Row 2 is unaffected and finishes while row 0 is held.
  ASSERT_TRUE(TickUntil(driver, [&] { return driver.View().Rows[2].State == core::rsOk; }));
  EXPECT_EQ(driver.View().Rows[1].Status, "Waiting...");
  {
    std::lock_guard lock(mutex);
    release_first = true;
  }
  cv.notify_all();
  ASSERT_TRUE(TickUntil(driver, [&] { return driver.Finished(); }));
  EXPECT_TRUE(second_saw_first_finished);
  EXPECT_EQ(driver.Counts().Ok, 3);
}

TEST_F(BatchDriver, QuestionsMayTickTheDriver) {
  // A window's modal question runs an event loop, and with it the 33 ms timer.
  Touch(dir_ / "out/c.jpg");
  TBatchDriver driver(FakeWorker());
  driver.Pool().ThreadCount = core::tcManual;
  driver.Pool().ThreadCountManual = 1;
  driver.AskOverwrite = [&](const core::TOverwriteQuestion&) {
    // A Process from inside the question is refused while the first batch is still queuing.
    EXPECT_FALSE(driver.Process(Inputs({"z"}), Options(), Settings())) << "no nested batch";
    // While c is being asked about, a and b are already queued; ticking here finishes both, and
    // the button stays Cancel because c is still open.
    EXPECT_TRUE(TickUntil(driver, [&] { return driver.ProcessDoneCount() == 2; }));
    EXPECT_EQ(driver.View().ButtonCaption, "Cancel");
    return core::oaKeep;
  };
  ASSERT_TRUE(driver.Process(Inputs({"a.png", "b.png", "c.png"}), Options(), Settings()));
  // After the Keep answer Process returns with the batch finished, as c was the only row left.
  EXPECT_TRUE(driver.Finished());
  EXPECT_EQ(driver.View().ButtonCaption, "Close") << "the last row to finish was a kept one";
  EXPECT_EQ(driver.View().Rows[0].Status, "OK");
  EXPECT_EQ(driver.View().Rows[2].Status, "Canceled.");
}

}  // namespace

namespace {

TEST_F(BatchDriver, ReasonsAndWarningsReachTheRowsAndTheObserver) {
  // Rows 0 to 3 carry reasons and warnings; row 4 has no entry in the map and so keeps an empty
  // message.
  TBatchDriver driver(FakeWorker({
      {0, {core::psError, 1000, -1, "cannot open file: No such file or directory"}},
      {1, {core::psEXIFError, 1000, 900, "cannot write Exif: too large"}},
      {2, {core::psOk, 1000, 800, "", "watermark not drawn: cannot decode picture: bad"}},
      {3, {core::psError, 1000, -1, "cannot write output: Permission denied", "late"}},
  }));
  driver.Observer = &observer_;
  ASSERT_TRUE(driver.Process(Inputs({"a", "b", "c", "d", "e"}), Options(), Settings()));
  ASSERT_TRUE(TickUntil(driver, [&] { return driver.State() == core::bsDone; }));
  const std::vector<std::string> expected = {
      "cannot open file: No such file or directory", "cannot write Exif: too large",
      "watermark not drawn: cannot decode picture: bad",
      "cannot write output: Permission denied; warning: late", ""};
  // A reason and a warning are joined with "; warning: "; a warning alone becomes the message
  // without changing an OK status.
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(driver.View().Rows[i].Message, expected[i]);
    EXPECT_EQ(observer_.messages[static_cast<int32_t>(i)], expected[i]);
  }
  EXPECT_EQ(driver.View().Rows[2].Status, "OK");
}

TEST_F(BatchDriver, WorkerFailureEndsItsRowAndTheBatchStillEnds) {
  // One of ten jobs runs out of memory without leaving a result.
  auto quick = FakeWorker();
  TBatchDriver driver([&](core::TBatchThread& thread, const Params& params,
                          std::unique_ptr<TProcessItem>& job,
                          std::unique_ptr<TProcessResult>& results) {
    // Throwing bad_alloc leaves no result; the driver ends the row as an error with its own
    // reason, and the other nine still finish.
    if (job->ID == 6) throw std::bad_alloc();
    quick(thread, params, job, results);
  });
  driver.Pool().ThreadCount = core::tcManual;
  // Three threads let other jobs run alongside the failing one.
  driver.Pool().ThreadCountManual = 3;
  driver.Observer = &observer_;
  std::vector<std::string> names;
  for (int i = 0; i < 10; ++i)
    names.push_back(std::to_string(i) + ".png");
  ASSERT_TRUE(driver.Process(Inputs(names), Options(), Settings()));
  ASSERT_TRUE(TickUntil(driver, [&] { return driver.State() == core::bsDone; }));
  const core::TBatchCounts counts = driver.Counts();
  EXPECT_EQ(counts.Ok, 9);
  EXPECT_EQ(counts.Errors, 1);
  EXPECT_EQ(driver.View().Rows[6].Status, "Error.");
  EXPECT_EQ(driver.View().Rows[6].Message, "cannot process file: out of memory");
  EXPECT_EQ(driver.View().Rows[6].Size, "n/a");
  EXPECT_EQ(observer_.messages[6], "cannot process file: out of memory");
  EXPECT_EQ(driver.View().Status, "Done.");
  EXPECT_EQ(driver.View().ButtonCaption, "Done");
}

TEST_F(BatchDriver, CancelDoesNotWaitForAWorkerInTheMiddleOfAStage) {
  // The job notices the stop only when the test lets it, like a long decode.
  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> started = 0;
  TBatchDriver driver([&](core::TBatchThread& thread, const Params&,
                          std::unique_ptr<TProcessItem>& job, std::unique_ptr<TProcessResult>&) {
    const int32_t id = job->ID;
    Post(thread, id, core::mtLoadingPicture);
    ++started;
    std::unique_lock lock(mutex);
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
    // The stop is checked only after the wait, so the row shows "Loading picture..." until the
    // release.
    if (thread.Terminated()) Post(thread, id, core::mtCanceled);
  });
  driver.Pool().ThreadCount = core::tcManual;
  driver.Pool().ThreadCountManual = 1;
  ASSERT_TRUE(driver.Process(Inputs({"a", "b"}), Options(), Settings()));
  ASSERT_TRUE(TickUntil(driver, [&] { return started == 1; }));
  EXPECT_TRUE(driver.CancelDoneClick());
  EXPECT_EQ(driver.State(), core::bsStopping) << "the click returned with the job still held";
  // Ticks while the job is held change neither the state nor the row's status.
  for (int i = 0; i < 3; ++i)
    driver.Tick();
  EXPECT_EQ(driver.State(), core::bsStopping);
  EXPECT_EQ(driver.View().Rows[0].Status, "Loading picture...");
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(TickUntil(driver, [&] { return driver.State() == core::bsCanceled; }));
  EXPECT_EQ(driver.View().Rows[0].Status, "Canceled.");
  // The second job sat behind the first on the single thread and was dropped unstarted.
  EXPECT_EQ(driver.View().Rows[1].Status, "Waiting...");
  EXPECT_EQ(driver.View().Status, "Processing canceled.");
  EXPECT_EQ(started, 1);
}

// The system's reason when the output folder cannot be made, with a file's in-the-way named as
// such (create_directories alone says "File exists" for `-o somefile`).
TEST(CreateOutputFolder, NamesTheSystemsReason) {
  testsupport::ScratchDir dir;
  std::ofstream(dir / "file") << "x";
  // An empty reason means the folder exists afterwards; otherwise it holds the system's reason
  // text.
  const struct {
    std::string folder;
    std::string reason;
  } cases[] = {
      {(dir / "new/a/b").string(), ""},
      {(dir / "new/a").string(), ""},  // exists now
      {(dir / "file").string(), "Not a directory"},
      {(dir / "file/sub").string(), "Not a directory"},
      {"", "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(core::CreateOutputFolder(c.folder), c.reason);
  }
  EXPECT_TRUE(fs::is_directory(dir / "new/a/b"));
  // Root ignores permission bits, so the locked-folder case runs only for other users.
  if (::geteuid() != 0) {
    fs::create_directories(dir / "locked");
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(core::CreateOutputFolder((dir / "locked/out").string()), "Permission denied");
    // Full permissions are restored so the scratch folder can be removed afterwards.
    fs::permissions(dir / "locked", fs::perms::owner_all);
  }
}

// A job past its last cancel point when the cancel comes writes its output; its row says so and
// the counts include it, so that the summary matches what is on disk.
TEST_F(BatchDriver, JobThatEndsAfterTheCancelIsCounted) {
  std::atomic<int> started = 0;
  // The latch holds the job past its last stage until the cancel has been clicked.
  Latch cancelled;
  TBatchDriver driver([&](core::TBatchThread& thread, const Params&,
                          std::unique_ptr<TProcessItem>& job,
                          std::unique_ptr<TProcessResult>& results) {
    const int32_t id = job->ID;
    Post(thread, id, core::mtSaving);
    ++started;
    // Once the latch opens the job sees it has been told to stop, and still returns an OK result.
    EXPECT_TRUE(cancelled.Wait());
    EXPECT_TRUE(thread.Terminated());
    auto result = std::make_unique<TProcessResult>();
    result->ID = id;
    result->Success = core::psOk;
    result->OldFileSize = 1000;
    result->NewFileSize = 800;
    results = std::move(result);
  });
  driver.Pool().ThreadCount = core::tcManual;
  driver.Pool().ThreadCountManual = 1;
  ASSERT_TRUE(driver.Process(Inputs({"a", "b"}), Options(), Settings()));
  ASSERT_TRUE(TickUntil(driver, [&] { return started == 1; }));
  EXPECT_TRUE(driver.CancelDoneClick());
  cancelled.Open();
  ASSERT_TRUE(TickUntil(driver, [&] { return driver.State() == core::bsCanceled; }));
  // That late result wins over the cancel: the row reads OK and counts as OK, while the unstarted
  // row stays waiting.
  EXPECT_EQ(driver.View().Rows[0].Status, "OK");
  EXPECT_EQ(driver.Counts().Ok, 1);
  EXPECT_EQ(driver.Counts().Waiting, 1);
}

}  // namespace
