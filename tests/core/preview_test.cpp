/*
 * Tests core::ComposePreview, which decodes a file and applies the process settings together with
 * per-call TPreviewArguments: rotation, resize, watermark, thread count and a view size hint. It
 * returns Decoded, Error, Warning and the Bitmap. The fixture sets a 300 × 300 Lanczos resize and
 * a centre-bottom picture watermark, and skips the test when test data or FreeImage is missing.
 * Results are compared by changed-pixel counts, by the lowest changed row, or by the mean channel
 * difference, so JPEG noise does not decide the outcome.
 */
#include "core/preview.h"

#include <string>

#include <gtest/gtest.h>

#include "core/process_types.h"
#include "gfx/kernels.h"
#include "gfx/resample.h"
#include "imageio/freeimage_guard.h"
#include "imageio/freeimage_loader.h"
#include "tests/support/bitmaps.h"
#include "tests/support/testdata.h"

namespace {

using gfx::Bitmap32;

std::string Corpus(const std::string& name) {
  return testsupport::TestFile(name).string();
}

// Pixels are compared as whole 32-bit values, and only over the shorter of the two buffers. A size
// mismatch is therefore not counted by itself; callers check sizes separately where it matters.
int ChangedPixels(const Bitmap32& a, const Bitmap32& b) {
  int changed = 0;
  for (size_t i = 0; i < a.PixelCount() && i < b.PixelCount(); ++i)
    changed += a.Bits()[i] != b.Bits()[i];
  return changed;
}

// The lowest row in which two pictures of one size differ, or -1.
int LowestChangedRow(const Bitmap32& a, const Bitmap32& b) {
  // The scan runs top to bottom and overwrites the result, so the last hit is the lowest row.
  int lowest = -1;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      if (a.Pixel(x, y) != b.Pixel(x, y)) lowest = y;
  return lowest;
}

class ComposePreview : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TESTDATA();
    // GTEST_SKIP in SetUp also skips the test body.
    if (!freeimage_.Loaded()) GTEST_SKIP() << "FreeImage is not available";
    settings_.Resize = true;
    settings_.ResizeWidth = 300;
    settings_.ResizeHeight = 300;
    settings_.ResizeResamplerIndex = gfx::kLanczosKernelIndex;
    settings_.WatermarkAlpha = 255;
    settings_.WatermarkPosition = core::wpCenterBottom;
    settings_.WatermarkPictureFileName = Corpus("other-formats/png-rgba-logo_pil123rgba.png");
    // Only this argument makes the resize in settings_ take effect; every other argument keeps its
    // default.
    shrink_.DoResize = true;
  }

  // Uses EXPECT rather than ASSERT so that a failed decode still returns its (empty) bitmap to the
  // caller.
  Bitmap32 Compose(const std::string& file, const core::TPreviewArguments& arguments) {
    core::TPreview preview = core::ComposePreview(Corpus(file), settings_, arguments);
    EXPECT_TRUE(preview.Decoded) << file << ": " << preview.Error;
    EXPECT_TRUE(preview.Warning.empty()) << preview.Warning;
    return std::move(preview.Bitmap);
  }

  core::TProcessSettings settings_;
  core::TPreviewArguments shrink_;
  imageio::FreeImageGuard freeimage_;
};

TEST_F(ComposePreview, EveryExifOrientationComesOutUpright) {
  // The corpus holds one scene stored in all eight orientations.
  for (const char* set : {"Landscape", "Portrait"}) {
    const Bitmap32 upright = Compose(std::string("orientation/") + set + "_1.jpg", shrink_);
    ASSERT_FALSE(upright.Empty());
    for (int n = 2; n <= 8; ++n) {
      const std::string name = std::string("orientation/") + set + "_" + std::to_string(n) + ".jpg";
      SCOPED_TRACE(name);
      core::TPreviewArguments by_exif = shrink_;
      by_exif.DoRotate = core::kPreviewRotateByExif;
      // The limit of 8 for the correct turn and 12 for the stored picture leave a gap, so a near
      // miss in either direction fails.
      EXPECT_LT(testsupport::MeanChannelDifference(Compose(name, by_exif), upright), 8.0);
      // As stored it is not upright (for the quarter turns, not even the same size).
      EXPECT_GT(testsupport::MeanChannelDifference(Compose(name, shrink_), upright), 12.0);
    }
  }
}

