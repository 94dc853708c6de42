#include "imageio/deflate_parallel.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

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

struct Piece {
  std::vector<uint8_t> deflated;
  uint32_t adler = 1;
  size_t size = 0;
  bool done = false;
};

// The state the workers and the calling thread share; the members below `mutex_` are guarded by it.
class Pipeline {
 public:
  Pipeline(const ParallelDeflateJob& job, size_t ahead)
      : job_(job), ahead_(ahead), pieces_(job.pieces) {}

  void Work() {
    std::vector<uint8_t> input;
    std::array<Compressor, 13> compressors;  // by level
    for (;;) {
      size_t index = 0;
      {
        std::unique_lock lock(mutex_);
        wanted_.wait(lock, [&] {
          return quit_ || failed_ || next_ >= pieces_.size() || next_ < written_ + ahead_;
        });
        if (quit_ || failed_ || next_ >= pieces_.size()) return;
        index = next_++;
      }
      Piece piece;
      std::string problem;
      try {
        job_.fill(index, input);
        const int level = std::clamp(job_.level(index), 0, 12);
        Compressor& compressor = compressors[static_cast<size_t>(level)];
        if (!compressor) compressor.reset(libdeflate_alloc_compressor(level));
        if (!compressor) throw std::bad_alloc();
        piece.deflated.resize(libdeflate_deflate_compress_bound(compressor.get(), input.size()) +
                              8);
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
      {
        const std::lock_guard lock(mutex_);
        if (!problem.empty()) {
          if (!failed_) error_ = problem;
          failed_ = true;
        } else {
          pieces_[index] = std::move(piece);
          pieces_[index].done = true;
        }
      }
      ready_.notify_all();
    }
  }

  DeflateOutcome Run(std::string& error) {
    // zlib header: deflate with a 32 KB window, "maximum compression".
    const uint8_t header[2] = {0x78, 0xDA};
    if (!job_.sink(header, 2)) return DeflateOutcome::kSinkFailed;
    uLong adler = adler32(0, nullptr, 0);
    for (size_t index = 0; index < pieces_.size(); ++index) {
      if (job_.stop()) return DeflateOutcome::kStopped;
      Piece piece;
      for (;;) {
        {
          std::unique_lock lock(mutex_);
          if (ready_.wait_for(lock, std::chrono::milliseconds(20),
                              [&] { return failed_ || pieces_[index].done; })) {
            if (failed_) {
              error = error_;
              return DeflateOutcome::kFailed;
            }
            piece = std::move(pieces_[index]);
            pieces_[index] = Piece{};
            break;
          }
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
      wanted_.notify_all();
    }
    const uint8_t trailer[4] = {static_cast<uint8_t>(adler >> 24),
                                static_cast<uint8_t>(adler >> 16), static_cast<uint8_t>(adler >> 8),
                                static_cast<uint8_t>(adler)};
    return job_.sink(trailer, 4) ? DeflateOutcome::kDone : DeflateOutcome::kSinkFailed;
  }

  void Quit() {
    {
      const std::lock_guard lock(mutex_);
      quit_ = true;
    }
    wanted_.notify_all();
  }

 private:
  const ParallelDeflateJob& job_;
  const size_t ahead_;
  std::mutex mutex_;
  std::condition_variable wanted_;  // a worker may take the next piece
  std::condition_variable ready_;   // a piece is done, or a worker failed
  std::vector<Piece> pieces_;
  size_t next_ = 0;
  size_t written_ = 0;
  bool quit_ = false;
  bool failed_ = false;
  std::string error_;
};

// Ends the pipeline and joins its workers on every way out of DeflateInParallel.
struct Workers {
  Pipeline& pipeline;
  std::vector<std::thread> threads;
  ~Workers() {
    pipeline.Quit();
    for (std::thread& thread : threads)
      thread.join();
  }
};

}  // namespace

DeflateOutcome DeflateInParallel(const ParallelDeflateJob& job, std::string& error) {
  if (job.pieces == 0) {
    error = "nothing to compress";
    return DeflateOutcome::kFailed;
  }
  unsigned threads = job.threads != 0 ? job.threads : std::thread::hardware_concurrency();
  threads = std::clamp(threads, 1u, 64u);
  try {
    // Every worker may hold one finished piece besides the one it works on.
    Pipeline pipeline(job, 2 * static_cast<size_t>(threads));
    Workers workers{pipeline, {}};
    try {
      for (unsigned i = 0; i < threads; ++i)
        workers.threads.emplace_back([&pipeline] { pipeline.Work(); });
    } catch (const std::system_error&) {
      if (workers.threads.empty()) {
        error = "cannot start a thread";
        return DeflateOutcome::kFailed;
      }
    }
    return pipeline.Run(error);
  } catch (const std::bad_alloc&) {
    error = "out of memory";
    return DeflateOutcome::kFailed;
  }
}

}  // namespace imageio::detail
