/*
 * Drives the per-file processing job directly and through the batch driver. The tests cover the
 * order of stage messages, how a stop at each look at the stop flag ends a job with no output or
 * leftover temporary files, and when a JPEG is copied with new metadata instead of re-encoded.
 * They also check the message, warning, success code and file sizes reported for each failure.
 * JobRun gives one job a context whose Post records stages and whose Terminated counts looks. The
 * fixture loads the image library before each test and, afterwards, unloads it and reopens output
 * writes, so a test that closes them cannot affect later ones. Batch tests tick the driver until a
 * condition holds, and an observer records each row's status texts.
 */
#include "core/pipeline.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/batch_driver.h"
#include "exif/exif_data.h"
#include "gfx/bitmap32.h"
#include "gfx/kernels.h"
#include "imageio/freeimage_loader.h"
#include "tests/support/testdata.h"

namespace fs = std::filesystem;

namespace {

using core::TMessageType;
using core::TProcessSettings;

// Runs one job directly, recording its stage messages; `cancel_at` makes the n-th look at the
// stop flag (0-based) answer "stop".
struct JobRun {
  // Every stage message the job posted, in order, including a final cancel message.
  std::vector<TMessageType> messages;
  // Counts each call of the stop check, whether or not it answered stop.
  int looks = 0;
  // The default of -1 is never equal to a count, so the job is never stopped.
  int cancel_at = -1;
  // Empty when the job returned no result, which is how a cancelled job ends.
  std::optional<core::TProcessResult> result;

  void Run(const TProcessSettings& settings, const std::string& input, const std::string& output,
           int id = 0) {
    core::TProcessItem job;
    job.ID = id;
    job.InputFileName = input;
    job.OutputFileName = output;
    core::TJobContext context;
    context.Post = [this](TMessageType type) { messages.push_back(type); };
    // Post-increment compares the count before this look. With cancel_at 0, the very first look
    // answers stop.
    context.Terminated = [this] { return looks++ == cancel_at; };
    result = core::RunPipelineJob(settings, job, context);
  }
};

// The file's bytes from its first start-of-scan marker on (the compressed picture).
std::vector<unsigned char> ScanData(const fs::path& file) {
  const std::vector<unsigned char> bytes = testsupport::ReadFileBytes(file);
  // Starts at 2, past the file's first two bytes, and walks marker segments while each begins with
  // 0xFF and a full four-byte header fits.
  size_t pos = 2;
  while (pos + 4 <= bytes.size() && bytes[pos] == 0xFF) {
    const unsigned char marker = bytes[pos + 1];
    if (marker == 0xDA) return {bytes.begin() + static_cast<std::ptrdiff_t>(pos), bytes.end()};
    // The two length bytes are big-endian and count themselves, so the next marker is 2 plus that
    // length further on. For example, a segment at 2 with length bytes 00 10 leads to the next one
    // at 20.
    pos += 2 + (static_cast<size_t>(bytes[pos + 2]) << 8 | bytes[pos + 3]);
  }
  // Empty when no scan marker is found before the structure stops matching, so two broken files
  // would compare equal.
  return {};
}

// Hidden files a writer left behind (temporary names start with a dot).
std::vector<std::string> HiddenFiles(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().front() == '.') names.push_back(entry.path().string());
  return names;
}

