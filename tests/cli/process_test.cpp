// quillmark-cli process, run as a program on real photos and checked with outside tools.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/settings_file.h"
#include "core/batch_profile.h"
#include "gfx/bitmap32.h"
#include "imageio/freeimage_guard.h"
#include "imageio/freeimage_loader.h"
#include "tests/support/testdata.h"

// Declared by hand for Environment, which copies the current environment for posix_spawn.
extern char** environ;

namespace fs = std::filesystem;

namespace {

using testsupport::ShellQuote;
using testsupport::TestFile;

// Returns the whole file as text, or an empty string when the file does not exist, so a run that
// never created its output file reads as having printed nothing.
std::string ReadText(const fs::path& path) {
  if (!fs::exists(path)) return {};
  const auto bytes = testsupport::ReadFileBytes(path);
  return {bytes.begin(), bytes.end()};
}

// Turns a wait status into a shell-style code. A normal exit gives its own code; a death by signal
// gives 128 plus the signal number, so SIGKILL (9) gives 137.
int ExitStatus(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Builds the null-terminated char* array that exec and posix_spawn expect. The pointers point into
// the buffers of `args`, which is why `args` is taken by non-const reference. `args` must stay
// alive and unchanged while the array is in use.
std::vector<char*> Argv(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// The environment with `extra` ("NAME=value") added.
std::vector<std::string> Environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    env.emplace_back(*e);
  // The extra entries come after the inherited ones, so a name that is already set appears twice.
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// quillmark-cli process ARGS, started without a terminal (stdin from /dev/null, stdout and
// stderr into files); returns the child's pid.
pid_t StartProcess(const std::vector<std::string>& arguments, const fs::path& out,
                   const fs::path& err, const std::vector<std::string>& extra_env = {}) {
  // The program path is passed as is: posix_spawn, unlike posix_spawnp, does not search PATH.
  std::vector<std::string> args = {testsupport::CliPath().string(), "process"};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<std::string> env = Environment(extra_env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // These actions run in the child before exec. Descriptor 0 reads /dev/null, so the program finds
  // no terminal and any read meets end of input. Descriptors 1 and 2 are truncated, so a reader
  // never sees an earlier run's text.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  // argv and envp point into `args` and `env`, both of which outlive the posix_spawn call.
  auto argv = Argv(args);
  auto envp = Argv(env);
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // -1 when spawning failed. Callers treat any pid that is not positive as "not started".
  return rc == 0 ? pid : -1;
}

// Blocks until `pid` ends and returns its shell-style code, or -1 when waitpid fails, for example
// for a pid that is not a child.
int WaitFor(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return ExitStatus(status);
}

struct CliRun {
  // Stays -1 until a child has been waited for, and also when it could not be started.
  int status = -1;
  std::string out;
  std::string err;
  int questions = 0;  // overwrite questions seen (terminal runs)
};

// The question's prompt ends with this.
constexpr const char* kPrompt = "[c]ancel: ";

// Runs quillmark-cli process on a pseudo-terminal of 120 columns; each overwrite question gets
// the next of `answers` ("\x03" types Ctrl-C). Output and errors arrive mixed in `out`.
CliRun RunInTerminal(const std::vector<std::string>& arguments, std::vector<std::string> answers) {
  std::vector<std::string> args = {testsupport::CliPath().string(), "process"};
  args.insert(args.end(), arguments.begin(), arguments.end());
  auto argv = Argv(args);
  // The window size is set on the new pseudo-terminal, so the child can query a real width of 120
  // columns.
  winsize size{};
  size.ws_col = 120;
  size.ws_row = 40;
  int master = -1;
  // forkpty makes the terminal's slave side the child's standard input, output and error, so the
  // program sees a terminal and may ask questions. The parent reads and writes through `master`.
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    execv(argv[0], argv.data());
    // Reached only if execv failed. _exit skips the atexit handlers and stream flushes inherited
    // from the test process, and 127 is the usual shell code for a command that could not run.
    _exit(127);
  }
  CliRun run;
  // forkpty failed, so the status stays -1 and no questions are counted.
  if (pid < 0) return run;
  // The point in `out` from which to search for the next prompt. It moves past each prompt found,
  // so one prompt is never counted or answered twice.
  size_t answered_up_to = 0;
  size_t next_answer = 0;
  // A child waiting on an unanswered question would hang the test. After 180 seconds it is killed,
  // and WaitFor then reports 137.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      break;
    }
    pollfd fd{master, POLLIN, 0};
    // The 50 ms poll keeps checking the deadline and the prompt even when no output arrives.
    if (poll(&fd, 1, 50) > 0) {
      char buffer[4096];
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;  // EIO once the child has gone
      run.out.append(buffer, static_cast<size_t>(n));
    }
    // Searching the whole text from `answered_up_to` finds a prompt split across two reads once
    // its tail has arrived.
    const size_t prompt = run.out.find(kPrompt, answered_up_to);
    if (prompt != std::string::npos) {
      // Every prompt is counted, even one with no answer left. Such a run then sits until the
      // deadline kills it.
      ++run.questions;
      answered_up_to = prompt + std::strlen(kPrompt);
      if (next_answer < answers.size()) {
        const std::string answer = answers[next_answer++];
        // Ctrl-C is written as a raw byte, which the terminal's line discipline turns into SIGINT
        // for the child. Every other answer needs a newline to end the line the program reads.
        const std::string line = answer == "\x03" ? answer : answer + "\n";
        if (write(master, line.data(), line.size()) < 0) break;
      }
    }
  }
  // The master side is closed before waitpid reaps the child, and the child's exit status becomes
  // the run's status.
  close(master);
  run.status = WaitFor(pid);
  return run;
}

// exiftool's value of one tag ("-s -s -s"), empty when absent.
std::string ExifTool(const std::string& tag, const fs::path& file) {
  // The three -s options make exiftool print the value alone, without the tag name. Errors are
  // discarded, so a missing file or tag gives an empty string.
  std::string out;
  testsupport::RunCommand(
      "exiftool -s -s -s -" + tag + " " + ShellQuote(file.string()) + " 2>/dev/null", &out);
  // Trailing \n and \r are both stripped, so values compare equal to plain strings on any line
  // ending.
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
    out.pop_back();
  return out;
}

// The compressed picture of a JPEG: everything from its first start-of-scan marker on.
std::vector<unsigned char> ScanData(const fs::path& file) {
  const std::vector<unsigned char> bytes = testsupport::ReadFileBytes(file);
  // Starts after the 2-byte start-of-image marker. Each segment is 0xFF, a marker byte, and a
  // big-endian 2-byte length that counts itself but not the marker, hence the + 2. A segment at
  // offset 2 with length 16 puts the next marker at 20.
  size_t pos = 2;
  // The walk ends, returning empty, when fewer than 4 bytes remain or the byte where a marker
  // should start is not 0xFF.
  while (pos + 4 <= bytes.size() && bytes[pos] == 0xFF) {
    // 0xDA is the JPEG start-of-scan marker. Everything from there to the end is the coded
    // picture, so two equal results mean the picture was not re-encoded.
    if (bytes[pos + 1] == 0xDA)
      return {bytes.begin() + static_cast<std::ptrdiff_t>(pos), bytes.end()};
    pos += 2 + (static_cast<size_t>(bytes[pos + 2]) << 8 | bytes[pos + 3]);
  }
  return {};
}

// Names in a folder that begin with a dot: what an interrupted writer would leave.
std::vector<std::string> HiddenFiles(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  // Full paths are collected, not bare names, so a failure message shows where each leftover file
  // is.
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().front() == '.') names.push_back(entry.path().string());
  return names;
}

// The per-file lines of a run: input path -> status text.
std::map<std::string, std::string> RowStatuses(const std::string& out) {
  std::map<std::string, std::string> rows;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const auto arrow = line.find(" -> ");
    // A row holds its status left-aligned in the first 12 columns, then the input path, then " ->
    // ". Summary and other lines lack the arrow and are skipped.
    if (arrow == std::string::npos || line.size() < 12) continue;
    std::string status = line.substr(0, 12);
    // Padding is trimmed, so "OK" followed by 10 spaces becomes "OK".
    while (!status.empty() && status.back() == ' ')
      status.pop_back();
    // The input path runs from column 12 up to the arrow. A later row for the same input replaces
    // an earlier one.
    rows[line.substr(12, arrow - 12)] = status;
  }
  return rows;
}

// Fixture for process runs. A scratch folder per test holds the inputs, the outputs and the
// captured output streams, and FreeImage must load for the decoding checks.
class ProcessCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TESTDATA();
    if (!freeimage_.Loaded()) GTEST_SKIP() << "FreeImage is not available";
  }

  // Runs without a terminal; always from the built-in defaults unless told otherwise.
  CliRun Process(std::vector<std::string> arguments, bool defaults = true,
                 const std::vector<std::string>& extra_env = {}) {
    // --defaults goes first, so the run ignores any settings file on the machine. Tests of
    // settings files pass false.
    if (defaults) arguments.insert(arguments.begin(), "--defaults");
    CliRun run;
    // Standard output and error go to files in the scratch folder, truncated by each call, so
    // `run` holds only this run's text.
    const pid_t pid = StartProcess(arguments, dir_ / "stdout.txt", dir_ / "stderr.txt", extra_env);
    run.status = pid > 0 ? WaitFor(pid) : -1;
    run.out = ReadText(dir_ / "stdout.txt");
    run.err = ReadText(dir_ / "stderr.txt");
    return run;
  }

  // A copy of a corpus file in the scratch folder under `name`.
  fs::path Copy(const std::string& corpus_file, const std::string& name) {
    // Copies a corpus file to `name` under the scratch folder, creating parent folders.
    const fs::path target = dir_ / name;
    fs::create_directories(target.parent_path());
    // overwrite_existing lets a test copy onto the same name again.
    fs::copy_file(TestFile(corpus_file), target, fs::copy_options::overwrite_existing);
    // The copy is made owner-readable and owner-writable, whatever the corpus file's mode, because
    // several tests overwrite their inputs in place.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    return target;
  }

  // Decodes with FreeImage and records a failure naming the file, but still returns the bitmap so
  // that later checks report too.
  gfx::Bitmap32 Decode(const fs::path& file) {
    gfx::Bitmap32 bitmap;
    EXPECT_TRUE(imageio::DecodeImageFile(file.string(), bitmap)) << file;
    return bitmap;
  }

  // The output folder of most tests. It does not exist until a run writes into it, which some
  // tests check.
  std::string Out() const { return (dir_ / "out").string(); }

  testsupport::ScratchDir dir_;
  imageio::FreeImageGuard freeimage_;
};

