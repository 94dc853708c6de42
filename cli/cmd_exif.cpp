// quillmark-cli exif FILE... --set FIELD=TEXT...: changes Exif text fields of files in place, as
// the batch does when "Change EXIF information" is on.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "core/process_types.h"
#include "core/settings_checks.h"
#include "exif/exif_data.h"
#include "exif/exif_edit.h"

namespace cli {

namespace {

// The "Usage: quillmark-cli exif" shape lets CommandOf name the command in the --help hint.
constexpr const char* kUsage =
    "Usage: quillmark-cli exif --set FIELD=TEXT [--set FIELD=TEXT]... FILE...";

void PrintHelp() {
  std::printf(
      "%s\n"
      "Change Exif text fields of JPEG, TIFF and PSD files in place, as the batch\n"
      "does: all known Exif values are rewritten in their standard form, the fields\n"
      "are set, the XMP packet follows, and the file is replaced only when its new\n"
      "version is complete.\n"
      "\n"
      "      --set FIELD=TEXT  set FIELD to TEXT; an empty TEXT removes the field.\n"
      "                          FIELD is one of comment, copyright, author,\n"
      "                          keywords, title, subject, description. Keywords\n"
      "                          are separated by ';'. Copyright and description\n"
      "                          take ASCII only\n"
      "      --keep-time       keep each file's modification (and access) time\n"
      "  -n, --dry-run         print each field's old and new value; change nothing\n"
      "  -q, --quiet           print only the files that failed, and no warnings\n"
      "  -h, --help            show this help and exit\n"
      "\n"
      "Prints one line per file: \"FILE: OK\" or \"FILE: \" and the reason it failed.\n"
      "An XMP packet that cannot be read is kept unchanged, with a warning on\n"
      "standard error.\n"
      "\n"
      "Examples:\n"
      "  quillmark-cli exif --set copyright='(c) 2024 Jane Doe' --keep-time *.jpg\n"
      "  quillmark-cli exif -n --set keywords='beach;summer' IMG_0042.JPG\n"
      "\n"
      "Exit status: 0 every file was changed, 1 some file failed, 2 bad usage.\n",
      kUsage);
}

// Points at the field of `changes` that FIELD names, or nullptr.
std::optional<std::string>* FieldFor(exif::TTextFieldChanges& changes, std::string_view field) {
  // Names match exactly and with case: "Title" gives nullptr. The same names appear in kFields,
  // and the two lists must agree.
  if (field == "comment") return &changes.Comments;
  if (field == "copyright") return &changes.Copyright;
  if (field == "author") return &changes.Author;
  if (field == "keywords") return &changes.Keywords;
  if (field == "title") return &changes.Title;
  if (field == "subject") return &changes.Subject;
  if (field == "description") return &changes.ImageDescription;
  return nullptr;
}

// Pairs each field name with its member in TTextFieldChanges and its reader in TCustomExifData.
// The dry run walks kFields, so it reports fields in this fixed order whatever the order of the
// --set options.
struct Field {
  const char* name;
  std::optional<std::string> exif::TTextFieldChanges::*change;
  std::string (exif::TCustomExifData::*read)() const;
};
const Field kFields[] = {
    {"comment", &exif::TTextFieldChanges::Comments, &exif::TCustomExifData::Comments},
    {"copyright", &exif::TTextFieldChanges::Copyright, &exif::TCustomExifData::Copyright},
    {"author", &exif::TTextFieldChanges::Author, &exif::TCustomExifData::Author},
    {"keywords", &exif::TTextFieldChanges::Keywords, &exif::TCustomExifData::Keywords},
    {"title", &exif::TTextFieldChanges::Title, &exif::TCustomExifData::Title},
    {"subject", &exif::TTextFieldChanges::Subject, &exif::TCustomExifData::Subject},
    {"description", &exif::TTextFieldChanges::ImageDescription,
     &exif::TCustomExifData::ImageDescription},
};

struct Run {
  bool keep_time = false;
  bool dry_run = false;
  bool quiet = false;
};

// Empty when the file was changed (or, in a dry run, could be read), otherwise why not.
// `warning` tells what was left alone; `report` gets the dry run's lines.
std::string ChangeFile(const std::string& file_name, const exif::TTextFieldChanges& changes,
                       const Run& run, std::string& warning, std::string& report) {
  // The file is left untouched when loading fails: an unsupported format gives that exception's
  // message, and any thrown error gives its text.
  exif::TExifData data;
  try {
    if (!data.LoadFromGraphic(file_name)) return exif::EUnsupportedGraphicFormat().what();
  } catch (const std::exception& e) {
    // Saving what was read would drop the rest of the file's metadata.
    return e.what();
  }
  // Only the fields given by --set are reported. A field that cannot be read shows "(unreadable:
  // ...)" as its old value and does not fail the file.
  if (run.dry_run) {
    for (const Field& field : kFields) {
      const std::optional<std::string>& change = changes.*(field.change);
      if (!change) continue;
      std::string old_value;
      try {
        old_value = (data.*(field.read))();
      } catch (const std::exception& e) {
        old_value = std::string("(unreadable: ") + e.what() + ")";
      }
      report += file_name + ": " + field.name + ": '" + old_value + "' -> '" + *change + "'\n";
    }
    return std::string();
  }
  // The times are taken before saving, because the save rewrites the file and its times.
  struct stat before {};
  if (run.keep_time && ::stat(file_name.c_str(), &before) != 0) return std::strerror(errno);
  std::string error;
  if (!exif::ApplyTextFieldChanges(data, changes, &error)) return error;
  // Read after the changes are applied and before the save, so it tells what will be left
  // unchanged.
  warning = data.XMPWarning();
  try {
    data.SaveToGraphic(file_name);
  } catch (const std::exception& e) {
    return e.what();
  }
  if (run.keep_time) {
    // Access time, then modification time, the order utimensat expects. Flags 0 follows a symbolic
    // link to its target.
    const timespec times[2] = {before.st_atim, before.st_mtim};
    if (::utimensat(AT_FDCWD, file_name.c_str(), times, 0) != 0)
      return std::string("changed, but cannot keep its time: ") + std::strerror(errno);
  }
  return std::string();
}

}  // namespace

int RunExif(int argc, char** argv) {
  // 256 lies above every char value, so the option has no short form and cannot clash with one.
  enum : int { kKeepTime = 256 };
  // getopt_long needs the all-null entry to find the end of the table.
  static const option kOptions[] = {
      {"set", required_argument, nullptr, 's'}, {"keep-time", no_argument, nullptr, kKeepTime},
      {"dry-run", no_argument, nullptr, 'n'},   {"quiet", no_argument, nullptr, 'q'},
      {"help", no_argument, nullptr, 'h'},      {nullptr, 0, nullptr, 0},
  };
  exif::TTextFieldChanges changes;
  Run run;
  int opt;
  while ((opt = getopt_long(argc, argv, ":s:nqh", kOptions, nullptr)) != -1) {
    switch (opt) {
      case 's': {
        // Only the first '=' splits, so "comment=a=b" sets "a=b", and "title=" gives an empty text
        // that removes the field. A repeated field keeps its last value.
        const std::string_view assignment = optarg;
        const size_t equals = assignment.find('=');
        const std::string_view field = assignment.substr(0, equals);
        std::optional<std::string>* target = FieldFor(changes, field);
        // Also refuses a known name without '=' such as "--set title", where field is the whole
        // argument.
        if (equals == std::string_view::npos || target == nullptr) {
          return UsageError("unknown field in '--set " + std::string(assignment) +
                                "'; expected FIELD=TEXT with FIELD one of comment, copyright, "
                                "author, keywords, title, subject, description",
                            kUsage);
        }
        *target = std::string(assignment.substr(equals + 1));
        break;
      }
      case kKeepTime:
        run.keep_time = true;
        break;
      case 'n':
        run.dry_run = true;
        break;
      case 'q':
        run.quiet = true;
        break;
      case 'h':
        PrintHelp();
        return kExitOk;
      default:
        return ReportOptionError(argv, kUsage, kOptions);
    }
  }
  if (!changes.Any()) return UsageError("nothing to change: give at least one --set", kUsage);
  // Refused once here rather than failing the Exif step of every file.
  core::TProcessSettings ascii_check;
  ascii_check.ChangeEXIF = true;
  ascii_check.EXIFChangeCopyright = changes.Copyright.has_value();
  ascii_check.EXIFCopyright = changes.Copyright.value_or("");
  ascii_check.EXIFChangeDescription = changes.ImageDescription.has_value();
  ascii_check.EXIFDescription = changes.ImageDescription.value_or("");
  // A refusal exits with kExitUsage before any file is opened.
  if (const auto problem = core::CheckExifTextFields(ascii_check)) {
    PrintError(std::string("--set ") +
               (problem->Field == core::etCopyright ? "copyright" : "description") + ": " +
               problem->Message);
    return kExitUsage;
  }
  if (optind >= argc) return UsageError("missing file operand", kUsage);

  bool any_failed = false;
  // Every file is tried in turn; a failure is remembered but does not stop the rest.
  for (int i = optind; i < argc; ++i) {
    const std::string file_name = argv[i];
    std::string warning;
    std::string report;
    const std::string error = ChangeFile(file_name, changes, run, warning, report);
    if (!error.empty()) any_failed = true;
    // Warnings go to stderr, only for files that succeeded, and not with --quiet.
    if (error.empty() && !warning.empty() && !run.quiet)
      PrintError("warning: " + file_name + ": " + warning);
    // A successful dry run prints its report instead of "OK". --quiet hides the OK lines but never
    // the failures. Flushing after each file keeps the lines in step with the stderr warnings when
    // output is piped.
    if (error.empty() && run.dry_run)
      std::fputs(report.c_str(), stdout);
    else if (!error.empty() || !run.quiet)
      std::printf("%s: %s\n", file_name.c_str(), error.empty() ? "OK" : error.c_str());
    std::fflush(stdout);
  }
  return any_failed ? kExitFailure : kExitOk;
}

}  // namespace cli