class Pipeline : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(imageio::LoadFreeImage()); }
  void TearDown() override {
    imageio::UnloadFreeImage();
    // Reopened here so that a test that closes output writes, and fails before reopening them,
    // does not block writes in later tests.
    core::ReopenOutputWrites();
  }

  // A picture with a gradient, written as `fif`.
  std::string MakePicture(const std::string& name, int fif, int width = 200, int height = 100) {
    gfx::Bitmap32 bitmap(width, height);
    // Channels are x, y and x + y truncated to 8 bits. At 200 × 100, x + y reaches 298 and wraps,
    // so pixel (199, 99) gets 42 in the third channel.
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        bitmap.Pixel(x, y) = gfx::MakeColor32(static_cast<uint8_t>(x), static_cast<uint8_t>(y),
                                              static_cast<uint8_t>(x + y));
    const std::string path = (dir_ / name).string();
    // JPEG gets quality 90, and every other format gets flags 0.
    EXPECT_TRUE(imageio::EncodeImageFile(bitmap, path, fif, fif == imageio::fifJPEG ? 90 : 0));
    return path;
  }

  static TProcessSettings JpegSettings() {
    TProcessSettings settings;
    settings.OutputFormat = core::ofJPEG;
    settings.OutputFlags = 90;
    // A valid resampler and a fully opaque watermark, so cases that switch on those steps use
    // known working values.
    settings.ResizeResamplerIndex = gfx::kLanczosKernelIndex;
    settings.WatermarkAlpha = 255;
    return settings;
  }

  // Every operation that re-encodes.
  static TProcessSettings EverythingSettings() {
    TProcessSettings settings = JpegSettings();
    settings.ChangeEXIF = true;
    settings.EXIFChangeAuthor = true;
    settings.EXIFAuthor = "Ann Example";
    settings.ChangeOrientation = true;
    settings.OrientationBasedOnEXIF = true;
    settings.Resize = true;
    settings.ResizeWidth = 100;
    settings.ResizeHeight = 100;
    settings.Watermark = true;
    settings.ApplyWaterMarkText = true;
    settings.WaterMarkText = "Quillmark";
    settings.WatermarkPosition = core::wpBottomRight;
    return settings;
  }

  testsupport::ScratchDir dir_;
};

TEST_F(Pipeline, ReencodeStagesInOrder) {
  const std::string input = MakePicture("in.png", imageio::fifPNG);
  JobRun run;
  run.Run(EverythingSettings(), input, (dir_ / "out.jpg").string());
  EXPECT_EQ(run.messages,
            (std::vector<TMessageType>{core::mtLoadingEXIF, core::mtChangingEXIF,
                                       core::mtLoadingPicture, core::mtChangingOrientation,
                                       core::mtResizeing, core::mtWatermarking, core::mtSaving}));
  ASSERT_TRUE(run.result);
  // A look at the stop flag after each stage but the last, and one of the encoder before each
  // 64 KB it writes (this small output is one block).
  EXPECT_EQ(run.looks, 7);
  gfx::Bitmap32 out;
  ASSERT_TRUE(imageio::DecodeImageFile((dir_ / "out.jpg").string(), out));
  EXPECT_EQ(out.Width(), 100);
  // A 200 × 100 picture fitted into a 100 × 100 box keeps its aspect ratio, which gives 100 × 50.
  EXPECT_EQ(out.Height(), 50);
  // Sizes are measured on disk, so the reported sizes must be of the actual input and output
  // files.
  EXPECT_EQ(run.result->OldFileSize, static_cast<int64_t>(fs::file_size(input)));
  EXPECT_EQ(run.result->NewFileSize, static_cast<int64_t>(fs::file_size(dir_ / "out.jpg")));
  EXPECT_EQ(run.result->Success, core::psOk);
}

TEST_F(Pipeline, CancelAtEveryPointWritesNothing) {
  const std::string input = MakePicture("in.png", imageio::fifPNG);
  const std::string output = (dir_ / "out.jpg").string();
  // Looks 0 to 5 are the six looks between stages. The encoder's own look while saving is not
  // among them.
  for (int at = 0; at < 6; ++at) {
    SCOPED_TRACE("cancelled at look " + std::to_string(at));
    JobRun run;
    run.cancel_at = at;
    run.Run(EverythingSettings(), input, output);
    EXPECT_FALSE(run.result);
    ASSERT_FALSE(run.messages.empty());
    EXPECT_EQ(run.messages.back(), core::mtCanceled);
    // Stopping at any of those looks, even the one just before saving, keeps the save stage from
    // starting.
    EXPECT_EQ(std::count(run.messages.begin(), run.messages.end(), core::mtSaving), 0);
    EXPECT_FALSE(fs::exists(output));
    // Besides the named output, no dot-prefixed temporary file may be left in the folder.
    EXPECT_TRUE(HiddenFiles(dir_.path()).empty());
  }
}

