/*
 * Checks the general helpers against fixed tables: byte counts and seconds turned into text,
 * file-name parts, file size and creation, splitting of delimited lines, the data folder taken
 * from the environment, build-time version values and rounded integer scaling. Most tests loop
 * over a case table and stream the input into the failure message, so a failing row names itself.
 */
#include "common/helpers.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/testdata.h"

namespace {

// Each unit is 1024 times the one below. 1048575 is one byte short of 1 MB, so it stays in KB and
// 1023.999 shows as 1024.00. INT64_MAX is just under 2^63, which is 8 times 2^60, hence 8.00 EB.
TEST(FormatSize, BytesAndUnits) {
  const struct {
    int64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 Byte"},           {1023, "1023 Byte"},
      {-5, "-5 Byte"},         {1024, "1.00 KB"},
      {1536, "1.50 KB"},       {126412, "123.40 KB"},
      {1048575, "1024.00 KB"}, {1048576, "1.00 MB"},
      {1073741824, "1.00 GB"}, {1099511627776, "1.00 TB"},
      {INT64_MAX, "8.00 EB"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(common::FormatSize(c.bytes), c.text) << c.bytes;
  // The second argument picks the decimal separator.
  EXPECT_EQ(common::FormatSize(1536, ','), "1,50 KB");
}

// The day prefix appears only from 86400 up, singular for one day. 200000 seconds is 2 days
// (172800) plus 27200, which is 7 h, 33 min and 20 s.
TEST(FormatDuration, DaysHoursMinutesSeconds) {
  const struct {
    int64_t seconds;
    const char* text;
  } cases[] = {
      {0, "00:00:00"},
      {3725, "01:02:05"},
      {86399, "23:59:59"},
      {86400, "1 day 00:00:00"},
      {90000, "1 day 01:00:00"},
      {172800, "2 days 00:00:00"},
      {200000, "2 days 07:33:20"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(common::FormatDuration(c.seconds), c.text) << c.seconds;
}

TEST(SecondsBetween, TruncatesTowardZero) {
  const auto start = std::chrono::system_clock::now();
  // 2999 ms gives 2, not 3: the fraction is dropped, not rounded.
  EXPECT_EQ(common::SecondsBetween(start, start + std::chrono::milliseconds(2999)), 2);
  EXPECT_EQ(common::SecondsBetween(start, start + std::chrono::hours(25)), 90000);
}

// Only a dot after the last slash starts an extension, and only the last such dot, so a dotted
// folder name is ignored and archive.tar.gz keeps .tar. ExtractFilePath keeps the trailing slash.
TEST(FileNames, NameWithoutExtension) {
  EXPECT_EQ(common::NameWithoutExtension("/pics/photo.final.jpg"), "photo.final");
  EXPECT_EQ(common::NameWithoutExtension("README"), "README");
  EXPECT_EQ(common::NameWithoutExtension("/some.folder/README"), "README");
  EXPECT_EQ(common::NameWithoutExtension("archive.tar.gz"), "archive.tar");
  EXPECT_EQ(common::ExtractFileExt("/some.folder/README"), "");
  EXPECT_EQ(common::ExtractFileExt("/a/archive.tar.gz"), ".gz");
  EXPECT_EQ(common::ExtractFileName("/a/b.jpg"), "b.jpg");
  EXPECT_EQ(common::ExtractFilePath("/a/b.jpg"), "/a/");
}

TEST(Files, SizeAndCreateEmpty) {
  testsupport::ScratchDir dir;
  const std::string file = (dir / "empty.bin").string();
  EXPECT_EQ(common::GetFileSize(file), -1);
  EXPECT_TRUE(common::CreateEmptyFile(file));
  EXPECT_FALSE(common::CreateEmptyFile(file)) << "an existing file is left alone";
  EXPECT_EQ(common::GetFileSize(file), 0);
  std::ofstream(file, std::ios::binary) << "12345";
  EXPECT_EQ(common::GetFileSize(file), 5);
  // Creation fails rather than making the missing folder.
  EXPECT_FALSE(common::CreateEmptyFile((dir / "missing" / "x").string()));
}

TEST(Split, DelimitersBlanksAndQuotes) {
  using V = std::vector<std::string>;
  EXPECT_EQ(common::Split('|', "1.2.3.4|http://x/y"), (V{"1.2.3.4", "http://x/y"}));
  // Blanks around an item are trimmed, quotes keep a delimiter inside one item, a blank also
  // separates items, and an empty line yields no items at all.
  EXPECT_EQ(common::Split(',', "a, b ,c"), (V{"a", "b", "c"}));
  EXPECT_EQ(common::Split(',', "\"a,b\",c"), (V{"a,b", "c"}));
  EXPECT_EQ(common::Split(',', "a b"), (V{"a", "b"}));
  EXPECT_EQ(common::Split(',', ""), V{});
}

TEST(SpecialFolder, FollowsXdgVariables) {
  testsupport::ScratchDir dir;
  const char* old_data = std::getenv("XDG_DATA_HOME");
  const std::string saved = old_data ? old_data : "";
  // The variable is saved first and put back or removed afterwards, so later tests see the
  // environment as it was.
  setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  EXPECT_EQ(common::SpecialFolderPath(common::SpecialFolder::LocalAppData), dir.path().string());
  if (old_data)
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
}

TEST(Version, CompileTimeValues) {
  const std::string version = common::FileVersion();
  // Three dots means four parts.
  EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 3) << version;
  EXPECT_FALSE(common::CompanyName().empty());
  EXPECT_GE(common::ProcessorCount(), 1);
}

// MulDiv computes a*b/c rounded half away from zero, and returns -1 when c is zero or the quotient
// does not fit an int: 160*144/96 = 23040/96 = 240; 160*100/96 = 166.67, giving 167; 7*3/-2 =
// -10.5, giving -11; (1<<30)*8/1 = 2^33, giving -1.
TEST(MulDiv, RoundsHalvesAwayFromZeroAndRefusesOverflow) {
  const struct {
    int a, b, c, expected;
  } cases[] = {
      {5, 1, 2, 3},
      {-5, 1, 2, -3},
      {3, 1, 2, 2},
      {-3, 1, 2, -2},
      {4, 1, 3, 1},
      {5, 1, 3, 2},
      {7, 3, -2, -11},
      {160, 144, 96, 240},
      {160, 100, 96, 167},
      {1, 1, 0, -1},
      {1 << 30, 8, 1, -1},
      {-(1 << 30), 8, 1, -1},
      // The product may pass 32 bits as long as the quotient fits.
      {1 << 30, 8, 16, 1 << 29},
  };
  for (const auto& c : cases)
    EXPECT_EQ(common::MulDiv(c.a, c.b, c.c), c.expected) << c.a << " * " << c.b << " / " << c.c;
}

}  // namespace
