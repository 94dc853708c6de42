// Best-compression PNG, deflated on several threads: the deflate block walker and the joining of
// pieces into one zlib stream, checked against zlib; the pool that jobs on several threads share,
// and the threads they start; the PNG files, decoded by libpng, FreeImage and Pillow; and a
// cancel in the middle.
#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "imageio/deflate_parallel.h"
#include "imageio/encode_cancel.h"
#include "imageio/png_writer.h"
#include "tests/imageio/imageio_test_util.h"

namespace imageio_test {
namespace {

using imageio::detail::DeflateInParallel;
using imageio::detail::DeflateOutcome;
using imageio::detail::DeflatePool;
using imageio::detail::DeflateStreamEnd;
using imageio::detail::FindDeflateStreamEnd;
using imageio::detail::OpenDeflateStream;
using imageio::detail::ParallelDeflateJob;
using imageio::detail::PeakDeflatingThreads;
using imageio::detail::ResetPeakDeflatingThreads;
using testsupport::ScratchDir;
using Bytes = std::vector<uint8_t>;

// ---- data and streams ----

Bytes Noise(size_t size, uint32_t seed) {
  Bytes bytes(size);
  for (uint8_t& b : bytes) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  return bytes;
}

// Text-like bytes that compress well but not to nothing.
Bytes Words(size_t size, uint32_t seed) {
  static const char* kWords[] = {"quill ", "mark ", "photo ", "batch ", "deflate ", "row ", "\n"};
  Bytes bytes;
  while (bytes.size() < size) {
    seed = seed * 1664525u + 1013904223u;
    const char* word = kWords[(seed >> 20) % 7];
    bytes.insert(bytes.end(), word, word + std::strlen(word));
  }
  bytes.resize(size);
  return bytes;
}

// A raw deflate stream from zlib; `flush_every` > 0 ends a block (Z_FULL_FLUSH) that often.
Bytes ZlibDeflate(const Bytes& input, int level, int strategy, size_t flush_every = 0) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
  Bytes out(deflateBound(&z, input.size()) + 64 + input.size() / 100);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  size_t at = 0;
  do {
    const size_t part =
        flush_every > 0 ? std::min(flush_every, input.size() - at) : input.size() - at;
    z.next_in = const_cast<Bytef*>(input.data() + at);
    z.avail_in = static_cast<uInt>(part);
    at += part;
    EXPECT_NE(deflate(&z, at == input.size() ? Z_FINISH : Z_FULL_FLUSH), Z_STREAM_ERROR);
  } while (at < input.size());
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Bytes LibdeflateDeflate(const Bytes& input, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  Bytes out(libdeflate_deflate_compress_bound(c, input.size()));
  out.resize(libdeflate_deflate_compress(c, input.data(), input.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

// Inflates a raw (window_bits -15) or zlib (15) stream; false unless it ends exactly where the
// data ends (a zlib stream's Adler-32 is checked by zlib).
bool Inflate(const Bytes& stream, int window_bits, Bytes& out) {
  z_stream z{};
  if (inflateInit2(&z, window_bits) != Z_OK) return false;
  out.clear();
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  uint8_t buffer[1 << 16];
  int result = Z_OK;
  while (result == Z_OK) {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    result = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
  }
  const bool ok = result == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return ok;
}

struct StreamCase {
  std::string name;
  Bytes input;
  Bytes stream;
};

// Streams with every kind of block: stored, fixed and dynamic Huffman, one or many blocks, from
// zlib and from libdeflate.
std::vector<StreamCase> StreamCases() {
  const Bytes words = Words(300000, 7);
  const Bytes noise = Noise(200000, 3);
  Bytes mixed = Words(100000, 9);
  const Bytes noise2 = Noise(100000, 11);
  mixed.insert(mixed.end(), noise2.begin(), noise2.end());
  std::vector<StreamCase> cases = {
      {"zlib empty", {}, ZlibDeflate({}, 9, Z_DEFAULT_STRATEGY)},
      {"zlib one byte", {'x'}, ZlibDeflate({'x'}, 9, Z_DEFAULT_STRATEGY)},
      {"zlib stored", words, ZlibDeflate(words, 0, Z_DEFAULT_STRATEGY)},
      {"zlib fixed", words, ZlibDeflate(words, 9, Z_FIXED)},
      {"zlib dynamic", words, ZlibDeflate(words, 9, Z_DEFAULT_STRATEGY)},
      {"zlib huffman only", words, ZlibDeflate(words, 6, Z_HUFFMAN_ONLY)},
      {"zlib flushed blocks", words, ZlibDeflate(words, 6, Z_DEFAULT_STRATEGY, 777)},
      {"zlib noise", noise, ZlibDeflate(noise, 9, Z_DEFAULT_STRATEGY)},
      {"libdeflate empty", {}, LibdeflateDeflate({}, 10)},
      {"libdeflate one byte", {'x'}, LibdeflateDeflate({'x'}, 10)},
      {"libdeflate stored", words, LibdeflateDeflate(words, 0)},
      {"libdeflate 1", words, LibdeflateDeflate(words, 1)},
      {"libdeflate 10", words, LibdeflateDeflate(words, 10)},
      {"libdeflate 12 mixed", mixed, LibdeflateDeflate(mixed, 12)},
      {"libdeflate noise", noise, LibdeflateDeflate(noise, 10)},
  };
  return cases;
}

// ---- the block walker ----

// Every stream is walked to its end, and an opened stream followed by another inflates to both
// inputs in turn: the final-block flag found was the right one.
TEST(DeflateWalkerTest, FindsTheEndOfEveryKindOfStream) {
  const std::vector<StreamCase> cases = StreamCases();
  const StreamCase& follower = cases[4];
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.stream.empty());
    DeflateStreamEnd end;
    ASSERT_TRUE(FindDeflateStreamEnd(c.stream.data(), c.stream.size(), end));
    EXPECT_EQ(end.inflated_size, c.input.size());
    EXPECT_LE(end.end_bit, c.stream.size() * 8);
    EXPECT_GT(end.end_bit + 8, c.stream.size() * 8);
    EXPECT_LT(end.last_block_bit, end.end_bit);

    Bytes joined = c.stream;
    ASSERT_TRUE(OpenDeflateStream(joined, joined.size()));
    EXPECT_EQ(Bytes(joined.end() - 4, joined.end()), (Bytes{0x00, 0x00, 0xFF, 0xFF}));
    Bytes alone;
    EXPECT_FALSE(Inflate(joined, -15, alone)) << "an opened stream has no final block";
    joined.insert(joined.end(), follower.stream.begin(), follower.stream.end());
    Bytes expected = c.input;
    expected.insert(expected.end(), follower.input.begin(), follower.input.end());
    Bytes inflated;
    ASSERT_TRUE(Inflate(joined, -15, inflated));
    EXPECT_TRUE(inflated == expected);
  }
}

// A stream cut short, with bytes after its end, or not a stream at all is refused, and
// OpenDeflateStream leaves it as it was.
TEST(DeflateWalkerTest, RefusesTruncatedAndDamagedStreams) {
  const std::vector<StreamCase> cases = StreamCases();
  DeflateStreamEnd end;
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Every cut in the first bytes (block headers and Huffman tables), then some 50 more.
    const size_t step = std::max<size_t>(1, c.stream.size() / 50);
    for (size_t size = 0; size < c.stream.size(); size += size < 300 ? 1 : step) {
      Bytes cut(c.stream.begin(), c.stream.begin() + static_cast<std::ptrdiff_t>(size));
      ASSERT_FALSE(FindDeflateStreamEnd(cut.data(), cut.size(), end)) << size;
      const Bytes before = cut;
      ASSERT_FALSE(OpenDeflateStream(cut, cut.size())) << size;
      ASSERT_EQ(cut, before);
    }
    Bytes longer = c.stream;
    longer.push_back(0);
    EXPECT_FALSE(FindDeflateStreamEnd(longer.data(), longer.size(), end));
    Bytes opened = c.stream;
    EXPECT_FALSE(OpenDeflateStream(opened, opened.size() + 1));
  }
  // Garbage: reserved block type 3, a stored block whose length check fails, noise, and a size
  // past the end of the vector.
  const std::vector<Bytes> garbage = {{0x07},
                                      {0x01, 0x05, 0x00, 0x05, 0x00, 'a'},
                                      {0xFF, 0xFF, 0xFF, 0xFF},
                                      Noise(5000, 1),
                                      Noise(5000, 2),
                                      Noise(64, 3)};
  for (const Bytes& bytes : garbage) {
    EXPECT_FALSE(FindDeflateStreamEnd(bytes.data(), bytes.size(), end));
    Bytes copy = bytes;
    EXPECT_FALSE(OpenDeflateStream(copy, copy.size()));
    EXPECT_EQ(copy, bytes);
  }
  EXPECT_FALSE(FindDeflateStreamEnd(nullptr, 0, end));
}

// ---- pieces joined into one zlib stream ----

struct JobRun {
  DeflateOutcome outcome = DeflateOutcome::kFailed;
  std::string error;
  Bytes stream;
  int stops_asked = 0;
};

// Piece `index` of a job: `piece_size + index` bytes of text and noise.
void FillPiece(size_t index, size_t piece_size, std::vector<uint8_t>& bytes) {
  bytes = Words(piece_size + index, static_cast<uint32_t>(index));
  const Bytes noise = Noise(piece_size / 4, static_cast<uint32_t>(index));
  std::copy(noise.begin(), noise.end(), bytes.begin() + static_cast<std::ptrdiff_t>(index % 3));
}

JobRun RunJob(size_t pieces, size_t piece_size, unsigned threads, std::function<int(size_t)> level,
              int stop_after = -1, int sink_fails_after = -1, bool fill_throws = false,
              DeflatePool* pool = nullptr) {
  JobRun run;
  ParallelDeflateJob job;
  job.pieces = pieces;
  job.threads = threads;
  job.pool = pool;
  job.fill = [=](size_t index, std::vector<uint8_t>& bytes) {
    if (fill_throws && index == 1) throw std::bad_alloc();
    FillPiece(index, piece_size, bytes);
  };
  job.level = std::move(level);
  int sinks = 0;
  job.sink = [&](const uint8_t* data, size_t size) {
    if (sink_fails_after >= 0 && sinks++ >= sink_fails_after) return false;
    run.stream.insert(run.stream.end(), data, data + size);
    return true;
  };
  job.stop = [&] { return stop_after >= 0 && ++run.stops_asked > stop_after; };
  run.outcome = DeflateInParallel(job, run.error);
  return run;
}

Bytes JobInput(size_t pieces, size_t piece_size) {
  Bytes all;
  Bytes bytes;
  for (size_t index = 0; index < pieces; ++index) {
    FillPiece(index, piece_size, bytes);
    all.insert(all.end(), bytes.begin(), bytes.end());
  }
  return all;
}

TEST(ParallelDeflateTest, PiecesJoinIntoOneZlibStream) {
  struct Case {
    size_t pieces;
    size_t piece_size;
    unsigned threads;
    std::function<int(size_t)> level;
  };
  const Case cases[] = {
      {1, 1000, 2, [](size_t) { return 10; }},
      {2, 1000, 1, [](size_t) { return 10; }},
      {7, 40000, 2, [](size_t i) { return i % 2 == 0 ? 10 : 9; }},
      {9, 5000, 4, [](size_t i) { return static_cast<int>(i % 3) * 6; }},  // 0: stored blocks
      {3, 100, 0, [](size_t) { return 12; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pieces);
    const JobRun run = RunJob(c.pieces, c.piece_size, c.threads, c.level);
    ASSERT_EQ(run.outcome, DeflateOutcome::kDone) << run.error;
    ASSERT_GE(run.stream.size(), 6u);
    EXPECT_EQ(run.stream[0], 0x78);
    EXPECT_EQ(run.stream[1], 0xDA);
    Bytes inflated;
    ASSERT_TRUE(Inflate(run.stream, 15, inflated));
    EXPECT_TRUE(inflated == JobInput(c.pieces, c.piece_size));
  }
}

// A stop, a failing sink and a failing piece each end the job with every worker joined.
TEST(ParallelDeflateTest, StopsAndFailuresEndTheJob) {
  const auto ten = [](size_t) { return 10; };
  JobRun run = RunJob(20, 50000, 2, ten, 0);
  EXPECT_EQ(run.outcome, DeflateOutcome::kStopped);
  EXPECT_EQ(run.stream.size(), 2u) << "only the zlib header before the first piece";
  run = RunJob(20, 50000, 2, ten, 3);
  EXPECT_EQ(run.outcome, DeflateOutcome::kStopped);
  EXPECT_EQ(run.stops_asked, 4);
  run = RunJob(20, 50000, 2, ten, -1, 2);
  EXPECT_EQ(run.outcome, DeflateOutcome::kSinkFailed);
  run = RunJob(20, 50000, 2, ten, -1, -1, true);
  EXPECT_EQ(run.outcome, DeflateOutcome::kFailed);
  EXPECT_EQ(run.error, "out of memory");
  run = RunJob(0, 50000, 2, ten);
  EXPECT_EQ(run.outcome, DeflateOutcome::kFailed);
}

// ---- the pool that jobs share ----

// The threads of this process now.
size_t ProcessThreads() {
  std::error_code error;
  size_t count = 0;
  for (fs::directory_iterator it("/proc/self/task", error), end; !error && it != end;
       it.increment(error))
    ++count;
  return count;
}

// The most threads the process had while this was alive, sampled every millisecond.
class ThreadPeak {
 public:
  ThreadPeak()
      : sampler_([this] {
          do {
            peak_ = std::max(peak_, ProcessThreads());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          } while (!done_.load());
        }) {}
  ~ThreadPeak() { Stop(); }
  ThreadPeak(const ThreadPeak&) = delete;
  ThreadPeak& operator=(const ThreadPeak&) = delete;

  // The peak, the sampler's own thread left out.
  size_t Stop() {
    if (sampler_.joinable()) {
      done_ = true;
      sampler_.join();
    }
    return peak_ - 1;
  }

 private:
  std::atomic<bool> done_{false};
  size_t peak_ = 0;  // the sampler's until it ends
  std::thread sampler_;
};

int PngLevels(size_t index) {
  return index % 5 < 2 ? 10 : 9;
}

// Two workers running jobs one after another on a pool of two threads, as a batch of two workers
// does on two cores: at most the two workers and the pool's two threads deflate at once, the
// process gains no threads but theirs, and every stream is the one the calling thread alone makes.
TEST(DeflatePoolTest, TwoWorkersShareTheBudgetAndGetTheSameStreams) {
  struct Case {
    size_t pieces;
    size_t piece_size;
  };
  const Case cases[] = {{12, 60000}, {5, 150000}, {1, 20000}, {9, 30000}};
  std::vector<Bytes> alone;
  for (const Case& c : cases) {
    const JobRun run = RunJob(c.pieces, c.piece_size, 1, PngLevels);
    ASSERT_EQ(run.outcome, DeflateOutcome::kDone) << run.error;
    alone.push_back(run.stream);
  }
  DeflatePool pool(2);
  EXPECT_EQ(pool.started(), 0u) << "no thread before the first job";
  // A runtime's own thread that comes with the first one (ThreadSanitizer's) is no worker's.
  std::thread([] {}).join();
  const size_t before = ProcessThreads();
  ResetPeakDeflatingThreads();
  constexpr size_t kWorkers = 2;
  constexpr size_t kRounds = 3;
  std::vector<std::vector<JobRun>> runs(kWorkers);
  size_t peak = 0;
  {
    ThreadPeak threads;
    std::vector<std::thread> workers;
    for (std::vector<JobRun>& mine : runs) {
      workers.emplace_back([&] {
        for (size_t round = 0; round < kRounds; ++round)
          for (const Case& c : cases)
            mine.push_back(RunJob(c.pieces, c.piece_size, 0, PngLevels, -1, -1, false, &pool));
      });
    }
    for (std::thread& worker : workers)
      worker.join();
    peak = threads.Stop();
  }
  EXPECT_EQ(pool.started(), 2u);
  EXPECT_LE(PeakDeflatingThreads(), kWorkers + 2);
  EXPECT_LE(peak, before + kWorkers + 2);
  for (size_t worker = 0; worker < kWorkers; ++worker) {
    ASSERT_EQ(runs[worker].size(), kRounds * std::size(cases));
    for (size_t i = 0; i < runs[worker].size(); ++i) {
      SCOPED_TRACE(testing::Message() << "worker " << worker << ", job " << i);
      EXPECT_EQ(runs[worker][i].outcome, DeflateOutcome::kDone) << runs[worker][i].error;
      EXPECT_TRUE(runs[worker][i].stream == alone[i % std::size(cases)]);
    }
  }
}

// A job never waits for the pool. Job A's calling thread holds its first piece until the pool's
// only thread is inside another piece of A, where that thread stays until let go; meanwhile job
// B, on the same pool, runs to its end on its calling thread alone. Let go, A ends too. (Both
// jobs stop after two minutes, so that a job stuck waiting fails the test rather than hangs it.)
TEST(DeflatePoolTest, AJobNeverWaitsForABusyPool) {
  DeflatePool pool(1);
  std::mutex mutex;
  std::condition_variable changed;
  bool helper_inside = false;
  bool let_go = false;
  bool stuck = false;
  // A minute without `ready` means a thread is stuck: the test fails instead of hanging.
  const auto wait = [&](std::unique_lock<std::mutex>& lock, const auto& ready) {
    if (!changed.wait_for(lock, std::chrono::minutes(1), ready)) stuck = true;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  const auto past_deadline = [deadline] { return std::chrono::steady_clock::now() > deadline; };
  // Runs `job` on the pool into a JobRun.
  const auto run = [&](ParallelDeflateJob job) {
    JobRun result;
    job.pool = &pool;
    job.level = PngLevels;
    job.sink = [&result](const uint8_t* data, size_t size) {
      result.stream.insert(result.stream.end(), data, data + size);
      return true;
    };
    job.stop = past_deadline;
    result.outcome = DeflateInParallel(job, result.error);
    return result;
  };
  constexpr size_t kPieces = 8;
  constexpr size_t kPieceSize = 20000;
  JobRun a;
  std::thread caller_a([&] {
    const std::thread::id me = std::this_thread::get_id();
    bool first = true;
    ParallelDeflateJob job;
    job.pieces = kPieces;
    job.fill = [&](size_t index, std::vector<uint8_t>& bytes) {
      {
        std::unique_lock lock(mutex);
        if (std::this_thread::get_id() != me) {
          helper_inside = true;
          changed.notify_all();
          wait(lock, [&] { return let_go; });
        } else if (first) {
          first = false;
          wait(lock, [&] { return helper_inside; });
        }
      }
      FillPiece(index, kPieceSize, bytes);
    };
    a = run(job);
  });
  {
    std::unique_lock lock(mutex);
    wait(lock, [&] { return helper_inside; });
  }
  ParallelDeflateJob job_b;
  job_b.pieces = 6;
  job_b.fill = [](size_t index, std::vector<uint8_t>& bytes) {
    FillPiece(index, kPieceSize, bytes);
  };
  const JobRun b = run(job_b);
  {
    const std::lock_guard lock(mutex);
    let_go = true;
  }
  changed.notify_all();
  caller_a.join();
  EXPECT_FALSE(stuck);
  EXPECT_EQ(b.outcome, DeflateOutcome::kDone) << b.error;
  EXPECT_TRUE(b.stream == RunJob(6, kPieceSize, 1, PngLevels).stream);
  EXPECT_EQ(a.outcome, DeflateOutcome::kDone) << a.error;
  EXPECT_TRUE(a.stream == RunJob(kPieces, kPieceSize, 1, PngLevels).stream);
  Bytes inflated;
  ASSERT_TRUE(Inflate(a.stream, 15, inflated));
  EXPECT_TRUE(inflated == JobInput(kPieces, kPieceSize));
}

// ---- the PNG files ----

struct PngFile {
  bool ok = false;
  std::string error;
  std::vector<std::string> chunks;  // in file order, runs of IDAT as one
  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, color_type = 0, interlace = 0;
  png_uint_32 x_res = 0, y_res = 0;
  int res_unit = -1;
  Bytes icc;
  Bytes rgba;
};

// The chunk names of a PNG file, each chunk's CRC checked.
std::vector<std::string> ChunkNames(const Bytes& file) {
  std::vector<std::string> names;
  size_t at = 8;
  while (at + 12 <= file.size()) {
    const uint32_t length = static_cast<uint32_t>(file[at] << 24 | file[at + 1] << 16 |
                                                  file[at + 2] << 8 | file[at + 3]);
    if (at + 12 + length > file.size()) return {"(cut)"};
    std::string name(reinterpret_cast<const char*>(&file[at + 4]), 4);
    const uint32_t crc =
        static_cast<uint32_t>(file[at + 8 + length] << 24 | file[at + 9 + length] << 16 |
                              file[at + 10 + length] << 8 | file[at + 11 + length]);
    if (Crc32(&file[at + 4], length + 4) != crc) name += "(bad crc)";
    if (names.empty() || names.back() != name || name != "IDAT") names.push_back(name);
    at += 12 + length;
  }
  if (at != file.size()) names.push_back("(trailing bytes)");
  return names;
}

void OnReadError(png_structp png, png_const_charp message) {
  static_cast<PngFile*>(png_get_error_ptr(png))->error = message;
  png_longjmp(png, 1);
}

void OnReadWarning(png_structp, png_const_charp) {}

bool ReadRows(png_structp png, png_infop info, PngFile& out) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  png_get_IHDR(png, info, &out.width, &out.height, &out.bit_depth, &out.color_type, &out.interlace,
               nullptr, nullptr);
  png_get_pHYs(png, info, &out.x_res, &out.y_res, &out.res_unit);
  png_charp name = nullptr;
  png_bytep profile = nullptr;
  png_uint_32 profile_size = 0;
  int compression = 0;
  if (png_get_iCCP(png, info, &name, &compression, &profile, &profile_size) != 0)
    out.icc.assign(profile, profile + profile_size);
  if (out.bit_depth != 8 || out.color_type != PNG_COLOR_TYPE_RGB_ALPHA) return false;
  const size_t row_bytes = static_cast<size_t>(out.width) * 4;
  out.rgba.resize(row_bytes * out.height);
  std::vector<png_bytep> rows(out.height);
  for (png_uint_32 y = 0; y < out.height; ++y)
    rows[y] = out.rgba.data() + y * row_bytes;
  png_set_interlace_handling(png);
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  return true;
}

// Decodes with libpng, which checks every CRC and the zlib stream's Adler-32.
PngFile ReadPng(const fs::path& path) {
  PngFile out;
  out.chunks = ChunkNames(testsupport::ReadFileBytes(path));
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) return out;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &out, OnReadError, OnReadWarning);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file.get());
  out.ok = ReadRows(png, info, out);
  png_destroy_read_struct(&png, &info, nullptr);
  return out;
}