TEST_F(Pipeline, CopyPathPostsNoSavingStage) {
  // A PNG named .jpg: the type comes from the content, so PNG output copies it.
  const std::string input = MakePicture("photo.jpg", imageio::fifPNG);
  TProcessSettings settings = JpegSettings();
  settings.OutputFormat = core::ofPNG;
  settings.OutputFlags = 0;
  JobRun run;
  run.Run(settings, input, (dir_ / "photo.png").string());
  // A copy posts only the Exif loading stage and then ends. The picture is neither decoded nor
  // encoded.
  EXPECT_EQ(run.messages, (std::vector<TMessageType>{core::mtLoadingEXIF}));
  ASSERT_TRUE(run.result);
  EXPECT_EQ(run.result->Success, core::psOk);
  // The output is byte-identical to the input, extension notwithstanding.
  EXPECT_EQ(testsupport::ReadFileBytes(dir_ / "photo.png"), testsupport::ReadFileBytes(input));
}

TEST_F(Pipeline, JpegExifChangeIsACopyWithNewFields) {
  REQUIRE_TESTDATA();
  const fs::path input = testsupport::TestFile("large/nikon-d3100_DSC_0007.jpg");
  TProcessSettings settings = JpegSettings();
  settings.ChangeEXIF = true;
  settings.EXIFChangeAuthor = true;
  settings.EXIFAuthor = "Ann Example";
  settings.EXIFChangeTitle = true;
  settings.EXIFTitle = "Harbour";
  const fs::path output = dir_ / "out.jpg";
  JobRun run;
  run.Run(settings, input.string(), output.string());
  EXPECT_EQ(run.messages, (std::vector<TMessageType>{core::mtLoadingEXIF, core::mtChangingEXIF}));
  ASSERT_TRUE(run.result);
  EXPECT_EQ(run.result->Success, core::psOk);
  // The compressed picture data is unchanged, which shows that only the metadata segments were
  // rewritten.
  EXPECT_EQ(ScanData(output), ScanData(input));
  exif::TExifData written;
  written.LoadFromGraphic(output.string());
  EXPECT_EQ(written.Author(), "Ann Example");
  EXPECT_EQ(written.Title(), "Harbour");
  // Fields not asked to change are carried over from the input.
  EXPECT_EQ(written.CameraModel(), "NIKON D3100");
}

TEST_F(Pipeline, OrientationFromExifTurnsThePictureAndDropsTheTag) {
  REQUIRE_TESTDATA();
  // Stored 1200 × 1800 with orientation 6: upright it is 1800 × 1200.
  const fs::path input = testsupport::TestFile("orientation/Landscape_6.jpg");
  TProcessSettings settings = JpegSettings();
  settings.ChangeOrientation = true;
  settings.OrientationBasedOnEXIF = true;
  const fs::path output = dir_ / "out.jpg";
  JobRun run;
  run.Run(settings, input.string(), output.string());
  ASSERT_TRUE(run.result);
  EXPECT_EQ(run.result->Success, core::psOk);
  gfx::Bitmap32 out;
  ASSERT_TRUE(imageio::DecodeImageFile(output.string(), out));
  EXPECT_EQ(out.Width(), 1800);
  EXPECT_EQ(out.Height(), 1200);
  exif::TExifData written;
  written.LoadFromGraphic(output.string());
  // After turning the pixels, the tag is dropped so that readers do not turn the picture a second
  // time.
  EXPECT_EQ(written.Section(exif::esGeneral).Find(exif::tags::Orientation), nullptr);
}

