// Thumbnail creation on the owner's thread: the size from the display DPI, the EXIF preview, the
// folder's cache, the placeholder and request, and where delivered results land. Suites that
// start thumbnail threads are named Thumbnailer* so they run under ThreadSanitizer too.
#include "thumbs/thumbnail_creation.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gfx/placeholder.h"
#include "imageio/freeimage_loader.h"
#include "tests/support/testdata.h"

namespace {

namespace fs = std::filesystem;
using gfx::Bitmap32;
using testsupport::ShellQuote;
using testsupport::TestFile;

// A camera JPEG with a 160 × 120 EXIF preview, orientation 1 in both directories.
constexpr const char* kCameraJpeg = "jpeg-makernotes/sony/sony-slt-a57_DSC8833.jpg";
// A 147 × 196 preview whose own directory says 6 while the main one says 1.
constexpr const char* kTurnedPreviewJpeg = "jpeg-makernotes/sony/sony-dsc-p12.jpg";

// Equal only when the sizes match and every pixel matches, checked pixel by pixel.
bool Same(const Bitmap32& a, const Bitmap32& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      if (a.Pixel(x, y) != b.Pixel(x, y)) return false;
  return true;
}

// Red 3x and green 2y (both wrapping past 255) and blue 77. The first ten columns are fully
// transparent and the rest take `alpha`, so PNG round trips must keep per-pixel alpha.
Bitmap32 Gradient(int w, int h, uint8_t alpha = 255) {
  Bitmap32 b(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b.Pixel(x, y) = gfx::MakeColor32(static_cast<uint8_t>(x * 3), static_cast<uint8_t>(y * 2), 77,
                                       x < 10 ? 0 : alpha);
  return b;
}

// The preview bytes as exiftool extracts them, decoded by FreeImage.
Bitmap32 ReferencePreview(const fs::path& file) {
  // If exiftool fails, this returns an empty bitmap, and comparisons against a real preview then
  // fail instead of passing.
  testsupport::ScratchDir dir;
  const fs::path out = dir / "preview.jpg";
  Bitmap32 b;
  if (testsupport::RunCommand("exiftool -q -b -ThumbnailImage " + ShellQuote(file.string()) +
                              " > " + ShellQuote(out.string())) == 0) {
    const auto bytes = testsupport::ReadFileBytes(out);
    imageio::DecodeImageMemory(bytes.data(), bytes.size(), b);
  }
  return b;
}

// Copies a corpus file into `dir` and runs exiftool on the copy.
fs::path EditedCopy(const testsupport::ScratchDir& dir, const char* corpus_file,
                    const std::string& name, const std::string& exiftool_args) {
  const fs::path copy = dir / name;
  fs::copy_file(TestFile(corpus_file), copy);
  // -overwrite_original edits the copy in place without a backup, and -n makes values such as
  // Orientation=6 numeric. EXPECT rather than ASSERT means the copy's path is returned even when
  // the edit failed.
  EXPECT_EQ(testsupport::RunCommand("exiftool -q -overwrite_original -n " + exiftool_args + " " +
                                    ShellQuote(copy.string())),
            0);
  return copy;
}

class ThumbnailCreation : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips every test of the fixture when the FreeImage library cannot be loaded.
    if (!imageio::LoadFreeImage()) GTEST_SKIP() << "FreeImage is not available";
  }
};

TEST(ThumbnailSize, FollowsTheDisplayDpiWithMulDivRounding) {
  struct Case {
    int dpi, width, height;
  };
  // The size is 160 × 120 scaled by dpi / 96 and rounded to nearest. At 100 DPI, 160 × 100 / 96 =
  // 166.67 gives 167 and 120 × 100 / 96 = 125; at 72 DPI the size is 120 × 90.
  for (const Case& c : {Case{96, 160, 120}, Case{192, 320, 240}, Case{120, 200, 150},
                        Case{144, 240, 180}, Case{100, 167, 125}, Case{72, 120, 90}}) {
    EXPECT_EQ(thumbs::ThumbnailSizeForDPI(c.dpi), (thumbs::TThumbnailSize{c.width, c.height}))
        << c.dpi;
  }
}

