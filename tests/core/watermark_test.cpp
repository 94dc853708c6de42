/*
 * Tests placement and drawing of text and picture watermarks. The pure parts are checked against
 * tables: anchors for each position, Windows colour conversion, font style bits, and margins and
 * sizes taken from pixels or percentages. The drawing tests rebuild the expected image from the
 * same pieces. A gfx::TextRun is measured, placed by WatermarkTextAnchor and drawn; or a picture
 * is resampled and blended with BlendDraw at WatermarkPictureAnchor's anchor. Whole pixel buffers
 * are then compared with memcmp. Shift, Union, InkOffset and InkOnWhite turn drawn ink into
 * testsupport::FindPixels boxes, so placement can be checked by bounding box as well.
 */
#include "core/watermark.h"

#include <cstring>

#include <gtest/gtest.h>

#include "gfx/blend.h"
#include "gfx/kernels.h"
#include "gfx/resample.h"
#include "gfx/text.h"
#include "imageio/freeimage_loader.h"
#include "tests/support/bitmaps.h"
#include "tests/support/testdata.h"

namespace {

using core::TAnchor;
using gfx::Bitmap32;
using gfx::MakeColor32;

using Box = testsupport::PixelBox;
using testsupport::FindPixels;

// Moves both pairs of edges by the same amounts, leaving the pixel count as it was.
Box Shift(Box b, int dx, int dy) {
  b.left += dx;
  b.right += dx;
  b.top += dy;
  b.bottom += dy;
  return b;
}

// White, opaque, 16-point DejaVu Sans at the given position, with no offset or margin.
core::TProcessSettings TextSettings(const std::string& text, int position, bool shadow) {
  core::TProcessSettings s;
  s.Watermark = true;
  s.ApplyWaterMarkText = true;
  s.WaterMarkText = text;
  s.WatermarkFont.Name = "DejaVu Sans";
  s.WatermarkFont.Size = 16;
  s.WatermarkFont.Color = 0xFFFFFF;
  s.WatermarkShadow = shadow;
  s.WatermarkPosition = position;
  s.WatermarkAlpha = 255;
  return s;
}

TEST(WatermarkAnchor, TextPositions) {
  // W 640, H 480, text 100 × 20, offsets X 7, Y -5.
  const TAnchor expected[] = {{9, -4},    {544, -4}, {9, 452},  {544, 452},
                              {277, 225}, {277, -5}, {277, 452}};
  // Worked from the table: Top Left is (2 + 7, 1 - 5) = (9, -4); the right positions use 640 - 100
  // - 3 + 7 = 544; the bottom ones 480 - 20 - 3 - 5 = 452; Center (540 div 2 + 7, 460 div 2 - 5) =
  // (277, 225); Center Top keeps only the Y offset, -5.
  for (int p = 0; p < 7; ++p)
    EXPECT_EQ(core::WatermarkTextAnchor(p, 640, 480, 100, 20, 7, -5), expected[p]) << p;
  // Any position outside 0 to 6 gives (0, 0) whatever the offsets.
  EXPECT_EQ(core::WatermarkTextAnchor(7, 640, 480, 100, 20, 7, -5), (TAnchor{0, 0}));
  EXPECT_EQ(core::WatermarkTextAnchor(-1, 640, 480, 100, 20, 7, -5), (TAnchor{0, 0}));
  // "div" truncates toward zero, also for a text wider than the image.
  EXPECT_EQ(core::WatermarkTextAnchor(4, 11, 9, 15, 3, 0, 0), (TAnchor{5 - 7, 4 - 1}));
  // Extreme offsets stay in range instead of wrapping.
  EXPECT_EQ(core::WatermarkTextAnchor(0, 10, 10, 5, 5, INT32_MAX, INT32_MIN).X, INT32_MAX);
}

TEST(WatermarkAnchor, PictureGeometryOfBatchAndPreview) {
  // Center Bottom is where batch and preview differ. The batch leaves 3 pixels below (800 - 100 -
  // 3 = 697); the preview sits on the edge (700).
  EXPECT_EQ(core::WatermarkPictureAnchor(6, 1000, 800, 200, 100, 0, 0, core::wgBatch),
            (TAnchor{400, 697}));
  EXPECT_EQ(core::WatermarkPictureAnchor(6, 1000, 800, 200, 100, 0, 0, core::wgPreview),
            (TAnchor{400, 700}));
  // Pictures have no (2, 1) inset: Top Left is just the offsets (5, 6), Top Right is 1000 - 200 +
  // 5 = 805, Center is (400 + 5, 350 + 6). Position 6 is left out because it differs between the
  // two geometries.
  const TAnchor expected[] = {{5, 6}, {805, 6}, {5, 706}, {805, 706}, {405, 356}, {405, 6}};
  for (int p = 0; p < 6; ++p) {
    for (auto geometry : {core::wgBatch, core::wgPreview})
      EXPECT_EQ(core::WatermarkPictureAnchor(p, 1000, 800, 200, 100, 5, 6, geometry), expected[p])
          << p;
  }
  // An unknown position gives (0, 0) for pictures too.
  EXPECT_EQ(core::WatermarkPictureAnchor(9, 1000, 800, 200, 100, 5, 6, core::wgBatch),
            (TAnchor{0, 0}));
}

TEST(WatermarkColour, WindowsColoursAndSystemColours) {
  // A Windows colour is 0x00BBGGRR, so 0x0000FF becomes red, and 0xFF8000 becomes R 0, G 0x80, B
  // 0xFF with the given alpha.
  EXPECT_EQ(core::WindowsColorToColor32(0x0000FF, 255), MakeColor32(255, 0, 0));
  EXPECT_EQ(core::WindowsColorToColor32(0xFF8000, 128), MakeColor32(0, 0x80, 0xFF, 128));
  // A high byte of 0xFF marks a system colour index: 8 gives black and 0x0F gives #F0F0F0, each
  // with the given alpha. Index 0xFF gives black too.
  EXPECT_EQ(core::WindowsColorToColor32(0xFF000008, 255), MakeColor32(0, 0, 0));  // window text
  EXPECT_EQ(core::WindowsColorToColor32(0xFF00000F, 9), MakeColor32(0xF0, 0xF0, 0xF0, 9));
  EXPECT_EQ(core::WindowsColorToColor32(0xFF0000FF, 255), MakeColor32(0, 0, 0));
}

TEST(WatermarkFont, StyleBits) {
  core::TWatermarkFont font;
  font.Name = "Liberation Serif";
  font.Size = 21;
  // Bold and strike-out are set; italic and underline must stay false.
  font.Style = core::fsBold | core::fsStrikeOut;
  const gfx::TextFont text_font = core::TextFontOf(font);
  EXPECT_EQ(text_font.family, "Liberation Serif");
  EXPECT_EQ(text_font.size, 21);
  EXPECT_TRUE(text_font.bold);
  EXPECT_FALSE(text_font.italic);
  EXPECT_FALSE(text_font.underline);
  EXPECT_TRUE(text_font.strikeout);
}

// The ink of the run drawn at (0, 0) in `colour` on `background`, relative to its box.
Box InkOffset(const gfx::TextRun& run, gfx::Color32 colour, gfx::Color32 background) {
  // A 100-pixel border on each side catches ink that reaches outside the run's measured box;
  // shifting back by -100 makes the box relative to the draw point.
  Bitmap32 canvas(run.Width() + 200, run.Height() + 200);
  canvas.Clear(background);
  run.Draw(canvas, 100, 100, colour);
  return Shift(FindPixels(canvas, [background](gfx::Color32 c) { return c != background; }), -100,
               -100);
}

// The smallest box holding both.
Box Union(const Box& a, const Box& b) {
  Box u;
  u.left = std::min(a.left, b.left);
  u.top = std::min(a.top, b.top);
  u.right = std::max(a.right, b.right);
  u.bottom = std::max(a.bottom, b.bottom);
  return u;
}

TEST(TextWatermark, LandsWhereTheTableSaysAtEveryPosition) {
  const gfx::Color32 grey = MakeColor32(128, 128, 128);
  const gfx::Color32 white = MakeColor32(255, 255, 255);
  const gfx::Color32 black = MakeColor32(0, 0, 0);
  for (bool shadow : {false, true}) {
    for (int position = 0; position < 7; ++position) {
      // No offset, offsets toward the middle, and offsets that push the text off the image.
      const int inward_x = (position == 1 || position == 3) ? -9 : 9;
      const int inward_y = (position == 2 || position == 3 || position == 6) ? -7 : 7;
      for (auto [x_off, y_off] : {std::pair{0, 0}, std::pair{inward_x, inward_y},
                                  std::pair{-inward_x * 4, -inward_y * 4}}) {
        SCOPED_TRACE("position " + std::to_string(position) + (shadow ? " shadow" : "") +
                     " offsets " + std::to_string(x_off) + "," + std::to_string(y_off));
        core::TProcessSettings s = TextSettings("Quillmark gy", position, shadow);
        s.WatermarkXOffset = x_off;
        s.WatermarkYOffset = y_off;
        Bitmap32 image(640, 480);
        image.Clear(grey);
        // For a text watermark the call returns false.
        EXPECT_FALSE(core::WatermarkBitmap(image, s));

        // The anchor from the measured box; the ink where the box puts it.
        const gfx::TextRun run(core::TextFontOf(s.WatermarkFont), s.WaterMarkText);
        const TAnchor at =
            core::WatermarkTextAnchor(position, 640, 480, run.Width(), run.Height(), x_off, y_off);
        // The expected ink is the run's own ink moved to the anchor; with a shadow, black ink one
        // pixel right and down is added to it.
        Box expected = Shift(InkOffset(run, white, grey), at.X, at.Y);
        if (shadow)
          expected = Union(expected, Shift(InkOffset(run, black, grey), at.X + 1, at.Y + 1));
        // The box comparison only holds when nothing is clipped, since clipping shrinks the found
        // box; the buffer comparison below covers the clipped cases.
        const bool inside = expected.left >= 0 && expected.top >= 0 && expected.right < 640 &&
                            expected.bottom < 480;
        if (inside) {
          const Box drawn = FindPixels(image, [grey](gfx::Color32 c) { return c != grey; });
          EXPECT_EQ(drawn, expected);
          // Glyph ink may start one pixel left of the anchor, and the shadow adds one pixel at the
          // right and bottom.
          EXPECT_GE(drawn.left, at.X - 1);
          EXPECT_GE(drawn.top, at.Y);
          EXPECT_LE(drawn.right, at.X + run.Width() + (shadow ? 1 : 0));
          EXPECT_LT(drawn.bottom, at.Y + run.Height() + (shadow ? 1 : 0));
        }

        // Pixel for pixel: the shadow one pixel right and down, the text over it.
        Bitmap32 manual(640, 480);
        // Shadow first, then text over it, so where they overlap the text colour wins.
        manual.Clear(grey);
        if (shadow) run.Draw(manual, at.X + 1, at.Y + 1, black);
        run.Draw(manual, at.X, at.Y, white);
        // Four bytes per pixel, the whole buffer.
        EXPECT_EQ(std::memcmp(manual.Bits(), image.Bits(), image.PixelCount() * 4), 0);
      }
    }
  }
}

TEST(TextWatermark, BottomRightKeepsItsMarginsAndTopLeftStartsAtTwoOne) {
  core::TProcessSettings s = TextSettings("Edge", core::wpBottomRight, false);
  const gfx::TextRun run(core::TextFontOf(s.WatermarkFont), s.WaterMarkText);
  // Bottom Right leaves 3 pixels at the right and bottom.
  EXPECT_EQ(core::WatermarkTextAnchor(3, 640, 480, run.Width(), run.Height(), 0, 0),
            (TAnchor{640 - run.Width() - 3, 480 - run.Height() - 3}));
  // Top Left starts at (2, 1).
  EXPECT_EQ(core::WatermarkTextAnchor(0, 640, 480, run.Width(), run.Height(), 0, 0),
            (TAnchor{2, 1}));
  // Center Top has no inset of its own, so Y is just the offset.
  EXPECT_EQ(core::WatermarkTextAnchor(5, 640, 480, run.Width(), run.Height(), 0, 9).Y, 9);
}

TEST(TextWatermark, OpacityHalvesTheInkAndTheShadow) {
  core::TProcessSettings s = TextSettings("Half", core::wpCenter, true);
  s.WatermarkAlpha = 128;
  Bitmap32 black(300, 100);
  black.Clear(MakeColor32(0, 0, 0));
  // White text at alpha 128 on black: the black shadow adds nothing, so the brightest red is 128.
  core::WatermarkBitmap(black, s);
  int brightest = 0;
  for (size_t i = 0; i < black.PixelCount(); ++i)
    brightest = std::max(brightest, int{gfx::RedOf(black.Bits()[i])});
  EXPECT_EQ(brightest, 128);

  Bitmap32 white(300, 100);
  white.Clear(MakeColor32(255, 255, 255));
  // Each half-strength black layer takes white from 255 to about 128; where shadow and text
  // overlap, it falls to about 64.
  s.WatermarkFont.Color = 0x000000;  // black text: everything drawn is shadow or text
  core::WatermarkBitmap(white, s);
  int darkest = 255;
  for (size_t i = 0; i < white.PixelCount(); ++i)
    darkest = std::min(darkest, int{gfx::RedOf(white.Bits()[i])});
  EXPECT_GE(darkest, 31) << "two half-strength layers at most";
  EXPECT_LE(darkest, 64);
}

TEST(TextWatermark, TextLargerThanTheImageIsClipped) {
  core::TProcessSettings s = TextSettings("A watermark far wider than the picture", 0, true);
  s.WatermarkFont.Size = 60;
  s.WatermarkXOffset = -100;
  s.WatermarkYOffset = -100;
  Bitmap32 tiny(40, 30);
  tiny.Clear(MakeColor32(9, 9, 9));
  // Only the absence of a crash is checked for the oversized, off-image text, at Top Left and
  // again at Center.
  core::WatermarkBitmap(tiny, s);
  s.WatermarkPosition = core::wpCenter;
  core::WatermarkBitmap(tiny, s);
  Bitmap32 empty;
  // An empty bitmap makes the call return false.
  EXPECT_FALSE(core::WatermarkBitmap(empty, s));
}

// No file name is set; DrawPictureWatermark is handed the picture directly.
core::TProcessSettings PictureSettings(int position, uint8_t alpha) {
  core::TProcessSettings s;
  s.Watermark = true;
  s.ApplyWatermarkImage = true;
  s.WatermarkPosition = position;
  s.WatermarkAlpha = alpha;
  return s;
}

Bitmap32 Logo() {
  // 200 × 100, transparent except an opaque 50 × 20 bar and a soft half-transparent edge.
  Bitmap32 logo(200, 100);
  // White with an alpha byte of zero, so blending it changes nothing.
  logo.Clear(0x00FFFFFFu);
  for (int y = 40; y < 60; ++y)
    for (int x = 75; x < 125; ++x)
      logo.Pixel(x, y) = MakeColor32(255, 0, 0);
  // Row 60 under the bar has alpha 100, the soft edge.
  for (int x = 75; x < 125; ++x)
    logo.Pixel(x, 60) = MakeColor32(255, 0, 0, 100);
  return logo;
}

TEST(PictureWatermark, TransparentPartsChangeNothing) {
  Bitmap32 image(1000, 800);
  // A multiplicative hash gives each pixel a different opaque colour, so any stray write shows.
  for (size_t i = 0; i < image.PixelCount(); ++i)
    image.Bits()[i] = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u);
  const Bitmap32 before = image;
  core::DrawPictureWatermark(image, Logo(), PictureSettings(core::wpCenterBottom, 255),
                             core::wgBatch);
  // Batch anchor (400, 697): the bar lands at x 475..524, y 737..756, the soft row at 757.
  for (int y = 0; y < 800; ++y) {
    for (int x = 0; x < 1000; ++x) {
      // From the anchor (400, 697): the bar covers x 400 + 75 to 400 + 124 and y 697 + 40 to 697 +
      // 59, and the soft row is 757, hence y below 758.
      const bool bar = x >= 475 && x < 525 && y >= 737 && y < 758;
      if (!bar) {
        ASSERT_EQ(image.Pixel(x, y), before.Pixel(x, y)) << x << "," << y;
      }
    }
  }
  // Opaque bar pixels take the logo colour exactly, at both corners of the bar.
  EXPECT_EQ(image.Pixel(475, 737), MakeColor32(255, 0, 0));
  EXPECT_EQ(image.Pixel(524, 756), MakeColor32(255, 0, 0));
  // The soft row is blended, so it differs from the background.
  EXPECT_NE(image.Pixel(500, 757), before.Pixel(500, 757));
  // The preview puts it 3 pixels lower.
  Bitmap32 preview = before;
  core::DrawPictureWatermark(preview, Logo(), PictureSettings(core::wpCenterBottom, 255),
                             core::wgPreview);
  // Preview anchor Y is 700, so the bar starts at 740 and row 739 is untouched.
  EXPECT_EQ(preview.Pixel(475, 740), MakeColor32(255, 0, 0));
  EXPECT_EQ(preview.Pixel(475, 739), before.Pixel(475, 739));
}