TEST_F(Pipeline, ResultRules) {
  const std::string good = MakePicture("good.png", imageio::fifPNG);
  const std::string garbage = (dir_ / "garbage.jpg").string();
  // A file that begins like a JPEG but ends after a few header bytes, so opening succeeds and
  // decoding fails.
  testsupport::WriteFileBytes(garbage, {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F'});
  const std::string missing = (dir_ / "missing.jpg").string();
  // An existing output nobody may write (read-only even for root).
  const std::string locked = (dir_ / "locked.jpg").string();
  // Written to the same path as `locked` before its mode is made read-only.
  MakePicture("locked.jpg", imageio::fifJPEG);
  ::chmod(locked.c_str(), 0444);
  const auto locked_bytes = testsupport::ReadFileBytes(locked);

  TProcessSettings resize = JpegSettings();
  resize.Resize = true;
  resize.ResizeWidth = 50;
  resize.ResizeHeight = 50;
  TProcessSettings bad_kernel = resize;
  // One past the last valid index.
  bad_kernel.ResizeResamplerIndex = gfx::KernelCount();
  TProcessSettings bad_exif = JpegSettings();
  bad_exif.ChangeEXIF = true;
  bad_exif.EXIFChangeCopyright = true;
  bad_exif.EXIFCopyright = "Copyright \xC2\xA9 2016";  // not ASCII: the Exif step fails

  // Exif data too large for its JPEG segment: the picture is written, the Exif write fails.
  TProcessSettings huge_exif = JpegSettings();
  huge_exif.ChangeEXIF = true;
  huge_exif.EXIFChangeDescription = true;
  huge_exif.EXIFDescription = std::string(70000, 'x');
  const std::string unreadable_mark = (dir_ / "mark.png").string();
  // Bytes that are not a PNG, used as the watermark picture so that only the watermark step fails.
  testsupport::WriteFileBytes(unreadable_mark, {'n', 'o', 't', ' ', 'a', ' ', 'P', 'N', 'G'});
  TProcessSettings picture_mark = JpegSettings();
  picture_mark.Watermark = true;
  picture_mark.ApplyWatermarkImage = true;
  picture_mark.WatermarkPictureFileName = unreadable_mark;
  fs::create_directory(dir_ / "folder.png");
  // fs::exists is true for this folder, so this case expects the output to count as written even
  // though the write failed.
  fs::create_directory(dir_ / "taken.jpg");  // an output name that is a folder
  testsupport::WriteFileBytes(dir_ / "plain-file", {'x'});

  const struct {
    const char* what;
    std::string input;
    TProcessSettings settings;
    std::string output;
    core::TProcessSuccess success;
    bool output_written;
    // An empty expectation must match an empty text exactly, because the "..." rule needs at least
    // three characters.
    std::string message;       // the reason, or how it starts when it ends in "..."
    std::string warning = "";  // likewise
    // Zero leaves the default limit in place.
    uint64_t max_pixels = 0;   // a smaller picture-size limit for this case
  } cases[] = {
      {"undecodable input", garbage, resize, "a.jpg", core::psError, false,
       "cannot decode picture: ..."},
      {"missing input", missing, JpegSettings(), "b.jpg", core::psError, false,
       "cannot open file: No such file or directory"},
      {"input is a folder", (dir_ / "folder.png").string(), JpegSettings(), "f.jpg", core::psError,
       false, "cannot open file: is a folder"},
      {"picture above the size limit", good, resize, "g.jpg", core::psError, false,
       "cannot decode picture: picture too large (200 x 100 pixels; the limit is 1000)", "", 1000},
      {"read-only output, re-encoded", good, resize, "locked.jpg", core::psError, false,
       "cannot write output: Permission denied"},
      {"read-only output, copied", MakePicture("c.jpg", imageio::fifJPEG), JpegSettings(),
       "locked.jpg", core::psError, false, "cannot write output: Permission denied"},
      {"output folder is a file", good, resize, "plain-file/h.jpg", core::psError, false,
       "cannot write output: Not a directory"},
      {"output name is a folder", good, resize, "taken.jpg", core::psError, true,
       "cannot write output: is a folder"},
      {"resampler outside the list", good, bad_kernel, "d.jpg", core::psError, false,
       "cannot resize picture: resampler index " + std::to_string(gfx::KernelCount()) +
           " is outside the list (0 to " + std::to_string(gfx::KernelCount() - 1) + ")"},
      {"Exif change fails, picture still written", good, bad_exif, "e.jpg", core::psEXIFError, true,
       "cannot change Exif: ..."},
      {"Exif write fails, picture still written", good, huge_exif, "i.jpg", core::psEXIFError, true,
       "cannot write Exif: ..."},
      {"watermark picture undecodable: the job goes on", good, picture_mark, "j.jpg", core::psOk,
       true, "", "watermark not drawn: cannot decode picture: ..."},
  };
  auto matches = [](const std::string& text, const std::string& expected) {
    // "head..." accepts any text that starts with head and has at least one more character. So
    // "cannot decode picture: ..." rejects "cannot decode picture: " on its own.
    if (expected.size() >= 3 && expected.ends_with("...")) {
      const std::string head = expected.substr(0, expected.size() - 3);
      return text.starts_with(head) && text.size() > head.size();
    }
    return text == expected;
  };
  const uint64_t default_max_pixels = imageio::MaxPixels();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path output = dir_ / c.output;
    JobRun run;
    // A 200 × 100 picture is 20000 pixels, above the 1000 set by that case. The default is
    // restored right after each run, so later cases and tests get the usual limit.
    if (c.max_pixels) imageio::SetMaxPixels(c.max_pixels);
    run.Run(c.settings, c.input, output.string());
    imageio::SetMaxPixels(default_max_pixels);
    ASSERT_TRUE(run.result);
    EXPECT_EQ(run.result->Success, c.success);
    EXPECT_PRED2(matches, run.result->Message, c.message);
    EXPECT_PRED2(matches, run.result->Warning, c.warning);
    // locked.jpg exists before the run, so existence says nothing about it. Its bytes are compared
    // after the loop instead.
    if (c.output != "locked.jpg") {
      EXPECT_EQ(fs::exists(output), c.output_written);
    }
    // A folder measures 0 bytes, a missing file -1.
    auto size_of = [](const fs::path& path) -> int64_t {
      // A folder input or output is reported as 0 bytes, and a missing one as -1.
      if (fs::is_directory(path)) return 0;
      return fs::exists(path) ? static_cast<int64_t>(fs::file_size(path)) : -1;
    };
    EXPECT_EQ(run.result->OldFileSize, size_of(c.input));
    EXPECT_EQ(run.result->NewFileSize, size_of(output));
  }
  // Both read-only cases wrote to locked.jpg, and both must have left it untouched.
  EXPECT_EQ(testsupport::ReadFileBytes(locked), locked_bytes);
  EXPECT_TRUE(HiddenFiles(dir_.path()).empty());
}

TEST_F(Pipeline, UnreadableInputSaysPermissionDenied) {
  // Root can read a mode-000 file, so the expected failure cannot occur under root.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads a file of mode 000; the folder case covers it";
  const std::string input = MakePicture("secret.png", imageio::fifPNG);
  ::chmod(input.c_str(), 0);
  TProcessSettings resize = JpegSettings();
  resize.Resize = true;
  resize.ResizeWidth = 50;
  // The same reason is expected both with a resize and without one, so it does not depend on which
  // stages run.
  for (const TProcessSettings& settings : {resize, JpegSettings()}) {
    JobRun run;
    run.Run(settings, input, (dir_ / "out.png").string());
    ASSERT_TRUE(run.result);
    EXPECT_EQ(run.result->Success, core::psError);
    EXPECT_EQ(run.result->Message, "cannot open file: Permission denied");
  }
}

TEST_F(Pipeline, ErrorRaisedInAStageEndsTheJobWithItsReason) {
  const std::string input = MakePicture("in.png", imageio::fifPNG);
  TProcessSettings settings = EverythingSettings();
  for (const auto& [stage, reason] : {std::pair{core::mtResizeing, "cannot resize picture"},
                                      std::pair{core::mtWatermarking, "cannot watermark picture"},
                                      std::pair{core::mtSaving, "cannot write output"}}) {
    SCOPED_TRACE(reason);
    const fs::path output = dir_ / "out.jpg";
    core::TProcessItem job;
    job.InputFileName = input;
    job.OutputFileName = output.string();
    core::TJobContext context;
    // Throws when the job posts the chosen stage, making that stage fail as if memory ran out. The
    // init-capture copies the stage into the lambda.
    context.Post = [stage = stage](TMessageType type) {
      if (type == stage) throw std::bad_alloc();
    };
    context.Terminated = [] { return false; };
    const std::optional<core::TProcessResult> result = core::RunPipelineJob(settings, job, context);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->Success, core::psError);
    // The stage's reason is followed by a text for the exception type.
    EXPECT_EQ(result->Message, std::string(reason) + ": out of memory");
    // A failure during saving must also leave no output file.
    EXPECT_FALSE(fs::exists(output));
  }
}

