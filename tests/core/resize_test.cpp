/*
 * Tests the size rule and in-place resize, EXIF orientation reading, and the orientation
 * transforms. ResizedSize fits a picture inside the maxima without enlarging it. ResizeImage
 * applies that size with a kernel chosen by index. ReadExifOrientation, checked against exiftool,
 * and TransformForExifOrientation are run over a photo set stored in every orientation.
 * ApplyOrientation turns a bitmap from settings or EXIF, then removes the orientation from both
 * EXIF and XMP.
 */
#include "core/resize.h"

#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "core/exif_orientation.h"
#include "exif/exif_data.h"
#include "exif/xmp.h"
#include "gfx/kernels.h"
#include "gfx/resample.h"
#include "gfx/transform.h"
#include "imageio/freeimage_loader.h"
#include "tests/support/bitmaps.h"
#include "tests/support/testdata.h"

namespace {

using core::TPictureSize;
using gfx::Bitmap32;

// The scale is the smaller of max/side over the limited sides, and results are truncated. 3000 ×
// 4000 into 1600 × 1200 uses 1200 / 4000 = 0.3, giving 900 × 1200. 1700 × 1200 gives 1200 × 1600 /
// 1700 = 1129.4, so 1129. 100 × 50 into 99 gives 49.5, so 49. 10000 × 1 would give 0.01, which is
// raised to 1.
TEST(ResizedSize, ScaleRule) {
  const struct {
    int w, h, max_w, max_h;
    TPictureSize expected;
  } cases[] = {
      {4000, 3000, 1600, 1200, {1600, 1200}},
      {3000, 4000, 1600, 1200, {900, 1200}},
      {800, 600, 1600, 1200, {800, 600}},    // never enlarged
      {1601, 10, 1600, 1200, {1600, 9}},     // truncation
      {1600, 900, 1600, 1200, {1600, 900}},  // a side equal to its maximum is not above it
      {1600, 1200, 1600, 1200, {1600, 1200}},
      {1700, 1200, 1600, 1200, {1600, 1129}},
      {4000, 3000, 0, 1200, {1600, 1200}},  // 0 or below: no limit on that side
      {4000, 3000, 1600, -1, {1600, 1200}},
      {4000, 3000, 0, 0, {4000, 3000}},  // no limit at all
      {100, 50, 99, 0, {99, 49}},
      {10000, 1, 100, 100, {100, 1}},  // never below one pixel
      {0, 0, 100, 100, {0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::ResizedSize(c.w, c.h, c.max_w, c.max_h), c.expected)
        << c.w << "x" << c.h << " into " << c.max_w << "x" << c.max_h;
  }
}

TEST(ResizeImage, ShrinksToTheComputedSize) {
  Bitmap32 big(4000, 3000);
  big.Clear(gfx::MakeColor32(10, 20, 30));
  // A uniform colour keeps its value after resampling, so the centre pixel checks that the
  // resampler's weights sum to one.
  ASSERT_TRUE(core::ResizeImage(big, 1600, 1200, 0));
  EXPECT_EQ(big.Width(), 1600);
  EXPECT_EQ(big.Height(), 1200);
  EXPECT_EQ(big.Pixel(800, 600), gfx::MakeColor32(10, 20, 30));

  Bitmap32 thin(1601, 10);
  thin.Clear(gfx::MakeColor32(1, 2, 3));
  ASSERT_TRUE(core::ResizeImage(thin, 1600, 1200, gfx::kLanczosKernelIndex));
  EXPECT_EQ(thin.Width(), 1600);
  // 1601 × 10 gives 1600 × 9 by truncation, as in the size rule.
  EXPECT_EQ(thin.Height(), 9);
}

TEST(ResizeImage, SmallPictureKeepsItsPixels) {
  Bitmap32 small(800, 600);
  for (size_t i = 0; i < small.PixelCount(); ++i)
    small.Bits()[i] = static_cast<uint32_t>(i * 2654435761u);
  const Bitmap32 before = small;
  for (int kernel = 0; kernel < gfx::KernelCount(); ++kernel) {
    ASSERT_TRUE(core::ResizeImage(small, 1600, 1200, kernel));
    ASSERT_EQ(small.Width(), 800);
    // For every kernel the bytes stay identical: a picture that needs no shrinking is not passed
    // through a kernel at all.
    EXPECT_EQ(std::memcmp(small.Bits(), before.Bits(), before.PixelCount() * 4), 0);
  }
}

TEST(ResizeImage, KernelIndexOutsideTheListIsAnError) {
  Bitmap32 picture(100, 100);
  picture.Clear(0xFF000000u);
  EXPECT_THROW(core::ResizeImage(picture, 50, 50, -1), std::out_of_range);
  // Both ends outside the list throw std::out_of_range, and the picture keeps its size.
  EXPECT_THROW(core::ResizeImage(picture, 50, 50, 14), std::out_of_range);
  EXPECT_EQ(picture.Width(), 100) << "the picture is untouched";
  // Even when the size would not change.
  EXPECT_THROW(core::ResizeImage(picture, 500, 500, 99), std::out_of_range);
  // An empty picture is left alone before the kernel is looked at.
  Bitmap32 empty;
  // The empty-picture check comes before the kernel check, so even index 99 returns true.
  EXPECT_TRUE(core::ResizeImage(empty, 50, 50, 99));
}

// ----------------------------------------------------------- the orientation photo set ----

// Orientation of every listed file in one exiftool run (tab-separated name and value).
std::map<std::string, int> ExifOrientations(const std::filesystem::path& folder) {
  std::map<std::string, int> result;
  std::string out;
  // -n gives numeric values and -T one tab-separated line per file. A failing run returns an empty
  // map, which the count assertion in the test then reports.
  if (testsupport::RunCommand(
          "exiftool -n -T -FileName -Orientation " + testsupport::ShellQuote(folder.string()),
          &out) != 0)
    return result;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const std::string value = line.substr(tab + 1);
    // exiftool prints "-" for a missing tag. It is stored as 0, the same value ReadExifOrientation
    // returns for a file without orientation.
    result[line.substr(0, tab)] = value == "-" ? 0 : std::atoi(value.c_str());
  }
  return result;
}

// A tenth of the picture's size with a box filter: flips and quarter turns commute with it
// (1800 × 1200 divides evenly), and the comparison looks at content rather than JPEG noise.
Bitmap32 Tenth(const Bitmap32& b) {
  gfx::BoxKernel box;
  // Integer division: 1800 × 1200 becomes 180 × 120.
  return gfx::Resample(b, b.Width() / 10, b.Height() / 10, box);
}

TEST(Orientation, EveryExifOrientationComesOutUpright) {
  REQUIRE_TESTDATA();
  REQUIRE_TOOL("exiftool");
  if (!imageio::LoadFreeImage()) GTEST_SKIP() << "FreeImage is not available";
  const auto orientations = ExifOrientations(testsupport::TestFile("orientation"));
  for (const char* set : {"Landscape", "Portrait"}) {
    Bitmap32 upright;
    ASSERT_TRUE(imageio::DecodeImageFile(
        testsupport::TestFile(std::string("orientation/") + set + "_1.jpg").string(), upright));
    upright = Tenth(upright);
    // n = 0 covers the file without an orientation tag, which must need no transform.
    for (int n = 0; n <= 8; ++n) {
      const std::string name = std::string(set) + "_" + std::to_string(n) + ".jpg";
      SCOPED_TRACE(name);
      ASSERT_EQ(orientations.count(name), 1u);
      const int orientation = orientations.at(name);
      // Confirms that the file names match exiftool's values before the code under test is judged.
      ASSERT_EQ(orientation, n);
      EXPECT_EQ(core::ReadExifOrientation(testsupport::TestFile("orientation/" + name).string()),
                n);
      Bitmap32 stored;
      ASSERT_TRUE(
          imageio::DecodeImageFile(testsupport::TestFile("orientation/" + name).string(), stored));
      stored = Tenth(stored);
      const int transform = gfx::TransformForExifOrientation(orientation);
      Bitmap32 picture = stored;
      gfx::ApplyTransform(picture, transform);
      const double chosen = testsupport::MeanChannelDifference(picture, upright);
      EXPECT_LT(chosen, 8.0);
      // Every other transform matches worse: the test can tell them apart.
      for (int other = -1; other < gfx::kTransformCount; ++other) {
        if (other == transform) continue;
        Bitmap32 wrong = stored;
        gfx::ApplyTransform(wrong, other);
        EXPECT_GT(testsupport::MeanChannelDifference(wrong, upright), chosen + 10.0)
            << "transform " << other;
      }
    }
  }
  imageio::UnloadFreeImage();
}

}  // namespace

