/*
 * Shared helpers for the quillmark-cli commands: messages in the "program: message" form on
 * stderr, getopt error reports with lists of ambiguous abbreviations and near-miss suggestions,
 * strict integer and WxH parsing, a terminal check, and JSON string escaping. ReportOptionError
 * reads getopt's globals optind and optopt as the last getopt_long call left them, and ResetGetopt
 * must run before a command parses its own argv. UsageError builds on PrintError, and it relies on
 * the shape of the usage line to name the command in its --help hint.
 */
#include "cli/cli_common.h"
#include "common/text.h"

#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string_view>
#include <vector>

namespace cli {

// Flushing stdout first keeps lines already printed ahead of the error when both streams go to the
// same terminal or file.
void PrintError(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n", kProgramName, message.c_str());
}

namespace {

// "quillmark-cli process" from "Usage: quillmark-cli process [OPTION]...", else the program.
std::string CommandOf(const std::string& usage) {
  const std::string prefix = std::string("Usage: ") + kProgramName + " ";
  if (usage.rfind(prefix, 0) != 0) return kProgramName;
  const size_t start = prefix.size();
  size_t end = start;
  // Takes the run of lowercase letters after the prefix. For "Usage: quillmark-cli [OPTION]", '['
  // ends the run at once, so end == start and the bare program name is used.
  while (end < usage.size() && usage[end] >= 'a' && usage[end] <= 'z')
    ++end;
  if (end == start) return kProgramName;
  return std::string(kProgramName) + " " + usage.substr(start, end - start);
}

// Levenshtein distance, for "did you mean".
size_t EditDistance(std::string_view a, std::string_view b) {
  // Keeps a single row: row[j] is the distance between the first i characters of a and the first j
  // characters of b. diagonal saves the previous row's row[j-1] before it is overwritten. For
  // example, "formt" and "format" are at distance 1.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j)
    row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

int UsageError(const std::string& message, const std::string& usage) {
  PrintError(message);
  std::fprintf(stderr, "%s\nTry '%s --help' for more information.\n", usage.c_str(),
               CommandOf(usage).c_str());
  return kExitUsage;
}

int ReportOptionError(char** argv, const std::string& usage, const option* options) {
  // optind - 1 is the argument getopt was looking at when it failed. For a bundle such as "-xq"
  // that is the whole bundle, so short options are reported by optopt alone, e.g. "-x". Long
  // options keep the text that was typed.
  const char* offending = argv[optind - 1];
  std::string text = offending ? offending : "";
  if (optopt != 0 && text.rfind("--", 0) != 0) text = std::string("-") + static_cast<char>(optopt);
  if (options != nullptr && text.rfind("--", 0) == 0) {
    // The name between "--" and any '='. For "--formt=png" that is "formt". Without '=', find
    // returns npos and the huge count makes substr take the rest of the string.
    const std::string name = text.substr(2, text.find('=') - 2);
    std::vector<std::string> prefixed;
    std::string closest;
    // Starting at 3 means only names within two edits are suggested. The strict < keeps the first
    // option among equally close ones.
    size_t best = 3;  // suggest only near misses
    for (const option* o = options; o->name != nullptr; ++o) {
      // An exact name, which means a known option that lacked its argument, drops any collected
      // prefixes and ends the search. It then gets the generic message below.
      if (name == o->name) {
        prefixed = {o->name};
        break;
      }
      if (!name.empty() && std::string_view(o->name).starts_with(name)) prefixed.push_back(o->name);
      const size_t distance = EditDistance(name, o->name);
      if (distance < best) {
        best = distance;
        closest = o->name;
      }
    }
    // Two or more options start with what was typed: getopt could not choose, so all of them are
    // listed. A single prefix match falls through to the generic message.
    if (prefixed.size() > 1) {
      std::string list;
      for (const std::string& p : prefixed)
        list += " '--" + p + "'";
      return UsageError("option '" + text + "' is ambiguous; possibilities:" + list, usage);
    }
    if (prefixed.empty() && !closest.empty())
      return UsageError("unrecognized option '" + text + "'; did you mean '--" + closest + "'?",
                        usage);
  }
  // getopt returns ':' for a missing argument when the option string starts with ':'.
  return UsageError("unrecognized option or missing argument '" + text + "'", usage);
}

// strtoll reads base 10 and would accept a leading sign and whitespace. The checks refuse overflow
// (errno), text with no digits ("abc"), trailing characters ("12px") and a leading space. value is
// written only on success, so it keeps its old value on every failure.
bool ParseIntInRange(const std::string& text, long long min, long long max, long long& value,
                     std::string& error) {
  const std::string range =
      "expected an integer from " + std::to_string(min) + " to " + std::to_string(max);
  if (text.empty()) {
    error = "empty value; " + range;
    return false;
  }
  errno = 0;
  char* end = nullptr;
  const long long parsed = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0' || text.front() == ' ') {
    error = "'" + text + "' is not a number; " + range;
    return false;
  }
  if (parsed < min || parsed > max) {
    error = "'" + text + "' is out of range; " + range;
    return false;
  }
  value = parsed;
  return true;
}

// Splits at the first 'x' or 'X': "640x480" gives 640 and 480. "x480" fails on the empty width,
// and "640x480x2" fails on the height "480x2". The 1..1000000 bound keeps both sides within int.
bool ParseSize(const std::string& text, int& width, int& height) {
  const auto x = text.find_first_of("xX");
  if (x == std::string::npos) return false;
  long long w = 0, h = 0;
  std::string error;
  if (!ParseIntInRange(text.substr(0, x), 1, 1000000, w, error)) return false;
  if (!ParseIntInRange(text.substr(x + 1), 1, 1000000, h, error)) return false;
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return true;
}

bool IsTerminal(FILE* stream) {
  return ::isatty(::fileno(stream)) == 1;
}

void ResetGetopt() {
  optind = 0;  // 0 makes glibc reinitialise its internal state
  // Turns off getopt's own messages, so ReportOptionError writes the only report.
  opterr = 0;
}

void AppendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  for (size_t pos = 0; pos < text.size();) {
    const char32_t cp = common::DecodeUtf8(text, pos);
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (cp < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(cp));
          out += escape;
        } else {
          common::AppendUtf8(out, cp);
        }
    }
  }
  out.push_back('"');
}

}  // namespace cli
