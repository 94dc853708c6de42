/*
 * Exercises core::TWorkerPool, whose worker threads take jobs from a work queue and run
 * ThreadWorkerCallback on each. For each job they post messages, then a TProgress marker, then the
 * result, and the owner takes these in on its own thread through CheckIncomingMessages and
 * CheckIncomingResults. The tests cover how the worker count is chosen, who frees each object,
 * what a second Start or a stop does to busy workers and to queued jobs, how exceptions in
 * callbacks are handled, and how WaitForResults wakes. Latches hold a worker inside its job while
 * the test acts, and DrainUntil bounds every wait.
 */
#include "core/multithread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/latch.h"

#include "common/helpers.h"

namespace {

struct Tracked;
struct Setting;
using TMultiThread2 = core::TWorkerPool<Tracked, Tracked, Tracked, Setting>;
using TMultiThreadThread = TMultiThread2::Thread;
using Failure = core::TWorkerFailure<Tracked>;
using Output = TMultiThread2::Output;
using Params = std::shared_ptr<const Setting>;

// Serves as job, message and result alike; each destruction bumps the counter it was given, so
// tests can count which objects were freed and when. Copying is deleted, so these objects only
// move, by unique_ptr.
struct Tracked {
  Tracked(int id, std::atomic<int>* freed) : id(id), freed(freed) {}
  Tracked(const Tracked&) = delete;
  Tracked& operator=(const Tracked&) = delete;
  ~Tracked() {
    if (freed) ++*freed;
  }
  int id;
  std::atomic<int>* freed;
};

// Reaches every worker callback through a shared_ptr to const Setting.
struct Setting {
  int value = 0;
};

// Drains the owner's side until `done` holds; the deadline only keeps a broken test from hanging.
template <class Pred>
bool DrainUntil(TMultiThread2& pool, Pred done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    pool.CheckIncomingMessages();
    pool.CheckIncomingResults();
    // Every marker and result wakes this; the time-out covers conditions on messages or workers.
    pool.WaitForResults(std::chrono::milliseconds(10));
  }
  // A job's messages come before its marker and result, but maybe after the drain looked.
  pool.CheckIncomingMessages();
  return true;
}

using testsupport::Latch;

TEST(MultiThread, ManualCountCreatesExactlyThatManyWorkers) {
  std::atomic<int> started = 0;
  std::atomic<int> finished = 0;
  TMultiThread2 pool;
  // The manual count of 4 only applies once ThreadCount is tcManual.
  EXPECT_EQ(pool.ThreadCount, core::tcAutomatic);
  EXPECT_EQ(pool.ThreadCountManual, 4);
  EXPECT_FALSE(pool.Active());
  pool.ThreadCount = core::tcManual;
  pool.ThreadStartCallback = [&](TMultiThreadThread&, const Params&) { ++started; };
  pool.ThreadFinishedCallback = [&](TMultiThreadThread&, const Params&) { ++finished; };
  // Start runs ThreadStartCallback once per worker; Stop returns only after each worker has also
  // run ThreadFinishedCallback, so both counters read 4.
  pool.Start();
  EXPECT_TRUE(pool.Active());
  EXPECT_EQ(pool.ThreadsRunningCount(), 4);
  pool.Stop();
  EXPECT_FALSE(pool.Active());
  EXPECT_EQ(started, 4);
  EXPECT_EQ(finished, 4) << "Stop waits until every worker has run its finished callback";
}

TEST(MultiThread, AutomaticCountFollowsTheProcessors) {
  TMultiThread2 pool;
  // The pool is never stopped here; its destructor ends the workers, as the Clear test checks.
  pool.Start();
  EXPECT_EQ(pool.ThreadsRunningCount(), common::ProcessorCount());
  EXPECT_EQ(TMultiThread2::ProcessorCountAtStart(), common::ProcessorCount());
}

