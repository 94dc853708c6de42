#include "core/naming.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.h"
#include "tests/support/testdata.h"

namespace fs = std::filesystem;

namespace {

using core::TOverwriteAnswer;
using core::TOverwriteQuestion;

TEST(Naming, FileNumberIsPaddedToFourCharacters) {
  const struct {
    int64_t number;
    const char* text;
  } cases[] = {{0, "0000"},    {1, "0001"},      {12, "0012"}, {123, "0123"},  {1234, "1234"},
               {9998, "9998"}, {10000, "10000"}, {-5, "00-5"}, {-123, "-123"}, {-1234, "-1234"}};
  for (const auto& c : cases)
    EXPECT_EQ(core::FileNumberText(c.number), c.text) << c.number;
}

TEST(Naming, CreateNewFileNameAppliesThePlaceholdersInTurn) {
  const struct {
    const char* input;
    const char* path;
    const char* tamplate;
    int64_t index;
    const char* expected;
  } cases[] = {
      {"/pics/IMG_5.JPG", "/out/", "{o}_{n}{e}", 1, "/out/IMG_5_0001.JPG"},
      {"/pics/IMG_5.JPG", "", "{o}-{n}", 1, "IMG_5-0001"},
      {"/pics/archive.tar.gz", "", "{o}|{e}|{n}", 7, "archive.tar|.gz|0007"},
      {"/pics/README", "", "{o}{e}.{n}", 3, "README.0003"},
      {"/pi.cs/README", "", "[{o}][{e}]", 3, "[README][]"},
      // The base name's own "{n}" is replaced too, since the steps run one after the other.
      {"/pics/a{n}b.png", "", "{o}_{n}", 42, "a0042b_0042"},
      // ... but a "{o}" produced by "{n}" or "{e}" text is not (the "{o}" step is over).
      {"/pics/x.{o}", "", "{o}{e}", 1, "x.{o}"},
      {"/pics/IMG.JPG", "/out/", "sub/{O}{n}/{o}", 5, "/out/sub/{O}0005/IMG"},
      {"/pics/IMG.JPG", "/out/", "", 5, "/out/"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(core::CreateNewFileName(c.input, c.path, c.tamplate, c.index), c.expected)
        << c.input << " " << c.tamplate;
}

TEST(Naming, RowOutputNamesTakeTheOutputExtension) {
  using core::RowOutputFileName;
  EXPECT_EQ(RowOutputFileName("/pics/IMG_5.JPG", "/out", true, "{o}_{n}{e}", 1, core::ofJPEG),
            "/out/IMG_5_0001.jpg");
  EXPECT_EQ(RowOutputFileName("/pics/IMG_5.JPG", "/out/", true, "{o}_{n}{e}", 1, core::ofPNG),
            "/out/IMG_5_0001.png");
  EXPECT_EQ(RowOutputFileName("/pics/IMG_5.JPG", "/out", true, "{o}-{n}", 1, core::ofTIFF),
            "/out/IMG_5-0001.tiff");
  EXPECT_EQ(RowOutputFileName("/pics/IMG_5.JPG", "/out", false, "{o}-{n}", 1, core::ofBMP),
            "/out/IMG_5.bmp");
  EXPECT_EQ(RowOutputFileName("/pics/archive.tar.gz", "/out", false, "", 1, core::ofJPEG),
            "/out/archive.tar.jpg");
  EXPECT_EQ(RowOutputFileName("/pics/noext", "/out", false, "", 1, core::ofPNG), "/out/noext.png");
  // The dot of a folder in the template does not count as the extension.
  EXPECT_EQ(RowOutputFileName("/pics/a.jpg", "/out", true, "v1.0/{o}", 1, core::ofPNG),
            "/out/v1.0/a.png");

  // Start value 9998 with three files.
  std::vector<std::string> names;
  for (int row = 0; row < 3; ++row)
    names.push_back(RowOutputFileName("/p/f.jpg", "/o", true, "{n}", row + 9998, core::ofJPEG));
  EXPECT_EQ(names, (std::vector<std::string>{"/o/9998.jpg", "/o/9999.jpg", "/o/10000.jpg"}));
}

TEST(Naming, PreviewAlwaysShowsJpg) {
  EXPECT_EQ(core::RenamePreviewText("/pics/IMG_5.PNG", "{o}_{n}{e}", 1), "IMG_5_0001.jpg");
  EXPECT_EQ(core::RenamePreviewText("/pics/IMG_5.PNG", "{o}", -5), "IMG_5.jpg");
}

TEST(Naming, ExtensionReplacement) {
  EXPECT_EQ(core::ChangeFinalExtension("a/b.tar.gz", ".jpg"), "a/b.tar.jpg");
  EXPECT_EQ(core::ChangeFinalExtension("a.b/c", ".jpg"), "a.b/c.jpg");
  EXPECT_EQ(core::ChangeFinalExtension(".hidden", ".png"), ".png");
  EXPECT_EQ(core::IncludeTrailingPathDelimiter("/out"), "/out/");
  EXPECT_EQ(core::IncludeTrailingPathDelimiter("/out/"), "/out/");
  EXPECT_EQ(core::IncludeTrailingPathDelimiter(""), "");
}

// Records the questions and answers from a script.
struct ScriptedAsk {
  std::vector<TOverwriteAnswer> answers;
  std::vector<TOverwriteQuestion> asked;
  core::TAskOverwrite Callback() {
    return [this](const TOverwriteQuestion& q) {
      asked.push_back(q);
      EXPECT_LT(asked.size(), answers.size() + 1) << "asked more often than expected";
      return asked.size() <= answers.size() ? answers[asked.size() - 1] : core::oaCancel;
    };
  }
};

class OverwritePolicy : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir_ / "in");
    fs::create_directory(dir_ / "out");
  }
  std::string Touch(const std::string& name) {
    const std::string path = (dir_ / name).string();
    EXPECT_TRUE(common::WriteFileAtomically(path, "x", 1));
    return path;
  }
  std::string In(int i) { return (dir_ / "in" / (std::to_string(i) + ".png")).string(); }
  std::string Out(int i) { return (dir_ / "out" / (std::to_string(i) + ".jpg")).string(); }

