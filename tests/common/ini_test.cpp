/*
 * Exercises the INI reader and writer: UTF-16 in both byte orders, UTF-8 with or without a
 * byte-order mark, and single-byte text, the lookup rules for names, numbers and duplicates, and
 * how UpdateFile rewrites a file. Constructing an IniFile from a name and a byte string parses
 * those bytes instead of reading the named file, so most tests need no disk, and Serialize gives
 * back bytes that this constructor reparses. Tests that touch disk write into a scratch folder and
 * compare the raw bytes to check the exact encoding. Several tests check that a failed UpdateFile
 * throws and leaves the existing file untouched.
 */
#include "common/ini_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/files.h"
#include "common/text.h"
#include "tests/support/testdata.h"

namespace fs = std::filesystem;

namespace {

// Builds the bytes of a UTF-16LE file: the little-endian byte-order mark followed by the text.
std::string Utf16Le(const std::string& utf8) {
  return "\xFF\xFE" + common::Utf8ToUtf16LeBytes(utf8);
}

std::string Utf16Be(const std::string& utf8) {
  std::string le = common::Utf8ToUtf16LeBytes(utf8);
  // Swaps each byte pair into big-endian order; an odd trailing byte, if any, stays where it is.
  for (size_t i = 0; i + 1 < le.size(); i += 2)
    std::swap(le[i], le[i + 1]);
  return "\xFE\xFF" + le;
}

// Uses EXPECT rather than ASSERT because gtest's fatal assertions only work in functions returning
// void; on a failed read the returned string is empty.
std::string ReadBytes(const fs::path& path) {
  std::string bytes;
  EXPECT_TRUE(common::ReadWholeFile(path.string(), bytes));
  return bytes;
}

// Has CRLF line ends, a comment line, blanks around one '=', non-ASCII text and a negative number,
// so each encoding case goes through the same parsing paths.
const std::string kSample =
    "; written by hand\r\n"
    "[Settings]\r\n"
    "EXIFAuthor=Иван Петров\r\n"
    "Output format JPEG = 1\r\n"
    "SpinEditWatermarkXOffset=-17\r\n"
    "[Display]\r\n"
    "Scaling=144\r\n";

TEST(IniFile, ReadsEveryEncodingAlike) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"UTF-16LE", Utf16Le(kSample)},
      {"UTF-16BE", Utf16Be(kSample)},
      {"UTF-8 with BOM", "\xEF\xBB\xBF" + kSample},
      {"UTF-8", kSample},
      {"LF line ends",
       "[Settings]\nEXIFAuthor=Иван Петров\nOutput format JPEG=1\n"
       "SpinEditWatermarkXOffset=-17\n[Display]\nScaling=144"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const common::IniFile ini("unused.ini", c.bytes);
    EXPECT_EQ(ini.ReadString("Settings", "EXIFAuthor", "?"), "Иван Петров");
    EXPECT_TRUE(ini.ReadBool("Settings", "Output format JPEG", false));
    EXPECT_EQ(ini.ReadInteger("Settings", "SpinEditWatermarkXOffset", 0), -17);
    EXPECT_EQ(ini.ReadInteger("Display", "Scaling", 0), 144);
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Settings", "Display"}));
  }
}

// The sample without a mark reads as UTF-8 in the test above. These bytes are not valid UTF-8
// (0xE9 must be followed by continuation bytes), and they are read as Windows-1252 instead.
TEST(IniFile, AnsiFileWithoutBomReadsAsWindows1252) {
  const common::IniFile ini("unused.ini", std::string("[S]\r\nText=Caf\xE9 \x80 5\r\n"));
  EXPECT_EQ(ini.ReadString("S", "Text", ""), "Café € 5");
}

TEST(IniFile, NamesAreCaseInsensitiveAndKeepInnerBlanks) {
  const common::IniFile ini("unused.ini", kSample);
  EXPECT_EQ(ini.ReadInteger("DISPLAY", "scaling", 0), 144);
  // Section and key names match without regard to case and with outer blanks trimmed, but inner
  // blanks count, so removing one names a different key. ReadSection lists the key names in file
  // order as spelled in the file, without the blank before '='.
  EXPECT_TRUE(ini.ReadBool(" settings ", "output FORMAT jpeg", false));
  EXPECT_FALSE(ini.ValueExists("Settings", "Output formatJPEG"));
  EXPECT_EQ(
      ini.ReadSection("Settings"),
      (std::vector<std::string>{"EXIFAuthor", "Output format JPEG", "SpinEditWatermarkXOffset"}));
}

