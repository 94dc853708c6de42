// Shared by the benchmarks: where the real-file corpus is, medians, shell quoting.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace benchsupport {

// $QUILLMARK_TESTDATA, else ../shared/testdata beside the project; empty when absent.
std::filesystem::path TestDataDir();

// Files of a corpus folder with one of the extensions (lower-case, with dot), sorted.
std::vector<std::filesystem::path> CorpusFiles(const std::string& folder,
                                               const std::vector<std::string>& extensions);

// The middle value (the upper one of an even count); 0 for none.
double Median(std::vector<double> values);

// Quotes a string for /bin/sh.
std::string ShellQuote(const std::string& text);

}  // namespace benchsupport