TEST_F(ComposePreview, ManualTransformsAndResizeRules) {
  // Stored 1800 × 1200 with orientation 6.
  core::TPreviewArguments arguments;
  arguments.DoRotate = core::kPreviewRotateByExif;
  arguments.DoResize = true;
  settings_.ResizeWidth = 400;
  settings_.ResizeHeight = 400;
  // The file is turned by EXIF to 1200 × 1800 and then fitted into 400 × 400. The height is
  // limited: 1200 × 400 / 1800 = 266.7, truncated to 266.
  Bitmap32 b = Compose("orientation/Portrait_6.jpg", arguments);
  EXPECT_EQ(b.Width(), 266);
  EXPECT_EQ(b.Height(), 400);
  // A manual transform ignores the file's orientation.
  arguments.DoRotate = 1;
  // Transform 1 keeps the stored landscape shape, which gives 400 × 266.
  b = Compose("orientation/Portrait_6.jpg", arguments);
  EXPECT_EQ(b.Width(), 400);
  EXPECT_EQ(b.Height(), 266);
  arguments.DoRotate = 4;
  arguments.Threads = 3;
  // Transform 4 swaps the sides of the 1800 × 1200 Landscape_1, hence 266 × 400.
  b = Compose("orientation/Landscape_1.jpg", arguments);
  EXPECT_EQ(b.Width(), 266);
  EXPECT_EQ(b.Height(), 400);
  // The resize follows the settings' own switch too: "Resize images" unchecked shows full size.
  settings_.Resize = false;
  arguments.DoRotate = core::kPreviewRotateNone;
  b = Compose("orientation/Landscape_1.jpg", arguments);
  EXPECT_EQ(b.Width(), 1800);
  EXPECT_EQ(b.Height(), 1200);
}

// Four threads must give bitwise the same 300-wide result as one, so splitting the work must not
// change any rounding.
TEST_F(ComposePreview, SplittingTheResizeChangesNoPixel) {
  core::TPreviewArguments threaded = shrink_;
  threaded.Threads = 4;
  const Bitmap32 one = Compose("orientation/Landscape_1.jpg", shrink_);
  const Bitmap32 four = Compose("orientation/Landscape_1.jpg", threaded);
  ASSERT_EQ(one.Width(), 300);
  EXPECT_EQ(ChangedPixels(one, four), 0);
}

TEST_F(ComposePreview, PictureWatermarkSitsLowerThanInTheBatch) {
  // A larger limit than the fixture's gives the watermark more rows, so the difference between the
  // geometries is easy to see.
  settings_.ResizeWidth = 600;
  settings_.ResizeHeight = 600;
  const Bitmap32 plain = Compose("orientation/Landscape_1.jpg", shrink_);
  core::TPreviewArguments marked = shrink_;
  marked.DoWatermarking = true;
  settings_.ApplyWatermarkImage = true;
  // Drawn even with "Watermark images" unchecked.
  settings_.Watermark = false;
  const Bitmap32 preview = Compose("orientation/Landscape_1.jpg", marked);
  marked.Geometry = core::wgBatch;
  const Bitmap32 batch = Compose("orientation/Landscape_1.jpg", marked);
  const int preview_row = LowestChangedRow(plain, preview);
  // Confirms that the centre-bottom logo really lies in the lower half before the geometries are
  // compared.
  ASSERT_GT(preview_row, plain.Height() / 2);
  // The preview geometry places the lowest watermark row exactly three rows below the batch
  // geometry.
  EXPECT_EQ(preview_row - LowestChangedRow(plain, batch), 3);
  // Without DoWatermarking nothing is drawn.
  EXPECT_EQ(ChangedPixels(plain, Compose("orientation/Landscape_1.jpg", shrink_)), 0);
}

TEST_F(ComposePreview, TextWatermarkGoesOverThePicture) {
  const Bitmap32 plain = Compose("orientation/Landscape_1.jpg", shrink_);
  core::TPreviewArguments marked = shrink_;
  marked.DoWatermarking = true;
  settings_.ApplyWaterMarkText = true;
  settings_.WaterMarkText = "Quillmark";
  settings_.WatermarkFont.Size = 12;
  settings_.WatermarkPosition = core::wpTopLeft;
  const Bitmap32 text = Compose("orientation/Landscape_1.jpg", marked);
  EXPECT_GT(ChangedPixels(plain, text), 50);
  // wpTopLeft puts all changes within the top third, unlike the fixture's bottom position.
  EXPECT_LT(LowestChangedRow(plain, text), plain.Height() / 3) << "at the top";
}

