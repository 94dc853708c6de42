/*
 * Checks that the output plan computed up front agrees with what the batch driver decides when it
 * actually runs the same list. The plan must give the same output names, a question for exactly
 * the rows it marks as asked (with the same colliding row and original flag), and the same kept
 * rows. Inputs are one-byte placeholder files and the worker only reports success, so only naming,
 * collisions with files on disk or earlier rows, the standing answer and the rule about replacing
 * originals are exercised. Each test makes its folders under a fresh scratch directory.
 */
#include "core/output_plan.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.h"
#include "core/batch_driver.h"
#include "tests/support/testdata.h"

namespace fs = std::filesystem;

namespace {

// A job that only reports success: the plan is about names and questions, not pixels.
void SucceedingWorker(core::TMultiThreadThread&,
                      const std::shared_ptr<const core::TProcessSettings>&,
                      std::unique_ptr<core::TProcessItem>& job,
                      std::unique_ptr<core::TProcessResult>& results) {
  auto result = std::make_unique<core::TProcessResult>();
  // The ID is copied back so that the driver can match this result to its row.
  result->ID = job->ID;
  result->Success = core::psOk;
  results = std::move(result);
}

class OutputPlan : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "in");
    fs::create_directories(dir_ / "out");
  }
  std::string Touch(const fs::path& path) {
    // The content is irrelevant: the worker never reads it, only its path matters.
    EXPECT_TRUE(common::WriteFileAtomically(path.string(), "x", 1));
    return path.string();
  }
  core::TBatchListOptions Options(const fs::path& folder) {
    core::TBatchListOptions options;
    options.OutputFolder = folder.string();
    return options;
  }

  // The plan, checked against what the batch driver itself decides for the same list: the same
  // output names, a question exactly for the rows the plan says are asked (with the same
  // collision and original), and the same rows kept.
  std::vector<core::TPlannedOutput> PlanAndRun(const std::vector<std::string>& files,
                                               const core::TBatchListOptions& options,
                                               core::TStandingAnswer standing = core::saNone,
                                               bool allow_originals = false) {
    // The plan is computed before the driver touches anything, so the files on disk are the same
    // for both.
    const std::vector<core::TPlannedOutput> plan =
        core::PlanOutputs(files, options, core::ofJPEG, standing, allow_originals);
    // One plan entry per input, in input order, which lets the loop below index plan, files and
    // rows alike.
    EXPECT_EQ(plan.size(), files.size());

    // Keyed by input name, so a second question about the same input would replace the first
    // record.
    std::map<std::string, core::TOverwriteQuestion> asked;  // by input
    {
      core::TBatchDriver driver(SucceedingWorker);
      driver.InitialStandingAnswer = standing;
      driver.AllowReplacingOriginals = allow_originals;
      // Each question is recorded and answered with overwrite, so no row is kept because of an
      // answer. Only the standing answer can make a row kept.
      driver.AskOverwrite = [&asked](const core::TOverwriteQuestion& question) {
        asked[question.InputFileName] = question;
        return core::oaOverwrite;
      };
      EXPECT_TRUE(driver.Process(files, options, std::make_shared<core::TProcessSettings>()));
      // Bounded wait: if the driver stalls, the Finished check below fails instead of the test
      // hanging.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!driver.Finished() && std::chrono::steady_clock::now() < deadline) {
        driver.Tick();
        driver.WaitForTick();
      }
      EXPECT_TRUE(driver.Finished());
      // Bounded by both sizes so that a row count that differs from the plan cannot index past
      // either list.
      for (size_t i = 0; i < plan.size() && i < driver.View().Rows.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        const core::TBatchRow& row = driver.View().Rows[i];
        EXPECT_EQ(plan[i].InputFileName, files[i]);
        EXPECT_EQ(plan[i].OutputFileName, row.OutputFileName);
        // A row is kept by the driver exactly when the plan says keep.
        EXPECT_EQ(plan[i].Action == core::paKeep, row.State == core::rsKept);
        const auto question = asked.find(files[i]);
        EXPECT_EQ(plan[i].Action == core::paAsk, question != asked.end());
        if (question != asked.end()) {
          EXPECT_EQ(plan[i].CollidesWithID, question->second.CollidesWithID);
          // The driver flags a question as replacing an input only when the output is an input and
          // replacing originals has not been allowed.
          EXPECT_EQ(plan[i].IsInput && !allow_originals, question->second.ReplacesInput);
        }
      }
    }
    return plan;
  }

  testsupport::ScratchDir dir_;
};

