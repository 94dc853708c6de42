/*
 * Tests text measuring and drawing. A TextRun is built once from a TextFont and a string, and then
 * gives Width, Height, Ascent, FontFile and MissingGlyphs and draws at a top-left point into a
 * Bitmap32. FindInk turns a drawn bitmap into a bounding box, a pixel count and the largest red
 * change. The tests cover point-to-pixel sizes, placement, colour alpha, other scripts, font
 * fallback, styles, clipping, threads and running without the shaping library.
 */
#include "gfx/text.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

namespace {

using gfx::Bitmap32;
using gfx::MakeColor32;

struct Ink {
  // A box with right below left has no ink; Empty() relies on the pixel count instead.
  int left = 0, top = 0, right = -1, bottom = -1;  // inclusive; right < left when none
  int pixels = 0;
  int max_level = 0;
  bool Empty() const { return pixels == 0; }
};

// Pixels that differ from `background`, with the largest change of the red channel.
Ink FindInk(const Bitmap32& b, gfx::Color32 background) {
  Ink ink;
  // Starting left and top at the bitmap size lets the first ink pixel's min calls set them; with
  // no ink they stay there.
  ink.left = b.Width();
  ink.top = b.Height();
  for (int y = 0; y < b.Height(); ++y) {
    for (int x = 0; x < b.Width(); ++x) {
      const gfx::Color32 c = b.Pixel(x, y);
      if (c == background) continue;
      ++ink.pixels;
      ink.left = std::min(ink.left, x);
      ink.right = std::max(ink.right, x);
      ink.top = std::min(ink.top, y);
      ink.bottom = std::max(ink.bottom, y);
      // Only the red channel is compared, which is enough here because the tests draw grey, black
      // or white.
      ink.max_level =
          std::max(ink.max_level, std::abs(int{gfx::RedOf(c)} - int{gfx::RedOf(background)}));
    }
  }
  return ink;
}

gfx::TextFont Font(const char* family, int size) {
  gfx::TextFont f;
  f.family = family;
  f.size = size;
  return f;
}

TEST(Text, PixelSizeAt96Dpi) {
  // Pixels are points × 96 / 72, rounded: 8 pt → 10.67 → 11 and 10 pt → 13.33 → 13. The sign is
  // ignored, and huge sizes are capped at kMaxFontPixels.
  EXPECT_EQ(gfx::FontPixelSize(8), 11);
  EXPECT_EQ(gfx::FontPixelSize(9), 12);
  EXPECT_EQ(gfx::FontPixelSize(10), 13);
  EXPECT_EQ(gfx::FontPixelSize(12), 16);
  EXPECT_EQ(gfx::FontPixelSize(-12), 16);
  EXPECT_EQ(gfx::FontPixelSize(0), 0);
  EXPECT_EQ(gfx::FontPixelSize(1 << 30), gfx::kMaxFontPixels);
}

// A size in pixels stands for the points that give as many; sizes no point size reaches work too.
TEST(Text, PixelSizeReplacesThePoints) {
  gfx::TextFont by_pixels = Font("DejaVu Sans", 72);
  // The point size of 72 is ignored once pixels is set; 16 pixels must give the same metrics and
  // the same bytes as 12 points.
  by_pixels.pixels = 16;  // 12 points
  const gfx::TextRun points(Font("DejaVu Sans", 12), "Hxg");
  const gfx::TextRun pixels(by_pixels, "Hxg");
  EXPECT_EQ(pixels.Width(), points.Width());
  EXPECT_EQ(pixels.Height(), points.Height());
  Bitmap32 a(100, 40), b(100, 40);
  a.Clear(MakeColor32(0, 0, 0));
  b.Clear(MakeColor32(0, 0, 0));
  points.Draw(a, 3, 4, MakeColor32(255, 255, 255));
  pixels.Draw(b, 3, 4, MakeColor32(255, 255, 255));
  EXPECT_EQ(std::memcmp(a.Bits(), b.Bits(), a.PixelCount() * 4), 0);

  // No point size gives 10 pixels: 7 points give 9, 8 points 11.
  by_pixels.pixels = 10;
  const std::string text = "Quillmark watermark";
  // 7 points give 9 pixels and 8 points give 11, so a 10-pixel run must fall strictly between
  // their widths.
  EXPECT_GT(gfx::TextRun(by_pixels, text).Width(),
            gfx::TextRun(Font("DejaVu Sans", 7), text).Width());
  EXPECT_LT(gfx::TextRun(by_pixels, text).Width(),
            gfx::TextRun(Font("DejaVu Sans", 8), text).Width());
  by_pixels.pixels = 1 << 30;
  // The cap applies to the pixel field too, so the height stays within twice kMaxFontPixels.
  EXPECT_LE(gfx::TextRun(by_pixels, "x").Height(), 2 * gfx::kMaxFontPixels);
}

TEST(Text, InkSitsInsideTheMeasuredBoxWhereverDrawn) {
  const gfx::TextFont font = Font("DejaVu Sans", 20);
  const gfx::TextRun run(font, "Hxg Quillmark");
  ASSERT_GT(run.Width(), 50);
  ASSERT_GT(run.Height(), 20);
  EXPECT_EQ(gfx::MeasureText(font, "Hxg Quillmark").width, run.Width());

  Ink reference;
  for (auto [x, y] : {std::pair{5, 7}, std::pair{40, 3}, std::pair{11, 30}}) {
    Bitmap32 b(300, 80);
    b.Clear(MakeColor32(0, 0, 0));
    run.Draw(b, x, y, MakeColor32(255, 255, 255));
    const Ink ink = FindInk(b, MakeColor32(0, 0, 0));
    ASSERT_FALSE(ink.Empty());
    // An opaque white colour must fully cover at least one pixel, moving red from 0 to 255.
    EXPECT_EQ(ink.max_level, 255) << "fully covered pixels reach the colour";
    // Upright text stays inside its box (plus a pixel of anti-aliasing).
    EXPECT_GE(ink.left, x - 1);
    EXPECT_LE(ink.right, x + run.Width());
    // The drawing point is the top-left of the measured box, so the ink starts no higher than y
    // and ends above y + Height().
    EXPECT_GE(ink.top, y);
    EXPECT_LT(ink.bottom, y + run.Height());
    // Moving the drawing point moves the ink by exactly that much.
    if (reference.Empty()) {
      reference = ink;
      reference.left -= x;
      reference.right -= x;
      reference.top -= y;
      reference.bottom -= y;
    } else {
      EXPECT_EQ(ink.left - x, reference.left);
      EXPECT_EQ(ink.right - x, reference.right);
      EXPECT_EQ(ink.top - y, reference.top);
      EXPECT_EQ(ink.bottom - y, reference.bottom);
      EXPECT_EQ(ink.pixels, reference.pixels);
    }
  }
}

TEST(Text, ColourAlphaGivesHalfStrengthInk) {
  const gfx::TextRun run(Font("DejaVu Sans", 24), "Opacity");
  Bitmap32 b(200, 60);
  b.Clear(MakeColor32(0, 0, 0));
  run.Draw(b, 4, 4, MakeColor32(255, 255, 255, 128));
  const Ink ink = FindInk(b, MakeColor32(0, 0, 0));
  // With alpha 128 the fullest coverage lifts red from 0 to exactly 128, so the colour's alpha
  // scales the ink's coverage.
  EXPECT_EQ(ink.max_level, 128);
  // Alpha 0 draws nothing.
  Bitmap32 c(200, 60);
  c.Clear(MakeColor32(0, 0, 0));
  run.Draw(c, 4, 4, MakeColor32(255, 255, 255, 0));
  EXPECT_TRUE(FindInk(c, MakeColor32(0, 0, 0)).Empty());
}

TEST(Text, NonLatinScriptsGetVisibleGlyphs) {
  const char* lines[] = {
      "Съешь же ещё этих мягких французских булок",  // Cyrillic
      "Ξεσκεπάζω την ψυχοφθόρα βδελυγμία",           // Greek
      "Ça, garçon: Ærøskøbing, Dvořák, Łódź",        // accented Latin
      "שלום עולם",                                   // Hebrew, right to left
      "مرحبا بالعالم",                               // Arabic, joined right to left
  };
  for (const char* family : {"Tahoma", "DejaVu Sans", "Liberation Sans"}) {
    for (const char* line : lines) {
      const gfx::TextRun run(Font(family, 14), line);
      // Each family must cover every character; a missing glyph would show only as a box, which
      // the pixel count alone might not catch.
      EXPECT_EQ(run.MissingGlyphs(), 0) << family << ": " << line;
      EXPECT_GT(run.Width(), 20) << family << ": " << line;
      Bitmap32 b(run.Width() + 20, run.Height() + 10);
      b.Clear(MakeColor32(255, 255, 255));
      run.Draw(b, 10, 5, MakeColor32(0, 0, 0));
      const Ink ink = FindInk(b, MakeColor32(255, 255, 255));
      EXPECT_GT(ink.pixels, 40) << family << ": " << line;
      // The ink spans most of the measured width.
      EXPECT_GT(ink.right - ink.left, run.Width() * 3 / 4) << family << ": " << line;
    }
  }
}

TEST(Text, UnknownFaceFallsBackToTheDefaultSans) {
  const gfx::TextRun run(Font("No Such Face Anywhere", 12), "Fallback");
  // A non-empty FontFile shows that another face was loaded in place of the unknown family.
  EXPECT_FALSE(run.FontFile().empty());
  EXPECT_GT(run.Width(), 0);
  EXPECT_EQ(run.MissingGlyphs(), 0);
}

TEST(Text, WineTahomaIsUsedWhenInstalled) {
  // The test needs a specific font file and skips when it is not installed.
  if (!std::filesystem::exists(std::string(gfx::kWineFontFolder) + "/tahoma.ttf"))
    GTEST_SKIP() << "fonts-wine is not installed";
  EXPECT_EQ(gfx::TextRun(Font("Tahoma", 8), "x").FontFile(),
            std::string(gfx::kWineFontFolder) + "/tahoma.ttf");
  // Tahoma 8 is 11 pixels per em; its Windows line height is 13.
  EXPECT_EQ(gfx::TextRun(Font("Tahoma", 8), "x").Height(), 13);
}

TEST(Text, StylesChangeTheInk) {
  gfx::TextFont plain = Font("Liberation Sans", 16);
  auto ink_of = [](const gfx::TextFont& f, const gfx::TextRun& run) {
    (void)f;
    Bitmap32 b(300, 40);
    b.Clear(MakeColor32(0, 0, 0));
    run.Draw(b, 10, 5, MakeColor32(255, 255, 255));
    return FindInk(b, MakeColor32(0, 0, 0));
  };
  const gfx::TextRun plain_run(plain, "Styled text");
  const Ink base = ink_of(plain, plain_run);

  gfx::TextFont bold = plain;
  bold.bold = true;
  const gfx::TextRun bold_run(bold, "Styled text");
  // Bold widens the advances as well as the strokes.
  EXPECT_GT(bold_run.Width(), plain_run.Width());
  EXPECT_GT(ink_of(bold, bold_run).pixels, base.pixels);

  gfx::TextFont underline = plain;
  underline.underline = true;
  const gfx::TextRun underline_run(underline, "Styled text");
  EXPECT_EQ(underline_run.Width(), plain_run.Width());
  const Ink under = ink_of(underline, underline_run);
  // The underline must reach below the baseline, which lies Ascent() below the drawing point y =
  // 5.
  EXPECT_GT(under.bottom, 5 + plain_run.Ascent()) << "a line below the baseline";

  gfx::TextFont strike = plain;
  strike.strikeout = true;
  const Ink struck = ink_of(strike, gfx::TextRun(strike, "Styled text"));
  EXPECT_GT(struck.pixels, base.pixels);
  // Strike-out adds ink but leaves the lowest inked row where the letters end.
  EXPECT_EQ(struck.bottom, base.bottom) << "the strike-out line stays inside the letters";

  // A family without an italic face is slanted by hand: the ink changes, the advance does not.
  gfx::TextFont italic = Font("Tahoma", 16);
  italic.italic = true;
  const gfx::TextRun italic_run(italic, "Styled text");
  const gfx::TextRun upright_run(Font("Tahoma", 16), "Styled text");
  EXPECT_EQ(italic_run.Width(), upright_run.Width());
  // The two runs use different families, so this only checks that the ink counts differ.
  EXPECT_NE(ink_of(italic, italic_run).pixels, ink_of(plain, upright_run).pixels);
}

TEST(Text, EdgeCasesDoNotCrash) {
  const gfx::TextFont font = Font("DejaVu Sans", 12);
  const gfx::TextRun empty(font, "");
  EXPECT_EQ(empty.Width(), 0);
  // An empty run has no width but still keeps a line height.
  EXPECT_GT(empty.Height(), 0);
  Bitmap32 b(50, 20);
  b.Clear(MakeColor32(0, 0, 0));
  empty.Draw(b, 0, 0, MakeColor32(255, 255, 255));
  EXPECT_TRUE(FindInk(b, MakeColor32(0, 0, 0)).Empty());

  // Broken UTF-8 turns into replacement characters.
  const gfx::TextRun broken(font, std::string("a\xff\xc3\x28z\xe2\x82", 7));
  EXPECT_GT(broken.Width(), 0);
  // Clipped at every edge, including far-off points.
  const gfx::TextRun run(font, "Clipped text that is wider than the bitmap");
  // Offsets near ±2^30 must be clipped without integer overflow when glyph positions are added.
  for (auto [x, y] : {std::pair{-30, -5}, std::pair{40, 15}, std::pair{-100000, 0},
                      std::pair{1 << 30, 1 << 30}, std::pair{-(1 << 30), -(1 << 30)}})
    run.Draw(b, x, y, MakeColor32(255, 255, 255));
  Bitmap32 none;
  // Drawing into an empty bitmap must do nothing.
  run.Draw(none, 0, 0, MakeColor32(255, 255, 255));
  // Size 0 measures nothing; a huge size is capped.
  EXPECT_EQ(gfx::TextRun(Font("DejaVu Sans", 0), "x").Width(), 0);
  EXPECT_LE(gfx::TextRun(Font("DejaVu Sans", 100000), "x").Height(), 2 * gfx::kMaxFontPixels);
}

TEST(Text, ThreadsRenderTheSameAsOneThread) {
  const gfx::TextFont font = Font("Tahoma", 10);
  const std::string text = "Concurrent watermark Ωμέγα";
  Bitmap32 expected(260, 30);
  expected.Clear(MakeColor32(20, 40, 60));
  // The single-threaded result is the reference; translucent coloured ink on a coloured background
  // also exercises blending.
  gfx::DrawText(expected, 3, 4, text, font, MakeColor32(250, 240, 10, 200));
  std::vector<Bitmap32> results(4);
  std::vector<std::thread> threads;
  for (auto& result : results) {
    // Each thread owns its bitmap but shares the font and text by reference, and it repeats 20
    // times so that any interference inside the text code is likely to show.
    threads.emplace_back([&result, &font, &text] {
      for (int round = 0; round < 20; ++round) {
        result.SetSize(260, 30);
        result.Clear(MakeColor32(20, 40, 60));
        gfx::DrawText(result, 3, 4, text, font, MakeColor32(250, 240, 10, 200));
      }
    });
  }
  for (auto& t : threads)
    t.join();
  for (const auto& result : results) {
    ASSERT_EQ(result.PixelCount(), expected.PixelCount());
    EXPECT_EQ(std::memcmp(result.Bits(), expected.Bits(), expected.PixelCount() * 4), 0);
  }
}

// Without HarfBuzz (absent, or a library lacking its functions) text measures empty and draws
// nothing, as when no font is installed. A fresh process each: the libraries load only once.
TEST(TextLibsMissingDeathTest, TextMeasuresEmptyAndDrawsNothing) {
  // The threadsafe style re-executes the test binary for each child, so the variable set there
  // takes effect before the libraries are first loaded.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The first path does not exist; the second names a real library that lacks the needed
  // functions.
  for (const char* harfbuzz : {"/nonexistent/libharfbuzz.so.0", "libz.so.1"}) {
    // The child exits with 0 only if every measure is zero, FontFile is empty and neither drawing
    // call changes a pixel, including the underline, which needs no glyphs.
    EXPECT_EXIT(
        {
          ::setenv("QUILLMARK_HARFBUZZ", harfbuzz, 1);
          gfx::TextFont font;
          font.size = 20;
          font.underline = true;
          const gfx::TextRun run(font, "Hello");
          bool ok = run.Width() == 0 && run.Height() == 0 && run.FontFile().empty();
          const gfx::TextSize size = gfx::MeasureText(font, "Hello");
          ok = ok && size.width == 0 && size.height == 0;
          const gfx::Color32 white = MakeColor32(255, 255, 255);
          Bitmap32 b(64, 32);
          b.Clear(white);
          run.Draw(b, 2, 2, MakeColor32(0, 0, 0));
          gfx::DrawText(b, 2, 2, "Hello", font, MakeColor32(0, 0, 0));
          ok = ok && FindInk(b, white).Empty();
          std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << harfbuzz;
  }
}

}  // namespace
