/*
 * Checks LoadImageFittedToBox on a file that cannot be decoded and on a real camera JPEG. The
 * undecodable file still succeeds and yields exactly what FitPictureIntoBox makes from an empty
 * bitmap, while a box of height zero makes the call fail. The JPEG fills the box's width and is
 * centred vertically.
 */
#include "imageio/fitted_box.h"

#include <cstring>

#include <gtest/gtest.h>

#include "gfx/fitted_box.h"
#include "imageio/freeimage_loader.h"
#include "tests/support/bitmaps.h"
#include "tests/support/testdata.h"

namespace {

using gfx::Bitmap32;

TEST(LoadImageFittedToBox, UndecodableFileGivesTheErrorBox) {
  testsupport::ScratchDir dir;
  const auto bogus = dir / "photo.jpg";
  testsupport::WriteFileBytes(bogus, {1, 2, 3, 4});
  Bitmap32 error_box;
  ASSERT_TRUE(imageio::LoadImageFittedToBox(bogus.string(), error_box, 160, 120));
  Bitmap32 expected;
  // The expected error box is built by fitting an empty bitmap, so the test follows whatever
  // FitPictureIntoBox draws for no picture rather than fixed pixels.
  gfx::FitPictureIntoBox(Bitmap32(), expected, 160, 120);
  ASSERT_EQ(error_box.Width(), 160);
  EXPECT_EQ(std::memcmp(expected.Bits(), error_box.Bits(), expected.PixelCount() * 4), 0);
  // A zero-height box is refused even for the same file.
  EXPECT_FALSE(imageio::LoadImageFittedToBox(bogus.string(), error_box, 160, 0));
}

TEST(LoadImageFittedToBox, CameraJpegFillsTheWidthCentred) {
  REQUIRE_TESTDATA();
  // This test has no fixture, so it loads and unloads the library itself, and it skips rather than
  // fails when the library is absent.
  if (!imageio::LoadFreeImage()) GTEST_SKIP() << "FreeImage is not available";
  Bitmap32 box;
  ASSERT_TRUE(imageio::LoadImageFittedToBox(
      testsupport::TestFile("orientation/Landscape_1.jpg").string(), box, 160, 120));
  // 3:2 (decoded at a reduced scale) fills the width, about 106.7 rows centred vertically.
  const testsupport::PixelBox opaque =
      testsupport::FindPixels(box, [](gfx::Color32 c) { return gfx::AlphaOf(c) == 255; });
  EXPECT_EQ(opaque.left, 0);
  EXPECT_EQ(opaque.right, 159);
  const int rows = opaque.bottom - opaque.top + 1;
  EXPECT_GE(rows, 106);
  EXPECT_LE(rows, 107);
  // 120 − 106.7 leaves 13.3 spare rows, about 6.65 on each side, so the first opaque row is 6.
  EXPECT_EQ(opaque.top, 6);
  // Every pixel inside the bounds is opaque, so there is no transparent hole or edge within the
  // picture.
  EXPECT_EQ(opaque.pixels, 160 * rows);
  imageio::UnloadFreeImage();
}

}  // namespace
