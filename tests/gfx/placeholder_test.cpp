#include "gfx/placeholder.h"

#include <algorithm>
#include <utility>

#include <gtest/gtest.h>

#include "tests/support/bitmaps.h"

namespace {

struct Ink : testsupport::PixelBox {
  int max_alpha = 0;
};

Ink InkOf(const gfx::Bitmap32& picture) {
  Ink ink;
  static_cast<testsupport::PixelBox&>(ink) =
      testsupport::FindPixels(picture, [](gfx::Color32 c) { return c != 0; });
  for (size_t i = 0; i < picture.PixelCount(); ++i)
    ink.max_alpha = std::max(ink.max_alpha, static_cast<int>(gfx::AlphaOf(picture.Bits()[i])));
  return ink;
}

TEST(Placeholder, TranslucentGreyTextInTheMiddle) {
  for (auto [w, h] : {std::pair{160, 120}, std::pair{320, 240}}) {
    SCOPED_TRACE(w);
    const gfx::Bitmap32 picture = gfx::MakeThumbnailGeneratingImage(w, h);
    ASSERT_EQ(picture.Width(), w);
    ASSERT_EQ(picture.Height(), h);
    for (size_t i = 0; i < picture.PixelCount(); ++i) {
      const gfx::Color32 c = picture.Bits()[i];
      if (c == 0) continue;
      ASSERT_EQ(c & 0x00FFFFFFu, 0x222222u) << i;
    }
    const Ink ink = InkOf(picture);
    EXPECT_GT(ink.pixels, 50);
    // Fully covered pixels reach the colour's own alpha, never more.
    EXPECT_EQ(ink.max_alpha, 0x44);
    // One line of text, about centred (one pixel up and left of the middle).
    EXPECT_NEAR((ink.left + ink.right) / 2.0, w / 2 - 1, 3);
    EXPECT_NEAR((ink.top + ink.bottom) / 2.0, h / 2 - 1, 4);
    EXPECT_GT(ink.right - ink.left, 4 * (ink.bottom - ink.top));
  }
}

TEST(Placeholder, BothSizesFitTheSameTextMovedToTheirMiddle) {
  // Size 8 fits 160 and 320 pixels alike, so the larger picture holds the very same pixels
  // 80 right and 60 down, and nothing else.
  const gfx::Bitmap32 small = gfx::MakeThumbnailGeneratingImage(160, 120);
  const gfx::Bitmap32 large = gfx::MakeThumbnailGeneratingImage(320, 240);
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) {
      const bool inside = x >= 80 && x < 240 && y >= 60 && y < 180;
      ASSERT_EQ(large.Pixel(x, y), inside ? small.Pixel(x - 80, y - 60) : 0u) << x << "," << y;
    }
  }
}

TEST(Placeholder, SmallPicturesGetSmallerText) {
  const Ink wide = InkOf(gfx::MakeThumbnailGeneratingImage(160, 120));
  const gfx::Bitmap32 narrow = gfx::MakeThumbnailGeneratingImage(60, 40);
  ASSERT_EQ(narrow.Width(), 60);
  const Ink ink = InkOf(narrow);
  EXPECT_GT(ink.pixels, 0);
  EXPECT_LE(ink.right - ink.left + 1, 60 - 4 + 1) << "the text was made to fit";
  EXPECT_LT(ink.right - ink.left, wide.right - wide.left) << "by a smaller size";
  // Too small for any size: the smallest text, no endless loop.
  EXPECT_EQ(gfx::MakeThumbnailGeneratingImage(3, 3).Width(), 3);
  EXPECT_TRUE(gfx::MakeThumbnailGeneratingImage(0, 120).Empty());
}

}  // namespace
