// The thumbnail threads: start-up, delivery, failures, stopping, and the whole route through the
// creator with real files, including a list cleared while requests are in flight. Every suite
// here runs under ThreadSanitizer (scripts/test --tsan).
#include "thumbs/thumbnailer.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/helpers.h"
#include "imageio/freeimage_loader.h"
#include "tests/support/special_inputs.h"
#include "tests/support/testdata.h"
#include "thumbs/id3v2.h"
#include "thumbs/thumb_database.h"
#include "thumbs/thumbnail_creation.h"

namespace {

using namespace std::chrono_literals;
using gfx::Bitmap32;
using gfx::Color32;
using thumbs::TThumbFileInfoData;
using thumbs::TThumbPacket;
using thumbs::TThumbPacketQueue;

// A colour derived from a name, so a misplaced result shows.
Color32 ColorOf(const std::string& name) {
  const uint32_t h = static_cast<uint32_t>(std::hash<std::string>{}(name));
  return gfx::MakeColor32(static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8),
                          static_cast<uint8_t>(h >> 16));
}

// Renders without any file: the whole box in the name's colour.
void PaintRenderer(const TThumbFileInfoData& request, TThumbPacket& packet) {
  packet.Thumbnail.SetSize(request.ThumbnailsWidth, request.ThumbnailsHeight);
  packet.Thumbnail.Clear(ColorOf(request.FileName));
  packet.OriginalWidth = 1;
  packet.OriginalHeight = 1;
}

// A renderer that holds every picture until Open() is called.
class Gate {
 public:
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void Pass() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  // Waits until `count` renders are held (or have passed).
  bool WaitForWaiting(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return waiting_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int waiting_ = 0;
};

std::unique_ptr<TThumbFileInfoData> Request(const std::string& name, int index,
                                            uint32_t listing = 0, int width = 16, int height = 12) {
  auto request = std::make_unique<TThumbFileInfoData>();
  request->FileName = name;
  request->ThumbnailIndex = index;
  request->ListingID = listing;
  request->Handle = 0x1234;
  request->ThumbnailsWidth = width;
  request->ThumbnailsHeight = height;
  return request;
}

// Collects posted packets for the test's thread, with the posting thread of each.
struct Inbox {
  TThumbPacketQueue packets;
  std::mutex mutex;
  std::set<std::thread::id> posters;
  std::vector<uintptr_t> handles;

  thumbs::TPostThumbnail Post() {
    return [this](uintptr_t handle, std::unique_ptr<TThumbPacket> packet) {
      {
        std::lock_guard lock(mutex);
        posters.insert(std::this_thread::get_id());
        handles.push_back(handle);
      }
      packets.Add(std::move(packet));
    };
  }

  // Pops packets until `count` have arrived or time runs out.
  std::vector<std::unique_ptr<TThumbPacket>> Take(size_t count, std::chrono::seconds limit = 60s) {
    std::vector<std::unique_ptr<TThumbPacket>> out;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
      // Counted before the look, so a packet that comes after it ends the wait at once.
      const uint64_t seen = packets.AddCount();
      if (auto p = packets.Pop()) {
        out.push_back(std::move(p));
      } else {
        packets.WaitForAddAfter(seen, 1s);
      }
    }
    return out;
  }
};

// Waits until nothing is queued or in hand.
bool WaitIdle(thumbs::TThreadMessageQueue& queue, thumbs::TThumbnailThreads& threads) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (queue.Count() == 0 && threads.RequestsInProgress() == 0) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST(ThumbnailerThreads, StartWithTheFirstRequestOnePerProcessorAndNeverTwice) {
  thumbs::TThreadMessageQueue queue;
  Inbox inbox;
  thumbs::TThumbnailThreads threads(queue, inbox.Post(), 0, PaintRenderer);
  EXPECT_FALSE(threads.Started());
  EXPECT_EQ(threads.ThreadCount(), 0);

  threads.CheckToStartThumbnailerThreads();
  ASSERT_EQ(threads.ThreadCount(), common::ProcessorCount());
  const auto ids = threads.ThreadIds();
  EXPECT_EQ(std::set<std::thread::id>(ids.begin(), ids.end()).size(), ids.size());

  threads.CheckToStartThumbnailerThreads();
  EXPECT_EQ(threads.ThreadIds(), ids);

  // Stopped for good: a later check starts nothing and requests stay queued.
  threads.TerminateThumbnailThreads();
  threads.CheckToStartThumbnailerThreads();
  EXPECT_EQ(threads.ThreadIds(), ids);
  // Every thread has ended when TerminateThumbnailThreads returns, so a request queued (and
  // announced) now can only stay where it is.
  queue.Add(Request("late", 0));
  threads.RequestAdded();
  EXPECT_EQ(threads.RequestsInProgress(), 0);
  EXPECT_EQ(queue.Count(), 1);
  EXPECT_TRUE(inbox.packets.Pop() == nullptr);
}

