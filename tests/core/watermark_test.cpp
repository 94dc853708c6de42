#include "core/watermark.h"

#include <cstring>

#include <gtest/gtest.h>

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

Box Shift(Box b, int dx, int dy) {
  b.left += dx;
  b.right += dx;
  b.top += dy;
  b.bottom += dy;
  return b;
}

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
  for (int p = 0; p < 7; ++p)
    EXPECT_EQ(core::WatermarkTextAnchor(p, 640, 480, 100, 20, 7, -5), expected[p]) << p;
  EXPECT_EQ(core::WatermarkTextAnchor(7, 640, 480, 100, 20, 7, -5), (TAnchor{0, 0}));
  EXPECT_EQ(core::WatermarkTextAnchor(-1, 640, 480, 100, 20, 7, -5), (TAnchor{0, 0}));
  // "div" truncates toward zero, also for a text wider than the image.
  EXPECT_EQ(core::WatermarkTextAnchor(4, 11, 9, 15, 3, 0, 0), (TAnchor{5 - 7, 4 - 1}));
  // Extreme offsets stay in range instead of wrapping.
  EXPECT_EQ(core::WatermarkTextAnchor(0, 10, 10, 5, 5, INT32_MAX, INT32_MIN).X, INT32_MAX);
}

TEST(WatermarkAnchor, PictureGeometryOfBatchAndPreview) {
  EXPECT_EQ(core::WatermarkPictureAnchor(6, 1000, 800, 200, 100, 0, 0, core::wgBatch),
            (TAnchor{400, 697}));
  EXPECT_EQ(core::WatermarkPictureAnchor(6, 1000, 800, 200, 100, 0, 0, core::wgPreview),
            (TAnchor{400, 700}));
  const TAnchor expected[] = {{5, 6}, {805, 6}, {5, 706}, {805, 706}, {405, 356}, {405, 6}};
  for (int p = 0; p < 6; ++p) {
    for (auto geometry : {core::wgBatch, core::wgPreview})
      EXPECT_EQ(core::WatermarkPictureAnchor(p, 1000, 800, 200, 100, 5, 6, geometry), expected[p])
          << p;
  }
  EXPECT_EQ(core::WatermarkPictureAnchor(9, 1000, 800, 200, 100, 5, 6, core::wgBatch),
            (TAnchor{0, 0}));
}

TEST(WatermarkColour, WindowsColoursAndSystemColours) {
  EXPECT_EQ(core::WindowsColorToColor32(0x0000FF, 255), MakeColor32(255, 0, 0));
  EXPECT_EQ(core::WindowsColorToColor32(0xFF8000, 128), MakeColor32(0, 0x80, 0xFF, 128));
  EXPECT_EQ(core::WindowsColorToColor32(0xFF000008, 255), MakeColor32(0, 0, 0));  // window text
  EXPECT_EQ(core::WindowsColorToColor32(0xFF00000F, 9), MakeColor32(0xF0, 0xF0, 0xF0, 9));
  EXPECT_EQ(core::WindowsColorToColor32(0xFF0000FF, 255), MakeColor32(0, 0, 0));
}

TEST(WatermarkFont, StyleBits) {
  core::TWatermarkFont font;
  font.Name = "Liberation Serif";
  font.Size = 21;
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
  Bitmap32 canvas(run.Width() + 200, run.Height() + 200);
  canvas.Clear(background);
  run.Draw(canvas, 100, 100, colour);
  return Shift(FindPixels(canvas, [background](gfx::Color32 c) { return c != background; }), -100,
               -100);
}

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
        EXPECT_FALSE(core::WatermarkBitmap(image, s));

        // The anchor from the measured box; the ink where the box puts it.
        const gfx::TextRun run(core::TextFontOf(s.WatermarkFont), s.WaterMarkText);
        const TAnchor at =
            core::WatermarkTextAnchor(position, 640, 480, run.Width(), run.Height(), x_off, y_off);
        Box expected = Shift(InkOffset(run, white, grey), at.X, at.Y);
        if (shadow)
          expected = Union(expected, Shift(InkOffset(run, black, grey), at.X + 1, at.Y + 1));
        const bool inside = expected.left >= 0 && expected.top >= 0 && expected.right < 640 &&
                            expected.bottom < 480;
        if (inside) {
          const Box drawn = FindPixels(image, [grey](gfx::Color32 c) { return c != grey; });
          EXPECT_EQ(drawn, expected);
          EXPECT_GE(drawn.left, at.X - 1);
          EXPECT_GE(drawn.top, at.Y);
          EXPECT_LE(drawn.right, at.X + run.Width() + (shadow ? 1 : 0));
          EXPECT_LT(drawn.bottom, at.Y + run.Height() + (shadow ? 1 : 0));
        }

        // Pixel for pixel: the shadow one pixel right and down, the text over it.
        Bitmap32 manual(640, 480);
        manual.Clear(grey);
        if (shadow) run.Draw(manual, at.X + 1, at.Y + 1, black);
        run.Draw(manual, at.X, at.Y, white);
        EXPECT_EQ(std::memcmp(manual.Bits(), image.Bits(), image.PixelCount() * 4), 0);
      }
    }
  }
}

