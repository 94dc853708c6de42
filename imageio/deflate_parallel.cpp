#include "imageio/deflate_parallel.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace imageio::detail {

namespace {

struct InflateEnd {
  z_stream* stream;
  ~InflateEnd() { inflateEnd(stream); }
};

struct CompressorFree {
  void operator()(libdeflate_compressor* compressor) const {
    libdeflate_free_compressor(compressor);
  }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorFree>;

}  // namespace

bool FindDeflateStreamEnd(const uint8_t* data, size_t size, DeflateStreamEnd& end) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  const InflateEnd guard{&z};
  // zlib stops at every block boundary with Z_BLOCK; the output is dropped.
  uint8_t junk[1 << 15];
  size_t fed = 0;
  uint64_t block_bit = 0;
  uint64_t inflated = 0;
  bool after_last = false;
  for (;;) {
    if (z.avail_in == 0 && fed < size) {
      const size_t part = std::min<size_t>(size - fed, UINT_MAX);
      z.next_in = const_cast<Bytef*>(data + fed);
      z.avail_in = static_cast<uInt>(part);
      fed += part;
    }
    z.next_out = junk;
    z.avail_out = sizeof junk;
    const int result = inflate(&z, Z_BLOCK);
    inflated += sizeof junk - z.avail_out;
    if (result == Z_STREAM_END) break;
    if (result != Z_OK) return false;  // bad data, or cut short (no progress)
    if ((z.data_type & 128) != 0) {
      const uint64_t at = static_cast<uint64_t>(z.total_in) * 8 - (z.data_type & 7);
      if ((z.data_type & 64) != 0) {
        end.end_bit = at;
        after_last = true;
      } else {
        block_bit = at;
      }
    }
  }
  if (!after_last || fed != size || z.avail_in != 0 || z.total_in != size) return false;
  if (((data[block_bit / 8] >> (block_bit % 8)) & 1) == 0) return false;
  end.last_block_bit = block_bit;
  end.inflated_size = inflated;
  return true;
}

bool OpenDeflateStream(std::vector<uint8_t>& stream, size_t size) {
  DeflateStreamEnd end;
  if (size > stream.size() || !FindDeflateStreamEnd(stream.data(), size, end)) return false;
  stream[end.last_block_bit / 8] &= static_cast<uint8_t>(~(1u << (end.last_block_bit % 8)));
  // The stored block's three header bits are zero, and so is the padding after them.
  const size_t aligned = static_cast<size_t>((end.end_bit + 3 + 7) / 8);
  stream.resize(aligned + 4);
  const size_t tail = static_cast<size_t>(end.end_bit / 8);
  stream[tail] &= static_cast<uint8_t>((1u << (end.end_bit % 8)) - 1);
  std::fill(stream.begin() + static_cast<std::ptrdiff_t>(tail) + 1,
            stream.begin() + static_cast<std::ptrdiff_t>(aligned), uint8_t{0});
  const uint8_t empty_stored[4] = {0x00, 0x00, 0xFF, 0xFF};
  std::copy(empty_stored, empty_stored + 4, stream.begin() + static_cast<std::ptrdiff_t>(aligned));
  return true;
}

namespace {

// Threads deflating a piece right now, and the most at once since the last reset.
std::atomic<unsigned> g_deflating{0};
std::atomic<unsigned> g_peak_deflating{0};

class CountDeflating {
 public:
  CountDeflating() {
    const unsigned now = g_deflating.fetch_add(1, std::memory_order_relaxed) + 1;
    unsigned peak = g_peak_deflating.load(std::memory_order_relaxed);
    while (now > peak &&
           !g_peak_deflating.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
  }
  ~CountDeflating() { g_deflating.fetch_sub(1, std::memory_order_relaxed); }
  CountDeflating(const CountDeflating&) = delete;
  CountDeflating& operator=(const CountDeflating&) = delete;
};

// What a deflating thread keeps from one piece to the next.
struct Scratch {
  std::vector<uint8_t> input;
  std::array<Compressor, 13> compressors;  // by level
};

struct Piece {
  std::vector<uint8_t> deflated;
  uint32_t adler = 1;
  size_t size = 0;
  bool done = false;
};

}  // namespace

struct DeflatePool::State {
  const unsigned size;
  std::mutex mutex;
  std::condition_variable work;  // a job came, or one may give out more pieces, or stop
  std::vector<DeflateJobState*> jobs;
  size_t turn = 0;  // the job asked first, so that concurrent jobs share the threads
  std::vector<std::thread> threads;
  bool started = false;
  bool stopping = false;

