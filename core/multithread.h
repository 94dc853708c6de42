// A small worker pool: the owner's thread puts jobs into a work queue, a fixed number of workers
// take them one at a time and run a worker callback on each, and whatever the workers want to
// report (stage messages, results, progress markers) goes back through two more queues that the
// owner's thread drains on a timer. The pool is typed by what it carries: jobs, messages, results
// and the shared parameters, so every handler gets the type it expects without a cast.
//
// Ownership follows std::unique_ptr: queues own what sits in them; a worker callback gets the job
// and an empty result slot by reference, and the result it leaves in the slot is posted (or
// freed, if its worker was told to stop meanwhile); a message, results or failure handler that
// wants to keep an object moves it out of its by-reference argument, and whatever it leaves there
// is freed. Parameters are shared, read-only, by every callback and live as long as anyone uses
// them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/locked_queue.h"

namespace core {

enum TThreadCount : int32_t { tcAutomatic = 0, tcManual = 1 };

// Thread priorities as named on Windows. On Linux a lower priority raises the worker's nice value
// (best effort); a higher one is tried and silently stays normal without the privilege.
enum TThreadPriority : int32_t {
  tpIdle,
  tpLowest,
  tpLower,
  tpNormal,
  tpHigher,
  tpHighest,
  tpTimeCritical
};

// Posted to the result queue once per finished job when progress reporting is on; it always
// arrives before the job's result.
struct TProgress {};

// Posted to the result queue in place of a result when the worker callback raised an error and
// left no result: the job itself, so that the owner can tell which one failed, and the reason.
// A job therefore always ends in a result, a failure, or (cancelled) nothing after a stop.
template <class JobT>
struct TWorkerFailure {
  std::unique_ptr<JobT> Job;
  std::string Message;
};

// One entry of the result queue.
template <class JobT, class ResultT>
using TWorkerOutput = std::variant<TProgress, std::unique_ptr<ResultT>, TWorkerFailure<JobT>>;

// The error being handled, as a short phrase: "out of memory" for std::bad_alloc, what() for
// other standard exceptions, "unknown error" otherwise. Call only inside a catch block.
std::string CurrentExceptionText();

// Wakes idle workers when a job arrives or when they are told to stop. A worker tests its
// terminate flag and takes a job under the same lock, so a worker told to stop never takes a job
// queued after that.
struct TWorkSignal {
  std::mutex Mutex;
  std::condition_variable Changed;
};

// A worker's thread and its stop flag, whatever it carries. Callbacks that only need to know
// whether to stop may take this.
class TMultiThreadThread {
 public:
  // Sets the terminate flag and waits for the thread to end.
  virtual ~TMultiThreadThread();
  TMultiThreadThread(const TMultiThreadThread&) = delete;
  TMultiThreadThread& operator=(const TMultiThreadThread&) = delete;

  // Set when the pool wants the worker to stop; callbacks test it between stages.
  bool Terminated() const { return terminated_.load(std::memory_order_acquire); }
  // Sets the terminate flag and wakes the worker if it is idle; does not wait.
  void Terminate();
  // The thread has run its finished callback; WaitFor then returns at once.
  bool Ended() const { return ended_.load(std::memory_order_acquire); }
  // Waits until the thread has ended (after its finished callback).
  void WaitFor();

 protected:
  TMultiThreadThread(std::shared_ptr<TWorkSignal> signal, TThreadPriority priority);
  // Starts the thread; called by the derived constructor once its members exist.
  void Begin(std::function<void()> body);
  TWorkSignal& Signal() { return *signal_; }

 private:
  std::shared_ptr<TWorkSignal> signal_;
  TThreadPriority priority_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

// The pool's properties and its workers' lifetimes, whatever the pool carries.
class TMultiThread2 {
 public:
  TMultiThread2(const TMultiThread2&) = delete;
  TMultiThread2& operator=(const TMultiThread2&) = delete;

