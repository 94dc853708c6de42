// What every quillmark-cli command shares: messages in the GNU form, exit codes, number parsing.
#pragma once

#include <getopt.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace cli {

inline constexpr const char* kProgramName = "quillmark-cli";

enum ExitCode : int {
  kExitOk = 0,
  kExitFailure = 1,  // some file failed
  kExitUsage = 2,    // bad command line
  kExitCancelled = 130,
};

// "quillmark-cli: message" on stderr.
void PrintError(const std::string& message);

// Prints "quillmark-cli: message", then the usage text and a pointer to --help; returns kExitUsage.
int UsageError(const std::string& message, const std::string& usage);

// Call after getopt_long returned '?' or ':' (with opterr = 0 and a leading ':' in optstring):
// reports the unknown option or the missing argument and returns kExitUsage.
// With the command's `options`, an ambiguous abbreviation lists its possibilities and a misspelt
// long option gets a "did you mean".
int ReportOptionError(char** argv, const std::string& usage, const option* options = nullptr);

// Strict decimal integer in [min, max]; false (and a message naming the accepted range) otherwise.
bool ParseIntInRange(const std::string& text, long long min, long long max, long long& value,
                     std::string& error);

// "WxH" with both sides positive integers.
bool ParseSize(const std::string& text, int& width, int& height);

bool IsTerminal(FILE* stream);

// Appends `text` as a JSON string: quotes, backslashes and control characters escaped; bytes that
// are not UTF-8 become U+FFFD.
void AppendJsonString(std::string& out, std::string_view text);

// Resets getopt so a command can parse its own argv (argv[0] is the command name).
void ResetGetopt();

}  // namespace cli
