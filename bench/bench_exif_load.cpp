// Loading the Exif data of every corpus JPEG by file name (LoadFromGraphic), against
// `exiv2 -pa` over the same files.
//
//   bench_exif_load [rounds] [corpus folder]
//
// Ours is timed in this process; the bytes it reads come from /proc/self/io, to show that only
// the header segments are read, never the scan data. exiv2 is timed as one `exiv2 -pa` over all
// files, minus one `exiv2 --version` (its process start), divided by the number of files.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "exif/exif_data.h"
#include "exif/exif_info_rows.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Bytes this process read through system calls so far.
long long BytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return -1;
}

size_t sink = 0;

double TimeOurs(const std::vector<fs::path>& files, bool everything) {
  const auto t0 = Clock::now();
  for (const auto& f : files) {
    exif::TExifData data;
    try {
      data.LoadFromGraphic(f.string());
      if (everything) {
        sink += static_cast<size_t>(data.GetSection(exif::esMakerNote).Count());
        sink += exif::ExifStandardValueRows(data).size();
      }
    } catch (const std::exception&) {
    }
    sink += data.Section(exif::esGeneral).Count();
  }
  return Seconds(t0, Clock::now());
}

double TimeCommand(const std::string& command) {
  const auto t0 = Clock::now();
  if (std::system(command.c_str()) == -1) return -1;
  return Seconds(t0, Clock::now());
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  std::vector<std::string> folders = {"jpeg-makernotes", "orientation", "xmp-iptc", "gps",
                                      "damaged",         "large"};
  if (argc > 2) folders = {argv[2]};
  std::vector<fs::path> files;
  for (const auto& folder : folders) {
    for (auto& f : benchsupport::CorpusFiles(folder, {".jpg", ".jpeg"}))
      files.push_back(f);
  }
  if (files.empty()) {
    std::fprintf(stderr, "no corpus found (set QUILLMARK_TESTDATA)\n");
    return 1;
  }
  unsigned long long total_size = 0;
  std::string all_files;
  for (const auto& f : files) {
    total_size += fs::file_size(f);
    all_files += " " + benchsupport::ShellQuote(f.string());
  }

  TimeOurs(files, true);  // page cache and first-use costs
  const long long before = BytesRead();
  TimeOurs(files, false);
  const long long read_per_round = BytesRead() - before;

  std::vector<double> load, load_all;
  for (int i = 0; i < rounds; ++i) {
    load.push_back(TimeOurs(files, false));
    load_all.push_back(TimeOurs(files, true));
  }

  std::vector<double> exiv2_all, exiv2_version;
  const bool have_exiv2 = std::system("command -v exiv2 >/dev/null 2>&1") == 0;
  if (have_exiv2) {
    const std::string command = "exiv2 -pa" + all_files + " >/dev/null 2>&1";
    TimeCommand(command);
    for (int i = 0; i < std::max(3, rounds / 3); ++i) {
      exiv2_version.push_back(TimeCommand("exiv2 --version >/dev/null 2>&1"));
      exiv2_all.push_back(TimeCommand(command));
    }
  }

  const double n = static_cast<double>(files.size());
  std::printf("%zu JPEG files, %.1f MB in total; %d rounds, medians\n", files.size(),
              static_cast<double>(total_size) / 1e6, rounds);
  std::printf("bytes read per round (LoadFromGraphic): %lld (%.2f%% of the files)\n",
              read_per_round,
              100.0 * static_cast<double>(read_per_round) / static_cast<double>(total_size));
  const double ours = benchsupport::Median(load);
  const double ours_all = benchsupport::Median(load_all);
  std::printf("LoadFromGraphic:                          %8.1f us/file  %9.0f files/s\n",
              ours / n * 1e6, n / ours);
  std::printf("  + maker note + information rows:        %8.1f us/file  %9.0f files/s\n",
              ours_all / n * 1e6, n / ours_all);
  if (have_exiv2) {
    const double start = benchsupport::Median(exiv2_version);
    const double all = benchsupport::Median(exiv2_all);
    const double per_file = (all - start) / n;
    std::printf("exiv2 -pa (one run, all files):           %8.1f ms in total, start-up %.1f ms\n",
                all * 1e3, start * 1e3);
    std::printf("exiv2 -pa per file, start-up excluded:    %8.1f us/file  %9.0f files/s\n",
                per_file * 1e6, 1 / per_file);
    std::printf("speed-up of LoadFromGraphic over exiv2:   %8.1fx\n", per_file / (ours / n));
  } else {
    std::printf("exiv2 not installed: no comparison\n");
  }
  return sink == 42 ? 1 : 0;
}