  // Properties, read when Start runs. Like every other member they belong to the owner's thread.
  TThreadCount ThreadCount = tcAutomatic;
  int32_t ThreadCountManual = 4;
  bool ReportProgress = true;
  // A job that ran to its end although its worker was told to stop meanwhile still reports its
  // result (by default it is dropped): for owners whose jobs leave work behind, such as a file.
  bool DeliverResultsOfStoppedJobs = false;
  TThreadPriority ThreadPriority = tpNormal;
  // On a worker, after it has posted a job's marker and result: lets an owner with an event loop
  // drain at once instead of at its next timer tick. Must be safe to call from any thread.
  std::function<void()> ResultsPosted;

  // Sets every worker's terminate flag, then waits for each (also those stopped by RequestStop)
  // and frees it. Jobs still queued stay queued. Blocks until every worker has ended.
  void Stop();
  void TerminateAllThreads() { Stop(); }
  // Sets every worker's terminate flag and wakes the idle ones, without waiting: each worker ends
  // after the stage it is in. Active() is false at once; ThreadsStoppingCount() tells when they
  // have all ended. Jobs still queued stay queued.
  void RequestStop();

  // Workers exist (between Start and the next Stop).
  bool Active() const { return !workers_.empty(); }
  // Workers made by the last Start and not told to stop since: 0 after Stop or RequestStop.
  int32_t ThreadsRunningCount() const { return static_cast<int32_t>(workers_.size()); }
  // Workers told to stop that have not ended yet. Frees those that have ended; never waits.
  int32_t ThreadsStoppingCount();
  // Jobs added minus progress markers handled; never below 0.
  uint64_t WorkLeft() const { return work_to_do_; }
  bool WorkFinished() const { return work_to_do_ == 0; }

  // Logical processors as counted once, when first asked (at the latest, the first Start).
  static int32_t ProcessorCountAtStart();

 protected:
  TMultiThread2() = default;
  // Stops the workers; a derived pool stops them first, while its queues still exist.
  ~TMultiThread2();

  // How many workers Start makes.
  int32_t WorkerCount() const;
  // Counts a queued job and wakes one idle worker.
  void JobQueued();
  void CountMarker();
  void ResetWorkToDo() { work_to_do_ = 0; }
  bool HasStoppingWorkers() const { return !stopping_.empty(); }

  std::shared_ptr<TWorkSignal> signal_ = std::make_shared<TWorkSignal>();
  std::vector<std::unique_ptr<TMultiThreadThread>> workers_;

 private:
  // Told to stop, not yet ended (or ended and not yet freed).
  std::vector<std::unique_ptr<TMultiThreadThread>> stopping_;
  uint64_t work_to_do_ = 0;
};

template <class JobT, class MessageT, class ResultT, class ParamsT>
class TWorkerPool;

// One worker of a TWorkerPool: takes jobs until it is told to stop.
template <class JobT, class MessageT, class ResultT, class ParamsT>
class TWorkerThread : public TMultiThreadThread {
 public:
  using Pool = TWorkerPool<JobT, MessageT, ResultT, ParamsT>;
  using ParamsPtr = std::shared_ptr<const ParamsT>;
  using StartCallback = std::function<void(TWorkerThread& Thread, const ParamsPtr& Parameters)>;
  using WorkerCallback =
      std::function<void(TWorkerThread& Thread, const ParamsPtr& Parameters,
                         std::unique_ptr<JobT>& Job, std::unique_ptr<ResultT>& Results)>;
  using Output = TWorkerOutput<JobT, ResultT>;
  using JobQueue = common::TLockedObjectQueue<JobT>;
  using MessageQueue = common::TLockedObjectQueue<MessageT>;
  using OutputQueue = common::TLockedObjectQueue<Output>;

