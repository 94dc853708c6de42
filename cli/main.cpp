// quillmark-cli: the batch engine of Quillmark from the command line.
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "common/helpers.h"

namespace {

// run receives argv shifted by one, so argv[0] is the command's name.
struct Command {
  const char* name;
  int (*run)(int, char**);
  const char* summary;
};

// The order of this table is the order in which PrintHelp lists the commands.
constexpr Command kCommands[] = {
    {"process", cli::RunProcess, "process photos into an output folder (the batch job)"},
    {"convert", cli::RunConvert, "convert one picture to JPEG, PNG, BMP or TIFF"},
    {"info", cli::RunInfo, "show the Exif information of files"},
    {"exif", cli::RunExif, "change Exif text fields of files in place"},
    {"preview", cli::RunPreview, "render one picture as the preview shows it"},
    {"thumbs", cli::RunThumbs, "make the thumbnails of a folder, optionally caching them"},
};

void PrintHelp() {
  std::printf("Usage: %s COMMAND [OPTION]... [ARGUMENT]...\n", cli::kProgramName);
  std::printf("Batch photo processing: Exif fields, orientation, resize, watermark, renaming.\n\n");
  std::printf("Commands:\n");
  for (const auto& c : kCommands)
    std::printf("  %-9s %s\n", c.name, c.summary);
  std::printf("\nOptions:\n  -h, --help     show this help and exit\n");
  std::printf("  -V, --version  show the version and exit\n\n");
  std::printf("Run '%s COMMAND --help' for the options of a command.\n\n", cli::kProgramName);
  std::printf("Examples:\n  %s process -o web --resize 1600x1600 *.jpg\n", cli::kProgramName);
  std::printf("  %s info --json IMG_0042.JPG\n", cli::kProgramName);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    return cli::UsageError("missing command",
                           std::string("Usage: ") + cli::kProgramName + " COMMAND [OPTION]...");
  }
  const std::string first = argv[1];
  // Global help and version are recognised only as the first argument; "help" is accepted as well
  // as the option forms.
  if (first == "-h" || first == "--help" || first == "help") {
    PrintHelp();
    return cli::kExitOk;
  }
  if (first == "-V" || first == "--version") {
    std::printf("%s %s\n", cli::kProgramName, common::FileVersion().c_str());
    return cli::kExitOk;
  }
  // Names are matched exactly and case-sensitively; abbreviations are not accepted.
  for (const auto& c : kCommands) {
    if (first == c.name) {
      cli::ResetGetopt();
      // Passing argv + 1 makes the command name argv[0], which getopt_long skips, so option
      // parsing begins at the command's first real argument.
      return c.run(argc - 1, argv + 1);
    }
  }
  // Any other first word, including an unknown option such as "-x", is reported as an unknown
  // command.
  return cli::UsageError("unknown command '" + first + "'",
                         std::string("Usage: ") + cli::kProgramName + " COMMAND [OPTION]...");
}
