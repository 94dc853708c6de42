// Thumbnails of full-size camera JPEGs through the thumbnail threads, against vipsthumbnail.
//
//   bench_thumbs [FOLDER] [--repeat N] [--threads N] [--size WxH]
//
// FOLDER defaults to large/ of the test corpus (7 JPEGs of 12 to 22 megapixels). Every run queues
// one request per photo and lets the thread group render them all (EXIF previews are not used):
// each photo decoded with the box's larger side as the size hint (libjpeg's reduced-scale
// decode), then shrunk with Lanczos into the 160 × 120 box. Timings are wall-clock from the first
// request to the last delivered picture; the group is started before the timer (its 15 ms polling
// stays in, as in the program). The stages are then timed one by one on this thread, and, when
// vipsthumbnail is installed, `vipsthumbnail -s WxH` runs over the same files with as many
// processes as threads.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "common/helpers.h"
#include "gfx/fitted_box.h"
#include "imageio/freeimage_loader.h"
#include "thumbs/thumbnailer.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double LoadAverage() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

struct Stats {
  double min = 0;
  double median = 0;
};

Stats Summarise(std::vector<double> runs) {
  std::sort(runs.begin(), runs.end());
  return {runs.front(), runs[runs.size() / 2]};
}

// One pass of the thread group over every file; false when a picture did not arrive.
bool RenderAll(const std::vector<std::string>& files, int width, int height,
               thumbs::TThreadMessageQueue& queue, thumbs::TThumbPacketQueue& delivered) {
  for (size_t i = 0; i < files.size(); ++i) {
    auto request = std::make_unique<thumbs::TThumbFileInfoData>();
    request->FileName = files[i];
    request->ThumbnailIndex = static_cast<int32_t>(i);
    request->ThumbnailsWidth = width;
    request->ThumbnailsHeight = height;
    queue.Add(std::move(request));
  }
  size_t received = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  while (received < files.size() && Clock::now() < deadline) {
    if (auto packet = delivered.Pop()) {
      if (packet->OriginalWidth < 0) {
        std::fprintf(stderr, "bench_thumbs: cannot decode %s\n", packet->FileName.c_str());
        return false;
      }
      ++received;
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  return received == files.size();
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder;
  int repeat = 5;
  int threads = common::ProcessorCount();
  int width = 160, height = 120;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      threads = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0) {
        std::fprintf(stderr, "bench_thumbs: --size takes WxH\n");
        return 2;
      }
    } else {
      folder = argv[i];
    }
  }
  if (folder.empty()) {
    const auto dir = benchsupport::TestDataDir();
    if (dir.empty()) {
      std::fprintf(stderr, "bench_thumbs: no test corpus; pass a folder of JPEGs\n");
      return 1;
    }
    folder = (dir / "large").string();
  }
  if (!imageio::LoadFreeImage()) {
    std::fprintf(stderr, "bench_thumbs: FreeImage is not available\n");
    return 1;
  }
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string ext = common::AsciiUpper(entry.path().extension().string());
    if (entry.is_regular_file() && (ext == ".JPG" || ext == ".JPEG"))
      files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "bench_thumbs: no JPEG files in %s\n", folder.c_str());
    return 1;
  }

  std::printf("%zu photos in %s, box %dx%d, %d threads, %d runs, load average %.2f\n", files.size(),
              folder.c_str(), width, height, threads, repeat, LoadAverage());

  // The thread group, as the window runs it.
  {
    thumbs::TThreadMessageQueue queue;
    thumbs::TThumbPacketQueue delivered;
    thumbs::TThumbnailThreads group(
        queue,
        [&delivered](uintptr_t, std::unique_ptr<thumbs::TThumbPacket> packet) {
          delivered.Add(std::move(packet));
        },
        threads);
    group.CheckToStartThumbnailerThreads();
    if (!RenderAll(files, width, height, queue, delivered)) return 1;  // warm-up
    std::vector<double> runs;
    double cpu = 1e9;
    for (int r = 0; r < repeat; ++r) {
      const double cpu_start = CpuSeconds();
      const auto start = Clock::now();
      if (!RenderAll(files, width, height, queue, delivered)) return 1;
      runs.push_back(Seconds(start, Clock::now()));
      cpu = std::min(cpu, CpuSeconds() - cpu_start);
    }
    const Stats s = Summarise(runs);
    std::printf("thumbnail threads: best %.3f s (%.1f thumbnails/s), median %.3f s, cpu %.3f s\n",
                s.min, static_cast<double>(files.size()) / s.min, s.median, cpu);
  }

  // The stages on one thread: does the size hint give the reduced-scale decode?
  double hinted = 0, full = 0, fit = 0;
  for (const std::string& file : files) {
    gfx::Bitmap32 reduced, whole, box;
    std::vector<double> t_hint, t_full, t_fit;
    for (int r = 0; r < std::max(1, repeat / 2); ++r) {
      auto a = Clock::now();
      imageio::DecodeImageFile(file, reduced, std::max(width, height));
      auto b = Clock::now();
      gfx::FitPictureIntoBox(reduced, box, width, height);
      auto c = Clock::now();
      t_hint.push_back(Seconds(a, b));
      t_fit.push_back(Seconds(b, c));
    }
    auto a = Clock::now();
    imageio::DecodeImageFile(file, whole, 0);
    t_full.push_back(Seconds(a, Clock::now()));
    const double h = Summarise(t_hint).min, f = Summarise(t_full).min, z = Summarise(t_fit).min;
    hinted += h;
    full += f;
    fit += z;
    std::printf(
        "  %-40s %5dx%-5d -> decoded %4dx%-4d in %6.1f ms (full size %6.1f ms), fit %5.2f ms\n",
        std::filesystem::path(file).filename().c_str(), whole.Width(), whole.Height(),
        reduced.Width(), reduced.Height(), h * 1e3, f * 1e3, z * 1e3);
  }
  std::printf("one thread, all photos: hinted decode %.3f s, full decode %.3f s, fit %.3f s\n",
              hinted, full, fit);

  // The outside reference, with as many processes as threads.
  if (std::system("command -v vipsthumbnail >/dev/null 2>&1") == 0) {
    const auto out = std::filesystem::temp_directory_path() / "bench_thumbs_vips";
    std::filesystem::create_directories(out);
    std::string paths;
    for (const auto& f : files)
      paths += " '" + f + "'";
    const std::string command =
        "printf '%s\\n'" + paths + " | xargs -d '\\n' -P" + std::to_string(threads) + " -n" +
        std::to_string((files.size() + threads - 1) / threads) + " vipsthumbnail -s " +
        std::to_string(width) + "x" + std::to_string(height) + " -o '" + out.string() + "/%s.jpg'";
    std::vector<double> runs;
    for (int r = 0; r < repeat; ++r) {
      const auto start = Clock::now();
      if (std::system(command.c_str()) != 0) break;
      runs.push_back(Seconds(start, Clock::now()));
    }
    std::filesystem::remove_all(out);
    if (!runs.empty()) {
      const Stats s = Summarise(runs);
      std::printf(
          "vipsthumbnail -s %dx%d, %d processes: best %.3f s (%.1f thumbnails/s), median %.3f s\n",
          width, height, threads, s.min, static_cast<double>(files.size()) / s.min, s.median);
    }
  }
  std::printf("load average %.2f\n", LoadAverage());
  return 0;
}