TEST(PictureWatermark, OpacityAndNegativeOffsetsClip) {
  Bitmap32 picture(200, 150);
  picture.Clear(MakeColor32(255, 255, 255));
  Bitmap32 image(300, 200);
  image.Clear(MakeColor32(0, 0, 0));
  core::TProcessSettings s = PictureSettings(core::wpTopLeft, 128);
  s.WatermarkXOffset = -100;
  s.WatermarkYOffset = -100;
  // Half-opaque white over black gives 128 grey.
  core::DrawPictureWatermark(image, picture, s, core::wgBatch);
  // Top-left corner at (-100, -100): only its 100 × 50 lower-right part is inside.
  EXPECT_EQ(image.Pixel(0, 0), MakeColor32(128, 128, 128));
  // The picture's corner at (-100, -100) puts its lower-right 100 × 50 part at x 0 to 99, y 0 to
  // 49.
  EXPECT_EQ(image.Pixel(99, 49), MakeColor32(128, 128, 128));
  // Just right of and just below the covered part, the black stays.
  EXPECT_EQ(image.Pixel(100, 0), MakeColor32(0, 0, 0));
  EXPECT_EQ(image.Pixel(0, 50), MakeColor32(0, 0, 0));
}

TEST(PictureWatermark, UndecodablePictureBatchAndPreview) {
  testsupport::ScratchDir dir;
  const auto bogus = dir / "logo.png";
  testsupport::WriteFileBytes(bogus, {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'});
  core::TProcessSettings s = PictureSettings(core::wpCenter, 255);
  s.WatermarkPictureFileName = bogus.string();
  Bitmap32 image(50, 50);
  image.Clear(MakeColor32(1, 2, 3));
  const Bitmap32 before = image;
  // Whether FreeImage was loaded here is remembered, so it is only unloaded if this call loaded
  // it.
  const bool loaded = imageio::LoadFreeImage();
  // A picture that cannot be decoded gives false in the batch but true in the preview. A missing
  // file gives false in the batch.
  EXPECT_FALSE(core::WatermarkBitmap(image, s, core::wgBatch));
  EXPECT_TRUE(core::WatermarkBitmap(image, s, core::wgPreview));
  s.WatermarkPictureFileName = (dir / "missing.png").string();
  EXPECT_FALSE(core::WatermarkBitmap(image, s, core::wgBatch));
  // Neither failure changed a pixel.
  EXPECT_EQ(std::memcmp(image.Bits(), before.Bits(), before.PixelCount() * 4), 0);
  // Neither kind: nothing to do.
  core::TProcessSettings none;
  // With neither text nor picture switched on, the call returns false.
  EXPECT_FALSE(core::WatermarkBitmap(image, none));
  if (loaded) imageio::UnloadFreeImage();
}

TEST(PictureWatermark, RealPngLogoWithAlpha) {
  REQUIRE_TESTDATA();
  if (!imageio::LoadFreeImage()) GTEST_SKIP() << "FreeImage is not available";
  const auto file = testsupport::TestFile("other-formats/png-rgba-logo_pil123rgba.png");
  Bitmap32 logo;
  ASSERT_TRUE(imageio::DecodeImageFile(file.string(), logo));
  core::TProcessSettings s = PictureSettings(core::wpBottomRight, 255);
  s.WatermarkPictureFileName = file.string();
  s.WatermarkXOffset = -10;
  s.WatermarkYOffset = -20;
  Bitmap32 image(640, 480);
  image.Clear(MakeColor32(20, 120, 220));
  const Bitmap32 before = image;
  EXPECT_TRUE(core::WatermarkBitmap(image, s));
  // The anchor uses the logo's own size, because no scaling is switched on.
  const TAnchor at = core::WatermarkPictureAnchor(3, 640, 480, logo.Width(), logo.Height(), -10,
                                                  -20, core::wgBatch);
  int changed = 0;
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      const int lx = x - at.X, ly = y - at.Y;
      const bool inside = lx >= 0 && ly >= 0 && lx < logo.Width() && ly < logo.Height();
      // Covered means inside the logo and not fully transparent there. Every uncovered pixel must
      // be unchanged, and fully opaque logo pixels must be copied exactly.
      const bool covered = inside && gfx::AlphaOf(logo.Pixel(lx, ly)) != 0;
      if (!covered) {
        ASSERT_EQ(image.Pixel(x, y), before.Pixel(x, y)) << x << "," << y;
      } else if (image.Pixel(x, y) != before.Pixel(x, y)) {
        ++changed;
      }
      if (covered && gfx::AlphaOf(logo.Pixel(lx, ly)) == 255) {
        ASSERT_EQ(image.Pixel(x, y), logo.Pixel(lx, ly));
      }
    }
  }
  // At least some covered pixels must actually change colour.
  EXPECT_GT(changed, 100);
  imageio::UnloadFreeImage();
}

}  // namespace