TEST_F(ThumbnailCreation, ExifPreviewIsDecodedAndTurnedByItsOwnDirectory) {
  REQUIRE_TESTDATA();
  REQUIRE_TOOL("exiftool");
  Bitmap32 b;
  // The EXIF preview must match, pixel for pixel, what exiftool extracts and FreeImage decodes.
  ASSERT_TRUE(thumbs::LoadEXIFThumbnail(TestFile(kCameraJpeg), b));
  EXPECT_TRUE(Same(b, ReferencePreview(TestFile(kCameraJpeg))));

  // Orientation 6 of the preview's directory: turned 90° clockwise, whatever the main one says.
  const Bitmap32 raw = ReferencePreview(TestFile(kTurnedPreviewJpeg));
  ASSERT_EQ(raw.Width(), 147);
  ASSERT_EQ(raw.Height(), 196);
  ASSERT_TRUE(thumbs::LoadEXIFThumbnail(TestFile(kTurnedPreviewJpeg), b));
  ASSERT_EQ(b.Width(), 196);
  ASSERT_EQ(b.Height(), 147);
  for (int y = 0; y < b.Height(); y += 7)
    for (int x = 0; x < b.Width(); x += 5)
      ASSERT_EQ(b.Pixel(x, y), raw.Pixel(y, raw.Height() - 1 - x)) << x << "," << y;
}

TEST_F(ThumbnailCreation, ExifPreviewIsOnlyTakenFromJpegFilesThatHaveOne) {
  REQUIRE_TESTDATA();
  testsupport::ScratchDir dir;
  const fs::path renamed = dir / "camera.png";  // JPEG content, foreign extension
  fs::copy_file(TestFile(kCameraJpeg), renamed);
  const fs::path upper = dir / "CAMERA.JPE";
  fs::copy_file(TestFile(kCameraJpeg), upper);

  Bitmap32 b;
  // An upper-case .JPE extension still counts as JPEG.
  EXPECT_TRUE(thumbs::LoadEXIFThumbnail(upper.string(), b));
  for (const fs::path& file :
       {renamed, TestFile("jpeg-makernotes/other/polaroid-pdc-640m_POL_0136.jpg"),
        TestFile("other-formats/png-rgba-logo_pil123rgba.png"), dir / "missing.jpg"}) {
    // Each refusal must leave the target bitmap as it was (3 pixels wide): a renamed JPEG, a JPEG
    // for which the loader returns false, a PNG, and a missing file.
    Bitmap32 untouched = Gradient(3, 2);
    EXPECT_FALSE(thumbs::LoadEXIFThumbnail(file.string(), untouched)) << file;
    EXPECT_EQ(untouched.Width(), 3) << file;
  }
}

TEST_F(ThumbnailCreation, PngStreamsRoundTripWithAlphaAndRefuseAnythingElse) {
  const Bitmap32 picture = Gradient(40, 30, 200);
  std::vector<uint8_t> png;
  // Alpha 200 and the transparent columns must come back exactly after encoding and decoding.
  ASSERT_TRUE(thumbs::EncodeThumbnailPNG(picture, png));
  Bitmap32 b;
  ASSERT_TRUE(thumbs::LoadPNGStreamToBitmap(png, b));
  EXPECT_TRUE(Same(b, picture));

  std::vector<uint8_t> truncated(png.begin(), png.begin() + static_cast<long>(png.size() / 2));
  std::vector<uint8_t> not_png = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0};
  // Half a PNG, non-PNG bytes and an empty stream are all refused, with the target left unchanged.
  for (const auto& bytes : {truncated, not_png, std::vector<uint8_t>{}}) {
    Bitmap32 untouched = Gradient(3, 2);
    EXPECT_FALSE(thumbs::LoadPNGStreamToBitmap(bytes, untouched));
    EXPECT_TRUE(Same(untouched, Gradient(3, 2)));
  }
}

