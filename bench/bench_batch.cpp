// The standard batch job through the worker pool and the pipeline, stage by stage.
//
//   bench_batch [FOLDER] [--repeat N] [--jobs N] [--no-keep-memory] [--fast] [--freeimage]
//
// FOLDER defaults to large/ of the test corpus (7 camera JPEGs of 12 to 22 megapixels). Each
// round queues every photo with the standard job: orientation from EXIF, shrink to 1600 × 1200
// with Lanczos, a text watermark, the EXIF author, JPEG quality 90; all workers (one per
// processor unless --jobs). Reported per round: wall time, photos per second, minor page faults;
// then the wall time each stage took, summed over the workers, per photo; and the peak resident
// memory. The first round runs on fresh memory; later rounds show the steady state. By default the
// allocator keeps freed picture memory on huge pages as `quillmark-cli process` does
// (--no-keep-memory leaves it at glibc's defaults, which hand each big block back to the system).
// --fast turns on fast JPEG decoding when shrinking; --freeimage leaves JPEG decoding and
// encoding to FreeImage alone instead of the direct libjpeg-turbo path. CPU seconds per photo
// are printed too: on a busy machine they say more than the wall time.
//
// bench/batch.sh compares the command line tool with ImageMagick and libvips on the same files.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "core/batch_pool.h"
#include "core/pipeline.h"
#include "core/process_types.h"
#include "gfx/kernels.h"
#include "imageio/freeimage_loader.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double LoadAverage() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

long MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long PeakResidentMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

core::TProcessSettings StandardJob() {
  core::TProcessSettings settings;
  settings.ChangeEXIF = true;
  settings.EXIFChangeAuthor = true;
  settings.EXIFAuthor = "Ann Example";
  settings.ChangeOrientation = true;
  settings.OrientationBasedOnEXIF = true;
  settings.Resize = true;
  settings.ResizeWidth = 1600;
  settings.ResizeHeight = 1200;
  settings.ResizeResamplerIndex = gfx::kLanczosKernelIndex;
  settings.Watermark = true;
  settings.ApplyWaterMarkText = true;
  settings.WaterMarkText = "Copyright (c) 2016 by My company";
  settings.WatermarkFont.Name = "DejaVu Sans";
  settings.WatermarkFont.Size = 24;
  settings.WatermarkShadow = true;
  settings.WatermarkPosition = core::wpBottomRight;
  settings.WatermarkAlpha = 255;
  settings.OutputFormat = core::ofJPEG;
  settings.OutputFlags = 90;
  return settings;
}