namespace {

// The anchors with a margin: each edge position moves away from the edges it sits at; Center
// Top and Center Bottom only vertically; Center stays.
TEST(WatermarkAnchor, MarginMovesAwayFromTheEdgesAtEachPosition) {
  // Text 100 × 20 on 640 × 480, offsets X 7, Y -5, margin 12 (the table above without margin).
  const TAnchor text[] = {{21, 8},    {532, 8}, {21, 440}, {532, 440},
                          {277, 225}, {277, 7}, {277, 440}};
  // Picture 200 × 100 on 1000 × 800, offsets 5, 6, margin 12, batch geometry.
  const TAnchor picture[] = {{17, 18},   {793, 18}, {17, 694}, {793, 694},
                             {405, 356}, {405, 18}, {405, 691}};
  // Text with margin 12: Top Left becomes (9 + 12, -4 + 12) = (21, 8), the right X is 544 - 12 =
  // 532, and the bottom Y is 452 - 12 = 440. Picture: (5 + 12, 6 + 12), 805 - 12 = 793, 706 - 12 =
  // 694, and Center Bottom 697 + 6 - 12 = 691. Center does not move.
  for (int p = 0; p < 7; ++p) {
    EXPECT_EQ(core::WatermarkTextAnchor(p, 640, 480, 100, 20, 7, -5, 12), text[p]) << p;
    EXPECT_EQ(core::WatermarkPictureAnchor(p, 1000, 800, 200, 100, 5, 6, core::wgBatch, 12),
              picture[p])
        << p;
    // No margin is the anchor of before.
    EXPECT_EQ(core::WatermarkTextAnchor(p, 640, 480, 100, 20, 7, -5, 0),
              core::WatermarkTextAnchor(p, 640, 480, 100, 20, 7, -5));
  }
  // An unknown position stays (0, 0) with a margin.
  EXPECT_EQ(core::WatermarkTextAnchor(9, 640, 480, 100, 20, 7, -5, 12), (TAnchor{0, 0}));
  // The largest margin with extreme offsets stays in range.
  EXPECT_EQ(core::WatermarkTextAnchor(0, 10, 10, 5, 5, INT32_MAX, 0, 10000).X, INT32_MAX);
  // A negative extreme offset with the largest margin stays at INT32_MIN instead of wrapping.
  EXPECT_EQ(core::WatermarkPictureAnchor(3, 10, 10, 5, 5, INT32_MIN, 0, core::wgBatch, 10000).X,
            INT32_MIN);
}

TEST(WatermarkSizes, MarginInPixelsOrPercentOfTheShorterSide) {
  const struct {
    bool relative;
    int32_t pixels;
    double percent;
    int width, height;
    int expected;
  } cases[] = {
      {false, 12, 5, 600, 450, 12},        // pixels: the percentage is not looked at
      {false, 12, 5, 6000, 4000, 12},      //
      {true, 12, 1.5, 600, 450, 7},        // 6.75
      {true, 12, 1.5, 450, 600, 7},        // portrait: the shorter side is the width
      {true, 12, 1.5, 6000, 4000, 60},     //
      {true, 0, 0, 6000, 4000, 0},         //
      {true, 0, 80, 600, 450, 225},        // beyond 50 %: 50 %
      {false, 20000, 0, 600, 450, 10000},  // beyond 10000 pixels: 10000
      {false, -5, 0, 600, 450, 0},         //
      {true, 0, 50, 1, 1, 1},              // 0.5 rounds away from zero
  };
  // Relative margins are a share of the shorter side, rounded, and capped at half of it: 1.5 % of
  // 450 is 6.75, which rounds to 7, and 80 % is capped at 225. Pixel margins are kept between 0
  // and 10000.
  for (const auto& c : cases) {
    core::TProcessSettings s;
    s.WatermarkMarginRelative = c.relative;
    s.WatermarkMargin = c.pixels;
    s.WatermarkMarginPercent = c.percent;
    EXPECT_EQ(core::WatermarkMarginPixels(s, c.width, c.height), c.expected)
        << c.relative << " " << c.pixels << " " << c.percent << " " << c.width << "x" << c.height;
  }
}

TEST(WatermarkSizes, TextPixelsFromPointsOrPercent) {
  const struct {
    bool relative;
    int points;
    double percent;
    int width, height;
    int expected;
  } cases[] = {
      {false, 8, 50, 6000, 4000, 11},   // 8 pt at 96 DPI, whatever the picture
      {false, 16, 50, 600, 450, 21},    //
      {true, 8, 3, 600, 450, 14},       // 13.5
      {true, 8, 3, 6000, 4000, 120},    //
      {true, 8, 3, 4000, 6000, 120},    //
      {true, 8, 0.1, 600, 450, 1},      // 0.45: at least one pixel
      {true, 8, 25, 6000, 4000, 1000},  //
      {true, 8, 100, 6000, 4000, gfx::kMaxFontPixels},
      {true, 8, 0, 6000, 4000, 4},  // below 0.1 %: 0.1 %
  };
  // Points become pixels at 96 DPI: 8 × 96 / 72 = 10.67, which rounds to 11. A relative size is a
  // share of the shorter side, at least 0.1 % and at least one pixel; 100 % is capped at
  // gfx::kMaxFontPixels.
  for (const auto& c : cases) {
    core::TProcessSettings s;
    s.WatermarkFont.Size = c.points;
    s.WatermarkSizeRelative = c.relative;
    s.WatermarkSizePercent = c.percent;
    EXPECT_EQ(core::WatermarkTextPixels(s, c.width, c.height), c.expected)
        << c.relative << " " << c.percent << " " << c.width << "x" << c.height;
  }
}

TEST(WatermarkSizes, PictureWidthAsPercentKeepsTheAspectRatio) {
  const struct {
    bool relative;
    double percent;
    int picture_width, picture_height, width, height;
    core::TWatermarkSize expected;
  } cases[] = {
      {false, 20, 200, 100, 600, 450, {200, 100}},
      {true, 20, 200, 100, 600, 450, {120, 60}},
      {true, 20, 200, 100, 6000, 4000, {1200, 600}},
      {true, 100, 300, 200, 640, 480, {640, 427}},  // 426.67
      {true, 0.1, 200, 100, 600, 450, {1, 1}},      // 0.6 × 0.3: at least a pixel
      {true, 50, 10, 1000, 6000, 4000, {3000, 300000}},
  };
  // A relative scale sets the width as a share of the image width and keeps the picture's ratio:
  // 300 × 200 at 100 % of 640 gives 640 × 426.67, rounded to 427. Each side is at least one pixel;
  // the height is not capped, as the 300000 case shows.
  for (const auto& c : cases) {
    core::TProcessSettings s;
    s.WatermarkImageScaleRelative = c.relative;
    s.WatermarkImageScalePercent = c.percent;
    const core::TWatermarkSize size =
        core::WatermarkPictureSize(s, c.picture_width, c.picture_height, c.width, c.height);
    EXPECT_EQ(size, c.expected) << c.percent << " " << c.width << ": " << size.Width << "x"
                                << size.Height;
  }
}

// Settings files that hold the percentages with their switches off draw what they drew before.
TEST(TextWatermark, PercentagesWithTheirSwitchesOffChangeNoPixel) {
  // Percentages whose switches are off must not change the size or margin of the text.
  for (int position = 0; position < 7; ++position) {
    core::TProcessSettings plain = TextSettings("Quillmark gy", position, true);
    core::TProcessSettings stored = plain;
    stored.WatermarkSizePercent = 40;
    stored.WatermarkMarginPercent = 10;
    stored.WatermarkImageScalePercent = 50;
    stored.WatermarkImageScaleRelative = true;  // the picture's, no concern of the text
    // Two identical grounds, one drawn with plain settings and one with the stored percentages.
    Bitmap32 a(640, 480), b(640, 480);
    a.Clear(MakeColor32(90, 100, 110));
    b.Clear(MakeColor32(90, 100, 110));
    core::WatermarkBitmap(a, plain);
    core::WatermarkBitmap(b, stored);
    EXPECT_EQ(std::memcmp(a.Bits(), b.Bits(), a.PixelCount() * 4), 0) << position;
  }
}

// The ink of a text watermark drawn alone on white.
Box InkOnWhite(const core::TProcessSettings& s, int width, int height) {
  // Ink is anything that is no longer white.
  Bitmap32 image(width, height);
  const gfx::Color32 white = MakeColor32(255, 255, 255);
  image.Clear(white);
  core::WatermarkBitmap(image, s);
  return FindPixels(image, [white](gfx::Color32 c) { return c != white; });
}

TEST(TextWatermark, RelativeSizeFollowsTheShorterSideAndKeepsItsMargin) {
  core::TProcessSettings s = TextSettings("Hg", core::wpBottomRight, false);
  s.WatermarkFont.Color = 0x000000;
  // 3 % of the shorter side gives the em, and 1.5 % of it gives the margin: 14 and 7 on 600 × 450,
  // 120 and 60 on 6000 × 4000.
  s.WatermarkSizeRelative = true;
  s.WatermarkSizePercent = 3;
  s.WatermarkMarginRelative = true;
  s.WatermarkMarginPercent = 1.5;
  const struct {
    int width, height, em, margin;
  } sizes[] = {{600, 450, 14, 7}, {6000, 4000, 120, 60}, {450, 600, 14, 7}};
  double share[3] = {};
  for (int i = 0; i < 3; ++i) {
    const auto& c = sizes[i];
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const Box ink = InkOnWhite(s, c.width, c.height);
    ASSERT_GT(ink.pixels, 0);
    // The run the size stands for, placed by the table with the margin.
    gfx::TextFont font = core::TextFontOf(s.WatermarkFont);
    // The pixel size is set directly to the em, overriding the points.
    font.pixels = c.em;
    const gfx::TextRun run(font, s.WaterMarkText);
    const TAnchor at = core::WatermarkTextAnchor(core::wpBottomRight, c.width, c.height,
                                                 run.Width(), run.Height(), 0, 0, c.margin);
    const gfx::Color32 white = MakeColor32(255, 255, 255);
    EXPECT_EQ(ink, Shift(InkOffset(run, MakeColor32(0, 0, 0), white), at.X, at.Y));
    // The box of the run keeps its 3 pixels and the margin from the right and bottom edges.
    EXPECT_EQ(at.X + run.Width(), c.width - 3 - c.margin);
    EXPECT_EQ(at.Y + run.Height(), c.height - 3 - c.margin);
    // "H" stands on the baseline and "g" hangs below: ink about an em high.
    const int ink_height = ink.bottom - ink.top + 1;
    EXPECT_GE(ink_height, c.em * 8 / 10);
    EXPECT_LE(ink_height, c.em * 12 / 10 + 1);
    // The ink height as a share of the shorter side, to compare across sizes.
    share[i] = static_cast<double>(ink_height) / std::min(c.width, c.height);
  }
  // The same share of the shorter side on the small, the large and the turned picture.
  EXPECT_NEAR(share[1], share[0], 0.004);
  // The turned picture has the same shorter side, so its share matches exactly.
  EXPECT_DOUBLE_EQ(share[2], share[0]);
}

TEST(TextWatermark, RelativeSizeOfAsManyPixelsAsThePointsDrawsTheSamePixels) {
  // 16 points are 21 pixels; 3 % of 700 is 21 too.
  for (int position = 0; position < 7; ++position) {
    core::TProcessSettings points = TextSettings("Quillmark gy", position, true);
    core::TProcessSettings relative = points;
    relative.WatermarkSizeRelative = true;
    relative.WatermarkSizePercent = 3;
    // With the relative switch on the points are ignored, so 40 here must not matter.
    relative.WatermarkFont.Size = 40;  // not used
    Bitmap32 a(900, 700), b(900, 700);
    a.Clear(MakeColor32(30, 60, 90));
    b.Clear(MakeColor32(30, 60, 90));
    core::WatermarkBitmap(a, points);
    core::WatermarkBitmap(b, relative);
    EXPECT_EQ(std::memcmp(a.Bits(), b.Bits(), a.PixelCount() * 4), 0) << position;
  }
}

TEST(TextWatermark, ItsColourReachesThePixels) {
  // Dark blue-grey, #203060, as the settings file stores it (0x00BBGGRR), on white.
  core::TProcessSettings s = TextSettings("Colour", core::wpTopLeft, false);
  // 0x603020 read as 0x00BBGGRR is red 0x20, green 0x30, blue 0x60.
  s.WatermarkFont.Color = 0x603020;
  s.WatermarkFont.Size = 30;
  s.WatermarkFont.Style = core::fsBold;
  s.WatermarkMargin = 20;
  Bitmap32 image(400, 200);
  const gfx::Color32 white = MakeColor32(255, 255, 255);
  image.Clear(white);
  core::WatermarkBitmap(image, s);
  const Box ink = FindPixels(image, [white](gfx::Color32 c) { return c != white; });
  ASSERT_GT(ink.pixels, 100);
  // Top Left starts at (2, 1); the margin moves it 20 pixels right and down.
  const gfx::TextRun run(core::TextFontOf(s.WatermarkFont), s.WaterMarkText);
  // Top Left (2, 1) plus the 20-pixel margin gives (22, 21); one pixel of glyph overhang is
  // allowed on the left.
  EXPECT_GE(ink.left, 22 - 1);
  EXPECT_GE(ink.top, 21);
  EXPECT_LE(ink.right, 22 + run.Width());
  EXPECT_LE(ink.bottom, 21 + run.Height());
  // The strokes of a bold 40-pixel font are wider than a pixel: fully covered pixels take the
  // colour itself, every other drawn pixel lies between it and white.
  int exact = 0;
  for (int y = ink.top; y <= ink.bottom; ++y) {
    for (int x = ink.left; x <= ink.right; ++x) {
      const gfx::Color32 c = image.Pixel(x, y);
      if (c == MakeColor32(0x20, 0x30, 0x60)) ++exact;
      // Blending toward white keeps every channel between the colour and 255, and keeps red at or
      // below blue.
      ASSERT_GE(gfx::RedOf(c), 0x20);
      ASSERT_GE(gfx::GreenOf(c), 0x30);
      ASSERT_GE(gfx::BlueOf(c), 0x60);
      ASSERT_LE(gfx::RedOf(c), gfx::BlueOf(c));
    }
  }
  // Enough pixels must be exactly the colour to show that it is not lost on the way.
  EXPECT_GT(exact, 50);
}

// A white 200 × 100 picture with a red 20-pixel bar along its left edge, opaque.
Bitmap32 BarPicture() {
  Bitmap32 picture(200, 100);
  picture.Clear(MakeColor32(255, 255, 255));
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 20; ++x)
      picture.Pixel(x, y) = MakeColor32(255, 0, 0);
  return picture;
}