// Only an optional sign, decimal digits and outer blanks, within int32 range, make a number.
// Anything else, hex, fractions and out-of-range values included, yields the default -1.
// 2147483648 is one past INT32_MAX, so it falls back, while -2147483648 is accepted.
TEST(IniFile, IntegersFallBackToTheDefaultUnlessStrictDecimal) {
  const struct {
    const char* text;
    int32_t expected;
  } cases[] = {
      {"42", 42},
      {"-42", -42},
      {"+7", 7},
      {" 12 ", 12},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", -1},
      {"12abc", -1},
      {"abc", -1},
      {"", -1},
      {"-", -1},
      {"+-5", -1},
      {"0x10", -1},
      {"1.5", -1},
      {"99999999999999999999", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const common::IniFile ini("unused.ini", std::string("[S]\nK=") + c.text + "\n");
    EXPECT_EQ(ini.ReadInteger("S", "K", -1), c.expected);
  }
  // ReadBool parses the value as an integer: non-zero is true and zero is false. Text that is no
  // integer gives the default, as does a missing key.
  const common::IniFile ini("unused.ini", std::string("[S]\nA=2\nB=0\nC=yes\n"));
  EXPECT_TRUE(ini.ReadBool("S", "A", false)) << "any non-zero value is true";
  EXPECT_FALSE(ini.ReadBool("S", "B", true));
  EXPECT_TRUE(ini.ReadBool("S", "C", true)) << "unparsable falls back to the default";
  EXPECT_FALSE(ini.ReadBool("S", "C", false));
  EXPECT_FALSE(ini.ReadBool("S", "Missing", false));
  EXPECT_EQ(ini.ReadString("Missing", "K", "dflt"), "dflt");
}

TEST(IniFile, FirstOfDuplicateSectionsAndKeysWins) {
  // K and k are the same key, and [a] is the same section as [A]. Lookups stop at the first match,
  // so both later entries are invisible, and the listings show each name once.
  const common::IniFile ini("unused.ini", std::string("[A]\nK=1\nk=2\n[a]\nK=3\nL=4\n"));
  EXPECT_EQ(ini.ReadInteger("A", "K", 0), 1);
  EXPECT_EQ(ini.ReadInteger("A", "L", 0), 0) << "the second [a] is not searched";
  EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{"A"});
  EXPECT_EQ(ini.ReadSection("A"), std::vector<std::string>{"K"});
}

TEST(IniFile, ValuesRoundTripExactly) {
  testsupport::ScratchDir dir;
  const std::string path = (dir / "round.ini").string();
  // Each value must come back byte for byte, outer blanks, quotes, '=' and ';' included, as well
  // as the empty value and a lone quote.
  const std::string texts[] = {
      "Copyright © 2016 by My company",
      "Иван Петров",
      "山田太郎の写真",
      "emoji 📷 outside the BMP",
      "  leading and trailing blanks  ",
      "\"quoted\"",
      "'single'",
      "a=b=c ; not a comment",
      "",
      "\"",
  };
  {
    common::IniFile ini(path);
    for (size_t i = 0; i < std::size(texts); ++i)
      ini.WriteString("Settings", "Text" + std::to_string(i), texts[i]);
    ini.UpdateFile();
  }
  // A fresh object reads the file written above, so the values come from disk, not from the
  // writer's memory.
  const common::IniFile ini(path);
  for (size_t i = 0; i < std::size(texts); ++i)
    EXPECT_EQ(ini.ReadString("Settings", "Text" + std::to_string(i), "?"), texts[i]);
}

TEST(IniFile, WritesUtf16LeWithBomAndCrLf) {
  testsupport::ScratchDir dir;
  const std::string path = (dir / "new.ini").string();
  common::IniFile ini(path);
  EXPECT_FALSE(fs::exists(path)) << "opening never creates the file";
  ini.WriteInteger("Display", "Scaling", 120);
  ini.WriteBool("Settings", "CheckBoxWatermark", true);
  ini.WriteBool("Settings", "CheckBoxResizeImages", false);
  ini.UpdateFile();
  // Sections appear in the order they were first written, separated by a blank line, with CRLF
  // line ends; booleans are stored as 1 and 0.
  EXPECT_EQ(ReadBytes(path),
            Utf16Le("[Display]\r\nScaling=120\r\n\r\n[Settings]\r\nCheckBoxWatermark=1\r\n"
                    "CheckBoxResizeImages=0\r\n"));
}