  testsupport::ScratchDir dir_;
  core::TOverwritePolicy policy_;
  ScriptedAsk ask_;
};

TEST_F(OverwritePolicy, AnswersAndStandingAnswers) {
  for (int i = 0; i < 6; ++i)
    Touch("out/" + std::to_string(i) + ".jpg");
  // Overwrite, Keep, then Overwrite All covers the rest without questions.
  ask_.answers = {core::oaOverwrite, core::oaKeep, core::oaOverwriteAll};
  policy_.Ask = ask_.Callback();
  policy_.Reset();
  EXPECT_EQ(policy_.Decide(0, In(0), Out(0)).Decision, core::odWrite);
  EXPECT_EQ(policy_.Decide(1, In(1), Out(1)).Decision, core::odKeep);
  EXPECT_EQ(policy_.Decide(2, In(2), Out(2)).Decision, core::odWrite);
  EXPECT_EQ(policy_.Decide(3, In(3), Out(3)).Decision, core::odWrite);
  EXPECT_EQ(policy_.Decide(4, In(4), Out(4)).Decision, core::odWrite);
  ASSERT_EQ(ask_.asked.size(), 3u);
  EXPECT_EQ(ask_.asked[0].FileName, "0.jpg");
  EXPECT_EQ(ask_.asked[0].OutputFileName, Out(0));
  EXPECT_FALSE(ask_.asked[0].ReplacesInput);
  EXPECT_EQ(ask_.asked[0].CollidesWithID, -1);

  // A new batch forgets the standing answer; Keep All at the first question keeps every later
  // existing file, and files that do not exist are still written.
  ask_ = {};
  ask_.answers = {core::oaKeepAll};
  policy_.Ask = ask_.Callback();
  policy_.Reset();
  EXPECT_EQ(policy_.Decide(0, In(0), Out(0)).Decision, core::odKeep);
  EXPECT_EQ(policy_.Decide(1, In(1), Out(1)).Decision, core::odKeep);
  EXPECT_EQ(policy_.Decide(7, In(7), Out(7)).Decision, core::odWrite);
  EXPECT_EQ(policy_.Decide(5, In(5), Out(5)).Decision, core::odKeep);
  EXPECT_EQ(ask_.asked.size(), 1u);
  EXPECT_TRUE(policy_.KeepAll());

  // Cancel ends the batch; nobody to ask means keep.
  ask_ = {};
  ask_.answers = {core::oaCancel};
  policy_.Ask = ask_.Callback();
  policy_.Reset();
  EXPECT_EQ(policy_.Decide(0, In(0), Out(0)).Decision, core::odCancel);
  policy_.Ask = nullptr;
  policy_.Reset();
  EXPECT_EQ(policy_.Decide(0, In(0), Out(0)).Decision, core::odKeep);

  // Standing answers given up front (the command line's --overwrite).
  policy_.Reset(core::saOverwriteAll);
  EXPECT_EQ(policy_.Decide(0, In(0), Out(0)).Decision, core::odWrite);
  policy_.Reset(core::saKeepAll);
  EXPECT_EQ(policy_.Decide(0, In(0), Out(0)).Decision, core::odKeep);
}