TEST(MultiThread, RunsEveryJobAndPostsItsMarkerBeforeItsResult) {
  constexpr int kJobs = 50;
  std::atomic<int> freed_jobs = 0;
  std::atomic<int> freed_results = 0;
  auto params = std::make_shared<Setting>();
  params->value = 1000;
  TMultiThread2 pool;
  pool.ThreadCount = core::tcManual;
  pool.ThreadCountManual = 3;
  pool.Parameters = params;
  pool.ThreadWorkerCallback = [&](TMultiThreadThread& thread, const Params& p,
                                  std::unique_ptr<Tracked>& job,
                                  std::unique_ptr<Tracked>& results) {
    const int id = job->id;
    // Each job sends one real message and one null message; since only kJobs messages are counted
    // below, a null message reaches no handler.
    thread.SendMessage(std::make_unique<Tracked>(id, nullptr));
    thread.SendMessage(nullptr);
    // Result ids are offset by the shared Parameters value, so job 7 yields 1007, which shows the
    // workers see the pool's Parameters.
    results = std::make_unique<Tracked>(id + p->value, &freed_results);
  };
  std::vector<int> messages;
  std::vector<int> results;
  pool.ThreadMessage = [&](TMultiThread2& sender, std::unique_ptr<Tracked>& message) {
    EXPECT_EQ(&sender, &pool);
    messages.push_back(message->id);
  };
  pool.ThreadResultsCallback = [&](TMultiThread2&, std::unique_ptr<Tracked>& result) {
    results.push_back(result->id);
  };
  // Jobs queued before Start are processed too.
  for (int i = 0; i < kJobs; ++i)
    pool.AddWork(std::make_unique<Tracked>(i, &freed_jobs));
  // WorkLeft counts jobs that are queued and not yet marked done; all 50 wait here until Start.
  EXPECT_EQ(pool.WorkLeft(), static_cast<uint64_t>(kJobs));
  pool.Start();
  // Both conditions are awaited, since a job can count as done on its marker before its result has
  // been taken in.
  ASSERT_TRUE(DrainUntil(pool, [&] { return pool.WorkFinished() && results.size() == kJobs; }));
  // A job's messages are queued before its result, but a drain may have looked at the message
  // queue just before they came.
  pool.CheckIncomingMessages();
  EXPECT_EQ(messages.size(), static_cast<size_t>(kJobs));
  EXPECT_EQ(freed_jobs, kJobs) << "each job is freed by its worker";
  EXPECT_EQ(freed_results, kJobs) << "results are freed after the handler";

  // Marker before result, per job: watch the raw result queue of one job.
  pool.Stop();
  // Restarting with a single worker leaves nothing else posting, so one job's entries can be
  // watched in order.
  pool.ThreadCountManual = 1;
  pool.Start();
  // AddCount counts every post ever made, so the wait below targets this job's two posts: the
  // marker and then the result.
  const uint64_t posted_before = pool.ResultMessageQueue().AddCount();
  pool.AddWork(std::make_unique<Tracked>(0, &freed_jobs));
  // Not drained meanwhile: both entries stay in the queue.
  ASSERT_TRUE(
      pool.ResultMessageQueue().WaitForAddAfter(posted_before + 1, std::chrono::seconds(20)));
  ASSERT_EQ(pool.ResultMessageQueue().Count(), 2);
  auto first = pool.ResultMessageQueue().Pop();
  auto second = pool.ResultMessageQueue().Pop();
  EXPECT_TRUE(std::holds_alternative<core::TProgress>(*first));
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<Tracked>>(*second));
}

