#include "core/multithread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>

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

TMultiThreadThread::TMultiThreadThread(TMultiThreadSettings ThreadSettings)
    : FSettings(std::move(ThreadSettings)) {
  thread_ = std::thread([this] { Execute(); });
}

TMultiThreadThread::~TMultiThreadThread() {
  Terminate();
  WaitFor();
}

void TMultiThreadThread::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

void TMultiThreadThread::SendMessage(std::unique_ptr<TObject> MessageObject) {
  if (MessageObject) FSettings.MessageQueue->Add(std::move(MessageObject));
}

void TMultiThreadThread::Execute() {
  ApplyPriority(FSettings.ThreadPriority);
  try {
    if (FSettings.ThreadStartCallback) FSettings.ThreadStartCallback(*this, FSettings.Parameters);
  } catch (...) {
  }
  while (!Terminated()) {
    try {
      std::unique_ptr<TObject> job = FSettings.WorkMessageQueue->Pop();
      if (!job) {
        std::this_thread::sleep_for(kIdlePoll);
        continue;
      }
      if (FSettings.WorkerCallback) {
        FResults.reset();
        try {
          FSettings.WorkerCallback(*this, FSettings.Parameters, job, FResults);
        } catch (...) {
        }
      }
      if (FSettings.ReportProgress)
        FSettings.ResultMessageQueue->Add(std::make_unique<TProgress>());
      job.reset();
      // A job that finished after its worker was told to stop is not reported.
      if (!Terminated() && FResults)
        FSettings.ResultMessageQueue->Add(std::move(FResults));
      else
        FResults.reset();
    } catch (...) {
      FResults.reset();
    }
  }
  try {
    if (FSettings.ThreadFinishedCallback)
      FSettings.ThreadFinishedCallback(*this, FSettings.Parameters);
  } catch (...) {
  }
}

TMultiThread2::TMultiThread2() = default;

TMultiThread2::~TMultiThread2() {
  Clear();
  Stop();
}

int32_t TMultiThread2::ProcessorCountAtStart() {
  return kProcessorCountAtStart;
}

void TMultiThread2::Start() {
  Stop();
  const int32_t count = ThreadCount == tcManual ? ThreadCountManual : kProcessorCountAtStart;
  threads_running_count_ = count;
  TMultiThreadSettings settings;
  settings.WorkerCallback = ThreadWorkerCallback;
  settings.ThreadPriority = ThreadPriority;
  settings.ThreadStartCallback = ThreadStartCallback;
  settings.ThreadFinishedCallback = ThreadFinishedCallback;
  settings.WorkMessageQueue = &work_queue_;
  settings.MessageQueue = &message_queue_;
  settings.ResultMessageQueue = &result_queue_;
  settings.Parameters = Parameters;
  settings.ReportProgress = ReportProgress;
  for (int32_t i = 0; i < count; ++i)
    workers_.push_back(std::make_unique<TMultiThreadThread>(settings));
}

void TMultiThread2::Stop() {
  // Flag everyone first so that they wind down together, then wait in creation order.
  for (auto& worker : workers_)
    worker->Terminate();
  for (auto& worker : workers_)
    worker->WaitFor();
  workers_.clear();
}

bool TMultiThread2::AddWork(std::unique_ptr<TObject> Job) {
  if (!Job) return true;  // the queue would ignore it; do not count it either
  work_queue_.Add(std::move(Job));
  ++work_to_do_;
  return true;
}

void TMultiThread2::Clear() {
  work_queue_.Clear();
  message_queue_.Clear();
  result_queue_.Clear();
  work_to_do_ = 0;
}

void TMultiThread2::CheckIncomingMessages() {
  while (std::unique_ptr<TObject> message = message_queue_.Pop()) {
    if (!ThreadMessage) continue;
    try {
      ThreadMessage(*this, message);
    } catch (...) {
    }
  }
}

void TMultiThread2::CheckIncomingResults() {
  while (std::unique_ptr<TObject> result = result_queue_.Pop()) {
    if (dynamic_cast<const TProgress*>(result.get())) {
      // Clear() may have zeroed the counter while this job's marker was on its way.
      if (work_to_do_ > 0) --work_to_do_;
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
