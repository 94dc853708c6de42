// The one thumbnail policy: which source each combination of findings leads to in either order,
// when a cache entry is current, and the policy run against real caches and camera files.
#include "thumbs/thumbnail_policy.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imageio/freeimage_guard.h"
#include "imageio/freeimage_loader.h"
#include "tests/support/testdata.h"
#include "thumbs/thumb_database.h"
#include "thumbs/thumbnail_creation.h"

namespace {

namespace fs = std::filesystem;
using thumbs::TCacheEntryState;
using thumbs::TExifThumbnailState;
using thumbs::TThumbnailOrder;
using thumbs::TThumbnailStep;

constexpr auto kExifFirst = TThumbnailOrder::kExifFirst;
constexpr auto kCacheFirst = TThumbnailOrder::kCacheFirst;

// Drives NextThumbnailStep from findings alone, with no files. The source first in the given order
// is asked while it is kUnknown. A kUsable answer from it ends the choice. A failed one passes the
// turn to the other source, and kRender comes only when both have failed. For example, kExifFirst
// with an EXIF finding of kOtherSize and a usable cache gives kUseCache.
TEST(ThumbnailPolicy, EachOrderAsksInItsTurnAndTakesTheFirstUsableSource) {
  using C = TCacheEntryState;
  using E = TExifThumbnailState;
  using S = TThumbnailStep;
  // One row: the order, the two findings made so far and the step the policy must choose from
  // them.
  struct Case {
    TThumbnailOrder order;
    C cache;
    E exif;
    S step;
  };
  // A kOtherSize EXIF preview counts as failed, never as something to scale. So kCacheFirst with
  // the cache kAbsent and EXIF kOtherSize has no source left and renders.
  const Case cases[] = {
      // Nothing known: each order looks at its own first source.
      {kExifFirst, C::kUnknown, E::kUnknown, S::kInspectExif},
      {kCacheFirst, C::kUnknown, E::kUnknown, S::kInspectCache},
      // A usable first source settles it without looking at the other.
      {kExifFirst, C::kUnknown, E::kUsable, S::kUseExif},
      {kCacheFirst, C::kUsable, E::kUnknown, S::kUseCache},
      // Both usable: the order decides.
      {kExifFirst, C::kUsable, E::kUsable, S::kUseExif},
      {kCacheFirst, C::kUsable, E::kUsable, S::kUseCache},
      // A first source that fails sends the policy to the other.
      {kExifFirst, C::kUnknown, E::kAbsent, S::kInspectCache},
      {kExifFirst, C::kUnknown, E::kOtherSize, S::kInspectCache},
      {kCacheFirst, C::kAbsent, E::kUnknown, S::kInspectExif},
      {kCacheFirst, C::kDamaged, E::kUnknown, S::kInspectExif},
      {kCacheFirst, C::kOtherSize, E::kUnknown, S::kInspectExif},
      // An EXIF preview too small (or large) is never scaled; the cache serves instead.
      {kExifFirst, C::kUsable, E::kOtherSize, S::kUseCache},
      {kCacheFirst, C::kAbsent, E::kOtherSize, S::kRender},
      // Stale or missing entries, damaged entries, entries of another thumbnail size: rendered.
      {kExifFirst, C::kAbsent, E::kAbsent, S::kRender},
      {kExifFirst, C::kDamaged, E::kAbsent, S::kRender},
      {kExifFirst, C::kOtherSize, E::kOtherSize, S::kRender},
      {kCacheFirst, C::kDamaged, E::kAbsent, S::kRender},
      {kCacheFirst, C::kOtherSize, E::kUsable, S::kUseExif},
      {kExifFirst, C::kDamaged, E::kUsable, S::kUseExif},
  };
  for (const Case& c : cases) {
    // The aggregate takes its members in the order order, cache, exif, matching the row fields.
    const thumbs::TThumbnailFacts facts{c.order, c.cache, c.exif};
    // The enums are printed as integers so that a failing row can be told apart from the others.
    EXPECT_EQ(thumbs::NextThumbnailStep(facts), c.step)
        << "order " << static_cast<int>(c.order) << " cache " << static_cast<int>(c.cache)
        << " exif " << static_cast<int>(c.exif);
  }
}

// The stored text must parse strictly as a whole number equal to the file's present size. An
// optional leading plus is allowed, but spaces, other characters, an empty string and out-of-range
// numbers make the entry stale.
TEST(ThumbnailPolicy, AnEntryIsCurrentOnlyWhileItsStoredSizeIsTheFilesSize) {
  struct Case {
    const char* stored;
    int64_t present;
    bool current;
  };
  // "-1" against -1 is current, but "-2" against -2 is not. The 20-digit value is beyond int64_t
  // range and is rejected rather than wrapped. 3000000000 is above 2^31 and must still compare
  // equal.
  const Case cases[] = {
      {"1234", 1234, true},
      {"+1234", 1234, true},
      {"1235", 1234, false},  // the file changed
      {"", 0, false},
      {" 1234", 1234, false},
      {"1234 ", 1234, false},
      {"12a4", 1234, false},
      {"-1", -1, true},  // a file that was missing then and is missing now
      {"-2", -2, false},
      // Files over 2 GiB keep their entries.
      {"3000000000", 3000000000, true},
      {"99999999999999999999", 0, false},
  };
  // The stored text is quoted so that leading or trailing spaces are visible in a failure.
  for (const Case& c : cases)
    EXPECT_EQ(thumbs::CacheEntryIsCurrent(c.stored, c.present), c.current)
        << '"' << c.stored << '"';
}

class ThumbnailPolicyFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file tests need FreeImage to encode and decode PNGs, so they are skipped without it
    // rather than failing.
    if (!freeimage_.Loaded()) GTEST_SKIP() << "FreeImage is not available";
  }
  // The green channel tells the test pictures apart, so a picture taken from the wrong source
  // shows in a single pixel comparison.
  static gfx::Bitmap32 Filled(int w, int h, uint8_t green) {
    gfx::Bitmap32 b(w, h);
    b.Clear(gfx::MakeColor32(20, green, 90));
    return b;
  }
  // A failed encoding is recorded as a test failure, but the vector is still returned and may be
  // empty.
  static std::vector<uint8_t> Png(const gfx::Bitmap32& b) {
    std::vector<uint8_t> png;
    EXPECT_TRUE(thumbs::EncodeThumbnailPNG(b, png));
    return png;
  }
  imageio::FreeImageGuard freeimage_;
  testsupport::ScratchDir dir_;
};