TEST_F(ThumbnailCreation, DatabaseEntriesServeOnlyTheirOwnSizeAndFileVersion) {
  testsupport::ScratchDir dir;
  const std::string file = (dir / "photo.png").string();
  ASSERT_TRUE(imageio::EncodeImageFile(Gradient(64, 48), file, imageio::fifPNG, 0));
  const Bitmap32 thumb = Gradient(160, 120, 180);
  std::vector<uint8_t> png;
  ASSERT_TRUE(thumbs::EncodeThumbnailPNG(thumb, png));
  thumbs::TThumbDatabase db;
  ASSERT_TRUE(db.AddThumb(file, png, 64, 48, 160, 120, thumbs::kThumbFrameID, false, false));

  Bitmap32 b;
  // No database, or a request for another thumbnail size than the stored 160 × 120, gives false.
  EXPECT_FALSE(thumbs::LoadThumbnailFromDatabase(file, b, nullptr, 160, 120));
  EXPECT_FALSE(thumbs::LoadThumbnailFromDatabase(file, b, &db, 320, 240));
  ASSERT_TRUE(thumbs::LoadThumbnailFromDatabase(file, b, &db, 160, 120));
  EXPECT_TRUE(Same(b, thumb));

  // The key holds the file's size: a changed file is not served its old picture.
  testsupport::WriteFileBytes(file, {1, 2, 3});
  EXPECT_FALSE(thumbs::LoadThumbnailFromDatabase(file, b, &db, 160, 120));
}

// ---- the creator: which route each file takes ----

class ThumbnailerCreation : public ThumbnailCreation {
 protected:
  struct Setup {
    // Members are built in declaration order, so the inbox and the list exist before the creator
    // that uses them and outlive it. The creator gets handle 7 and a post callback that queues
    // delivered packets in the inbox.
    explicit Setup(int width, int height) : list(width, height), creator(list, 7, Post()) {}
    thumbs::TPostThumbnail Post() {
      return
          [this](uintptr_t, std::unique_ptr<thumbs::TThumbPacket> p) { inbox.Add(std::move(p)); };
    }
    thumbs::TThumbPacketQueue inbox;
    thumbs::TBitmapThumbnailImageList list;
    thumbs::TThumbnailCreator creator;
  };
};

TEST_F(ThumbnailerCreation, ACameraJpegTakesItsExifPreviewAt96DpiWithoutAnyThread) {
  REQUIRE_TESTDATA();
  Setup at96(160, 120);
  thumbs::TThumbnailSource source = thumbs::tsNone;
  // At 160 × 120 the EXIF preview fits the list, so it is used at once: slot 0, no request queued,
  // and no thread started.
  EXPECT_EQ(at96.creator.CreateThumbnail(TestFile(kCameraJpeg), &source), 0);
  EXPECT_EQ(source, thumbs::tsEXIF);
  EXPECT_FALSE(at96.creator.Threads().Started());
  EXPECT_EQ(at96.creator.RequestQueue().Count(), 0);
  Bitmap32 preview;
  ASSERT_TRUE(thumbs::LoadEXIFThumbnail(TestFile(kCameraJpeg), preview));
  EXPECT_TRUE(Same(at96.list.Picture(0), preview));

  // At 192 DPI the 160 × 120 preview does not fit: placeholder and a request.
  Setup at192(320, 240);
  // Stopping the threads first keeps the request in the queue for the checks below.
  at192.creator.Threads().TerminateThumbnailThreads();  // keep the request in the queue
  EXPECT_EQ(at192.creator.CreateThumbnail(TestFile(kCameraJpeg), &source), 0);
  EXPECT_EQ(source, thumbs::tsPlaceholder);
  EXPECT_TRUE(Same(at192.list.Picture(0), gfx::MakeThumbnailGeneratingImage(320, 240)));
  // The request carries everything a worker needs: the file, the target slot, the listing it
  // belongs to, the creator's handle, and the list's size.
  auto request = at192.creator.RequestQueue().Pop();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->FileName, TestFile(kCameraJpeg).string());
  EXPECT_EQ(request->ThumbnailIndex, 0);
  EXPECT_EQ(request->ListingID, at192.creator.CurrentListingID());
  EXPECT_EQ(request->Handle, 7u);
  EXPECT_EQ(request->ThumbnailsWidth, 320);
  EXPECT_EQ(request->ThumbnailsHeight, 240);
}

