/*
 * Tests AtomicFile and the helpers built on it. A write goes to a temporary file in the target's
 * folder and replaces the target only on Commit; an abandoned write removes that file.
 * RemoveTemporaryFiles deletes the temporary files of writes still open. The tests also check that
 * an existing target's permissions are kept, that read-only targets and missing folders fail with
 * an error text, and that a target behind a symbolic link is replaced in place.
 */
#include "common/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "common/helpers.h"
#include "tests/support/testdata.h"

namespace fs = std::filesystem;

namespace {

size_t EntriesIn(const fs::path& dir) {
  // Counts every entry in the folder, so a leftover temporary file shows up as one extra.
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// A process ending at once takes the temporary files of the writes still open with it; writes
// that ended are left alone, and the cut ones fail to commit.
TEST(AtomicFile, RemoveTemporaryFilesTakesOnlyOpenOnes) {
  testsupport::ScratchDir dir;
  common::AtomicFile done((dir / "done.txt").string());
  // done commits first, so its temporary file is already gone and is not counted below.
  ASSERT_TRUE(done.Write("x", 1) && done.Commit());
  common::AtomicFile first((dir / "a.txt").string());
  common::AtomicFile second((dir / "b.txt").string());
  ASSERT_TRUE(first.ok() && second.ok());
  ASSERT_TRUE(fs::exists(first.temp_path()) && fs::exists(second.temp_path()));
  // Two is first and second, the writes still open.
  EXPECT_EQ(common::RemoveTemporaryFiles(), 2);
  EXPECT_FALSE(fs::exists(first.temp_path()));
  EXPECT_FALSE(fs::exists(second.temp_path()));
  // Once its temporary file is removed, Commit fails and no target is created.
  EXPECT_FALSE(first.Commit());
  EXPECT_FALSE(fs::exists(dir / "a.txt"));
  EXPECT_TRUE(fs::exists(dir / "done.txt"));
  // A second call finds nothing left to remove.
  EXPECT_EQ(common::RemoveTemporaryFiles(), 0);
}

TEST(AtomicFile, ReplacesOnlyOnCommit) {
  testsupport::ScratchDir dir;
  const std::string target = (dir / "out.bin").string();
  ASSERT_TRUE(common::WriteFileAtomically(target, "old", 3));
  {
    common::AtomicFile file(target);
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(file.Write("new contents", 12));
    EXPECT_EQ(common::GetFileSize(target), 3) << "target untouched before commit";
    // Two entries: the old target and the open write's temporary file.
    EXPECT_EQ(EntriesIn(dir.path()), 2u);
  }
  // Leaving the scope without Commit discards the write.
  EXPECT_EQ(common::GetFileSize(target), 3) << "abandoned write leaves the old file";
  EXPECT_EQ(EntriesIn(dir.path()), 1u) << "no temporary file left behind";

  common::AtomicFile file(target);
  ASSERT_TRUE(file.Write("new contents", 12));
  ASSERT_TRUE(file.Commit());
  EXPECT_EQ(common::GetFileSize(target), 12);
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

TEST(AtomicFile, KeepsPermissionsAndRefusesReadOnlyTargets) {
  testsupport::ScratchDir dir;
  const std::string target = (dir / "out.bin").string();
  ASSERT_TRUE(common::WriteFileAtomically(target, "abc", 3));
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  ASSERT_TRUE(common::WriteFileAtomically(target, "abcd", 4));
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The 0640 mode set on the old file survives its replacement.
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  {
    ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
    std::string error;
    EXPECT_FALSE(common::WriteFileAtomically(target, "x", 1, &error));
    EXPECT_FALSE(error.empty());
    // The refused write leaves the old 4 bytes and no temporary file.
    EXPECT_EQ(common::GetFileSize(target), 4);
    EXPECT_EQ(EntriesIn(dir.path()), 1u);
  }
}

TEST(AtomicFile, FailsCleanlyInMissingFolder) {
  testsupport::ScratchDir dir;
  std::string error;
  EXPECT_FALSE(common::WriteFileAtomically((dir / "no" / "such.bin").string(), "x", 1, &error));
  EXPECT_FALSE(error.empty());
}

TEST(CopyFileAtomically, CopiesAndReplaces) {
  testsupport::ScratchDir dir;
  const std::string a = (dir / "a.bin").string(), b = (dir / "b.bin").string();
  // 3 << 20 gives 3 MiB of 'q'.
  std::string big(3 << 20, 'q');
  ASSERT_TRUE(common::WriteFileAtomically(a, big.data(), big.size()));
  ASSERT_TRUE(common::WriteFileAtomically(b, "short", 5));
  ASSERT_TRUE(common::CopyFileAtomically(a, b));
  std::string copied;
  ASSERT_TRUE(common::ReadWholeFile(b, copied));
  EXPECT_EQ(copied, big);
  EXPECT_FALSE(common::CopyFileAtomically((dir / "missing").string(), b));
  // The failed copy leaves b as the earlier copy made it.
  EXPECT_EQ(common::GetFileSize(b), static_cast<int64_t>(big.size()));
}

}  // namespace

namespace {

TEST(AtomicFile, ReplacesTheFileBehindASymbolicLink) {
  testsupport::ScratchDir dir;
  const std::string real = (dir / "real.bin").string(), link = (dir / "link.bin").string();
  ASSERT_TRUE(common::WriteFileAtomically(real, "old", 3));
  fs::create_symlink(real, link);
  ASSERT_TRUE(common::WriteFileAtomically(link, "newer", 5));
  // The link itself survives, and its 5-byte content lands in the file it points to.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(common::GetFileSize(real), 5);
}

}  // namespace