TEST(MultiThread, HandlersTakeOverObjectsByMovingThemOut) {
  std::atomic<int> freed = 0;
  TMultiThread2 pool;
  pool.ThreadCount = core::tcManual;
  pool.ThreadCountManual = 1;
  pool.ReportProgress = false;
  pool.ThreadWorkerCallback = [&](TMultiThreadThread& thread, const Params&,
                                  std::unique_ptr<Tracked>& job,
                                  std::unique_ptr<Tracked>& results) {
    thread.SendMessage(std::make_unique<Tracked>(1, &freed));
    results = std::move(job);  // the worker may even hand the job itself back
  };
  std::unique_ptr<Tracked> kept_message;
  std::unique_ptr<Tracked> kept_result;
  pool.ThreadMessage = [&](TMultiThread2&, std::unique_ptr<Tracked>& message) {
    kept_message = std::move(message);
  };
  pool.ThreadResultsCallback = [&](TMultiThread2&, std::unique_ptr<Tracked>& result) {
    kept_result = std::move(result);
  };
  pool.Start();
  pool.AddWork(std::make_unique<Tracked>(2, &freed));
  ASSERT_TRUE(DrainUntil(pool, [&] { return kept_result != nullptr; }));
  EXPECT_NE(kept_message, nullptr);
  EXPECT_EQ(freed, 0) << "taken-over objects stay alive";
  EXPECT_EQ(kept_result->id, 2);
  // Freeing the taken-over objects here brings the count to 2, so the pool held no other owner of
  // them.
  kept_message.reset();
  kept_result.reset();
  EXPECT_EQ(freed, 2);
}

TEST(MultiThread, StartTwiceStopsTheFirstWorkersWithoutWaitingAndKeepsQueuedJobs) {
  std::atomic<int> finished = 0;
  Latch first_job_running;
  Latch release_first_job;
  std::mutex mutex;
  std::vector<int> done;
  std::vector<int> delivered;
  TMultiThread2 pool;
  pool.ThreadCount = core::tcManual;
  pool.ThreadCountManual = 1;
  pool.ThreadFinishedCallback = [&](TMultiThreadThread&, const Params&) { ++finished; };
  // Job 0 holds the only first-generation worker until it is told to stop and then released.
  pool.ThreadWorkerCallback = [&](TMultiThreadThread& thread, const Params&,
                                  std::unique_ptr<Tracked>& job,
                                  std::unique_ptr<Tracked>& results) {
    const int id = job->id;
    if (id == 0) {
      first_job_running.Open();
      // Released only after the second Start has told this worker to stop.
      EXPECT_TRUE(release_first_job.Wait());
      // Terminated turns true once the second Start has told this worker to stop, yet its job
      // still runs to the end.
      EXPECT_TRUE(thread.Terminated());
    }
    thread.SendMessage(std::make_unique<Tracked>(id, nullptr));
    {
      std::lock_guard lock(mutex);
      done.push_back(id);
    }
    results = std::make_unique<Tracked>(id, nullptr);
  };
  std::vector<int> messages;
  pool.ThreadMessage = [&](TMultiThread2&, std::unique_ptr<Tracked>& message) {
    messages.push_back(message->id);
  };
  pool.ThreadResultsCallback = [&](TMultiThread2&, std::unique_ptr<Tracked>& result) {
    delivered.push_back(result->id);
  };
  for (int i = 0; i < 5; ++i)
    pool.AddWork(std::make_unique<Tracked>(i, nullptr));
  pool.Start();
  // Waits until job 0 holds the only worker, so the second Start meets a busy worker.
  ASSERT_TRUE(first_job_running.Wait());
  pool.ThreadCountManual = 3;
  // A second Start while running tells the old workers to stop without joining them and starts
  // ThreadCountManual new ones, which take the jobs still queued.
  pool.Start();
  EXPECT_EQ(finished, 0) << "Start returned while the first worker was still in its job";
  EXPECT_EQ(pool.ThreadsRunningCount(), 3);
  // The old worker counts as stopping, not as running, until it leaves its job.
  EXPECT_EQ(pool.ThreadsStoppingCount(), 1);
  release_first_job.Open();
  ASSERT_TRUE(DrainUntil(pool, [&] {
    // A stopping count of 0 means the old worker has ended; only four results arrive, because job
    // 0's result came from a stopped worker and was dropped.
    return pool.WorkFinished() && pool.ThreadsStoppingCount() == 0 && delivered.size() == 4;
  }));
  EXPECT_EQ(finished, 1);
  pool.CheckIncomingMessages();
  pool.Stop();
  // Stop waits for the finished callbacks of the three new workers: 1 old plus 3 new makes 4.
  EXPECT_EQ(finished, 4);
  std::sort(done.begin(), done.end());
  EXPECT_EQ(done, (std::vector<int>{0, 1, 2, 3, 4})) << "the queued jobs went to the new workers";
  std::sort(delivered.begin(), delivered.end());
  std::sort(messages.begin(), messages.end());
  EXPECT_EQ(delivered, (std::vector<int>{1, 2, 3, 4})) << "the stopped job's result is dropped";
  EXPECT_EQ(messages, (std::vector<int>{1, 2, 3, 4}))
      << "what the old worker posts after the new Start stays away from the handlers";
  EXPECT_EQ(pool.ThreadsRunningCount(), 0) << "nothing runs after Stop";
}