TEST_F(Pipeline, ExifTravelsIntoJpegAndTiffButNotPng) {
  REQUIRE_TESTDATA();
  const fs::path camera = testsupport::TestFile("large/nikon-d3100_DSC_0007.jpg");
  TProcessSettings settings = JpegSettings();
  settings.Resize = true;
  settings.ResizeWidth = 320;
  settings.ResizeHeight = 320;
  for (const auto format : {core::ofJPEG, core::ofTIFF, core::ofPNG}) {
    settings.OutputFormat = format;
    // Only JPEG gets quality 90, and the other formats get flags 0.
    settings.OutputFlags = format == core::ofJPEG ? 90 : 0;
    const fs::path output = dir_ / (std::string("out") + core::OutputExtension(format));
    JobRun run;
    run.Run(settings, camera.string(), output.string());
    ASSERT_TRUE(run.result);
    EXPECT_EQ(run.result->Success, core::psOk) << output;
    exif::TExifData written;
    // Reading errors are swallowed so that the check below still runs on whatever was loaded.
    try {
      written.LoadFromGraphic(output.string());
    } catch (...) {
    }
    // The camera model travels into JPEG and TIFF outputs but not into PNG.
    EXPECT_EQ(written.CameraModel(), format == core::ofPNG ? "" : "NIKON D3100") << output;
  }
}

