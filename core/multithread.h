// A small worker pool: the owner's thread puts jobs into a work queue, a fixed number of workers
// take them one at a time and run a worker callback on each, and whatever the workers want to
// report (stage messages, results, progress markers) goes back through two more queues that the
// owner's thread drains on a timer. The pool knows nothing about the objects it carries.
//
// Ownership follows std::unique_ptr: queues own what sits in them; a worker callback gets the job
// and an empty result slot by reference, and the result it leaves in the slot is posted (or
// freed, if its worker was told to stop meanwhile); a message or results handler that wants to
// keep an object moves it out of its by-reference argument, and whatever it leaves there is freed.
// Parameters are shared, read-only, by every callback and live as long as anyone uses them.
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
#include <vector>

#include "common/locked_queue.h"
#include "core/tobject.h"

namespace core {

class TMultiThread2;
class TMultiThreadThread;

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
struct TProgress : TObject {
  int32_t Dummy = 0;
};

// Posted to the result queue in place of a result when the worker callback raised an error and
// left no result: the job itself, so that the owner can tell which one failed, and the reason.
// A job therefore always ends in a result, a failure, or (cancelled) nothing after a stop.
struct TWorkerFailure : TObject {
  std::unique_ptr<TObject> Job;
  std::string Message;
};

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

using TThreadStartCallback = std::function<void(TMultiThreadThread& Thread,
                                                const std::shared_ptr<const TObject>& Parameters)>;
using TThreadFinishedCallback = TThreadStartCallback;
using TThreadWorkerCallback =
    std::function<void(TMultiThreadThread& Thread, const std::shared_ptr<const TObject>& Parameters,
                       std::unique_ptr<TObject>& Job, std::unique_ptr<TObject>& Results)>;
using TThreadResultsCallback =
    std::function<void(TMultiThread2& Sender, std::unique_ptr<TObject>& Results)>;
using TThreadMessage =
    std::function<void(TMultiThread2& Sender, std::unique_ptr<TObject>& MessageObject)>;

// What each worker gets when it is created: its own copy of the callbacks and the parameters,
// and the pool's queues (which outlive every worker).
struct TMultiThreadSettings {
  TThreadWorkerCallback WorkerCallback;
  TThreadPriority ThreadPriority = tpNormal;
  TThreadStartCallback ThreadStartCallback;
  TThreadFinishedCallback ThreadFinishedCallback;
  TMultiThreadMessageQueue* WorkMessageQueue = nullptr;
  // The output queues of the worker's generation (see TMultiThread2::Start).
  std::shared_ptr<TMultiThreadMessageQueue> MessageQueue;
  std::shared_ptr<TMultiThreadMessageQueue> ResultMessageQueue;
  std::shared_ptr<TWorkSignal> WorkSignal;
  std::shared_ptr<const TObject> Parameters;
  bool ReportProgress = true;
  bool DeliverResultsOfStoppedJobs = false;
  std::function<void()> ResultsPosted;
};

class TMultiThreadThread {
 public:
  // Starts the thread at once.
  explicit TMultiThreadThread(TMultiThreadSettings ThreadSettings);
  // Sets the terminate flag and waits for the thread to end.
  ~TMultiThreadThread();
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

  // Appends a message for the owner's thread; an empty pointer is ignored.
  void SendMessage(std::unique_ptr<TObject> MessageObject);

  // Free for the callbacks' own use (for example per-thread state made by the start callback);
  // the pool never touches it. Only the worker's own thread may use it while it runs.
  std::unique_ptr<TObject> Data;

 private:
  void Execute();
  // The next job, waiting while the queue is empty; nothing once the terminate flag is set.
  std::unique_ptr<TObject> TakeJob();

  TMultiThreadSettings FSettings;
  std::unique_ptr<TObject> FResults;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

class TMultiThread2 {
 public:
  TMultiThread2();
  // Clears the queues, then stops the workers.
  ~TMultiThread2();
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
  std::shared_ptr<const TObject> Parameters;