namespace {

TEST(ReadExifOrientation, FilesWithoutOrientation) {
  testsupport::ScratchDir dir;
  EXPECT_EQ(core::ReadExifOrientation((dir / "missing.jpg").string()), 0);
  // Files too short or too broken to hold an orientation, and a missing file, all give 0 rather
  // than an error.
  testsupport::WriteFileBytes(dir / "junk.jpg", {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x10, 'E', 'x'});
  EXPECT_EQ(core::ReadExifOrientation((dir / "junk.jpg").string()), 0);
  testsupport::WriteFileBytes(dir / "tiny.tif", {'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF, 0xFF});
  EXPECT_EQ(core::ReadExifOrientation((dir / "tiny.tif").string()), 0);
  REQUIRE_TESTDATA();
  EXPECT_EQ(core::ReadExifOrientation(
                testsupport::TestFile("other-formats/png-rgba-logo_pil123rgba.png").string()),
            0);
  // A real camera JPEG reports orientation 8.
  EXPECT_EQ(
      core::ReadExifOrientation(testsupport::TestFile("large/nikon-d3100_DSC_0007.jpg").string()),
      8);
}

}  // namespace

namespace {

// 3 × 2 "abc/def" as text after ApplyOrientation.
std::string Oriented(exif::TExifData& data, const core::TProcessSettings& settings,
                     bool* result = nullptr) {
  // Each pixel holds a character code, so the transformed picture can be read back as text row by
  // row.
  Bitmap32 b(3, 2);
  const gfx::Color32 v[] = {'a', 'b', 'c', 'd', 'e', 'f'};
  std::memcpy(b.Bits(), v, sizeof v);
  // ApplyOrientation works in place and may swap the bitmap's width and height.
  const bool ok = core::ApplyOrientation(b, data, settings);
  if (result) *result = ok;
  std::string s;
  for (int y = 0; y < b.Height(); ++y) {
    if (y) s += '/';
    for (int x = 0; x < b.Width(); ++x)
      s += static_cast<char>(b.Pixel(x, y));
  }
  return s;
}

class ApplyOrientationTest : public ::testing::Test {
 protected:
  // Orientation 6 is also written into XMP, so ExpectCleared can check that both copies are
  // removed.
  void SetUp() override {
    REQUIRE_TESTDATA();
    ASSERT_TRUE(
        data_.LoadFromGraphic(testsupport::TestFile("orientation/Landscape_6.jpg").string()));
    ASSERT_EQ(data_.Orientation(), exif::toRightTop);
    data_.XMPPacket().SetUpdatePolicy(exif::xwAlwaysUpdate);
    data_.XMPPacket().UpdateProperty(exif::xsTIFF, "Orientation", 6);
    ASSERT_NE(data_.XMPPacket().FindProperty(exif::xsTIFF, "Orientation"), nullptr);
  }
  void ExpectCleared() {
    EXPECT_EQ(data_.Orientation(), exif::toUndefined);
    EXPECT_EQ(data_.Section(exif::esGeneral).Find(exif::tags::Orientation), nullptr);
    EXPECT_EQ(data_.XMPPacket().FindProperty(exif::xsTIFF, "Orientation"), nullptr);
  }
  exif::TExifData data_;
};

TEST_F(ApplyOrientationTest, FromExifTurnsAndClearsTheTag) {
  core::TProcessSettings settings;
  settings.OrientationBasedOnEXIF = true;
  bool ok = false;
  // Orientation 6 on "abc/def" gives 2 × 3. Each new row reads one old column from bottom to top:
  // d then a, e then b, f then c.
  EXPECT_EQ(Oriented(data_, settings, &ok), "da/eb/fc");  // 90° clockwise
  EXPECT_TRUE(ok);
  ExpectCleared();
}

TEST_F(ApplyOrientationTest, ManualTransformWinsOverExif) {
  core::TProcessSettings settings;
  settings.OrientationBasedOnEXIF = true;
  settings.OrientationManually = true;
  settings.OrientationValue = 0;
  // Manual value 0 mirrors left to right and replaces the EXIF turn entirely, yet the tag is still
  // cleared.
  EXPECT_EQ(Oriented(data_, settings), "cba/fed");
  ExpectCleared();
}

TEST_F(ApplyOrientationTest, NoTransformStillClearsTheTag) {
  core::TProcessSettings settings;
  // With no orientation setting the pixels stay as they are, but the tags are removed anyway.
  EXPECT_EQ(Oriented(data_, settings), "abc/def");
  ExpectCleared();
  core::TProcessSettings out_of_range;
  out_of_range.OrientationManually = true;
  out_of_range.OrientationValue = 9;
  bool ok = false;
  // An out-of-range manual value 9 changes nothing and still counts as success.
  EXPECT_EQ(Oriented(data_, out_of_range, &ok), "abc/def");
  EXPECT_TRUE(ok);
}

TEST(ApplyOrientation, EmptyExifMeansNoTransform) {
  exif::TExifData empty;
  core::TProcessSettings settings;
  settings.OrientationBasedOnEXIF = true;
  EXPECT_EQ(Oriented(empty, settings), "abc/def");
  // Nothing is added to EXIF data that held none.
  EXPECT_TRUE(empty.Empty());
}

}  // namespace
