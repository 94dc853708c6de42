// quillmark-cli given a FIFO without a writer, a socket, a folder and a device in place of
// pictures: every command says why each one cannot be read, at once, and does the rest.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gfx/bitmap32.h"
#include "imageio/freeimage_guard.h"
#include "imageio/freeimage_loader.h"
#include "tests/support/special_inputs.h"
#include "tests/support/testdata.h"

// The fixture starts quillmark-cli with posix_spawn, which needs the current environment passed to
// it explicitly. The tests then search the run's exit status, stdout and stderr for a message
// about each special input, and check that the readable JPEG is still handled.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Reads a captured output file whole and returns its bytes as text, so the tests can search stdout
// and stderr with find.
std::string ReadText(const fs::path& path) {
  const std::vector<unsigned char> bytes = testsupport::ReadFileBytes(path);
  return {bytes.begin(), bytes.end()};
}

class SpecialInputs : public ::testing::Test {
 protected:
  // Skips every test when FreeImage cannot be loaded. Otherwise it writes a 64 × 48 single-colour
  // JPEG at quality 90, the one readable input each command must still handle beside the special
  // ones.
  void SetUp() override {
    if (!freeimage_.Loaded()) GTEST_SKIP() << "FreeImage is not available";
    gfx::Bitmap32 picture(64, 48);
    picture.Clear(gfx::MakeColor32(200, 100, 50));
    ASSERT_TRUE(imageio::EncodeImageFile(picture, good_.string(), imageio::fifJPEG, 90));
  }

  // quillmark-cli ARGUMENTS without a terminal. A program still running at the deadline (stuck
  // in opening a FIFO, which no signal but SIGKILL ends) is killed; its status is then -1.
  testsupport::CommandResult Run(std::vector<std::string> arguments) {
    // The CLI path becomes argv[0], and posix_spawn is also given that string as the program to
    // start.
    arguments.insert(arguments.begin(), testsupport::CliPath().string());
    std::vector<char*> argv;
    // data() gives a writable char* into each string; arguments outlives the spawn, so these
    // pointers stay valid for it.
    for (std::string& argument : arguments)
      argv.push_back(argument.data());
    argv.push_back(nullptr);
    const fs::path out = dir_ / "stdout.txt";
    const fs::path err = dir_ / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input comes from /dev/null, so the child never waits on a terminal. Stdout and
    // stderr go to files that are truncated on each run, so one run's output never mixes with the
    // last.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    testsupport::CommandResult run;
    // If spawning fails, the result is returned as default-constructed and no output file is read.
    if (spawned != 0) return run;
    const auto deadline = std::chrono::steady_clock::now() + testsupport::kHangDeadline;
    int status = 0;
    // Polls every 10 ms instead of blocking in waitpid, so a child stuck opening a FIFO is noticed
    // once kHangDeadline passes.
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        // Reaps the killed child so no zombie is left. Its output files are not read; err holds
        // only the deadline text.
        waitpid(pid, &status, 0);
        run.err = "still running after the deadline\n";
        return run;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A normal exit gives its exit code. A death by signal becomes 128 plus the signal number, as
    // a shell reports it: SIGSEGV (11) gives 139.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = ReadText(out);
    run.err = ReadText(err);
    return run;
  }

  // The special inputs, then the good picture.
  std::vector<std::string> Inputs() const {
    std::vector<std::string> names;
    for (const testsupport::SpecialInput& input : special_.all())
      names.push_back(input.path.string());
    // With the good picture last, its success shows that failures on every earlier input did not
    // stop the command.
    names.push_back(good_.string());
    return names;
  }

  // The reason as the commands that have always used the system's words give it.
  static std::string SystemReason(const testsupport::SpecialInput& input) {
    // Only a directory's reason is replaced, by the system text for EISDIR; every other kind keeps
    // the reason stored with the input.
    return input.error == EISDIR ? "Is a directory" : input.reason;
  }

  imageio::FreeImageGuard freeimage_;
  testsupport::ScratchDir dir_;
  // Built from dir_'s path, so dir_ must be declared above; members are initialised in declaration
  // order, and good_ and out_ rely on this too.
  testsupport::SpecialInputs special_{dir_.path()};
  const fs::path good_ = dir_ / "good.jpg";
  const std::string out_ = (dir_ / "out").string();
};