bool SameAsBitmap(const PngFile& png, const gfx::Bitmap32& bitmap) {
  if (png.width != static_cast<png_uint_32>(bitmap.Width()) ||
      png.height != static_cast<png_uint_32>(bitmap.Height()))
    return false;
  for (size_t i = 0; i < bitmap.PixelCount(); ++i) {
    const gfx::Color32 c = bitmap.Bits()[i];
    const uint8_t* p = &png.rgba[i * 4];
    if (p[0] != gfx::RedOf(c) || p[1] != gfx::GreenOf(c) || p[2] != gfx::BlueOf(c) ||
        p[3] != gfx::AlphaOf(c))
      return false;
  }
  return true;
}

gfx::Bitmap32 NoiseBitmap(int width, int height, bool opaque) {
  gfx::Bitmap32 bitmap(width, height);
  uint32_t state = static_cast<uint32_t>(width * 31 + height);
  for (size_t i = 0; i < bitmap.PixelCount(); ++i) {
    state = state * 1664525u + 1013904223u;
    bitmap.Bits()[i] = opaque ? state | 0xFF000000u : state;
  }
  return bitmap;
}

// A photo-like picture: smooth gradients with a little noise, so that every filter gets chosen.
gfx::Bitmap32 PhotoLikeBitmap(int width, int height) {
  gfx::Bitmap32 bitmap = GradientBitmap(width, height, true);
  uint32_t state = 99;
  for (size_t i = 0; i < bitmap.PixelCount(); ++i) {
    state = state * 1664525u + 1013904223u;
    if ((state >> 28) == 0) bitmap.Bits()[i] ^= (state >> 8) & 0x030303u;
  }
  return bitmap;
}