TEST(IniFile, UpdateKeepsCommentsUnknownSectionsAndSpelling) {
  testsupport::ScratchDir dir;
  const std::string path = (dir / "keep.ini").string();
  const std::string original =
      "; top comment\r\n"
      "[Settings]\r\n"
      "EXIFAuthor = Old Name\r\n"
      "; about the next key\r\n"
      "Unknown Key=kept\r\n"
      "garbage line without equals\r\n"
      "\r\n"
      "[Other]\r\n"
      "X=1\r\n";
  // The original is UTF-8 without a mark, yet the update writes UTF-16LE, as the expected bytes
  // show.
  ASSERT_TRUE(common::WriteFileAtomically(path, original.data(), original.size()));
  common::IniFile ini(path);
  // Names match without regard to case, but the file keeps its own spelling, EXIFAuthor, and the
  // rewritten line loses the blanks around '='.
  ini.WriteString("settings", "exifauthor", "New Name");
  ini.WriteInteger("Settings", "Added", 5);
  ini.WriteString("Third", "Y", "2");
  ini.UpdateFile();
  // Added=5 goes right after the section's last key line, ahead of the unparsable line and the
  // blank one. The new section goes at the end after a blank line, and the comments and the
  // unknown section stay.
  EXPECT_EQ(ReadBytes(path), Utf16Le("; top comment\r\n"
                                     "[Settings]\r\n"
                                     "EXIFAuthor=New Name\r\n"
                                     "; about the next key\r\n"
                                     "Unknown Key=kept\r\n"
                                     "Added=5\r\n"
                                     "garbage line without equals\r\n"
                                     "\r\n"
                                     "[Other]\r\n"
                                     "X=1\r\n"
                                     "\r\n"
                                     "[Third]\r\n"
                                     "Y=2\r\n"));
}

TEST(IniFile, DeleteAndErase) {
  common::IniFile ini("unused.ini", std::string("[A]\nK=1\nL=2\n[B]\nM=3\n[a]\nN=4\n"));
  // Names given in another case still match.
  ini.DeleteKey("a", "k");
  EXPECT_FALSE(ini.ValueExists("A", "K"));
  EXPECT_TRUE(ini.ValueExists("A", "L"));
  // Unlike lookups, which stop at the first match, EraseSection also removes the later [a].
  ini.EraseSection("A");
  EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{"B"}) << "every [A] goes";
}

TEST(IniFile, RefusesNamesThatWouldBreakTheFile) {
  common::IniFile ini("unused.ini", std::string());
  // Names that would read back as something else throw: a key with '=' or a leading '[', an empty
  // key, a section name with ']', and a line break in a name.
  EXPECT_THROW(ini.WriteString("S", "a=b", "x"), std::invalid_argument);
  EXPECT_THROW(ini.WriteString("S", "[x", "x"), std::invalid_argument);
  EXPECT_THROW(ini.WriteString("S", "", "x"), std::invalid_argument);
  EXPECT_THROW(ini.WriteString("S]", "k", "x"), std::invalid_argument);
  EXPECT_THROW(ini.WriteString("S", "k\nInjected", "x"), std::invalid_argument);
  // A line break in a value does not throw; each CR and LF becomes a blank, so the text stays on
  // one line and cannot add a key.
  ini.WriteString("S", "k", "line one\r\nInjected=1");
  // Serialize gives the bytes to reparse here without disk.
  const common::IniFile reread("unused.ini", ini.Serialize());
  EXPECT_EQ(reread.ReadString("S", "k", ""), "line one  Injected=1");
  EXPECT_FALSE(reread.ValueExists("S", "Injected"));
}