TEST_F(OutputPlan, ExistingOutputsAreAskedAboutOrCoveredByTheStandingAnswer) {
  const std::vector<std::string> files = {Touch(dir_ / "in/a.png"), Touch(dir_ / "in/b.png")};
  // Only b has an existing output in the target folder, so only its row can be asked about.
  Touch(dir_ / "out/b.jpg");
  auto plan = PlanAndRun(files, Options(dir_ / "out"));
  // The output name is the input's stem with the JPEG extension in the output folder.
  EXPECT_EQ(plan[0].OutputFileName, (dir_ / "out/a.jpg").string());
  EXPECT_EQ(plan[0].Action, core::paWrite);
  EXPECT_FALSE(plan[0].Exists);
  EXPECT_EQ(plan[1].Action, core::paAsk);
  EXPECT_TRUE(plan[1].Exists);
  EXPECT_FALSE(plan[1].IsInput);

  // The same list rerun under each standing answer: Overwrite All turns the question into an
  // overwrite, and Keep All turns it into a keep while leaving the first row's plain write alone.
  plan = PlanAndRun(files, Options(dir_ / "out"), core::saOverwriteAll);
  EXPECT_EQ(plan[1].Action, core::paOverwrite);
  plan = PlanAndRun(files, Options(dir_ / "out"), core::saKeepAll);
  EXPECT_EQ(plan[0].Action, core::paWrite);
  EXPECT_EQ(plan[1].Action, core::paKeep);
}

TEST_F(OutputPlan, TwoInputsWritingOneOutput) {
  const std::vector<std::string> files = {Touch(dir_ / "in/a.png"), Touch(dir_ / "in/b.png"),
                                          Touch(dir_ / "in/c.png")};
  core::TBatchListOptions options = Options(dir_ / "out");
  options.RenameFiles = true;
  // With renaming on and a template without varying parts, all three inputs are given one output
  // name.
  options.FileNameTemplate = "same";
  auto plan = PlanAndRun(files, options);
  EXPECT_EQ(plan[0].Action, core::paWrite);
  EXPECT_EQ(plan[1].Action, core::paAsk);
  // The collision is with an earlier row of the same batch, not with a file on disk.
  EXPECT_FALSE(plan[1].Exists) << "nothing is on disk yet";
  EXPECT_EQ(plan[1].CollidesWithID, 0);
  // The last earlier writer is the one to wait for.
  EXPECT_EQ(plan[2].CollidesWithID, 1);

  // Under Keep All the first row writes and the later ones are kept, claiming nothing.
  plan = PlanAndRun(files, options, core::saKeepAll);
  EXPECT_EQ(plan[0].Action, core::paWrite);
  EXPECT_EQ(plan[1].Action, core::paKeep);
  EXPECT_EQ(plan[2].Action, core::paKeep);
  EXPECT_EQ(plan[2].CollidesWithID, 0);
}

TEST_F(OutputPlan, OutputThatIsItsOwnInput) {
  const std::vector<std::string> files = {Touch(dir_ / "in/a.jpg"), Touch(dir_ / "in/b.png")};
  Touch(dir_ / "in/b.jpg");
  // The output folder is the input folder. a.jpg maps onto itself, while b.png maps to the
  // existing b.jpg, which is not in the list.
  auto plan = PlanAndRun(files, Options(dir_ / "in"), core::saOverwriteAll);
  EXPECT_TRUE(plan[0].IsInput);
  EXPECT_EQ(plan[0].Action, core::paAsk) << "Overwrite All never covers an original";
  EXPECT_FALSE(plan[1].IsInput);
  EXPECT_EQ(plan[1].Action, core::paOverwrite);

  // Allowing originals to be replaced lets Overwrite All cover the row whose output is its own
  // input.
  plan = PlanAndRun(files, Options(dir_ / "in"), core::saOverwriteAll, true);
  EXPECT_TRUE(plan[0].IsInput);
  EXPECT_EQ(plan[0].Action, core::paOverwrite);
}

TEST_F(OutputPlan, FolderReachedThroughASymbolicLink) {
  fs::create_directory_symlink(dir_ / "in", dir_ / "link");
  // The second input is given through the link, the first through the real folder.
  const std::vector<std::string> files = {Touch(dir_ / "in/a.jpg"), (dir_ / "link/b.jpg").string()};
  Touch(dir_ / "in/b.jpg");
  // Written into the link: each output is its own input under another spelling.
  auto plan = PlanAndRun(files, Options(dir_ / "link"));
  for (const core::TPlannedOutput& row : plan) {
    EXPECT_TRUE(row.Exists);
    EXPECT_TRUE(row.IsInput);
    EXPECT_EQ(row.Action, core::paAsk);
  }
  // The output keeps the link's spelling of the folder even though it resolves to the input file.
  EXPECT_EQ(plan[0].OutputFileName, (dir_ / "link/a.jpg").string());

  // Into a linked folder: inputs of one name from two folders meet in one output file.
  const std::vector<std::string> twice = {Touch(dir_ / "out/x.png"), Touch(dir_ / "in/x.png")};
  fs::create_directory_symlink(dir_ / "out", dir_ / "out-link");
  core::TBatchListOptions options = Options(dir_ / "out-link");
  plan = PlanAndRun(twice, options);
  EXPECT_EQ(plan[0].Action, core::paWrite);
  EXPECT_EQ(plan[1].Action, core::paAsk);
  EXPECT_EQ(plan[1].CollidesWithID, 0);
}

}  // namespace