class PngBestTest : public FreeImageTest {};

// Pieces hold about 2 MB of filtered rows: a 1000-pixel row is 4001 bytes, 524 rows to a piece.
// Every picture comes back exactly from libpng and from FreeImage, with the chunks libpng would
// write around the picture data.
TEST_F(PngBestTest, PicturesComeBackExactly) {
  ScratchDir scratch;
  struct Case {
    const char* name;
    gfx::Bitmap32 bitmap;
  };
  std::vector<Case> cases;
  cases.push_back({"1x1", GradientBitmap(1, 1, false)});
  cases.push_back({"1x1 opaque", GradientBitmap(1, 1, true)});
  cases.push_back({"width 1", GradientBitmap(1, 700, false)});
  cases.push_back({"height 1", GradientBitmap(700, 1, false)});
  cases.push_back({"alpha varying", GradientBitmap(301, 97, false)});
  cases.push_back({"one piece", PhotoLikeBitmap(1000, 524)});
  cases.push_back({"two full pieces", PhotoLikeBitmap(1000, 1048)});
  cases.push_back({"last piece one row", PhotoLikeBitmap(1000, 1049)});
  cases.push_back({"noise, stored blocks", NoiseBitmap(1000, 1100, false)});
  cases.push_back({"a row longer than a piece", NoiseBitmap(600000, 3, true)});
  cases.push_back({"all transparent", gfx::Bitmap32(50, 50)});
  std::vector<fs::path> files;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = scratch / (std::to_string(files.size()) + ".png");
    files.push_back(file);
    const imageio::TSaveResult saved =
        imageio::EncodeImageFile(c.bitmap, file.string(), imageio::fifPNG, 9);
    ASSERT_TRUE(saved) << saved.error;
    const PngFile png = ReadPng(file);
    ASSERT_TRUE(png.ok) << png.error;
    EXPECT_EQ(png.chunks, (std::vector<std::string>{"IHDR", "pHYs", "IDAT", "IEND"}));
    EXPECT_EQ(png.color_type, PNG_COLOR_TYPE_RGB_ALPHA);
    EXPECT_EQ(png.interlace, PNG_INTERLACE_NONE);
    EXPECT_EQ(png.x_res, 2835u);
    EXPECT_EQ(png.y_res, 2835u);
    EXPECT_EQ(png.res_unit, PNG_RESOLUTION_METER);
    EXPECT_TRUE(SameAsBitmap(png, c.bitmap));
    if (c.bitmap.Width() <= 1000) {
      gfx::Bitmap32 back;
      ASSERT_TRUE(imageio::DecodeImageFile(file.string(), back));
      EXPECT_TRUE(SamePixels(back, c.bitmap));
    }
  }
  if (HavePillow()) {
    const std::vector<RgbaImage> decoded = PillowDecode(files, scratch.path());
    for (size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(cases[i].name);
      ASSERT_TRUE(decoded[i].ok);
      EXPECT_EQ(MaxDifference(cases[i].bitmap, decoded[i]), 0);
    }
  }
  if (testsupport::HaveTool("pngcheck")) {
    for (const fs::path& file : files)
      EXPECT_EQ(testsupport::RunCommand("pngcheck -q " + testsupport::ShellQuote(file.string())), 0)
          << file;
  }
}

