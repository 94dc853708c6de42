/*
 * Encodes stop when a process-wide flag is set or this thread's predicate returns true; scopes
 * nest by swapping the thread's predicate in and back out.
 */
#include "imageio/encode_cancel.h"

#include <atomic>
#include <utility>

namespace imageio {

namespace {

std::atomic<bool> g_stop_all{false};
thread_local std::function<bool()> t_stop;

}  // namespace

void StopAllEncodes() {
  g_stop_all.store(true);
}

// std::exchange installs the new predicate and keeps the outer one for the destructor to restore.
EncodeCancelScope::EncodeCancelScope(std::function<bool()> stop)
    : previous_(std::exchange(t_stop, std::move(stop))) {}

EncodeCancelScope::~EncodeCancelScope() {
  t_stop = std::move(previous_);
}

bool EncodeStopRequested() {
  return g_stop_all.load(std::memory_order_relaxed) || (t_stop && t_stop());
}

}  // namespace imageio
