/*
 * Checks TImageListModel, the ordered list of picture rows. Each row holds a file name, an icon
 * from an optional callback and a thumbnail slot from another. The tests cover exact-text
 * duplicate checks, moving the selection in blocks, deleting without renumbering slots, slideshow
 * wrap-around, and the preview argument presets. They also cover tracking the current folder,
 * where a thumbnail cache is loaded only when the folder has one. The last two tests pair the
 * model with a TThumbnailCreator: Clear must drop queued requests and start a new listing, so
 * thumbnails that finish late land nowhere.
 */
#include "core/image_list.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/testdata.h"
#include "thumbs/thumb_database.h"
#include "thumbs/thumbnail_creation.h"

namespace {

using core::TImageListModel;

// File names in row order, so that an ordering can be compared as a whole.
std::vector<std::string> Names(const TImageListModel& model) {
  std::vector<std::string> names;
  for (const core::TFileData& row : model.Rows())
    names.push_back(row.FileName);
  return names;
}

// Rows "1" to "n", each with its own slot (its number - 1).
TImageListModel Numbered(int n) {
  TImageListModel model;
  int slot = 0;
  for (int i = 1; i <= n; ++i)
    model.AddFileInfo(std::to_string(i), nullptr, [&](const std::string&) { return slot++; });
  return model;
}

// AddFileInfo returns the new row's index, or -1 when the exact text is already listed. The icon
// counter pre-increments, giving 1, 2, 3, while slots post-increment, giving 0, 1, 2. The third
// accepted file therefore gets icon 3 and slot 2.
TEST(ImageList, DuplicatesAreExactTextMatches) {
  TImageListModel model;
  int icons = 0, thumbs = 0;
  auto icon = [&](const std::string&) { return ++icons; };
  auto thumb = [&](const std::string&) { return thumbs++; };
  EXPECT_EQ(model.AddFileInfo("/p/a.jpg", icon, thumb), 0);
  EXPECT_EQ(model.AddFileInfo("/p/b.jpg", icon, thumb), 1);
  // The same text again: nothing happens, no icon or slot is asked for.
  EXPECT_EQ(model.AddFileInfo("/p/a.jpg", icon, thumb), -1);
  EXPECT_EQ(icons, 2);
  EXPECT_EQ(thumbs, 2);
  // Another letter case is another file.
  EXPECT_EQ(model.AddFileInfo("/p/A.jpg", icon, thumb), 2);
  EXPECT_EQ(model.Row(2), (core::TFileData{"/p/A.jpg", 3, 2}));
  EXPECT_EQ(core::FileNameCaption(model.Row(2).FileName), "A.jpg");
  EXPECT_EQ(core::FileNameCaption("folder-less"), "folder-less");
  // A deleted name can come back.
  model.DeleteSelected({true, false, false});
  EXPECT_FALSE(model.IsListed("/p/a.jpg"));
  EXPECT_EQ(model.AddFileInfo("/p/a.jpg", icon, thumb), 2);
  EXPECT_EQ(model.IndexOf("/p/a.jpg"), 2);
  EXPECT_EQ(model.IndexOf("/p/none.jpg"), -1);
}

// A selected row swaps with its neighbour in the direction of the move. For "2,4 down", 2 swaps
// with 3 and 4 with 5, giving 1,3,2,5,4, and the selection follows the rows. When a selected row
// already sits at the edge, nothing moves at all: in "first row blocks up", row 3 stays where it
// is too.
TEST(ImageList, MovesAsBlocksWithTheSelection) {
  struct Case {
    const char* name;
    std::vector<bool> selected;
    bool up;
    std::vector<std::string> order;
    std::vector<bool> selected_after;
    int shown;
  };
  const std::vector<Case> cases = {
      {"2,3 up", {0, 1, 1, 0, 0}, true, {"2", "3", "1", "4", "5"}, {1, 1, 0, 0, 0}, 0},
      {"2,3 down", {0, 1, 1, 0, 0}, false, {"1", "4", "2", "3", "5"}, {0, 0, 1, 1, 0}, 3},
      {"2,4 up", {0, 1, 0, 1, 0}, true, {"2", "1", "4", "3", "5"}, {1, 0, 1, 0, 0}, 0},
      {"2,4 down", {0, 1, 0, 1, 0}, false, {"1", "3", "2", "5", "4"}, {0, 0, 1, 0, 1}, 2},
      {"first row blocks up", {1, 0, 1, 0, 0}, true, {"1", "2", "3", "4", "5"}, {1, 0, 1, 0, 0}, 0},
      {"last row blocks down",
       {0, 1, 0, 0, 1},
       false,
       {"1", "2", "3", "4", "5"},
       {0, 1, 0, 0, 1},
       1},
      {"nothing selected", {0, 0, 0, 0, 0}, true, {"1", "2", "3", "4", "5"}, {0, 0, 0, 0, 0}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TImageListModel model = Numbered(5);
    std::vector<bool> selected = c.selected;
    const std::vector<int32_t> swaps =
        c.up ? model.MoveSelectedUp(selected) : model.MoveSelectedDown(selected);
    EXPECT_EQ(Names(model), c.order);
    EXPECT_EQ(selected, c.selected_after);
    // The returned swaps are empty exactly when the order did not change.
    EXPECT_EQ(swaps.empty(), c.order == Names(Numbered(5)));
    // In these cases the row to show is the first selected row after moving up. After moving down
    // it is the last row of the first selected run, and -1 when nothing is selected.
    EXPECT_EQ(TImageListModel::RowToShowAfterMove(selected, c.up), c.shown);
    // Each row keeps its own slot wherever it goes.
    for (const core::TFileData& row : model.Rows())
      EXPECT_EQ(row.ThumbnailIndex, std::stoi(row.FileName) - 1);
  }
}

// Deleting rows 2 and 4 returns the count removed. The rows left keep slots 0, 2 and 4, so slot 2
// now belongs to row index 1 and slot 1 to no row.
TEST(ImageList, DeleteKeepsTheOtherRowsSlots) {
  TImageListModel model = Numbered(5);
  EXPECT_EQ(model.DeleteSelected({false, true, false, true, false}), 2);
  EXPECT_EQ(Names(model), (std::vector<std::string>{"1", "3", "5"}));
  std::vector<int32_t> slots;
  for (const core::TFileData& row : model.Rows())
    slots.push_back(row.ThumbnailIndex);
  EXPECT_EQ(slots, (std::vector<int32_t>{0, 2, 4}));
  EXPECT_EQ(model.RowsWithSlot(2), std::vector<int>{1});
  EXPECT_TRUE(model.RowsWithSlot(1).empty());
  EXPECT_EQ(model.DeleteSelected({}), 0);
}

// With fewer than two rows there is no target. Targets are row indices. Moving forward from the
// last row wraps to 0 and back from the first wraps to 2. A name not in the list starts from 0
// going forward and from 2 going back.
TEST(ImageList, SlideshowWrapsAtBothEnds) {
  EXPECT_EQ(Numbered(0).SlideshowTarget("1", true), -1);
  EXPECT_EQ(Numbered(1).SlideshowTarget("1", true), -1);
  EXPECT_EQ(Numbered(1).SlideshowTarget("1", false), -1);
  const TImageListModel model = Numbered(3);
  struct Case {
    const char* current;
    bool advance;
    int target;
  };
  for (const Case& c : std::vector<Case>{{"1", true, 1},
                                         {"2", true, 2},
                                         {"3", true, 0},
                                         {"x", true, 0},
                                         {"3", false, 1},
                                         {"2", false, 0},
                                         {"1", false, 2},
                                         {"x", false, 2}})
    EXPECT_EQ(model.SlideshowTarget(c.current, c.advance), c.target)
        << c.current << (c.advance ? " forward" : " back");
}

// The choices are written as {change orientation, by Exif, manual value 3}. Only a manual choice
// passes its value 3 as the rotation; the others rotate by Exif. A slideshow after viewing a
// picture neither watermarks nor resizes, even with a manual choice. Every preset uses the preview
// geometry.
TEST(ImageList, PreviewArgumentsTable) {
  struct Case {
    const char* name;
    core::TPreviewArguments arguments;
    bool watermark, resize;
    int rotate;
  };
  const core::TOrientationChoice off{false, true, 3};
  const core::TOrientationChoice by_exif{true, true, 3};
  const core::TOrientationChoice manual{true, false, 3};
  const std::vector<Case> cases = {
      {"view picture", core::ViewPictureArguments(), false, false, core::kPreviewRotateByExif},
      {"slideshow after a view", core::SlideshowPreviewArguments(false, manual), false, false,
       core::kPreviewRotateByExif},
      {"slideshow, orientation off", core::SlideshowPreviewArguments(true, off), true, true,
       core::kPreviewRotateByExif},
      {"slideshow, by EXIF", core::SlideshowPreviewArguments(true, by_exif), true, true,
       core::kPreviewRotateByExif},
      {"slideshow, manual", core::SlideshowPreviewArguments(true, manual), true, true, 3},
      {"watermark button, orientation off", core::WatermarkPreviewArguments(off), true, true,
       core::kPreviewRotateByExif},
      {"watermark button, manual", core::WatermarkPreviewArguments(manual), true, true, 3},
      {"orientation button, by EXIF", core::OrientationPreviewArguments(by_exif), false, false,
       core::kPreviewRotateByExif},
      {"orientation button, manual", core::OrientationPreviewArguments(manual), false, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.arguments.DoWatermarking, c.watermark);
    EXPECT_EQ(c.arguments.DoResize, c.resize);
    EXPECT_EQ(c.arguments.DoRotate, c.rotate);
    EXPECT_EQ(c.arguments.Geometry, core::wgPreview);
  }
}

// A cache file with one entry, so that loading it is observable.
void WriteCache(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  const std::string picture = (folder / "p.png").string();
  testsupport::WriteFileBytes(picture, {1, 2, 3});
  thumbs::TThumbDatabase db;
  const std::vector<uint8_t> bytes = {9, 9, 9};
  ASSERT_TRUE(db.AddThumb(picture, bytes, 1, 1, 160, 120, thumbs::kThumbFrameID, false, false));
  ASSERT_TRUE(db.Save((folder / thumbs::kThumbDatabaseFileName).string()));
}

// A and B have cache files; C is a folder without one. The folder is kept with a trailing slash.
// Going A, B, then A again loads three times: returning to a folder reloads its cache. Another
// file in A, or "a" in lower case, loads nothing, and EnterFolderOf returns false.
TEST(ImageList, FolderChangeLoadsTheCacheOnlyWhereOneExists) {
  testsupport::ScratchDir dir;
  WriteCache(dir / "A");
  WriteCache(dir / "B");
  std::filesystem::create_directories(dir / "C");
  const std::string a = (dir / "A").string() + "/", b = (dir / "B").string() + "/",
                    c = (dir / "C").string() + "/";
  TImageListModel model;
  EXPECT_EQ(model.Database(), nullptr);
  // Without a cache file nothing is made.
  model.AddFileInfo(c + "0.jpg", nullptr, nullptr);
  EXPECT_EQ(model.Database(), nullptr);
  EXPECT_EQ(model.CurrentFolder(), c);
  model.AddFileInfo(a + "x.jpg", nullptr, nullptr);
  model.AddFileInfo(b + "y.jpg", nullptr, nullptr);
  model.AddFileInfo(a + "z.jpg", nullptr, nullptr);
  EXPECT_EQ(model.DatabaseLoads(), 3);
  // The same folder again, also in other letter case, loads nothing.
  model.AddFileInfo(a + "w.jpg", nullptr, nullptr);
  EXPECT_FALSE(model.EnterFolderOf(dir.path().string() + "/a/v.jpg"));
  EXPECT_EQ(model.DatabaseLoads(), 3);
  // A folder without a cache keeps the one loaded before.
  thumbs::TThumbDatabase* loaded = model.Database();
  ASSERT_NE(loaded, nullptr);
  model.AddFileInfo(c + "1.jpg", nullptr, nullptr);
  EXPECT_EQ(model.Database(), loaded);
  // The database kept while in C is still A's: it finds A's picture entry.
  EXPECT_GE(loaded->GetThumbIndex((dir / "A" / "p.png").string(), thumbs::kThumbFrameID), 2);
  // Clearing keeps the folder and the database.
  model.Clear(nullptr);
  EXPECT_EQ(model.Count(), 0);
  EXPECT_EQ(model.Database(), loaded);
  EXPECT_EQ(model.CurrentFolder(), c);
}

// Upper-casing "ß" gives "SS", so the second path names the same folder, and the first spelling is
// kept. EnterFolderOf returns false here both for the same folder and for a new folder with no
// cache file. CurrentFolder still moves to the folder of "/tmp/x/y".
TEST(ImageList, UpperCasedFolderIsTheSameFolder) {
  TImageListModel model;
  model.EnterFolderOf("/tmp/x/straße/1.jpg");
  EXPECT_FALSE(model.EnterFolderOf("/TMP/X/STRASSE/2.jpg"));
  EXPECT_EQ(model.CurrentFolder(), "/tmp/x/straße/");
  EXPECT_FALSE(model.EnterFolderOf("/tmp/x/y"));  // another folder, without a cache file
  EXPECT_EQ(model.CurrentFolder(), "/tmp/x/");
}

// One thread is started and then terminated, so each CreateThumbnail call reserves a slot in the
// list and leaves its request queued.
TEST(ImageList, ClearDropsRequestsStartsAListingAndRestartsTheSlots) {
  thumbs::TBitmapThumbnailImageList list(160, 120);
  // Threads that render nothing, so requests stay queued until taken.
  thumbs::TThumbnailCreator creator(
      list, 0, [](uintptr_t, std::unique_ptr<thumbs::TThumbPacket>) {}, 1,
      [](const thumbs::TThumbFileInfoData&, thumbs::TThumbPacket&) {});
  creator.TerminateThumbnailThreads();  // keep every request in the queue
  TImageListModel model;
  auto thumb = [&](const std::string& name) { return creator.CreateThumbnail(name); };
  for (const char* name : {"/nowhere/1.png", "/nowhere/2.png", "/nowhere/3.png"})
    model.AddFileInfo(name, nullptr, thumb);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(creator.RequestQueue().Count(), 3);
  const uint32_t listing = creator.CurrentListingID();
  // Empties the request queue and the list and changes the listing ID, so the next row gets slot 0
  // again.
  model.Clear(&creator);
  EXPECT_EQ(model.Count(), 0);
  EXPECT_EQ(creator.RequestQueue().Count(), 0);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_NE(creator.CurrentListingID(), listing);
  model.AddFileInfo("/nowhere/1.png", nullptr, thumb);
  EXPECT_EQ(model.Row(0).ThumbnailIndex, 0);
  // A late result of the old listing does not land in the new row's slot.
  auto late = std::make_unique<thumbs::TThumbPacket>();
  late->ThumbnailIndex = 0;
  late->ListingID = listing;
  late->AcquiredThumbnail = true;
  late->Thumbnail.SetSize(160, 120);
  late->Thumbnail.Clear(0xFFFF0000);
  creator.AssignThumbnail(std::move(late));
  EXPECT_EQ(list.Picture(0).Pixel(5, 5), creator.ThumbnailGeneratingImage().Pixel(5, 5));
}

// Two threads each take one old request and block inside the render callback. The test can then
// clear the list while rendering is under way, add a new file that reuses slot 0, and only then
// let the old work finish.
TEST(ImageList, ClearWhileThreadsRenderDropsEveryLateResult) {
  thumbs::TBitmapThumbnailImageList list(16, 12);
  thumbs::TThumbPacketQueue inbox;
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  int old_in_hand = 0;
  // Old files render red, the one added after the clear green; old ones wait to be released.
  thumbs::TThumbnailCreator creator(
      list, 0,
      [&](uintptr_t, std::unique_ptr<thumbs::TThumbPacket> packet) {
        // Finished packets go to an inbox that this test drains itself, so it decides when each
        // one is assigned.
        inbox.Add(std::move(packet));
      },
      2,
      [&](const thumbs::TThumbFileInfoData& request, thumbs::TThumbPacket& packet) {
        const bool old = request.FileName.rfind("/old/", 0) == 0;
        if (old) {
          std::unique_lock lock(mutex);
          ++old_in_hand;
          changed.notify_all();
          // The wait gives up the mutex, so the test thread can count the threads in hand and
          // later set release.
          changed.wait(lock, [&] { return release; });
        }
        packet.Thumbnail.SetSize(request.ThumbnailsWidth, request.ThumbnailsHeight);
        packet.Thumbnail.Clear(old ? 0xFFFF0000u : 0xFF00FF00u);
      });
  TImageListModel model;
  auto thumb = [&](const std::string& name) { return creator.CreateThumbnail(name); };
  for (int i = 0; i < 10; ++i)
    model.AddFileInfo("/old/" + std::to_string(i) + ".png", nullptr, thumb);
  {
    std::unique_lock lock(mutex);
    // With two threads, exactly two old requests are held. The remaining eight stay queued for
    // Clear to drop.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return old_in_hand == 2; }));
  }
  EXPECT_EQ(creator.Threads().RequestsInProgress(), 2);
  model.Clear(&creator);
  model.AddFileInfo("/new/0.png", nullptr, thumb);
  ASSERT_EQ(model.Row(0).ThumbnailIndex, 0);
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  // Everything that will ever come: the two old pictures in hand and the new one.
  int delivered = 0;
  while (delivered < 3) {
    // The count is read before Pop. A packet added between an empty Pop and the wait then still
    // ends the wait instead of being missed.
    const uint64_t seen = inbox.AddCount();
    if (std::unique_ptr<thumbs::TThumbPacket> packet = inbox.Pop()) {
      creator.AssignThumbnail(std::move(packet));
      ++delivered;
    } else {
      ASSERT_TRUE(inbox.WaitForAddAfter(seen, std::chrono::seconds(60)));
    }
  }
  // Only the new file's green picture is in the list. Both late red results were discarded because
  // of their old listing ID.
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Picture(0).Pixel(3, 3), 0xFF00FF00u);
  EXPECT_EQ(creator.RequestQueue().Count(), 0);
}

}  // namespace