TEST_F(SpecialInputs, ProcessFailsTheirRowsAndWritesTheRest) {
  // One pass copies files unchanged and one re-encodes them through --resize; both must report the
  // same open errors.
  for (const bool resize : {false, true}) {
    SCOPED_TRACE(resize ? "re-encoded" : "copied");
    std::vector<std::string> args = {"process", "--defaults", "-o", out_, "--overwrite", "all"};
    if (resize) args.insert(args.end(), {"--resize", "32x32"});
    for (const std::string& input : Inputs())
      args.push_back(input);
    const testsupport::CommandResult run = Run(args);
    // Status 1 means the run finished with failures; a killed run instead leaves the default
    // status, and its deadline text in err is printed.
    ASSERT_EQ(run.status, 1) << run.err;
    for (const testsupport::SpecialInput& input : special_.all()) {
      SCOPED_TRACE(input.kind);
      EXPECT_NE(run.err.find("quillmark-cli: " + input.path.string() +
                             ": cannot open file: " + input.reason + "\n"),
                std::string::npos)
          << run.err;
    }
    // The totals are the special inputs, four here, plus the good picture.
    EXPECT_NE(run.out.find("Done. 5 files: 1 OK, 4 failed"), std::string::npos) << run.out;
    EXPECT_TRUE(fs::exists(fs::path(out_) / "good.jpg"));
    // Removing the output folder lets the resized pass start without an existing good.jpg.
    fs::remove_all(out_);
  }
}

TEST_F(SpecialInputs, ADryRunNamesThemUnreadable) {
  std::vector<std::string> args = {"process", "--defaults", "-o", out_, "--dry-run"};
  for (const std::string& input : Inputs())
    args.push_back(input);
  const testsupport::CommandResult run = Run(args);
  ASSERT_EQ(run.status, 1) << run.err;
  for (const testsupport::SpecialInput& input : special_.all()) {
    SCOPED_TRACE(input.kind);
    // Each planned target keeps the input's stem with a .jpg extension: a stem x maps to
    // out_/x.jpg, then two spaces and the status in parentheses.
    const std::string output =
        out_ + "/" + input.path.stem().string() + ".jpg  (unreadable: " + SystemReason(input) + ")";
    EXPECT_NE(run.out.find(input.path.string() + " -> " + output + "\n"), std::string::npos)
        << run.out;
  }
  EXPECT_NE(run.out.find(good_.string() + " -> " + out_ + "/good.jpg  (new)\n"), std::string::npos)
      << run.out;
  // A dry run must create nothing, not even the output folder.
  EXPECT_FALSE(fs::exists(out_));
}

TEST_F(SpecialInputs, InfoConvertAndPreviewSayWhy) {
  std::vector<std::string> args = {"info"};
  for (const std::string& input : Inputs())
    args.push_back(input);
  const testsupport::CommandResult info = Run(args);
  // info prints a header for the readable picture on stdout and a cannot-read line for each
  // special input on stderr, yet still exits 1.
  EXPECT_EQ(info.status, 1) << info.err;
  EXPECT_NE(info.out.find("==> " + good_.string() + " <=="), std::string::npos) << info.out;
  for (const testsupport::SpecialInput& input : special_.all()) {
    SCOPED_TRACE(input.kind);
    EXPECT_NE(info.err.find("quillmark-cli: cannot read " + input.path.string() + ": " +
                            SystemReason(input) + "\n"),
              std::string::npos)
        << info.err;
    const std::string name = input.path.string();
    // convert and preview run on one input at a time, so their stderr is compared whole. They
    // report the stored reason unchanged, unlike info and the dry run, which use SystemReason.
    const testsupport::CommandResult convert = Run({"convert", name, out_ + ".png"});
    EXPECT_EQ(convert.status, 1);
    EXPECT_EQ(convert.err, "quillmark-cli: cannot convert " + name + ": " + input.reason + "\n");
    const testsupport::CommandResult preview = Run({"preview", "-o", out_ + ".png", name});
    EXPECT_EQ(preview.status, 1);
    EXPECT_EQ(preview.err, "quillmark-cli: cannot preview " + name + ": " + input.reason + "\n");
  }
  // No failing convert or preview may leave a partial output picture behind.
  EXPECT_FALSE(fs::exists(out_ + ".png"));
}

// The folder's listing takes regular files only; the rest must not hold it up either.
TEST_F(SpecialInputs, ThumbsOfTheirFolderListOnlyThePicture) {
  // The listed folder also holds stdout.txt and stderr.txt, which Run creates before spawning;
  // they are regular files but not pictures, so only good.jpg is listed, and the special entries
  // must not stall the run past the deadline.
  const testsupport::CommandResult run =
      Run({"thumbs", "--size", "40x30", "--write-db", dir_.path().string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "good.jpg\trendered\t40x30\n");
}

}  // namespace
