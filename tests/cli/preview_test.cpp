// quillmark-cli preview, run as a program.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "gfx/bitmap32.h"
#include "imageio/freeimage_guard.h"
#include "imageio/freeimage_loader.h"
#include "tests/support/testdata.h"

namespace {

using testsupport::ShellQuote;

// Runs the CLI's preview subcommand with `arguments` appended unchanged. Callers must shell-quote
// any path or value that holds spaces or quotes, as Render does. The result carries the exit
// status and standard error that the checks below read.
testsupport::CommandResult Preview(const std::string& arguments) {
  return testsupport::RunCli("preview " + arguments);
}

// Fixture for preview runs that produce a picture. Each test gets its own scratch folder, and
// FreeImage must load, because every rendered file is decoded back into a bitmap for size and
// pixel checks.
class PreviewCommand : public ::testing::Test {
 protected:
  // REQUIRE_TESTDATA comes first, so a missing corpus is reported before the FreeImage check.
  // GTEST_SKIP in SetUp skips the whole test body.
  void SetUp() override {
    REQUIRE_TESTDATA();
    if (!freeimage_.Loaded()) GTEST_SKIP() << "FreeImage is not available";
  }

  // Renders corpus file `input` into out.png in the scratch folder with `options`, then decodes
  // it. EXPECT is used rather than ASSERT because the method returns a value. On a failure the
  // test is marked failed and the bitmap is returned as the decode left it, so the caller's size
  // checks report as well. `options` is streamed into each message so the failing call can be told
  // apart.
  gfx::Bitmap32 Render(const std::string& input, const std::string& options) {
    const auto out = dir_ / "out.png";
    // The previous output is removed first. Otherwise a run that exits 0 without writing could
    // pass by decoding the file left by an earlier Render call in the same test.
    std::filesystem::remove(out);
    EXPECT_EQ(Preview(ShellQuote(testsupport::TestFile(input).string()) + " -o " +
                      ShellQuote(out.string()) + " " + options)
                  .status,
              0)
        << options;
    gfx::Bitmap32 bitmap;
    EXPECT_TRUE(imageio::DecodeImageFile(out.string(), bitmap)) << options;
    return bitmap;
  }

