// The cache-writer thread: writes come out whole while thumbnail threads keep filling the same
// cache, every queued write is finished when the writer stops, and a cache without changes is
// not written. The suite runs under ThreadSanitizer too (scripts/test --tsan).
#include "thumbs/cache_writer.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/testdata.h"
#include "thumbs/thumb_database.h"

namespace {

namespace fs = std::filesystem;

// A folder of small files, each with some bytes standing in for its thumbnail.
class CacheWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < kFiles; ++i) {
      files_.push_back((dir_ / ("photo" + std::to_string(i) + ".jpg")).string());
      testsupport::WriteFileBytes(files_.back(), std::vector<unsigned char>(10 + i, 'x'));
    }
  }
  std::string Cache() const { return (dir_ / thumbs::kThumbDatabaseFileName).string(); }
  static std::vector<uint8_t> Thumb(int i) {
    return std::vector<uint8_t>(64, static_cast<uint8_t>(i));
  }
  bool Add(thumbs::TThumbDatabase& db, int i) const {
    return db.AddThumb(files_[static_cast<size_t>(i)], Thumb(i), 100 + i, 50, 160, 120,
                       thumbs::kThumbFrameID, false, true);
  }
  bool OnlyTheCacheInFolder() const {
    int others = 0;
    for (const auto& entry : fs::directory_iterator(dir_.path()))
      if (entry.path().filename() != thumbs::kThumbDatabaseFileName &&
          entry.path().extension() != ".jpg")
        ++others;
    return others == 0;
  }

  static constexpr int kFiles = 60;
  testsupport::ScratchDir dir_;
  std::vector<std::string> files_;
};

TEST_F(CacheWriter, WritesWholeCachesWhileThreadsKeepAddingAndFinishesTheQueueOnStop) {
  auto db = std::make_shared<thumbs::TThumbDatabase>();
  {
    thumbs::TCacheWriter writer;
    std::atomic<int> next{0};
    std::vector<std::thread> adders;
    for (int t = 0; t < 3; ++t)
      adders.emplace_back([&] {
        for (int i; (i = next.fetch_add(1)) < kFiles;) {
          EXPECT_TRUE(Add(*db, i));
          if (i % 7 == 0) writer.Save(db, Cache());
        }
      });
    for (std::thread& adder : adders)
      adder.join();
    // Queued last; the writer's destruction finishes it.
    writer.Save(db, Cache());
  }
  EXPECT_FALSE(db->Changed());
  thumbs::TThumbDatabase loaded;
  loaded.Load(Cache());
  ASSERT_EQ(loaded.ThumbCount(), kFiles);
  for (int i = 0; i < kFiles; ++i) {
    std::vector<uint8_t> data;
    int64_t w = 0, h = 0, tw = 0, th = 0;
    ASSERT_TRUE(
        loaded.GetThumb(files_[static_cast<size_t>(i)], data, w, h, tw, th, thumbs::kThumbFrameID))
        << i;
    EXPECT_EQ(data, Thumb(i));
    EXPECT_EQ(w, 100 + i);
  }
  // No temporary file is left behind.
  EXPECT_TRUE(OnlyTheCacheInFolder());
}

TEST_F(CacheWriter, WaitsForAGivenWriteAndSkipsCachesWithoutChanges) {
  thumbs::TCacheWriter writer;
  auto db = std::make_shared<thumbs::TThumbDatabase>();
  writer.WaitFor(writer.Save(db, Cache()));
  EXPECT_FALSE(fs::exists(Cache()));
  EXPECT_EQ(writer.FilesWritten(), 0u);

  ASSERT_TRUE(Add(*db, 0));
  writer.WaitFor(writer.Save(db, Cache()));
  EXPECT_TRUE(fs::exists(Cache()));
  EXPECT_EQ(writer.FilesWritten(), 1u);
  // Written and unchanged since: the next turn writes nothing.
  writer.WaitFor(writer.Save(db, Cache()));
  EXPECT_EQ(writer.FilesWritten(), 1u);
  // A relative name is refused as Save refuses it, and the cache stays changed.
  ASSERT_TRUE(Add(*db, 1));
  writer.WaitFor(writer.Save(db, "relative.db"));
  EXPECT_EQ(writer.FilesWritten(), 1u);
  EXPECT_TRUE(db->Changed());
}

TEST_F(CacheWriter, ChangesMadeAfterTheBytesWereTakenStayMarkedAsChanged) {
  thumbs::TThumbDatabase db;
  ASSERT_TRUE(Add(db, 0));
  std::vector<uint8_t> bytes;
  uint64_t stamp = 0;
  ASSERT_TRUE(db.SaveToBytes(Cache(), bytes, stamp));
  ASSERT_TRUE(Add(db, 1));  // while the bytes are on their way to the disk
  db.SavedAs(Cache(), stamp);
  EXPECT_TRUE(db.Changed());
  ASSERT_TRUE(db.SaveToBytes(Cache(), bytes, stamp));
  db.SavedAs(Cache(), stamp);
  EXPECT_FALSE(db.Changed());
  EXPECT_EQ(db.DatabaseFileName(), Cache());
}

}  // namespace
