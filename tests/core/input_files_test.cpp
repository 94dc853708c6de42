/*
 * Tests two input helpers: splitting a file-list text into names, at line ends or at NUL bytes,
 * and expanding the given inputs so that each folder is replaced by the pictures found beneath it.
 * The expansion test builds a scratch tree with hidden entries, an empty folder, a text file, a
 * picture without an extension and a folder link, then checks the order of the names, the effect
 * of recursion, and how an unreadable folder is reported through the errors vector.
 */
#include "core/input_files.h"

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imageio/freeimage_guard.h"
#include "tests/support/testdata.h"

namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

TEST(InputFiles, ListsSplitByLinesOrNulBytes) {
  // Empty lines and a CR before the LF are dropped, names may hold spaces, and in NUL mode a line
  // break stays inside a name; the explicit lengths keep the embedded NUL bytes that the const
  // char* constructor would cut at.
  const struct {
    std::string text;
    bool nul;
    Names names;
  } cases[] = {
      {"", false, {}},
      {"a.jpg\nb c.jpg\n", false, {"a.jpg", "b c.jpg"}},
      {"a.jpg\r\n\r\nlast.jpg", false, {"a.jpg", "last.jpg"}},
      {std::string("line\nbreak.jpg\0b.jpg\0", 20), true, {"line\nbreak.jpg", "b.jpg"}},
      {std::string("\0\0x", 3), true, {"x"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(core::SplitFileList(c.text, c.nul), c.names) << c.text;
}

TEST(InputFiles, FoldersBecomeTheirVisiblePictures) {
  REQUIRE_TESTDATA();
  const imageio::FreeImageGuard freeimage;
  // Recognising pictures needs FreeImage, so without it the test is skipped.
  if (!freeimage.Loaded()) GTEST_SKIP() << "FreeImage is not available";
  testsupport::ScratchDir scratch;
  const fs::path root = scratch / "tree";
  for (const char* folder : {"a/b", ".hidden", "a/empty"})
    fs::create_directories(root / folder);
  const fs::path photo = testsupport::TestFile("orientation/Landscape_1.jpg");
  for (const char* name : {"x.jpg", "a/b/y.JPG", "a/b/no-extension", ".hidden/z.jpg", "a/.w.jpg"})
    fs::copy_file(photo, root / name);
  testsupport::WriteFileBytes(root / "a/notes.txt", {'h', 'i'});
  // The expected list below holds y.JPG only once, so this link to folder a adds no second copy.
  fs::create_directory_symlink(root / "a", root / "link");

  std::vector<std::string> errors;
  // A picture without an extension is listed and notes.txt is not; the hidden folder, the hidden
  // file and the empty folder add nothing, and the names come in path order.
  const Names expected = {(root / "a/b/no-extension").string(), (root / "a/b/y.JPG").string(),
                          (root / "x.jpg").string()};
  EXPECT_EQ(core::ExpandInputs({root.string()}, true, errors), expected);
  EXPECT_TRUE(errors.empty());
  // Files stay as given, in their place; without recursion a folder stays a name.
  EXPECT_EQ(core::ExpandInputs({"first.jpg", (root / "a/b").string(), "last.txt"}, true, errors),
            (Names{"first.jpg", (root / "a/b/no-extension").string(), (root / "a/b/y.JPG").string(),
                   "last.txt"}));
  EXPECT_EQ(core::ExpandInputs({root.string()}, false, errors), Names{root.string()});
  // errors is never cleared between calls, so this check covers both calls above.
  EXPECT_TRUE(errors.empty());
  // Root ignores permission bits, so the unreadable-folder case only runs for other users; the
  // other pictures are still listed, and the failure is reported once, with the system's reason.
  if (::geteuid() != 0) {
    fs::permissions(root / "a", fs::perms::none);
    EXPECT_EQ(core::ExpandInputs({root.string()}, true, errors), Names{(root / "x.jpg").string()});
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Permission denied"), std::string::npos) << errors[0];
    fs::permissions(root / "a", fs::perms::owner_all);
  }
}

}  // namespace
