// Options that several commands share, declared once: their getopt entries, their help rows and
// their parsing. A command joins the groups it takes into one getopt table.
#pragma once

#include <getopt.h>

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace cli {

// One row of a help text: the option as typed and what it does. Text between [[ and ]] is shown
// only with the defaults (a command whose values come from a settings file has none to show).
struct THelpRow {
  std::string Option;  // "-o, --output=DIR" or "--font=NAME"
  std::string Text;
};

// Prints the rows with their texts from `column` on, in lines of at most 77 characters; a text's
// further lines are indented two more. An option too long for its column puts its text on the next
// line.
void PrintHelpRows(std::span<const THelpRow> rows, int column, bool with_defaults, FILE* out);

// The getopt table of a command: its groups in order, with the closing entry.
std::vector<option> JoinOptions(std::initializer_list<std::span<const option>> groups);

// Whether getopt's `opt` is one of the group's.
bool InGroup(int opt, std::span<const option> group);

// The tail every command ends with: -q, --quiet and -h, --help.
inline constexpr option kTailOptions[] = {
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
};
// The help rows of the tail, with the command's own meaning of --quiet.
std::vector<THelpRow> TailHelpRows(const std::string& quiet_text);

// After getopt_long gave `opt`, none of the command's own: -q sets `quiet`, -h prints the help
// and ends the command with success, anything else is reported as a bad option. The exit status
// when the command ends here.
std::optional<int> ParseTailOption(int opt, bool& quiet, void (*print_help)(), char** argv,
                                   const std::string& usage, const option* options);

}  // namespace cli
