#include "core/multithread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <new>
#include <stdexcept>

#include "common/helpers.h"

namespace core {

namespace {

// Counted while the program starts, like the figure the pool has always used.
const int32_t kProcessorCountAtStart = common::ProcessorCount();

constexpr auto kIdlePoll = std::chrono::milliseconds(15);

void ApplyPriority(TThreadPriority priority) {
  static constexpr int kNice[] = {19, 10, 5, 0, -5, -10, -15};
  if (priority == tpNormal || priority < tpIdle || priority > tpTimeCritical) return;
  // On Linux the nice value of a thread id applies to that thread alone.
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  (void)::setpriority(PRIO_PROCESS, tid, kNice[priority]);
}

}  // namespace

std::string CurrentExceptionText() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::exception& e) {
    const char* what = e.what();
    return what != nullptr && *what != '\0' ? what : "unknown error";
  } catch (...) {
    return "unknown error";
  }
}

TMultiThreadThread::TMultiThreadThread(TMultiThreadSettings ThreadSettings)
    : FSettings(std::move(ThreadSettings)) {
  thread_ = std::thread([this] { Execute(); });
}

TMultiThreadThread::~TMultiThreadThread() {
  Terminate();
  WaitFor();
}

void TMultiThreadThread::Terminate() {
  {
    std::lock_guard lock(FSettings.WorkSignal->Mutex);
    terminated_.store(true, std::memory_order_release);
  }
  FSettings.WorkSignal->Changed.notify_all();
}

void TMultiThreadThread::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

void TMultiThreadThread::SendMessage(std::unique_ptr<TObject> MessageObject) {
  if (MessageObject) FSettings.MessageQueue->Add(std::move(MessageObject));
}

std::unique_ptr<TObject> TMultiThreadThread::TakeJob() {
  TWorkSignal& signal = *FSettings.WorkSignal;
  std::unique_lock lock(signal.Mutex);
  for (;;) {
    if (Terminated()) return nullptr;
    if (std::unique_ptr<TObject> job = FSettings.WorkMessageQueue->Pop()) return job;
    // A wake-up comes with every job and every stop; the time-out only bounds a missed one.
    signal.Changed.wait_for(lock, kIdlePoll);
  }
}

void TMultiThreadThread::Execute() {
  ApplyPriority(FSettings.ThreadPriority);
  try {
    if (FSettings.ThreadStartCallback) FSettings.ThreadStartCallback(*this, FSettings.Parameters);
  } catch (...) {
  }
  for (;;) {
    try {
      std::unique_ptr<TObject> job = TakeJob();
      if (!job) break;
      std::string failure;
      bool failed = false;
      if (FSettings.WorkerCallback) {
        FResults.reset();
        try {
          FSettings.WorkerCallback(*this, FSettings.Parameters, job, FResults);
        } catch (...) {
          failed = true;
          failure = CurrentExceptionText();
        }
      }
      if (FSettings.ReportProgress)
        FSettings.ResultMessageQueue->Add(std::make_unique<TProgress>());
      // A job that failed without a result is not lost: its owner hears why.
      if (failed && !FResults) {
        auto report = std::make_unique<TWorkerFailure>();
        report->Job = std::move(job);
        report->Message = std::move(failure);
        FResults = std::move(report);
      }
      job.reset();
      // A job that finished after its worker was told to stop is not reported, unless the owner
      // asked for it.
      if ((!Terminated() || FSettings.DeliverResultsOfStoppedJobs) && FResults)
        FSettings.ResultMessageQueue->Add(std::move(FResults));
      else
        FResults.reset();
      if (FSettings.ResultsPosted) FSettings.ResultsPosted();
    } catch (...) {
      FResults.reset();
    }
  }
  try {
    if (FSettings.ThreadFinishedCallback)
      FSettings.ThreadFinishedCallback(*this, FSettings.Parameters);
  } catch (...) {
  }
  ended_.store(true, std::memory_order_release);
}

TMultiThread2::TMultiThread2() = default;

TMultiThread2::~TMultiThread2() {
  Clear();
  Stop();
}

bool TMultiThread2::WaitForResults(std::chrono::milliseconds timeout) {
  // Read before the owner drains the queue, so a post after the drain wakes the next wait.
  const bool posted = result_queue_->WaitForAddAfter(results_seen_, timeout);
  results_seen_ = result_queue_->AddCount();
  return posted;
}

int32_t TMultiThread2::ProcessorCountAtStart() {
  return kProcessorCountAtStart;
}