TEST(ThumbnailerThreads, DeliverEveryRequestWithItsFieldsInAnyOrder) {
  thumbs::TThreadMessageQueue queue;
  Inbox inbox;
  thumbs::TThumbnailThreads threads(queue, inbox.Post(), 4, PaintRenderer);
  constexpr int kCount = 50;
  threads.CheckToStartThumbnailerThreads();
  for (int i = 0; i < kCount; ++i)
    queue.Add(Request("file" + std::to_string(i), i, 7));

  auto packets = inbox.Take(kCount);
  ASSERT_EQ(packets.size(), static_cast<size_t>(kCount));
  std::set<int> indexes;
  for (const auto& p : packets) {
    indexes.insert(p->ThumbnailIndex);
    EXPECT_EQ(p->FileName, "file" + std::to_string(p->ThumbnailIndex));
    EXPECT_EQ(p->ListingID, 7u);
    EXPECT_TRUE(p->AcquiredThumbnail);
    ASSERT_EQ(p->Thumbnail.Width(), 16);
    ASSERT_EQ(p->Thumbnail.Height(), 12);
    EXPECT_EQ(p->Thumbnail.Pixel(5, 5), ColorOf(p->FileName));
  }
  EXPECT_EQ(indexes.size(), static_cast<size_t>(kCount));
  EXPECT_TRUE(WaitIdle(queue, threads));
  std::lock_guard lock(inbox.mutex);
  for (uintptr_t handle : inbox.handles)
    EXPECT_EQ(handle, 0x1234u);
}

TEST(ThumbnailerThreads, AFailingRenderCostsOnlyItsOwnPicture) {
  thumbs::TThreadMessageQueue queue;
  Inbox inbox;
  thumbs::TThumbnailThreads threads(queue, inbox.Post(), 2,
                                    [](const TThumbFileInfoData& r, TThumbPacket& p) {
                                      if (r.FileName.rfind("bad", 0) == 0)
                                        throw std::runtime_error("cannot render");
                                      PaintRenderer(r, p);
                                    });
  threads.CheckToStartThumbnailerThreads();
  for (int i = 0; i < 10; ++i)
    queue.Add(Request((i % 3 == 0 ? "bad" : "good") + std::to_string(i), i));
  ASSERT_TRUE(WaitIdle(queue, threads));
  std::set<int> delivered;
  while (auto p = inbox.packets.Pop())
    delivered.insert(p->ThumbnailIndex);
  EXPECT_EQ(delivered, (std::set<int>{1, 2, 4, 5, 7, 8}));
}

TEST(ThumbnailerThreads, AStoppedThreadDropsThePictureInHandAndLeavesTheQueue) {
  thumbs::TThreadMessageQueue queue;
  Inbox inbox;
  Gate gate;
  thumbs::TThumbnailThreadSettings settings;
  settings.ThreadMessageQueue = &queue;
  settings.Post = inbox.Post();
  settings.Render = [&gate](const TThumbFileInfoData& r, TThumbPacket& p) {
    gate.Pass();
    PaintRenderer(r, p);
  };
  queue.Add(Request("first", 0));
  queue.Add(Request("second", 1));
  thumbs::TThumbnailThread thread(std::move(settings));
  ASSERT_TRUE(gate.WaitForWaiting(1));
  thread.Terminate();
  gate.Open();
  thread.WaitFor();
  EXPECT_TRUE(inbox.packets.Pop() == nullptr);
  EXPECT_EQ(queue.Count(), 1);
}

// ---- the whole route with real files ----

