/*
 * Checks how FitPictureIntoBox places a source bitmap into a target of fixed size. A picture
 * smaller than the box keeps its size and is centred. A larger one is scaled down with its aspect
 * ratio kept and centred, with zero pixels as margins. An empty source gets a drawn error message,
 * and a box without area fails.
 */
#include "gfx/fitted_box.h"

#include <cstring>

#include <gtest/gtest.h>

#include "tests/support/bitmaps.h"

namespace {

using gfx::Bitmap32;
using gfx::MakeColor32;

using Box = testsupport::PixelBox;
using testsupport::FindPixels;

// Each pixel's colour comes from its coordinates, so any shift or scaling of the copy shows up as
// a mismatch at that pixel.
Bitmap32 Pattern(int w, int h) {
  Bitmap32 b(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b.Pixel(x, y) = MakeColor32(x * 7, y * 5, 99);
  return b;
}

TEST(FittedBox, SmallPictureIsCentredNotEnlarged) {
  const Bitmap32 source = Pattern(100, 50);
  Bitmap32 target;
  ASSERT_TRUE(gfx::FitPictureIntoBox(source, target, 160, 120));
  ASSERT_EQ(target.Width(), 160);
  ASSERT_EQ(target.Height(), 120);
  for (int y = 0; y < 120; ++y) {
    for (int x = 0; x < 160; ++x) {
      // A 100×50 picture in a 160×120 box stays at scale 1 and is offset by (160−100)/2 = 30 and
      // (120−50)/2 = 35, so it covers x 30..129 and y 35..84; everything else must stay 0.
      const bool inside = x >= 30 && x < 130 && y >= 35 && y < 85;
      ASSERT_EQ(target.Pixel(x, y), inside ? source.Pixel(x - 30, y - 35) : 0u) << x << "," << y;
    }
  }
}

TEST(FittedBox, LargePictureFillsTheBoxExactly) {
  Bitmap32 source(1600, 1200);
  source.Clear(MakeColor32(40, 50, 60));
  Bitmap32 target;
  // 1600×1200 has the box's 4:3 shape, so scale 0.1 gives exactly 160×120 with no margin, and a
  // constant colour must come through unchanged.
  ASSERT_TRUE(gfx::FitPictureIntoBox(source, target, 160, 120));
  for (size_t i = 0; i < target.PixelCount(); ++i)
    ASSERT_EQ(target.Bits()[i], MakeColor32(40, 50, 60)) << i;
}

TEST(FittedBox, WidePictureGetsMarginsAboveAndBelow) {
  Bitmap32 source(400, 100);
  source.Clear(MakeColor32(1, 2, 3));
  Bitmap32 target;
  ASSERT_TRUE(gfx::FitPictureIntoBox(source, target, 160, 120));
  // Scale 0.4: 160 × 40 at (0, 40).
  const Box opaque = FindPixels(target, [](gfx::Color32 c) { return gfx::AlphaOf(c) != 0; });
  // The scale is the smaller of 160/400 and 120/100, and the box bounds are inclusive, so the
  // bottom row is 40 + 40 − 1 = 79.
  EXPECT_EQ(opaque.left, 0);
  EXPECT_EQ(opaque.top, 40);
  EXPECT_EQ(opaque.right, 159);
  EXPECT_EQ(opaque.bottom, 79);
  EXPECT_EQ(opaque.pixels, 160 * 40);
}

TEST(FittedBox, UndecodablePictureShowsTheErrorText) {
  Bitmap32 target;
  ASSERT_TRUE(gfx::FitPictureIntoBox(Bitmap32(), target, 160, 120));
  ASSERT_EQ(target.Width(), 160);
  ASSERT_EQ(target.Height(), 120);
  // The error text is bright red; the shadow is opaque with little red, which keeps the two masks
  // apart.
  const Box red = FindPixels(target, [](gfx::Color32 c) { return gfx::RedOf(c) > 200; });
  const Box black = FindPixels(
      target, [](gfx::Color32 c) { return gfx::AlphaOf(c) > 200 && gfx::RedOf(c) < 30; });
  const Box inked = FindPixels(target, [](gfx::Color32 c) { return c != 0; });
  EXPECT_GT(red.pixels, 50);
  EXPECT_GT(black.pixels, 10);
  // The shadow lies one pixel right of and below the red text.
  EXPECT_GE(black.right, red.right);
  EXPECT_GE(black.bottom, red.bottom);
  // A line of text, centred: ink in the middle of the box, margins all round.
  EXPECT_NEAR((red.left + red.right) / 2.0, 80, 3);
  EXPECT_NEAR((red.top + red.bottom) / 2.0, 60, 4);
  // Ink more than three times as wide as it is tall means a single line rather than a block of
  // text.
  EXPECT_GT(red.right - red.left, 3 * (red.bottom - red.top));
  EXPECT_GT(inked.left, 0);
  EXPECT_LT(inked.right, 159);
}

TEST(FittedBox, BoxWithoutAreaFails) {
  Bitmap32 target(5, 5);
  // A zero-width box returns false and also leaves the target empty, replacing its earlier 5×5
  // contents.
  EXPECT_FALSE(gfx::FitPictureIntoBox(Pattern(10, 10), target, 0, 120));
  EXPECT_TRUE(target.Empty());
}

}  // namespace
