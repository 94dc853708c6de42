// The JPEG segment code against outside tools on every real JPEG of the corpus: the walk finds
// the APP segments exiv2 lists, and replacing the Exif segment keeps the image data and the
// metadata exiftool reads.
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "exif/jpeg_segments.h"
#include "exif/update.h"
#include "tests/support/testdata.h"

using namespace exif;
namespace fs = std::filesystem;

namespace {

std::vector<fs::path> JpegFiles() {
  std::vector<fs::path> files;
  for (const char* folder :
       {"jpeg-makernotes", "orientation", "xmp-iptc", "gps", "damaged", "large"}) {
    for (auto& f : testsupport::CorpusFiles(folder, {".jpg", ".jpeg"}))
      files.push_back(f);
  }
  return files;
}

using SegmentRow = std::tuple<int64_t, int, int64_t>;  // offset, marker, length field

bool IsApp(int marker) {
  return marker >= 0xE0 && marker <= 0xEF;
}

struct Exiv2Structure {
  std::vector<SegmentRow> apps;
  bool failed = false;
};

Exiv2Structure Exiv2Segments(const fs::path& file) {
  Exiv2Structure result;
  std::string out;
  result.failed =
      testsupport::RunCommand(
          "exiv2 -pS " + testsupport::ShellQuote(file.string()) + " 2>/dev/null", &out) != 0;
  static const std::regex kRow(R"(^\s*(\d+) \| 0xff([0-9a-f]{2}) \S+\s*\|\s*(\d+))");
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, kRow)) continue;
    const int marker = std::stoi(m[2], nullptr, 16);
    if (IsApp(marker)) result.apps.emplace_back(std::stoll(m[1]), marker, std::stoll(m[3]));
  }
  return result;
}

// Files on which exiv2 and the walker are known to differ, and why.
const std::map<std::string, std::string>& KnownWalkDifferences() {
  static const std::map<std::string, std::string> known = {
      // Three stray bytes follow the first APP13: exiv2 searches on for the next FF, the walker
      // ends where no FF follows a segment (as it does after the scan header).
      {"exiv2-issue_1847_poc.jpg", "garbage between segments ends the walk"},
  };
  return known;
}

TEST(JpegCorpus, AppSegmentsMatchExiv2) {
  REQUIRE_TESTDATA();
  REQUIRE_TOOL("exiv2");
  const auto files = JpegFiles();
  ASSERT_FALSE(files.empty());
  int compared = 0;
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    TJPEGMarkers apps;
    for (int m = 0xE0; m <= 0xEF; ++m)
      apps.Include(static_cast<TJPEGMarker>(m));
    std::vector<SegmentRow> ours;
    bool our_error = false;
    try {
      TFileStream stream(file.string(), TFileMode::fmOpenRead);
      TJPEGHeaderParser walker(stream, apps);
      while (walker.MoveNext()) {
        const auto& s = *walker.Current();
        ours.emplace_back(s.Offset(), s.MarkerNum(), s.TotalSize() - 2);
      }
    } catch (const std::exception&) {
      our_error = true;
    }
    const Exiv2Structure theirs = Exiv2Segments(file);
    if (KnownWalkDifferences().count(file.filename().string())) {
      EXPECT_NE(ours, theirs.apps) << "known difference gone";
      continue;
    }
    EXPECT_EQ(ours, theirs.apps);
    // A file exiv2 cannot walk to its end is one we may not walk either, and the other way.
    if (our_error) {
      EXPECT_TRUE(theirs.failed);
    }
    ++compared;
  }
  EXPECT_GT(compared, 80);
}

// Where the TIFF header of the first Exif segment is in the file.
int64_t ExifPosition(const std::string& jpeg) {
  TUserMemoryStream stream(jpeg);
  TJPEGHeaderParser walker(stream, {jmAPP1});
  while (walker.MoveNext())
    if (walker.Current()->IsExifBlock()) return walker.Current()->DataOffset() + 6;
  return -1;
}

// The bytes from the first SOS on: everything the Exif replacement must leave alone.
std::string ScanData(const std::string& jpeg) {
  TUserMemoryStream stream(jpeg);
  TJPEGHeaderParser walker(stream, {jmSOS});
  if (!walker.MoveNext()) return std::string();
  return jpeg.substr(static_cast<size_t>(walker.Current()->Offset()));
}

