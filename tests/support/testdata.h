// Helpers shared by all test executables: where the real-file corpus lives, scratch folders,
// and whether an outside reference tool is installed.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace testsupport {

// The real-file corpus: $QUILLMARK_TESTDATA, else ../shared/testdata beside the project.
// Empty path when the folder does not exist; with QUILLMARK_REQUIRE_TESTDATA=1 the process then
// ends with status 1 and a message instead.
std::filesystem::path TestDataDir();

// A file of the corpus by relative path, e.g. "orientation/Landscape_6.jpg".
std::filesystem::path TestFile(const std::string& relative);

// Every regular file below a corpus folder whose extension (lower-case, with dot) is listed.
std::vector<std::filesystem::path> CorpusFiles(const std::string& folder,
                                               const std::vector<std::string>& extensions);

// The project's source folder (for committed fixtures) and the built quillmark-cli.
std::filesystem::path SourceDir();
std::filesystem::path CliPath();

// True when `program` is found on PATH.
bool HaveTool(const std::string& program);

// Runs a shell command, returns its exit status and captures stdout (stderr is left alone).
int RunCommand(const std::string& command, std::string* out = nullptr);

// Quotes a string for /bin/sh.
std::string ShellQuote(const std::string& text);

// What a command printed and how it ended.
struct CommandResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `quillmark-cli ARGUMENTS` (arguments already quoted for the shell), capturing stdout
// and stderr; `environment` ("NAME=value ...") is put in front of the command.
CommandResult RunCli(const std::string& arguments, const std::string& environment = "");

// exiftool's -args output for some files: "Group:Tag" -> every value, per file as exiftool
// names it (the path as given). `options` selects tags and formats, e.g. "-n -G1 -Make".
using ExifToolTags = std::multimap<std::string, std::string>;
std::map<std::string, ExifToolTags> ExifToolArgs(const std::vector<std::filesystem::path>& files,
                                                 const std::string& options);

std::vector<unsigned char> ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const std::vector<unsigned char>& bytes);

// A fresh folder below the system temporary folder, removed when the object goes away.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace testsupport

// Skips the current test with a reason when the real-file corpus is absent.
#define REQUIRE_TESTDATA()                                                                 \
  do {                                                                                     \
    if (::testsupport::TestDataDir().empty())                                              \
      GTEST_SKIP() << "real-file corpus not found (set QUILLMARK_TESTDATA or place it at " \
                      "../shared/testdata)";                                               \
  } while (0)

// Skips the current test when an outside reference tool is not installed.
#define REQUIRE_TOOL(program)                                                     \
  do {                                                                            \
    if (!::testsupport::HaveTool(program))                                        \
      GTEST_SKIP() << program << " is not installed (scripts/setup installs it)"; \
  } while (0)