TEST_F(OverwritePolicy, AFolderOfThatNameIsNotAnExistingFile) {
  fs::create_directory(dir_ / "out/9.jpg");
  policy_.Ask = ask_.Callback();
  policy_.Reset();
  EXPECT_EQ(policy_.Decide(9, In(9), Out(9)).Decision, core::odWrite);
  EXPECT_TRUE(ask_.asked.empty());
}

TEST_F(OverwritePolicy, OriginalsAreNeverReplacedByAStandingAnswer) {
  const std::string original = Touch("out/self.jpg");
  const std::string other = Touch("out/other.jpg");
  // The same file by another spelling and through a symbolic link to its folder.
  const std::string spelled = (dir_ / "out/../out/./self.jpg").string();
  fs::create_directory_symlink(dir_ / "out", dir_ / "link");
  const std::string linked = (dir_ / "link/self.jpg").string();

  policy_.Reset(core::saOverwriteAll);
  ask_.answers = {core::oaKeep, core::oaOverwrite, core::oaKeepAll};
  policy_.Ask = ask_.Callback();
  EXPECT_EQ(policy_.Decide(0, original, spelled).Decision, core::odKeep);
  ASSERT_EQ(ask_.asked.size(), 1u);
  EXPECT_TRUE(ask_.asked[0].ReplacesInput);
  EXPECT_TRUE(policy_.OverwriteAll()) << "answering the question keeps the standing answer";
  EXPECT_EQ(policy_.Decide(1, In(1), other).Decision, core::odWrite) << "no question";
  EXPECT_EQ(policy_.Decide(2, linked, original).Decision, core::odWrite);
  EXPECT_EQ(ask_.asked.size(), 2u) << "asked again for the next original";
  // "Keep All" is a standing answer that may cover originals: keeping loses nothing.
  EXPECT_EQ(policy_.Decide(3, original, original).Decision, core::odKeep);
  EXPECT_EQ(policy_.Decide(4, original, original).Decision, core::odKeep);
  EXPECT_EQ(ask_.asked.size(), 3u);

  // Without a terminal (no Ask) an original is kept even under --overwrite all ...
  policy_.Ask = nullptr;
  policy_.Reset(core::saOverwriteAll);
  EXPECT_EQ(policy_.Decide(0, original, original).Decision, core::odKeep);
  // ... unless the caller allows replacing originals.
  policy_.AllowReplacingOriginals = true;
  policy_.Reset(core::saOverwriteAll);
  EXPECT_EQ(policy_.Decide(0, original, original).Decision, core::odWrite);
}

TEST_F(OverwritePolicy, RowsWritingTheSameNameMeetThePolicy) {
  const std::string shared = Out(0);  // does not exist on disk
  ask_.answers = {core::oaOverwrite, core::oaKeep};
  policy_.Ask = ask_.Callback();
  policy_.Reset();
  const core::TOverwriteOutcome first = policy_.Decide(0, In(0), shared);
  EXPECT_EQ(first.Decision, core::odWrite);
  EXPECT_EQ(first.WaitForID, -1);
  EXPECT_TRUE(ask_.asked.empty());

  // The second row is asked as if the file existed and, told to overwrite, waits for the first.
  const core::TOverwriteOutcome second = policy_.Decide(1, In(1), shared);
  EXPECT_EQ(second.Decision, core::odWrite);
  EXPECT_EQ(second.WaitForID, 0);
  ASSERT_EQ(ask_.asked.size(), 1u);
  EXPECT_EQ(ask_.asked[0].CollidesWithID, 0);

  // A third row waits for the last writer, the second; kept rows hand nothing on.
  EXPECT_EQ(policy_.Decide(2, In(2), shared).Decision, core::odKeep);
  policy_.Ask = nullptr;
  policy_.Reset(core::saOverwriteAll);
  EXPECT_EQ(policy_.Decide(0, In(0), shared).WaitForID, -1);
  EXPECT_EQ(policy_.Decide(1, In(1), shared).WaitForID, 0);
  EXPECT_EQ(policy_.Decide(2, In(2), (dir_ / "out/./0.jpg").string()).WaitForID, 1);
  EXPECT_EQ(policy_.Decide(3, In(3), Out(3)).WaitForID, -1);

  // With Keep All standing, a collision keeps the later row.
  policy_.Reset(core::saKeepAll);
  EXPECT_EQ(policy_.Decide(0, In(0), shared).Decision, core::odWrite);
  EXPECT_EQ(policy_.Decide(1, In(1), shared).Decision, core::odKeep);
}

}  // namespace