// Each bad value must fail with usage status 2 and its message on standard error. The first
// argument is streamed on failure to tell the cases apart.
TEST_F(ProcessCommand, RefusesBadValuesWithTheirRange) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--quality", "5", "a.jpg"}, "expected an integer from 10 to 100"},
      {{"--opacity", "0", "a.jpg"}, "expected an integer from 1 to 255"},
      {{"--offset", "0,101", "a.jpg"}, "expected an integer from -100 to 100"},
      {{"--orient", "7", "a.jpg"}, "expected an integer from 0 to 6"},
      {{"--orient", "sideways", "a.jpg"}, "unknown orientation"},
      {{"--position", "9", "a.jpg"}, "expected an integer from 0 to 6"},
      {{"--resampler", "14", "a.jpg"}, "expected an integer from 0 to 13"},
      {{"--resize", "100", "a.jpg"}, "expected WxH"},
      {{"--font-size", "0", "a.jpg"}, "expected an integer from 1 to 750"},
      {{"--font-color", "rouge", "a.jpg"}, "expected #RRGGBB or a name"},
      {{"--font-size", "0%", "a.jpg"}, "--font-size: '0%' is out of range"},
      {{"--font-size", "3 %", "a.jpg"}, "--font-size: '3 %' is not a percentage"},
      {{"--watermark-scale", "120%", "a.jpg"}, "--watermark-scale: '120%' is out of range"},
      {{"--watermark-scale", "half", "a.jpg"}, "--watermark-scale: 'half' is not a percentage"},
      {{"--margin", "12px", "a.jpg"}, "--margin: '12px' is not a number"},
      {{"--margin", "99%", "a.jpg"}, "--margin: '99%' is out of range"},
      {{"--font-style", "heavy", "a.jpg"}, "unknown font style"},
      {{"--jobs", "0", "a.jpg"}, "expected an integer from 1 to 64"},
      {{"--format", "gif", "a.jpg"}, "expected jpeg, png, bmp or tiff"},
      {{"--tiff-compression", "zip", "a.jpg"}, "expected lzw, packbits"},
      {{"--overwrite", "sometimes", "a.jpg"}, "expected ask, all, keep or cancel"},
      {{"--start", "99999999999", "a.jpg"}, "out of range"},
      {{"-o", Out()}, "missing input file"},
      {{"--watermark-text", "x", "--watermark-image", "y.png", "a.jpg"}, "exclude each other"},
      {{"--bogus", "a.jpg"}, "unrecognized option"},
      {{"--exif", "x", "a.jpg"},
       "quillmark-cli: option '--exif' is ambiguous; possibilities: '--exif-comment' "
       "'--exif-copyright' '--exif-author'"},
      {{"--qualty", "3", "a.jpg"},
       "quillmark-cli: unrecognized option '--qualty'; did you mean '--quality'?\n"},
      {{"--quite", "a.jpg"}, "Try 'quillmark-cli process --help' for more information.\n"},
      {{"-o", Out(), "--rename", "../x_{n}", "a.jpg"},
       "quillmark-cli: --rename: '../x_{n}' contains '/': outputs are written into the output "
       "folder itself, so a name cannot hold a folder\n"},
      {{"-o", Out(), "--rename", "sub/{n}", "a.jpg"}, "--rename: 'sub/{n}' contains '/'"},
  };
  for (const auto& c : cases) {
    const CliRun run = Process(c.args);
    EXPECT_EQ(run.status, 2) << c.args[0];
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.args[0] << ": " << run.err;
  }
  // Without --defaults, a --settings file that does not exist is a usage error too.
  const CliRun missing_settings =
      Process({"--settings", (dir_ / "none.ini").string(), "a.jpg"}, false);
  EXPECT_EQ(missing_settings.status, 2);
  // None of the refused runs created the usual output folder.
  EXPECT_FALSE(fs::exists(Out()));
}

// Text an ASCII tag cannot hold is refused before any file is touched: otherwise every output
// of the batch would lose its Exif.
TEST_F(ProcessCommand, TextAnAsciiTagCannotHoldIsRefusedBeforeTheBatch) {
  const fs::path input = Copy("orientation/Landscape_1.jpg", "in/photo.jpg");
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--exif-copyright=\xC2\xA9 2024 Jane"},
       "quillmark-cli: --exif-copyright: '\xC2\xA9' cannot be stored in the Exif copyright tag "
       "(ASCII only); write (c) or use only ASCII\n"},
      {{"--exif-author", "Ren\xC3\xA9", "--exif-description",
        "Fa\xC3\xA7"
        "ade"},
       "quillmark-cli: --exif-description: '\xC3\xA7' cannot be stored in the Exif image "
       "description tag (ASCII only); use only ASCII\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> args = c.args;
    // Each case gets the output folder and the one copied input after its Exif options.
    for (const std::string& more : {std::string("-o"), Out(), input.string()})
      args.push_back(more);
    const CliRun run = Process(args);
    EXPECT_EQ(run.status, 2);
    // The whole of standard error must match: exactly one line, naming the option and the first
    // character the ASCII tag cannot hold.
    EXPECT_EQ(run.err, c.message);
    EXPECT_EQ(run.out, "");
    // With no output folder at all, no file of the batch was touched.
    EXPECT_FALSE(fs::exists(Out()));
  }
  // Any text goes into the Windows tags.
  const CliRun run = Process({"-o", Out(), "--exif-author", "Ren\xC3\xA9 \xC2\xA9",
                              "--exif-copyright", "(c) 2024", input.string()});
  EXPECT_EQ(run.status, 0) << run.err;
}

TEST_F(ProcessCommand, ExifOnlyChangeKeepsTheCompressedPicture) {
  REQUIRE_TOOL("exiftool");
  // A camera JPEG with a copyright; an empty text removes that field.
  const fs::path input =
      Copy("jpeg-makernotes/other/hp-photosmart-m417_HPIM0005.jpg", "in/photo.jpg");
  ASSERT_EQ(ExifTool("Copyright", input), "Copyright 2003-2004");
  const CliRun run =
      Process({"-o", Out(), "--exif-author", "Ann Example", "--exif-title", "Harbour",
               "--exif-keywords", "sea;sun", "--exif-copyright", "", input.string()});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const fs::path output = dir_ / "out" / "photo.jpg";
  // Equal scan data means the Exif change rewrote only the segments before the picture. The next
  // check rules out two empty results matching by chance.
  EXPECT_EQ(ScanData(output), ScanData(input));
  EXPECT_FALSE(ScanData(output).empty());
  EXPECT_EQ(ExifTool("XPAuthor", output), "Ann Example");
  EXPECT_EQ(ExifTool("XPTitle", output), "Harbour");
  EXPECT_EQ(ExifTool("XPKeywords", output), "sea;sun");
  EXPECT_EQ(ExifTool("EXIF:Copyright", output), "");
  // A camera tag that no option named is still there: the rest of the input's Exif was carried
  // over.
  EXPECT_EQ(ExifTool("Make", output), "Hewlett-Packard");
  // The file's row reports success.
  EXPECT_NE(run.out.find("OK"), std::string::npos);
}

TEST_F(ProcessCommand, OrientationSixComesOutUpright) {
  REQUIRE_TOOL("exiftool");
  const fs::path input = TestFile("large/canon-powershot-sx150is_IMG_1040.jpg");
  // Orientation# asks exiftool for the number rather than its text.
  ASSERT_EQ(ExifTool("Orientation#", input), "6");
  ASSERT_EQ(ExifTool("ImageSize", input), "4320x3240");
  const CliRun run = Process({"-o", Out(), "--orient", "exif", input.string()});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const fs::path output = dir_ / "out" / input.filename();
  // The stored 4320x3240 turned by orientation 6 comes out 3240x4320.
  EXPECT_EQ(ExifTool("ImageSize", output), "3240x4320");
  // The orientation tags are gone from both IFD0 and XMP, so a viewer does not turn the upright
  // picture a second time.
  EXPECT_EQ(ExifTool("IFD0:Orientation", output), "");
  EXPECT_EQ(ExifTool("XMP:Orientation", output), "");
  EXPECT_EQ(ExifTool("Model", output), "Canon PowerShot SX150 IS");
}

