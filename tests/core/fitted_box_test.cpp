/*
 * Checks how FitPictureIntoBox places a picture in a box of a given size. A smaller picture is
 * centred at its own size on a zero (transparent black) background. A larger one is scaled down,
 * keeping its proportions, with transparent margins. An empty source gets a centred error text,
 * and a box with no area is refused. LoadImageFittedToBox is checked to give that same error box
 * for an undecodable file and a fitted picture for a real photo. FindBox measures where pixels
 * matching a test lie, so the placement can be checked without knowing the scaler's exact output.
 */
#include "core/fitted_box.h"

#include <cstring>

#include <gtest/gtest.h>

#include "gfx/text.h"
#include "imageio/freeimage_loader.h"
#include "tests/support/testdata.h"

namespace {

using gfx::Bitmap32;
using gfx::MakeColor32;

struct Box {
  int left = 0, top = 0, right = -1, bottom = -1;  // inclusive
  int pixels = 0;
};

// Starts with left and top at the far edges and right and bottom at -1, so the first match sets
// all four. When nothing matches, pixels stays 0 and right < left.
template <typename Pred>
Box FindBox(const Bitmap32& b, Pred pred) {
  Box box;
  box.left = b.Width();
  box.top = b.Height();
  for (int y = 0; y < b.Height(); ++y) {
    for (int x = 0; x < b.Width(); ++x) {
      if (!pred(b.Pixel(x, y))) continue;
      ++box.pixels;
      box.left = std::min(box.left, x);
      box.right = std::max(box.right, x);
      box.top = std::min(box.top, y);
      box.bottom = std::max(box.bottom, y);
    }
  }
  return box;
}

// Each channel is computed from the position, so a copy placed one pixel off would fail the exact
// comparison.
Bitmap32 Pattern(int w, int h) {
  Bitmap32 b(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b.Pixel(x, y) = MakeColor32(x * 7, y * 5, 99);
  return b;
}

// Margins are (160 - 100) / 2 = 30 columns and (120 - 50) / 2 = 35 rows. The copy covers columns
// 30..129 and rows 35..84, and every other pixel must be exactly 0.
TEST(FittedBox, SmallPictureIsCentredNotEnlarged) {
  const Bitmap32 source = Pattern(100, 50);
  Bitmap32 target;
  ASSERT_TRUE(core::FitPictureIntoBox(source, target, 160, 120));
  ASSERT_EQ(target.Width(), 160);
  ASSERT_EQ(target.Height(), 120);
  for (int y = 0; y < 120; ++y) {
    for (int x = 0; x < 160; ++x) {
      const bool inside = x >= 30 && x < 130 && y >= 35 && y < 85;
      ASSERT_EQ(target.Pixel(x, y), inside ? source.Pixel(x - 30, y - 35) : 0u) << x << "," << y;
    }
  }
}

// 1600 × 1200 has the box's 4:3 shape, so the scale 0.1 leaves no margin. A single colour must
// come through resampling unchanged in every pixel.
TEST(FittedBox, LargePictureFillsTheBoxExactly) {
  Bitmap32 source(1600, 1200);
  source.Clear(MakeColor32(40, 50, 60));
  Bitmap32 target;
  ASSERT_TRUE(core::FitPictureIntoBox(source, target, 160, 120));
  for (size_t i = 0; i < target.PixelCount(); ++i)
    ASSERT_EQ(target.Bits()[i], MakeColor32(40, 50, 60)) << i;
}

// The scale is the smaller of 160/400 = 0.4 and 120/100 = 1.2. Margins are found by their zero
// alpha.
TEST(FittedBox, WidePictureGetsMarginsAboveAndBelow) {
  Bitmap32 source(400, 100);
  source.Clear(MakeColor32(1, 2, 3));
  Bitmap32 target;
  ASSERT_TRUE(core::FitPictureIntoBox(source, target, 160, 120));
  // Scale 0.4: 160 × 40 at (0, 40).
  const Box opaque = FindBox(target, [](gfx::Color32 c) { return gfx::AlphaOf(c) != 0; });
  EXPECT_EQ(opaque.left, 0);
  EXPECT_EQ(opaque.top, 40);
  EXPECT_EQ(opaque.right, 159);
  EXPECT_EQ(opaque.bottom, 79);
  EXPECT_EQ(opaque.pixels, 160 * 40);
}

// An empty bitmap stands for a picture that could not be decoded, yet the call still succeeds. The
// expected box draws the text centred: an opaque black copy one pixel right and down, then opaque
// red on top. memcmp compares all 4 bytes of every pixel.
TEST(FittedBox, UndecodablePictureShowsTheErrorText) {
  Bitmap32 target;
  ASSERT_TRUE(core::FitPictureIntoBox(Bitmap32(), target, 160, 120));
  gfx::TextFont font;
  font.size = 9;
  const gfx::TextRun run(font, core::kNotSupportedFormatText);
  ASSERT_LT(run.Width(), 160);
  const int x = (160 - run.Width()) / 2;
  const int y = (120 - run.Height()) / 2;
  Bitmap32 expected(160, 120);
  expected.Clear(0);
  run.Draw(expected, x + 1, y + 1, 0xFF000000u);
  run.Draw(expected, x, y, 0xFFFF0000u);
  ASSERT_EQ(std::memcmp(expected.Bits(), target.Bits(), target.PixelCount() * 4), 0);
  const Box red = FindBox(target, [](gfx::Color32 c) { return gfx::RedOf(c) > 200; });
  const Box black =
      FindBox(target, [](gfx::Color32 c) { return gfx::AlphaOf(c) > 200 && gfx::RedOf(c) < 30; });
  EXPECT_GT(red.pixels, 50);
  EXPECT_GT(black.pixels, 10);
  EXPECT_GE(black.right, red.right);
  EXPECT_GE(black.bottom, red.bottom);
}

// A zero width is refused, and the 5 × 5 target is left empty rather than kept.
TEST(FittedBox, BoxWithoutAreaFails) {
  Bitmap32 target(5, 5);
  EXPECT_FALSE(core::FitPictureIntoBox(Pattern(10, 10), target, 0, 120));
  EXPECT_TRUE(target.Empty());
}

// Four bytes named .jpg cannot be decoded. The loader still returns true, with the same error
// picture as fitting an empty bitmap.
TEST(FittedBox, LoadsFilesAndReportsUndecodableOnes) {
  testsupport::ScratchDir dir;
  const auto bogus = dir / "photo.jpg";
  testsupport::WriteFileBytes(bogus, {1, 2, 3, 4});
  Bitmap32 error_box;
  ASSERT_TRUE(core::LoadImageFittedToBox(bogus.string(), error_box, 160, 120));
  Bitmap32 expected;
  core::FitPictureIntoBox(Bitmap32(), expected, 160, 120);
  EXPECT_EQ(std::memcmp(expected.Bits(), error_box.Bits(), expected.PixelCount() * 4), 0);

  REQUIRE_TESTDATA();
  if (!imageio::LoadFreeImage()) GTEST_SKIP() << "FreeImage is not available";
  Bitmap32 box;
  ASSERT_TRUE(core::LoadImageFittedToBox(
      testsupport::TestFile("orientation/Landscape_1.jpg").string(), box, 160, 120));
  // 3:2 (decoded at a reduced scale) fills the width, about 106.7 rows centred vertically.
  const Box opaque = FindBox(box, [](gfx::Color32 c) { return gfx::AlphaOf(c) == 255; });
  EXPECT_EQ(opaque.left, 0);
  EXPECT_EQ(opaque.right, 159);
  // 160 / 1.5 ≈ 106.7 rows, so the margin above is (120 - 106.7) / 2 ≈ 6.7. pixels equal to 160 ×
  // rows means every row is fully opaque.
  const int rows = opaque.bottom - opaque.top + 1;
  EXPECT_GE(rows, 106);
  EXPECT_LE(rows, 107);
  EXPECT_EQ(opaque.top, 6);
  EXPECT_EQ(opaque.pixels, 160 * rows);
  // Pairs with the LoadFreeImage call above.
  imageio::UnloadFreeImage();
}

}  // namespace
