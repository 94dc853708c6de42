/*
 * Checks the placeholder picture shown while a thumbnail is generated. At two sizes it must match,
 * byte for byte, core::kGeneratingText drawn by hand in the middle in translucent grey on a fully
 * zero picture. Small pictures must still keep the text inside them, and degenerate sizes must
 * still return a picture.
 */
#include "core/placeholder.h"

#include <cstring>

#include <gtest/gtest.h>

#include "gfx/text.h"

namespace {

TEST(Placeholder, TranslucentGreyTextInTheMiddle) {
  for (auto [w, h] : {std::pair{160, 120}, std::pair{320, 240}}) {
    const gfx::Bitmap32 picture = core::MakeThumbnailGeneratingImage(w, h);
    ASSERT_EQ(picture.Width(), w);
    ASSERT_EQ(picture.Height(), h);
    // Tahoma 8 fits both sizes; the same drawing by hand gives the same pixels.
    gfx::TextFont font;
    font.family = "Tahoma";
    font.size = 8;
    const gfx::TextRun run(font, core::kGeneratingText);
    gfx::Bitmap32 expected(w, h);
    expected.Clear(0);
    // Centre minus half the run minus one: for w = 160 and a run 60 pixels wide, x = 80 - 30 - 1 =
    // 49. The 0x44222222 colour is the translucent grey.
    run.Draw(expected, w / 2 - run.Width() / 2 - 1, h / 2 - run.Height() / 2 - 1, 0x44222222u);
    // Pixels are 32-bit, hence four bytes per pixel. Equality means the placeholder draws exactly
    // this run and nothing else.
    EXPECT_EQ(std::memcmp(expected.Bits(), picture.Bits(), picture.PixelCount() * 4), 0);
    int inked = 0;
    for (size_t i = 0; i < picture.PixelCount(); ++i) {
      const gfx::Color32 c = picture.Bits()[i];
      if (c == 0) continue;
      ++inked;
      // Every inked pixel keeps the grey colour. Only alpha may drop below 0x44, at the softened
      // edges of the glyphs.
      EXPECT_EQ(c & 0x00FFFFFFu, 0x222222u);
      EXPECT_LE(gfx::AlphaOf(c), 0x44);
    }
    // Keeps an all-zero picture from passing the per-pixel checks above.
    EXPECT_GT(inked, 50);
  }
}

TEST(Placeholder, SmallPicturesGetSmallerText) {
  const gfx::Bitmap32 narrow = core::MakeThumbnailGeneratingImage(60, 40);
  ASSERT_EQ(narrow.Width(), 60);
  // The starting values lie outside the picture, so the first inked pixel replaces both.
  int left = 60, right = -1;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x)
      if (narrow.Pixel(x, y) != 0) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
  // The ink may span at most 57 of the 60 columns.
  EXPECT_LE(right - left + 1, 60 - 4 + 1) << "the text was made to fit";
  // Too small for any size: the smallest text, no endless loop.
  EXPECT_EQ(core::MakeThumbnailGeneratingImage(3, 3).Width(), 3);
  // A zero width gives an empty picture rather than a failure.
  EXPECT_TRUE(core::MakeThumbnailGeneratingImage(0, 120).Empty());
}

}  // namespace
