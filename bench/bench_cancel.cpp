// How quickly "Cancel" answers while a worker decodes a very large picture.
//
//   bench_cancel [--rounds N] [--size PIXELS] [--delay MS]
//
// Makes a PIXELS × PIXELS TIFF (default 10000, 100 megapixels, uncompressed) in a scratch
// folder, then runs a one-file batch through the batch driver and the real pipeline (re-encoded
// as JPEG with a resize). Once the row shows "Loading picture..." and MS more milliseconds have
// passed (default 300, well inside the decode), it clicks "Cancel" and reports per round:
//   (a) how long CancelDoneClick took to return (the window thread's wait; goal below 5 ms),
//   (b) how long until the driver's ticks report the batch stopped (bsCanceled), which is the
//       rest of the decode: a decode cannot be interrupted, the job stops at its next stage,
//   (c) whether anything is left in the output folder (it must stay empty: no output, no
//       temporary file).
// The time of one whole decode is printed first for comparison. Last, how quickly an idle worker
// starts on a job queued for it and how long RequestStop plus the end of idle workers takes
// (both were bounded by a 15 ms poll before the workers waited on a condition variable).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "core/batch_driver.h"
#include "core/pipeline.h"
#include "core/process_types.h"
#include "gfx/bitmap32.h"
#include "gfx/kernels.h"
#include "imageio/freeimage_loader.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

imageio::TSaveResult MakeTiff(const fs::path& path, int size) {
  gfx::Bitmap32 bitmap(size, size);
  for (int y = 0; y < size; ++y) {
    gfx::Color32* row = bitmap.Row(y);
    for (int x = 0; x < size; ++x)
      row[x] = gfx::MakeColor32(static_cast<uint8_t>(x), static_cast<uint8_t>(y),
                                static_cast<uint8_t>(x ^ y));
  }
  return imageio::EncodeImageFile(bitmap, path.string(), imageio::fifTIFF, 0x800);
}

std::vector<std::string> FolderContents(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    names.push_back(entry.path().filename().string());
  return names;
}

// A pool whose jobs carry nothing of interest.
using TEmptyPool = core::TWorkerPool<int, int, int, int>;

// Median delay from AddWork to the start of the job on an idle worker, in milliseconds.
double IdleWakeUpMs(int jobs) {
  TEmptyPool pool;
  pool.ThreadCount = core::tcManual;
  pool.ThreadCountManual = 2;
  std::atomic<int64_t> started_at{0};
  pool.ThreadWorkerCallback = [&](core::TMultiThreadThread&, const std::shared_ptr<const int>&,
                                  std::unique_ptr<int>&, std::unique_ptr<int>&) {
    started_at = Clock::now().time_since_epoch().count();
  };
  pool.Start();
  std::vector<double> delays;
  for (int i = 0; i < jobs; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the workers are idle
    started_at = 0;
    const auto queued = Clock::now();
    pool.AddWork(std::make_unique<int>(i));
    while (started_at == 0)
      std::this_thread::yield();
    delays.push_back(Milliseconds(Clock::duration(started_at.load()) - queued.time_since_epoch()));
  }
  return benchsupport::Median(delays);
}

// Milliseconds from RequestStop until idle workers have all ended.
double IdleStopMs() {
  TEmptyPool pool;
  pool.ThreadCount = core::tcManual;
  pool.ThreadCountManual = 2;
  pool.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto begin = Clock::now();
  pool.RequestStop();
  while (pool.ThreadsStoppingCount() > 0)
    std::this_thread::yield();
  return Milliseconds(Clock::now() - begin);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  int size = 10000;
  int delay_ms = 300;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    if (arg == "--size") size = std::max(100, std::atoi(argv[i + 1]));
    if (arg == "--delay") delay_ms = std::max(0, std::atoi(argv[i + 1]));
  }
  std::string freeimage_error;
  if (!imageio::LoadFreeImage(&freeimage_error)) {
    std::fprintf(stderr, "FreeImage is not available: %s\n", freeimage_error.c_str());
    return 1;
  }
  const fs::path scratch = fs::temp_directory_path() / ("bench-cancel-" + std::to_string(getpid()));
  const fs::path input = scratch / "huge.tiff";
  const fs::path output_folder = scratch / "out";
  fs::create_directories(output_folder);

  std::printf("making a %d x %d TIFF (%.0f megapixels)...\n", size, size,
              static_cast<double>(size) * size / 1e6);
  if (const imageio::TSaveResult made = MakeTiff(input, size); !made) {
    std::fprintf(stderr, "cannot write %s: %s\n", input.c_str(), made.error.c_str());
    return 1;
  }
  {
    gfx::Bitmap32 decoded;
    const auto begin = Clock::now();
    const bool ok = imageio::DecodeImageFile(input.string(), decoded).ok;
    std::printf("one whole decode: %.0f ms%s\n", Milliseconds(Clock::now() - begin),
                ok ? "" : " (failed)");
  }

  auto settings = std::make_shared<core::TProcessSettings>();
  settings->Resize = true;
  settings->ResizeWidth = 1600;
  settings->ResizeHeight = 1200;
  settings->ResizeResamplerIndex = gfx::kLanczosKernelIndex;
  settings->OutputFormat = core::ofJPEG;
  settings->OutputFlags = 90;
  core::TBatchListOptions options;
  options.OutputFolder = output_folder.string();

  std::vector<double> click_ms, stop_ms;
  bool clean = true;
  for (int round = 0; round < rounds; ++round) {
    core::TBatchDriver driver(core::MultiThread21ThreadWorkerCallback);
    driver.Pool().ThreadCount = core::tcManual;
    driver.Pool().ThreadCountManual = 1;
    if (!driver.Process({input.string()}, options, settings)) return 1;
    while (driver.View().Rows[0].Status != "Loading picture...") {
      driver.Tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    const auto clicked = Clock::now();
    driver.CancelDoneClick();
    const auto returned = Clock::now();
    while (driver.State() != core::bsCanceled) {
      driver.Tick();
      std::this_thread::sleep_for(core::TBatchDriver::kTickInterval);
    }
    const auto stopped = Clock::now();
    click_ms.push_back(Milliseconds(returned - clicked));
    stop_ms.push_back(Milliseconds(stopped - clicked));
    const std::vector<std::string> left = FolderContents(output_folder);
    std::printf(
        "round %d: CancelDoneClick returned after %.3f ms; stopped after %.0f ms; row \"%s\"; "
        "output folder %s\n",
        round + 1, click_ms.back(), stop_ms.back(), driver.View().Rows[0].Status.c_str(),
        left.empty() ? "empty" : "NOT EMPTY");
    for (const std::string& name : left)
      std::printf("  left behind: %s\n", name.c_str());
    clean = clean && left.empty();
  }
  std::printf("median: click %.3f ms (goal < 5 ms), stopped after %.0f ms; output %s\n",
              benchsupport::Median(click_ms), benchsupport::Median(stop_ms),
              clean ? "always empty" : "NOT EMPTY");
  std::printf(
      "idle worker: job started %.3f ms after AddWork (median of 50); idle workers ended "
      "%.3f ms after RequestStop\n",
      IdleWakeUpMs(50), IdleStopMs());
  std::error_code ec;
  fs::remove_all(scratch, ec);
  imageio::UnloadFreeImage();
  return clean ? 0 : 1;
}