// Best compression has the chunks before the picture data that libpng writes at zlib level 9
// (interlaced best compression still goes through libpng), colour profile included; libpng
// adds gAMA and cHRM for a known sRGB profile.
TEST_F(PngBestTest, ProfileAndHeaderChunksMatchTheOtherLevels) {
  REQUIRE_TESTDATA();
  if (!testsupport::HaveTool("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  std::string profile;
  testsupport::RunCommand(
      "exiftool -icc_profile -b " +
          testsupport::ShellQuote(testsupport::TestFile("gps/htc-desire.jpg").string()),
      &profile);
  ASSERT_GT(profile.size(), 100u);
  ScratchDir scratch;
  const gfx::Bitmap32 bitmap = PhotoLikeBitmap(640, 480);
  std::map<int, Bytes> before_idat;
  for (const int flags : {9, 0x209}) {
    SCOPED_TRACE(flags);
    const fs::path file = scratch / (std::to_string(flags) + ".png");
    const imageio::TSaveResult saved =
        imageio::EncodeImageFile(bitmap, file.string(), imageio::fifPNG, flags, profile);
    ASSERT_TRUE(saved) << saved.error;
    const PngFile png = ReadPng(file);
    ASSERT_TRUE(png.ok) << png.error;
    EXPECT_EQ(png.chunks,
              (std::vector<std::string>{"IHDR", "gAMA", "iCCP", "cHRM", "pHYs", "IDAT", "IEND"}));
    EXPECT_EQ(png.icc, Bytes(profile.begin(), profile.end()));
    EXPECT_EQ(png.interlace, flags == 0x209 ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE);
    EXPECT_TRUE(SameAsBitmap(png, bitmap));
    const Bytes bytes = testsupport::ReadFileBytes(file);
    const std::string idat = "IDAT";
    const auto at = std::search(bytes.begin(), bytes.end(), idat.begin(), idat.end());
    // After the signature and IHDR (its interlace method differs), up to the IDAT length.
    before_idat[flags] = Bytes(bytes.begin() + 33, at - 4);
  }
  EXPECT_EQ(before_idat[9], before_idat[0x209]);
}

// Real photos at full size: what FreeImage decodes from the JPEG comes back exactly.
TEST_F(PngBestTest, RealPhotosComeBackExactly) {
  REQUIRE_TESTDATA();
  ScratchDir scratch;
  for (const char* name : {"gps/htc-desire.jpg", "gps/apple-iphone-4.jpg"}) {
    SCOPED_TRACE(name);
    gfx::Bitmap32 bitmap;
    const imageio::TDecodeResult decoded =
        imageio::DecodeImageFile(testsupport::TestFile(name).string(), bitmap);
    ASSERT_TRUE(decoded) << decoded.error;
    const fs::path ours = scratch / "ours.png";
    ASSERT_TRUE(imageio::EncodeImageFile(bitmap, ours.string(), imageio::fifPNG, 9));
    const PngFile png = ReadPng(ours);
    ASSERT_TRUE(png.ok) << png.error;
    EXPECT_TRUE(SameAsBitmap(png, bitmap));
    gfx::Bitmap32 back;
    ASSERT_TRUE(imageio::DecodeImageFile(ours.string(), back));
    EXPECT_TRUE(SamePixels(back, bitmap));
  }
}

// Encodes on several threads at once, as a batch's workers make them, come out byte for byte as
// an encode alone does, and start no thread besides the process's pool.
TEST_F(PngBestTest, ConcurrentEncodesMatchAnEncodeAlone) {
  ScratchDir scratch;
  const gfx::Bitmap32 pictures[] = {PhotoLikeBitmap(1000, 1300), NoiseBitmap(700, 1600, false)};
  // Also starts the process's pool, so that the threads counted below can only be the workers'.
  std::vector<Bytes> alone;
  for (const gfx::Bitmap32& picture : pictures) {
    const fs::path file = scratch / ("alone" + std::to_string(alone.size()) + ".png");
    ASSERT_TRUE(imageio::EncodeImageFile(picture, file.string(), imageio::fifPNG, 9));
    alone.push_back(testsupport::ReadFileBytes(file));
  }
  const size_t before = ProcessThreads();
  ResetPeakDeflatingThreads();
  constexpr size_t kWorkers = 2;
  std::vector<std::vector<fs::path>> files(kWorkers);
  std::vector<std::string> errors(kWorkers);
  size_t peak = 0;
  {
    ThreadPeak threads;
    std::vector<std::thread> workers;
    for (size_t w = 0; w < kWorkers; ++w) {
      workers.emplace_back([&, w] {
        for (size_t i = 0; i < std::size(pictures); ++i) {
          const fs::path file = scratch / (std::to_string(w) + "-" + std::to_string(i) + ".png");
          const imageio::TSaveResult saved =
              imageio::EncodeImageFile(pictures[i], file.string(), imageio::fifPNG, 9);
          if (!saved) errors[w] += saved.error + "; ";
          files[w].push_back(file);
        }
      });
    }
    for (std::thread& worker : workers)
      worker.join();
    peak = threads.Stop();
  }
  EXPECT_LE(peak, before + kWorkers);
  EXPECT_LE(PeakDeflatingThreads(), kWorkers + DeflatePool::Shared().size());
  for (size_t w = 0; w < kWorkers; ++w) {
    EXPECT_EQ(errors[w], "");
    for (size_t i = 0; i < files[w].size(); ++i)
      EXPECT_TRUE(testsupport::ReadFileBytes(files[w][i]) == alone[i]) << files[w][i];
  }
}

// A cancel between pieces or while a piece is deflated: the save fails as cancelled, the old
// target stays, and no temporary file is left.
TEST_F(PngBestTest, CancelLeavesTheOldTarget) {
  ScratchDir scratch;
  const gfx::Bitmap32 bitmap = NoiseBitmap(1000, 1600, true);
  const fs::path target = scratch / "out.png";
  const std::vector<unsigned char> old = {'o', 'l', 'd'};
  for (const int checks_before_stop : {0, 1, 3}) {
    SCOPED_TRACE(checks_before_stop);
    testsupport::WriteFileBytes(target, old);
    int checks = 0;
    imageio::TSaveResult saved;
    {
      const imageio::EncodeCancelScope stop([&] { return ++checks > checks_before_stop; });
      saved = imageio::EncodeImageFile(bitmap, target.string(), imageio::fifPNG, 9);
    }
    EXPECT_FALSE(saved);
    EXPECT_TRUE(saved.cancelled);
    EXPECT_EQ(saved.error, "cancelled");
    EXPECT_GT(checks, checks_before_stop);
    EXPECT_EQ(testsupport::ReadFileBytes(target), old);
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator()), 1);
  }
  const imageio::TSaveResult unstopped =
      imageio::EncodeImageFile(bitmap, target.string(), imageio::fifPNG, 9);
  EXPECT_TRUE(unstopped);
  EXPECT_FALSE(unstopped.cancelled);
  const PngFile png = ReadPng(target);
  ASSERT_TRUE(png.ok) << png.error;
  EXPECT_TRUE(SameAsBitmap(png, bitmap));
}

// Saves noise over an old file under a file size limit; true when the save fails with the
// file's reason and leaves the old file alone.
bool BestSaveFailsPastTheSizeLimit(const fs::path& folder) {
  const fs::path target = folder / "old.png";
  const std::vector<unsigned char> old = {'o', 'l', 'd'};
  testsupport::WriteFileBytes(target, old);
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{600000, 600000};
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
  const imageio::TSaveResult saved =
      imageio::EncodeImageFile(NoiseBitmap(1000, 1000, true), target.string(), imageio::fifPNG, 9);
  return !saved && saved.error == "cannot encode the picture: File too large" &&
         testsupport::ReadFileBytes(target) == old &&
         std::distance(fs::directory_iterator(folder), fs::directory_iterator()) == 1;
}

// A write that fails half-way (as on a full disk) fails the save. In a fresh process: the limit
// must not outlive the test.
TEST_F(PngBestTest, WriteErrorFailsTheSave) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScratchDir scratch;
  EXPECT_EXIT({ ::_exit(BestSaveFailsPastTheSizeLimit(scratch.path()) ? 0 : 1); },
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace imageio_test