  explicit State(unsigned threads) : size(threads) {}
  void Loop();
  void Add(DeflateJobState* job);
  void Remove(DeflateJobState* job);
  void Nudge() {
    { const std::lock_guard lock(mutex); }
    work.notify_all();
  }
};

// The state a job's calling thread and the pool's threads share; the members below `mutex_` are
// guarded by it.
class DeflateJobState {
 public:
  DeflateJobState(const ParallelDeflateJob& job, DeflatePool& pool, unsigned helpers)
      : job_(job),
        pool_(helpers > 0 ? pool.state_.get() : nullptr),
        helpers_max_(helpers),
        // Every thread may hold one finished piece besides the one it works on.
        ahead_(2 * (static_cast<size_t>(helpers) + 1)),
        pieces_(job.pieces) {}

  // Under the pool's lock: a piece for a thread of the pool, when the job has one to give.
  bool TakeForHelper(size_t& index) {
    const std::lock_guard lock(mutex_);
    if (helpers_ >= helpers_max_ || !CanTake()) return false;
    index = next_++;
    ++helpers_;
    return true;
  }

  void DeflateForHelper(size_t index, Scratch& scratch) {
    Piece piece;
    std::string problem;
    Deflate(index, scratch, piece, problem);
    const std::lock_guard lock(mutex_);
    Store(index, std::move(piece), problem);
    --helpers_;
    // Still under the lock: once it is released the calling thread may end the job and free it.
    changed_.notify_all();
  }

  DeflateOutcome Run(std::string& error) {
    // On every way out: no more pieces for the pool, and none still on one of its threads.
    struct Leave {
      DeflateJobState& job;
      ~Leave() {
        if (job.pool_ != nullptr) job.pool_->Remove(&job);
        std::unique_lock lock(job.mutex_);
        job.quit_ = true;
        job.changed_.wait(lock, [&] { return job.helpers_ == 0; });
      }
    };
    const Leave leave{*this};
    if (pool_ != nullptr) pool_->Add(this);
    Scratch scratch;
    // zlib header: deflate with a 32 KB window, "maximum compression".
    const uint8_t header[2] = {0x78, 0xDA};
    if (!job_.sink(header, 2)) return DeflateOutcome::kSinkFailed;
    uLong adler = adler32(0, nullptr, 0);
    for (size_t index = 0; index < pieces_.size(); ++index) {
      if (job_.stop()) return DeflateOutcome::kStopped;
      Piece piece;
      for (;;) {
        bool mine = false;
        size_t taken = 0;
        {
          std::unique_lock lock(mutex_);
          if (!failed_ && !pieces_[index].done) {
            if (CanTake()) {
              // Rather than wait for the pool, deflate the next piece here.
              taken = next_++;
              mine = true;
            } else {
              changed_.wait_for(lock, std::chrono::milliseconds(20),
                                [&] { return failed_ || pieces_[index].done; });
            }
          }
          if (failed_) {
            error = error_;
            return DeflateOutcome::kFailed;
          }
          if (!mine && pieces_[index].done) {
            piece = std::move(pieces_[index]);
            pieces_[index] = Piece{};
            break;
          }
        }
        if (mine) {
          Piece deflated;
          std::string problem;
          Deflate(taken, scratch, deflated, problem);
          const std::lock_guard lock(mutex_);
          Store(taken, std::move(deflated), problem);
        }
        // A cancel need not wait for a piece that takes seconds.
        if (job_.stop()) return DeflateOutcome::kStopped;
      }
      if (!job_.sink(piece.deflated.data(), piece.deflated.size()))
        return DeflateOutcome::kSinkFailed;
      adler = adler32_combine(adler, piece.adler, static_cast<z_off_t>(piece.size));
      {
        const std::lock_guard lock(mutex_);
        ++written_;
      }
      if (pool_ != nullptr) pool_->Nudge();
    }
    const uint8_t trailer[4] = {static_cast<uint8_t>(adler >> 24),
                                static_cast<uint8_t>(adler >> 16), static_cast<uint8_t>(adler >> 8),
                                static_cast<uint8_t>(adler)};
    return job_.sink(trailer, 4) ? DeflateOutcome::kDone : DeflateOutcome::kSinkFailed;
  }

 private:
  bool CanTake() const {
    return !quit_ && !failed_ && next_ < pieces_.size() && next_ < written_ + ahead_;
  }