// --fast decodes a JPEG that shrinks to half or less at a reduced scale: the same size, close but
// not the same pixels; where the shrink is smaller it changes nothing.
TEST_F(ProcessCommand, FastDecodingOnlyWhereTheShrinkAllowsIt) {
  const fs::path input = TestFile("large/canon-powershot-sx150is_IMG_1040.jpg");  // orientation 6
  // Runs one job into its own folder and returns the output's path. --orient exif first turns the
  // 4320x3240 photo upright to 3240x4320.
  auto run_job = [&](const std::string& box, bool fast, const std::string& folder) {
    std::vector<std::string> args = {"-o", (dir_ / folder).string(), "--orient", "exif", "--resize",
                                     box};
    if (fast) args.push_back("--fast");
    args.push_back(input.string());
    const CliRun run = Process(args);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    return dir_ / folder / input.filename();
  };
  const gfx::Bitmap32 full = Decode(run_job("500x500", false, "full"));
  const gfx::Bitmap32 fast = Decode(run_job("500x500", true, "fast"));
  // Fitting 3240x4320 into 500x500 gives 500 rows and 3240 × 500 / 4320 = 375 columns, with or
  // without --fast.
  ASSERT_EQ(full.Width(), 375);
  ASSERT_EQ(full.Height(), 500);
  ASSERT_EQ(fast.Width(), 375);
  ASSERT_EQ(fast.Height(), 500);
  double squares = 0;
  bool differs = false;
  // Compares the three colour bytes of each 32-bit pixel, at shifts 0, 8 and 16. The top byte is
  // left out.
  for (size_t i = 0; i < full.PixelCount(); ++i) {
    for (int shift = 0; shift < 24; shift += 8) {
      const int d = int((full.Bits()[i] >> shift) & 0xFF) - int((fast.Bits()[i] >> shift) & 0xFF);
      squares += d * d;
      differs = differs || d != 0;
    }
  }
  // A reduced-scale decode gives slightly different pixels, so identical bitmaps would mean --fast
  // did nothing.
  EXPECT_TRUE(differs) << "the reduced-scale decode was not used";
  // Peak signal-to-noise ratio over all colour samples: 10 · log10(255² · 3N / Σd²). Above 40 dB
  // the fast result is close to the full one.
  const double psnr = 10 * std::log10(255.0 * 255.0 * 3 * double(full.PixelCount()) / squares);
  EXPECT_GT(psnr, 40.0);

  // 3000 / 4320 ≈ 0.69 is more than half, so --fast must change nothing here: the two output files
  // are compared byte for byte.
  EXPECT_EQ(testsupport::ReadFileBytes(run_job("3000x3000", false, "full-big")),
            testsupport::ReadFileBytes(run_job("3000x3000", true, "fast-big")));
}

TEST_F(ProcessCommand, StandardJobCarriesTheCameraExif) {
  REQUIRE_TOOL("exiftool");
  const fs::path input = TestFile("large/sony-slt-a57_DSC8831.jpg");
  const std::vector<std::string> job = {
      "-o",          Out(),       "--resize", "1600x1200",   "--exif-author",
      "Ann Example", "--quality", "90",       input.string()};
  // The first run writes the unmarked picture. It is decoded into `plain` before the second run
  // overwrites the same file.
  CliRun run = Process(job);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const fs::path output = dir_ / "out" / input.filename();
  const gfx::Bitmap32 plain = Decode(output);
  std::vector<std::string> watermarked = job;
  // The watermark options go in front of the same job. --overwrite all lets the second run replace
  // the first output without a question.
  watermarked.insert(watermarked.begin(),
                     {"--watermark-text", "Quillmark", "--font-size", "30", "--overwrite", "all"});
  run = Process(watermarked);
  ASSERT_EQ(run.status, 0) << run.out << run.err;

  EXPECT_EQ(ExifTool("XPAuthor", output), "Ann Example");
  // Each camera shooting tag must equal the input's.
  for (const char* tag : {"Make", "Model", "ExposureTime", "FNumber", "ISO", "DateTimeOriginal"})
    EXPECT_EQ(ExifTool(tag, output), ExifTool(tag, input)) << tag;
  // The picture and the Exif size tags follow the resize, not the camera's original size.
  EXPECT_EQ(ExifTool("ImageSize", output), "1600x1063");
  EXPECT_EQ(ExifTool("ExifImageWidth", output), "1600");
  EXPECT_EQ(ExifTool("ExifImageHeight", output), "1063");
  // The text sits in the bottom right corner; the rest of the picture is the same.
  const gfx::Bitmap32 marked = Decode(output);
  ASSERT_EQ(marked.Width(), plain.Width());
  // Counts the differing pixels in the half-open rectangle [x0, x1) × [y0, y1).
  auto differs = [&](int x0, int y0, int x1, int y1) {
    int count = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        count += marked.Pixel(x, y) != plain.Pixel(x, y);
    return count;
  };
  // The last 300 columns and 63 rows must change, since the text sits at bottom right.
  EXPECT_GT(differs(1300, 1000, 1600, 1063), 200);
  // Far from the text the two encodings may differ in only a few pixels.
  EXPECT_LT(differs(0, 0, 800, 500), 50);
}

TEST_F(ProcessCommand, ExifTravelsIntoJpegAndTiffOnly) {
  REQUIRE_TOOL("exiftool");
  const fs::path png = TestFile("other-formats/png-rgba-logo_pil123rgba.png");
  const fs::path camera = TestFile("large/nikon-d3100_DSC_0007.jpg");
  // PNG into JPEG: the Exif block is made from an empty source and carries the new author.
  CliRun run = Process({"-o", Out(), "--exif-author", "Ann Example", png.string()});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  // With no --format the output is a JPEG, so the .png input yields a .jpg file.
  EXPECT_EQ(ExifTool("XPAuthor", dir_ / "out" / "png-rgba-logo_pil123rgba.jpg"), "Ann Example");
  // No Make tag: nothing from a camera appears when the source had no Exif.
  EXPECT_EQ(ExifTool("Make", dir_ / "out" / "png-rgba-logo_pil123rgba.jpg"), "");
  // A camera JPEG into PNG: no Exif at all.
  run = Process({"-o", Out(), "--format", "png", "--resize", "400x400", camera.string()});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  std::string exif;
  // exiftool lists every tag of the EXIF group, so empty output means the PNG carries none.
  testsupport::RunCommand(
      "exiftool -s -EXIF:all " + ShellQuote((dir_ / "out" / "nikon-d3100_DSC_0007.png").string()),
      &exif);
  EXPECT_EQ(exif, "");
  // Into TIFF: the camera's Exif comes along.
  run = Process({"-o", Out(), "--format", "tiff", "--resize", "400x400", camera.string()});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  // --format tiff writes the .tiff extension.
  const fs::path tiff = dir_ / "out" / "nikon-d3100_DSC_0007.tiff";
  EXPECT_EQ(ExifTool("ExposureTime", tiff), ExifTool("ExposureTime", camera));
  EXPECT_EQ(ExifTool("ImageSize", tiff), "400x266");
}

TEST_F(ProcessCommand, RenameNumbersRunPastFourDigits) {
  // --start 9998 numbers the three inputs 9998, 9999 and 10000. The fifth digit must appear rather
  // than wrap around or be cut off.
  std::vector<std::string> args = {"-o", Out(), "--rename", "{o}_{n}{e}", "--start", "9998"};
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
    args.push_back(Copy("jpeg-makernotes/other/sanyo-sr6.jpg", std::string("in/") + name).string());
  const CliRun run = Process(args);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  for (const char* name : {"a_9998.jpg", "b_9999.jpg", "c_10000.jpg"})
    EXPECT_TRUE(fs::exists(dir_ / "out" / name)) << name;
}

// Three inputs, and the second one's output already exists.
class OverwriteAnswers : public ProcessCommand {
 protected:
  void SetUp() override {
    ProcessCommand::SetUp();
    // GTEST_SKIP in the base SetUp only returns from that function, so the skip is checked here
    // before preparing inputs from the corpus.
    if (IsSkipped()) return;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
      inputs_.push_back(
          Copy("jpeg-makernotes/other/sanyo-sr6.jpg", std::string("in/") + name).string());
    fs::create_directories(dir_ / "out");
    // Three bytes of "old" stand for an existing output; Kept compares against them.
    testsupport::WriteFileBytes(dir_ / "out" / "b.jpg", {'o', 'l', 'd'});
  }
  // The result already begins with --defaults, so tests pass false to Process to avoid giving it
  // twice.
  std::vector<std::string> Args(std::vector<std::string> extra) {
    std::vector<std::string> args = {"--defaults", "-o", Out()};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), inputs_.begin(), inputs_.end());
    return args;
  }
  // True while b.jpg still holds the three bytes written in SetUp.
  bool Kept() { return ReadText(dir_ / "out" / "b.jpg") == "old"; }
  bool Written(const char* name) { return fs::exists(dir_ / "out" / name); }

  std::vector<std::string> inputs_;
};

TEST_F(OverwriteAnswers, WithoutATerminal) {
  CliRun run = Process(Args({}), false);  // ask, but nobody to ask: keep
  // A kept output makes the run fail with status 1. Its row reads "Canceled." and the summary
  // counts it as kept.
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Kept());
  EXPECT_TRUE(Written("a.jpg") && Written("c.jpg"));
  EXPECT_EQ(RowStatuses(run.out)[inputs_[1]], "Canceled.");
  EXPECT_NE(run.out.find("1 kept"), std::string::npos) << run.out;

  run = Process(Args({"--overwrite", "keep"}), false);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Kept());

  run = Process(Args({"--overwrite", "cancel"}), false);
  // 130 is the status of a canceled batch, the same as after Ctrl-C.
  EXPECT_EQ(run.status, 130);
  EXPECT_TRUE(Kept());
  EXPECT_NE(run.out.find("Processing canceled."), std::string::npos) << run.out;

  run = Process(Args({"--overwrite", "all"}), false);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  // With --overwrite all the run succeeds and b.jpg is replaced.
  EXPECT_FALSE(Kept());
}

