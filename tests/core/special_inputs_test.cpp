// The batch given a FIFO without a writer, a socket, a folder and a device in place of pictures:
// each is a failed row with its reason at once, whether the job would copy or re-encode, and the
// rest of the batch is done as usual.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/batch_driver.h"
#include "core/pipeline.h"
#include "gfx/kernels.h"
#include "imageio/freeimage_guard.h"
#include "tests/support/special_inputs.h"
#include "tests/support/testdata.h"

namespace fs = std::filesystem;

namespace {

using core::TProcessSettings;

// Runs single jobs and a whole batch on testsupport's special files, which are made in the scratch
// folder; FreeImage stays loaded for each test.
class SpecialInputs : public ::testing::Test {
 protected:
  // An assert in SetUp stops the test before any job runs if FreeImage could not be loaded.
  void SetUp() override { ASSERT_TRUE(freeimage_.Loaded()) << freeimage_.error(); }

  // Written as JPEG; with `exif` the job changes a text field, with `resize` it re-encodes.
  static TProcessSettings Settings(bool exif, bool resize) {
    TProcessSettings settings;
    settings.OutputFormat = core::ofJPEG;
    settings.OutputFlags = 90;
    settings.ResizeResamplerIndex = gfx::kLanczosKernelIndex;
    // Both switches are needed for the author change to take effect in the job.
    settings.ChangeEXIF = exif;
    settings.EXIFChangeAuthor = exif;
    settings.EXIFAuthor = "Ann Example";
    // The 100 × 100 box makes the job re-encode instead of copying.
    settings.Resize = resize;
    settings.ResizeWidth = 100;
    settings.ResizeHeight = 100;
    return settings;
  }

  imageio::FreeImageGuard freeimage_;
  testsupport::ScratchDir dir_;
  // dir_ is declared before special_, so the folder exists when the special files are made inside
  // it.
  testsupport::SpecialInputs special_{dir_.path()};
};

TEST_F(SpecialInputs, EachJobFailsAtOnceWithTheReason) {
  const struct {
    const char* what;
    TProcessSettings settings;
  } kinds[] = {
      {"copied", Settings(false, false)},
      {"copied with its Exif changed", Settings(true, false)},
      {"re-encoded", Settings(true, true)},
  };
  // Every job kind is tried against every special input, three kinds in all.
  for (const auto& kind : kinds) {
    for (const testsupport::SpecialInput& input : special_.all()) {
      SCOPED_TRACE(std::string(kind.what) + ", " + input.kind);
      const fs::path output = dir_ / "out.jpg";
      core::TProcessItem job;
      job.InputFileName = input.path.string();
      job.OutputFileName = output.string();
      core::TJobContext context;
      context.Post = [](core::TMessageType) {};
      context.Terminated = [] { return false; };
      std::optional<core::TProcessResult> result;
      // If the job is still running at kHangDeadline, the test fails with "the job waited". The
      // last lambda releases the FIFO so a blocked open can return.
      EXPECT_TRUE(testsupport::FinishesWithin(
          testsupport::kHangDeadline,
          [&] { result = core::RunPipelineJob(kind.settings, job, context); },
          [&] { special_.ReleaseFifo(); }))
          << "the job waited";
      ASSERT_TRUE(result);
      EXPECT_EQ(result->Success, core::psError);
      // The reason after the fixed prefix is the one each special input reports for itself.
      EXPECT_EQ(result->Message, "cannot open file: " + input.reason);
      // A failed job leaves no output file behind.
      EXPECT_FALSE(fs::exists(output));
    }
  }
}

TEST_F(SpecialInputs, TheBatchFinishesAroundThem) {
  gfx::Bitmap32 picture(64, 48);
  picture.Clear(gfx::MakeColor32(200, 100, 50));
  const fs::path good = dir_ / "good.jpg";
  ASSERT_TRUE(imageio::EncodeImageFile(picture, good.string(), imageio::fifJPEG, 90));
  std::vector<std::string> inputs;
  for (const testsupport::SpecialInput& input : special_.all())
    inputs.push_back(input.path.string());
  // The good picture goes last, so it is the last row of the view.
  inputs.push_back(good.string());

  for (const bool resize : {false, true}) {
    SCOPED_TRACE(resize ? "re-encoded" : "copied");
    const fs::path out = dir_ / (resize ? "resized" : "copied");
    core::TBatchDriver driver(core::MultiThread21ThreadWorkerCallback);
    // Two fixed threads, so the special inputs can be in flight together with the good file.
    driver.Pool().ThreadCount = core::tcManual;
    driver.Pool().ThreadCountManual = 2;
    core::TBatchListOptions options;
    options.OutputFolder = out.string();
    bool processed = false;
    EXPECT_TRUE(testsupport::FinishesWithin(
        testsupport::kHangDeadline,
        [&] {
          processed = driver.Process(inputs, options,
                                     std::make_shared<TProcessSettings>(Settings(false, resize)));
          // The driver is advanced by alternating Tick and WaitForTick until it reports Finished;
          // a Process call that refused the list skips the loop.
          while (processed && !driver.Finished()) {
            driver.Tick();
            driver.WaitForTick();
          }
          // One more Tick is run after the loop, before the counts and rows are read.
          driver.Tick();
        },
        [&] { special_.ReleaseFifo(); }))
        << "the batch waited";
    ASSERT_TRUE(processed);
    const core::TBatchCounts counts = driver.Counts();
    EXPECT_EQ(counts.Ok, 1);
    // Every special input is counted as an error and the good file as the only success.
    EXPECT_EQ(counts.Errors, static_cast<int32_t>(special_.all().size()));
    const core::TBatchView& view = driver.View();
    // Rows follow the input order, so the special inputs are rows 0 to n-1 and are checked by
    // index.
    ASSERT_EQ(view.Rows.size(), inputs.size());
    for (size_t i = 0; i < special_.all().size(); ++i) {
      SCOPED_TRACE(special_.all()[i].kind);
      EXPECT_EQ(view.Rows[i].Status, "Error.");
      EXPECT_EQ(view.Rows[i].Message, "cannot open file: " + special_.all()[i].reason);
    }
    EXPECT_EQ(view.Rows.back().Status, "OK");
    EXPECT_TRUE(fs::exists(out / "good.jpg"));
  }
}

}  // namespace