  // What each worker gets when it is created: its own copy of the callbacks and the parameters,
  // and the pool's queues (which outlive every worker).
  struct Settings {
    WorkerCallback Worker;
    TThreadPriority ThreadPriority = tpNormal;
    StartCallback ThreadStart;
    StartCallback ThreadFinished;
    JobQueue* WorkMessageQueue = nullptr;
    // The output queues of the worker's generation (see TWorkerPool::Start).
    std::shared_ptr<MessageQueue> Messages;
    std::shared_ptr<OutputQueue> Results;
    std::shared_ptr<TWorkSignal> WorkSignal;
    ParamsPtr Parameters;
    bool ReportProgress = true;
    bool DeliverResultsOfStoppedJobs = false;
    std::function<void()> ResultsPosted;
  };

  // Starts the thread at once.
  explicit TWorkerThread(Settings settings)
      : TMultiThreadThread(settings.WorkSignal, settings.ThreadPriority),
        FSettings(std::move(settings)) {
    Begin([this] { Execute(); });
  }
  // The thread uses this object's members: it has to end before they go.
  ~TWorkerThread() override {
    Terminate();
    WaitFor();
  }

  // Appends a message for the owner's thread; an empty pointer is ignored.
  void SendMessage(std::unique_ptr<MessageT> MessageObject) {
    if (MessageObject) FSettings.Messages->Add(std::move(MessageObject));
  }

 private:
  // The next job, waiting while the queue is empty; nothing once the terminate flag is set.
  std::unique_ptr<JobT> TakeJob();
  void RunJob(std::unique_ptr<JobT> job);
  void Execute();

  Settings FSettings;
};

template <class JobT, class MessageT, class ResultT, class ParamsT>
class TWorkerPool : public TMultiThread2 {
 public:
  using Thread = TWorkerThread<JobT, MessageT, ResultT, ParamsT>;
  using ParamsPtr = typename Thread::ParamsPtr;
  using StartCallback = typename Thread::StartCallback;
  using FinishedCallback = StartCallback;
  using WorkerCallback = typename Thread::WorkerCallback;
  using ResultsCallback =
      std::function<void(TWorkerPool& Sender, std::unique_ptr<ResultT>& Results)>;
  using FailureCallback = std::function<void(TWorkerPool& Sender, TWorkerFailure<JobT>& Failure)>;
  using MessageCallback =
      std::function<void(TWorkerPool& Sender, std::unique_ptr<MessageT>& MessageObject)>;
  using Output = typename Thread::Output;
  using JobQueue = typename Thread::JobQueue;
  using OutputQueue = typename Thread::OutputQueue;

  TWorkerPool() = default;
  // Clears the queues, then stops the workers.
  ~TWorkerPool() {
    Clear();
    Stop();
  }

  ParamsPtr Parameters;
  StartCallback ThreadStartCallback;        // on each worker, before its first job
  FinishedCallback ThreadFinishedCallback;  // on each worker, after its last job
  WorkerCallback ThreadWorkerCallback;      // on a worker, once per job
  ResultsCallback ThreadResultsCallback;    // on the owner's thread, per result
  FailureCallback ThreadFailureCallback;    // on the owner's thread, per failed job
  MessageCallback ThreadMessage;            // on the owner's thread, per message

  // Tells any running workers to stop (RequestStop, without waiting for them), then creates
  // ThreadCountManual workers (tcManual) or one per logical processor as counted when the program
  // started (tcAutomatic). Queued jobs and the work-to-do counter are left alone, so jobs added
  // before Start are processed, by the new workers only. Workers of an earlier Start that are
  // still winding down keep their own message and result queues from then on: what they post
  // never reaches the handlers, except their progress markers, which count down the work as
  // before.
  void Start();

  // Queues a job and counts it as work to do; always true.
  bool AddWork(std::unique_ptr<JobT> Job) {
    if (!Job) return true;  // the queue would ignore it; do not count it either
    work_queue_.Add(std::move(Job));
    JobQueued();
    return true;
  }
  // Frees everything in the three queues (and in those left to stopping workers) and sets the
  // work-to-do counter to 0.
  void Clear();

