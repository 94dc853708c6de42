// Decoding and encoding a large camera JPEG through the FreeImage binding, against the library
// alone and against libjpeg-turbo's djpeg.
//
//   bench_imageio [JPEG] [--runs N]
//
// Without JPEG the camera photo of the corpus's large/ folder with the most pixels is used.
// The steps of a group run in turn, N rounds (default 9), so a change in the machine's load hits
// them alike. Reported per step: the median CPU time (user + system, of this thread or of the
// child process), the median wall time, and the page faults per run. CPU time is the figure to
// compare on a busy machine; wall time includes waiting for a processor.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "gfx/bitmap32.h"
#include "imageio/freeimage_api.h"
#include "imageio/freeimage_loader.h"
#include "imageio/image_source.h"
#include "tests/support/huge_headers.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
namespace fi = imageio::fi;

struct Usage {
  double cpu_ms = 0;
  long faults = 0;
};

Usage ThreadUsage() {
  rusage r{};
  getrusage(RUSAGE_THREAD, &r);
  return {(r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3 +
              (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3,
          r.ru_minflt};
}

// Runs a program to completion; its own usage, or a negative CPU time if it could not run.
Usage Run(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const auto& a : arguments)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return {-1, 0};
  int status = 0;
  rusage r{};
  if (wait4(pid, &status, 0, &r) != pid || !WIFEXITED(status)) return {-1, 0};
  return {(r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3 +
              (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3,
          r.ru_minflt};
}

struct Step {
  std::string name;
  // In-process work, or (when `child` is set) a program whose usage counts instead.
  std::function<void()> work;
  std::vector<std::string> child = {};
};

struct Result {
  double cpu_ms = 0;
  double wall_ms = 0;
  long faults = 0;
};

std::vector<Result> MeasureInTurn(int runs, const std::vector<Step>& steps) {
  std::vector<std::vector<double>> cpu(steps.size()), wall(steps.size()), faults(steps.size());
  for (int round = -1; round < runs; ++round) {  // round -1 warms caches and reused storage
    for (size_t i = 0; i < steps.size(); ++i) {
      const auto start = Clock::now();
      Usage used;
      if (steps[i].child.empty()) {
        const Usage before = ThreadUsage();
        steps[i].work();
        const Usage after = ThreadUsage();
        used = {after.cpu_ms - before.cpu_ms, after.faults - before.faults};
      } else {
        used = Run(steps[i].child);
      }
      if (round < 0) continue;
      cpu[i].push_back(used.cpu_ms);
      wall[i].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      faults[i].push_back(static_cast<double>(used.faults));
    }
  }
  std::vector<Result> results;
  for (size_t i = 0; i < steps.size(); ++i)
    results.push_back({benchsupport::Median(cpu[i]), benchsupport::Median(wall[i]),
                       static_cast<long>(benchsupport::Median(faults[i]))});
  return results;
}

void Report(const std::vector<Step>& steps, const std::vector<Result>& results) {
  for (size_t i = 0; i < steps.size(); ++i)
    std::printf("  %-52s %8.1f ms CPU %8.1f ms wall %7ld faults\n", steps[i].name.c_str(),
                results[i].cpu_ms, results[i].wall_ms, results[i].faults);
}

bool HaveProgram(const char* name) {
  return Run({"sh", "-c", std::string("command -v ") + name + " >/dev/null"}).cpu_ms >= 0;
}

// The camera JPEG with the most pixels, read from its header.
fs::path LargestCameraJpeg(const fi::Api& api) {
  fs::path best;
  uint64_t best_pixels = 0;
  for (const auto& file : benchsupport::CorpusFiles("large", {".jpg", ".jpeg"})) {
    fi::FIBITMAP* header = api.Load(imageio::fifJPEG, file.c_str(), fi::FIF_LOAD_NOPIXELS);
    if (header == nullptr) continue;
    const uint64_t pixels = uint64_t{api.GetWidth(header)} * api.GetHeight(header);
    api.Unload(header);
    if (pixels > best_pixels) {
      best_pixels = pixels;
      best = file;
    }
  }
  return best;
}

}  // namespace

using testsupport::HugeBmpHeader;
using testsupport::HugeTiffHeader;

// A header that promises an enormous picture is refused before any pixel memory exists; the
// refusal should take well under a second (it used to be checked by the decode tests, < 2 s).
void ReportHugeHeaderRefusals(int runs) {
  std::printf("Refusing 100000 x 100000 headers (file and memory, median of %d)\n", runs);
  const fs::path scratch = fs::temp_directory_path() / "bench_imageio_";
  for (const auto& [name, bytes] :
       {std::pair<const char*, std::vector<unsigned char>>{"huge.bmp", HugeBmpHeader()},
        {"huge.tif", HugeTiffHeader()}}) {
    const fs::path file = scratch.string() + name;
    if (FILE* out = std::fopen(file.c_str(), "wb")) {
      std::fwrite(bytes.data(), 1, bytes.size(), out);
      std::fclose(out);
    }
    std::vector<double> ms;
    bool refused = true;
    for (int i = 0; i < runs; ++i) {
      gfx::Bitmap32 bitmap;
      const auto start = Clock::now();
      refused &= !imageio::DecodeImageFile(file.string(), bitmap);
      refused &= !imageio::DecodeImageMemory(bytes.data(), bytes.size(), bitmap);
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("  %-10s %8.3f ms wall%s\n", name, ms[ms.size() / 2],
                refused ? "" : "  (NOT refused)");
    fs::remove(file);
  }
  std::printf("\n");
}

int main(int argc, char** argv) {
  int runs = 9;
  fs::path jpeg;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      jpeg = argv[i];
    }
  }
  std::string freeimage_error;
  if (!imageio::LoadFreeImage(&freeimage_error)) {
    std::fprintf(stderr, "bench_imageio: FreeImage is not available: %s\n",
                 freeimage_error.c_str());
    return 1;
  }
  ReportHugeHeaderRefusals(runs);
  const fi::Api& api = *fi::GetApi();
  if (jpeg.empty()) jpeg = LargestCameraJpeg(api);
  if (jpeg.empty()) {
    std::fprintf(stderr, "bench_imageio: no JPEG given and no corpus found\n");
    return 1;
  }
  const std::string file = jpeg.string();
  const fs::path out_dir = fs::temp_directory_path();
  const std::string out = (out_dir / "bench_imageio_out.jpg").string();
  const std::string library_out = (out_dir / "bench_imageio_library.jpg").string();

  gfx::Bitmap32 bitmap;
  if (const imageio::TDecodeResult decoded = imageio::DecodeImageFile(file, bitmap); !decoded) {
    std::fprintf(stderr, "bench_imageio: cannot decode %s: %s\n", file.c_str(),
                 decoded.error.c_str());
    return 1;
  }
  std::printf("%s: %d x %d (%.1f MP), %.2f MB, %d rounds\n\n", file.c_str(), bitmap.Width(),
              bitmap.Height(), bitmap.PixelCount() / 1e6, fs::file_size(jpeg) / 1e6, runs);

  // ---- decoding ----
  gfx::Bitmap32 small;
  auto through_stream = [&](int flags) {
    std::string error;
    auto source = imageio::detail::ByteSource::OpenFile(file, error);
    imageio::detail::PatchedStream stream(*source);
    imageio::detail::PrepareStream(imageio::fifJPEG, *source, stream, error);
    stream.Rewind();
    api.Unload(api.LoadFromHandle(imageio::fifJPEG, stream.io(), stream.handle(), flags));
  };
  std::vector<Step> decoding = {
      {"FreeImage_Load (library alone, 24-bit DIB)",
       [&] { api.Unload(api.Load(imageio::fifJPEG, file.c_str(), fi::JPEG_ACCURATE)); }},
      {"FreeImage_LoadFromHandle via our stream", [&] { through_stream(fi::JPEG_ACCURATE); }},
      {"  size check alone (header-only load)",
       [&] { through_stream(fi::JPEG_ACCURATE | fi::FIF_LOAD_NOPIXELS); }},
      {"DecodeImageFile, reused Bitmap32", [&] { imageio::DecodeImageFile(file, bitmap); }},
      {"DecodeImageFile, new Bitmap32",
       [&] {
         gfx::Bitmap32 fresh;
         imageio::DecodeImageFile(file, fresh);
       }},
      {"DecodeImageFile, size hint 160", [&] { imageio::DecodeImageFile(file, small, 160); }},
  };
  const bool have_djpeg = HaveProgram("djpeg");
  if (have_djpeg) {
    decoding.push_back(
        {"djpeg -outfile /dev/null (PPM)", {}, {"djpeg", "-outfile", "/dev/null", file}});
    decoding.push_back(
        {"djpeg -bmp -outfile /dev/null", {}, {"djpeg", "-bmp", "-outfile", "/dev/null", file}});
    decoding.push_back({"  a process start alone (true)", {}, {"true"}});
  }
  // What a fresh picture buffer costs in page faults alone: FreeImage allocates one per decode.
  const size_t dib_bytes = static_cast<size_t>(bitmap.Width()) * 3 * bitmap.Height();
  decoding.push_back({"  fresh memory of the 24-bit DIB's size, written once", [dib_bytes] {
                        auto bytes = std::make_unique_for_overwrite<uint8_t[]>(dib_bytes);
                        std::memset(bytes.get(), 1, dib_bytes);
                        asm volatile("" : : "r"(bytes.get()) : "memory");
                      }});
  const std::vector<Result> decoded = MeasureInTurn(runs, decoding);
  std::printf("Decoding (the size-hinted picture is %d x %d)\n", small.Width(), small.Height());
  Report(decoding, decoded);
  const double library = decoded[0].cpu_ms;
  std::printf(
      "\n  DecodeImageFile over FreeImage_Load, CPU: %+.1f %% (reused bitmap), "
      "%+.1f %% (new bitmap)\n",
      100.0 * (decoded[3].cpu_ms / library - 1), 100.0 * (decoded[4].cpu_ms / library - 1));
  if (have_djpeg) {
    std::printf("  CPU time over djpeg (PPM): FreeImage_Load %.2fx, DecodeImageFile %.2fx\n",
                library / decoded[6].cpu_ms, decoded[3].cpu_ms / decoded[6].cpu_ms);
    // djpeg streams PPM rows through a small buffer; for BMP it keeps the whole picture in fresh
    // memory, as FreeImage does with every decoded picture, so the page faults count alike.
    std::printf("  CPU time over djpeg -bmp:  FreeImage_Load %.2fx, DecodeImageFile %.2fx\n",
                library / decoded[7].cpu_ms, decoded[3].cpu_ms / decoded[7].cpu_ms);
  } else {
    std::printf("  (djpeg is not installed: no comparison with libjpeg-turbo)\n");
  }

  // ---- encoding ----
  fi::FIBITMAP* dib24 = api.Load(imageio::fifJPEG, file.c_str(), fi::JPEG_ACCURATE);
  const std::vector<Step> encoding = {
      {"FreeImage_Save (library alone, from its 24-bit DIB)",
       [&] { api.Save(imageio::fifJPEG, dib24, library_out.c_str(), 90); }},
      {"EncodeImageFile (temporary file + rename)",
       [&] { imageio::EncodeImageFile(bitmap, out, imageio::fifJPEG, 90); }},
      {"DecodeImageFile + EncodeImageFile",
       [&] {
         imageio::DecodeImageFile(file, bitmap);
         imageio::EncodeImageFile(bitmap, out, imageio::fifJPEG, 90);
       }},
  };
  std::printf("\nEncoding JPEG quality 90\n");
  const std::vector<Result> encoded = MeasureInTurn(runs, encoding);
  Report(encoding, encoded);
  std::printf("\n  EncodeImageFile over FreeImage_Save, CPU: %+.1f %%\n",
              100.0 * (encoded[1].cpu_ms / encoded[0].cpu_ms - 1));
  api.Unload(dib24);

  fs::remove(out);
  fs::remove(library_out);
  imageio::UnloadFreeImage();
  return 0;
}
