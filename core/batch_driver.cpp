/*
 * Drives one batch of image jobs through a worker pool and keeps a TBatchView in step with it for
 * an observer. Process checks the watermark picture, the settings and the output folder, and
 * resets the pool. ProcessTheList then fills the rows and asks the overwrite policy about each
 * file, which queues, defers or keeps it. Stage messages and results come back through pool
 * callbacks that Tick drains: OnMessage updates a row's status, and OnResult finishes the row,
 * updates the totals and releases any job deferred behind it. A cancel goes through
 * StopAndDropWork, and a later Tick calls FinishStop once no worker thread is still stopping.
 */
#include "core/batch_driver.h"

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "common/helpers.h"
#include "core/settings_checks.h"

namespace core {

namespace {

constexpr const char* kWaiting = "Waiting...";
constexpr const char* kCanceled = "Canceled.";
constexpr const char* kNotAvailable = "n/a";

// Returns null for any value outside the listed cases, which makes OnMessage ignore that message.
const char* StageText(TMessageType type) {
  switch (type) {
    case mtLoadingEXIF:
      return "Loading EXIF...";
    case mtLoadingPicture:
      return "Loading picture...";
    case mtChangingEXIF:
      return "Changing EXIF...";
    case mtChangingOrientation:
      return "Changing picture orientation...";
    case mtResizeing:
      return "Resizing picture...";
    case mtWatermarking:
      return "Watermarking picture...";
    case mtSaving:
      return "Saving picture...";
    case mtCanceled:
      return kCanceled;
  }
  return nullptr;
}

// A final row takes no later message or result. rsCanceled is not final, so a result that arrives
// after a stopped stage still finishes the row.
bool IsFinal(TRowState state) {
  return state == rsOk || state == rsError || state == rsEXIFError || state == rsKept;
}

}  // namespace

// For example, -200 gives "-" followed by the size text of 200, and 0 gives "+" followed by the
// size text of 0.
std::string ChangeText(int64_t change, char decimal_separator) {
  if (change < 0) return "-" + common::FormatSize(-change, decimal_separator);
  return "+" + common::FormatSize(change, decimal_separator);
}

int64_t SizePercentage(int64_t new_size, int64_t old_size) {
  // Exact integer arithmetic: a double would misplace some halves.
  const __int128 scaled = static_cast<__int128>(new_size) * 100;
  __int128 quotient = scaled / old_size;
  const __int128 twice_rest = (scaled % old_size) * 2;
  // Half-way cases round to the even neighbour using the exact remainder. For new 5 and old 200:
  // 500/200 is 2 rest 100, twice the rest equals 200, and 2 is even, so the result stays 2. For
  // new 7 and old 200: the quotient is 3 with the same half, so it rounds to 4.
  if (twice_rest > old_size || (twice_rest == old_size && (quotient & 1) != 0)) ++quotient;
  return static_cast<int64_t>(quotient);
}

// Explicit instantiation definitions emit the code of both templates for the batch's job, message,
// result and settings types here.
template class TWorkerThread<TProcessItem, TProcessMessage, TProcessResult, TProcessSettings>;
template class TWorkerPool<TProcessItem, TProcessMessage, TProcessResult, TProcessSettings>;

TBatchDriver::TBatchDriver(TBatchWorkerCallback worker) {
  pool_.ThreadWorkerCallback = std::move(worker);
  // A job that wrote its output after a cancel is counted: the summary tells what is on disk.
  // A job stopped at a cancel point has no result to report.
  pool_.DeliverResultsOfStoppedJobs = true;
  // Messages and results reach the driver only through these callbacks, which capture this; the
  // destructor stops the pool before the driver's members go away.
  pool_.ThreadMessage = [this](TBatchPool&, std::unique_ptr<TProcessMessage>& message) {
    OnMessage(*message);
  };
  pool_.ThreadResultsCallback = [this](TBatchPool&, std::unique_ptr<TProcessResult>& result) {
    OnResult(*result);
  };
  // A job whose worker raised an error without a result still ends its row.
  pool_.ThreadFailureCallback = [this](TBatchPool&, TWorkerFailure<TProcessItem>& failure) {
    // A failure that carries no job has no row to end, so it is dropped.
    if (!failure.Job) return;
    TProcessResult failed_job;
    failed_job.ID = failure.Job->ID;
    failed_job.Success = psError;
    failed_job.Message = "cannot process file: " + failure.Message;
    // Routed through OnResult, so the row counts as done and any job deferred behind it is
    // released.
    OnResult(failed_job);
  };
}

TBatchDriver::~TBatchDriver() {
  pool_.Stop();
}

bool TBatchDriver::CheckWatermarkImageExists(const TProcessSettings& settings,
                                             std::string* error_text) {
  // Only a watermark that is switched on and uses an image needs the file.
  if (!(settings.Watermark && settings.ApplyWatermarkImage)) return true;
  if (OutputFileExists(settings.WatermarkPictureFileName)) return true;
  if (error_text) {
    if (settings.WatermarkPictureFileName == "Select...")
      *error_text =
          "Error: You have selected to use a watermark image but no image has been "
          "specified!\r\nPlease specify a watermark image first!";
    else
      *error_text =
          "Error: Watermark image:\r\n" + settings.WatermarkPictureFileName + "\r\nNot found!";
  }
  return false;
}

bool TBatchDriver::Process(const std::vector<std::string>& files, const TBatchListOptions& options,
                           std::shared_ptr<const TProcessSettings> settings) {
  // queuing_ is true only while ProcessTheList runs, so this refuses a call made from the nested
  // event loop of the overwrite question.
  if (queuing_ || !settings) return false;
  std::string error;
  if (!CheckWatermarkImageExists(*settings, &error)) {
    if (Observer) Observer->ShowError(error);
    return false;
  }
  // A setting no file can satisfy is refused once, before any output is made.
  if (const auto problem = CheckBatchStart(*settings, options)) {
    if (Observer) Observer->ShowError("Error: " + *problem);
    return false;
  }
  // An empty text means the folder exists afterwards; any other text is the failure reason.
  if (!CreateOutputFolder(options.OutputFolder).empty()) {
    if (Observer)
      Observer->ShowError("Error: Creating folder:\r\n" + options.OutputFolder + "\r\n");
    return false;
  }

  // Nothing of an earlier batch may still run or wait; its workers wind down on their own, and
  // the pool keeps what they post away from this batch.
  pool_.RequestStop();
  pool_.Clear();
  // Deferred jobs belong to the old rows and are dropped with them.
  deferred_.clear();
  pool_.Parameters.reset();
  settings_ = std::move(settings);
  pool_.Parameters = settings_;

  ProcessTheList(files, options);
  return true;
}

void TBatchDriver::ProcessTheList(const std::vector<std::string>& files,
                                  const TBatchListOptions& options) {
  // Set before anything that can call back, so a nested Process sees the batch as being queued.
  queuing_ = true;
  cancelled_ = false;
  view_.BusyCursor = true;
  // total_ and the rows are replaced before the pool starts, because OnMessage and OnResult check
  // IDs against total_.
  total_ = static_cast<int32_t>(files.size());
  done_ = 0;

  view_.Rows.clear();
  view_.Rows.reserve(files.size());
  for (const std::string& file : files) {
    TBatchRow row;
    row.FileName = file;
    row.Status = kWaiting;
    view_.Rows.push_back(std::move(row));
  }

  view_.ProgressMax = total_;
  view_.ProgressValue = 0;
  view_.ButtonCaption = "Cancel";
  view_.Status = "Processing images...";
  view_.PictureCount = std::to_string(total_);
  view_.PicturesRemaining = std::to_string(total_);
  view_.RemainingTime = "Calculating...";
  view_.StorageSpaceChange = "Calculating...";

  // The clock starts before any job is queued, so the remaining-time estimate includes time spent
  // answering overwrite questions.
  begin_time_ = Clock();
  begin_time_set_ = true;
  storage_change_total_ = 0;

  view_.WindowVisible = true;
  view_.ActivityRunning = true;
  view_.State = bsRunning;
  if (Observer) {
    Observer->RowsReset(view_);
    Observer->ViewChanged(view_);
  }

  // Workers start before the loop, so early jobs run while later rows still wait on the overwrite
  // question.
  pool_.Start();

  // The public fields are copied into the policy at each batch, so changing them takes effect at
  // the next Process.
  policy_.Ask = AskOverwrite;
  policy_.AllowReplacingOriginals = AllowReplacingOriginals;
  policy_.Reset(InitialStandingAnswer);
  const TOutputFormat format = settings_->OutputFormat;
  bool cancel = false;
  for (int32_t i = 0; i < total_ && !cancel; ++i) {
    const std::string input = files[static_cast<size_t>(i)];
    // The naming index is the row number plus StartIndexingFrom; for example, row 0 with a start
    // of 1 is named with 1.
    const std::string output = RowOutputFileName(
        input, options.OutputFolder, options.RenameFiles, options.FileNameTemplate,
        static_cast<int64_t>(i) + options.StartIndexingFrom, format);
    // The question may run a nested event loop that ticks this driver, or cancels it.
    const TOverwriteOutcome outcome = policy_.Decide(i, input, output);
    // A Cancel click inside the question has already stopped the pool and dropped the work, so the
    // loop ends without touching the row.
    if (cancelled_) break;
    TBatchRow& row = view_.Rows[static_cast<size_t>(i)];
    row.OutputFileName = output;
    switch (outcome.Decision) {
      case odCancel:
        cancel = true;
        break;
      case odKeep:
        // A kept row counts as done at once. If that makes every row done, no result will come to
        // finish the batch, so it is finished here with "Close".
        ++done_;
        if (done_ == total_) {
          view_.ButtonCaption = "Close";
          view_.BusyCursor = false;
          view_.State = bsDone;
        }
        row.Status = kCanceled;
        row.State = rsKept;
        ++view_.ProgressValue;
        NotifyRow(i);
        NotifyView();
        break;
      case odWrite: {
        auto job = std::make_unique<TProcessItem>();
        job->ID = i;
        job->InputFileName = input;
        job->OutputFileName = output;
        // When an earlier, unfinished row writes the same output, this job waits in deferred_
        // under that row's ID, and OnResult queues it once that row finishes. If that row is
        // already final, the job goes straight to the pool.
        const bool wait = outcome.WaitForID >= 0 &&
                          !IsFinal(view_.Rows[static_cast<size_t>(outcome.WaitForID)].State);
        if (wait)
          deferred_[outcome.WaitForID] = std::move(job);
        else
          pool_.AddWork(std::move(job));
        break;
      }
    }
  }
  queuing_ = false;

  // A Cancel answer stops the pool and drops the work but leaves the batch bsStopping; a later
  // Tick turns it into bsCanceled.
  if (cancel) {
    StopAndDropWork();
    view_.BusyCursor = false;
    view_.WindowVisible = false;
    NotifyView();
  }
}

void TBatchDriver::StopAndDropWork() {
  pool_.RequestStop();
  pool_.WorkMessageQueue().Clear();
  deferred_.clear();
  cancelled_ = true;
  view_.State = bsStopping;
}

void TBatchDriver::FinishStop() {
  view_.State = bsCanceled;
  view_.ActivityRunning = false;
  view_.BusyCursor = false;
  view_.Status = "Processing canceled.";
  view_.ButtonCaption = "Close";
  NotifyView();
}

void TBatchDriver::Tick() {
  // Looked at before draining: a worker that has ended has posted everything it ever will.
  const bool stopped = view_.State == bsStopping && pool_.ThreadsStoppingCount() == 0;
  pool_.CheckIncomingMessages();
  pool_.CheckIncomingResults();
  if (stopped && view_.State == bsStopping) FinishStop();
}

void TBatchDriver::OnMessage(const TProcessMessage& message) {
  // Out-of-range IDs are dropped, so the index into Rows stays valid.
  if (message.ID < 0 || message.ID >= total_) return;
  const char* text = StageText(message.MessageType);
  if (!text) return;
  TBatchRow& row = view_.Rows[static_cast<size_t>(message.ID)];
  // A message that arrives after the row's result must not turn a finished row back into a stage
  // text.
  if (IsFinal(row.State)) return;
  row.Status = text;
  row.State = message.MessageType == mtCanceled ? rsCanceled : rsWorking;
  NotifyRow(message.ID);
}

void TBatchDriver::OnResult(const TProcessResult& result) {
  if (result.ID < 0 || result.ID >= total_) return;
  TBatchRow& row = view_.Rows[static_cast<size_t>(result.ID)];
  if (IsFinal(row.State)) return;  // one result per row

  ++done_;
  switch (result.Success) {
    case psOk:
      row.Status = "OK";
      row.State = rsOk;
      break;
    case psEXIFError:
      row.Status = "EXIF error.";
      row.State = rsEXIFError;
      break;
    default:
      row.Status = "Error.";
      row.State = rsError;
      break;
  }
  // An OK row keeps only its warning. A failed row keeps its reason and appends any warning,
  // giving "reason; warning: text".
  row.Message = result.Success == psOk ? result.Warning : result.Message;
  if (result.Success != psOk && !result.Warning.empty())
    row.Message += "; warning: " + result.Warning;

  const int64_t old_size = result.OldFileSize;
  const int64_t new_size = result.NewFileSize;
  row.OldFileSize = old_size;
  row.NewFileSize = new_size;
  row.Size = new_size >= 0 ? common::FormatSize(new_size, DecimalSeparator) : kNotAvailable;
  if (old_size >= 0 && new_size >= 0) {
    // A size that cannot be measured changes nothing in the storage total.
    const int64_t change = new_size - old_size;
    storage_change_total_ += change;
    // An old size of 0 shows "n/a" as the percentage, which also keeps SizePercentage from
    // dividing by zero. For example, 800 bytes from 1000 gives the change text of -200 followed by
    // "  (80%)".
    const std::string percentage =
        old_size > 0 ? std::to_string(SizePercentage(new_size, old_size)) + "%" : kNotAvailable;
    row.Change = ChangeText(change, DecimalSeparator) + "  (" + percentage + ")";
  } else {
    row.Change = kNotAvailable;
  }
  NotifyRow(result.ID);

  ++view_.ProgressValue;
  view_.PicturesRemaining = std::to_string(total_ - done_);
  if (begin_time_set_ && view_.ProgressMax > 0) {
    // A linear estimate: with 4 of 10 rows done after 20 s, the fraction is 0.4, and 20/0.4 - 20
    // leaves 30 s. ProgressValue includes kept rows, which took no working time.
    const double fraction = static_cast<double>(view_.ProgressValue) / view_.ProgressMax;
    const double elapsed = std::chrono::duration<double>(Clock() - begin_time_).count();
    const double remaining = elapsed / fraction - elapsed;
    view_.RemainingTime =
        common::FormatDuration(remaining > 0 ? static_cast<int64_t>(std::trunc(remaining)) : 0);
  }
  view_.StorageSpaceChange = ChangeText(storage_change_total_, DecimalSeparator);

  // A cancelled batch stays cancelled, even when results posted before the stop arrive now.
  if (done_ == total_ && !cancelled_) {
    view_.State = bsDone;
    view_.BusyCursor = false;
    view_.ActivityRunning = false;
    view_.ButtonCaption = "Done";
    view_.Status = "Done.";
    view_.RemainingTime = common::FormatDuration(0);
  }
  NotifyView();

  // A row that writes the same file as this one may start now.
  const auto waiting = deferred_.find(result.ID);
  if (waiting != deferred_.end()) {
    std::unique_ptr<TProcessItem> job = std::move(waiting->second);
    deferred_.erase(waiting);
    // After a cancel, the released job is dropped instead of being queued.
    if (!cancelled_) pool_.AddWork(std::move(job));
  }
}

bool TBatchDriver::CancelDoneClick() {
  // Before the first batch there is no window to close.
  if (view_.State == bsIdle) return false;
  if (view_.State == bsRunning) {
    // The window thread never waits for a worker: Tick completes the stop.
    StopAndDropWork();
    view_.BusyCursor = false;
  }
  // In any state other than bsRunning, the click only hides the window.
  view_.WindowVisible = false;
  NotifyView();
  return true;
}

// Counts come from the row states rather than done_, so rows still waiting after a cancel appear
// under Waiting.
TBatchCounts TBatchDriver::Counts() const {
  TBatchCounts counts;
  for (const TBatchRow& row : view_.Rows) {
    switch (row.State) {
      case rsOk:
        ++counts.Ok;
        break;
      case rsError:
        ++counts.Errors;
        break;
      case rsEXIFError:
        ++counts.EXIFErrors;
        break;
      case rsKept:
        ++counts.Kept;
        break;
      case rsCanceled:
        ++counts.Canceled;
        break;
      case rsWaiting:
      case rsWorking:
        ++counts.Waiting;
        break;
    }
  }
  return counts;
}

void TBatchDriver::NotifyRow(int32_t row) {
  if (Observer) Observer->RowChanged(view_, row);
}

void TBatchDriver::NotifyView() {
  if (Observer) Observer->ViewChanged(view_);
}

std::string CreateOutputFolder(const std::string& folder) {
  // An empty path is reported with the ENOENT message without touching the file system.
  if (folder.empty()) return std::generic_category().message(ENOENT);
  std::error_code ec;
  // The error is kept but does not decide the outcome: success means a directory exists
  // afterwards, so a folder that already existed, or was made meanwhile, counts.
  std::filesystem::create_directories(folder, ec);
  std::error_code status_error;
  if (std::filesystem::is_directory(folder, status_error)) return {};
  // create_directories calls an existing file "File exists"; what is wrong is its type.
  const auto status = std::filesystem::status(folder, status_error);
  if (std::filesystem::exists(status)) return std::generic_category().message(ENOTDIR);
  if (ec) return ec.message();
  // When neither error is set, the ENOENT message is the fallback.
  return std::generic_category().message(status_error ? status_error.value() : ENOENT);
}

}  // namespace core