TEST(IniFile, FailedWriteRaisesAndLeavesTheOldFile) {
  testsupport::ScratchDir dir;
  // The missing folders are not created, so the update fails and the message names the path.
  const std::string missing_folder = (dir / "no/such/folder/x.ini").string();
  common::IniFile ini(missing_folder);
  ini.WriteInteger("S", "K", 1);
  try {
    ini.UpdateFile();
    FAIL() << "expected EIniFileException";
  } catch (const common::EIniFileException& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + missing_folder);
  }

  // A folder in the file's place cannot be replaced; nothing changes.
  const fs::path folder = dir / "folder.ini";
  fs::create_directory(folder);
  common::IniFile on_folder(folder.string());
  on_folder.WriteInteger("S", "K", 1);
  EXPECT_THROW(on_folder.UpdateFile(), common::EIniFileException);
  EXPECT_TRUE(fs::is_directory(folder));

  const std::string read_only = (dir / "ro.ini").string();
  const std::string old = Utf16Le("[S]\r\nK=old\r\n");
  ASSERT_TRUE(common::WriteFileAtomically(read_only, old.data(), old.size()));
  // A read-only file is refused even though its folder is writable, and it keeps its old bytes.
  ASSERT_EQ(::chmod(read_only.c_str(), 0444), 0);
  common::IniFile ro(read_only);
  ro.WriteString("S", "K", "new");
  EXPECT_THROW(ro.UpdateFile(), common::EIniFileException);
  EXPECT_EQ(ReadBytes(read_only), old);

  // A file we cannot read must not be replaced by what little we would write into it.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads files without read permission";
  const std::string unreadable = (dir / "wo.ini").string();
  ASSERT_TRUE(common::WriteFileAtomically(unreadable, old.data(), old.size()));
  // 0200 lets the owner write but not read, so the object sees no content, and saving would leave
  // only the one new key in place of K=old.
  ASSERT_EQ(::chmod(unreadable.c_str(), 0200), 0);
  common::IniFile wo(unreadable);
  EXPECT_EQ(wo.ReadString("S", "K", "default"), "default");
  wo.WriteString("S", "Other", "x");
  EXPECT_THROW(wo.UpdateFile(), common::EIniFileException);
  // Read permission comes back so that the bytes can be compared.
  ASSERT_EQ(::chmod(unreadable.c_str(), 0600), 0);
  EXPECT_EQ(ReadBytes(unreadable), old);
}

// The update writes through the link into its target instead of replacing the link with a regular
// file.
TEST(IniFile, UpdateFollowsASymbolicLink) {
  testsupport::ScratchDir dir;
  const fs::path real = dir / "real.ini";
  const fs::path link = dir / "link.ini";
  const std::string old = Utf16Le("[S]\r\nK=1\r\n");
  ASSERT_TRUE(common::WriteFileAtomically(real.string(), old.data(), old.size()));
  fs::create_symlink(real, link);
  common::IniFile ini(link.string());
  ini.WriteInteger("S", "K", 2);
  ini.UpdateFile();
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(common::IniFile(real.string()).ReadInteger("S", "K", 0), 2);
}

TEST(IniFile, HostileBytesDoNotBreakParsing) {
  // Odd byte count, lone surrogates, NULs and a very long line.
  std::string bytes = "\xFF\xFE";
  bytes += common::Utf8ToUtf16LeBytes("[S]\r\nA=x");
  bytes += std::string("\x00\xD8", 2);  // lone high surrogate
  bytes += common::Utf8ToUtf16LeBytes("y\r\nB=");
  bytes += std::string("\x00\x00", 2);  // NUL
  bytes += common::Utf8ToUtf16LeBytes("z\r\nLong=" + std::string(1 << 20, 'q') + "\r\nC=3\r\n");
  bytes += "\x41";  // a stray last byte
  const common::IniFile ini("unused.ini", bytes);
  // The lone surrogate becomes the replacement character between x and y.
  EXPECT_EQ(ini.ReadString("S", "A", ""), "x\xEF\xBF\xBDy");
  // A NUL stays inside the value rather than ending it.
  EXPECT_EQ(ini.ReadString("S", "B", ""), std::string("\0z", 2));
  EXPECT_EQ(ini.ReadString("S", "Long", "").size(), size_t{1} << 20);
  // A line of 1 MiB and an odd final byte do not stop parsing; the key after the long line is
  // still found.
  EXPECT_EQ(ini.ReadInteger("S", "C", 0), 3);
}

}  // namespace
