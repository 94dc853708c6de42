// The TIFF reader against exiftool on every real JPEG, TIFF and PSD of the corpus: the same
// IFD0, ExifIFD, GPS, InteropIFD and IFD1 directories with the same entry counts.
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "exif/jpeg_segments.h"
#include "exif/psd.h"
#include "exif/tiff.h"
#include "tests/support/testdata.h"

using namespace exif;
namespace fs = std::filesystem;

namespace {

using DirectoryCounts = std::map<std::string, int>;

std::vector<fs::path> MetadataFiles() {
  std::vector<fs::path> files;
  for (const char* folder :
       {"jpeg-makernotes", "orientation", "xmp-iptc", "gps", "tiff", "psd", "damaged", "large"}) {
    for (auto& f : testsupport::CorpusFiles(folder, {".jpg", ".jpeg", ".tif", ".tiff", ".psd"}))
      files.push_back(f);
  }
  return files;
}

// The Exif or TIFF block of a file as a stream of its own (empty when there is none).
std::unique_ptr<TStream> ExifBlock(const fs::path& path) {
  auto file = std::make_unique<TFileStream>(path.string(), TFileMode::fmOpenRead);
  if (CheckJPEGStart(*file)) {
    TJPEGHeaderParser walker(*file, {jmAPP1});
    while (walker.MoveNext()) {
      if (!walker.Current()->IsExifBlock()) continue;
      std::string data(walker.Current()->Bytes());
      if (data.compare(0, kExifSignature.size(), kExifSignature) == 0)
        data.erase(0, kExifSignature.size());
      return std::make_unique<TMemoryStream>(std::move(data));
    }
    return nullptr;
  }
  if (HasPSDSignature(*file)) {
    TAdobeResBlockParser blocks(*file);
    while (blocks.MoveNext())
      if (blocks.Current()->TypeID() == kAdobeExifBlockID)
        return std::make_unique<TMemoryStream>(std::string(blocks.Current()->Bytes()));
    return nullptr;
  }
  return file;
}

DirectoryCounts OurCounts(const fs::path& path) {
  DirectoryCounts counts;
  std::unique_ptr<TStream> block = ExifBlock(path);
  if (!block) return counts;
  std::shared_ptr<TTiffParser> parser;
  try {
    parser = TTiffParser::Create(*block);
  } catch (const EInvalidTiffData&) {
    return counts;  // no directories, as exiftool finds none
  }
  auto chain = parser->Directories();
  for (size_t i = 0; i < chain.size(); ++i) {
    // exiftool does not report a directory it could not find.
    if (chain[i]->LoadErrors().Contains(leBadOffset)) continue;
    counts["IFD" + std::to_string(i)] = chain[i]->TagCount();
  }
  if (chain.empty()) return counts;
  std::shared_ptr<TFoundTiffDirectory> exif, gps, interop;
  if (chain[0]->OpenSubDirectory(kTagExifIFD, exif)) {
    counts["ExifIFD"] = exif->TagCount();
    if (exif->OpenSubDirectory(kTagInteropIFD, interop)) counts["InteropIFD"] = interop->TagCount();
  }
  if (chain[0]->OpenSubDirectory(kTagGPSIFD, gps)) counts["GPS"] = gps->TagCount();
  return counts;
}

// "  | + [ExifIFD directory with 39 entries]" lines per file of one exiftool run.
std::map<std::string, DirectoryCounts> ExiftoolCounts(const std::vector<fs::path>& files) {
  std::string command = "exiftool -v3 -m";
  for (const auto& f : files)
    command += " " + testsupport::ShellQuote(f.string());
  std::string out;
  testsupport::RunCommand(command + " 2>/dev/null", &out);
  std::map<std::string, DirectoryCounts> result;
  static const std::regex kDir(
      R"(\+ \[(IFD\d+|ExifIFD|GPS|InteropIFD) directory with (\d+) entries)");
  std::istringstream lines(out);
  std::string line;
  std::string current = files.size() == 1 ? files[0].string() : std::string();
  bool first_block_done = false;
  while (std::getline(lines, line)) {
    if (line.rfind("======== ", 0) == 0) {
      current = line.substr(9);
      first_block_done = false;
      continue;
    }
    // Only the first Exif segment of a JPEG counts (a later one is ignored by the loader).
    if (line.rfind("JPEG APP1", 0) == 0 && result[current].count("IFD0")) first_block_done = true;
    std::smatch m;
    if (!first_block_done && std::regex_search(line, m, kDir)) {
      auto& counts = result[current];
      if (!counts.count(m[1])) counts[m[1]] = std::stoi(m[2]);
    }
  }
  return result;
}

std::string Describe(const DirectoryCounts& counts) {
  std::string s;
  for (const auto& [name, n] : counts)
    s += name + "=" + std::to_string(n) + " ";
  return s;
}

// Files on which exiftool and this reader are known to differ, and why.
const std::map<std::string, std::string>& KnownDifferences() {
  static const std::map<std::string, std::string> known = {
      // A directory whose entry count runs past the end: exiftool drops it, the reader keeps
      // the entries that fit (with leBadTagCount), as the tolerant reading rules say.
      {"exiv2-ifd-recursion.tif", "IFD0 declares 7 entries, 4 fit"},
      {"short-ifd0_pillow.jpg", "IFD0 runs past the end of the Exif block"},
      // IFD1 points into garbage: exiftool counts the 3 declared entries, the reader cuts the
      // directory after two bad entries in a row and keeps reading the chain (IFD2, damaged).
      {"bad-ifd1-offset_pillow.jpg", "garbage IFD1 cut after two bad entries"},
  };
  return known;
}

TEST(TiffCorpus, DirectoriesAndEntryCountsMatchExiftool) {
  REQUIRE_TESTDATA();
  REQUIRE_TOOL("exiftool");
  const auto files = MetadataFiles();
  ASSERT_FALSE(files.empty());
  std::vector<std::string> names;
  for (const auto& f : files)
    names.push_back(f.string());
  const auto reference = ExiftoolCounts(files);
  int compared = 0;
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    DirectoryCounts ours;
    try {
      ours = OurCounts(file);
    } catch (const std::exception& e) {
      ours["error: " + std::string(e.what())] = 0;
    }
    auto it = reference.find(file.string());
    const DirectoryCounts theirs = it == reference.end() ? DirectoryCounts() : it->second;
    const auto known = KnownDifferences().find(file.filename().string());
    if (known != KnownDifferences().end()) {
      EXPECT_NE(ours, theirs) << "known difference gone (" << known->second << ")";
      continue;
    }
    EXPECT_EQ(ours, theirs) << "ours: " << Describe(ours) << "\nexiftool: " << Describe(theirs);
    ++compared;
  }
  EXPECT_GT(compared, 60);
}

}  // namespace
