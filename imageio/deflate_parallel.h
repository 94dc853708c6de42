// One zlib stream deflated on several threads: the data comes in pieces that libdeflate
// compresses independently, and the pieces are joined into a single stream the way pigz joins
// its blocks (every piece but the last loses its final-block flag and ends with an empty stored
// block, so the next piece starts on a byte boundary).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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

struct ParallelDeflateJob {
  size_t pieces = 0;  // at least 1
  // Fills `bytes` with piece `index`; runs on a worker thread, for several pieces at once.
  std::function<void(size_t index, std::vector<uint8_t>& bytes)> fill;
  // libdeflate's level for piece `index`.
  std::function<int(size_t index)> level;
  // Takes the zlib stream in order, on the calling thread; false stops the job.
  std::function<bool(const uint8_t* data, size_t size)> sink;
  // Asked on the calling thread between pieces and while it waits for one; true stops the job.
  std::function<bool()> stop;
  unsigned threads = 0;  // 0: one per core
};

// Runs `job`; returns once every worker has ended. On kFailed, `error` says why.
DeflateOutcome DeflateInParallel(const ParallelDeflateJob& job, std::string& error);

}  // namespace imageio::detail
