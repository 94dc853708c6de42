// Resizing and watermarking one large photo, decode and encode excluded.
//
//   bench_resize [PHOTO] [--repeat N]
//
// PHOTO defaults to large/canon-eos-5d-mark-iii_K6A7942.jpg of the test corpus (5760 × 3840).
// The photo is decoded once with FreeImage; every timing covers only the pixel work. Lanczos
// shrinks it to fit 1600 × 1200 (1600 × 1067) on each vector path, on one and on two threads,
// then every kernel once; the text watermark is timed on the full-size picture.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/process_types.h"
#include "core/resize.h"
#include "core/watermark.h"
#include "gfx/kernels.h"
#include "gfx/resample.h"
#include "imageio/freeimage_loader.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Processor time of the whole process: on a busy machine it tells the work apart from waiting.
double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Stats {
  double min = 0;
  double median = 0;
  double cpu_min = 0;
};

template <typename F>
Stats Time(int repeat, F&& work) {
  std::vector<double> runs;
  std::vector<double> cpu;
  for (int i = 0; i < repeat; ++i) {
    const double cpu_start = CpuSeconds();
    const auto start = Clock::now();
    work();
    runs.push_back(Seconds(start, Clock::now()));
    cpu.push_back(CpuSeconds() - cpu_start);
  }
  std::sort(runs.begin(), runs.end());
  return {runs.front(), runs[runs.size() / 2], *std::min_element(cpu.begin(), cpu.end())};
}

}  // namespace

int main(int argc, char** argv) {
  std::string photo;
  int repeat = 7;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else {
      photo = argv[i];
    }
  }
  if (photo.empty()) {
    const auto dir = benchsupport::TestDataDir();
    if (dir.empty()) {
      std::fprintf(stderr, "bench_resize: no test corpus; pass a photo\n");
      return 1;
    }
    photo = (dir / "large" / "canon-eos-5d-mark-iii_K6A7942.jpg").string();
  }
  if (!imageio::LoadFreeImage()) {
    std::fprintf(stderr, "bench_resize: FreeImage is not available\n");
    return 1;
  }
  gfx::Bitmap32 source;
  if (!imageio::DecodeImageFile(photo, source)) {
    std::fprintf(stderr, "bench_resize: cannot decode %s\n", photo.c_str());
    return 1;
  }
  const core::TPictureSize size = core::ResizedSize(source.Width(), source.Height(), 1600, 1200);
  std::printf("%s: %d x %d -> %d x %d, %d runs each (wall min / median, cpu min)\n", photo.c_str(),
              source.Width(), source.Height(), size.Width, size.Height, repeat);

  gfx::LanczosKernel lanczos;
  gfx::Bitmap32 out;
  for (gfx::SimdPath path : {gfx::SimdPath::kScalar, gfx::SimdPath::kSse2, gfx::SimdPath::kAvx2}) {
    if (!gfx::SimdPathSupported(path)) continue;
    for (int threads : {1, 2}) {
      gfx::ResampleOptions options;
      options.path = path;
      options.threads = threads;
      const Stats s = Time(repeat, [&] {
        out.SetSize(size.Width, size.Height);
        gfx::StretchDraw(out, gfx::Rect{0, 0, size.Width, size.Height}, source, lanczos, options);
      });
      std::printf("  Lanczos %-6s %d thread%s  %7.1f ms  %7.1f ms   (cpu %7.1f ms)\n",
                  gfx::SimdPathName(path), threads, threads == 1 ? " " : "s", s.min * 1e3,
                  s.median * 1e3, s.cpu_min * 1e3);
    }
  }

  // ResizeImage as the pipeline calls it (its own output allocation included).
  {
    std::vector<double> runs;
    for (int i = 0; i < repeat; ++i) {
      gfx::Bitmap32 copy = source;
      const auto start = Clock::now();
      core::ResizeImage(copy, 1600, 1200, gfx::kLanczosKernelIndex);
      runs.push_back(Seconds(start, Clock::now()));
    }
    std::sort(runs.begin(), runs.end());
    std::printf("  ResizeImage (Lanczos, best path, 1 thread)  %7.1f ms  %7.1f ms\n",
                runs.front() * 1e3, runs[runs.size() / 2] * 1e3);
  }

  std::printf("every kernel, best path (%s), 1 thread:\n", gfx::SimdPathName(gfx::BestSimdPath()));
  for (int k = 0; k < gfx::KernelCount(); ++k) {
    auto kernel = gfx::CreateKernel(k);
    const Stats s = Time(std::min(repeat, 3), [&] {
      out.SetSize(size.Width, size.Height);
      gfx::StretchDraw(out, gfx::Rect{0, 0, size.Width, size.Height}, source, *kernel);
    });
    std::printf("  %-9s %7.1f ms\n", gfx::KernelListItems()[k].c_str(), s.min * 1e3);
  }

  // The text watermark on the full-size picture: the first call pays for font matching and
  // opening the face; a batch worker pays that once.
  core::TProcessSettings settings;
  settings.Watermark = true;
  settings.ApplyWaterMarkText = true;
  settings.WaterMarkText = "Copyright \xC2\xA9 2016 by My company";
  settings.WatermarkShadow = true;
  settings.WatermarkPosition = core::wpBottomRight;
  settings.WatermarkAlpha = 255;
  for (int points : {8, 48}) {
    settings.WatermarkFont.Size = points;
    gfx::Bitmap32 picture = source;
    const auto first_start = Clock::now();
    core::WatermarkBitmap(picture, settings);
    const double first = Seconds(first_start, Clock::now());
    const Stats s = Time(std::max(repeat, 20), [&] { core::WatermarkBitmap(picture, settings); });
    std::printf(
        "text watermark, Tahoma %d pt with shadow, on %d x %d: first %.2f ms, then "
        "%.3f ms / %.3f ms\n",
        points, picture.Width(), picture.Height(), first * 1e3, s.min * 1e3, s.median * 1e3);
  }
  imageio::UnloadFreeImage();
  return 0;
}
