/*
 * Provides help-text layout and option-table helpers that the commands share. PrintHelpRows lays
 * out option/text rows in two columns, wrapping words before the 77-character limit and either
 * keeping or dropping the [[...]] default markers through Shown. JoinOptions concatenates option
 * groups into one null-terminated array for getopt_long, and InGroup tells which group a returned
 * id belongs to. TailHelpRows and ParseTailOption handle the -q/-h pair that closes each command's
 * options.
 */
#include "cli/option_table.h"

#include <cstdio>

#include "cli/cli_common.h"

namespace cli {

namespace {

// A single word longer than this still goes out unbroken on its own line.
constexpr size_t kLineEnd = 77;  // the widest line

// The text with or without its [[...]] parts, without the brackets.
std::string Shown(const std::string& text, bool with_defaults) {
  std::string shown;
  size_t pos = 0;
  // For example, "lzw[[ (default)]], packbits" gives "lzw (default), packbits" with defaults and
  // "lzw, packbits" without. An unclosed "[[" keeps the rest of the text with defaults and drops
  // it without.
  while (pos < text.size()) {
    const size_t open = text.find("[[", pos);
    if (open == std::string::npos) {
      shown += text.substr(pos);
      break;
    }
    shown += text.substr(pos, open - pos);
    const size_t close = text.find("]]", open);
    if (with_defaults) shown += text.substr(open + 2, close - open - 2);
    pos = close == std::string::npos ? text.size() : close + 2;
  }
  return shown;
}

}  // namespace

void PrintHelpRows(std::span<const THelpRow> rows, int column, bool with_defaults, FILE* out) {
  const size_t first = static_cast<size_t>(column);
  for (const THelpRow& row : rows) {
    // Long-only options get six spaces so they line up with the long name in rows like "  -q,
    // --quiet".
    std::string line =
        (row.Option[0] == '-' && row.Option[1] == '-' ? "      " : "  ") + row.Option;
    // When the option plus one space reaches the column, the option is printed alone and the text
    // starts on the next line.
    if (line.size() + 1 > first) {
      std::fprintf(out, "%s\n", line.c_str());
      line.clear();
    }
    line.resize(first, ' ');
    size_t indent = first;
    bool empty = true;
    const std::string text = Shown(row.Text, with_defaults);
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find(' ', pos);
      if (end == std::string::npos) end = text.size();
      const std::string word = text.substr(pos, end - pos);
      pos = end + 1;
      // The first word on a line is always placed. Continuation lines are indented two spaces
      // beyond the column.
      if (!empty && line.size() + 1 + word.size() > kLineEnd) {
        std::fprintf(out, "%s\n", line.c_str());
        indent = first + 2;
        line.assign(indent, ' ');
        empty = true;
      }
      if (!empty) line += ' ';
      line += word;
      empty = false;
    }
    std::fprintf(out, "%s\n", line.c_str());
  }
}

std::vector<option> JoinOptions(std::initializer_list<std::span<const option>> groups) {
  std::vector<option> options;
  for (const std::span<const option> group : groups)
    options.insert(options.end(), group.begin(), group.end());
  // getopt_long needs this all-zero entry to find the end of the array.
  options.push_back({nullptr, 0, nullptr, 0});
  return options;
}

// Matches on val, so the groups given to JoinOptions need distinct val values.
bool InGroup(int opt, std::span<const option> group) {
  for (const option& o : group) {
    if (o.val == opt) return true;
  }
  return false;
}

std::vector<THelpRow> TailHelpRows(const std::string& quiet_text) {
  return {{"-q, --quiet", quiet_text}, {"-h, --help", "show this help and exit"}};
}

// Returns nullopt when parsing should continue; otherwise it returns the exit code the command
// returns at once.
std::optional<int> ParseTailOption(int opt, bool& quiet, void (*print_help)(), char** argv,
                                   const std::string& usage, const option* options) {
  switch (opt) {
    case 'q':
      quiet = true;
      return std::nullopt;
    case 'h':
      print_help();
      return kExitOk;
    default:
      return ReportOptionError(argv, usage, options);
  }
}

}  // namespace cli