TEST_F(ThumbnailPolicyFiles, CacheEntriesAreUsedOnlyWhenCurrentWholeAndOfTheRightSize) {
  // The source is a 64 × 48 PNG. It holds no EXIF preview, so every EXIF look here finds kAbsent.
  const std::string file = (dir_ / "photo.png").string();
  ASSERT_TRUE(imageio::EncodeImageFile(Filled(64, 48, 10), file, imageio::fifPNG, 0));
  // This picture matches the requested 160 × 120 box. The other rows store pictures that differ
  // from it.
  const gfx::Bitmap32 right = Filled(160, 120, 200);

  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    int thumb_width, thumb_height;
    bool change_file;
    TCacheEntryState state;
  };
  // Damaged means the entry's recorded size disagrees with what it decodes to, or it does not
  // decode at all. A changed file makes the entry kAbsent, not kDamaged.
  const Case cases[] = {
      {"usable", Png(right), 160, 120, false, TCacheEntryState::kUsable},
      {"other thumbnail size", Png(Filled(80, 60, 1)), 80, 60, false, TCacheEntryState::kOtherSize},
      {"recorded 160 x 120, holds 100 x 100", Png(Filled(100, 100, 1)), 160, 120, false,
       TCacheEntryState::kDamaged},
      {"not a PNG", {1, 2, 3, 4, 5}, 160, 120, false, TCacheEntryState::kDamaged},
      {"stale: the file changed", Png(right), 160, 120, true, TCacheEntryState::kAbsent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The source is rewritten for every row so that a row that overwrote it with three bytes
    // cannot leave it changed.
    ASSERT_TRUE(imageio::EncodeImageFile(Filled(64, 48, 10), file, imageio::fifPNG, 0));
    // Each row gets a fresh database, so only that row's entry can be found.
    thumbs::TThumbDatabase db;
    ASSERT_TRUE(db.AddThumb(file, c.data, 64, 48, c.thumb_width, c.thumb_height,
                            thumbs::kThumbFrameID, false, false));
    // Three bytes give the file a size different from the one the entry was stored with.
    if (c.change_file) testsupport::WriteFileBytes(file, {1, 2, 3});
    // Both orders run against the same entry. With no EXIF preview the chosen step is the same in
    // each, and only the EXIF finding differs.
    for (const TThumbnailOrder order : {kExifFirst, kCacheFirst}) {
      // The picture is prefilled at 3 × 2 so that a kRender outcome can be shown to leave it
      // untouched.
      gfx::Bitmap32 picture = Filled(3, 2, 7);
      thumbs::TThumbnailFacts facts;
      const TThumbnailStep step =
          thumbs::PickThumbnail(file, &db, 160, 120, order, picture, &facts);
      EXPECT_EQ(facts.cache, c.state);
      // A PNG file has no EXIF preview; a usable entry asked first spares the look.
      const bool settled_by_cache = order == kCacheFirst && c.state == TCacheEntryState::kUsable;
      EXPECT_EQ(facts.exif,
                settled_by_cache ? TExifThumbnailState::kUnknown : TExifThumbnailState::kAbsent);
      if (c.state == TCacheEntryState::kUsable) {
        EXPECT_EQ(step, TThumbnailStep::kUseCache);
        EXPECT_EQ(picture.Width(), 160);
        EXPECT_EQ(picture.Pixel(5, 5), right.Pixel(5, 5));
      } else {
        EXPECT_EQ(step, TThumbnailStep::kRender);
        EXPECT_EQ(picture.Width(), 3);  // untouched
      }
    }
  }
  // With no database at all, the cache finding is kAbsent and the picture has to be rendered.
  gfx::Bitmap32 picture;
  thumbs::TThumbnailFacts facts;
  EXPECT_EQ(thumbs::PickThumbnail(file, nullptr, 160, 120, kCacheFirst, picture, &facts),
            TThumbnailStep::kRender);
  EXPECT_EQ(facts.cache, TCacheEntryState::kAbsent);
}