class ThumbnailerList : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!imageio::LoadFreeImage()) GTEST_SKIP() << "FreeImage is not available";
  }

  // Small PNGs, each in its own colour.
  std::vector<std::string> MakePictures(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
      const std::string name = (dir_ / ("p" + std::to_string(1000 + i) + ".png")).string();
      Bitmap32 b(8, 6);
      b.Clear(ColorOf(name));
      const imageio::TSaveResult saved = imageio::EncodeImageFile(b, name, imageio::fifPNG, 0);
      EXPECT_TRUE(saved) << saved.error;
      names.push_back(name);
    }
    return names;
  }

  // The window's timer: hands delivered packets to AssignThumbnail until the threads are idle.
  static void DrainUntilIdle(thumbs::TThumbnailCreator& creator, Inbox& inbox,
                             std::vector<uint32_t>* listings = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
      const bool idle =
          creator.RequestQueue().Count() == 0 && creator.Threads().RequestsInProgress() == 0;
      const uint64_t seen = inbox.packets.AddCount();
      while (auto p = inbox.packets.Pop()) {
        if (listings != nullptr) listings->push_back(p->ListingID);
        creator.AssignThumbnail(std::move(p));
      }
      if (idle) return;
      // A packet ends the wait; the time-out covers a request dropped without one.
      inbox.packets.WaitForAddAfter(seen, 10ms);
    }
    ADD_FAILURE() << "the thumbnail threads did not finish";
  }

  testsupport::ScratchDir dir_;
};

TEST_F(ThumbnailerList, FiveHundredPicturesReplaceEveryPlaceholder) {
  const auto names = MakePictures(500);
  Inbox inbox;
  thumbs::TBitmapThumbnailImageList list(160, 120);
  thumbs::TThumbnailCreator creator(list, 0x99, inbox.Post());
  EXPECT_FALSE(creator.Threads().Started());

  for (size_t i = 0; i < names.size(); ++i) {
    thumbs::TThumbnailSource source = thumbs::tsNone;
    ASSERT_EQ(creator.CreateThumbnail(names[i], &source), static_cast<int>(i));
    ASSERT_EQ(source, thumbs::tsPlaceholder);
    if (i == 0) {
      EXPECT_EQ(creator.Threads().ThreadCount(), common::ProcessorCount());
    }
  }
  DrainUntilIdle(creator, inbox);

  for (size_t i = 0; i < names.size(); ++i) {
    // An 8 × 6 picture is not enlarged: it sits in the middle of transparent margins.
    const Bitmap32& slot = list.Picture(static_cast<int>(i));
    ASSERT_EQ(slot.Pixel(80, 60), ColorOf(names[i])) << names[i];
    ASSERT_EQ(slot.Pixel(0, 0), 0u) << names[i];
  }
  std::lock_guard lock(inbox.mutex);
  EXPECT_GE(inbox.posters.size(), 1u);
  EXPECT_LE(static_cast<int>(inbox.posters.size()), common::ProcessorCount());
  for (uintptr_t handle : inbox.handles)
    EXPECT_EQ(handle, 0x99u);
}

TEST_F(ThumbnailerList, ClearingDropsQueuedRequestsAndEveryLateResult) {
  const auto old_names = MakePictures(20);
  Inbox inbox;
  Gate gate;
  thumbs::TBitmapThumbnailImageList list(160, 120);
  thumbs::TThumbnailCreator creator(list, 0, inbox.Post(), 2,
                                    [&gate](const TThumbFileInfoData& r, TThumbPacket& p) {
                                      gate.Pass();
                                      thumbs::RenderThumbnail(r, p);
                                    });
  for (const auto& name : old_names)
    creator.CreateThumbnail(name);
  // Both threads hold a picture; the other 18 requests wait.
  ASSERT_TRUE(gate.WaitForWaiting(2));
  EXPECT_EQ(creator.RequestQueue().Count(), 18);

  const uint32_t old_listing = creator.CurrentListingID();
  creator.ClearThumbnails();
  EXPECT_EQ(creator.RequestQueue().Count(), 0);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_NE(creator.CurrentListingID(), old_listing);

  // New rows take slots 0 and 1 again, the very slots the pictures in hand were made for.
  const std::string fresh_a = (dir_ / "fresh_a.png").string();
  const std::string fresh_b = (dir_ / "fresh_b.png").string();
  for (const auto& name : {fresh_a, fresh_b}) {
    Bitmap32 b(8, 6);
    b.Clear(ColorOf(name));
    ASSERT_TRUE(imageio::EncodeImageFile(b, name, imageio::fifPNG, 0));
  }
  EXPECT_EQ(creator.CreateThumbnail(fresh_a), 0);
  EXPECT_EQ(creator.CreateThumbnail(fresh_b), 1);

  gate.Open();
  std::vector<uint32_t> listings;
  DrainUntilIdle(creator, inbox, &listings);

  // The two pictures in hand still arrived, and were dropped; the queued ones never ran.
  EXPECT_EQ(std::count(listings.begin(), listings.end(), old_listing), 2);
  EXPECT_EQ(std::count(listings.begin(), listings.end(), creator.CurrentListingID()), 2);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Picture(0).Pixel(80, 60), ColorOf(fresh_a));
  EXPECT_EQ(list.Picture(1).Pixel(80, 60), ColorOf(fresh_b));
}