  // Hand every queued message, then every queued result and failure, to its handler on the
  // calling thread, in the order they were posted. Progress markers only count down the work to
  // do. An exception from a handler is swallowed (the object is still freed) so one bad message
  // cannot stall the timer that drains them.
  void CheckIncomingMessages();
  void CheckIncomingResults();
  // For an owner without an event loop: waits until a result or progress marker has been posted
  // since the last call (or since Start), at most `timeout`. True when one has.
  bool WaitForResults(std::chrono::milliseconds timeout) {
    // Read before the owner drains the queue, so a post after the drain wakes the next wait.
    const bool posted = result_queue_->WaitForAddAfter(results_seen_, timeout);
    results_seen_ = result_queue_->AddCount();
    return posted;
  }

  JobQueue& WorkMessageQueue() { return work_queue_; }
  // The output queues of the current workers.
  typename Thread::MessageQueue& MessageQueue() { return *message_queue_; }
  OutputQueue& ResultMessageQueue() { return *result_queue_; }

 private:
  // Output queues left to workers of an earlier Start: drained and dropped, markers counted.
  struct Retired {
    std::shared_ptr<typename Thread::MessageQueue> Messages;
    std::shared_ptr<OutputQueue> Results;
  };
  void CountRetiredMarkers();
  void Deliver(Output& output);