TEST(MultiThread, RequestStopReturnsAtOnceAndTheWorkersEndOnTheirOwn) {
  Latch running;
  Latch release;
  TMultiThread2 pool;
  pool.ThreadCount = core::tcManual;
  pool.ThreadCountManual = 2;
  pool.ThreadWorkerCallback = [&](TMultiThreadThread&, const Params&, std::unique_ptr<Tracked>&,
                                  std::unique_ptr<Tracked>&) {
    running.Open();
    EXPECT_TRUE(release.Wait());
  };
  // Two workers but only one job: one worker is in the job, while the idle one may already have
  // ended, hence at least one stopping.
  pool.AddWork(std::make_unique<Tracked>(0, nullptr));
  pool.Start();
  ASSERT_TRUE(running.Wait());
  // RequestStop only signals: Active and the running count drop at once, while workers still
  // inside a job count as stopping.
  pool.RequestStop();
  EXPECT_FALSE(pool.Active());
  EXPECT_EQ(pool.ThreadsRunningCount(), 0);
  EXPECT_GE(pool.ThreadsStoppingCount(), 1) << "one worker is still in its job";
  release.Open();
  ASSERT_TRUE(DrainUntil(pool, [&] { return pool.ThreadsStoppingCount() == 0; }));
}

TEST(MultiThread, StopLeavesQueuedJobsAndStartPicksThemUp) {
  std::atomic<int> done = 0;
  TMultiThread2 pool;
  pool.ThreadCount = core::tcManual;
  pool.ThreadCountManual = 2;
  pool.ThreadWorkerCallback = [&](TMultiThreadThread&, const Params&, std::unique_ptr<Tracked>&,
                                  std::unique_ptr<Tracked>&) { ++done; };
  for (int i = 0; i < 4; ++i)
    pool.AddWork(std::make_unique<Tracked>(0, nullptr));
  EXPECT_EQ(pool.WorkMessageQueue().Count(), 4) << "nothing runs before Start";
  pool.Start();
  // Stopping right after Start may end the workers before or after they have taken some jobs;
  // either way no queued job is lost, since done reaches 4 after the next Start.
  pool.Stop();
  pool.Start();
  ASSERT_TRUE(DrainUntil(pool, [&] { return pool.WorkFinished(); }));
  EXPECT_EQ(done, 4);
}

TEST(MultiThread, ResultOfAStoppedWorkerIsFreedNotDelivered) {
  std::atomic<int> freed = 0;
  Latch running;
  Latch stop_requested;
  TMultiThread2 pool;
  pool.ThreadCount = core::tcManual;
  pool.ThreadCountManual = 1;
  pool.ThreadWorkerCallback = [&](TMultiThreadThread& thread, const Params&,
                                  std::unique_ptr<Tracked>&, std::unique_ptr<Tracked>& results) {
    running.Open();
    EXPECT_TRUE(stop_requested.Wait());
    // The worker sees the stop request and still sets a result, which the pool must then dispose
    // of.
    EXPECT_TRUE(thread.Terminated());
    results = std::make_unique<Tracked>(9, &freed);
  };
  int delivered = 0;
  pool.ThreadResultsCallback = [&](TMultiThread2&, std::unique_ptr<Tracked>&) { ++delivered; };
  pool.AddWork(std::make_unique<Tracked>(0, nullptr));
  pool.Start();
  ASSERT_TRUE(running.Wait());
  pool.RequestStop();
  stop_requested.Open();
  // Stop waits for the worker, so by now its result has been freed instead of posted.
  pool.Stop();
  EXPECT_EQ(freed, 1) << "the result was freed by its worker";
  EXPECT_EQ(pool.ResultMessageQueue().Count(), 1) << "only the marker was posted";
  pool.CheckIncomingResults();
  EXPECT_EQ(delivered, 0);
  EXPECT_TRUE(pool.WorkFinished()) << "the marker counted the job as done";
}