TEST_F(OverwriteAnswers, OnTheTerminal) {
  const struct {
    const char* what;
    std::vector<std::string> answers;
    bool existing;  // every output exists, not only the second
    int status;
    int questions;
    bool kept;
  } cases[] = {
      {"keep", {"k"}, false, 1, 1, true},
      {"overwrite", {"o"}, false, 0, 1, false},
      {"cancel", {"c"}, false, 130, 1, true},
      {"Ctrl-C at the question", {"\x03"}, false, 130, 1, true},
      {"a wrong answer is asked again", {"maybe", "k"}, false, 1, 2, true},
      {"keep all stands for the rest", {"l"}, true, 1, 1, true},
      {"overwrite all stands for the rest", {"a"}, true, 0, 1, false},
      {"overwrite, then keep", {"o", "k", "k"}, true, 1, 3, true},
  };
  // Each case answers the questions through the pseudo-terminal; `questions` counts the prompts
  // that appeared.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Outputs are reset for each case. a.jpg and c.jpg exist only for cases marked `existing`, and
    // b.jpg holds "old" again.
    for (const char* name : {"a.jpg", "c.jpg"}) {
      fs::remove(dir_ / "out" / name);
      if (c.existing) testsupport::WriteFileBytes(dir_ / "out" / name, {'o', 'l', 'd'});
    }
    testsupport::WriteFileBytes(dir_ / "out" / "b.jpg", {'o', 'l', 'd'});
    const CliRun run = RunInTerminal(Args({}), c.answers);
    EXPECT_EQ(run.status, c.status) << run.out;
    EXPECT_EQ(run.questions, c.questions) << run.out;
    EXPECT_EQ(Kept(), c.kept) << run.out;
    // Every case shows the "already exists" question at least once.
    EXPECT_NE(run.out.find("already exists"), std::string::npos) << run.out;
  }
}

TEST_F(ProcessCommand, OwnInputIsAskedEachTimeDespiteOverwriteAll) {
  std::vector<std::string> inputs;
  for (const char* name : {"a.jpg", "b.jpg"})
    inputs.push_back(
        Copy("jpeg-makernotes/other/sanyo-sr6.jpg", std::string("in/") + name).string());
  const auto original = testsupport::ReadFileBytes(inputs[0]);
  auto args = [&](std::vector<std::string> extra) {
    // The output folder is the inputs' own folder, so each output would replace its own input.
    std::vector<std::string> all = {"--defaults", "-o", (dir_ / "in").string(), "--resize",
                                    "100x100"};
    all.insert(all.end(), extra.begin(), extra.end());
    all.insert(all.end(), inputs.begin(), inputs.end());
    return all;
  };
  // No terminal: kept, whatever the standing answer.
  CliRun run = Process(args({"--overwrite", "all"}), false);
  // With no terminal the inputs are kept despite --overwrite all, and the run fails with status 1.
  EXPECT_EQ(run.status, 1);
  // Both inputs are copies of one corpus file, so `original` also stands for inputs[1] below.
  EXPECT_EQ(testsupport::ReadFileBytes(inputs[0]), original);
  // On a terminal "Overwrite All" does not stand for the next input either.
  run = RunInTerminal(args({"--overwrite", "all"}), {"a", "k"});
  // "a" answers the first question, yet the second input is still asked about and kept with "k".
  EXPECT_EQ(run.questions, 2) << run.out;
  EXPECT_NE(run.out.find("is the input file itself"), std::string::npos) << run.out;
  // The first input has been replaced by the 100-wide result.
  EXPECT_EQ(Decode(inputs[0]).Width(), 100);
  EXPECT_EQ(testsupport::ReadFileBytes(inputs[1]), original);
  EXPECT_EQ(run.status, 1);
  // Unless asked for.
  run = Process(args({"--overwrite", "all", "--replace-originals"}), false);
  // --replace-originals lets --overwrite all stand for the inputs too, so no question is needed.
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  // The second input is now replaced as well.
  EXPECT_EQ(Decode(inputs[1]).Width(), 100);
  // Keeping costs nothing, so "Keep All" covers the originals.
  const CliRun kept = RunInTerminal(args({"--overwrite", "keep"}), {});
  // With keep as the standing answer, not one question is asked.
  EXPECT_EQ(kept.questions, 0) << kept.out;
}

