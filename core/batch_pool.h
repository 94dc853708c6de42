// The worker pool of a batch: TProcessItem jobs, TProcessMessage stage messages, TProcessResult
// results, and the batch's TProcessSettings shared by every worker.
#pragma once

#include "core/multithread.h"
#include "core/process_types.h"

namespace core {

using TBatchPool = TWorkerPool<TProcessItem, TProcessMessage, TProcessResult, TProcessSettings>;
using TBatchThread = TBatchPool::Thread;
using TBatchWorkerCallback = TBatchPool::WorkerCallback;

// Compiled once, in batch_driver.cpp.
extern template class TWorkerThread<TProcessItem, TProcessMessage, TProcessResult,
                                    TProcessSettings>;
extern template class TWorkerPool<TProcessItem, TProcessMessage, TProcessResult, TProcessSettings>;

}  // namespace core