TEST_F(ThumbnailerList, DestroyingTheCreatorWhileThreadsAreBusyWaitsForThem) {
  const auto names = MakePictures(30);
  Inbox inbox;
  thumbs::TBitmapThumbnailImageList list(160, 120);
  {
    thumbs::TThumbnailCreator creator(list, 0, inbox.Post());
    for (const auto& name : names)
      creator.CreateThumbnail(name);
  }
  // Whatever was delivered before the stop is intact; nothing runs any more.
  size_t delivered = 0;
  while (auto p = inbox.packets.Pop()) {
    ++delivered;
    EXPECT_EQ(p->Thumbnail.Width(), 160);
  }
  EXPECT_LE(delivered, names.size());
}

// ---- the standard renderer ----

class ThumbnailerRender : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!imageio::LoadFreeImage()) GTEST_SKIP() << "FreeImage is not available";
  }
  static TThumbPacket Render(const std::string& file, int width = 160, int height = 120) {
    TThumbPacket packet;
    thumbs::RenderThumbnail(*Request(file, 0, 0, width, height), packet);
    return packet;
  }
};

TEST_F(ThumbnailerRender, ALargeJpegFillsTheBoxWidthAndKeepsItsFrameSize) {
  REQUIRE_TESTDATA();
  // 5760 × 3840 (3:2): 160 × 106 or 107 in the middle of the 160 × 120 box.
  const TThumbPacket p = Render(testsupport::TestFile("large/canon-eos-5d-mark-iii_K6A7942.jpg"));
  EXPECT_EQ(p.OriginalWidth, 5760);
  EXPECT_EQ(p.OriginalHeight, 3840);
  ASSERT_EQ(p.Thumbnail.Width(), 160);
  ASSERT_EQ(p.Thumbnail.Height(), 120);
  EXPECT_EQ(gfx::AlphaOf(p.Thumbnail.Pixel(80, 2)), 0);
  EXPECT_EQ(gfx::AlphaOf(p.Thumbnail.Pixel(80, 117)), 0);
  EXPECT_EQ(gfx::AlphaOf(p.Thumbnail.Pixel(0, 60)), 255);
  EXPECT_EQ(gfx::AlphaOf(p.Thumbnail.Pixel(159, 60)), 255);
}

// Mean absolute difference of the colour channels where both pictures are opaque; the share of
// pixels whose opacity differs goes into `alpha_mismatch`.
double MeanDifference(const Bitmap32& a, const Bitmap32& b, double& alpha_mismatch) {
  double sum = 0;
  int opaque = 0, mismatch = 0;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x) {
      const uint32_t pa = a.Pixel(x, y), pb = b.Pixel(x, y);
      if ((gfx::AlphaOf(pa) > 127) != (gfx::AlphaOf(pb) > 127)) ++mismatch;
      if (gfx::AlphaOf(pa) < 255 || gfx::AlphaOf(pb) < 255) continue;
      for (int shift : {0, 8, 16})
        sum += std::abs(static_cast<int>((pa >> shift) & 0xFF) -
                        static_cast<int>((pb >> shift) & 0xFF));
      ++opaque;
    }
  alpha_mismatch = static_cast<double>(mismatch) / (a.Width() * a.Height());
  return opaque == 0 ? 255.0 : sum / (3.0 * opaque);
}

TEST_F(ThumbnailerRender, EveryOrientationIsShownUpright) {
  REQUIRE_TESTDATA();
  // A portrait camera picture (orientation 8) stands in the middle of the landscape box.
  const TThumbPacket nikon = Render(testsupport::TestFile("large/nikon-d3100_DSC_0007.jpg"));
  EXPECT_EQ(nikon.OriginalWidth, 4608);
  EXPECT_EQ(gfx::AlphaOf(nikon.Thumbnail.Pixel(80, 2)), 255);
  EXPECT_EQ(gfx::AlphaOf(nikon.Thumbnail.Pixel(2, 60)), 0);
  EXPECT_EQ(gfx::AlphaOf(nikon.Thumbnail.Pixel(157, 60)), 0);
  // Each test picture stored turned or mirrored looks like the one stored upright.
  for (const char* kind : {"Landscape", "Portrait"}) {
    const Bitmap32 upright =
        Render(testsupport::TestFile(std::string("orientation/") + kind + "_1.jpg")).Thumbnail;
    for (int orientation = 0; orientation <= 8; ++orientation) {
      const std::string name = std::string(kind) + "_" + std::to_string(orientation) + ".jpg";
      const Bitmap32 t = Render(testsupport::TestFile("orientation/" + name)).Thumbnail;
      double alpha_mismatch = 0;
      EXPECT_LT(MeanDifference(t, upright, alpha_mismatch), 6.0) << name;
      EXPECT_LT(alpha_mismatch, 0.02) << name;
    }
  }
}

