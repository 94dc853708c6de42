// One zlib stream deflated on several threads: the data comes in pieces that libdeflate
// compresses independently, and the pieces are joined into a single stream the way pigz joins
// its blocks (every piece but the last loses its final-block flag and ends with an empty stored
// block, so the next piece starts on a byte boundary).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace imageio::detail {

// Bit positions in a raw deflate stream (bit 0 is the lowest bit of byte 0).
struct DeflateStreamEnd {
  uint64_t last_block_bit = 0;  // the final block's BFINAL bit
  uint64_t end_bit = 0;         // just past the final block's end code
  uint64_t inflated_size = 0;
};

// Walks the blocks of the complete raw deflate stream `data` (decoding it without keeping the
// output). False when it is not one: bad codes, a stream cut short, or bytes after its end.
bool FindDeflateStreamEnd(const uint8_t* data, size_t size, DeflateStreamEnd& end);

// Turns the complete raw deflate stream in the first `size` bytes of `stream` into one that
// another stream can follow: its final block is no longer final, and an empty stored block
// (as zlib's Z_SYNC_FLUSH writes it) ends it on a byte boundary. `stream` is resized to the
// result. False, with `stream` unchanged, when it does not hold a complete deflate stream.
bool OpenDeflateStream(std::vector<uint8_t>& stream, size_t size);

enum class DeflateOutcome { kDone, kStopped, kSinkFailed, kFailed };

class DeflateJobState;

// Threads that deflate the pieces of every job started on the pool, whichever thread started it:
// jobs run at once by a batch's workers share this one budget instead of each starting a thread
// per core. A job's calling thread deflates pieces itself as well and never waits for a thread
// of the pool, which only helps when it has one idle, so a job always makes progress.
class DeflatePool {
 public:
  // Up to 64 threads, started with the first job; 0 leaves every job to its calling thread.
  explicit DeflatePool(unsigned threads);
  // Every job on the pool must have ended.
  ~DeflatePool();
  DeflatePool(const DeflatePool&) = delete;
  DeflatePool& operator=(const DeflatePool&) = delete;

  // The process's pool: one thread per core.
  static DeflatePool& Shared();

  unsigned size() const { return size_; }
  // The threads running so far (0 before the first job, then size() unless one failed to start).
  unsigned started() const;

 private:
  friend class DeflateJobState;
  struct State;

  const unsigned size_;
  std::unique_ptr<State> state_;
};

struct ParallelDeflateJob {
  size_t pieces = 0;  // at least 1
  // Fills `bytes` with piece `index`; runs on the calling thread and the pool's threads, for
  // several pieces at once.
  std::function<void(size_t index, std::vector<uint8_t>& bytes)> fill;
  // libdeflate's level for piece `index`.
  std::function<int(size_t index)> level;
  // Takes the zlib stream in order, on the calling thread; false stops the job.
  std::function<bool(const uint8_t* data, size_t size)> sink;
  // Asked on the calling thread between pieces and while it waits for one; true stops the job.
  std::function<bool()> stop;
  // The most threads deflating this job's pieces at once, the calling thread included; 0: the
  // calling thread and every thread of the pool; 1: the calling thread alone.
  unsigned threads = 0;
  DeflatePool* pool = nullptr;  // nullptr: DeflatePool::Shared()
};

// Runs `job`; returns once no thread works on it any more. On kFailed, `error` says why. The
// stream is the same whichever threads deflate which pieces.
DeflateOutcome DeflateInParallel(const ParallelDeflateJob& job, std::string& error);

// The most threads of the process that were deflating a piece at the same moment since the last
// reset: the pool's threads and the jobs' calling threads together.
unsigned PeakDeflatingThreads();
void ResetPeakDeflatingThreads();

}  // namespace imageio::detail
