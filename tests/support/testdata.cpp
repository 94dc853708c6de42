/*
 * Implements the shared test helpers. It finds the source folder, the CLI and the real-file corpus
 * from environment variables or build-time defines, and lists corpus files. It runs shell commands
 * through popen, quotes text for /bin/sh, reads and writes whole files and creates scratch
 * folders. RunCli and ExifToolArgs build on RunCommand and ShellQuote; RunCli also uses a
 * ScratchDir so that stderr can be captured through a file.
 */
#include "tests/support/testdata.h"

#include <unistd.h>

#include <sys/wait.h>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string_view>

namespace fs = std::filesystem;

namespace testsupport {

fs::path SourceDir() {
  // An empty variable counts as unset, so the compiled-in QUILLMARK_SOURCE_DIR is used.
  if (const char* env = std::getenv("QUILLMARK_SOURCE_DIR"); env && *env) return env;
  return QUILLMARK_SOURCE_DIR;
}

fs::path CliPath() {
  return QUILLMARK_CLI_PATH;
}

fs::path TestDataDir() {
  fs::path dir;
  if (const char* env = std::getenv("QUILLMARK_TESTDATA"); env && *env) {
    dir = env;
  } else {
    // The default is relative to SourceDir, so QUILLMARK_SOURCE_DIR also moves the corpus when
    // QUILLMARK_TESTDATA is not set.
    dir = SourceDir() / ".." / "shared" / "testdata";
  }
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    // Where the corpus must be there (CI), its absence fails the run instead of skipping the
    // tests that need it.
    if (const char* required = std::getenv("QUILLMARK_REQUIRE_TESTDATA");
        required && std::string_view(required) == "1") {
      std::fprintf(stderr,
                   "real-file corpus not found at %s, and QUILLMARK_REQUIRE_TESTDATA=1 requires "
                   "it\n",
                   dir.string().c_str());
      std::exit(1);
    }
    // An empty path tells callers and REQUIRE_TESTDATA that the corpus is absent.
    return {};
  }
  // weakly_canonical resolves the ".." parts; on error the error_code overload returns an empty
  // path, which callers then treat as an absent corpus.
  return fs::weakly_canonical(dir, ec);
}

fs::path TestFile(const std::string& relative) {
  return TestDataDir() / relative;
}

std::vector<fs::path> CorpusFiles(const std::string& folder,
                                  const std::vector<std::string>& extensions) {
  std::vector<fs::path> files;
  const fs::path root = TestDataDir();
  if (root.empty()) return files;
  const fs::path base = folder.empty() ? root : root / folder;
  std::error_code ec;
  if (!fs::is_directory(base, ec)) return files;
  // The iterator is built without an error_code, so an unreadable subfolder throws
  // filesystem_error.
  for (const auto& entry : fs::recursive_directory_iterator(base)) {
    if (!entry.is_regular_file()) continue;
    std::string ext = entry.path().extension().string();
    // Only the file's extension is lower-cased, so listed extensions must be lower-case with the
    // dot: ".jpg" matches IMG.JPG.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (extensions.empty() ||
        std::find(extensions.begin(), extensions.end(), ext) != extensions.end())
      files.push_back(entry.path());
  }
  // Sorting makes the result independent of the directory iteration order.
  std::sort(files.begin(), files.end());
  return files;
}

bool HaveTool(const std::string& program) {
  // command -v is a shell builtin; its output is discarded, so only the exit status counts.
  return RunCommand("command -v " + ShellQuote(program) + " >/dev/null 2>&1") == 0;
}

int RunCommand(const std::string& command, std::string* out) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  std::array<char, 4096> buffer{};
  size_t n;
  // The pipe is drained even when `out` is null, so the command never blocks on a full pipe.
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
    if (out) out->append(buffer.data(), n);
  }
  int status = pclose(pipe);
  if (status == -1) return -1;
  // A command killed by a signal yields 128 plus the signal number, like the shell's $?; for
  // example, SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    // Inside single quotes only the quote itself is special, so each quote becomes close, escaped
    // quote, reopen: it's becomes 'it'\''s'.
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

std::vector<unsigned char> ReadFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const fs::path& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // The stream is checked after the write, so a failed open and a failed write both throw.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

ScratchDir::ScratchDir() {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The process id plus a random number keeps parallel test processes apart; create_directory
    // fails on an existing name, so a clash just retries, up to 100 times.
    fs::path candidate = fs::temp_directory_path() / ("quillmark-test-" + std::to_string(getpid()) +
                                                      "-" + std::to_string(rd()));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a scratch folder");
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing.
  fs::remove_all(path_, ec);
}

}  // namespace testsupport

namespace testsupport {

CommandResult RunCli(const std::string& arguments, const std::string& environment) {
  // The scratch folder and its stderr file are removed when RunCli returns.
  ScratchDir scratch;
  const std::filesystem::path err = scratch / "stderr.txt";
  CommandResult result;
  // `environment` comes first, so its NAME=value words apply to the CLI alone; stderr goes to the
  // file, and stdout goes to result.out.
  result.status = RunCommand(environment + " " + ShellQuote(CliPath().string()) + " " + arguments +
                                 " 2>" + ShellQuote(err.string()),
                             &result.out);
  const std::vector<unsigned char> bytes = ReadFileBytes(err);
  result.err.assign(bytes.begin(), bytes.end());
  return result;
}

std::map<std::string, ExifToolTags> ExifToolArgs(const std::vector<std::filesystem::path>& files,
                                                 const std::string& options) {
  std::string command = "exiftool -args " + options;
  for (const auto& f : files)
    command += " " + ShellQuote(f.string());
  std::string out;
  // The exit status is ignored and stderr is dropped; only the parsed output counts.
  RunCommand(command + " 2>/dev/null", &out);
  std::map<std::string, ExifToolTags> result;
  // With a single file exiftool prints no "======== " header, so the tags are filed under that
  // path as given.
  std::string current = files.size() == 1 ? files[0].string() : "";
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    start = end + 1;
    // A header line switches the file that the following tags belong to; its name starts after the
    // 9-character marker.
    if (line.rfind("======== ", 0) == 0) {
      current = line.substr(9);
      continue;
    }
    if (line.empty() || line[0] != '-') continue;
    const size_t eq = line.find('=');
    // Lines read -Group:Tag=value. The dash is dropped, and only the first "=" splits the line, so
    // the value keeps any later ones. Lines without "=" are ignored.
    if (eq != std::string::npos)
      result[current].emplace(line.substr(1, eq - 1), line.substr(eq + 1));
  }
  return result;
}

}  // namespace testsupport