  // Declared before freeimage_, so the folder exists before the guard is built and outlives it on
  // destruction.
  testsupport::ScratchDir dir_;
  imageio::FreeImageGuard freeimage_;
};

// Resizing fits the picture inside the box and keeps its aspect ratio; a 0 side leaves that side
// free to follow the other.
TEST_F(PreviewCommand, OrientsAndResizes) {
  // Stored 1800 × 1200 with orientation 6: upright it is 1200 × 1800.
  gfx::Bitmap32 upright = Render("orientation/Portrait_6.jpg", "--orient exif --resize 400x400");
  // The upright 1200 × 1800 fitted into 400 × 400 gives 400 high and 1200 × 400 / 1800 = 266.7
  // wide. The expected 266 means the free side is rounded down, not to nearest.
  EXPECT_EQ(upright.Width(), 266);
  EXPECT_EQ(upright.Height(), 400);
  // With --orient none the stored 1800 × 1200 is used as is. A 400 width then gives 1200 × 400 /
  // 1800 = 266 rows, rounded down the same way.
  gfx::Bitmap32 stored = Render("orientation/Portrait_6.jpg", "--orient none --resize 400x0");
  EXPECT_EQ(stored.Width(), 400);
  EXPECT_EQ(stored.Height(), 266);
  // By default as a viewer shows the batch's output.
  gfx::Bitmap32 shown = Render("orientation/Portrait_6.jpg", "--resize 400x400");
  // Giving no --orient matches --orient exif, so the stored landscape is turned upright before it
  // is fitted.
  EXPECT_EQ(shown.Width(), 266);
  EXPECT_EQ(shown.Height(), 400);
  // Orientation 4 turns the 3:2 landscape so it comes out taller than wide. With width 0 only the
  // 300 height binds, so the width follows the 2:3 shape: 300 × 2 / 3 = 200.
  gfx::Bitmap32 manual = Render("orientation/Landscape_1.jpg", "--orient 4 -j 2 --resize 0x300");
  EXPECT_EQ(manual.Width(), 200);
  EXPECT_EQ(manual.Height(), 300);
  // A different resampler changes the filter, not the geometry: a 90 × 90 box on the 3:2 photo
  // still gives 90 × 60.
  gfx::Bitmap32 boxed = Render("orientation/Landscape_1.jpg", "--resize 90x90 --resampler box");
  EXPECT_EQ(boxed.Width(), 90);
  EXPECT_EQ(boxed.Height(), 60);
}

// Draws a bold, underlined 12-point Unicode text at top left with offset 10,20. Every changed
// pixel must lie in a small window near that corner, and enough pixels must change to show that
// text was drawn at all.
TEST_F(PreviewCommand, TextWatermarkChangesOnlyItsCorner) {
  const gfx::Bitmap32 plain = Render("orientation/Landscape_1.jpg", "--resize 600x600");
  const gfx::Bitmap32 marked =
      Render("orientation/Landscape_1.jpg",
             "--resize 600x600 --watermark-text 'Ünïcødé © Ωμέγα' --font 'DejaVu Sans' "
             "--font-size 12 --font-color '#ff0000' --font-style bold,underline --no-shadow "
             "--position 'Top Left' --offset 10,20 --opacity 255");
  // Both renders must have one size. Otherwise the pixel loop below would read past the smaller
  // bitmap. Heights follow from the same input and resize box.
  ASSERT_EQ(plain.Width(), marked.Width());
  int changed = 0, outside = 0;
  for (int y = 0; y < plain.Height(); ++y) {
    for (int x = 0; x < plain.Width(); ++x) {
      if (plain.Pixel(x, y) == marked.Pixel(x, y)) continue;
      ++changed;
      // The window from x 10 to 300 and y 18 to 60 is where this text may land. Any differing
      // pixel beyond it counts as outside, and one such pixel fails the test.
      if (x < 10 || y < 18 || x > 300 || y > 60) ++outside;
    }
  }
  // More than 100 changed pixels rules out a mark that drew nothing, while the outside count of
  // zero rules out one drawn elsewhere.
  EXPECT_GT(changed, 100);
  EXPECT_EQ(outside, 0);
}

// Where the pixels of `marked` differ from `plain`.
struct Changed {
  // The box starts inverted. left and top start at 2^30, so the first changed pixel replaces them.
  // right and bottom start at -1 and stay there when nothing differs, which is the sign the tests
  // check for "no change".
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  int black = 0;  // changed pixels that are pure black
};
// Scans every pixel of `plain`, so `marked` must be at least as large. It widens the box around
// each difference and counts the changed pixels that are pure black in `marked`.
Changed ChangedPixels(const gfx::Bitmap32& plain, const gfx::Bitmap32& marked) {
  Changed c;
  for (int y = 0; y < plain.Height(); ++y) {
    for (int x = 0; x < plain.Width(); ++x) {
      if (plain.Pixel(x, y) == marked.Pixel(x, y)) continue;
      c.left = std::min(c.left, x);
      c.right = std::max(c.right, x);
      c.top = std::min(c.top, y);
      c.bottom = std::max(c.bottom, y);
      // Only pixels a black glyph covers fully come out pure black. Antialiased edges blend with
      // the photo and are not counted here.
      if (marked.Pixel(x, y) == gfx::MakeColor32(0, 0, 0)) ++c.black;
    }
  }
  return c;
}

// A text sized and kept from the edge by shares of the picture looks the same on the small and
// the large rendering of one photo.
TEST_F(PreviewCommand, RelativeTextSizeAndMarginFollowThePicture) {
  // The 5 % font size and the 2 % margin are shares of the picture's shorter side, so they scale
  // with the resize box. The trailing space lets further options be appended.
  const std::string mark =
      "--watermark-text Hg --font 'DejaVu Sans' --font-color black --no-shadow "
      "--position 'bottom right' --font-size 5% --margin 2% ";
  const struct {
    const char* resize;
    int width, height, margin;
  } sizes[] = {{"600x600", 600, 400, 8}, {"1800x1800", 1800, 1200, 24}};
  // The text's ink height as a share of the picture height, one per size, compared after the loop.
  double share[2] = {};
  for (int i = 0; i < 2; ++i) {
    const auto& c = sizes[i];
    SCOPED_TRACE(c.resize);
    const std::string resize = std::string("--resize ") + c.resize + " ";
    const gfx::Bitmap32 plain = Render("orientation/Landscape_1.jpg", resize);
    ASSERT_EQ(plain.Width(), c.width);
    ASSERT_EQ(plain.Height(), c.height);
    const gfx::Bitmap32 marked = Render("orientation/Landscape_1.jpg", resize + mark);
    const Changed ink = ChangedPixels(plain, marked);
    ASSERT_GE(ink.right, 0);
    // The text box ends 3 pixels and the margin before the edges; the ink stays inside it.
    EXPECT_LE(ink.right, c.width - 3 - c.margin);
    // For 600 × 400 the ink may reach at most column 600 − 3 − 8 = 589 and row 389.
    EXPECT_LE(ink.bottom, c.height - 3 - c.margin);
    // The bottom must also come within one font height (height / 20, that is 5 %) of that limit.
    // For the small picture that means below row 400 − 3 − 8 − 20 = 369, so the text cannot float
    // far above its corner.
    EXPECT_GT(ink.bottom, c.height - 3 - c.margin - c.height / 20);
    EXPECT_GT(ink.black, 10) << "the colour, where the text covers a pixel fully";
    // The +1 counts both the first and the last row. "Hg" spans from ascender to descender, so its
    // ink is close to the font size: about 20 of 400 rows.
    share[i] = static_cast<double>(ink.bottom - ink.top + 1) / c.height;
    EXPECT_NEAR(share[i], 0.05, 0.01);
    // A name and its #RRGGBB are the same colour.
    const gfx::Bitmap32 hex =
        Render("orientation/Landscape_1.jpg", resize + mark + "--font-color '#000000'");
    // The hex render is compared against the named-colour render. A right edge of -1 means not one
    // pixel differs.
    EXPECT_EQ(ChangedPixels(marked, hex).right, -1);
  }
  // The two shares must agree within 0.004 of the height, under 2 rows at 400 high. This shows the
  // text scales with the picture instead of keeping one point size.
  EXPECT_NEAR(share[1], share[0], 0.004);
}

// The picture scaled to a share of the width keeps its shape on either size of the photo.
TEST_F(PreviewCommand, PictureScaleFollowsThePictureWidth) {
  // The logo is decoded on its own to learn its size, from which the expected scaled box is
  // computed.
  const std::string logo =
      testsupport::TestFile("other-formats/png-rgba-logo_pil123rgba.png").string();
  gfx::Bitmap32 original;
  ASSERT_TRUE(imageio::DecodeImageFile(logo, original).ok);
  // Each pair is a resize box and the photo's resulting width. Only the width drives a 25 %
  // watermark scale.
  for (const auto& [resize, width] : {std::pair{"600x600", 600}, std::pair{"1800x1800", 1800}}) {
    SCOPED_TRACE(resize);
    const std::string options = std::string("--resize ") + resize + " ";
    const gfx::Bitmap32 plain = Render("orientation/Landscape_1.jpg", options);
    const gfx::Bitmap32 marked =
        Render("orientation/Landscape_1.jpg", options + "--watermark-image " + ShellQuote(logo) +
                                                  " --position 'top left' --watermark-scale 25% "
                                                  "--margin 10");
    const Changed drawn = ChangedPixels(plain, marked);
    ASSERT_GE(drawn.right, 0);
    // Top Left puts the picture at the margin; its scaled box holds every changed pixel.
    const int scaled_width = width / 4;
    // The height follows the logo's aspect ratio and is rounded to nearest by adding half the
    // divisor. On the 600-wide photo the logo is 150 wide and 150 × H / W rounded high.
    const int scaled_height =
        (scaled_width * original.Height() + original.Width() / 2) / original.Width();
    // --margin 10 without % is in pixels, so top left puts the logo's corner at (10, 10).
    EXPECT_GE(drawn.left, 10);
    EXPECT_GE(drawn.top, 10);
    EXPECT_LT(drawn.right, 10 + scaled_width);
    // Transparent parts of the logo leave pixels unchanged, so the drawn box may be narrower than
    // scaled_width. Requiring more than half of it rules out a logo drawn much smaller than the
    // scale asks.
    EXPECT_LT(drawn.bottom, 10 + scaled_height);
    // ... and reaches across most of it.
    EXPECT_GT(drawn.right - drawn.left, scaled_width / 2);
  }
}

// Places one logo at center bottom with and without --batch-geometry and compares the lowest
// changed row of each. The batch placement must sit exactly 3 rows higher than the preview's.
TEST_F(PreviewCommand, PictureWatermarkGeometryOfPreviewAndBatch) {
  const std::string logo =
      testsupport::TestFile("other-formats/png-rgba-logo_pil123rgba.png").string();
  const std::string options =
      "--resize 600x600 --watermark-image " + ShellQuote(logo) + " --position 'center bottom' ";
  const gfx::Bitmap32 plain = Render("orientation/Landscape_1.jpg", "--resize 600x600");
  // Returns the last row that differs from `plain`, or -1 when none does. Every pixel is visited,
  // since a later row always replaces an earlier one.
  auto lowest_changed_row = [&plain](const gfx::Bitmap32& b) {
    int lowest = -1;
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width(); ++x)
        if (b.Pixel(x, y) != plain.Pixel(x, y)) lowest = y;
    return lowest;
  };
  const int preview = lowest_changed_row(Render("orientation/Landscape_1.jpg", options));
  const int batch =
      lowest_changed_row(Render("orientation/Landscape_1.jpg", options + "--batch-geometry"));
  // A positive row shows that the preview drew the logo at all, so the difference below is not
  // between two -1 values.
  ASSERT_GT(preview, 0);
  EXPECT_EQ(preview - batch, 3);
}

