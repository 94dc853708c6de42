// The batch driver: checks the watermark picture and the output folder, queues one job per
// listed image with its output name and the overwrite policy, runs the worker pool, and turns
// the workers' stage messages and results into the texts of the progress window: row status,
// size and change, counters, remaining time, storage change and the button caption.
//
// Everything here runs on one thread (the window thread, or the command line's main loop), which
// calls Tick() every 33 ms. Front ends see the state as a TBatchView and hear about changes
// through a TBatchObserver; a Qt window copies the texts into its controls, a terminal prints
// them. The per-file work is the injected worker callback.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/batch_pool.h"
#include "core/batch_profile.h"
#include "core/naming.h"
#include "core/process_types.h"

namespace core {

// What a row of the progress list shows in its "Status" column, and the state behind it.
enum TRowState : int32_t {
  rsWaiting,    // "Waiting..."
  rsWorking,    // a stage text
  rsOk,         // "OK"
  rsError,      // "Error."
  rsEXIFError,  // "EXIF error."
  rsKept,       // "Canceled." at once: the existing output was kept
  rsCanceled,   // "Canceled." posted by a job stopped while it ran
};

struct TBatchRow {
  std::string FileName;  // "File Name": the input's full path
  std::string Status;    // "Status"
  std::string Size;      // "Size": the new file's size text
  std::string Change;    // "Change": e.g. "-200 Byte  (80%)"
  TRowState State = rsWaiting;
  std::string OutputFileName;  // decided when the row was queued (empty until then)
  // In bytes, once the row has its result; -1 when unknown (no output, or not measurable).
  int64_t OldFileSize = -1;
  int64_t NewFileSize = -1;
  // Why a failed row (rsError, rsEXIFError) failed; for an rsOk row a warning, or empty. UTF-8;
  // the window shows it as the row's tool tip.
  std::string Message;
};

// Where the batch stands. The window compares this, never the button's caption.
enum TBatchState : int32_t {
  bsIdle,      // no batch yet
  bsRunning,   // queued and being processed ("Cancel")
  bsStopping,  // cancelled; workers finish the stage they are in, Tick completes the stop
  bsDone,      // every row finished ("Done", or "Close" when the last one was kept)
  bsCanceled,  // stopped: "Processing canceled." and "Close"
};

// Everything the progress window shows.
struct TBatchView {
  std::vector<TBatchRow> Rows;
  int32_t ProgressMax = 0;
  int32_t ProgressValue = 0;
  std::string PictureCount;        // after "Total number of pictures:"
  std::string PicturesRemaining;   // after "Pictures ramaining to process:"
  std::string RemainingTime;       // after "Estimated ramaining time:"
  std::string StorageSpaceChange;  // after "Storage space change:"
  std::string Status;              // "Processing images...", "Done.", "Processing canceled."
  std::string ButtonCaption;       // "Cancel", "Done" or "Close"
  bool BusyCursor = false;         // the application-starting cursor is shown
  bool ActivityRunning = false;    // the activity indicator spins
  bool WindowVisible = false;      // the progress window is shown
  TBatchState State = bsIdle;
};

// Callbacks on the driver's thread. Each gets the whole view, so an observer may keep no state.
class TBatchObserver {
 public:
  virtual ~TBatchObserver() = default;
  // A new batch filled the list: rebuild it from view.Rows.
  virtual void RowsReset(const TBatchView& /*view*/) {}
  // One row changed; scroll it into view.
  virtual void RowChanged(const TBatchView& /*view*/, int32_t /*row*/) {}
  // Labels, progress, button caption, cursor, indicator or visibility changed.
  virtual void ViewChanged(const TBatchView& /*view*/) {}
  // An error box (modal, one OK button); nothing is queued after it.
  virtual void ShowError(const std::string& /*text*/) {}
};

struct TBatchCounts {
  int32_t Ok = 0;
  int32_t Errors = 0;
  int32_t EXIFErrors = 0;
  int32_t Kept = 0;
  int32_t Canceled = 0;  // stopped while running
  int32_t Waiting = 0;   // never started or still running
};

class TBatchDriver {
 public:
  static constexpr std::chrono::milliseconds kTickInterval{33};

  // `worker` runs on the pool's threads once per TProcessItem (the per-file pipeline).
  explicit TBatchDriver(TBatchWorkerCallback worker);
  // Stops the workers.
  ~TBatchDriver();
  TBatchDriver(const TBatchDriver&) = delete;
  TBatchDriver& operator=(const TBatchDriver&) = delete;

