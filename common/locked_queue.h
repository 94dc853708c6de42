// A first-in first-out queue of owned objects under one mutex, shared between the window thread
// and worker threads. Every operation holds the lock for its whole duration and never waits for
// anything else (WaitForAddAfter, for a consumer without an event loop, waits only on this
// queue); no code holds two queue locks at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace common {

template <class T>
class TLockedObjectQueue {
 public:
  TLockedObjectQueue() : slots_(kInitialCapacity) {}
  TLockedObjectQueue(const TLockedObjectQueue&) = delete;
  TLockedObjectQueue& operator=(const TLockedObjectQueue&) = delete;
  // Objects still inside are freed with the queue.
  ~TLockedObjectQueue() = default;

  // Appends an object; the queue owns it from now on. An empty pointer is ignored, so that Pop's
  // "nothing" always means an empty queue.
  void Add(std::unique_ptr<T> object) {
    if (!object) return;
    {
      std::lock_guard lock(mutex_);
      if (count_ == slots_.size()) Grow();
      slots_[(head_ + count_) % slots_.size()] = std::move(object);
      ++count_;
      ++adds_;
    }
    added_.notify_all();
  }

  // Objects added since the queue was made.
  uint64_t AddCount() const {
    std::lock_guard lock(mutex_);
    return adds_;
  }

  // Waits until more than `seen` objects have been added since the queue was made, or until
  // `timeout` has passed; true in the first case. Counting adds rather than looking at what is
  // inside means a consumer that leaves objects in the queue does not wake at once forever.
  bool WaitForAddAfter(uint64_t seen, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return added_.wait_for(lock, timeout, [&] { return adds_ > seen; });
  }

  // Removes and returns the oldest object, or nothing at once when the queue is empty.
  std::unique_ptr<T> Pop() {
    std::lock_guard lock(mutex_);
    if (count_ == 0) return nullptr;
    std::unique_ptr<T> object = std::move(slots_[head_]);
    head_ = (head_ + 1) % slots_.size();
    --count_;
    return object;
  }

  // Removes and frees every object. They are destroyed after the lock is released, so a
  // destructor that touches this queue cannot deadlock.
  void Clear() {
    std::vector<std::unique_ptr<T>> doomed;
    {
      std::lock_guard lock(mutex_);
      doomed.swap(slots_);
      slots_.resize(kInitialCapacity);
      head_ = 0;
      count_ = 0;
    }
  }

  int Count() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(count_);
  }

 private:
  static constexpr size_t kInitialCapacity = 256;

  // Doubles the ring and unwraps it so that the oldest object is first again.
  void Grow() {
    std::vector<std::unique_ptr<T>> bigger(slots_.size() * 2);
    for (size_t i = 0; i < count_; ++i)
      bigger[i] = std::move(slots_[(head_ + i) % slots_.size()]);
    slots_.swap(bigger);
    head_ = 0;
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable added_;
  std::vector<std::unique_ptr<T>> slots_;
  size_t head_ = 0;
  size_t count_ = 0;
  uint64_t adds_ = 0;
};

}  // namespace common