TEST_F(Pipeline, ClosedOutputWritesEndTheJobAsCancelled) {
  const std::string input = MakePicture("in.png", imageio::fifPNG);
  // Succeeds within the timeout because no writer is in progress.
  ASSERT_TRUE(core::CloseOutputWrites(std::chrono::milliseconds(100)));
  for (const bool copy : {false, true}) {
    TProcessSettings settings = JpegSettings();
    // PNG output covers the copy path and JPEG output the re-encode path. Both must stop as
    // cancelled with no result.
    settings.OutputFormat = copy ? core::ofPNG : core::ofJPEG;
    JobRun run;
    run.Run(settings, input, (dir_ / "out.bin").string());
    EXPECT_FALSE(run.result);
    EXPECT_EQ(run.messages.back(), core::mtCanceled);
    EXPECT_FALSE(fs::exists(dir_ / "out.bin"));
  }
  core::ReopenOutputWrites();
  // Registers a writer in progress, which a close has to wait for.
  EXPECT_TRUE(core::BeginOutputWrite());
  // A writer in progress holds the closer back: one that gives up first says it could not
  // close, and one that waits long enough closes once the writer is done.
  EXPECT_FALSE(core::CloseOutputWrites(std::chrono::milliseconds(1)));
  EXPECT_FALSE(core::BeginOutputWrite()) << "closed for new writers all the same";
  std::atomic<bool> closed{false};
  // This close waits up to 20 seconds on another thread while this thread ends the write, so the
  // close can succeed only after EndOutputWrite.
  std::thread closer([&] { closed = core::CloseOutputWrites(std::chrono::seconds(20)); });
  core::EndOutputWrite();
  closer.join();
  EXPECT_TRUE(closed.load());
}

// ---- through the worker pool and the batch driver ----

class RecordingObserver : public core::TBatchObserver {
 public:
  void RowChanged(const core::TBatchView& view, int32_t row) override {
    // Each status a row shows is appended in the order the observer saw it.
    statuses[row].push_back(view.Rows[static_cast<size_t>(row)].Status);
  }
  std::map<int32_t, std::vector<std::string>> statuses;
};

template <class Pred>
bool TickUntil(core::TBatchDriver& driver, Pred done) {
  // Gives up and returns false after 120 seconds, so a stuck batch fails its assertion instead of
  // hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    driver.Tick();
    driver.WaitForTick();  // until a worker posts a result, at most one tick
  }
  // One more tick runs after the condition holds, before the function reports success.
  driver.Tick();
  return true;
}

TEST_F(Pipeline, BatchShowsTheStagesOfEachRow) {
  const std::string a = MakePicture("a.png", imageio::fifPNG);
  const std::string b = MakePicture("b.jpg", imageio::fifJPEG);
  auto settings = std::make_shared<TProcessSettings>(JpegSettings());
  settings->ChangeEXIF = true;
  settings->EXIFChangeAuthor = true;
  settings->EXIFAuthor = "Ann Example";
  core::TBatchDriver driver(core::MultiThread21ThreadWorkerCallback);
  RecordingObserver observer;
  driver.Observer = &observer;
  core::TBatchListOptions options;
  options.OutputFolder = (dir_ / "out").string();
  ASSERT_TRUE(driver.Process({a, b}, options, settings));
  ASSERT_TRUE(TickUntil(driver, [&] { return driver.Finished(); }));
  // The final status of a successful row.
  const std::string last = "OK";
  // PNG into JPEG is re-encoded; JPEG into JPEG with only Exif changes is copied.
  EXPECT_EQ(observer.statuses[0],
            (std::vector<std::string>{"Loading EXIF...", "Changing EXIF...", "Loading picture...",
                                      "Saving picture...", last}));
  EXPECT_EQ(observer.statuses[1],
            (std::vector<std::string>{"Loading EXIF...", "Changing EXIF...", last}));
  EXPECT_TRUE(fs::exists(dir_ / "out" / "a.jpg"));
  EXPECT_TRUE(fs::exists(dir_ / "out" / "b.jpg"));
}