TEST_F(ComposePreview, FailuresSayWhy) {
  testsupport::ScratchDir dir;
  testsupport::WriteFileBytes(dir / "bad.jpg", {1, 2, 3});
  // Three bytes cannot decode. The result reports the failure and carries no bitmap.
  const core::TPreview bad = core::ComposePreview((dir / "bad.jpg").string(), settings_, shrink_);
  EXPECT_FALSE(bad.Decoded);
  EXPECT_TRUE(bad.Bitmap.Empty());
  EXPECT_FALSE(bad.Error.empty());

  // A watermark picture that does not decode leaves the picture as it was, with a warning.
  testsupport::WriteFileBytes(dir / "logo.png", {0x89, 'P', 'N', 'G'});
  settings_.ApplyWatermarkImage = true;
  settings_.WatermarkPictureFileName = (dir / "logo.png").string();
  core::TPreviewArguments marked = shrink_;
  marked.DoWatermarking = true;
  const core::TPreview warned =
      core::ComposePreview(Corpus("orientation/Landscape_1.jpg"), settings_, marked);
  EXPECT_TRUE(warned.Decoded);
  // The warning names the watermark file's path.
  EXPECT_NE(warned.Warning.find((dir / "logo.png").string()), std::string::npos) << warned.Warning;
  // Turned off so that the reference composed below is the plain picture. The equality then shows
  // that the failed watermark changed no pixel.
  settings_.ApplyWatermarkImage = false;
  EXPECT_EQ(ChangedPixels(warned.Bitmap, Compose("orientation/Landscape_1.jpg", shrink_)), 0);
}

TEST_F(ComposePreview, ViewingMayDecodeSmallerButNeverBelowTheScreen) {
  // 4288 × 3216: a reduced-scale decode keeps the longer side at least at the hint.
  const std::string photo = "large/kodak-easyshare-z981_102_0009.jpg";
  core::TPreviewArguments view;
  view.DoRotate = core::kPreviewRotateByExif;
  view.ViewSizeHint = 1000;
  const Bitmap32 small = Compose(photo, view);
  // With the hint, the width stays at least 1000 but below the full 4288, and the aspect ratio
  // stays within 0.01 of 4288 / 3216.
  EXPECT_GE(small.Width(), 1000);
  EXPECT_LT(small.Width(), 4288);
  EXPECT_NEAR(static_cast<double>(small.Width()) / small.Height(), 4288.0 / 3216, 0.01);
  // Whenever the size matters (watermark, resize) the hint is ignored.
  core::TPreviewArguments watermark = view;
  watermark.DoWatermarking = true;
  settings_.ApplyWaterMarkText = true;
  settings_.WaterMarkText = "x";
  // A watermark forces the full decode: the width is the original 4288.
  EXPECT_EQ(Compose(photo, watermark).Width(), 4288);
  core::TPreviewArguments resize = view;
  resize.DoResize = true;
  settings_.ResizeWidth = 4000;
  settings_.ResizeHeight = 4000;
  // A width of exactly 4000 shows that the decode was not reduced below the resize target.
  EXPECT_EQ(Compose(photo, resize).Width(), 4000);
}

TEST_F(ComposePreview, PngWithoutExifStaysAsItIs) {
  core::TPreviewArguments by_exif;
  by_exif.DoRotate = core::kPreviewRotateByExif;
  const Bitmap32 turned = Compose("other-formats/png-rgba-logo_pil123rgba.png", by_exif);
  Bitmap32 direct;
  ASSERT_TRUE(
      imageio::DecodeImageFile(Corpus("other-formats/png-rgba-logo_pil123rgba.png"), direct));
  ASSERT_EQ(turned.Width(), direct.Width());
  // Without EXIF, the by-EXIF rotation leaves the picture identical to a direct decode.
  EXPECT_EQ(ChangedPixels(turned, direct), 0);
}

}  // namespace
