#include "common/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "tests/support/special_inputs.h"
#include "tests/support/testdata.h"

namespace fs = std::filesystem;

namespace {

bool IsOpen(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

// A regular file, also through a symbolic link, opens as a blocking descriptor that the next
// program started does not inherit, with the size it had.
TEST(OpenInputFile, ARegularFileOpensForBlockingReads) {
  testsupport::ScratchDir dir;
  testsupport::WriteFileBytes(dir / "photo.jpg", {1, 2, 3, 4, 5});
  testsupport::WriteFileBytes(dir / "empty.jpg", {});
  fs::create_symlink(dir / "photo.jpg", dir / "link.jpg");
  const struct {
    const char* name;
    int64_t size;
  } cases[] = {{"photo.jpg", 5}, {"empty.jpg", 0}, {"link.jpg", 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const common::InputFile input = common::OpenInputFile((dir / c.name).string());
    ASSERT_TRUE(input.ok()) << input.reason;
    EXPECT_EQ(input.error, 0);
    EXPECT_EQ(input.reason, "");
    EXPECT_EQ(input.size, c.size);
    const int flags = ::fcntl(input.fd.get(), F_GETFL);
    EXPECT_EQ(flags & O_ACCMODE, O_RDONLY);
    EXPECT_EQ(flags & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(input.fd.get(), F_GETFD) & FD_CLOEXEC, 0);
    char bytes[8] = {};
    EXPECT_EQ(::read(input.fd.get(), bytes, sizeof bytes), c.size);
  }
}

// Whatever is not a regular file is refused at once with its reason, a FIFO without a writer
// (symbolic link or not) included; nothing stays open.
TEST(OpenInputFile, AnythingElseIsRefusedAtOnceWithItsReason) {
  testsupport::ScratchDir dir;
  const testsupport::SpecialInputs special(dir.path());
  fs::create_symlink(special.fifo(), dir / "fifo-link.jpg");
  struct Case {
    fs::path path;
    int error;
    std::string reason;
  };
  std::vector<Case> cases = {
      {dir / "missing.jpg", ENOENT, std::strerror(ENOENT)},
      {dir / "fifo-link.jpg", EINVAL, "not a regular file"},
  };
  for (const testsupport::SpecialInput& input : special.all())
    cases.push_back({input.path, input.error, input.reason});
  // The descriptor the next open gets: a refused file must leave it free.
  const int next_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(next_fd, 0);
  ::close(next_fd);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    common::InputFile input;
    EXPECT_TRUE(testsupport::FinishesWithin(
        testsupport::kHangDeadline, [&] { input = common::OpenInputFile(c.path.string()); },
        [&] { special.ReleaseFifo(); }))
        << "the open waited";
    EXPECT_FALSE(input.ok());
    EXPECT_EQ(input.error, c.error);
    EXPECT_EQ(input.reason, c.reason);
    EXPECT_FALSE(IsOpen(next_fd)) << "a refused file stays open";
  }
}

TEST(UniqueFd, ClosesOnceWhenItsLastOwnerGoes) {
  testsupport::ScratchDir dir;
  testsupport::WriteFileBytes(dir / "a", {1});
  const int raw = ::open((dir / "a").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    common::UniqueFd first(raw);
    common::UniqueFd second(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(second.get(), raw);
    common::UniqueFd third;
    third = std::move(second);
    EXPECT_TRUE(IsOpen(raw));
    EXPECT_EQ(third.get(), raw);
  }
  EXPECT_FALSE(IsOpen(raw));

  const int kept = ::open((dir / "a").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(kept, 0);
  { EXPECT_EQ(common::UniqueFd(kept).release(), kept); }
  EXPECT_TRUE(IsOpen(kept));
  ::close(kept);
}

}  // namespace
