// quillmark-cli exif FILE... --set FIELD=TEXT...: changes Exif text fields of files in place, as
// the batch does when "Change EXIF information" is on.
#include <getopt.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "exif/exif_data.h"
#include "exif/exif_edit.h"

namespace cli {

namespace {

constexpr const char* kUsage =
    "Usage: quillmark-cli exif --set FIELD=TEXT [--set FIELD=TEXT]... FILE...";

void PrintHelp() {
  std::printf(
      "%s\n"
      "Change Exif text fields of JPEG, TIFF and PSD files in place, as the batch does: all\n"
      "known Exif values are rewritten in their standard form, the fields are set, the XMP\n"
      "packet follows, and the file is replaced only when its new version is complete.\n"
      "\n"
      "      --set FIELD=TEXT  set FIELD to TEXT; an empty TEXT removes the field. FIELD is\n"
      "                        one of comment, copyright, author, keywords, title, subject,\n"
      "                        description. Keywords are separated by ';'.\n"
      "  -h, --help            show this help and exit\n"
      "\n"
      "Prints one line per file: \"FILE: OK\" or \"FILE: \" and the reason it failed. An XMP\n"
      "packet that cannot be read is kept unchanged, with a warning on standard error.\n"
      "Exit status: 0 every file was changed, 1 some file failed, 2 bad usage.\n",
      kUsage);
}

// Points at the field of `changes` that FIELD names, or nullptr.
std::optional<std::string>* FieldFor(exif::TTextFieldChanges& changes, std::string_view field) {
  if (field == "comment") return &changes.Comments;
  if (field == "copyright") return &changes.Copyright;
  if (field == "author") return &changes.Author;
  if (field == "keywords") return &changes.Keywords;
  if (field == "title") return &changes.Title;
  if (field == "subject") return &changes.Subject;
  if (field == "description") return &changes.ImageDescription;
  return nullptr;
}

// Empty when the file was changed, otherwise why not. `warning` tells what was left alone.
std::string ChangeFile(const std::string& file_name, const exif::TTextFieldChanges& changes,
                       std::string& warning) {
  exif::TExifData data;
  try {
    if (!data.LoadFromGraphic(file_name)) return exif::EUnsupportedGraphicFormat().what();
  } catch (const std::exception& e) {
    // Saving what was read would drop the rest of the file's metadata.
    return e.what();
  }
  std::string error;
  if (!exif::ApplyTextFieldChanges(data, changes, &error)) return error;
  warning = data.XMPWarning();
  try {
    data.SaveToGraphic(file_name);
  } catch (const std::exception& e) {
    return e.what();
  }
  return std::string();
}

}  // namespace

int RunExif(int argc, char** argv) {
  static const option kOptions[] = {
      {"set", required_argument, nullptr, 's'},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  exif::TTextFieldChanges changes;
  int opt;
  while ((opt = getopt_long(argc, argv, ":s:h", kOptions, nullptr)) != -1) {
    switch (opt) {
      case 's': {
        const std::string_view assignment = optarg;
        const size_t equals = assignment.find('=');
        const std::string_view field = assignment.substr(0, equals);
        std::optional<std::string>* target = FieldFor(changes, field);
        if (equals == std::string_view::npos || target == nullptr) {
          return UsageError("unknown field in '--set " + std::string(assignment) +
                                "'; expected FIELD=TEXT with FIELD one of comment, copyright, "
                                "author, keywords, title, subject, description",
                            kUsage);
        }
        *target = std::string(assignment.substr(equals + 1));
        break;
      }
      case 'h':
        PrintHelp();
        return kExitOk;
      default:
        return ReportOptionError(argv, kUsage);
    }
  }
  if (!changes.Any()) return UsageError("nothing to change: give at least one --set", kUsage);
  if (optind >= argc) return UsageError("missing file operand", kUsage);

  bool any_failed = false;
  for (int i = optind; i < argc; ++i) {
    const std::string file_name = argv[i];
    std::string warning;
    const std::string error = ChangeFile(file_name, changes, warning);
    if (!error.empty()) any_failed = true;
    if (error.empty() && !warning.empty()) PrintError("warning: " + file_name + ": " + warning);
    std::printf("%s: %s\n", file_name.c_str(), error.empty() ? "OK" : error.c_str());
    std::fflush(stdout);
  }
  return any_failed ? kExitFailure : kExitOk;
}

}  // namespace cli