TEST_F(ThumbnailerCreation, APreviewTurnedUprightByItsOrientationIsRenderedInstead) {
  REQUIRE_TESTDATA();
  REQUIRE_TOOL("exiftool");
  testsupport::ScratchDir dir;
  // Orientation 6 only in the preview's directory: an upright 120 × 160 preview never fits.
  const fs::path turned = EditedCopy(dir, kCameraJpeg, "turned.jpg", "-IFD1:Orientation=6");
  // Orientation 6 only in the main directory: the preview is stored as the sensor saw it, as
  // cameras do, and turns with the picture.
  const fs::path main_only =
      EditedCopy(dir, kCameraJpeg, "main.jpg", "-IFD0:Orientation=6 -IFD1:Orientation=");
  // The preview's own orientation wins: 1 there keeps it as stored.
  const fs::path own_wins =
      EditedCopy(dir, kCameraJpeg, "own.jpg", "-IFD0:Orientation=6 -IFD1:Orientation=1");

  Setup setup(160, 120);
  setup.creator.Threads().TerminateThumbnailThreads();
  thumbs::TThumbnailSource source = thumbs::tsNone;
  // An upright preview of 120 × 160 does not fit the 160 × 120 list, so it gets a placeholder and
  // a request. The return values 0, 1 and 2 are the successive list slots.
  EXPECT_EQ(setup.creator.CreateThumbnail(turned.string(), &source), 0);
  EXPECT_EQ(source, thumbs::tsPlaceholder);
  EXPECT_EQ(setup.creator.RequestQueue().Count(), 1);
  EXPECT_EQ(setup.creator.CreateThumbnail(main_only.string(), &source), 1);
  EXPECT_EQ(source, thumbs::tsPlaceholder);
  EXPECT_EQ(setup.creator.CreateThumbnail(own_wins.string(), &source), 2);
  EXPECT_EQ(source, thumbs::tsEXIF);
}

TEST_F(ThumbnailerCreation, TheFoldersCacheIsUsedOnlyForAnIntactEntryOfTheListsSize) {
  testsupport::ScratchDir dir;
  const std::string good = (dir / "good.png").string();
  const std::string damaged = (dir / "damaged.png").string();
  for (const auto& f : {good, damaged})
    ASSERT_TRUE(imageio::EncodeImageFile(Gradient(64, 48), f, imageio::fifPNG, 0));
  const Bitmap32 thumb = Gradient(160, 120, 99);
  std::vector<uint8_t> png;
  ASSERT_TRUE(thumbs::EncodeThumbnailPNG(thumb, png));
  std::vector<uint8_t> broken = png;
  broken.resize(broken.size() / 2);
  thumbs::TThumbDatabase db;
  ASSERT_TRUE(db.AddThumb(good, png, 64, 48, 160, 120, thumbs::kThumbFrameID, false, false));
  ASSERT_TRUE(db.AddThumb(damaged, broken, 64, 48, 160, 120, thumbs::kThumbFrameID, false, false));

  Setup setup(160, 120);
  setup.creator.Threads().TerminateThumbnailThreads();
  thumbs::TThumbnailSource source = thumbs::tsNone;
  EXPECT_EQ(setup.creator.CreateThumbnail(good, &source), 0);
  // Until SetThumbDatabase is called, the creator has no cache and even a good entry gets a
  // placeholder.
  EXPECT_EQ(source, thumbs::tsPlaceholder);  // no database given yet

  setup.creator.SetThumbDatabase(&db);
  EXPECT_EQ(setup.creator.CreateThumbnail(good, &source), 1);
  EXPECT_EQ(source, thumbs::tsDatabase);
  EXPECT_TRUE(Same(setup.list.Picture(1), thumb));
  // An entry holding half a PNG fails to decode and falls back to a placeholder. The two queued
  // requests are the first good.png call and this one.
  EXPECT_EQ(setup.creator.CreateThumbnail(damaged, &source), 2);
  EXPECT_EQ(source, thumbs::tsPlaceholder);
  EXPECT_EQ(setup.creator.RequestQueue().Count(), 2);

  Setup other_size(320, 240);
  other_size.creator.Threads().TerminateThumbnailThreads();
  other_size.creator.SetThumbDatabase(&db);
  // A list of another size ignores the 160 × 120 entry.
  EXPECT_EQ(other_size.creator.CreateThumbnail(good, &source), 0);
  EXPECT_EQ(source, thumbs::tsPlaceholder);
}

