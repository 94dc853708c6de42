#include "imageio/fitted_box.h"

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "gfx/fitted_box.h"
#include "imageio/freeimage_loader.h"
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
  gfx::FitPictureIntoBox(Bitmap32(), expected, 160, 120);
  ASSERT_EQ(error_box.Width(), 160);
  EXPECT_EQ(std::memcmp(expected.Bits(), error_box.Bits(), expected.PixelCount() * 4), 0);
  EXPECT_FALSE(imageio::LoadImageFittedToBox(bogus.string(), error_box, 160, 0));
}

TEST(LoadImageFittedToBox, CameraJpegFillsTheWidthCentred) {
  REQUIRE_TESTDATA();
  if (!imageio::LoadFreeImage()) GTEST_SKIP() << "FreeImage is not available";
  Bitmap32 box;
  ASSERT_TRUE(imageio::LoadImageFittedToBox(
      testsupport::TestFile("orientation/Landscape_1.jpg").string(), box, 160, 120));
  // 3:2 (decoded at a reduced scale) fills the width, about 106.7 rows centred vertically.
  int top = box.Height(), bottom = -1, left = box.Width(), right = -1, pixels = 0;
  for (int y = 0; y < box.Height(); ++y) {
    for (int x = 0; x < box.Width(); ++x) {
      if (gfx::AlphaOf(box.Pixel(x, y)) != 255) continue;
      ++pixels;
      top = std::min(top, y);
      bottom = std::max(bottom, y);
      left = std::min(left, x);
      right = std::max(right, x);
    }
  }
  EXPECT_EQ(left, 0);
  EXPECT_EQ(right, 159);
  const int rows = bottom - top + 1;
  EXPECT_GE(rows, 106);
  EXPECT_LE(rows, 107);
  EXPECT_EQ(top, 6);
  EXPECT_EQ(pixels, 160 * rows);
  imageio::UnloadFreeImage();
}

}  // namespace
