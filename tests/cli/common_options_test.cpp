// What every quillmark-cli command shares: help that fits a terminal and ends with examples, and
// -q/--quiet meaning "say less" everywhere.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/testdata.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ShellQuote;

// Columns a line takes: UTF-8 continuation bytes take none.
size_t Columns(const std::string& line) {
  size_t columns = 0;
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are skipped, so each character
  // counts once; "é" is two bytes but one column.
  for (const unsigned char c : line)
    if ((c & 0xC0) != 0x80) ++columns;
  return columns;
}

TEST(CliCommon, HelpFitsEightyColumnsAndShowsExamples) {
  // The empty command yields plain " --help", which checks the top-level help.
  for (const char* command : {"", "process", "convert", "info", "exif", "preview", "thumbs"}) {
    SCOPED_TRACE(command);
    const auto r = testsupport::RunCli(std::string(command) + " --help");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    size_t start = 0;
    while (start < r.out.size()) {
      const size_t end = r.out.find('\n', start);
      const std::string line = r.out.substr(start, end - start);
      EXPECT_LE(Columns(line), 80u) << line;
      // When no newline remains, end is npos and substr takes the rest of the output; start is
      // then moved to the end, which stops the loop.
      start = end == std::string::npos ? r.out.size() : end + 1;
    }
    EXPECT_NE(r.out.find("\nExamples:\n  "), std::string::npos);
    // Only subcommands are required to list -q/--quiet.
    if (*command != '\0') {
      EXPECT_NE(r.out.find("  -q, --quiet "), std::string::npos);
      // Short and long form are accepted alike (the command then fails for its own reasons).
      for (const char* quiet : {"-q", "--quiet"}) {
        const auto q = testsupport::RunCli(std::string(command) + " " + quiet);
        EXPECT_EQ(q.err.find("invalid option"), std::string::npos) << q.err;
        EXPECT_EQ(q.err.find("unrecognized option"), std::string::npos) << q.err;
      }
    }
  }
}

// What -q leaves out, command by command; failures always stay.
TEST(CliCommon, QuietLeavesOutWhatSucceeded) {
  REQUIRE_TESTDATA();
  testsupport::ScratchDir scratch;
  const fs::path good = scratch / "good.jpg";
  fs::copy_file(testsupport::TestFile("orientation/Landscape_6.jpg"), good);
  // A copied corpus file may be read-only, so owner write permission is added so that exif can
  // change it in place.
  fs::permissions(good, fs::perms::owner_write, fs::perm_options::add);
  const fs::path broken = scratch / "broken.jpg";
  // A JPEG start cut off inside its first segment, so exif fails on this file while succeeding on
  // the good one.
  testsupport::WriteFileBytes(broken, {0xFF, 0xD8, 0xFF, 0xE1, 0x00});
  const std::string both = ShellQuote(good.string()) + " " + ShellQuote(broken.string());

  auto r = testsupport::RunCli("exif -q --set author=Ann " + both);
  // One file failed, so the status is 1, and with -q only the failing file is mentioned.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find(good.string()), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(broken.string() + ": "), std::string::npos) << r.out;

  // The same file is given twice: the "==> " headers that would separate the files are left out
  // under -q, but the data is still shown.
  r = testsupport::RunCli("info -q " + ShellQuote(good.string()) + " " + ShellQuote(good.string()));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("==> "), std::string::npos);
  EXPECT_NE(r.out.find("Orientation"), std::string::npos);

  r = testsupport::RunCli("thumbs -q --size 40x30 " + ShellQuote(scratch.path().string()));
  EXPECT_EQ(r.status, 0);
  // Only the failing file is listed, as name, "error" and the requested size, separated by tabs.
  EXPECT_EQ(r.out, "broken.jpg\terror\t40x30\n");

  r = testsupport::RunCli("convert -q " + ShellQuote(good.string()) + " " +
                          ShellQuote((scratch / "out.png").string()));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
}

}  // namespace