std::map<std::string, std::set<std::string>> ExiftoolArgs(const std::vector<fs::path>& files) {
  std::string command = "exiftool -args -a -G1 -n -x System:all -x ExifTool:ExifToolVersion";
  for (const auto& f : files)
    command += " " + testsupport::ShellQuote(f.string());
  std::string out;
  testsupport::RunCommand(command + " 2>/dev/null", &out);
  std::map<std::string, std::set<std::string>> result;
  std::istringstream lines(out);
  std::string line;
  std::string current = files.size() == 1 ? files[0].string() : std::string();
  while (std::getline(lines, line)) {
    if (line.rfind("======== ", 0) == 0) {
      current = line.substr(9);
      continue;
    }
    result[current].insert(line);
  }
  return result;
}

TEST(JpegCorpus, ReplacingExifWithItsOwnBlockKeepsImageDataAndMetadata) {
  REQUIRE_TESTDATA();
  REQUIRE_TOOL("exiftool");
  testsupport::ScratchDir dir;
  std::vector<fs::path> inputs;
  std::vector<fs::path> outputs;
  std::vector<int64_t> shifts;  // how far the Exif block moved in the file
  for (const auto& file : JpegFiles()) {
    SCOPED_TRACE(file.string());
    std::string original;
    {
      auto bytes = testsupport::ReadFileBytes(file);
      original.assign(bytes.begin(), bytes.end());
    }
    // The file's own Exif block, handed over as a fresh object so that a new segment is made.
    std::unique_ptr<TBytesPersist> exif;
    try {
      TUserMemoryStream stream(original);
      TJPEGHeaderParser walker(stream, {jmAPP1});
      while (walker.MoveNext()) {
        if (!walker.Current()->IsExifBlock()) continue;
        exif = std::make_unique<TBytesPersist>(
            std::string(walker.Current()->Bytes().substr(kExifSignature.size())));
        break;
      }
    } catch (const std::exception&) {
      continue;  // a head that cannot be walked cannot be rewritten either
    }
    if (!exif) continue;
    const fs::path copy = dir / (std::to_string(inputs.size()) + ".jpg");
    testsupport::WriteFileBytes(copy, std::vector<unsigned char>(original.begin(), original.end()));
    UpdateGraphicFile(copy.string(), [&](TStream& s) -> TSaveGraphicMethod {
      if (!CheckJPEGStart(s)) return {};
      return [&](TStream& in, TStream& out) { ReplaceJPEGMetadata(in, out, exif.get(), nullptr); };
    });
    auto bytes = testsupport::ReadFileBytes(copy);
    const std::string rewritten(bytes.begin(), bytes.end());
    EXPECT_EQ(ScanData(rewritten), ScanData(original)) << "entropy-coded data changed";
    EXPECT_EQ(rewritten.size(), original.size());
    inputs.push_back(file);
    outputs.push_back(copy);
    shifts.push_back(ExifPosition(rewritten) - ExifPosition(original));
  }
  ASSERT_GT(inputs.size(), 60u);
  const auto before = ExiftoolArgs(inputs);
  const auto after = ExiftoolArgs(outputs);
  for (size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(inputs[i].string());
    const auto& a = before.at(inputs[i].string());
    const auto& b = after.at(outputs[i].string());
    std::map<std::string, std::string> only_before, only_after;
    auto split = [](const std::string& line) {
      const size_t eq = line.find('=');
      return std::make_pair(line.substr(0, eq), eq == std::string::npos ? "" : line.substr(eq + 1));
    };
    for (const auto& l : a)
      if (!b.count(l)) only_before.insert(split(l));
    for (const auto& l : b)
      if (!a.count(l)) only_after.insert(split(l));
    // exiftool reports some offsets (ThumbnailOffset, PreviewImageStart) as file positions: they
    // move with the Exif block while the block's own bytes are the same.
    for (auto it = only_before.begin(); it != only_before.end();) {
      auto other = only_after.find(it->first);
      char* end_a = nullptr;
      char* end_b = nullptr;
      if (other != only_after.end() && !it->second.empty() && !other->second.empty()) {
        const long long va = std::strtoll(it->second.c_str(), &end_a, 10);
        const long long vb = std::strtoll(other->second.c_str(), &end_b, 10);
        if (*end_a == '\0' && *end_b == '\0' && vb - va == shifts[i]) {
          only_after.erase(other);
          it = only_before.erase(it);
          continue;
        }
      }
      ++it;
    }
    std::string diff;
    for (const auto& [k, v] : only_before)
      diff += "- " + k + "=" + v.substr(0, 100) + "\n";
    for (const auto& [k, v] : only_after)
      diff += "+ " + k + "=" + v.substr(0, 100) + "\n";
    EXPECT_TRUE(diff.empty()) << diff;
  }
}

}  // namespace