// Defaults mean no scaling and a pixel margin of 0. So the result must equal a plain BlendDraw of
// the unscaled logo at the anchor without a margin.
TEST(PictureWatermark, DefaultsDrawThePicturePixelForPixelAsBefore) {
  const Bitmap32 logo = Logo();
  for (int position = 0; position < 7; ++position) {
    for (auto geometry : {core::wgBatch, core::wgPreview}) {
      core::TProcessSettings s = PictureSettings(position, 200);
      s.WatermarkXOffset = -30;
      s.WatermarkYOffset = 11;
      s.WatermarkImageScalePercent = 50;  // stored, but off
      s.WatermarkMarginPercent = 10;      // stored, but pixels are chosen
      Bitmap32 image(1000, 800), before(1000, 800);
      image.Clear(MakeColor32(10, 200, 30));
      before.Clear(MakeColor32(10, 200, 30));
      core::DrawPictureWatermark(image, logo, s, geometry);
      const TAnchor at =
          core::WatermarkPictureAnchor(position, 1000, 800, 200, 100, -30, 11, geometry);
      // Alpha 200 is passed to BlendDraw just as the settings pass it.
      gfx::BlendDraw(before, at.X, at.Y, logo, 200);
      EXPECT_EQ(std::memcmp(image.Bits(), before.Bits(), image.PixelCount() * 4), 0) << position;
    }
  }
}

