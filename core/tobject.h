// The root of the objects that travel through the worker pool's queues. Queues own their objects
// through std::unique_ptr<TObject>; receivers find the concrete type with dynamic_cast.
#pragma once

#include "common/locked_queue.h"

namespace core {

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = default;
  TObject& operator=(const TObject&) = default;
  virtual ~TObject() = default;
};

// The worker pool's queue of jobs, stage messages and results. The thumbnail threads use the same
// class for their request queue (TThreadMessageQueue).
using TMultiThreadMessageQueue = common::TLockedObjectQueue<TObject>;

}  // namespace core