TEST_F(Pipeline, OutOfMemoryInOneJobOfTenStillEndsTheBatch) {
  std::vector<std::string> inputs;
  for (int i = 0; i < 10; ++i)
    inputs.push_back(MakePicture("p" + std::to_string(i) + ".png", imageio::fifPNG, 64, 48));
  core::TBatchDriver driver(
      [](core::TBatchThread& thread, const std::shared_ptr<const core::TProcessSettings>& params,
         std::unique_ptr<core::TProcessItem>& job, std::unique_ptr<core::TProcessResult>& results) {
        // Row 4's job throws before any work, so it writes nothing while the other nine run
        // normally on two threads.
        if (job->ID == 4) throw std::bad_alloc();
        core::MultiThread21ThreadWorkerCallback(thread, params, job, results);
      });
  driver.Pool().ThreadCount = core::tcManual;
  driver.Pool().ThreadCountManual = 2;
  RecordingObserver observer;
  driver.Observer = &observer;
  core::TBatchListOptions options;
  options.OutputFolder = (dir_ / "out").string();
  ASSERT_TRUE(driver.Process(inputs, options, std::make_shared<TProcessSettings>(JpegSettings())));
  ASSERT_TRUE(TickUntil(driver, [&] { return driver.State() == core::bsDone; }));
  const core::TBatchCounts counts = driver.Counts();
  EXPECT_EQ(counts.Ok, 9);
  EXPECT_EQ(counts.Errors, 1);
  // An exception escaping the worker becomes a row error with a general reason, and the batch
  // still reaches Done.
  EXPECT_EQ(driver.View().Rows[4].Status, "Error.");
  EXPECT_EQ(driver.View().Rows[4].Message, "cannot process file: out of memory");
  EXPECT_EQ(driver.View().Status, "Done.");
  // The failing row left no output and no temporary file.
  EXPECT_FALSE(fs::exists(dir_ / "out" / "p4.jpg"));
  EXPECT_TRUE(HiddenFiles(dir_ / "out").empty());
}

TEST_F(Pipeline, CancelledBatchLeavesNoPartialOutput) {
  REQUIRE_TESTDATA();
  const fs::path big = testsupport::TestFile("large/canon-eos-5d-mark-iii_K6A7942.jpg");
  auto settings = std::make_shared<TProcessSettings>(EverythingSettings());
  settings->ResizeWidth = 1600;
  settings->ResizeHeight = 1200;
  core::TBatchDriver driver(core::MultiThread21ThreadWorkerCallback);
  driver.Pool().ThreadCount = core::tcManual;
  driver.Pool().ThreadCountManual = 1;
  core::TBatchListOptions options;
  options.OutputFolder = (dir_ / "out").string();
  const fs::path second = dir_ / "second.jpg";
  // A second row through a symbolic link to the same large file, so that one thread is busy with
  // row 0 while row 1 waits.
  fs::create_symlink(big, second);
  ASSERT_TRUE(driver.Process({big.string(), second.string()}, options, settings));
  ASSERT_TRUE(
      TickUntil(driver, [&] { return driver.View().Rows[0].Status == "Loading picture..."; }));
  EXPECT_TRUE(driver.CancelDoneClick());
  ASSERT_TRUE(TickUntil(driver, [&] { return driver.State() == core::bsCanceled; }));
  const core::TBatchCounts counts = driver.Counts();
  // Only the running row counts as cancelled. The waiting row is never started and keeps its
  // Waiting status.
  EXPECT_EQ(counts.Canceled, 1);
  EXPECT_EQ(driver.View().Rows[0].Status, "Canceled.");
  EXPECT_EQ(driver.View().Rows[1].Status, "Waiting...");
  // The cancelled row's output is absent, and no temporary file is left behind.
  EXPECT_FALSE(fs::exists(dir_ / "out" / big.filename()));
  EXPECT_TRUE(HiddenFiles(dir_ / "out").empty());
}

}  // namespace