TEST(PictureWatermark, ScaledToAShareOfTheWidthOnSmallAndLargePictures) {
  const Bitmap32 picture = BarPicture();
  const gfx::Color32 black = MakeColor32(0, 0, 0);
  const struct {
    int width, height;
    int scaled_width, scaled_height, bar;
  } cases[] = {{600, 450, 120, 60, 12}, {6000, 4000, 1200, 600, 120}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width));
    core::TProcessSettings s = PictureSettings(core::wpTopLeft, 255);
    s.WatermarkImageScaleRelative = true;
    s.WatermarkImageScalePercent = 20;
    Bitmap32 image(c.width, c.height);
    image.Clear(black);
    core::DrawPictureWatermark(image, picture, s, core::wgBatch);
    const Box drawn = FindPixels(image, [black](gfx::Color32 p) { return p != black; });
    // Nothing is drawn outside the scaled picture's box at the top-left corner.
    EXPECT_EQ(drawn, (Box{0, 0, c.scaled_width - 1, c.scaled_height - 1}));
    // The bar keeps its share of the picture's width.
    const Box bar = FindPixels(image, [](gfx::Color32 p) {
      return gfx::RedOf(p) > 200 && gfx::GreenOf(p) < 128 && gfx::BlueOf(p) < 128;
    });
    EXPECT_EQ(bar.left, 0);
    // One pixel of tolerance allows for resampling blur at the bar's right edge.
    EXPECT_NEAR(bar.right + 1, c.bar, 1);
    EXPECT_EQ(bar.bottom, c.scaled_height - 1);
  }
}