// The file holds the format its name asks for, as ImageMagick sees it.
TEST_F(PreviewCommand, WritesTheFormatTheNameAsksFor) {
  // Skipped unless ImageMagick's identify can be run.
  REQUIRE_TOOL("identify");
  const std::string input =
      ShellQuote(testsupport::TestFile("orientation/Landscape_1.jpg").string());
  // Each output name is paired with the prefix identify must report. The extension's case does not
  // matter (.JPEG), and .tif maps to TIFF.
  for (const auto& [name, magick] :
       std::vector<std::pair<std::string, std::string>>{{"p.jpg", "JPEG"},
                                                        {"p.JPEG", "JPEG"},
                                                        {"p.png", "PNG"},
                                                        {"p.bmp", "BMP"},
                                                        {"p.tif", "TIFF"}}) {
    SCOPED_TRACE(name);
    const auto out = dir_ / name;
    const auto r = Preview(input + " --resize 200x200 -o " + ShellQuote(out.string()));
    ASSERT_EQ(r.status, 0) << r.err;
    std::string format;
    // %m prints the format identify detects from the file's content, not from its name.
    testsupport::RunCommand("identify -format %m " + ShellQuote(out.string()), &format);
    // rfind from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(format.rfind(magick, 0), 0u) << format;  // BMP3 is a BMP
  }
}

