/*
 * Tests listing a folder's pictures, building its thumbnail cache and dropping stale cache
 * entries. Each test starts from a fresh scratch folder. It holds two PNGs of different sizes, a
 * hidden PNG, a text file and a subfolder whose name ends in .png, so the listing must keep only
 * the two visible pictures. Tests are skipped when FreeImage cannot be loaded, because the fixture
 * encodes its pictures through it.
 */
#include "thumbs/folder_thumbnails.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gfx/bitmap32.h"
#include "imageio/freeimage_guard.h"
#include "imageio/freeimage_loader.h"
#include "tests/support/testdata.h"
#include "thumbs/thumb_database.h"

namespace fs = std::filesystem;

namespace {

class FolderThumbnails : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp keeps the test body from running.
    if (!freeimage_.Loaded()) GTEST_SKIP() << "FreeImage is not available";
    folder_ = dir_ / "pictures";
    fs::create_directory(folder_);
    // b.png is written before a.png, so the expected a-then-b order must come from sorting by
    // name, not from creation order.
    Picture("b.png", 300, 100);
    Picture("a.png", 40, 30);
    // The hidden picture, notes.txt and the sub.png folder must all be left out of the listing.
    Picture(".hidden.png", 10, 10);
    testsupport::WriteFileBytes(folder_ / "notes.txt", {'h', 'i'});
    fs::create_directory(folder_ / "sub.png");
  }
  void Picture(const std::string& name, int w, int h) {
    gfx::Bitmap32 b(w, h);
    b.Clear(gfx::MakeColor32(10, 200, 30));
    // An ASSERT inside a helper returns only from the helper; the test itself goes on.
    ASSERT_TRUE(imageio::EncodeImageFile(b, (folder_ / name).string(), imageio::fifPNG, 0));
  }
  std::string Database() const { return (folder_ / thumbs::kThumbDatabaseFileName).string(); }

  testsupport::ScratchDir dir_;
  fs::path folder_;
  imageio::FreeImageGuard freeimage_;
};

TEST_F(FolderThumbnails, ListsVisiblePicturesByName) {
  std::vector<thumbs::TFolderThumbnail> files;
  std::string error;
  ASSERT_TRUE(thumbs::ListFolderPictures(folder_.string(), files, error)) << error;
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].Name, "a.png");
  EXPECT_EQ(files[0].Path, (folder_ / "a.png").string());
  EXPECT_EQ(files[1].Name, "b.png");

  files.clear();
  // Both a file path and a missing folder fail; the missing-folder case also leaves the list
  // empty.
  EXPECT_FALSE(thumbs::ListFolderPictures((folder_ / "a.png").string(), files, error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(thumbs::ListFolderPictures((dir_ / "missing").string(), files, error));
  EXPECT_TRUE(files.empty());
}

TEST_F(FolderThumbnails, RenderedThumbnailsGoIntoTheCacheAndServeTheNextRun) {
  thumbs::TFolderThumbnailOptions options;
  // Thumbnails are requested at 80x60; for b.png (300x100) the cache then records a thumbnail
  // width of 80.
  options.Size = {80, 60};
  options.WriteDatabase = true;
  options.ThreadCount = 2;
  thumbs::TFolderThumbnailReport report;
  ASSERT_TRUE(thumbs::UpdateFolderDatabase(folder_.string(), options, report)) << report.Error;
  ASSERT_TRUE(report.Listed);
  EXPECT_EQ(report.DatabaseFileName, Database());
  ASSERT_EQ(report.Files.size(), 2u);
  for (const thumbs::TFolderThumbnail& file : report.Files)
    EXPECT_EQ(file.Source, thumbs::ftsRendered) << file.Name;
  // Files[1] is b.png, because the listing is sorted by name.
  EXPECT_EQ(report.Files[1].OriginalWidth, 300);
  EXPECT_EQ(report.Files[1].OriginalHeight, 100);

  thumbs::TThumbDatabase database;
  database.Load(Database());
  int64_t w = 0, h = 0, tw = 0, th = 0;
  ASSERT_TRUE(
      database.GetThumbInfo((folder_ / "b.png").string(), w, h, tw, th, thumbs::kThumbFrameID));
  EXPECT_EQ(w, 300);
  EXPECT_EQ(tw, 80);

  // With writing off, the second run must serve both files from the cache that the first run
  // wrote.
  options.WriteDatabase = false;
  ASSERT_TRUE(thumbs::UpdateFolderDatabase(folder_.string(), options, report)) << report.Error;
  for (const thumbs::TFolderThumbnail& file : report.Files)
    EXPECT_EQ(file.Source, thumbs::ftsDatabase) << file.Name;
}

TEST_F(FolderThumbnails, StaleEntriesOfAFileGiveWayToItsPresentVersion) {
  const std::string file = (folder_ / "b.png").string();
  const std::vector<uint8_t> png = {1, 2, 3};
  thumbs::TThumbDatabase database;
  // The three bytes only stand in for a thumbnail; nothing here decodes them.
  ASSERT_TRUE(database.AddThumb(file, png, 300, 100, 80, 60, thumbs::kThumbFrameID, false, false));
  ASSERT_TRUE(database.AddThumb((folder_ / "a.png").string(), png, 40, 30, 80, 60,
                                thumbs::kThumbFrameID, false, false));
  // The file changes size: its entry is stale, the other file's stays.
  const auto old_size = fs::file_size(file);
  // Growing the file by 7 bytes changes its size, so the first entry for it no longer matches the
  // file on disk.
  testsupport::WriteFileBytes(file, std::vector<unsigned char>(old_size + 7, 'x'));
  ASSERT_TRUE(database.AddThumb(file, png, 301, 100, 80, 60, thumbs::kThumbFrameID, false, false));
  // Adding again for the same path creates a third entry rather than replacing the stale one.
  ASSERT_EQ(database.ThumbCount(), 3);
  thumbs::RemoveStaleEntries(database, file);
  ASSERT_EQ(database.ThumbCount(), 2);
  int64_t w = 0, h = 0, tw = 0, th = 0;
  ASSERT_TRUE(database.GetThumbInfo(file, w, h, tw, th, thumbs::kThumbFrameID));
  EXPECT_EQ(w, 301);
  // After removal, only a.png's entry and the fresh b.png entry remain, with a.png's entry first.
  EXPECT_EQ(database.GetThumbIndexFileName(0), (folder_ / "a.png").string());
}

TEST_F(FolderThumbnails, FailuresNameTheFolderOrTheCache) {
  thumbs::TFolderThumbnailOptions options;
  options.Size = {80, 60};
  thumbs::TFolderThumbnailReport report;
  EXPECT_FALSE(thumbs::UpdateFolderDatabase((dir_ / "missing").string(), options, report));
  EXPECT_FALSE(report.Listed);
  EXPECT_FALSE(report.Error.empty());

  // A folder in the way of the cache file: the thumbnails are made, the cache is not written.
  fs::create_directory(Database());
  // A file inside keeps the folder from being empty, so the cache file cannot take its place.
  testsupport::WriteFileBytes(fs::path(Database()) / "keep", {'x'});
  options.WriteDatabase = true;
  // The update still lists and renders both files but returns false, and the error names the cache
  // path.
  EXPECT_FALSE(thumbs::UpdateFolderDatabase(folder_.string(), options, report));
  EXPECT_TRUE(report.Listed);
  EXPECT_EQ(report.Files.size(), 2u);
  EXPECT_NE(report.Error.find(Database()), std::string::npos) << report.Error;
}

}  // namespace