  TThreadStartCallback ThreadStartCallback;        // on each worker, before its first job
  TThreadFinishedCallback ThreadFinishedCallback;  // on each worker, after its last job
  TThreadWorkerCallback ThreadWorkerCallback;      // on a worker, once per job
  TThreadResultsCallback ThreadResultsCallback;    // on the owner's thread, per result
  TThreadMessage ThreadMessage;                    // on the owner's thread, per message
  // On a worker, after it has posted a job's marker and result: lets an owner with an event loop
  // drain at once instead of at its next timer tick. Must be safe to call from any thread.
  std::function<void()> ResultsPosted;

  // Tells any running workers to stop (RequestStop, without waiting for them), then creates
  // ThreadCountManual workers (tcManual) or one per logical processor as counted when the program
  // started (tcAutomatic). Queued jobs and the work-to-do counter are left alone, so jobs added
  // before Start are processed, by the new workers only. Workers of an earlier Start that are
  // still winding down keep their own message and result queues from then on: what they post
  // never reaches the handlers, except their progress markers, which count down the work as
  // before.
  void Start();
  // Sets every worker's terminate flag, then waits for each (also those stopped by RequestStop)
  // and frees it. Jobs still queued stay queued. Blocks until every worker has ended.
  void Stop();
  void TerminateAllThreads() { Stop(); }
  // Sets every worker's terminate flag and wakes the idle ones, without waiting: each worker ends
  // after the stage it is in. Active() is false at once; ThreadsStoppingCount() tells when they
  // have all ended. Jobs still queued stay queued.
  void RequestStop();

  // Queues a job and counts it as work to do; always true.
  bool AddWork(std::unique_ptr<TObject> Job);
  // Workers exist (between Start and the next Stop).
  bool Active() const { return !workers_.empty(); }
  // Workers made by the last Start and not told to stop since: 0 after Stop or RequestStop.
  int32_t ThreadsRunningCount() const { return static_cast<int32_t>(workers_.size()); }
  // Workers told to stop that have not ended yet. Frees those that have ended; never waits.
  int32_t ThreadsStoppingCount();
  // Frees everything in the three queues (and in those left to stopping workers) and sets the
  // work-to-do counter to 0.
  void Clear();
  // Jobs added minus progress markers handled; never below 0.
  uint64_t WorkLeft() const { return work_to_do_; }
  bool WorkFinished() const { return work_to_do_ == 0; }

  // Hand every queued message, then every queued result, to its handler on the calling thread.
  // Progress markers only count down the work to do. A TWorkerFailure is a result like any
  // other. An exception from a handler is swallowed (the object is still freed) so one bad
  // message cannot stall the timer that drains them.
  void CheckIncomingMessages();
  void CheckIncomingResults();
  // For an owner without an event loop: waits until a result or progress marker has been posted
  // since the last call (or since Start), at most `timeout`. True when one has.
  bool WaitForResults(std::chrono::milliseconds timeout);

  TMultiThreadMessageQueue& WorkMessageQueue() { return work_queue_; }
  // The output queues of the current workers.
  TMultiThreadMessageQueue& MessageQueue() { return *message_queue_; }
  TMultiThreadMessageQueue& ResultMessageQueue() { return *result_queue_; }

  // Logical processors as counted once, when first asked (at the latest, the first Start).
  static int32_t ProcessorCountAtStart();

 private:
  using QueuePtr = std::shared_ptr<TMultiThreadMessageQueue>;
  // Output queues left to workers of an earlier Start: drained and dropped, markers counted.
  struct Retired {
    QueuePtr Messages;
    QueuePtr Results;
  };
  void DropRetiredMessages();
  void CountRetiredMarkers();
  void CountMarker();

  TMultiThreadMessageQueue work_queue_;
  QueuePtr message_queue_ = std::make_shared<TMultiThreadMessageQueue>();
  QueuePtr result_queue_ = std::make_shared<TMultiThreadMessageQueue>();
  std::shared_ptr<TWorkSignal> signal_ = std::make_shared<TWorkSignal>();
  std::vector<std::unique_ptr<TMultiThreadThread>> workers_;
  // Told to stop, not yet ended (or ended and not yet freed).
  std::vector<std::unique_ptr<TMultiThreadThread>> stopping_;
  std::vector<Retired> retired_;
  uint64_t results_seen_ = 0;
  uint64_t work_to_do_ = 0;
};

}  // namespace core