TEST_F(ThumbnailerCreation, ResultsLandOnlyInTheirOwnListingsExistingSlot) {
  Setup setup(16, 12);
  setup.creator.Threads().TerminateThumbnailThreads();
  testsupport::ScratchDir dir;
  ASSERT_EQ(setup.creator.CreateThumbnail((dir / "a.png").string()), 0);
  const Bitmap32 placeholder = setup.list.Picture(0);

  auto packet = [&](int index, uint32_t listing, bool acquired) {
    auto p = std::make_unique<thumbs::TThumbPacket>();
    p->ThumbnailIndex = index;
    p->ListingID = listing;
    p->AcquiredThumbnail = acquired;
    p->Thumbnail = Gradient(16, 12);
    return p;
  };
  const uint32_t listing = setup.creator.CurrentListingID();
  // Ignored in turn: a packet of another listing, one with no acquired picture, one for a slot
  // that does not exist, and a null packet. Only a packet of the current listing with a picture
  // replaces the placeholder.
  setup.creator.AssignThumbnail(packet(0, listing + 1, true));
  setup.creator.AssignThumbnail(packet(0, listing, false));
  setup.creator.AssignThumbnail(packet(5, listing, true));  // no such slot
  setup.creator.AssignThumbnail(nullptr);
  EXPECT_TRUE(Same(setup.list.Picture(0), placeholder));
  setup.creator.AssignThumbnail(packet(0, listing, true));
  EXPECT_TRUE(Same(setup.list.Picture(0), Gradient(16, 12)));

  // After clearing, the old listing's result finds a new row in slot 0 and must leave it alone.
  setup.creator.ClearThumbnails();
  EXPECT_EQ(setup.creator.RequestQueue().Count(), 0);
  ASSERT_EQ(setup.creator.CreateThumbnail((dir / "b.png").string()), 0);
  setup.creator.AssignThumbnail(packet(0, listing, true));
  EXPECT_TRUE(Same(setup.list.Picture(0), placeholder));
}

TEST_F(ThumbnailerCreation, AListThatTakesNoPictureGetsNoRequest) {
  struct Refusing : thumbs::TBitmapThumbnailImageList {
    Refusing() : TBitmapThumbnailImageList(16, 12) {}
    // A list that refuses every picture.
    int Add(const Bitmap32&) override { return -1; }
  } list;
  thumbs::TThumbnailCreator creator(list, 0,
                                    [](uintptr_t, std::unique_ptr<thumbs::TThumbPacket>) {});
  thumbs::TThumbnailSource source = thumbs::tsPlaceholder;
  // When the list refuses the placeholder, the creator returns -1, sets the source to tsNone,
  // queues no request and starts no thread.
  EXPECT_EQ(creator.CreateThumbnail("/nonexistent/x.png", &source), -1);
  EXPECT_EQ(source, thumbs::tsNone);
  EXPECT_EQ(creator.RequestQueue().Count(), 0);
  EXPECT_FALSE(creator.Threads().Started());
}

}  // namespace
