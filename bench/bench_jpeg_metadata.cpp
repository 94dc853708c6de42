// Replacing the Exif segment of a large JPEG on disk, as a batch run does it (UpdateGraphicFile
// with ReplaceJPEGMetadata), against a plain `cp` of the same file.
//
//   bench_jpeg_metadata [jpeg] [iterations]
//
// Without a file, a ~10 MB JPEG is made from the largest photo of the corpus with Pillow
// (/usr/bin/python3) in a temporary folder.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "common/files.h"
#include "exif/jpeg_segments.h"
#include "exif/update.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A JPEG of about 10 MB with the source photo's Exif block.
bool MakeLargeJpeg(const fs::path& source, const fs::path& target) {
  const std::string script =
      "import sys\n"
      "from PIL import Image\n"
      "im = Image.open(sys.argv[1])\n"
      "exif = im.info.get('exif', b'')\n"
      "im = im.resize((im.width * 9 // 5, im.height * 9 // 5), Image.BICUBIC)\n"
      "im.save(sys.argv[2], quality=97, exif=exif)\n";
  const std::string command = "/usr/bin/python3 -c " + benchsupport::ShellQuote(script) + " " +
                              benchsupport::ShellQuote(source.string()) + " " +
                              benchsupport::ShellQuote(target.string());
  return std::system(command.c_str()) == 0 && fs::exists(target);
}

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path work =
      fs::temp_directory_path() / ("bench_jpeg_metadata_" + std::to_string(getpid()));
  fs::create_directories(work);
  fs::path input;
  if (argc > 1) {
    input = argv[1];
  } else {
    auto photos = benchsupport::CorpusFiles("large", {".jpg"});
    if (photos.empty()) {
      std::fprintf(stderr, "no corpus found: pass a JPEG\n");
      return 1;
    }
    const fs::path largest = *std::max_element(photos.begin(), photos.end(), [](auto& a, auto& b) {
      return fs::file_size(a) < fs::file_size(b);
    });
    input = work / "large.jpg";
    if (!MakeLargeJpeg(largest, input)) {
      std::fprintf(stderr, "could not make a large JPEG from %s\n", largest.c_str());
      return 1;
    }
  }
  const int iterations = argc > 2 ? std::atoi(argv[2]) : 21;

  // The file's own Exif block, as a fresh object: a new segment is written each time.
  std::string exif_block;
  {
    exif::TFileStream stream(input.string(), exif::TFileMode::fmOpenRead);
    exif::TJPEGHeaderParser walker(stream, {exif::jmAPP1});
    while (walker.MoveNext()) {
      if (!walker.Current()->IsExifBlock()) continue;
      exif_block = std::string(walker.Current()->Bytes().substr(exif::kExifSignature.size()));
      break;
    }
  }
  exif::TBytesPersist exif(exif_block);
  const exif::TSaveMethodPicker picker = [&](exif::TStream& s) -> exif::TSaveGraphicMethod {
    if (!exif::CheckJPEGStart(s)) return {};
    return [&](exif::TStream& in, exif::TStream& out) {
      exif::ReplaceJPEGMetadata(in, out, &exif, nullptr);
    };
  };

  const fs::path target = work / "target.jpg";
  const fs::path copy = work / "copy.jpg";
  std::vector<double> ours, cp, plain;
  for (int i = 0; i < iterations; ++i) {
    // Same starting point for both: a fresh copy of the input, in the page cache.
    std::string error;
    if (!common::CopyFileAtomically(input.string(), target.string(), &error)) {
      std::fprintf(stderr, "copy failed: %s\n", error.c_str());
      return 1;
    }
    auto t0 = Clock::now();
    exif::UpdateGraphicFile(target.string(), picker);
    auto t1 = Clock::now();
    ours.push_back(Seconds(t0, t1));

    // cp over the previous copy: like the update, it frees the old file's blocks.
    const std::string command = "cp " + benchsupport::ShellQuote(input.string()) + " " +
                                benchsupport::ShellQuote(copy.string());
    t0 = Clock::now();
    if (std::system(command.c_str()) != 0) return 1;
    t1 = Clock::now();
    cp.push_back(Seconds(t0, t1));

    // The sequential copy alone, in this process, over the previous copy.
    t0 = Clock::now();
    {
      exif::TFileStream from(input.string(), exif::TFileMode::fmOpenRead);
      exif::TFileStream to(copy.string(), exif::TFileMode::fmCreate);
      to.CopyFrom(from, from.Size());
    }
    t1 = Clock::now();
    plain.push_back(Seconds(t0, t1));
  }
  const double size_mb = static_cast<double>(fs::file_size(input)) / 1e6;
  const double ours_ms = benchsupport::Median(ours) * 1e3;
  const double cp_ms = benchsupport::Median(cp) * 1e3;
  const double plain_ms = benchsupport::Median(plain) * 1e3;
  std::printf("file: %s (%.1f MB, Exif block %zu bytes), %d iterations, medians\n", input.c_str(),
              size_mb, exif_block.size(), iterations);
  std::printf("UpdateGraphicFile + ReplaceJPEGMetadata: %8.2f ms\n", ours_ms);
  std::printf("cp:                                      %8.2f ms\n", cp_ms);
  std::printf("copy in this process:                    %8.2f ms\n", plain_ms);
  std::printf("ratio (ours / cp):                       %8.2f\n", ours_ms / cp_ms);
  std::printf("ratio (ours / copy in this process):     %8.2f\n", ours_ms / plain_ms);
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