void PrintStage(const char* name, double seconds, int photos) {
  if (seconds > 0) std::printf("  %-12s %7.1f ms\n", name, seconds * 1000.0 / photos);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path folder;
  int repeat = 3;
  int jobs = 0;
  bool keep_memory = true;
  bool fast = false;
  bool freeimage = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--jobs" && i + 1 < argc) {
      jobs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--no-keep-memory") {
      keep_memory = false;
    } else if (arg == "--fast") {
      fast = true;
    } else if (arg == "--freeimage") {
      freeimage = true;
    } else if (!arg.empty() && arg[0] != '-') {
      folder = arg;
    } else {
      std::fprintf(stderr,
                   "usage: bench_batch [FOLDER] [--repeat N] [--jobs N] [--no-keep-memory] "
                   "[--fast] [--freeimage]\n");
      return 2;
    }
  }
  // What quillmark-cli process does before its workers start.
  const int workers = jobs > 0 ? jobs : core::TMultiThread2::ProcessorCountAtStart();
  if (keep_memory) core::KeepFreedPictureMemory(core::PictureMemoryReserve(workers));
  std::vector<std::string> files;
  if (folder.empty()) {
    for (const fs::path& p : benchsupport::CorpusFiles("large", {".jpg", ".jpeg"}))
      files.push_back(p.string());
  } else {
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.is_regular_file()) files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
  }
  if (files.empty()) {
    std::fprintf(stderr, "bench_batch: no photos found (corpus missing?)\n");
    return 1;
  }
  if (!imageio::LoadFreeImage()) {
    std::fprintf(stderr, "bench_batch: FreeImage is not available\n");
    return 1;
  }
  char scratch_template[] = "/tmp/bench_batch.XXXXXX";
  if (mkdtemp(scratch_template) == nullptr) return 1;
  const fs::path scratch = scratch_template;

  auto settings = std::make_shared<core::TProcessSettings>(StandardJob());
  settings->FastJPEGDecoding = fast;
  imageio::SetDirectJpegCodec(!freeimage);
  core::TStageTimes stages;
  std::mutex stages_mutex;

  core::TBatchPool pool;
  pool.ReportProgress = false;
  if (jobs > 0) {
    pool.ThreadCount = core::tcManual;
    pool.ThreadCountManual = jobs;
  }
  pool.Parameters = settings;
  pool.ThreadWorkerCallback = [&](core::TBatchThread& thread,
                                  const std::shared_ptr<const core::TProcessSettings>&,
                                  std::unique_ptr<core::TProcessItem>& job,
                                  std::unique_ptr<core::TProcessResult>& results) {
    const core::TProcessItem& item = *job;
    core::TStageTimes times;
    core::TJobContext context;
    context.Post = [](core::TMessageType) {};
    context.Terminated = [&thread] { return thread.Terminated(); };
    context.Times = &times;
    auto result = core::RunPipelineJob(*settings, item, context);
    if (result) results = std::make_unique<core::TProcessResult>(*result);
    std::lock_guard<std::mutex> lock(stages_mutex);
    stages.Add(times);
  };
  int delivered = 0;
  int failed = 0;
  pool.ThreadResultsCallback = [&](core::TBatchPool&,
                                   std::unique_ptr<core::TProcessResult>& result) {
    ++delivered;
    if (result->Success != core::psOk) ++failed;
  };
  pool.ThreadFailureCallback = [&](core::TBatchPool&, core::TWorkerFailure<core::TProcessItem>&) {
    ++delivered;
    ++failed;
  };
  pool.Start();

  std::printf("bench_batch: %zu photos, %d workers, %s, %s%s, load average %.2f\n", files.size(),
              pool.ThreadsRunningCount(), keep_memory ? "freed memory kept" : "glibc defaults",
              freeimage ? "JPEG by FreeImage" : "JPEG direct", fast ? ", fast decoding" : "",
              LoadAverage());
  std::vector<double> walls;
  core::TStageTimes steady;
  for (int round = 0; round < repeat; ++round) {
    {
      std::lock_guard<std::mutex> lock(stages_mutex);
      stages = {};
    }
    delivered = 0;
    const long faults_before = MinorFaults();
    const double cpu_before = CpuSeconds();
    const auto start = Clock::now();
    for (size_t i = 0; i < files.size(); ++i) {
      auto item = std::make_unique<core::TProcessItem>();
      item->ID = static_cast<int32_t>(i);
      item->InputFileName = files[i];
      item->OutputFileName = (scratch / fs::path(files[i]).filename()).replace_extension(".jpg");
      pool.AddWork(std::move(item));
    }
    while (delivered < static_cast<int>(files.size())) {
      pool.CheckIncomingResults();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    walls.push_back(wall);
    std::printf("round %d: %.3f s, %.2f photos/s, %.1f ms CPU per photo, %ld minor page faults%s\n",
                round + 1, wall, static_cast<double>(files.size()) / wall,
                (CpuSeconds() - cpu_before) * 1000.0 / static_cast<double>(files.size()),
                MinorFaults() - faults_before, round == 0 ? " (fresh memory)" : "");
    if (round > 0) {
      std::lock_guard<std::mutex> lock(stages_mutex);
      steady.Add(stages);
    } else if (repeat == 1) {
      steady = stages;
    }
  }
  pool.Stop();

  const int photos = std::max(1, steady.Jobs);
  std::printf("stage wall time per photo (one worker's view, later rounds):\n");
  PrintStage("load Exif", steady.LoadEXIF, photos);
  PrintStage("change Exif", steady.ChangeEXIF, photos);
  PrintStage("decode", steady.Decode, photos);
  PrintStage("orientation", steady.Orientation, photos);
  PrintStage("resize", steady.Resize, photos);
  PrintStage("watermark", steady.Watermark, photos);
  PrintStage("encode", steady.Encode, photos);
  PrintStage("write Exif", steady.WriteEXIF, photos);
  PrintStage("copy", steady.Copy, photos);
  if (walls.size() > 1) {
    std::vector<double> later(walls.begin() + 1, walls.end());
    std::sort(later.begin(), later.end());
    std::printf("steady state: median %.3f s, %.2f photos/s\n", later[later.size() / 2],
                static_cast<double>(files.size()) / later[later.size() / 2]);
  }
  std::printf("peak resident memory: %ld MiB; failed jobs in the last round: %d\n",
              PeakResidentMiB(), failed);
  std::error_code ec;
  fs::remove_all(scratch, ec);
  imageio::UnloadFreeImage();
  return 0;
}