  TBatchObserver* Observer = nullptr;
  // The overwrite question; see TOverwritePolicy for who is asked when. Ask may run a nested event
  // loop that calls Tick(); the driver allows that.
  TAskOverwrite AskOverwrite;
  // Standing answer each batch starts with (saNone: the window's behaviour).
  TStandingAnswer InitialStandingAnswer = saNone;
  // Let standing answers replace a row's own input file.
  bool AllowReplacingOriginals = false;
  // Decimal separator of size texts (the user's locale).
  char DecimalSeparator = '.';
  // Time source of the remaining-time estimate.
  std::function<std::chrono::steady_clock::time_point()> Clock = [] {
    return std::chrono::steady_clock::now();
  };

  // The worker pool; its callbacks belong to the driver, its thread count may be set.
  TBatchPool& Pool() { return pool_; }

  // True unless the settings ask for a watermark picture that is not an existing file; then false
  // with the error text: "Select..." (the edit's initial text) gives the "no image has been
  // specified" text, anything else "Error: Watermark image:\r\n<name>\r\nNot found!".
  static bool CheckWatermarkImageExists(const TProcessSettings& settings, std::string* error_text);

  // The "Process" button: checks the watermark picture, creates the output folder (with its
  // parents), tells whatever batch runs to stop and drops its queued work (without waiting for
  // its workers, whose later messages and results are dropped), makes `settings` the pool's
  // parameters and queues the list. False when it stopped at a check (after Observer->ShowError)
  // or was called from inside a running Process (a nested event loop). A "Cancel" answer to the
  // overwrite question leaves the batch bsStopping with the window hidden.
  bool Process(const std::vector<std::string>& files, const TBatchListOptions& options,
               std::shared_ptr<const TProcessSettings> settings);

  // The 33 ms timer: hands queued stage messages, then results, to the driver. While the batch is
  // bsStopping it also completes the stop once every worker has ended: bsCanceled,
  // "Processing canceled." and "Close".
  void Tick();
  // For a front end without a timer (the command line): sleeps until a worker posts a result, at
  // most one tick interval, so the loop calling Tick() sees the batch end at once.
  void WaitForTick() { pool_.WaitForResults(kTickInterval); }
  // For a front end with an event loop: called on a worker thread whenever a file's result has
  // been posted, so it can schedule a Tick() on its own thread at once. Set before Process().
  void SetResultsPosted(std::function<void()> callback) {
    pool_.ResultsPosted = std::move(callback);
  }

  // The progress window's button. While the batch runs ("Cancel") it tells the workers to stop
  // and drops the queued work, without waiting: the batch is bsStopping until a later Tick finds
  // the workers ended. Returns true when the window is to be closed, which is after every click
  // ("Cancel" closes at once, "Done" and "Close" too); false before the first batch.
  bool CancelDoneClick();

  const TBatchView& View() const { return view_; }
  TBatchState State() const { return view_.State; }
  int32_t ProcessTotalCount() const { return total_; }
  int32_t ProcessDoneCount() const { return done_; }
  int64_t StorageChangeTotal() const { return storage_change_total_; }
  // Every row is finished (by a result or kept).
  bool Finished() const { return done_ == total_; }
  // The batch was cancelled, by the overwrite question or by the button.
  bool Cancelled() const { return cancelled_; }
  TBatchCounts Counts() const;
  // The settings of the current batch (null before the first).
  const std::shared_ptr<const TProcessSettings>& Settings() const { return settings_; }

 private:
  void ProcessTheList(const std::vector<std::string>& files, const TBatchListOptions& options);
  void OnMessage(const TProcessMessage& message);
  void OnResult(const TProcessResult& result);
  void StopAndDropWork();
  void FinishStop();
  void NotifyRow(int32_t row);
  void NotifyView();

  TBatchView view_;
  int32_t total_ = 0;
  int32_t done_ = 0;
  int64_t storage_change_total_ = 0;
  std::chrono::steady_clock::time_point begin_time_;
  bool begin_time_set_ = false;
  bool cancelled_ = false;
  bool queuing_ = false;
  std::shared_ptr<const TProcessSettings> settings_;
  TOverwritePolicy policy_;
  // Jobs that write the same file as an earlier row, keyed by that row: queued once it finishes.
  std::map<int32_t, std::unique_ptr<TProcessItem>> deferred_;
  TBatchPool pool_;
};

// "-" and the size of -change, or "+" and the size of change.
std::string ChangeText(int64_t change, char decimal_separator = '.');

// Creates the output folder with its missing parents: "" when `folder` is a folder afterwards,
// else the system's reason ("Not a directory" when it or one of its parents is a file).
std::string CreateOutputFolder(const std::string& folder);

// NewFileSize / OldFileSize x 100 rounded to the nearest integer, halves to even. Both sizes must
// be known and the old one above 0.
int64_t SizePercentage(int64_t new_size, int64_t old_size);

}  // namespace core