TEST(MultiThread, OwnerMayAskForTheResultsOfStoppedJobs) {
  Latch running;
  Latch stop_requested;
  TMultiThread2 pool;
  pool.ThreadCount = core::tcManual;
  pool.ThreadCountManual = 1;
  // With this flag, the result of the same stopped job is posted and delivered instead of freed.
  pool.DeliverResultsOfStoppedJobs = true;
  pool.ThreadWorkerCallback = [&](TMultiThreadThread& thread, const Params&,
                                  std::unique_ptr<Tracked>&, std::unique_ptr<Tracked>& results) {
    running.Open();
    EXPECT_TRUE(stop_requested.Wait());
    EXPECT_TRUE(thread.Terminated());
    results = std::make_unique<Tracked>(9, nullptr);
  };
  std::vector<int> delivered;
  pool.ThreadResultsCallback = [&](TMultiThread2&, std::unique_ptr<Tracked>& result) {
    delivered.push_back(result->id);
  };
  pool.AddWork(std::make_unique<Tracked>(0, nullptr));
  pool.Start();
  ASSERT_TRUE(running.Wait());
  pool.RequestStop();
  stop_requested.Open();
  pool.Stop();
  pool.CheckIncomingResults();
  EXPECT_EQ(delivered, std::vector<int>{9});
  EXPECT_TRUE(pool.WorkFinished());
}

TEST(MultiThread, ErrorsInCallbacksAreSwallowed) {
  TMultiThread2 pool;
  pool.ThreadCount = core::tcManual;
  pool.ThreadCountManual = 1;
  // Exceptions thrown by the start and finished callbacks are caught, and the worker still runs
  // its jobs.
  pool.ThreadStartCallback = [](TMultiThreadThread&, const Params&) {
    throw std::runtime_error("start");
  };
  pool.ThreadFinishedCallback = [](TMultiThreadThread&, const Params&) { throw 42; };
  pool.ThreadWorkerCallback = [](TMultiThreadThread& thread, const Params&,
                                 std::unique_ptr<Tracked>& job, std::unique_ptr<Tracked>& results) {
    const int id = job->id;
    results = std::make_unique<Tracked>(id, nullptr);
    // The message goes out before any throw, so all five jobs deliver a message even though every
    // call to the message handler throws.
    thread.SendMessage(std::make_unique<Tracked>(id, nullptr));
    // Job 0 throws with its result already set: the result still reaches the results handler, and
    // no failure is reported.
    if (id == 0) throw std::runtime_error("job 0 fails after setting its result");
    if (id == 1) {
      results.reset();
      throw std::runtime_error("job 1 fails without a result");
    }
    if (id == 2) {
      results.reset();
      // A bad_alloc reaches the failure callback with the message text "out of memory".
      throw std::bad_alloc();
    }
    // Job 3 throws a non-standard value with its result set; it is delivered like job 0, and no
    // failure is reported for it.
    if (id == 3) throw 7;
  };
  std::vector<int> results;
  std::vector<std::pair<int, std::string>> failures;
  int messages = 0;
  pool.ThreadMessage = [&](TMultiThread2&, std::unique_ptr<Tracked>&) {
    ++messages;
    throw std::runtime_error("handler");
  };
  pool.ThreadResultsCallback = [&](TMultiThread2&, std::unique_ptr<Tracked>& result) {
    results.push_back(result->id);
    throw std::logic_error("handler");
  };
  // A failure carries the job back with the exception's message, and it is reported only for jobs
  // that ended without a result.
  pool.ThreadFailureCallback = [&](TMultiThread2&, Failure& failure) {
    failures.emplace_back(failure.Job->id, failure.Message);
    throw std::logic_error("handler");
  };
  pool.Start();
  for (int i = 0; i < 5; ++i)
    pool.AddWork(std::make_unique<Tracked>(i, nullptr));
  ASSERT_TRUE(DrainUntil(pool, [&] { return pool.WorkFinished(); }));
  // One more pass takes in any result posted after the drain's last look at the result queue.
  pool.CheckIncomingResults();
  EXPECT_EQ(results, (std::vector<int>{0, 3, 4}))
      << "a result set before the error still counts; the worker went on after each error";
  EXPECT_EQ(failures, (std::vector<std::pair<int, std::string>>{{1, "job 1 fails without a result"},
                                                                {2, "out of memory"}}))
      << "a job that failed without a result comes back with its reason";
  EXPECT_EQ(messages, 5);
}