void TMultiThread2::Start() {
  RequestStop();
  // Workers still winding down would post into the new workers' queues; they keep the old ones.
  if (!stopping_.empty()) {
    retired_.push_back({message_queue_, result_queue_});
    message_queue_ = std::make_shared<TMultiThreadMessageQueue>();
    result_queue_ = std::make_shared<TMultiThreadMessageQueue>();
  }
  results_seen_ = result_queue_->AddCount();
  const int32_t count = ThreadCount == tcManual ? ThreadCountManual : kProcessorCountAtStart;
  TMultiThreadSettings settings;
  settings.WorkerCallback = ThreadWorkerCallback;
  settings.ThreadPriority = ThreadPriority;
  settings.ThreadStartCallback = ThreadStartCallback;
  settings.ThreadFinishedCallback = ThreadFinishedCallback;
  settings.WorkMessageQueue = &work_queue_;
  settings.MessageQueue = message_queue_;
  settings.ResultMessageQueue = result_queue_;
  settings.WorkSignal = signal_;
  settings.Parameters = Parameters;
  settings.ReportProgress = ReportProgress;
  settings.DeliverResultsOfStoppedJobs = DeliverResultsOfStoppedJobs;
  settings.ResultsPosted = ResultsPosted;
  for (int32_t i = 0; i < count; ++i)
    workers_.push_back(std::make_unique<TMultiThreadThread>(settings));
}

void TMultiThread2::RequestStop() {
  for (auto& worker : workers_) {
    worker->Terminate();
    stopping_.push_back(std::move(worker));
  }
  workers_.clear();
}

void TMultiThread2::Stop() {
  // Flag everyone first so that they wind down together, then wait in creation order.
  RequestStop();
  for (auto& worker : stopping_)
    worker->WaitFor();
  stopping_.clear();
}

int32_t TMultiThread2::ThreadsStoppingCount() {
  std::erase_if(stopping_, [](const std::unique_ptr<TMultiThreadThread>& worker) {
    if (!worker->Ended()) return false;
    worker->WaitFor();  // the thread is past its last statement
    return true;
  });
  return static_cast<int32_t>(stopping_.size());
}

bool TMultiThread2::AddWork(std::unique_ptr<TObject> Job) {
  if (!Job) return true;  // the queue would ignore it; do not count it either
  work_queue_.Add(std::move(Job));
  ++work_to_do_;
  // Taking the lock orders the wake-up after a worker's look at the empty queue.
  { std::lock_guard lock(signal_->Mutex); }
  signal_->Changed.notify_one();
  return true;
}

void TMultiThread2::Clear() {
  work_queue_.Clear();
  message_queue_->Clear();
  result_queue_->Clear();
  for (Retired& retired : retired_) {
    retired.Messages->Clear();
    retired.Results->Clear();
  }
  work_to_do_ = 0;
}

void TMultiThread2::DropRetiredMessages() {
  for (Retired& retired : retired_)
    retired.Messages->Clear();
}

void TMultiThread2::CountMarker() {
  // Clear() may have zeroed the counter while this job's marker was on its way.
  if (work_to_do_ > 0) --work_to_do_;
}

void TMultiThread2::CountRetiredMarkers() {
  for (Retired& retired : retired_) {
    while (std::unique_ptr<TObject> result = retired.Results->Pop())
      if (dynamic_cast<const TProgress*>(result.get())) CountMarker();
  }
  // Queues no worker posts into any more, and emptied above, go.
  std::erase_if(retired_, [](const Retired& retired) {
    return retired.Messages.use_count() == 1 && retired.Results.use_count() == 1 &&
           retired.Results->Count() == 0;
  });
}

void TMultiThread2::CheckIncomingMessages() {
  DropRetiredMessages();
  while (std::unique_ptr<TObject> message = message_queue_->Pop()) {
    if (!ThreadMessage) continue;
    try {
      ThreadMessage(*this, message);
    } catch (...) {
    }
  }
}

void TMultiThread2::CheckIncomingResults() {
  ThreadsStoppingCount();  // frees ended workers, and with them their hold on retired queues
  CountRetiredMarkers();
  while (std::unique_ptr<TObject> result = result_queue_->Pop()) {
    if (dynamic_cast<const TProgress*>(result.get())) {
      CountMarker();
      continue;
    }
    if (!ThreadResultsCallback) continue;
    try {
      ThreadResultsCallback(*this, result);
    } catch (...) {
    }
  }
}

}  // namespace core