  JobQueue work_queue_;
  std::shared_ptr<typename Thread::MessageQueue> message_queue_ =
      std::make_shared<typename Thread::MessageQueue>();
  std::shared_ptr<OutputQueue> result_queue_ = std::make_shared<OutputQueue>();
  std::vector<Retired> retired_;
  uint64_t results_seen_ = 0;
};

// --- TWorkerThread ---

template <class J, class M, class R, class P>
std::unique_ptr<J> TWorkerThread<J, M, R, P>::TakeJob() {
  TWorkSignal& signal = Signal();
  std::unique_lock lock(signal.Mutex);
  // A wake-up comes with every job and every stop; the time-out only bounds a missed one.
  constexpr auto kIdlePoll = std::chrono::milliseconds(15);
  for (;;) {
    if (Terminated()) return nullptr;
    if (std::unique_ptr<J> job = FSettings.WorkMessageQueue->Pop()) return job;
    signal.Changed.wait_for(lock, kIdlePoll);
  }
}

template <class J, class M, class R, class P>
void TWorkerThread<J, M, R, P>::RunJob(std::unique_ptr<J> job) {
  std::unique_ptr<R> results;
  std::string failure;
  bool failed = false;
  if (FSettings.Worker) {
    try {
      FSettings.Worker(*this, FSettings.Parameters, job, results);
    } catch (...) {
      failed = true;
      failure = CurrentExceptionText();
    }
  }
  if (FSettings.ReportProgress) FSettings.Results->Add(std::make_unique<Output>(TProgress{}));
  std::unique_ptr<Output> output;
  if (failed && !results) {
    // A job that failed without a result is not lost: its owner hears why.
    output = std::make_unique<Output>(TWorkerFailure<J>{std::move(job), std::move(failure)});
  } else if (results) {
    output = std::make_unique<Output>(std::move(results));
  }
  job.reset();
  // A job that finished after its worker was told to stop is not reported, unless the owner
  // asked for it.
  if (output && (!Terminated() || FSettings.DeliverResultsOfStoppedJobs))
    FSettings.Results->Add(std::move(output));
  output.reset();
  if (FSettings.ResultsPosted) FSettings.ResultsPosted();
}

template <class J, class M, class R, class P>
void TWorkerThread<J, M, R, P>::Execute() {
  try {
    if (FSettings.ThreadStart) FSettings.ThreadStart(*this, FSettings.Parameters);
  } catch (...) {
  }
  for (;;) {
    try {
      std::unique_ptr<J> job = TakeJob();
      if (!job) break;
      RunJob(std::move(job));
    } catch (...) {
    }
  }
  try {
    if (FSettings.ThreadFinished) FSettings.ThreadFinished(*this, FSettings.Parameters);
  } catch (...) {
  }
}

// --- TWorkerPool ---

template <class J, class M, class R, class P>
void TWorkerPool<J, M, R, P>::Start() {
  RequestStop();
  // Workers still winding down would post into the new workers' queues; they keep the old ones.
  if (HasStoppingWorkers()) {
    retired_.push_back({message_queue_, result_queue_});
    message_queue_ = std::make_shared<typename Thread::MessageQueue>();
    result_queue_ = std::make_shared<OutputQueue>();
  }
  results_seen_ = result_queue_->AddCount();
  typename Thread::Settings settings;
  settings.Worker = ThreadWorkerCallback;
  settings.ThreadPriority = ThreadPriority;
  settings.ThreadStart = ThreadStartCallback;
  settings.ThreadFinished = ThreadFinishedCallback;
  settings.WorkMessageQueue = &work_queue_;
  settings.Messages = message_queue_;
  settings.Results = result_queue_;
  settings.WorkSignal = signal_;
  settings.Parameters = Parameters;
  settings.ReportProgress = ReportProgress;
  settings.DeliverResultsOfStoppedJobs = DeliverResultsOfStoppedJobs;
  settings.ResultsPosted = ResultsPosted;
  const int32_t count = WorkerCount();
  for (int32_t i = 0; i < count; ++i)
    workers_.push_back(std::make_unique<Thread>(settings));
}

template <class J, class M, class R, class P>
void TWorkerPool<J, M, R, P>::Clear() {
  work_queue_.Clear();
  message_queue_->Clear();
  result_queue_->Clear();
  for (Retired& retired : retired_) {
    retired.Messages->Clear();
    retired.Results->Clear();
  }
  ResetWorkToDo();
}

template <class J, class M, class R, class P>
void TWorkerPool<J, M, R, P>::CountRetiredMarkers() {
  for (Retired& retired : retired_) {
    while (std::unique_ptr<Output> output = retired.Results->Pop())
      if (std::holds_alternative<TProgress>(*output)) CountMarker();
  }
  // Queues no worker posts into any more, and emptied above, go.
  std::erase_if(retired_, [](const Retired& retired) {
    return retired.Messages.use_count() == 1 && retired.Results.use_count() == 1 &&
           retired.Results->Count() == 0;
  });
}

template <class J, class M, class R, class P>
void TWorkerPool<J, M, R, P>::CheckIncomingMessages() {
  for (Retired& retired : retired_)
    retired.Messages->Clear();
  while (std::unique_ptr<M> message = message_queue_->Pop()) {
    if (!ThreadMessage) continue;
    try {
      ThreadMessage(*this, message);
    } catch (...) {
    }
  }
}

template <class J, class M, class R, class P>
void TWorkerPool<J, M, R, P>::Deliver(Output& output) {
  if (std::holds_alternative<TProgress>(output)) {
    CountMarker();
  } else if (auto* result = std::get_if<std::unique_ptr<R>>(&output)) {
    if (ThreadResultsCallback) ThreadResultsCallback(*this, *result);
  } else if (ThreadFailureCallback) {
    ThreadFailureCallback(*this, std::get<TWorkerFailure<J>>(output));
  }
}

template <class J, class M, class R, class P>
void TWorkerPool<J, M, R, P>::CheckIncomingResults() {
  ThreadsStoppingCount();  // frees ended workers, and with them their hold on retired queues
  CountRetiredMarkers();
  while (std::unique_ptr<Output> output = result_queue_->Pop()) {
    try {
      Deliver(*output);
    } catch (...) {
    }
  }
}

}  // namespace core