TEST(TextWatermark, BottomRightKeepsItsMarginsAndTopLeftStartsAtTwoOne) {
  core::TProcessSettings s = TextSettings("Edge", core::wpBottomRight, false);
  const gfx::TextRun run(core::TextFontOf(s.WatermarkFont), s.WaterMarkText);
  EXPECT_EQ(core::WatermarkTextAnchor(3, 640, 480, run.Width(), run.Height(), 0, 0),
            (TAnchor{640 - run.Width() - 3, 480 - run.Height() - 3}));
  EXPECT_EQ(core::WatermarkTextAnchor(0, 640, 480, run.Width(), run.Height(), 0, 0),
            (TAnchor{2, 1}));
  EXPECT_EQ(core::WatermarkTextAnchor(5, 640, 480, run.Width(), run.Height(), 0, 9).Y, 9);
}

TEST(TextWatermark, OpacityHalvesTheInkAndTheShadow) {
  core::TProcessSettings s = TextSettings("Half", core::wpCenter, true);
  s.WatermarkAlpha = 128;
  Bitmap32 black(300, 100);
  black.Clear(MakeColor32(0, 0, 0));
  core::WatermarkBitmap(black, s);
  int brightest = 0;
  for (size_t i = 0; i < black.PixelCount(); ++i)
    brightest = std::max(brightest, int{gfx::RedOf(black.Bits()[i])});
  EXPECT_EQ(brightest, 128);

  Bitmap32 white(300, 100);
  white.Clear(MakeColor32(255, 255, 255));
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
  core::WatermarkBitmap(tiny, s);
  s.WatermarkPosition = core::wpCenter;
  core::WatermarkBitmap(tiny, s);
  Bitmap32 empty;
  EXPECT_FALSE(core::WatermarkBitmap(empty, s));
}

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
  logo.Clear(0x00FFFFFFu);
  for (int y = 40; y < 60; ++y)
    for (int x = 75; x < 125; ++x)
      logo.Pixel(x, y) = MakeColor32(255, 0, 0);
  for (int x = 75; x < 125; ++x)
    logo.Pixel(x, 60) = MakeColor32(255, 0, 0, 100);
  return logo;
}

TEST(PictureWatermark, TransparentPartsChangeNothing) {
  Bitmap32 image(1000, 800);
  for (size_t i = 0; i < image.PixelCount(); ++i)
    image.Bits()[i] = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u);
  const Bitmap32 before = image;
  core::DrawPictureWatermark(image, Logo(), PictureSettings(core::wpCenterBottom, 255),
                             core::wgBatch);
  // Batch anchor (400, 697): the bar lands at x 475..524, y 737..756, the soft row at 757.
  for (int y = 0; y < 800; ++y) {
    for (int x = 0; x < 1000; ++x) {
      const bool bar = x >= 475 && x < 525 && y >= 737 && y < 758;
      if (!bar) {
        ASSERT_EQ(image.Pixel(x, y), before.Pixel(x, y)) << x << "," << y;
      }
    }
  }
  EXPECT_EQ(image.Pixel(475, 737), MakeColor32(255, 0, 0));
  EXPECT_EQ(image.Pixel(524, 756), MakeColor32(255, 0, 0));
  EXPECT_NE(image.Pixel(500, 757), before.Pixel(500, 757));
  // The preview puts it 3 pixels lower.
  Bitmap32 preview = before;
  core::DrawPictureWatermark(preview, Logo(), PictureSettings(core::wpCenterBottom, 255),
                             core::wgPreview);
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
  core::DrawPictureWatermark(image, picture, s, core::wgBatch);
  // Top-left corner at (-100, -100): only its 100 × 50 lower-right part is inside.
  EXPECT_EQ(image.Pixel(0, 0), MakeColor32(128, 128, 128));
  EXPECT_EQ(image.Pixel(99, 49), MakeColor32(128, 128, 128));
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
  const bool loaded = imageio::LoadFreeImage();
  EXPECT_FALSE(core::WatermarkBitmap(image, s, core::wgBatch));
  EXPECT_TRUE(core::WatermarkBitmap(image, s, core::wgPreview));
  s.WatermarkPictureFileName = (dir / "missing.png").string();
  EXPECT_FALSE(core::WatermarkBitmap(image, s, core::wgBatch));
  EXPECT_EQ(std::memcmp(image.Bits(), before.Bits(), before.PixelCount() * 4), 0);
  // Neither kind: nothing to do.
  core::TProcessSettings none;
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
  const TAnchor at = core::WatermarkPictureAnchor(3, 640, 480, logo.Width(), logo.Height(), -10,
                                                  -20, core::wgBatch);
  int changed = 0;
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      const int lx = x - at.X, ly = y - at.Y;
      const bool inside = lx >= 0 && ly >= 0 && lx < logo.Width() && ly < logo.Height();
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
  EXPECT_GT(changed, 100);
  imageio::UnloadFreeImage();
}

}  // namespace
