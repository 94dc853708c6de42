/*
 * These tests exercise the gfx blending routines. BlendDraw lays a source bitmap over a
 * destination at an offset under a master alpha, BlendPixel merges two colours under a weight, and
 * BlendMask paints a colour through an 8-bit coverage mask. Each test builds its own bitmaps, so
 * no state is shared between them.
 */
#include "gfx/blend.h"

#include <gtest/gtest.h>

namespace {

using gfx::Bitmap32;
using gfx::MakeColor32;

TEST(Blend, MasterAlphaWeighsEveryPixel) {
  Bitmap32 dst(4, 4);
  dst.Clear(MakeColor32(0, 0, 0));
  Bitmap32 src(2, 2);
  src.Clear(MakeColor32(255, 255, 255));
  // The 2×2 source lands on (1,1)–(2,2); white at weight 128/255 over black gives 128 per channel,
  // while (0,0) stays black.
  gfx::BlendDraw(dst, 1, 1, src, 128);
  EXPECT_EQ(dst.Pixel(1, 1), MakeColor32(128, 128, 128));
  EXPECT_EQ(dst.Pixel(0, 0), MakeColor32(0, 0, 0));
  gfx::BlendDraw(dst, 0, 0, src, 255);
  EXPECT_EQ(dst.Pixel(0, 0), MakeColor32(255, 255, 255));
  gfx::BlendDraw(dst, 0, 0, src, 0);  // fully transparent: nothing
  EXPECT_EQ(dst.Pixel(3, 3), MakeColor32(0, 0, 0));
}

TEST(Blend, PixelAlphaTimesMasterAlpha) {
  Bitmap32 dst(1, 1);
  dst.Clear(MakeColor32(0, 0, 0));
  Bitmap32 src(1, 1);
  src.Clear(MakeColor32(255, 0, 0, 128));
  gfx::BlendDraw(dst, 0, 0, src, 128);  // weight 128 × 128 / 255² ≈ 0.252
  EXPECT_NEAR(gfx::RedOf(dst.Pixel(0, 0)), 64, 1);
  // An opaque destination stays opaque whatever the source weight.
  EXPECT_EQ(gfx::AlphaOf(dst.Pixel(0, 0)), 255);
}

TEST(Blend, TransparentSourcePixelsChangeNothing) {
  Bitmap32 dst(8, 8);
  // Distinct per-pixel values make any stray write show up.
  for (int i = 0; i < 64; ++i)
    dst.Bits()[i] = 0x12345678u + static_cast<uint32_t>(i) * 977u;
  const Bitmap32 before = dst;
  Bitmap32 logo(8, 8);
  logo.Clear(0x00FFFFFFu);  // transparent white
  logo.Pixel(3, 4) = MakeColor32(0, 255, 0);
  gfx::BlendDraw(dst, 0, 0, logo, 255);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      if (x != 3 || y != 4) {
        EXPECT_EQ(dst.Pixel(x, y), before.Pixel(x, y)) << x << "," << y;
      }
    }
  }
  EXPECT_EQ(dst.Pixel(3, 4), MakeColor32(0, 255, 0));
}

TEST(Blend, ClipsAtEveryEdge) {
  Bitmap32 picture(200, 100);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x)
      picture.Pixel(x, y) = MakeColor32(x, y, 7);
  Bitmap32 dst(150, 120);
  dst.Clear(MakeColor32(1, 2, 3));
  gfx::BlendDraw(dst, -100, -100, picture, 255);
  // Only the picture's part from (100, 100) on lies inside: none, as it is 100 high.
  EXPECT_EQ(dst.Pixel(0, 0), MakeColor32(1, 2, 3));
  // Destination (0,0) maps to picture (100,60), so only picture rows 60–99 and columns 100–199
  // land, filling destination rows 0–39 and columns 0–99.
  gfx::BlendDraw(dst, -100, -60, picture, 255);
  EXPECT_EQ(dst.Pixel(0, 0), MakeColor32(100, 60, 7));
  EXPECT_EQ(dst.Pixel(99, 39), MakeColor32(199, 99, 7));
  EXPECT_EQ(dst.Pixel(100, 0), MakeColor32(1, 2, 3));
  EXPECT_EQ(dst.Pixel(0, 40), MakeColor32(1, 2, 3));
  gfx::BlendDraw(dst, 100, 100, picture, 255);
  // Destination (149,119) maps to picture (49,19).
  EXPECT_EQ(dst.Pixel(149, 119), MakeColor32(49, 19, 7));
  gfx::BlendDraw(dst, 1 << 30, 1 << 30, picture, 255);  // far away: nothing, no overflow
  gfx::BlendDraw(dst, -(1 << 30), 5, picture, 255);
}

TEST(Blend, TranslucentDestinationKeepsTheSourceColour) {
  // Half-weight red over transparent black must not come out dark red.
  const gfx::Color32 out = gfx::BlendPixel(0x00000000u, MakeColor32(255, 0, 0), 255 * 128);
  EXPECT_EQ(gfx::RedOf(out), 255);
  EXPECT_EQ(gfx::AlphaOf(out), 128);
  // Over half-transparent blue: colours mix by their weights.
  const gfx::Color32 mix =
      gfx::BlendPixel(MakeColor32(0, 0, 255, 128), MakeColor32(255, 0, 0), 255 * 128);
  // Destination alpha is 0.5, and the source adds 0.5×0.5, giving 0.75, which is 192. Red takes
  // 0.5/0.75 of the colour (170) and blue takes 0.25/0.75 (85).
  EXPECT_NEAR(gfx::RedOf(mix), 170, 1);
  EXPECT_NEAR(gfx::BlueOf(mix), 85, 1);
  EXPECT_NEAR(gfx::AlphaOf(mix), 192, 1);
}

TEST(Blend, MaskWeighsCoverageByColourAlpha) {
  Bitmap32 dst(3, 1);
  dst.Clear(MakeColor32(0, 0, 0));
  const uint8_t mask[3] = {255, 128, 0};
  gfx::BlendMask(dst, 0, 0, mask, 3, 1, 3, MakeColor32(255, 255, 255, 128));
  // Mask 255 times colour alpha 128 gives weight 128; mask 128 halves that to 64, and mask 0
  // leaves the pixel untouched.
  EXPECT_EQ(gfx::RedOf(dst.Pixel(0, 0)), 128);
  EXPECT_NEAR(gfx::RedOf(dst.Pixel(1, 0)), 64, 1);
  EXPECT_EQ(dst.Pixel(2, 0), MakeColor32(0, 0, 0));
}

}  // namespace
