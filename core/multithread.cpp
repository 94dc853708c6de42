#include "core/multithread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <exception>
#include <new>
#include <stdexcept>

#include "common/helpers.h"

namespace core {

namespace {

// Counted while the program starts, like the figure the pool has always used.
const int32_t kProcessorCountAtStart = common::ProcessorCount();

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

TMultiThreadThread::TMultiThreadThread(std::shared_ptr<TWorkSignal> signal,
                                       TThreadPriority priority)
    : signal_(std::move(signal)), priority_(priority) {}

TMultiThreadThread::~TMultiThreadThread() {
  Terminate();
  WaitFor();
}

void TMultiThreadThread::Begin(std::function<void()> body) {
  thread_ = std::thread([this, body = std::move(body)] {
    ApplyPriority(priority_);
    body();
    ended_.store(true, std::memory_order_release);
  });
}

void TMultiThreadThread::Terminate() {
  {
    std::lock_guard lock(signal_->Mutex);
    terminated_.store(true, std::memory_order_release);
  }
  signal_->Changed.notify_all();
}

void TMultiThreadThread::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

TMultiThread2::~TMultiThread2() {
  Stop();
}

int32_t TMultiThread2::ProcessorCountAtStart() {
  return kProcessorCountAtStart;
}

int32_t TMultiThread2::WorkerCount() const {
  return ThreadCount == tcManual ? ThreadCountManual : kProcessorCountAtStart;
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

void TMultiThread2::JobQueued() {
  ++work_to_do_;
  // Taking the lock orders the wake-up after a worker's look at the empty queue.
  { std::lock_guard lock(signal_->Mutex); }
  signal_->Changed.notify_one();
}

void TMultiThread2::CountMarker() {
  // Clear() may have zeroed the counter while this job's marker was on its way.
  if (work_to_do_ > 0) --work_to_do_;
}

}  // namespace core
