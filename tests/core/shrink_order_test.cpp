// Turning after shrinking, and the fast reduced-scale JPEG decode: the sizes they aim at, the
// rounding bound against turning first, the quality of the fast mode against the full-size
// path, and a default path that gives the same bytes whichever JPEG codec runs underneath.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/pipeline.h"
#include "core/resize.h"
#include "exif/exif_data.h"
#include "gfx/bitmap32.h"
#include "gfx/transform.h"
#include "imageio/freeimage_guard.h"
#include "imageio/freeimage_loader.h"
#include "tests/support/testdata.h"

namespace fs = std::filesystem;

namespace {

using core::TPictureSize;
using core::TProcessSettings;

constexpr int kLanczos = 7;

TEST(ShrinkBeforeTurn, SizesMatchTurningFirst) {
  struct Case {
    int width, height, transform, max_width, max_height;
    TPictureSize expected;
  };
  const Case cases[] = {
      {4000, 3000, -1, 1600, 1200, {1600, 1200}},
      {4000, 3000, 1, 1600, 1200, {1600, 1200}},  // 180°: sides stay
      {4000, 3000, 4, 1600, 1200, {1200, 900}},   // turned 3000 × 4000 fits as 900 × 1200
      {4000, 3000, 6, 1600, 1200, {1200, 900}},
      {4000, 3000, 3, 1600, 1200, {1200, 900}},
      {4000, 3000, 5, 1600, 1200, {1200, 900}},
      {3000, 4000, 4, 1600, 1200, {1200, 1600}},  // turned 4000 × 3000 fits as 1600 × 1200
      {800, 600, 4, 1600, 1200, {800, 600}},      // never enlarged
      {10, 1601, 4, 1600, 1200, {9, 1600}},       // truncation on the turned sides
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " t" +
                 std::to_string(c.transform));
    const TPictureSize size =
        core::ShrinkBeforeTurnSize(c.width, c.height, c.transform, c.max_width, c.max_height);
    EXPECT_EQ(size, c.expected);
    // Turned, it is what turning first and shrinking then gives.
    const bool swaps = core::TransformSwapsSides(c.transform);
    const TPictureSize turned_first = core::ResizedSize(
        swaps ? c.height : c.width, swaps ? c.width : c.height, c.max_width, c.max_height);
    EXPECT_EQ((swaps ? TPictureSize{size.Height, size.Width} : size), turned_first);
  }
}

TEST(FastJpegDenominator, SmallestScaleLeavingTheTarget) {
  struct Case {
    int width, height;
    TPictureSize target;
    int expected;
  };
  const Case cases[] = {
      {5760, 3840, {1600, 1066}, 2},  // the standard job: 1/4 would leave 1440 < 1600
      {4032, 3024, {1600, 1200}, 2},
      {4000, 3000, {1000, 750}, 4},  // exactly four times: 1000 × 750 is the target
      {4000, 3000, {1001, 750}, 2},
      {4000, 3000, {500, 375}, 8},
      {4000, 3000, {100, 75}, 8},  // 1/8 is the smallest scale
      {4000, 3000, {2000, 1500}, 2},
      {4000, 3000, {2001, 1500}, 1},
      {4000, 3000, {4000, 3000}, 1},
      {3999, 2999, {1000, 750}, 4},  // libjpeg rounds the scaled sides up: 1000 × 750
      {3995, 2995, {1000, 750}, 2},  // 1/4 leaves 999 × 749
      {4000, 3000, {100, 1600}, 1},  // one axis not shrunk enough
      {4000, 3000, {0, 0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.target.Width) + "x" + std::to_string(c.target.Height));
    EXPECT_EQ(core::FastJpegDenominator(c.width, c.height, c.target), c.expected);
  }
}

int MaxChannelDifference(const gfx::Bitmap32& a, const gfx::Bitmap32& b) {
  int worst = 0;
  for (size_t i = 0; i < a.PixelCount(); ++i) {
    const gfx::Color32 p = a.Bits()[i];
    const gfx::Color32 q = b.Bits()[i];
    for (int shift = 0; shift < 32; shift += 8)
      worst = std::max(worst, std::abs(int((p >> shift) & 0xFF) - int((q >> shift) & 0xFF)));
  }
  return worst;
}

// Turning first then shrinking (the order the pipeline used to follow), against shrinking to
// the turned box then turning the small picture: the same size, every channel within one level.
int OrderDifference(const gfx::Bitmap32& source, int transform, int max_width, int max_height) {
  gfx::Bitmap32 turned_first = source;
  gfx::ApplyTransform(turned_first, transform);
  gfx::Bitmap32 scratch_a;
  const gfx::Bitmap32& old_result =
      core::ResizeInto(turned_first, scratch_a, max_width, max_height, kLanczos);

  gfx::Bitmap32 copy = source;
  gfx::Bitmap32 scratch_b;
  gfx::Bitmap32& new_result = core::ResizeToSize(
      copy, scratch_b,
      core::ShrinkBeforeTurnSize(source.Width(), source.Height(), transform, max_width, max_height),
      kLanczos);
  gfx::ApplyTransform(new_result, transform);
  EXPECT_EQ(new_result.Width(), old_result.Width());
  EXPECT_EQ(new_result.Height(), old_result.Height());
  if (new_result.Width() != old_result.Width() || new_result.Height() != old_result.Height())
    return 256;
  return MaxChannelDifference(old_result, new_result);
}

