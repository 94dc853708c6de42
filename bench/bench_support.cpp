/*
 * Finds the benchmark corpus, lists its files by extension, takes medians and quotes text for the
 * shell. CorpusFiles builds on TestDataDir, and both give an empty result instead of failing when
 * the corpus folder is missing.
 */
#include "bench/bench_support.h"

#include <algorithm>
#include <cstdlib>

namespace fs = std::filesystem;

namespace benchsupport {

fs::path TestDataDir() {
  fs::path dir;
  // An empty variable counts as unset, so the default folder beside the sources is used.
  if (const char* env = std::getenv("QUILLMARK_TESTDATA"); env && *env)
    dir = env;
  else
    dir = fs::path(QUILLMARK_BENCH_SOURCE_DIR) / ".." / "shared" / "testdata";
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return {};
  return fs::weakly_canonical(dir, ec);
}

std::vector<fs::path> CorpusFiles(const std::string& folder,
                                  const std::vector<std::string>& extensions) {
  std::vector<fs::path> files;
  const fs::path root = TestDataDir();
  if (root.empty() || !fs::is_directory(root / folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
    if (!entry.is_regular_file()) continue;
    std::string ext = entry.path().extension().string();
    // Lower-casing lets "photo.JPG" match ".jpg".
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (std::find(extensions.begin(), extensions.end(), ext) != extensions.end())
      files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // For {1, 2, 3, 4} this takes index 2, giving 3.
  return values[values.size() / 2];
}

std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  // Each quote closes the quoting, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
  for (char c : text)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace benchsupport
