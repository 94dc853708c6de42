// quillmark-cli info FILE...: the rows of the EXIF information window for each file.
#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "common/input_file.h"
#include "common/text.h"
#include "exif/exif_info_rows.h"
#include "exif/tag_names.h"

namespace cli {

namespace {

constexpr const char* kUsage = "Usage: quillmark-cli info [OPTION]... FILE...";

// Prints the help to standard output; the second %s inserts exif::kNoExifMetadataFound, so the
// help quotes the same text that the rows show for a file without Exif data.
void PrintHelp() {
  std::printf(
      "%s\n"
      "Show the Exif information of JPEG, TIFF and PSD files as the EXIF information\n"
      "window lists it: section rows, and value rows as an indented label, a tab and\n"
      "the value.\n"
      "\n"
      "      --json   print one JSON array with an object per file:\n"
      "                 {\"file\": NAME, \"error\": null or the reason,\n"
      "                  \"tags\": {TAG: VALUE, ...}, \"rows\": [{\"kind\":\n"
      "                  \"section\"|\"value\"|\"message\", \"label\": TEXT,\n"
      "                  \"value\": TEXT}, ...]}\n"
      "               \"tags\" holds the values as stored, by exiftool's tag names\n"
      "               (\"DateTimeOriginal\": \"2023:09:01 17:19:48\"), from the main,\n"
      "               Exif, GPS and interoperability directories; \"rows\" the texts\n"
      "               shown without --json\n"
      "  -q, --quiet  no \"==> FILE <==\" line before each file's rows\n"
      "  -h, --help   show this help and exit\n"
      "\n"
      "Files without Exif data (or of another kind) show \"%s\".\n"
      "\n"
      "Examples:\n"
      "  quillmark-cli info IMG_0042.JPG\n"
      "  quillmark-cli info --json *.jpg | python3 -c 'import json, sys\n"
      "  for f in json.load(sys.stdin): print(f[\"file\"], f[\"tags\"].get(\"Model\"))'\n"
      "\n"
      "Exit status: 0 every file was read, 1 some file could not be read, 2 bad\n"
      "usage.\n",
      kUsage, exif::kNoExifMetadataFound);
}

// The file's tags by name, first one of a name kept; none when it has no readable Exif data.
std::vector<exif::TExifTagValue> TagValues(const std::string& file_name) {
  exif::TExifData data;
  try {
    data.LoadFromGraphic(file_name);
  } catch (const std::exception&) {
    return {};
  }
  // ExifTagValues can return more than one entry under the same name; only the first is kept so
  // that the JSON "tags" object never repeats a key.
  std::vector<exif::TExifTagValue> all = exif::ExifTagValues(data);
  std::vector<exif::TExifTagValue> unique;
  for (auto& tag : all) {
    // Each tag is compared with every tag kept so far, so the work grows with the square of the
    // tag count; the kept tags stay in the order ExifTagValues gave them.
    const bool seen = std::any_of(unique.begin(), unique.end(),
                                  [&](const exif::TExifTagValue& t) { return t.Name == tag.Name; });
    // Moving out of `all` is harmless because `all` is not read again after this loop.
    if (!seen) unique.push_back(std::move(tag));
  }
  return unique;
}

// Why the file cannot be read, or empty when it can be opened as a regular file.
std::string UnreadableReason(const std::string& file_name) {
  const common::InputFile input = common::OpenInputFile(file_name);
  if (input.ok()) return {};
  // A folder has always been named the system's way here.
  return input.error == EISDIR ? std::strerror(EISDIR) : input.reason;
}

// Every kind other than Section and Message, including Value, is written as "value" in the JSON
// rows.
const char* KindName(exif::TExifInfoRowKind kind) {
  switch (kind) {
    case exif::TExifInfoRowKind::Section:
      return "section";
    case exif::TExifInfoRowKind::Message:
      return "message";
    default:
      return "value";
  }
}

// A value row becomes three spaces, the label, a tab and the value; for example, label "Model" and
// value "X" give "   Model\tX\n". Section and message rows print only their label, and their Value
// is not shown.
void AppendTextRows(std::string& out, const std::vector<exif::TExifInfoRow>& rows) {
  for (const auto& row : rows) {
    if (row.Kind == exif::TExifInfoRowKind::Value) {
      out += "   " + row.Label + "\t" + row.Value + "\n";
    } else {
      out += row.Label + "\n";
    }
  }
}

// Builds one JSON object per file, with each text passed through AppendJsonString. An empty error
// is written as null. Each tag and each row starts on its own line indented by four spaces, and an
// empty collection closes at once as {} or [].
void AppendJsonFile(std::string& out, const std::string& file_name, const std::string& error,
                    const std::vector<exif::TExifTagValue>& tags,
                    const std::vector<exif::TExifInfoRow>& rows) {
  out += "{\"file\": ";
  AppendJsonString(out, file_name);
  out += ", \"error\": ";
  if (error.empty())
    out += "null";
  else
    AppendJsonString(out, error);
  out += ", \"tags\": {";
  for (size_t i = 0; i < tags.size(); ++i) {
    // The first entry is preceded only by a line break, and each later entry by a comma and a line
    // break, so the list never has a trailing comma.
    out += i == 0 ? "\n    " : ",\n    ";
    AppendJsonString(out, tags[i].Name);
    out += ": ";
    AppendJsonString(out, tags[i].Value);
  }
  out += tags.empty() ? "}" : "\n  }";
  out += ", \"rows\": [";
  for (size_t i = 0; i < rows.size(); ++i) {
    out += i == 0 ? "\n    " : ",\n    ";
    out += "{\"kind\": \"";
    out += KindName(rows[i].Kind);
    out += "\", \"label\": ";
    AppendJsonString(out, rows[i].Label);
    out += ", \"value\": ";
    AppendJsonString(out, rows[i].Value);
    out += "}";
  }
  out += rows.empty() ? "]}" : "\n  ]}";
}

// fwrite writes the bytes as they are, so a '%' in a file name or row text is never taken as a
// format directive.
void WriteOut(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace

// Parses the options, then handles each operand in order: it checks that the file opens, reads its
// rows (and its tags for --json), reports failures on standard error, and writes the text or JSON
// for the file.
int RunInfo(int argc, char** argv) {
  // 256 lies above every single-character option code, so the long-only --json cannot collide with
  // a short option letter.
  enum : int { kJson = 256 };
  static const option kOptions[] = {
      {"json", no_argument, nullptr, kJson},
      {"quiet", no_argument, nullptr, 'q'},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  bool json = false;
  bool quiet = false;
  int opt;
  // The leading ':' in the option string makes getopt_long return ':' for a missing argument and
  // print no message of its own; '?', ':' and anything else unexpected go to ReportOptionError.
  while ((opt = getopt_long(argc, argv, ":qh", kOptions, nullptr)) != -1) {
    switch (opt) {
      case kJson:
        json = true;
        break;
      case 'q':
        quiet = true;
        break;
      // -h ends the command at once with status 0, even when files or other options follow.
      case 'h':
        PrintHelp();
        return kExitOk;
      default:
        return ReportOptionError(argv, kUsage, kOptions);
    }
  }
  if (optind >= argc) return UsageError("missing file operand", kUsage);

  // Used only to decide whether the text output needs a "==> FILE <==" header; a single file never
  // gets one.
  const int file_count = argc - optind;
  bool any_failed = false;
  bool shown_any = false;
  // The array is opened before any file is read, so the output stays one JSON array even when some
  // files fail.
  if (json) WriteOut("[");
  for (int i = optind; i < argc; ++i) {
    const std::string file_name = argv[i];
    std::vector<exif::TExifInfoRow> rows;
    std::vector<exif::TExifTagValue> tags;
    std::string error = UnreadableReason(file_name);
    if (error.empty()) {
      try {
        rows = exif::ExifInformationRows(file_name);
        // Tags are read only for --json, and TagValues loads the file a second time on its own.
        if (json) tags = TagValues(file_name);
      } catch (const std::exception& e) {
        // Opened a moment ago, so this is rare: a file that went away or stopped being readable.
        error = e.what();
      }
    }
    // A failed file counts toward exit status 1 whatever the mode; in text mode nothing is written
    // to standard output for it, while in JSON mode it still gets an object with its error and
    // empty tags and rows.
    if (!error.empty()) {
      any_failed = true;
      PrintError("cannot read " + file_name + ": " + error);
    }
    std::string out;
    if (json) {
      // The first operand is recognised by i == optind instead of by a counter; this holds because
      // every file, failed or not, writes an object.
      out += i == optind ? "\n  " : ",\n  ";
      AppendJsonFile(out, file_name, error, tags, rows);
    } else if (error.empty()) {
      // shown_any counts only files whose rows were printed, so when the first file fails the next
      // header still has no blank line before it. For example, with operands a, b and c where a
      // fails, b's header is "==> b <==" and c's is preceded by a blank line.
      if (file_count > 1 && !quiet) out += (shown_any ? "\n==> " : "==> ") + file_name + " <==\n";
      AppendTextRows(out, rows);
      shown_any = true;
    }
    WriteOut(out);
    // The flush after each file makes its output appear before the next file is read, in step with
    // the messages on standard error.
    std::fflush(stdout);
  }
  if (json) WriteOut("\n]\n");
  // any_failed is set only when error is non-empty, so a readable file without Exif data still
  // leaves the exit status at 0.
  return any_failed ? kExitFailure : kExitOk;
}

}  // namespace cli