class ShrinkOrder : public ::testing::Test {
 protected:
  imageio::FreeImageGuard guard_;
};

TEST_F(ShrinkOrder, OrientationFilesWithinOneLevel) {
  REQUIRE_TESTDATA();
  ASSERT_TRUE(imageio::FreeImageLoaded());
  const auto files = testsupport::CorpusFiles("orientation", {".jpg"});
  ASSERT_EQ(files.size(), 18u);
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    gfx::Bitmap32 source;
    ASSERT_TRUE(imageio::DecodeImageFile(file.string(), source));
    exif::TExifData exif;
    exif.LoadFromGraphic(file.string());
    TProcessSettings settings;
    settings.OrientationBasedOnEXIF = true;
    const int from_exif = core::OrientationTransform(exif, settings);
    // Every transform once, on the first file; the others with their own.
    std::vector<int> transforms = {from_exif};
    if (file == files.front()) transforms = {0, 1, 2, 3, 4, 5, 6};
    for (int transform : transforms) {
      if (transform < 0) continue;
      SCOPED_TRACE(transform);
      EXPECT_LE(OrderDifference(source, transform, 500, 400), 1);
    }
  }
}

TEST_F(ShrinkOrder, LargePhotosWithinOneLevel) {
  REQUIRE_TESTDATA();
  const auto files = testsupport::CorpusFiles("large", {".jpg"});
  ASSERT_GE(files.size(), 7u);
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    gfx::Bitmap32 source;
    ASSERT_TRUE(imageio::DecodeImageFile(file.string(), source));
    for (int transform : {5}) {
      SCOPED_TRACE(transform);
      EXPECT_LE(OrderDifference(source, transform, 1600, 1200), 1);
    }
  }
}

// ---- whole jobs ----

std::optional<core::TProcessResult> RunJob(const TProcessSettings& settings,
                                           const std::string& input, const std::string& output) {
  core::TProcessItem job;
  job.InputFileName = input;
  job.OutputFileName = output;
  core::TJobContext context;
  context.Post = [](core::TMessageType) {};
  context.Terminated = [] { return false; };
  return core::RunPipelineJob(settings, job, context);
}

TProcessSettings StandardJob(core::TOutputFormat format) {
  TProcessSettings settings;
  settings.Resize = true;
  settings.ResizeWidth = 1600;
  settings.ResizeHeight = 1200;
  settings.ResizeResamplerIndex = kLanczos;
  settings.ChangeOrientation = true;
  settings.OrientationBasedOnEXIF = true;
  settings.OutputFormat = format;
  settings.OutputFlags = format == core::ofJPEG ? 90 : 0;
  return settings;
}

