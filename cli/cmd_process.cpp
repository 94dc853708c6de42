// quillmark-cli process [OPTION]... FILE...: the batch job of the main window from a terminal.
// The options start from the window's own settings file (or --settings FILE, or --defaults),
// the command line changes them, and the batch driver runs the files through the pipeline.
#include <getopt.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "cli/encoder_options.h"
#include "cli/option_table.h"
#include "cli/options.h"
#include "cli/process_ui.h"
#include "cli/watermark_options.h"
#include "common/files.h"
#include "common/helpers.h"
#include "common/input_file.h"
#include "common/settings_file.h"
#include "core/batch_driver.h"
#include "core/batch_profile.h"
#include "core/format_names.h"
#include "core/input_files.h"
#include "core/naming.h"
#include "core/output_plan.h"
#include "core/pipeline.h"
#include "core/setting_choices.h"
#include "core/settings_checks.h"
#include "core/settings_text.h"
#include "imageio/freeimage_guard.h"
#include "imageio/freeimage_loader.h"

namespace cli {

namespace {

// Passed to every UsageError in this command and printed as the first line of the help.
constexpr const char* kUsage = "Usage: quillmark-cli process [OPTION]... FILE...";
// The same description column as the hand-written rows in PrintHelp, so the shared encoder,
// watermark and tail rows line up with them.
constexpr int kHelpColumn = 29;

// Interleaves fixed text with the shared encoder, watermark and tail rows in the order of the
// sections: sources, output, Exif, picture, watermark, running.
void PrintHelp() {
  std::printf(
      "%s\n"
      "Process photos into an output folder as the main window's \"Process\" button\n"
      "does: change Exif text fields, turn, shrink, watermark, rename and convert\n"
      "them. The options start from the window's settings file; the ones given here\n"
      "change them for this run.\n"
      "\n"
      "Where the options come from:\n"
      "      --settings=FILE        read the options from FILE instead of the\n"
      "                               window's file\n"
      "      --defaults             start from the built-in defaults instead\n"
      "\n"
      "Output:\n"
      "  -o, --output=DIR           the output folder (created when missing)\n"
      "      --format=FORMAT        jpeg, png, bmp or tiff\n",
      kUsage);
  PrintHelpRows(EncoderHelpRows(), kHelpColumn, false, stdout);
  std::fputs(
      "      --rename=TEMPLATE      name the outputs by TEMPLATE (no '/'): {o} the\n"
      "                               input's name without extension, {n} the file\n"
      "                               number (4 digits or more), {e} the input's\n"
      "                               extension with its dot (.JPG); the output\n"
      "                               format's extension then replaces all from the\n"
      "                               name's last dot, so {e} at the end keeps names\n"
      "                               with dots whole; e.g. {o}_{n}{e}\n"
      "      --start=N              number of the first file (default 1)\n"
      "\n"
      "Exif (each turns on \"Change EXIF information\" and its field; an empty TEXT\n"
      "removes the field; copyright and description take ASCII only):\n"
      "      --exif-comment=TEXT, --exif-copyright=TEXT, --exif-author=TEXT,\n"
      "      --exif-keywords=TEXT, --exif-title=TEXT, --exif-subject=TEXT,\n"
      "      --exif-description=TEXT\n"
      "\n"
      "Picture:\n"
      "      --orient=MODE          exif (by each file's EXIF orientation), none, or\n"
      "                               a transform 0 to 6 or its name: 0 mirror\n"
      "                               horizontal, 1 rotate 180, 2 mirror vertical,\n"
      "                               3 mirror horizontal and rotate 270, 4 rotate\n"
      "                               90, 5 mirror horizontal and rotate 90,\n"
      "                               6 rotate 270 (clockwise). Without it, JPEG\n"
      "                               and TIFF outputs keep the orientation tag and\n"
      "                               PNG and BMP outputs are turned upright\n"
      "      --resize=WxH           shrink to fit W x H, keeping the aspect ratio;\n"
      "                               never enlarges. The box and the watermark\n"
      "                               apply to each picture as it is displayed\n"
      "      --resampler=KERNEL     name or index 0 to 13: Box, Linear, Cosine,\n"
      "                               Spline, Cubic, Mitchell, Albrecht, Lanczos,\n"
      "                               Gaussian, Blackman, Hann, Hamming, Sinsh,\n"
      "                               Hermite\n"
      "      --fast                 fast JPEG decoding when shrinking: a JPEG shrunk\n"
      "                               to half or less is decoded at a reduced scale\n"
      "                               first\n",
      stdout);
  PrintHelpRows(WatermarkHelpRows(), kHelpColumn, false, stdout);
  std::fputs(
      "\n"
      "Running:\n"
      "  -j, --jobs=N               files worked on at once, 1 to 64 (default:\n"
      "                               processors)\n"
      "      --overwrite=WHEN       when an output exists: ask (default on a\n"
      "                               terminal, else keep), all (overwrite), keep,\n"
      "                               or cancel the batch\n"
      "      --replace-originals    let 'all' replace a file that is its own input\n"
      "      --dry-run              print the settings in effect and each planned\n"
      "                               output name, whether it exists, and which\n"
      "                               inputs cannot be read; write nothing\n"
      "  -r, --recursive            a FILE that is a folder stands for the pictures\n"
      "                               under it (hidden files and folders skipped)\n"
      "      --files-from=LIST      also process the files named in LIST, one per\n"
      "                               line ('-': standard input)\n"
      "  -0, --null                 names in LIST end with a NUL byte, not a line\n"
      "                               break\n"
      "      --json                 one JSON object per file on standard output\n"
      "                               (input, output, status, reason, warning,\n"
      "                               old_size, new_size); the lines for people go\n"
      "                               to standard error\n",
      stdout);
  PrintHelpRows(TailHelpRows("print only the files that failed"), kHelpColumn, false, stdout);
  std::fputs(
      "\n"
      "Ctrl-C cancels: files in progress stop at their next stage and nothing\n"
      "half-written stays; a second Ctrl-C stops at once (after any output being\n"
      "written is complete).\n"
      "\n"
      "Watermark sizes and margins in % are of each output picture, after --resize.\n"
      "\n"
      "Examples:\n"
      "  quillmark-cli process -o web --resize 1600x1600 --quality 85 *.jpg\n"
      "      shrink the photos for the web into the folder web/\n"
      "  quillmark-cli process -o out --exif-copyright='(c) 2024 Jane' \\\n"
      "      --watermark-text='Jane Doe' --position='Bottom Right' -r ~/Pictures/trip\n"
      "      sign every picture below a folder, in Exif and on the picture\n"
      "  quillmark-cli process -o out --watermark-text='(c) Jane' --font-size=3% \\\n"
      "      --font-color=black --margin=1.5% *.jpg\n"
      "      a signature of the same size and distance from the edge on every photo,\n"
      "      large or small\n"
      "  find . -name '*.JPG' -print0 | quillmark-cli process -o out --orient=exif \\\n"
      "      --files-from=- -0 --json > result.json\n"
      "      turn photos upright by their Exif orientation; a JSON line per file\n"
      "\n"
      "Exit status: 0 every file OK, 1 a file failed or was kept, 2 bad usage,\n"
      "130 cancelled.\n",
      stdout);
}

// What the command line changes in the loaded options, and how this run goes.
struct Overrides {
  std::optional<std::string> settings_file;
  bool defaults = false;
  std::optional<std::string> output;
  // The index is the option code minus kExifComment, and it matches the order of exif_fields in
  // Apply.
  std::array<std::optional<std::string>, 7> exif;  // comment ... description, in that order
  std::optional<OrientMode> orient;
  // Read by Apply only when orient is kManual; ParseOrientation writes the transform number here
  // directly.
  int transform = 0;
  std::optional<std::pair<int, int>> resize;
  std::optional<int> resampler;
  bool fast = false;
  TWatermarkChoices watermark;
  std::optional<std::string> rename;
  std::optional<int32_t> start;
  std::optional<core::TOutputFormat> format;
  TEncoderChoices encoder;
  int jobs = 0;  // 0: one per processor
  // Stays owAsk unless --overwrite is given; StandingAnswerOf then turns the value into the
  // driver's initial standing answer.
  core::TOverwriteWhen overwrite = core::owAsk;
  bool dry_run = false;
  bool json = false;
  bool recursive = false;
  std::optional<std::string> files_from;
  bool nul_separated = false;
  bool replace_originals = false;
  bool quiet = false;
};

// The option that sets an Exif field, for messages about its text.
const char* ExifOptionName(core::TExifTextField field) {
  switch (field) {
    case core::etComment:
      return "--exif-comment";
    case core::etCopyright:
      return "--exif-copyright";
    case core::etAuthor:
      return "--exif-author";
    case core::etKeywords:
      return "--exif-keywords";
    case core::etTitle:
      return "--exif-title";
    case core::etSubject:
      return "--exif-subject";
    case core::etDescription:
      return "--exif-description";
  }
  return "--exif";
}

// Writes the options that were given into the loaded profile, so the command line wins over the
// settings file. A flag such as --fast can only turn a setting on, never off.
void Apply(const Overrides& o, core::TBatchProfile& p) {
  if (o.output) p.EditOutputFolder = *o.output;
  // Pairs each field's checkbox with its text through pointers to members, so one loop handles all
  // seven fields in the order of Overrides::exif.
  const std::array<std::pair<bool core::TBatchProfile::*, std::string core::TBatchProfile::*>, 7>
      exif_fields = {{
          {&core::TBatchProfile::CheckBoxEXIFComment, &core::TBatchProfile::EditEXIFComment},
          {&core::TBatchProfile::CheckBoxEXIFCopyright, &core::TBatchProfile::EditEXIFCopyright},
          {&core::TBatchProfile::CheckBoxEXIFAuthor, &core::TBatchProfile::EditEXIFAuthor},
          {&core::TBatchProfile::CheckBoxEXIFKeywords, &core::TBatchProfile::EditEXIFKeywords},
          {&core::TBatchProfile::CheckBoxEXIFTitle, &core::TBatchProfile::EditEXIFTitle},
          {&core::TBatchProfile::CheckBoxEXIFSubject, &core::TBatchProfile::EditEXIFSubject},
          {&core::TBatchProfile::CheckBoxEXIFDescription,
           &core::TBatchProfile::EditEXIFDescription},
      }};
  for (size_t i = 0; i < exif_fields.size(); ++i) {
    // An empty text still counts as given. For example, --exif-title= turns on CheckBoxChangeEXIF
    // and CheckBoxEXIFTitle with an empty EditEXIFTitle.
    if (!o.exif[i]) continue;
    p.CheckBoxChangeEXIF = true;
    p.*exif_fields[i].first = true;
    p.*exif_fields[i].second = *o.exif[i];
  }
  if (o.orient) {
    // "none" only clears CheckBoxChangeOrientation, while "exif" and "manual" set it and choose
    // one of the two radio buttons.
    p.CheckBoxChangeOrientation = *o.orient != OrientMode::kNone;
    if (*o.orient == OrientMode::kExif) {
      p.RadioButtonChangeOrientationOnEXIF = true;
      p.RadioButtonOrientationManual = false;
    } else if (*o.orient == OrientMode::kManual) {
      p.RadioButtonChangeOrientationOnEXIF = false;
      p.RadioButtonOrientationManual = true;
      p.ComboBoxManualOrientation = o.transform;
    }
  }
  if (o.resize) {
    p.CheckBoxResizeImages = true;
    p.SpinEditResizeWidth = o.resize->first;
    p.SpinEditResizeHeight = o.resize->second;
  }
  if (o.resampler) p.ComboBoxResizeResampler = *o.resampler;
  if (o.fast) p.CheckBoxFastJPEGDecoding = true;
  // The watermark and encoder groups write their own profile fields through their own Apply
  // functions.
  ApplyWatermark(o.watermark, p);
  if (o.rename) {
    p.CheckBoxRenameFileNames = true;
    p.EditFileNameTemplate = *o.rename;
  }
  if (o.start) p.SpinEditStartIndexingFrom = *o.start;
  // Goes through SetOutputFormat instead of a single field, so the profile decides which of its
  // fields the format sets.
  if (o.format) p.SetOutputFormat(*o.format);
  ApplyEncoder(o.encoder, p);
}

// Why the batch could not read `file`, or empty: it must open as an input and be of a type
// FreeImage knows (FreeImage is loaded).
std::string InputProblem(const std::string& file) {
  const common::InputFile input = common::OpenInputFile(file);
  // A folder has always been named the system's way here.
  if (!input.ok()) return input.error == EISDIR ? std::strerror(EISDIR) : input.reason;
  if (imageio::GetImageFileType(file) < 0) return "not a picture of a type FreeImage reads";
  return {};
}

int DryRun(const std::vector<std::string>& files, const core::TBatchListOptions& options,
           const core::TProcessSettings& settings, core::TStandingAnswer standing,
           bool replace_originals) {
  // Where the options came from is easy to lose between a settings file and the command line.
  std::fputs(core::DescribeSettings(settings, options).c_str(), stdout);
  const std::vector<core::TPlannedOutput> plan =
      core::PlanOutputs(files, options, settings.OutputFormat, standing, replace_originals);
  int status = kExitOk;
  for (const core::TPlannedOutput& row : plan) {
    std::string note = row.IsInput ? "exists, is the input itself" : row.Exists ? "exists" : "new";
    if (row.CollidesWithID >= 0)
      note += ", also the output of " + files[static_cast<size_t>(row.CollidesWithID)];
    if (row.Action == core::paOverwrite) note += ", overwritten";
    if (row.Action == core::paKeep) note += ", kept";
    const std::string problem = InputProblem(row.InputFileName);
    if (!problem.empty()) {
      // An unreadable input replaces the whole note, including any collision or action already
      // noted.
      note = "unreadable: " + problem;
      status = kExitFailure;
    }
    std::printf("%s -> %s  (%s)\n", row.InputFileName.c_str(), row.OutputFileName.c_str(),
                note.c_str());
  }
  return status;
}

// All of a file's bytes, or of standard input for "-"; false with the reason in `error`.
bool ReadWholeFile(const std::string& name, std::string& text, std::string& error) {
  // "-" reads standard input to its end, which lets a list be piped in from find -print0 together
  // with -0.
  return name == "-" ? common::ReadToEnd(STDIN_FILENO, text, &error)
                     : common::ReadWholeFile(name, text, &error);
}

// Writes one line such as "Done. 12 files: ...; storage change ...; ..."; the casts drop the
// fractions of a second before the duration is formatted.
void PrintSummary(const core::TBatchDriver& driver, double seconds, FILE* out) {
  std::string text = driver.Cancelled() ? "Processing canceled." : "Done.";
  text += " " + std::to_string(driver.ProcessTotalCount()) +
          " files: " + core::BatchCountsText(driver.Counts());
  text += "; storage change " + core::ChangeText(driver.StorageChangeTotal()) + "; " +
          common::FormatDuration(static_cast<int64_t>(seconds)) + "\n";
  std::fputs(text.c_str(), out);
}

// The options of process alone; the watermark, encoder and tail options come from their groups.
enum : int {
  // The seven kExif* codes must stay consecutive and in field order, because ParseProcessOption
  // turns opt - kExifComment into the index of Overrides::exif.
  kSettings = 256,
  kDefaults,
  kExifComment,
  kExifCopyright,
  kExifAuthor,
  kExifKeywords,
  kExifTitle,
  kExifSubject,
  kExifDescription,
  kOrient,
  kResize,
  kResampler,
  kFast,
  kRename,
  kStart,
  kFormat,
  kOverwrite,
  kDryRun,
  kJson,
  kFilesFrom,
  kReplaceOriginals,
};

// In the order of the help, between the shared groups.
constexpr option kPictureOptions[] = {
    {"settings", required_argument, nullptr, kSettings},
    {"defaults", no_argument, nullptr, kDefaults},
    {"output", required_argument, nullptr, 'o'},
    {"exif-comment", required_argument, nullptr, kExifComment},
    {"exif-copyright", required_argument, nullptr, kExifCopyright},
    {"exif-author", required_argument, nullptr, kExifAuthor},
    {"exif-keywords", required_argument, nullptr, kExifKeywords},
    {"exif-title", required_argument, nullptr, kExifTitle},
    {"exif-subject", required_argument, nullptr, kExifSubject},
    {"exif-description", required_argument, nullptr, kExifDescription},
    {"orient", required_argument, nullptr, kOrient},
    {"resize", required_argument, nullptr, kResize},
    {"resampler", required_argument, nullptr, kResampler},
    {"fast", no_argument, nullptr, kFast},
};
// A separate group from kPictureOptions so that JoinOptions can place the encoder options between
// the naming and running options, as the help lists them.
constexpr option kNamingOptions[] = {
    {"rename", required_argument, nullptr, kRename},
    {"start", required_argument, nullptr, kStart},
    {"format", required_argument, nullptr, kFormat},
};
constexpr option kRunOptions[] = {
    {"jobs", required_argument, nullptr, 'j'},
    {"overwrite", required_argument, nullptr, kOverwrite},
    {"dry-run", no_argument, nullptr, kDryRun},
    {"json", no_argument, nullptr, kJson},
    {"recursive", no_argument, nullptr, 'r'},
    {"files-from", required_argument, nullptr, kFilesFrom},
    {"null", no_argument, nullptr, '0'},
    {"replace-originals", no_argument, nullptr, kReplaceOriginals},
};

// One option of process alone into `o`; false with the message in `error`.
bool ParseProcessOption(int opt, const std::string& arg, Overrides& o, std::string& error) {
  std::string reason;
  const auto bad = [&](const char* name) {
    error = std::string(name) + ": " + reason;
    return false;
  };
  // Shared by the --start and --jobs cases, the only ones that parse an integer here.
  long long value = 0;
  switch (opt) {
    case kSettings:
      o.settings_file = arg;
      return true;
    case kDefaults:
      o.defaults = true;
      return true;
    case 'o':
      // The comma expression sets the message and then returns false, in one statement.
      if (arg.empty()) return error = "--output: empty folder name", false;
      o.output = arg;
      return true;
    case kOrient: {
      OrientMode mode = OrientMode::kNone;
      if (!ParseOrientation(arg, mode, o.transform, reason)) return bad("--orient");
      o.orient = mode;
      return true;
    }
    case kResize: {
      int w = 0, h = 0;
      if (!ParseMaxSize(arg, w, h, reason)) return bad("--resize");
      o.resize = {w, h};
      return true;
    }
    case kResampler: {
      int index = 0;
      if (!ParseResampler(arg, index, reason)) return bad("--resampler");
      o.resampler = index;
      return true;
    }
    case kFast:
      o.fast = true;
      return true;
    case kRename:
      if (arg.empty()) return error = "--rename: empty template", false;
      o.rename = arg;
      return true;
    case kStart:
      // Any 32-bit signed number is accepted, negative ones included; the range check comes before
      // the narrowing cast.
      if (!ParseIntInRange(arg, INT32_MIN, INT32_MAX, value, reason)) return bad("--start");
      o.start = static_cast<int32_t>(value);
      return true;
    case kFormat: {
      core::TOutputFormat format = core::ofJPEG;
      if (!ParseOutputFormat(arg, format, reason)) return bad("--format");
      o.format = format;
      return true;
    }
    case 'j':
      if (!ParseIntInRange(arg, core::kThreadCountRange.Low, core::kThreadCountRange.High, value,
                           reason))
        return bad("--jobs");
      o.jobs = static_cast<int>(value);
      return true;
    case kOverwrite:
      if (core::ParseOverwriteWhen(arg, o.overwrite)) return true;
      error = "--overwrite: unknown answer '" + arg + "'; expected " + core::kOverwriteWhenNameList;
      return false;
    case kDryRun:
      o.dry_run = true;
      return true;
    case kJson:
      o.json = true;
      return true;
    case 'r':
      o.recursive = true;
      return true;
    case kFilesFrom:
      o.files_from = arg;
      return true;
    case '0':
      o.nul_separated = true;
      return true;
    case kReplaceOriginals:
      o.replace_originals = true;
      return true;
  }
  // For example, --exif-title has code kExifComment + 4, so its text goes into exif[4], which
  // Apply pairs with EditEXIFTitle.
  if (opt >= kExifComment && opt <= kExifDescription) {
    o.exif[static_cast<size_t>(opt - kExifComment)] = arg;
    return true;
  }
  error = "not an option of process";
  return false;
}

// The command line into `o` and the named files; the exit status when the command ends here.
std::optional<int> ParseCommandLine(int argc, char** argv, Overrides& o,
                                    std::vector<std::string>& files) {
  // The table is static, so it is joined once and stays valid for every getopt_long call; its
  // groups follow the order of the help.
  static const std::vector<option> kOptions =
      JoinOptions({kPictureOptions, kWatermarkOptions, kNamingOptions, kEncoderOptions, kRunOptions,
                   kTailOptions});
  int opt;
  while ((opt = getopt_long(argc, argv, ":o:j:qhr0", kOptions.data(), nullptr)) != -1) {
    const std::string arg = optarg ? optarg : "";
    std::string error;
    bool ok = true;
    // The three groups of process's own options share one parser, while the watermark, encoder and
    // tail groups have their own.
    if (InGroup(opt, kPictureOptions) || InGroup(opt, kNamingOptions) ||
        InGroup(opt, kRunOptions)) {
      ok = ParseProcessOption(opt, arg, o, error);
    } else if (InGroup(opt, kWatermarkOptions)) {
      // The batch has no picture to fall back on, unlike the preview's check at drawing.
      if (opt == kOptWatermarkImage && arg.empty())
        return UsageError("--watermark-image: empty file name", kUsage);
      ok = ParseWatermarkOption(opt, arg, o.watermark, error);
    } else if (InGroup(opt, kEncoderOptions)) {
      ok = ParseEncoderOption(opt, arg, o.encoder, error);
    } else if (const auto status =
                   ParseTailOption(opt, o.quiet, PrintHelp, argv, kUsage, kOptions.data())) {
      return status;
    }
    if (!ok) return UsageError(error, kUsage);
  }
  // The operands are copied as given; folders are expanded only later, after FreeImage is loaded,
  // and only with -r.
  files.assign(argv + optind, argv + argc);
  return std::nullopt;
}

// The files named on the command line and in --files-from, and the options that exclude each
// other.
std::optional<int> CollectInputs(const Overrides& o, std::vector<std::string>& files) {
  // Names from the list are added after those on the command line; a list that cannot be read is a
  // usage error (2), not a failure.
  if (o.files_from) {
    std::string list, error;
    if (!ReadWholeFile(*o.files_from, list, error)) {
      PrintError("--files-from: " + *o.files_from + ": " + error);
      return kExitUsage;
    }
    for (std::string& name : core::SplitFileList(list, o.nul_separated))
      files.push_back(std::move(name));
  }
  // Tested after the list is read, so --files-from alone can supply every input; the message tells
  // whether the list or the command line was empty.
  if (files.empty())
    return UsageError(o.files_from ? "no input file in the list" : "missing input file", kUsage);
  if (o.watermark.Text && o.watermark.Picture)
    return UsageError("--watermark-text and --watermark-image exclude each other", kUsage);
  if (o.defaults && o.settings_file)
    return UsageError("--settings and --defaults exclude each other", kUsage);
  return std::nullopt;
}

// Folders become the pictures under them; FreeImage tells the pictures. False when none is left;
// `errors` tells whether some input could not be listed.
bool ExpandFolders(const Overrides& o, std::vector<std::string>& files, bool& errors) {
  // Replaces `files` with the expanded list and prints every message ExpandInputs gathered; any
  // message counts as an input error, even when pictures remain.
  std::vector<std::string> messages;
  files = core::ExpandInputs(files, o.recursive, messages);
  for (const std::string& e : messages)
    PrintError(e);
  errors = !messages.empty();
  if (files.empty()) PrintError("no picture files found");
  return !files.empty();
}

// What a run works from: the options in effect and where an unnamed output folder came from.
struct TRunSetup {
  // Created here and later given to driver.Process as a shared pointer.
  std::shared_ptr<core::TProcessSettings> settings = std::make_shared<core::TProcessSettings>();
  core::TBatchListOptions list;
  // Non-empty only when -o was not given; it then names the settings file the output folder came
  // from.
  std::string settings_source;  // empty: the folder was given here
};

// The window's options, another settings file's, or the built-in ones; then ours.
std::optional<int> MakeProfile(const Overrides& o, TRunSetup& setup) {
  // --defaults, --settings and the window's own file are the three exclusive sources; only a
  // missing --settings file is a usage error here.
  core::TBatchProfile profile;
  std::error_code ec;
  if (o.defaults) {
    profile = core::DefaultBatchProfile();
  } else if (o.settings_file) {
    if (!std::filesystem::is_regular_file(*o.settings_file, ec))
      return UsageError("--settings: no such file: " + *o.settings_file, kUsage);
    profile = core::LoadBatchProfile(*o.settings_file);
  } else {
    profile = core::LoadBatchProfile(common::SettingsFileName(common::kGuiExecutableName));
  }
  // Apply runs before both conversions below, so the process settings and the list options both
  // see the command-line changes.
  Apply(o, profile);
  core::FillProcessSettings(profile, *setup.settings);
  setup.list = core::ListOptionsOf(profile);
  // A folder nobody named on this command line: say where the files go.
  if (!o.output) {
    setup.settings_source =
        o.settings_file ? *o.settings_file : common::SettingsFileName(common::kGuiExecutableName);
  }
  return std::nullopt;
}

// Checks, in this order, the output folder, the Exif texts, the rename template and the font. The
// first problem found ends the command with usage status 2.
std::optional<int> CheckSettings(const TRunSetup& setup) {
  if (setup.list.OutputFolder.empty())
    return UsageError("no output folder: give one with -o DIR", kUsage);
  if (const auto problem = core::CheckExifTextFields(*setup.settings)) {
    PrintError(std::string(ExifOptionName(problem->Field)) + ": " + problem->Message);
    return kExitUsage;
  }
  if (const auto problem = core::CheckRenameTemplate(setup.list)) {
    PrintError("--rename: " + *problem);
    return kExitUsage;
  }
  if (const auto problem = core::CheckWatermarkFont(*setup.settings)) {
    PrintError("--font: " + *problem);
    return kExitUsage;
  }
  return std::nullopt;
}

// FreeImage is loaded because both folder expansion and InputProblem ask it for file types. A
// listing error turns an otherwise clean plan into status 1.
int RunDryRun(const Overrides& o, std::vector<std::string>& files, const TRunSetup& setup) {
  const imageio::FreeImageGuard freeimage;
  if (!freeimage.Loaded()) {
    PrintError("FreeImage is not available: " + freeimage.error());
    return kExitFailure;
  }
  bool input_errors = false;
  if (o.recursive && !ExpandFolders(o, files, input_errors)) return kExitFailure;
  const int status = DryRun(files, setup.list, *setup.settings, core::StandingAnswerOf(o.overwrite),
                            o.replace_originals);
  return input_errors && status == kExitOk ? kExitFailure : status;
}

// Drives the batch until every row is finished, or a cancel has stopped the workers: the cancel
// returns at once and the ticks see the files in progress reach their next stage.
void WaitForBatch(core::TBatchDriver& driver, TInterruptWatcher& interrupts,
                  TProgressDisplay& display) {
  // A stopping batch is always busy, while a running one is busy only until it reports Finished.
  const auto busy = [&driver] {
    const core::TBatchState state = driver.State();
    return state == core::bsStopping || (state == core::bsRunning && !driver.Finished());
  };
  while (busy()) {
    // The interrupt is acted on only while the batch is running, so the cancel message and
    // CancelDoneClick happen once per run from this loop.
    if (driver.State() == core::bsRunning && interrupts.Requested()) {
      // The live progress line is cleared and standard output flushed first, so the message on
      // standard error does not land in the middle of that line.
      display.ClearLiveLine();
      std::fflush(stdout);
      std::fputs(
          "quillmark-cli: cancelling; files in progress stop at their next stage (press Ctrl-C "
          "again to stop at once)\n",
          stderr);
      driver.CancelDoneClick();
    }
    driver.Tick();
    display.Refresh(driver.View());
    // The wait is skipped once nothing is busy, so the loop never blocks after the last state
    // change.
    if (busy()) driver.WaitForTick();
  }
  // One more Tick runs after the loop has ended before the live line is cleared for good.
  driver.Tick();
  display.ClearLiveLine();
}

// Runs the batch: it sets up signal handling, memory and FreeImage, checks the watermark picture,
// expands folders, wires the display and the overwrite questions into the driver, creates the
// output folder, and then waits for the driver to finish and derives the exit status.
int RunBatch(const Overrides& o, std::vector<std::string>& files, const TRunSetup& setup) {
  // Before any other thread exists, so that every thread inherits the blocked signals.
  TInterruptWatcher interrupts;
  // The worker count, from -j or from the processors counted at start, sizes the picture memory
  // kept for reuse.
  const int workers = o.jobs > 0 ? o.jobs : core::TMultiThread2::ProcessorCountAtStart();
  core::KeepFreedPictureMemory(core::PictureMemoryReserve(workers));
  const imageio::FreeImageGuard freeimage;
  if (!freeimage.Loaded()) {
    PrintError("FreeImage is not available: " + freeimage.error());
    return kExitFailure;
  }
  // A watermark picture that cannot be used is a usage error (2), found before any file is
  // touched.
  if (const auto problem = core::CheckWatermarkPicture(*setup.settings)) {
    PrintError("--watermark-image: " + setup.settings->WatermarkPictureFileName + ": " + *problem);
    return kExitUsage;
  }
  bool input_errors = false;
  if (o.recursive && !ExpandFolders(o, files, input_errors)) return kExitFailure;

  // Questions can be asked only when standard input is a terminal; this decides whether
  // AskOverwrite is set below.
  const bool terminal_in = IsTerminal(stdin);
  // With --json, standard output carries only the JSON lines.
  FILE* const human = o.json ? stderr : stdout;
  if (!setup.settings_source.empty() && !o.quiet)
    std::fprintf(human, "Output folder: %s (from %s)\n", setup.list.OutputFolder.c_str(),
                 setup.settings_source.c_str());
  // Progress is drawn live only when the human stream is a terminal; with --json the display also
  // writes one JSON line per file to standard output.
  TProgressDisplay display(human, IsTerminal(human), o.quiet);
  if (o.json) display.SetJsonStream(stdout);
  core::TBatchDriver driver(core::MultiThread21ThreadWorkerCallback);
  driver.Observer = &display;
  // Without -j the pool keeps its own thread-count setting.
  if (o.jobs > 0) {
    driver.Pool().ThreadCount = core::tcManual;
    driver.Pool().ThreadCountManual = o.jobs;
  }
  driver.AllowReplacingOriginals = o.replace_originals;
  driver.InitialStandingAnswer = core::StandingAnswerOf(o.overwrite);
  // With --overwrite=cancel every question is answered with cancel; on a terminal the question is
  // asked; otherwise AskOverwrite stays unset.
  if (o.overwrite == core::owCancel) {
    driver.AskOverwrite = [](const core::TOverwriteQuestion&) { return core::oaCancel; };
  } else if (terminal_in) {
    // Without a terminal to ask on, the driver keeps what exists.
    driver.AskOverwrite = [&](const core::TOverwriteQuestion& question) {
      return AskOverwriteOnTerminal(question, interrupts, display);
    };
  }

  // The driver's message for this has no room for the reason.
  if (const std::string why = core::CreateOutputFolder(setup.list.OutputFolder); !why.empty()) {
    PrintError("Error: Creating folder: " + setup.list.OutputFolder + ": " + why);
    return kExitFailure;
  }
  // The time is taken from just before Process, so the summary's duration covers only the batch
  // itself.
  const auto begin = std::chrono::steady_clock::now();
  if (!driver.Process(files, setup.list, setup.settings)) return kExitFailure;
  WaitForBatch(driver, interrupts, display);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  // FinishJson runs only after WaitForBatch, when every row has reached its final state.
  display.FinishJson(driver.View());
  if (!o.quiet) PrintSummary(driver, seconds, human);
  std::fflush(stdout);

  // A cancelled batch returns 130 whatever the counts. Otherwise every file must be OK and no
  // input may have failed to list, so for example 10 files with 9 OK and 1 kept give status 1.
  if (driver.Cancelled()) return kExitCancelled;
  const core::TBatchCounts counts = driver.Counts();
  return counts.Ok == driver.ProcessTotalCount() && !input_errors ? kExitOk : kExitFailure;
}

}  // namespace

// Each stage either passes or returns the exit status that ends the command: parsing, collecting
// the inputs, building the profile and checking the settings. Only then does the dry run or the
// batch itself run.
int RunProcess(int argc, char** argv) {
  Overrides o;
  std::vector<std::string> files;
  if (const auto status = ParseCommandLine(argc, argv, o, files)) return *status;
  if (const auto status = CollectInputs(o, files)) return *status;
  TRunSetup setup;
  if (const auto status = MakeProfile(o, setup)) return *status;
  if (const auto status = CheckSettings(setup)) return *status;
  return o.dry_run ? RunDryRun(o, files, setup) : RunBatch(o, files, setup);
}

}  // namespace cli