TEST_F(ThumbnailPolicyFiles, AnExactPreviewWinsOnlyWhereTheOrderPutsItFirst) {
  // A 160 × 120 EXIF preview, and one of 147 × 196.
  const fs::path exact = testsupport::TestFile("jpeg-makernotes/sony/sony-slt-a57_DSC8833.jpg");
  // This file's preview is 147 × 196 rather than 160 × 120, so its EXIF finding is kOtherSize.
  const fs::path small = testsupport::TestFile("jpeg-makernotes/sony/sony-dsc-p12.jpg");
  if (!fs::exists(exact) || !fs::exists(small)) GTEST_SKIP() << "no test data";
  // A distinct green value lets the pixel check tell the cached picture from an EXIF preview.
  const gfx::Bitmap32 cached = Filled(160, 120, 250);
  thumbs::TThumbDatabase db;
  // Both camera files get a usable 160 × 120 entry, so the cache can answer for either.
  for (const fs::path& file : {exact, small})
    ASSERT_TRUE(db.AddThumb(file.string(), Png(cached), 1, 1, 160, 120, thumbs::kThumbFrameID,
                            false, false));
  struct Case {
    fs::path file;
    TThumbnailOrder order;
    TThumbnailStep step;
    TExifThumbnailState exif;
  };
  // Under kCacheFirst the usable entry answers before EXIF is inspected, so the EXIF finding stays
  // kUnknown.
  const Case cases[] = {
      {exact, kExifFirst, TThumbnailStep::kUseExif, TExifThumbnailState::kUsable},
      // The cache answers first: the file is not opened at all.
      {exact, kCacheFirst, TThumbnailStep::kUseCache, TExifThumbnailState::kUnknown},
      {small, kExifFirst, TThumbnailStep::kUseCache, TExifThumbnailState::kOtherSize},
      {small, kCacheFirst, TThumbnailStep::kUseCache, TExifThumbnailState::kUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.filename().string() + (c.order == kExifFirst ? " exif first" : " cache"));
    gfx::Bitmap32 picture;
    thumbs::TThumbnailFacts facts;
    EXPECT_EQ(thumbs::PickThumbnail(c.file.string(), &db, 160, 120, c.order, picture, &facts),
              c.step);
    EXPECT_EQ(facts.exif, c.exif);
    // Every row has a usable source, so the picture is always filled to the box width.
    ASSERT_EQ(picture.Width(), 160);
    gfx::Bitmap32 preview;
    if (c.step == TThumbnailStep::kUseExif) {
      // The expected pixels come from loading the preview directly, independent of PickThumbnail.
      ASSERT_TRUE(thumbs::LoadEXIFThumbnail(c.file.string(), preview));
      EXPECT_EQ(picture.Pixel(80, 60), preview.Pixel(80, 60));
    } else {
      EXPECT_EQ(picture.Pixel(80, 60), cached.Pixel(80, 60));
    }
  }
  // Without a cache entry the small preview is not scaled: the picture is rendered.
  thumbs::TThumbDatabase empty;
  gfx::Bitmap32 picture;
  // An empty database plus a wrong-size preview leaves no usable source. This overload takes no
  // facts pointer.
  EXPECT_EQ(thumbs::PickThumbnail(small.string(), &empty, 160, 120, kCacheFirst, picture),
            TThumbnailStep::kRender);
}