double Psnr(const gfx::Bitmap32& a, const gfx::Bitmap32& b) {
  double squares = 0;
  for (size_t i = 0; i < a.PixelCount(); ++i) {
    for (int shift = 0; shift < 24; shift += 8) {
      const double d =
          double((a.Bits()[i] >> shift) & 0xFF) - double((b.Bits()[i] >> shift) & 0xFF);
      squares += d * d;
    }
  }
  const double mse = squares / (3.0 * static_cast<double>(a.PixelCount()));
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// The fast mode's pictures (written losslessly) against the full-size path's: the same size and
// at least 40 dB for every large photo, at the standard job's box (1/2), a middle one and a small
// one where the 1/8 scale is used.
TEST_F(ShrinkOrder, FastModeStaysWithinFortyDecibels) {
  REQUIRE_TESTDATA();
  testsupport::ScratchDir dir;
  const auto files = testsupport::CorpusFiles("large", {".jpg"});
  ASSERT_GE(files.size(), 7u);
  std::printf("%-40s %9s %6s %9s\n", "photo", "box", "scale", "PSNR dB");
  for (const fs::path& file : files) {
    for (const auto& [box_width, box_height] :
         {std::pair{1600, 1200}, std::pair{800, 600}, std::pair{320, 240}}) {
      SCOPED_TRACE(file.filename().string() + " " + std::to_string(box_width));
      TProcessSettings settings = StandardJob(core::ofBMP);
      settings.ResizeWidth = box_width;
      settings.ResizeHeight = box_height;
      const fs::path full = dir / "full.bmp";
      const fs::path fast = dir / "fast.bmp";
      auto result = RunJob(settings, file.string(), full.string());
      ASSERT_TRUE(result && result->Success == core::psOk) << (result ? result->Message : "");
      settings.FastJPEGDecoding = true;
      result = RunJob(settings, file.string(), fast.string());
      ASSERT_TRUE(result && result->Success == core::psOk) << (result ? result->Message : "");
      gfx::Bitmap32 a;
      gfx::Bitmap32 b;
      ASSERT_TRUE(imageio::DecodeImageFile(full.string(), a));
      ASSERT_TRUE(imageio::DecodeImageFile(fast.string(), b));
      ASSERT_EQ(a.Width(), b.Width());
      ASSERT_EQ(a.Height(), b.Height());
      const double psnr = Psnr(a, b);
      const imageio::TDecodeResult scaled =
          imageio::DecodeImageFileScaled(file.string(), b, [](int, int) { return 8; });
      ASSERT_TRUE(scaled) << scaled.error;
      const int width = scaled.full_width;
      const int height = scaled.full_height;
      exif::TExifData exif;
      exif.LoadFromGraphic(file.string());
      const int transform = core::OrientationTransform(exif, settings);
      const int scale = core::FastJpegDenominator(
          width, height,
          core::ShrinkBeforeTurnSize(width, height, transform, box_width, box_height));
      std::printf("%-40s %4dx%-4d %4s%d %9.2f\n", file.filename().string().c_str(), box_width,
                  box_height, "1/", scale, psnr);
      EXPECT_GE(psnr, 40.0);
    }
  }
}

// Whole jobs on the orientation files (losslessly written) against turning first then
// shrinking: the same size and every channel within one level.
TEST_F(ShrinkOrder, JobsTurnAfterShrinkingWithinOneLevel) {
  REQUIRE_TESTDATA();
  testsupport::ScratchDir dir;
  const auto files = testsupport::CorpusFiles("orientation", {".jpg"});
  ASSERT_EQ(files.size(), 18u);
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    TProcessSettings settings = StandardJob(core::ofBMP);
    settings.ResizeWidth = 600;
    settings.ResizeHeight = 450;
    const fs::path output = dir / "out.bmp";
    const auto result = RunJob(settings, file.string(), output.string());
    ASSERT_TRUE(result && result->Success == core::psOk) << (result ? result->Message : "");
    gfx::Bitmap32 job;
    ASSERT_TRUE(imageio::DecodeImageFile(output.string(), job));

    gfx::Bitmap32 expected;
    ASSERT_TRUE(imageio::DecodeImageFile(file.string(), expected));
    exif::TExifData exif;
    exif.LoadFromGraphic(file.string());
    gfx::ApplyTransform(expected, core::OrientationTransform(exif, settings));
    gfx::Bitmap32 scratch;
    const gfx::Bitmap32& shrunk = core::ResizeInto(expected, scratch, 600, 450, kLanczos);
    ASSERT_EQ(job.Width(), shrunk.Width());
    ASSERT_EQ(job.Height(), shrunk.Height());
    EXPECT_LE(MaxChannelDifference(job, shrunk), 1);
  }
}

// Fast mode where it does not apply gives the full-size path's bytes: a shrink by less than
// half (1/2 would leave less than the target), a PNG input.
TEST_F(ShrinkOrder, FastModeChangesNothingWhereItDoesNotApply) {
  REQUIRE_TESTDATA();
  testsupport::ScratchDir dir;
  for (const char* name :
       {"orientation/Landscape_6.jpg", "other-formats/png-rgba_transparent.png"}) {
    SCOPED_TRACE(name);
    const fs::path input = testsupport::TestFile(name);
    TProcessSettings settings = StandardJob(core::ofJPEG);
    settings.ResizeWidth = 1000;  // Landscape_6 (1800 x 1200, turned) shrinks by 1.8
    settings.ResizeHeight = 1000;
    ASSERT_TRUE(RunJob(settings, input.string(), (dir / "full.jpg").string()));
    settings.FastJPEGDecoding = true;
    ASSERT_TRUE(RunJob(settings, input.string(), (dir / "fast.jpg").string()));
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "full.jpg"),
              testsupport::ReadFileBytes(dir / "fast.jpg"));
  }
}

// The default path's output, byte for byte, does not depend on which codec decodes and encodes
// the JPEG: the direct one or FreeImage's.
TEST_F(ShrinkOrder, DefaultPathGivesFreeImagesBytes) {
  REQUIRE_TESTDATA();
  testsupport::ScratchDir dir;
  for (const char* name : {"large/canon-eos-5d-mark-iii_K6A7942.jpg", "orientation/Portrait_8.jpg",
                           "gps/htc-desire.jpg"}) {
    SCOPED_TRACE(name);
    const fs::path input = testsupport::TestFile(name);
    TProcessSettings settings = StandardJob(core::ofJPEG);
    ASSERT_TRUE(RunJob(settings, input.string(), (dir / "direct.jpg").string()));
    imageio::SetDirectJpegCodec(false);
    const auto result = RunJob(settings, input.string(), (dir / "freeimage.jpg").string());
    imageio::SetDirectJpegCodec(true);
    ASSERT_TRUE(result && result->Success == core::psOk);
    const auto bytes = testsupport::ReadFileBytes(dir / "direct.jpg");
    EXPECT_GT(bytes.size(), 1000u);
    EXPECT_EQ(bytes, testsupport::ReadFileBytes(dir / "freeimage.jpg"));
  }
}

}  // namespace