TEST_F(ThumbnailerRender, APictureThatCannotBeDecodedGetsTheErrorText) {
  testsupport::ScratchDir dir;
  const std::string garbage = (dir / "garbage.png").string();
  testsupport::WriteFileBytes(garbage, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 1, 2, 3});
  for (const std::string& file : {garbage, (dir / "vanished.jpg").string()}) {
    const TThumbPacket p = Render(file);
    EXPECT_EQ(p.OriginalWidth, -1) << file;
    EXPECT_EQ(p.OriginalHeight, -1) << file;
    ASSERT_EQ(p.Thumbnail.Width(), 160);
    int red = 0;
    for (int y = 0; y < 120; ++y)
      for (int x = 0; x < 160; ++x)
        red += p.Thumbnail.Pixel(x, y) == 0xFFFF0000u;
    EXPECT_GT(red, 20) << file;
  }
}

// A FIFO without a writer, a socket, a folder or a device named like a picture: every reader of
// a thumbnail returns at once, the rendered one with the error text and the reason.
TEST_F(ThumbnailerRender, WhatIsNoRegularFileGetsTheErrorTextAtOnce) {
  testsupport::ScratchDir dir;
  const testsupport::SpecialInputs special(dir.path());
  for (const testsupport::SpecialInput& input : special.all()) {
    SCOPED_TRACE(input.kind);
    const std::string name = input.path.string();
    TThumbPacket packet;
    Bitmap32 preview;
    bool preview_loaded = true;
    int stream_error = 0;
    int64_t database_entries = -1;
    EXPECT_TRUE(testsupport::FinishesWithin(
        testsupport::kHangDeadline,
        [&] {
          packet = Render(name);
          preview_loaded = thumbs::LoadEXIFThumbnail(name, preview);
          stream_error = thumbs::TFileReadStream(name).error();
          thumbs::TThumbDatabase database;
          database.Load(name);
          database_entries = database.ThumbCount();
        },
        [&] { special.ReleaseFifo(); }))
        << "a reader waited";
    EXPECT_EQ(packet.OriginalWidth, -1);
    EXPECT_EQ(packet.Error, input.reason);
    int red = 0;
    for (int y = 0; y < packet.Thumbnail.Height(); ++y)
      for (int x = 0; x < packet.Thumbnail.Width(); ++x)
        red += packet.Thumbnail.Pixel(x, y) == 0xFFFF0000u;
    EXPECT_GT(red, 20);
    EXPECT_FALSE(preview_loaded);
    EXPECT_EQ(stream_error, input.error);
    EXPECT_EQ(database_entries, 0);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(input.path)))
        << "a database that could not be read is left alone";
  }
  EXPECT_EQ(Render((dir / "vanished.jpg").string()).Error, "No such file or directory");
  const std::string good = (dir / "good.png").string();
  Bitmap32 small(8, 6);
  small.Clear(gfx::MakeColor32(1, 2, 3));
  ASSERT_TRUE(imageio::EncodeImageFile(small, good, imageio::fifPNG, 0));
  EXPECT_EQ(Render(good).Error, "");
}

TEST_F(ThumbnailerRender, APngKeepsItsAlphaAndReportsItsOwnSize) {
  testsupport::ScratchDir dir;
  const std::string file = (dir / "half.png").string();
  Bitmap32 b(320, 240);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x)
      b.Pixel(x, y) = gfx::MakeColor32(200, 10, 10, 128);
  ASSERT_TRUE(imageio::EncodeImageFile(b, file, imageio::fifPNG, 0));
  const TThumbPacket p = Render(file);
  EXPECT_EQ(p.OriginalWidth, 320);
  EXPECT_EQ(p.OriginalHeight, 240);
  EXPECT_EQ(p.Thumbnail.Pixel(80, 60), gfx::MakeColor32(200, 10, 10, 128));
}

}  // namespace
