/*
 * Tests a queue that owns heap objects and can be used from several threads. Add takes a
 * unique_ptr, Pop hands back the oldest object or nullptr when empty, and Clear or the queue's
 * destruction frees whatever is left. Tracked counts its destructions in a shared atomic, so each
 * test can show which side freed an object. AddCount counts accepted adds and does not drop on
 * Pop; WaitForAddAfter blocks until that count passes a value the caller saw, or until the timeout
 * ends.
 */
#include "common/locked_queue.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Copying is deleted, so the queue can only move ownership. Each destruction adds one to *freed,
// which must outlive the object.
struct Tracked {
  Tracked(int id, std::atomic<int>* freed) : id(id), freed(freed) {}
  Tracked(const Tracked&) = delete;
  Tracked& operator=(const Tracked&) = delete;
  ~Tracked() { ++*freed; }
  int id;
  std::atomic<int>* freed;
};

using Queue = common::TLockedObjectQueue<Tracked>;

int IdOf(const std::unique_ptr<Tracked>& object) {
  return object->id;
}

TEST(LockedQueue, PopOnEmptyReturnsNothingAtOnce) {
  Queue queue;
  EXPECT_EQ(queue.Pop(), nullptr);
  EXPECT_EQ(queue.Count(), 0);
  queue.Add(nullptr);
  EXPECT_EQ(queue.Count(), 0) << "an empty pointer is not queued";
}

TEST(LockedQueue, KeepsOrderWhileGrowingPastItsFirstCapacity) {
  std::atomic<int> freed = 0;
  Queue queue;
  // Pop a few first so that the ring has wrapped when it grows.
  for (int i = 0; i < 10; ++i)
    queue.Add(std::make_unique<Tracked>(-1, &freed));
  // The ten adds and pops move the ring's start away from its first slot; each popped object is
  // dropped at once and freed.
  for (int i = 0; i < 10; ++i)
    queue.Pop();
  for (int i = 0; i < 700; ++i)
    queue.Add(std::make_unique<Tracked>(i, &freed));
  EXPECT_EQ(queue.Count(), 700);
  for (int i = 0; i < 700; ++i) {
    auto object = queue.Pop();
    ASSERT_NE(object, nullptr);
    ASSERT_EQ(IdOf(object), i);
  }
  EXPECT_EQ(queue.Pop(), nullptr);
  // 710 is the 10 dropped in the first round plus the 700 popped here, each freed at the end of
  // its loop pass.
  EXPECT_EQ(freed, 710) << "popped objects belong to the caller, who freed them";
}

TEST(LockedQueue, ClearAndDestructionFreeWhatIsInside) {
  std::atomic<int> freed = 0;
  {
    Queue queue;
    for (int i = 0; i < 3; ++i)
      queue.Add(std::make_unique<Tracked>(i, &freed));
    // Clear frees the three at once rather than leaving them to the queue's destructor.
    queue.Clear();
    EXPECT_EQ(freed, 3);
    EXPECT_EQ(queue.Count(), 0);
    EXPECT_EQ(queue.Pop(), nullptr);
    queue.Add(std::make_unique<Tracked>(7, &freed));
    queue.Add(std::make_unique<Tracked>(8, &freed));
    EXPECT_EQ(IdOf(queue.Pop()), 7) << "usable again after Clear";
  }
  // 5 is the three cleared, the popped 7 when its temporary dies, and 8 when the queue goes.
  EXPECT_EQ(freed, 5) << "the one left inside is freed with the queue";
}

TEST(LockedQueue, ProducersAndConsumersOnManyThreads) {
  // Four producers add 2000 objects each, with distinct ids; two consumers pop until all 8000 have
  // been taken.
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 2000;
  std::atomic<int> freed = 0;
  Queue queue;
  std::atomic<int> taken = 0;
  // Each consumer has its own vector, so no two threads write the same one.
  std::vector<std::vector<int>> seen(2);
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p)
    threads.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i)
        queue.Add(std::make_unique<Tracked>(p * kPerProducer + i, &freed));
    });
  for (int c = 0; c < 2; ++c)
    threads.emplace_back([&, c] {
      // A consumer may spin with nothing to pop while producers are still adding; the count of
      // takes, not an empty queue, ends the loop.
      while (taken.load() < kProducers * kPerProducer) {
        if (auto object = queue.Pop()) {
          seen[c].push_back(IdOf(object));
          ++taken;
        } else {
          (void)queue.Count();
          std::this_thread::yield();
        }
      }
    });
  for (auto& t : threads)
    t.join();
  std::set<int> all(seen[0].begin(), seen[0].end());
  all.insert(seen[1].begin(), seen[1].end());
  // 8000 takes with 8000 distinct ids means nothing was popped twice and nothing was lost.
  EXPECT_EQ(all.size(), static_cast<size_t>(kProducers * kPerProducer)) << "each object once";
  EXPECT_EQ(queue.Count(), 0);
  EXPECT_EQ(freed, kProducers * kPerProducer);
}

}  // namespace

// A waiting consumer wakes on an add made after what it has seen, not on what is still inside:
// objects it leaves in the queue must not make every later wait return at once.
TEST(LockedQueue, WaitForAddAfterCountsAddsNotContents) {
  using namespace std::chrono_literals;
  common::TLockedObjectQueue<int> queue;
  EXPECT_EQ(queue.AddCount(), 0u);
  // Nothing has been added yet, so the wait times out and returns false.
  EXPECT_FALSE(queue.WaitForAddAfter(0, 1ms));
  queue.Add(std::make_unique<int>(1));
  // One add has happened since count 0, so even a zero timeout returns true.
  EXPECT_TRUE(queue.WaitForAddAfter(0, 0ms));
  EXPECT_FALSE(queue.WaitForAddAfter(queue.AddCount(), 1ms)) << "the object left inside";
  queue.Pop();
  EXPECT_EQ(queue.AddCount(), 1u) << "a pop does not undo an add";
  queue.Add(nullptr);
  EXPECT_EQ(queue.AddCount(), 1u) << "an empty pointer is not added";

  // An add on another thread ends a wait that would otherwise last a minute.
  std::thread producer([&] {
    std::this_thread::sleep_for(10ms);
    queue.Add(std::make_unique<int>(2));
  });
  // After one add, a wait past 1 returns when the producer's second add arrives, long before 60 s.
  EXPECT_TRUE(queue.WaitForAddAfter(1, 60s));
  producer.join();
  EXPECT_EQ(queue.AddCount(), 2u);
}