// Checks that EncodeThumbnailPNG gives exactly the bytes that EncodeImageFile writes for the same
// picture as a PNG.
TEST_F(ThumbnailPolicyFiles, ThumbnailsEncodedInMemoryAreTheBytesOfAnEncodedFile) {
  gfx::Bitmap32 picture(160, 120);
  // Each channel varies with position and the first eight columns are transparent, so the byte
  // comparison also covers alpha. Every value fits a byte: x is at most 159, y * 2 at most 238,
  // and x ^ y below 256.
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 160; ++x)
      picture.Pixel(x, y) = gfx::MakeColor32(static_cast<uint8_t>(x), static_cast<uint8_t>(y * 2),
                                             static_cast<uint8_t>(x ^ y), x < 8 ? 0 : 255);
  const fs::path file = dir_ / "thumb.png";
  ASSERT_TRUE(imageio::EncodeImageFile(picture, file.string(), imageio::fifPNG, 0));
  const std::vector<uint8_t> png = Png(picture);
  EXPECT_EQ(png, testsupport::ReadFileBytes(file));
  // An empty picture is refused with a reason.
  std::vector<uint8_t> again;
  std::string why;
  EXPECT_FALSE(thumbs::EncodeThumbnailPNG(gfx::Bitmap32(), again, &why));
  EXPECT_FALSE(why.empty());
}

TEST_F(ThumbnailPolicyFiles, EntriesOfFilesOverTwoGibibytesAreFoundAndReplacedNotRepeated) {
  const fs::path file = dir_ / "huge.tif";
  { testsupport::WriteFileBytes(file, {'I', 'I', 42, 0}); }
  std::error_code ec;
  // 3'000'000'000 bytes exceeds 2^31, so a 32-bit signed file size would overflow. The error code
  // form lets a file system that cannot grow the file skip the test instead of throwing.
  fs::resize_file(file, 3'000'000'000ull, ec);  // sparse
  if (ec) GTEST_SKIP() << "cannot make a large sparse file: " << ec.message();
  thumbs::TThumbDatabase db;
  const std::vector<uint8_t> png = Png(Filled(160, 120, 3));
  ASSERT_TRUE(
      db.AddThumb(file.string(), png, 9000, 9000, 160, 120, thumbs::kThumbFrameID, false, true));
  // The new entry can be found by file name and frame ID.
  EXPECT_EQ(db.GetThumbIndex(file.string(), thumbs::kThumbFrameID), 2);
  ASSERT_TRUE(
      db.AddThumb(file.string(), png, 9000, 9000, 160, 120, thumbs::kThumbFrameID, false, true));
  // A second AddThumb for the same file and frame replaces the first entry instead of appending
  // another.
  EXPECT_EQ(db.ThumbCount(), 1);
  // The error-code overload keeps a failed removal from throwing at the end of the test.
  fs::remove(file, ec);
}

}  // namespace