  // Runs without the lock.
  void Deflate(size_t index, Scratch& scratch, Piece& piece, std::string& problem) {
    const CountDeflating counted;
    try {
      job_.fill(index, scratch.input);
      const std::vector<uint8_t>& input = scratch.input;
      const int level = std::clamp(job_.level(index), 0, 12);
      Compressor& compressor = scratch.compressors[static_cast<size_t>(level)];
      if (!compressor) compressor.reset(libdeflate_alloc_compressor(level));
      if (!compressor) throw std::bad_alloc();
      piece.deflated.resize(libdeflate_deflate_compress_bound(compressor.get(), input.size()) + 8);
      const size_t deflated =
          libdeflate_deflate_compress(compressor.get(), input.data(), input.size(),
                                      piece.deflated.data(), piece.deflated.size());
      if (deflated == 0) {
        problem = "libdeflate gave no output";
      } else if (index + 1 < pieces_.size()) {
        if (!OpenDeflateStream(piece.deflated, deflated))
          problem = "libdeflate's output does not read back";
      } else {
        piece.deflated.resize(deflated);
      }
      piece.adler = static_cast<uint32_t>(adler32_z(1, input.data(), input.size()));
      piece.size = input.size();
    } catch (const std::bad_alloc&) {
      problem = "out of memory";
    } catch (const std::exception& e) {
      problem = e.what();
    }
  }

  // Under the lock.
  void Store(size_t index, Piece piece, const std::string& problem) {
    if (!problem.empty()) {
      if (!failed_) error_ = problem;
      failed_ = true;
    } else {
      pieces_[index] = std::move(piece);
      pieces_[index].done = true;
    }
    changed_.notify_all();
  }

  const ParallelDeflateJob& job_;
  DeflatePool::State* const pool_;  // nullptr: no helpers
  const unsigned helpers_max_;
  const size_t ahead_;
  std::mutex mutex_;
  std::condition_variable changed_;  // a piece is done, a piece failed, or a helper left
  std::vector<Piece> pieces_;
  size_t next_ = 0;     // the first piece nobody took
  size_t written_ = 0;  // pieces given to the sink
  unsigned helpers_ = 0;
  bool quit_ = false;
  bool failed_ = false;
  std::string error_;
};

void DeflatePool::State::Loop() {
  Scratch scratch;
  std::unique_lock lock(mutex);
  for (;;) {
    if (stopping) return;
    DeflateJobState* job = nullptr;
    size_t index = 0;
    for (size_t n = 0; n < jobs.size(); ++n) {
      const size_t at = (turn + n) % jobs.size();
      if (jobs[at]->TakeForHelper(index)) {
        job = jobs[at];
        turn = at + 1;
        break;
      }
    }
    if (job == nullptr) {
      work.wait(lock);
      continue;
    }
    lock.unlock();
    job->DeflateForHelper(index, scratch);  // the job may be gone once it returns
    lock.lock();
  }
}

void DeflatePool::State::Add(DeflateJobState* job) {
  {
    const std::lock_guard lock(mutex);
    if (!started) {
      started = true;
      try {
        for (unsigned i = 0; i < size; ++i)
          threads.emplace_back([this] { Loop(); });
      } catch (const std::system_error&) {
        // Fewer threads: the calling threads do the rest.
      }
    }
    jobs.push_back(job);
  }
  work.notify_all();
}

void DeflatePool::State::Remove(DeflateJobState* job) {
  const std::lock_guard lock(mutex);
  std::erase(jobs, job);
}

DeflatePool::DeflatePool(unsigned threads)
    : size_(std::min(threads, 64u)), state_(std::make_unique<State>(size_)) {}

DeflatePool::~DeflatePool() {
  {
    const std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->work.notify_all();
  for (std::thread& thread : state_->threads)
    thread.join();
}

DeflatePool& DeflatePool::Shared() {
  // Never destroyed: a batch worker may still be deflating while the process exits, and its job
  // needs the pool until it ends.
  union Forever {
    DeflatePool pool;
    Forever() : pool(std::clamp(std::thread::hardware_concurrency(), 1u, 64u)) {}
    ~Forever() {}
  };
  static Forever forever;
  return forever.pool;
}

unsigned DeflatePool::started() const {
  const std::lock_guard lock(state_->mutex);
  return static_cast<unsigned>(state_->threads.size());
}

DeflateOutcome DeflateInParallel(const ParallelDeflateJob& job, std::string& error) {
  if (job.pieces == 0) {
    error = "nothing to compress";
    return DeflateOutcome::kFailed;
  }
  DeflatePool& pool = job.pool != nullptr ? *job.pool : DeflatePool::Shared();
  unsigned helpers = job.threads != 0 ? std::min(job.threads - 1, pool.size()) : pool.size();
  // A lone piece gains nothing from another thread.
  if (job.pieces == 1) helpers = 0;
  try {
    DeflateJobState state(job, pool, helpers);
    return state.Run(error);
  } catch (const std::bad_alloc&) {
    error = "out of memory";
    return DeflateOutcome::kFailed;
  }
}

unsigned PeakDeflatingThreads() {
  return g_peak_deflating.load(std::memory_order_relaxed);
}

void ResetPeakDeflatingThreads() {
  g_peak_deflating.store(g_deflating.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

}  // namespace imageio::detail