TEST(MultiThread, ClearFreesQueuedObjectsAndDestructionStopsWorkers) {
  std::atomic<int> freed = 0;
  std::atomic<int> finished = 0;
  {
    TMultiThread2 pool;
    pool.ThreadCount = core::tcManual;
    pool.ThreadCountManual = 2;
    for (int i = 0; i < 3; ++i)
      pool.AddWork(std::make_unique<Tracked>(i, &freed));
    pool.MessageQueue().Add(std::make_unique<Tracked>(10, &freed));
    pool.ResultMessageQueue().Add(std::make_unique<Output>(std::make_unique<Tracked>(11, &freed)));
    // Clear frees the three queued jobs, the queued message and the queued result: 5 objects in
    // all.
    pool.Clear();
    EXPECT_EQ(freed, 5);
    EXPECT_EQ(pool.WorkLeft(), 0u);
    // A marker arriving after Clear does not wrap the counter round.
    pool.ResultMessageQueue().Add(std::make_unique<Output>(core::TProgress{}));
    pool.CheckIncomingResults();
    EXPECT_EQ(pool.WorkLeft(), 0u);

    pool.ThreadFinishedCallback = [&](TMultiThreadThread&, const Params&) { ++finished; };
    pool.Parameters = std::make_shared<Setting>();
    // Two workers start and job 20 is queued; leaving the scope destroys the pool, which stops
    // both workers (finished 2) and frees job 20 whether it ran or not (freed 6).
    pool.Start();
    pool.AddWork(std::make_unique<Tracked>(20, &freed));
  }
  EXPECT_EQ(finished, 2);
  EXPECT_EQ(freed, 6);
}

}  // namespace

// The command line's loop sleeps in WaitForResults: a job's marker and result end the wait, and
// after the owner has looked, a wait with nothing new posted runs to its time-out.
TEST(MultiThread, WaitForResultsWakesOnAPostSinceTheLastCall) {
  using namespace std::chrono_literals;
  TMultiThread2 pool;
  pool.ThreadCount = core::tcManual;
  pool.ThreadCountManual = 1;
  Latch go;
  pool.ThreadWorkerCallback = [&](TMultiThreadThread&, const Params&, std::unique_ptr<Tracked>&,
                                  std::unique_ptr<Tracked>& results) {
    go.Wait();
    results = std::make_unique<Tracked>(0, nullptr);
  };
  int results = 0;
  pool.ThreadResultsCallback = [&](TMultiThread2&, std::unique_ptr<Tracked>&) { ++results; };
  pool.Start();
  // Nothing has been posted yet, so the 1 ms wait runs to its time-out and returns false.
  EXPECT_FALSE(pool.WaitForResults(1ms));
  pool.AddWork(std::make_unique<Tracked>(0, nullptr));
  // The worker is blocked on the latch inside the job, so neither the marker nor the result exists
  // yet.
  EXPECT_FALSE(pool.WaitForResults(1ms)) << "the job has not ended";
  go.Open();
  // Opening the latch lets the job post its marker and result, and the wait returns true once they
  // arrive.
  ASSERT_TRUE(pool.WaitForResults(60s));
  // The wait only wakes the owner; the drain is what hands the result to the handler.
  ASSERT_TRUE(DrainUntil(pool, [&] { return results == 1; }));
  pool.WaitForResults(0ms);  // takes in whatever came during the drain
  EXPECT_FALSE(pool.WaitForResults(1ms));
  pool.Stop();
}