// Each bad argument must fail with exit status 2, the program's prefix and a message naming the
// accepted range or form. Messages are matched as substrings, so a case may give only the part
// that matters.
TEST(PreviewCommandUsage, RefusesBadValuesWithTheAcceptedRange) {
  const struct {
    const char* arguments;
    const char* message;
  } cases[] = {
      {"in.jpg -o out.png --opacity 0", "expected an integer from 1 to 255"},
      {"in.jpg -o out.png --offset 0,101", "expected an integer from -100 to 100"},
      {"in.jpg -o out.png --offset 7", "expected X,Y"},
      {"in.jpg -o out.png --orient 9", "expected an integer from 0 to 6"},
      {"in.jpg -o out.png --position 7", "expected an integer from 0 to 6"},
      {"in.jpg -o out.png --position middle", "unknown position"},
      {"in.jpg -o out.png --resampler 14", "expected an integer from 0 to 13"},
      {"in.jpg -o out.png --resize 10", "expected WxH"},
      {"in.jpg -o out.png --font-size 0", "expected an integer from 1 to 750"},
      {"in.jpg -o out.png --font-color rouge", "expected #RRGGBB or a name: black, white"},
      {"in.jpg -o out.png --font-color '#12345'", "'#12345' is not a colour"},
      {"in.jpg -o out.png --font-size 0.05%",
       "'0.05%' is out of range; expected a percentage from 0.1% to 100% of the picture's "
       "shorter side"},
      {"in.jpg -o out.png --font-size 101%", "expected a percentage from 0.1% to 100%"},
      {"in.jpg -o out.png --font-size 3.5",
       "'3.5' is not a number; expected an integer from 1 "
       "to 750 (points) or a percentage from 0.1% to 100%"},
      {"in.jpg -o out.png --font-size %", "'%' is not a percentage"},
      {"in.jpg -o out.png --font-size 1,5%", "'1,5%' is not a percentage"},
      {"in.jpg -o out.png --watermark-scale 20",
       "'20' is not a percentage; expected a percentage "
       "from 0.1% to 100% of the picture's width, or none"},
      {"in.jpg -o out.png --watermark-scale 0%", "'0%' is out of range"},
      {"in.jpg -o out.png --margin 10001",
       "'10001' is out of range; expected an integer from 0 to 10000 (pixels) or a percentage "
       "from 0% to 50% of the picture's shorter side"},
      {"in.jpg -o out.png --margin -3", "expected an integer from 0 to 10000"},
      {"in.jpg -o out.png --margin 50.5%", "'50.5%' is out of range"},
      {"in.jpg -o out.png --margin 1.5", "'1.5' is not a number"},
      {"in.jpg -o out.png --margin ' 4'", "is not a number"},
      {"in.jpg -o out.png --font-style heavy", "unknown font style"},
      {"in.jpg -o out.png --watermark-text a --watermark-image b.png", "exclude each other"},
      {"in.jpg", "missing output file"},
      {"-o out.png", "missing input file"},
      {"in.jpg -o out.png --bogus", "unrecognized option"},
      {"in.jpg -o out.gif", "cannot tell the format from 'out.gif'; name it .png, .jpg"},
      {"in.jpg -o out", "cannot tell the format from 'out'"},
  };
  for (const auto& c : cases) {
    const testsupport::CommandResult r = Preview(c.arguments);
    // Status 2 marks a usage error, as against the 1 of a run that fails on a file.
    EXPECT_EQ(r.status, 2) << c.arguments;
    EXPECT_NE(r.err.find("quillmark-cli: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.arguments << "\n" << r.err;
  }
}

// An input that is not a picture fails with status 1, not the usage status 2, and leaves no output
// behind.
TEST(PreviewCommandUsage, UnreadableInputFails) {
  testsupport::ScratchDir dir;
  // Three arbitrary bytes under a .jpg name: the name promises a picture that the content cannot
  // give.
  testsupport::WriteFileBytes(dir / "bad.jpg", {1, 2, 3});
  const testsupport::CommandResult r = Preview(ShellQuote((dir / "bad.jpg").string()) + " -o " +
                                               ShellQuote((dir / "out.png").string()));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("quillmark-cli: cannot preview"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "out.png"));
}

}  // namespace