TEST(PictureWatermark, ScaledPictureMatchesTheResamplerEvenWhenItLeavesTheImage) {
  const Bitmap32 logo = Logo();
  const gfx::Color32 ground = MakeColor32(40, 80, 160);
  const struct {
    const char* name;
    int position, x_offset, y_offset, margin;
    double percent;
    int width, height;
  } cases[] = {
      {"shrunk, bottom right with a margin", core::wpBottomRight, 0, 0, 15, 10, 1000, 800},
      {"enlarged, centre", core::wpCenter, 0, 0, 0, 80, 1000, 800},
      {"enlarged, partly off the top left", core::wpTopLeft, -100, -100, 0, 60, 1000, 800},
      {"enlarged past the bottom", core::wpBottomLeft, 0, 100, 0, 100, 600, 450},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::TProcessSettings s = PictureSettings(c.position, 180);
    s.WatermarkXOffset = c.x_offset;
    s.WatermarkYOffset = c.y_offset;
    s.WatermarkMargin = c.margin;
    s.WatermarkImageScaleRelative = true;
    s.WatermarkImageScalePercent = c.percent;
    Bitmap32 image(c.width, c.height);
    image.Clear(ground);
    core::DrawPictureWatermark(image, logo, s, core::wgBatch);

    // The whole picture resampled, then blended where the table puts it.
    const core::TWatermarkSize size = core::WatermarkPictureSize(s, 200, 100, c.width, c.height);
    // The expected picture uses Lanczos when it shrinks and Mitchell when it enlarges, matching
    // the size the settings give.
    const bool shrink = size.Width < 200;
    const gfx::LanczosKernel lanczos;
    const gfx::MitchellKernel mitchell;
    const Bitmap32 scaled =
        gfx::Resample(logo, size.Width, size.Height,
                      shrink ? static_cast<const gfx::Kernel&>(lanczos) : mitchell);
    const TAnchor at =
        core::WatermarkPictureAnchor(c.position, c.width, c.height, size.Width, size.Height,
                                     c.x_offset, c.y_offset, core::wgBatch, c.margin);
    Bitmap32 expected(c.width, c.height);
    expected.Clear(ground);
    // BlendDraw clips whatever falls outside the image, which the off-image cases rely on.
    gfx::BlendDraw(expected, at.X, at.Y, scaled, 180);
    EXPECT_EQ(std::memcmp(image.Bits(), expected.Bits(), image.PixelCount() * 4), 0);
    // Some of the picture must land inside the image in every case.
    EXPECT_GT(FindPixels(image, [ground](gfx::Color32 p) { return p != ground; }).pixels, 100);
  }
}

}  // namespace