TEST_F(ProcessCommand, CollidingNamesInOneBatch) {
  // Two inputs with the same name in different folders: the later one meets the policy as if
  // its output existed.
  const fs::path first = Copy("jpeg-makernotes/other/sanyo-sr6.jpg", "one/x.jpg");  // 640 wide
  const fs::path second =
      Copy("jpeg-makernotes/nikon-type1/nikon-e950.jpg", "two/x.jpg");  // 800 wide
  // Both inputs map to the same output name, x.jpg.
  CliRun run = Process({"-o", Out(), first.string(), second.string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(RowStatuses(run.out)[second.string()], "Canceled.") << run.out;
  // The default answer keeps the first file's 640-wide output.
  EXPECT_EQ(Decode(dir_ / "out" / "x.jpg").Width(), 640);
  fs::remove_all(dir_ / "out");
  run = Process({"-o", Out(), "--overwrite", "all", first.string(), second.string()});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  // With --overwrite all, the later 800-wide file wins.
  EXPECT_EQ(Decode(dir_ / "out" / "x.jpg").Width(), 800);
  // In a fresh folder no output exists before the run, so the one question comes from the
  // collision alone.
  run = RunInTerminal(
      {"--defaults", "-o", (dir_ / "fresh").string(), first.string(), second.string()}, {"k"});
  EXPECT_EQ(run.questions, 1);
  EXPECT_NE(run.out.find("is also the output of an earlier file"), std::string::npos) << run.out;
}

TEST_F(ProcessCommand, LargeBatchMarksExactlyTheBadRows) {
  fs::create_directories(dir_ / "in");
  fs::create_directories(dir_ / "out");
  std::vector<std::string> args = {"-o",  Out(),         "--resize", "320x320", "--exif-author",
                                   "Ann", "--overwrite", "all",      "-j",      "2"};
  std::set<std::string> bad;
  // Every 40 files there is one bad input of each kind, at remainders 7, 19 and 31. That makes 5
  // of each in 200 inputs: 15 bad and 185 OK.
  for (int i = 0; i < 200; ++i) {
    const std::string name = "p" + std::to_string(i) + ".jpg";
    const fs::path input = dir_ / "in" / name;
    if (i % 40 == 7) {  // unreadable: the name leads nowhere
      // A symbolic link to a path that does not exist: the input name is listed, but opening it
      // fails.
      fs::create_symlink(dir_ / "nowhere" / name, input);
      bad.insert(input.string());
    } else if (i % 40 == 19) {  // undecodable
      // A file of only a dozen bytes: it opens, but decoding fails.
      testsupport::WriteFileBytes(input, {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1});
      bad.insert(input.string());
    } else {
      Copy("jpeg-makernotes/canon/canon-eos-5d-mark-iii_K6A7946.jpg", "in/" + name);
      if (i % 40 == 31) {  // an output nobody may write
        testsupport::WriteFileBytes(dir_ / "out" / name, {'o', 'l', 'd'});
        // Read-only for everyone, so replacing it is meant to fail despite --overwrite all.
        fs::permissions(dir_ / "out" / name,
                        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        bad.insert(input.string());
      }
    }
    args.push_back(input.string());
  }
  const CliRun run = Process(args);
  EXPECT_EQ(run.status, 1);
  const auto rows = RowStatuses(run.out);
  // Every input has exactly one row, bad or not.
  ASSERT_EQ(rows.size(), 200u) << run.out;
  int ok = 0;
  for (const auto& [input, status] : rows) {
    if (bad.count(input)) {
      // A bad file may fail either at the picture or at the Exif step.
      EXPECT_TRUE(status == "Error." || status == "EXIF error.") << input << ": " << status;
    } else {
      EXPECT_EQ(status, "OK") << input;
      ok += status == "OK";
    }
  }
  EXPECT_EQ(ok, 185);
  EXPECT_NE(run.out.find("Done. 200 files: 185 OK, 15 failed, 0 with EXIF errors, 0 kept"),
            std::string::npos)
      << run.out;
  // The read-only output keeps its old content.
  EXPECT_EQ(ReadText(dir_ / "out" / "p31.jpg"), "old");
  // Sizes that cannot be measured read "n/a" in place of a size and a change.
  EXPECT_NE(run.out.find((dir_ / "in" / "p7.jpg").string() + " -> " + Out() + "/p7.jpg  n/a  n/a"),
            std::string::npos)
      << run.out;
  // Failed writes leave no temporary dot files behind.
  EXPECT_TRUE(HiddenFiles(dir_ / "out").empty());
}

TEST_F(ProcessCommand, EveryFailedFileSaysWhyOnStderr) {
  fs::create_directories(dir_ / "in");
  // A folder takes the output name that in/taken.png gets under the default JPEG format, so
  // writing that output fails.
  fs::create_directories(dir_ / "out/taken.jpg");  // an output name already used by a folder
  const fs::path missing = dir_ / "in/missing.jpg";
  const fs::path folder = dir_ / "in/folder.jpg";
  fs::create_directories(folder);
  const fs::path garbage = dir_ / "in/garbage.jpg";
  testsupport::WriteFileBytes(garbage, {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'});
  const fs::path taken =
      Copy("jpeg-makernotes/canon/canon-eos-5d-mark-iii_K6A7946.jpg", "in/taken.png");
  const fs::path good =
      Copy("jpeg-makernotes/canon/canon-eos-5d-mark-iii_K6A7946.jpg", "in/good.jpg");
  const std::string program = "quillmark-cli: ";
  const std::vector<std::pair<fs::path, std::string>> reasons = {
      {missing, "cannot open file: No such file or directory"},
      {folder, "cannot open file: is a folder"},
      {garbage, "cannot decode picture: Not a JPEG file"},  // libjpeg's words
      {taken, "cannot write output: is a folder"},
  };
  // --quiet must not hide the reasons on standard error.
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "quiet" : "not quiet");
    std::vector<std::string> args = {"-o", Out(), "--resize", "320x320", "--overwrite", "all"};
    if (quiet) args.push_back("--quiet");
    for (const auto& [input, reason] : reasons)
      args.push_back(input.string());
    args.push_back(good.string());
    const CliRun run = Process(args);
    EXPECT_EQ(run.status, 1);
    for (const auto& [input, reason] : reasons)
      EXPECT_NE(run.err.find(program + input.string() + ": " + reason), std::string::npos)
          << run.err;
    // The good file is processed without any line of standard error naming it.
    EXPECT_EQ(run.err.find(good.string()), std::string::npos) << "nothing about the good file";
  }

  // A picture above the size limit; Exif data too big for a JPEG; a watermark picture that
  // cannot be read (the file is still written, with a warning).
  const CliRun bomb =
      Process({"-o", Out(), "--resize", "320x320", "--overwrite", "all", good.string()}, true,
              {"QUILLMARK_MAX_PIXELS=1000"});
  // QUILLMARK_MAX_PIXELS=1000 in the child's environment sets a pixel limit that the photo
  // exceeds, so decoding refuses it.
  EXPECT_EQ(bomb.status, 1);
  EXPECT_NE(bomb.err.find(program + good.string() + ": cannot decode picture: picture too large ("),
            std::string::npos)
      << bomb.err;
  // 70000 characters cannot fit in one JPEG segment, whose 16-bit length field caps it at 65535
  // bytes. Writing the Exif fails, and the row reads "EXIF error.".
  const CliRun exif = Process({"-o", Out(), "--resize", "320x320", "--overwrite", "all",
                               "--exif-description", std::string(70000, 'x'), good.string()});
  EXPECT_EQ(exif.status, 1);
  EXPECT_EQ(RowStatuses(exif.out)[good.string()], "EXIF error.");
  EXPECT_NE(exif.err.find(program + good.string() + ": cannot write Exif: "), std::string::npos)
      << exif.err;
  EXPECT_TRUE(HiddenFiles(dir_ / "out").empty());
}

// A font or a watermark picture no file could be drawn with is refused before any file is
// touched, with its reason; a known face, a generic name and a configured substitute are fine.
TEST_F(ProcessCommand, UnusableFontOrWatermarkPictureIsRefusedBeforeTheBatch) {
  const fs::path good = Copy("orientation/Landscape_1.jpg", "in/good.jpg");
  const fs::path garbage = dir_ / "in/garbage.png";
  testsupport::WriteFileBytes(garbage, {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'});
  std::vector<unsigned char> cut_bytes =
      testsupport::ReadFileBytes(TestFile("large/kodak-easyshare-z981_102_0009.jpg"));
  // The file is cut to its first 500,000 bytes, which decodes as "premature end of JPEG data".
  cut_bytes.resize(500'000);
  const fs::path cut = dir_ / "in/cut.jpg";
  testsupport::WriteFileBytes(cut, cut_bytes);
  const fs::path missing = dir_ / "in/missing.png";
  const std::string program = "quillmark-cli: ";
  const struct {
    std::vector<std::string> args;
    std::string message;  // the start of standard error
  } refused[] = {
      {{"--watermark-text", "x", "--font", "No Such Face Anywhere"},
       program + "--font: font 'No Such Face Anywhere' is not installed; the text would be drawn "
                 "in "},
      {{"--watermark-image", garbage.string()},
       program + "--watermark-image: " + garbage.string() + ": cannot decode picture: "},
      {{"--watermark-image", missing.string()},
       program + "--watermark-image: " + missing.string() +
           ": cannot open file: No such file or directory\n"},
      {{"--watermark-image", cut.string()},
       program + "--watermark-image: " + cut.string() +
           ": damaged picture: premature end of JPEG data\n"},
  };
  // Each case gets the output folder and the good input appended. Its message must begin standard
  // error (rfind at 0), nothing may be printed on standard output, and no output folder may
  // appear.
  for (const auto& c : refused) {
    SCOPED_TRACE(c.args.back());
    std::vector<std::string> args = c.args;
    for (const std::string& more : {std::string("-o"), Out(), good.string()})
      args.push_back(more);
    const CliRun run = Process(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists(Out()));
  }
  // Five font names that must each be accepted, including a different spelling of an exact family
  // and a generic family.
  for (const char* font : {"DejaVu Sans", "dejavusans", "Liberation Serif", "serif", "Tahoma"}) {
    SCOPED_TRACE(font);
    const CliRun run = Process({"-o", Out(), "--overwrite", "all", "--watermark-text", "x",
                                "--font", font, good.string()});
    EXPECT_EQ(run.status, 0) << run.err;
  }
  // A readable watermark picture passes with no warning at all.
  const CliRun mark =
      Process({"-o", Out(), "--overwrite", "all", "--watermark-image",
               TestFile("other-formats/png-rgba-logo_pil123rgba.png").string(), good.string()});
  EXPECT_EQ(mark.status, 0) << mark.err;
  EXPECT_EQ(mark.err, "");
}

TEST_F(ProcessCommand, OutputFolderThatIsAFileSaysWhy) {
  const fs::path input = Copy("orientation/Landscape_1.jpg", "in/photo.jpg");
  testsupport::WriteFileBytes(dir_ / "notadir", {'x'});
  // The file itself and a folder below it both fail with the system's "Not a directory", as the
  // only line on standard error.
  for (const fs::path& folder : {dir_ / "notadir", dir_ / "notadir/sub"}) {
    const CliRun run = Process({"-o", folder.string(), input.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "quillmark-cli: Error: Creating folder: " + folder.string() + ": Not a directory\n");
  }
}

// A photo cut short by an interrupted copy decodes with a grey rest; it must not pass as OK.
TEST_F(ProcessCommand, CutFilesFailWithTheirDamageAndWriteNothing) {
  // Writes the first `size` bytes of a corpus file into in/, or the whole file if it is shorter.
  const auto cut = [&](const char* corpus_file, const std::string& name, size_t size) {
    std::vector<unsigned char> bytes = testsupport::ReadFileBytes(TestFile(corpus_file));
    bytes.resize(std::min(bytes.size(), size));
    const fs::path target = dir_ / "in" / name;
    fs::create_directories(target.parent_path());
    testsupport::WriteFileBytes(target, bytes);
    return target;
  };
  const fs::path jpeg = cut("large/kodak-easyshare-z981_102_0009.jpg", "cut_jpeg.jpg", 500'000);
  const fs::path tiff = cut("tiff/le_sony-dsc-s600_test.tiff", "cut_tiff.tiff", 100'000);
  const fs::path png = cut("other-formats/png-rgba-logo_pil123rgba.png", "cut_png.png", 3'000);
  const fs::path good = Copy("orientation/Landscape_1.jpg", "in/good.jpg");
  const CliRun run = Process({"-o", Out(), "--resize", "800x600", jpeg.string(), tiff.string(),
                              png.string(), good.string()});
  EXPECT_EQ(run.status, 1);
  const auto rows = RowStatuses(run.out);
  // Each cut file must fail rather than pass as OK with a grey rest.
  EXPECT_EQ(rows.at(jpeg.string()), "Error.") << run.out;
  EXPECT_EQ(rows.at(tiff.string()), "Error.") << run.out;
  EXPECT_EQ(rows.at(png.string()), "Error.") << run.out;
  EXPECT_EQ(rows.at(good.string()), "OK") << run.out;
  const std::string program = "quillmark-cli: ";
  EXPECT_NE(
      run.err.find(program + jpeg.string() + ": damaged picture: premature end of JPEG data\n"),
      std::string::npos)
      << run.err;
  EXPECT_NE(
      run.err.find(program + tiff.string() + ": damaged picture: premature end of TIFF data\n"),
      std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find(program + png.string() + ": cannot decode picture: "), std::string::npos)
      << run.err;
  // With no --format the outputs would be .jpg files; none of them may exist.
  for (const char* name : {"cut_jpeg.jpg", "cut_tiff.jpg", "cut_png.jpg"})
    EXPECT_FALSE(fs::exists(dir_ / "out" / name)) << name;
  EXPECT_TRUE(fs::exists(dir_ / "out/good.jpg"));
  EXPECT_TRUE(HiddenFiles(dir_ / "out").empty());

  // Copied rather than decoded (no pixel change, with and without an Exif change): the same.
  for (const bool exif : {false, true}) {
    // Without --resize the good JPEG goes out unchanged, yet the cut one must still be found
    // damaged and fail.
    SCOPED_TRACE(exif ? "copy and Exif" : "copy");
    fs::remove_all(dir_ / "out");
    std::vector<std::string> args = {"-o", Out(), jpeg.string(), good.string()};
    // An Exif option sends the files through the Exif-only path instead of a plain copy.
    if (exif) args.insert(args.begin(), "--exif-author=Ann");
    const CliRun copy = Process(args);
    EXPECT_EQ(copy.status, 1);
    EXPECT_EQ(RowStatuses(copy.out).at(jpeg.string()), "Error.") << copy.out;
    EXPECT_NE(
        copy.err.find(program + jpeg.string() + ": damaged picture: premature end of JPEG data\n"),
        std::string::npos)
        << copy.err;
    EXPECT_FALSE(fs::exists(dir_ / "out" / "cut_jpeg.jpg"));
    EXPECT_EQ(RowStatuses(copy.out).at(good.string()), "OK") << copy.out;
    // On the plain path the good output is byte-identical to its input.
    if (!exif) {
      EXPECT_EQ(testsupport::ReadFileBytes(dir_ / "out/good.jpg"),
                testsupport::ReadFileBytes(good));
    }
  }
}

TEST_F(ProcessCommand, InterruptLeavesOnlyCompleteOutputs) {
  REQUIRE_TOOL("exiftool");
  fs::create_directories(dir_ / "in");
  std::vector<std::string> args = {
      "--defaults",       "-o",        Out(),           "--resize", "800x800",
      "--watermark-text", "Quillmark", "--exif-author", "Ann"};
  // 200 inputs are far more than can finish before the interrupt, so a canceled run leaves only
  // part of the set.
  for (int i = 0; i < 200; ++i) {
    const std::string name = "in/p" + std::to_string(i) + ".jpg";
    args.push_back(
        Copy("jpeg-makernotes/nikon-type2/nikon-coolpix-4300_DSCN0869.jpg", name).string());
  }
  for (const int interrupts : {1, 2}) {
    SCOPED_TRACE(std::to_string(interrupts) + " interrupts");
    fs::remove_all(dir_ / "out");
    const pid_t pid = StartProcess(args, dir_ / "stdout.txt", dir_ / "stderr.txt");
    ASSERT_GT(pid, 0);
    // Interrupt once some outputs exist.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Counts the finished outputs, skipping dot files still being written. `ec` keeps a folder
    // that does not exist yet from throwing.
    auto count = [&] {
      int finished = 0;
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(dir_ / "out", ec))
        finished += entry.path().filename().string().front() != '.';
      return finished;
    };
    // Waits up to 60 seconds for six outputs, polling every 5 ms.
    while (count() < 6 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Ctrl-C; the second time at once a second interrupt (a different signal, so that the two
    // cannot merge into one pending signal), which ends the process without waiting for the
    // cancel.
    kill(pid, SIGINT);
    if (interrupts == 2) kill(pid, SIGTERM);
    // Either way the process ends with status 130.
    EXPECT_EQ(WaitFor(pid), 130) << ReadText(dir_ / "stdout.txt") << ReadText(dir_ / "stderr.txt");
    EXPECT_TRUE(HiddenFiles(dir_ / "out").empty());
    int outputs = 0;
    for (const auto& entry : fs::directory_iterator(dir_ / "out")) {
      ++outputs;
      gfx::Bitmap32 bitmap;
      EXPECT_TRUE(imageio::DecodeImageFile(entry.path().string(), bitmap)) << entry.path();
      // Every file present is whole: it decodes, and its longer side is the 800 of the fit.
      EXPECT_EQ(std::max(bitmap.Width(), bitmap.Height()), 800) << entry.path();
    }
    // At least the six that were seen, and fewer than all 200.
    EXPECT_GE(outputs, 6);
    EXPECT_LT(outputs, 200);
    // Each output has its Exif data too: a job is never cut between the picture and its Exif.
    std::string authors;
    // With -q, exiftool prints one line per file that has the tag. The folder argument covers
    // every output.
    testsupport::RunCommand("exiftool -q -s -s -s -XPAuthor " + ShellQuote(Out()), &authors);
    EXPECT_EQ(std::count(authors.begin(), authors.end(), '\n'), outputs) << authors;
    if (interrupts == 1) {
      // A single interrupt lets the batch cancel cleanly and print its summary.
      EXPECT_NE(ReadText(dir_ / "stdout.txt").find("Processing canceled."), std::string::npos);
      // The summary counts what is on disk.
      EXPECT_NE(ReadText(dir_ / "stdout.txt").find(" files: " + std::to_string(outputs) + " OK, "),
                std::string::npos)
          << ReadText(dir_ / "stdout.txt");
    } else {
      // A second signal prints its message on standard error.
      EXPECT_NE(ReadText(dir_ / "stderr.txt").find("stopping at once"), std::string::npos);
    }
  }
}

// A level-9 PNG of a camera photo takes far longer to encode than to cancel: Ctrl-C (and a
// second one at once) must stop the encoder in the middle and leave no temporary file.
TEST_F(ProcessCommand, InterruptStopsAPngEncodeInTheMiddle) {
  const fs::path input = Copy("large/kodak-easyshare-z981_102_0009.jpg", "in/photo.jpg");
  for (const int interrupts : {1, 2}) {
    SCOPED_TRACE(std::to_string(interrupts) + " interrupts");
    fs::remove_all(dir_ / "out");
    // --png-best makes the one PNG encode long enough to interrupt partway through.
    const pid_t pid =
        StartProcess({"--defaults", "-o", Out(), "--format", "png", "--png-best", input.string()},
                     dir_ / "stdout.txt", dir_ / "stderr.txt");
    ASSERT_GT(pid, 0);
    // The encoder's temporary file shows that the encode has begun.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Polls for up to 120 seconds for the encoder's dot file.
    while (HiddenFiles(dir_ / "out").empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(HiddenFiles(dir_ / "out").empty()) << ReadText(dir_ / "stderr.txt");
    kill(pid, SIGINT);
    if (interrupts == 2) kill(pid, SIGTERM);
    EXPECT_EQ(WaitFor(pid), 130) << ReadText(dir_ / "stdout.txt") << ReadText(dir_ / "stderr.txt");
    EXPECT_TRUE(HiddenFiles(dir_ / "out").empty());
    EXPECT_FALSE(fs::exists(dir_ / "out/photo.png")) << "the encode ran to its end";
    if (interrupts == 1) {
      // The summary counts the one input as not processed.
      EXPECT_NE(ReadText(dir_ / "stdout.txt")
                    .find("Processing canceled. 1 files: 0 OK, 0 failed, 0 with EXIF errors, 0 "
                          "kept, 1 not processed"),
                std::string::npos)
          << ReadText(dir_ / "stdout.txt");
    }
  }
}

// --json: one object per file on standard output, valid JSON line by line, the lines for people
// on standard error; a script picks the failed files from it and runs them again.
TEST_F(ProcessCommand, JsonLinesLetAScriptRerunTheFailedFiles) {
  REQUIRE_TOOL("python3");
  const fs::path good = Copy("orientation/Landscape_1.jpg", "in/good.jpg");
  // The quotes in the name check that JSON strings are escaped.
  const fs::path kept = Copy("orientation/Landscape_3.jpg", "in/kept \"quoted\".jpg");
  const fs::path broken = dir_ / "in/broken.jpg";
  testsupport::WriteFileBytes(broken, {'n', 'o', 'p', 'e'});
  const fs::path missing = dir_ / "in/missing.jpg";
  fs::create_directories(dir_ / "out");
  // An existing output under --overwrite keep, so this input's row reads "kept".
  testsupport::WriteFileBytes(dir_ / "out" / kept.filename(), {'o', 'l', 'd'});
  const CliRun run = Process({"--json", "--overwrite", "keep", "-o", Out(), "--resize", "300x300",
                              good.string(), kept.string(), broken.string(), missing.string()});
  // Two failed inputs make the run fail with status 1.
  EXPECT_EQ(run.status, 1);
  // Standard output is saved, so shell and Python can read it line by line.
  testsupport::WriteFileBytes(dir_ / "run.json", {run.out.begin(), run.out.end()});

  // Every line is a JSON object of its own.
  std::string checked;
  // Each line goes separately to python3's json.tool. A line that is not valid JSON ends the loop
  // with 1, and each valid line adds "ok".
  EXPECT_EQ(testsupport::RunCommand("while IFS= read -r line; do printf '%s\\n' \"$line\" | "
                                    "python3 -m json.tool >/dev/null || exit 1; echo ok; done < " +
                                        ShellQuote((dir_ / "run.json").string()),
                                    &checked),
            0)
      << run.out;
  // Exactly four lines, one per input.
  EXPECT_EQ(checked, "ok\nok\nok\nok\n") << run.out;

  // The script asserts that each row has exactly these seven keys. It prints status, input,
  // whether old and new sizes are present, and whether a reason is given, separated by |. The sort
  // makes the row order irrelevant.
  const std::string script =
      "import json, sys\n"
      "rows = [json.loads(line) for line in open(sys.argv[1])]\n"
      "by_input = {row['input']: row for row in rows}\n"
      "for row in rows:\n"
      "    assert set(row) == {'input', 'output', 'status', 'reason', 'warning', 'old_size',\n"
      "                        'new_size'}, row\n"
      "    print(row['status'], row['input'], row['old_size'] is not None,\n"
      "          row['new_size'] is not None, bool(row['reason']), sep='|')\n";
  testsupport::WriteFileBytes(dir_ / "check.py", {script.begin(), script.end()});
  std::string table;
  ASSERT_EQ(testsupport::RunCommand("python3 " + ShellQuote((dir_ / "check.py").string()) + " " +
                                        ShellQuote((dir_ / "run.json").string()) + " | sort",
                                    &table),
            0);
  // The broken file has an old size but no new one. The missing file has neither. The kept file
  // reports no sizes and no reason.
  const std::vector<std::string> expected = {
      "error|" + broken.string() + "|True|False|True",
      "error|" + missing.string() + "|False|False|True",
      "kept|" + kept.string() + "|False|False|False",
      "ok|" + good.string() + "|True|True|False",
  };
  std::string expected_table;
  for (const std::string& line : expected)
    expected_table += line + "\n";
  EXPECT_EQ(table, expected_table);
  // The people's lines went to standard error.
  EXPECT_NE(run.err.find("OK          " + good.string()), std::string::npos) << run.err;
  // In --json mode the rows for people go to standard error, in the same 12-column layout.
  EXPECT_NE(run.err.find("Done. 4 files: 1 OK, 2 failed"), std::string::npos) << run.err;

  // The script's way: fix the failed files and run only those again.
  fs::copy_file(TestFile("orientation/Landscape_6.jpg"), broken,
                fs::copy_options::overwrite_existing);
  // Both failed inputs now hold readable photos.
  fs::copy_file(TestFile("orientation/Landscape_8.jpg"), missing);
  std::string failed;
  // Prints the inputs whose status is error or exif-error in the saved JSON.
  testsupport::RunCommand(
      "python3 -c " +
          ShellQuote(
              "import json, sys\nfor line in open(sys.argv[1]):\n    row = json.loads(line)\n"
              "    if row['status'] in ('error', 'exif-error'): print(row['input'])\n") +
          " " + ShellQuote((dir_ / "run.json").string()),
      &failed);
  std::vector<std::string> again = {"--json", "-o", Out(), "--resize", "300x300"};
  std::istringstream lines(failed);
  for (std::string line; std::getline(lines, line);)
    again.push_back(line);
  // Five options plus the two failed inputs.
  ASSERT_EQ(again.size(), 7u) << failed;
  const CliRun rerun = Process(again);
  EXPECT_EQ(rerun.status, 0) << rerun.err;
  // Two JSON lines, one per rerun file, and neither reports an error.
  EXPECT_EQ(std::count(rerun.out.begin(), rerun.out.end(), '\n'), 2) << rerun.out;
  EXPECT_EQ(rerun.out.find("\"status\": \"error\""), std::string::npos) << rerun.out;
  EXPECT_TRUE(fs::exists(dir_ / "out/broken.jpg"));
  EXPECT_TRUE(fs::exists(dir_ / "out/missing.jpg"));
}

// -r expands folders into their visible pictures; --files-from adds the names of a list, from a
// file or standard input, one per line or NUL-separated.
TEST_F(ProcessCommand, InputsFromFoldersAndLists) {
  // The visible pictures are one.jpg and sub/two.jpg. three.jpg sits in a hidden folder, .four.jpg
  // is a hidden file, and notes.txt is no picture.
  Copy("orientation/Landscape_1.jpg", "tree/one.jpg");
  Copy("orientation/Landscape_2.jpg", "tree/sub/two.jpg");
  Copy("orientation/Landscape_3.jpg", "tree/.hidden/three.jpg");
  Copy("orientation/Landscape_4.jpg", "tree/sub/.four.jpg");
  testsupport::WriteFileBytes(dir_ / "tree/sub/notes.txt", {'h', 'i'});
  // Returns the names in the output folder, then removes the folder for the next run. `ec` covers
  // a folder that was never made.
  const auto outputs = [&] {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir_ / "out", ec))
      names.insert(entry.path().filename().string());
    fs::remove_all(dir_ / "out");
    return names;
  };
  const std::set<std::string> both = {"one.jpg", "two.jpg"};

  CliRun run = Process({"-o", Out(), "-r", (dir_ / "tree").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(outputs(), both);
  // Without -r a folder is a file that fails.
  run = Process({"-o", Out(), (dir_ / "tree").string()});
  // Without -r the folder is taken as an input file, which fails with status 1.
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("is a folder"), std::string::npos) << run.err;
  // Clears whatever the failing run wrote.
  outputs();

  const std::string lines =
      (dir_ / "tree/one.jpg").string() + "\n" + (dir_ / "tree/sub/two.jpg").string() + "\n";
  testsupport::WriteFileBytes(dir_ / "list.txt", {lines.begin(), lines.end()});
  run = Process({"-o", Out(), "--files-from", (dir_ / "list.txt").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(outputs(), both);

  // Standard input, NUL-separated.
  std::string out;
  // The list is piped through the shell, so --files-from - reads standard input and -0 splits it
  // at NUL bytes. 2>&1 folds errors into `out` for the failure message.
  const int status = testsupport::RunCommand(
      "printf '%s\\0%s\\0' " + ShellQuote((dir_ / "tree/one.jpg").string()) + " " +
          ShellQuote((dir_ / "tree/sub/two.jpg").string()) + " | " +
          ShellQuote(testsupport::CliPath().string()) + " process --defaults -o " +
          ShellQuote(Out()) + " --files-from - -0 2>&1",
      &out);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(outputs(), both);

  run = Process({"-o", Out(), "--files-from", (dir_ / "none.txt").string()});
  // A missing list file is a usage error with the system's reason, and nothing else on standard
  // error.
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "quillmark-cli: --files-from: " + (dir_ / "none.txt").string() +
                         ": No such file or directory\n");
  testsupport::WriteFileBytes(dir_ / "empty.txt", {});
  run = Process({"-o", Out(), "--files-from", (dir_ / "empty.txt").string()});
  // An empty list is a usage error. A folder without pictures under -r instead fails the run with
  // status 1.
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("no input file in the list"), std::string::npos) << run.err;
  fs::create_directories(dir_ / "bare");
  run = Process({"-o", Out(), "-r", (dir_ / "bare").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("no picture files found"), std::string::npos) << run.err;
}

TEST_F(ProcessCommand, TerminalShowsALiveLine) {
  std::vector<std::string> args = {"--defaults", "-o", Out(), "--resize", "200x200"};
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
    args.push_back(Copy("jpeg-makernotes/other/sanyo-sr6.jpg", std::string("in/") + name).string());
  const CliRun run = RunInTerminal(args, {});
  EXPECT_EQ(run.status, 0) << run.out;
  // "\r\x1b[K" returns to the start of the line and erases it before the bracketed live line is
  // drawn again.
  EXPECT_NE(run.out.find("\r\x1b[K["), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("3/3"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("storage -"), std::string::npos) << run.out;
  // args[5] is the first input, after --defaults, -o, the folder, --resize and 200x200.
  EXPECT_NE(run.out.find("OK          " + args[5]), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Done. 3 files: 3 OK"), std::string::npos) << run.out;
}

TEST_F(ProcessCommand, StartsFromTheWindowsSettings) {
  const fs::path input = Copy("jpeg-makernotes/other/sanyo-sr6.jpg", "in/a.jpg");
  // The window's settings file, under a data folder of our own.
  const fs::path data = dir_ / "data";
  // The settings file is found under XDG_DATA_HOME, which the runs below set in the child's
  // environment.
  const fs::path ini = data / "Tarnwick" / "Quillmark" / "quillmark.ini";
  fs::create_directories(ini.parent_path());
  // Starts from the default profile, then sets an output folder, a 100 × 100 resize and PNG
  // output.
  core::TBatchProfile profile = core::DefaultBatchProfile();
  profile.EditOutputFolder = (dir_ / "from-window").string();
  profile.CheckBoxResizeImages = true;
  profile.SpinEditResizeWidth = 100;
  profile.SpinEditResizeHeight = 100;
  profile.RadioButtonOutputJPEG = false;
  profile.RadioButtonPNG = true;
  core::SaveBatchProfile(ini.string(), profile);

  // No --defaults and no options: everything comes from the file.
  CliRun run = Process({input.string()}, false, {"XDG_DATA_HOME=" + data.string()});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(Decode(dir_ / "from-window" / "a.png").Width(), 100);
  // The folder came from the settings file, so the run says which one it is.
  EXPECT_EQ(run.out.rfind("Output folder: " + (dir_ / "from-window").string() + " (from " +
                              ini.string() + ")\n",
                          0),
            0u)
      << run.out;
  // Options change the settings for this run only.
  run = Process({"--resize", "50x50", "--format", "jpeg", input.string()}, false,
                {"XDG_DATA_HOME=" + data.string()});
  // The options override the file's resize and format for this run.
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(Decode(dir_ / "from-window" / "a.jpg").Width(), 50);
  // The file is unchanged: options do not write back.
  EXPECT_EQ(core::LoadBatchProfile(ini.string()), profile);
  // Another settings file, or none.
  run = Process({"--settings", ini.string(), "-o", Out(), input.string()}, false);
  // --settings names the file directly, without XDG_DATA_HOME.
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out.find("Output folder:"), std::string::npos) << "named with -o";
  EXPECT_EQ(Decode(dir_ / "out" / "a.png").Width(), 100);
  // --defaults ignores the file even though XDG_DATA_HOME finds it, so the output is a JPEG at the
  // input's width of 640.
  run = Process({"-o", Out(), input.string()}, true, {"XDG_DATA_HOME=" + data.string()});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(Decode(dir_ / "out" / "a.jpg").Width(), 640);
  // Without a settings file the built-in options serve, and reading creates no folder.
  const fs::path fresh = dir_ / "fresh";
  fs::create_directory(fresh);
  // This data folder holds no settings file, so the built-in options apply.
  run = Process({"-o", Out(), "--overwrite", "all", input.string()}, false,
                {"XDG_DATA_HOME=" + fresh.string()});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  // Looking for the missing settings file created nothing under the data folder.
  EXPECT_TRUE(fs::is_empty(fresh));
}

// A settings file with the watermark's sizes relative to the picture and a margin (as the window
// writes them) gives what the same options on the command line give.
TEST_F(ProcessCommand, SettingsFileWithRelativeSizesAndMarginMatchesTheOptions) {
  const fs::path input = Copy("orientation/Landscape_1.jpg", "in/a.jpg");
  const std::string logo = TestFile("other-formats/png-rgba-logo_pil123rgba.png").string();
  core::TBatchProfile text = core::DefaultBatchProfile();
  text.CheckBoxResizeImages = true;
  text.SpinEditResizeWidth = 600;
  text.SpinEditResizeHeight = 600;
  text.RadioButtonOutputJPEG = false;
  text.RadioButtonPNG = true;
  text.CheckBoxPNGBestCompression = false;
  text.CheckBoxWatermark = true;
  text.EditWaterMarkText = "Hg";
  text.WatermarkFontName = "DejaVu Sans";
  text.WatermarkFontColor = 0x000000;
  text.CheckBoxWatermarkShadow = false;
  text.CheckBoxWatermarkSizeRelative = true;
  text.SpinEditWatermarkSizePercent = 5;
  text.WatermarkMarginRelative = true;
  text.SpinEditWatermarkMarginPercent = 2;
  // The picture profile starts as a copy of the text one, then switches to a top-left logo at 25 %
  // of the width with a 10-pixel margin.
  core::TBatchProfile picture = text;
  picture.RadioButtonWaterMarkText = false;
  picture.RadioButtonWatermarkImage = true;
  picture.EditWaterMarkImage = logo;
  picture.ComboBoxWatermarkPosition = core::wpTopLeft;
  picture.CheckBoxWatermarkImageScale = true;
  picture.SpinEditWatermarkImageScalePercent = 25;
  picture.WatermarkMarginRelative = false;
  picture.SpinEditWatermarkMargin = 10;
  // Options that match the resize, PNG and compression settings both profiles share.
  const std::vector<std::string> common = {"--resize", "600x600", "--format", "png",
                                           "--no-png-best"};
  const struct {
    const char* name;
    core::TBatchProfile profile;
    std::vector<std::string> options;
  } cases[] = {
      {"text",
       text,
       {"--watermark-text", "Hg", "--font", "DejaVu Sans", "--font-color", "black", "--no-shadow",
        "--font-size", "5%", "--margin", "2%"}},
      {"picture",
       picture,
       {"--watermark-image", logo, "--position", "Top Left", "--watermark-scale", "25%", "--margin",
        "10"}},
  };
  const fs::path ini = dir_ / "quillmark.ini";
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::SaveBatchProfile(ini.string(), c.profile);
    const std::string from_file = (dir_ / ("file" + std::to_string(n))).string();
    // The settings-file run writes into file<n>, and the same job from options writes into
    // options<n>.
    CliRun run = Process({"--settings", ini.string(), "-o", from_file, input.string()}, false);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::vector<std::string> arguments = common;
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const std::string from_options = (dir_ / ("options" + std::to_string(n++))).string();
    arguments.insert(arguments.end(), {"-o", from_options, input.string()});
    run = Process(arguments);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const gfx::Bitmap32 a = Decode(fs::path(from_file) / "a.png");
    const gfx::Bitmap32 b = Decode(fs::path(from_options) / "a.png");
    ASSERT_EQ(a.Width(), 600);
    ASSERT_EQ(a.Height(), 400);
    ASSERT_EQ(b.Width(), 600);
    // memcmp compares every byte of both 600 × 400 bitmaps, so the results must be pixel for pixel
    // identical.
    EXPECT_EQ(std::memcmp(a.Bits(), b.Bits(), a.PixelCount() * 4), 0);
  }
  // The plain picture: the text sits a margin of 2 % of 400 (8 pixels) and its 3 pixels from the
  // bottom right corner, about 5 % of 400 high.
  const std::string plain = (dir_ / "plain").string();
  // The same resize and format without a watermark, as the baseline for measuring where the text
  // landed.
  ASSERT_EQ(Process({"--resize", "600x600", "--format", "png", "--no-png-best", "-o", plain,
                     input.string()})
                .status,
            0);
  const gfx::Bitmap32 without = Decode(fs::path(plain) / "a.png");
  const gfx::Bitmap32 with = Decode(dir_ / "file0" / "a.png");
  // The bounding box of the differences, built the same way as in ChangedPixels.
  int left = 600, top = 400, right = -1, bottom = -1;
  for (int y = 0; y < 400; ++y) {
    for (int x = 0; x < 600; ++x) {
      if (with.Pixel(x, y) == without.Pixel(x, y)) continue;
      left = std::min(left, x);
      top = std::min(top, y);
      right = std::max(right, x);
      bottom = std::max(bottom, y);
    }
  }
  // A margin of 8 and the 3-pixel inset: ink no further right than 589 and no lower than 389.
  EXPECT_LE(right, 600 - 3 - 8);
  EXPECT_LE(bottom, 400 - 3 - 8);
  // The ink must also reach within 5 pixels of the right limit, beyond column 584.
  EXPECT_GT(right, 600 - 3 - 8 - 5);
  // 5 % of 400 is 20 rows, give or take 3 for the ink of "Hg".
  EXPECT_NEAR(bottom - top + 1, 20, 3);
  // Two short letters stay near the corner, with their left edge beyond column 500.
  EXPECT_GT(left, 500);
}

TEST_F(ProcessCommand, DryRunPlansWithoutWriting) {
  const fs::path a = Copy("jpeg-makernotes/other/sanyo-sr6.jpg", "in/a.jpg");
  const fs::path b = Copy("jpeg-makernotes/other/sanyo-sr6.jpg", "in/b.jpg");
  fs::create_directories(dir_ / "out");
  // An existing b.png, so the plan reports it as existing.
  testsupport::WriteFileBytes(dir_ / "out" / "b.png", {'o', 'l', 'd'});
  // Each row states whether its output would be new or already exists.
  const CliRun run = Process({"-o", Out(), "--format", "png", "--dry-run", a.string(), b.string()});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find(a.string() + " -> " + Out() + "/a.png  (new)"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find(b.string() + " -> " + Out() + "/b.png  (exists)"), std::string::npos)
      << run.out;
  // A dry run writes nothing.
  EXPECT_FALSE(fs::exists(dir_ / "out" / "a.png"));

  // The standing answer of --overwrite, and two rows that write one file.
  const CliRun kept = Process(
      {"-o", Out(), "--format", "png", "--overwrite", "keep", "--dry-run", a.string(), b.string()});
  // The standing answer of --overwrite shows in the row.
  EXPECT_NE(kept.out.find(b.string() + " -> " + Out() + "/b.png  (exists, kept)"),
            std::string::npos)
      << kept.out;
  const CliRun same = Process(
      {"-o", Out(), "--format", "png", "--rename", "same", "--dry-run", a.string(), b.string()});
  // With --rename same both inputs map to same.png, and the second row names the first input as
  // the file with the same output.
  EXPECT_NE(same.out.find(b.string() + " -> " + Out() + "/same.png  (new, also the output of " +
                          a.string() + ")"),
            std::string::npos)
      << same.out;
  // b.png still has its 3 bytes, and same.png was never made.
  EXPECT_EQ(fs::file_size(dir_ / "out" / "b.png"), 3u);
  EXPECT_FALSE(fs::exists(dir_ / "out" / "same.png"));
}

// The settings a dry run would use are printed once, whatever mix of settings file and options
// gave them; an input the batch could not read is marked with its reason and fails the run.
TEST_F(ProcessCommand, DryRunShowsTheSettingsAndMarksUnreadableInputs) {
  const fs::path a = Copy("jpeg-makernotes/other/sanyo-sr6.jpg", "in/a.jpg");
  fs::create_directories(dir_ / "in" / "folder.jpg");
  const std::string missing = (dir_ / "in" / "missing.jpg").string();
  const std::string folder = (dir_ / "in" / "folder.jpg").string();
  // Almost every option at once, so every settings line shows a set value. The missing input and
  // the folder input cannot be read.
  const CliRun run = Process({"-o",
                              Out(),
                              "--format",
                              "tiff",
                              "--tiff-compression",
                              "deflate",
                              "--resize",
                              "800x600",
                              "--resampler",
                              "Mitchell",
                              "--fast",
                              "--orient",
                              "exif",
                              "--exif-copyright=(c) Ann",
                              "--exif-title=",
                              "--watermark-text=Hi",
                              "--font=DejaVu Sans",
                              "--font-size=24",
                              "--font-color=#FF8000",
                              "--position=Center",
                              "--opacity=128",
                              "--rename={o}_{n}",
                              "--start=7",
                              "--dry-run",
                              a.string(),
                              missing,
                              folder});
  // Unreadable inputs fail the run with status 1, even in a dry run.
  EXPECT_EQ(run.status, 1) << run.err;
  // The settings block before the first row must match exactly. "with shadow" appears because
  // --no-shadow is not given, and the empty --exif-title= shows as "title removed".
  EXPECT_EQ(run.out.substr(0, run.out.find(a.string())),
            "Settings:\n"
            "  output folder: " +
                Out() +
                "\n"
                "  format: tiff, deflate compression\n"
                "  orientation: by each file's EXIF orientation\n"
                "  resize: to fit 800x600 with Mitchell, fast JPEG decoding\n"
                "  exif: copyright '(c) Ann', title removed\n"
                "  watermark: text 'Hi' in DejaVu Sans 24 pt #FF8000 with shadow, Center, "
                "offset 0,0, opacity 128\n"
                "  rename: '{o}_{n}', numbers from 7\n");
  // Numbers start at 7 and are padded to four digits. The unreadable inputs still take 8 and 9.
  EXPECT_NE(run.out.find(a.string() + " -> " + Out() + "/a_0007.tiff  (new)\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find(missing + " -> " + Out() +
                         "/missing_0008.tiff  (unreadable: No such file or directory)\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(
      run.out.find(folder + " -> " + Out() + "/folder_0009.tiff  (unreadable: Is a directory)"),
      std::string::npos)
      << run.out;
  // Not even the output folder is created.
  EXPECT_FALSE(fs::exists(dir_ / "out"));

  // Sizes that follow the picture, and a margin.
  const CliRun relative =
      Process({"-o", Out(), "--watermark-text=Hi", "--font=DejaVu Sans", "--font-size=3%",
               "--font-color=navy", "--margin=1.5%", "--dry-run", a.string()});
  // The relative size and margin print as shares of the shorter side, and the named colour as hex.
  // Position and opacity fall back to Bottom Right and 255.
  EXPECT_EQ(relative.status, 0) << relative.err;
  EXPECT_NE(relative.out.find("  watermark: text 'Hi' in DejaVu Sans 3% of the shorter side "
                              "#000080 with shadow, Bottom Right, margin 1.5% of the shorter "
                              "side, offset 0,0, opacity 255\n"),
            std::string::npos)
      << relative.out;
  // A pixel margin prints with "px", and the scale as a share of the width.
  const CliRun scaled = Process({"-o", Out(), "--watermark-image=logo.png",
                                 "--watermark-scale=12.5%", "--margin=9", "--dry-run", a.string()});
  EXPECT_NE(scaled.out.find("  watermark: picture logo.png at 12.5% of the width, Bottom Right, "
                            "margin 9 px, offset 0,0, opacity 255\n"),
            std::string::npos)
      << scaled.out;

  // Nothing set: every line says so.
  const CliRun plain = Process({"-o", Out(), "--dry-run", a.string()});
  // With nothing set each line prints its default: JPEG at quality 99, and everything else off or
  // unchanged.
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_NE(plain.out.find("  format: jpeg, quality 99\n  orientation: unchanged (the EXIF "
                           "orientation is kept)\n  resize: off\n"
                           "  exif: unchanged\n  watermark: off\n  rename: off\n"),
            std::string::npos)
      << plain.out;
}

}  // namespace
