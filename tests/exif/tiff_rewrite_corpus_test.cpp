// The TIFF rewriter on every real TIFF of the corpus, judged by libtiff (tiffinfo) and Pillow:
// an unchanged rewrite reads the same and decodes to the same pixels; a rewrite that drops one
// tag and adds another differs by exactly that.
#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exif/tiff_rewriter.h"
#include "tests/support/testdata.h"

using namespace exif;
namespace fs = std::filesystem;

namespace {

// tiffinfo's report without the lines that name offsets (which move by design).
std::vector<std::string> TiffInfo(const fs::path& file) {
  // tiffinfo's stdout only. Its error output is discarded, so a file it cannot read yields fewer
  // lines rather than a failure here.
  std::string out;
  testsupport::RunCommand("tiffinfo " + testsupport::ShellQuote(file.string()) + " 2>/dev/null",
                          &out);
  std::vector<std::string> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    // Directory and IFD offsets change whenever the rewriter lays a file out anew, so these lines
    // would make every comparison fail.
    if (line.find("TIFF Directory at offset") != std::string::npos) continue;
    if (line.find("IFDOffset:") != std::string::npos) continue;
    lines.push_back(line);
  }
  return lines;
}

// "same", "different" or Pillow's complaint.
std::string ComparePixels(const fs::path& a, const fs::path& b) {
  // Images count as the same only if size, mode and raw decoded bytes all match. stderr is merged
  // below, so a Pillow traceback becomes the returned text and shows up in the failure.
  const std::string script =
      "import sys\n"
      "from PIL import Image\n"
      "x = Image.open(sys.argv[1]); y = Image.open(sys.argv[2])\n"
      "print('same' if x.size == y.size and x.mode == y.mode and x.tobytes() == y.tobytes() "
      "else 'different')\n";
  std::string out;
  testsupport::RunCommand("/usr/bin/python3 -c " + testsupport::ShellQuote(script) + " " +
                              testsupport::ShellQuote(a.string()) + " " +
                              testsupport::ShellQuote(b.string()) + " 2>&1",
                          &out);
  // Trailing newlines and spaces are trimmed, so the result compares equal to exactly "same".
  while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
    out.pop_back();
  return out;
}

// exiftool's validation warnings (odd offsets, overlaps, missing tags...).
std::string Validate(const fs::path& file) {
  std::string out;
  // exiftool's -s -s -s prints values only, so the output is just the warning text, compared whole
  // before and after.
  testsupport::RunCommand("exiftool -validate -warning -a -s -s -s " +
                              testsupport::ShellQuote(file.string()) + " 2>/dev/null",
                          &out);
  return out;
}

void RewriteFile(const fs::path& from, const fs::path& to, ITiffRewriteCallback* callback) {
  TFileStream in(from.string(), TFileMode::fmOpenRead);
  TFileStream out(to.string(), TFileMode::fmCreate);
  RewriteTiffStream(in, out, callback);
}

// The added tag goes only into the first chain directory, the one with no parent and index 0.
// `drop` is vetoed only when the source directory's index is 0.
struct DropAndAdd : ITiffRewriteCallback {
  uint16_t drop = 0;
  uint16_t add = 0;
  void AddTagsToWrite(TTiffDirectoryRewriter& r) override {
    if (r.Parent() == nullptr && r.Source().Index() == 0)
      r.AddTag(add, tdAscii, std::string("Quillmark test\0", 15));
  }
  void KeepSourceTag(const ITiffDirectory& source, uint16_t id, uint16_t, bool& keep) override {
    if (source.Index() == 0 && id == drop) keep = false;
  }
};

TEST(TiffRewriteCorpus, UnchangedRewriteReadsTheSameAndDecodesToTheSamePixels) {
  REQUIRE_TESTDATA();
  REQUIRE_TOOL("tiffinfo");
  REQUIRE_TOOL("/usr/bin/python3");
  const auto files = testsupport::CorpusFiles("tiff", {".tif", ".tiff"});
  // At least six corpus TIFFs must be present for the run to count.
  ASSERT_GE(files.size(), 6u);
  testsupport::ScratchDir dir;
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    const fs::path copy = dir / ("same_" + file.filename().string());
    RewriteFile(file, copy, nullptr);
    // Offsets aside, an unchanged rewrite must give the same tiffinfo report and the same pixels.
    // If exiftool is present, it must also give the same validation warnings.
    EXPECT_EQ(TiffInfo(copy), TiffInfo(file));
    EXPECT_EQ(ComparePixels(file, copy), "same");
    if (testsupport::HaveTool("exiftool")) {
      EXPECT_EQ(Validate(copy), Validate(file)) << "no new validation warnings";
    }
  }
}

TEST(TiffRewriteCorpus, DroppingAndAddingATagShowsExactlyThat) {
  REQUIRE_TESTDATA();
  REQUIRE_TOOL("tiffinfo");
  REQUIRE_TOOL("/usr/bin/python3");
  testsupport::ScratchDir dir;
  for (const auto& file : testsupport::CorpusFiles("tiff", {".tif", ".tiff"})) {
    SCOPED_TRACE(file.string());
    DropAndAdd callback;
    std::string label;
    {
      TFileStream in(file.string(), TFileMode::fmOpenRead);
      // The original file is parsed once to pick which tag to drop and which to add. Its stream
      // closes at the end of the block, before the rewrite.
      auto first = TTiffParser::Create(in)->Directories().front();
      // Software, else Make, else Model: one-line values in tiffinfo's report.
      for (auto [id, name] :
           {std::pair<uint16_t, const char*>{305, "Software"}, {271, "Make"}, {272, "Model"}}) {
        if (first->FindTag(id) != nullptr) {
          callback.drop = id;
          label = std::string("  ") + name + ":";
          break;
        }
      }
      ASSERT_FALSE(label.empty());
      // Artist, else Copyright: whichever the file does not have yet.
      callback.add = first->FindTag(315) == nullptr ? 315 : 33432;
      ASSERT_EQ(first->FindTag(callback.add), nullptr);
    }
    const fs::path copy = dir / ("changed_" + file.filename().string());
    RewriteFile(file, copy, &callback);
    const auto before = TiffInfo(file);
    const auto after = TiffInfo(copy);
    // A multiset difference: each line found in both reports is removed once from both sides, so
    // repeated lines are matched one for one. What is left over are the lines removed and the
    // lines added.
    std::multiset<std::string> removed(before.begin(), before.end());
    std::multiset<std::string> added(after.begin(), after.end());
    for (const auto& line : after) {
      auto it = removed.find(line);
      if (it != removed.end()) {
        removed.erase(it);
        added.erase(added.find(line));
      }
    }
    ASSERT_EQ(removed.size(), 1u);
    // rfind(label, 0) == 0 means the removed line starts with the label, for example "
    // Software:".
    EXPECT_EQ(removed.begin()->rfind(label, 0), 0u) << *removed.begin();
    EXPECT_EQ(added,
              std::multiset<std::string>{callback.add == 315 ? "  Artist: Quillmark test"
                                                             : "  Copyright: Quillmark test"});
    EXPECT_EQ(ComparePixels(file, copy), "same");
  }
}

}  // namespace
