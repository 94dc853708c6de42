// Outputs judged as a viewer shows them (after their own orientation tag): the shape of the
// source as displayed, the box, and a watermark upright in its corner, for every Exif
// orientation, with "Change orientation" on and off; and the preview showing the same pixels.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/image_list.h"
#include "core/orientation_plan.h"
#include "core/pipeline.h"
#include "core/preview.h"
#include "core/resize.h"
#include "exif/exif_data.h"
#include "gfx/bitmap32.h"
#include "gfx/kernels.h"
#include "gfx/transform.h"
#include "imageio/freeimage_guard.h"
#include "imageio/freeimage_loader.h"
#include "tests/support/testdata.h"

namespace fs = std::filesystem;

namespace {

using core::TPictureSize;
using core::TProcessSettings;

// ---- the plan alone ----

TEST(PlanOrientation, WhoTurnsThePicture) {
  struct Case {
    const char* name;
    bool change, by_exif, manual;
    int manual_value, exif_orientation;
    bool keeps_tag;
    core::TOrientationPlan expected;
  };
  const Case cases[] = {
      {"off, JPEG keeps the tag", false, true, false, 0, 6, true, {-1, 4, false}},
      {"off, JPEG, upright", false, true, false, 0, 1, true, {-1, -1, false}},
      {"off, no Exif", false, true, false, 0, 0, true, {-1, -1, false}},
      {"off, PNG turns the pixels", false, true, false, 0, 6, false, {4, -1, true}},
      {"off, PNG, upright", false, true, false, 0, 1, false, {-1, -1, false}},
      {"by Exif", true, true, false, 0, 8, true, {6, -1, true}},
      {"by Exif, upright still drops the tag", true, true, false, 0, 1, true, {-1, -1, true}},
      {"manual wins over Exif", true, false, true, 1, 6, true, {1, -1, true}},
      {"manual, out of range", true, false, true, 9, 6, true, {-1, -1, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TProcessSettings settings;
    settings.ChangeOrientation = c.change;
    settings.OrientationBasedOnEXIF = c.by_exif;
    settings.OrientationManually = c.manual;
    settings.OrientationValue = c.manual_value;
    EXPECT_EQ(core::PlanOrientation(c.exif_orientation, settings, c.keeps_tag), c.expected);
  }
}

TEST(PlannedShrinkSize, TheBoxFitsThePictureAsDisplayed) {
  struct Case {
    int width, height, turn, display, box_w, box_h;
    TPictureSize expected;  // before the turn
  };
  const Case cases[] = {
      // A 600 × 450 stored picture shown turned already fits 1600 × 1200: never squeezed.
      {600, 450, 4, -1, 1600, 1200, {600, 450}},
      {600, 450, -1, 4, 1600, 1200, {600, 450}},
      // A phone photo stored sideways: displayed 3024 × 4032, fitted as 900 × 1200.
      {4032, 3024, -1, 4, 1600, 1200, {1200, 900}},
      {4032, 3024, 4, -1, 1600, 1200, {1200, 900}},
      {4032, 3024, -1, 4, 5000, 5000, {4032, 3024}},
      {4032, 3024, -1, -1, 1600, 1200, {1600, 1200}},
      {4032, 3024, -1, 1, 1600, 1200, {1600, 1200}},  // upside down: sides stay
  };
  for (const Case& c : cases) {
    TProcessSettings settings;
    settings.Resize = true;
    settings.ResizeWidth = c.box_w;
    settings.ResizeHeight = c.box_h;
    core::TOrientationPlan plan;
    plan.Turn = c.turn;
    plan.Display = c.display;
    EXPECT_EQ(core::PlannedShrinkSize(c.width, c.height, plan, settings), c.expected)
        << c.width << "x" << c.height << " turn " << c.turn << " display " << c.display;
  }
  TProcessSettings no_resize;
  EXPECT_EQ(core::PlannedShrinkSize(600, 450, core::TOrientationPlan{4, -1, true}, no_resize),
            (TPictureSize{600, 450}));
}

// ---- real photos through the batch and the preview ----

// The picture a viewer shows: decoded, then turned by the file's own orientation tag.
gfx::Bitmap32 Displayed(const fs::path& file) {
  gfx::Bitmap32 bitmap;
  EXPECT_TRUE(imageio::DecodeImageFile(file.string(), bitmap).ok) << file;
  gfx::ApplyTransform(bitmap,
                      gfx::TransformForExifOrientation(exif::ReadMainOrientation(file.string())));
  return bitmap;
}

int Channel(gfx::Color32 c, int shift) {
  return static_cast<int>((c >> shift) & 0xFF);
}

// The largest difference of one colour channel between two pictures of the same size.
int MaxChannelDifference(const gfx::Bitmap32& a, const gfx::Bitmap32& b) {
  int worst = 0;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      for (int shift : {0, 8, 16})
        worst = std::max(worst,
                         std::abs(Channel(a.Pixel(x, y), shift) - Channel(b.Pixel(x, y), shift)));
  return worst;
}

struct Box {
  int left = 0, top = 0, right = -1, bottom = -1;  // inclusive; empty while right < left
  bool Empty() const { return right < left; }
};

// Where two pictures of the same size differ strongly (the watermark on one of them).
Box DifferenceBox(const gfx::Bitmap32& a, const gfx::Bitmap32& b) {
  Box box{a.Width(), a.Height(), -1, -1};
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x) {
      int sum = 0;
      for (int shift : {0, 8, 16})
        sum += std::abs(Channel(a.Pixel(x, y), shift) - Channel(b.Pixel(x, y), shift));
      if (sum < 150) continue;
      box.left = std::min(box.left, x);
      box.top = std::min(box.top, y);
      box.right = std::max(box.right, x);
      box.bottom = std::max(box.bottom, y);
    }
  return box;
}

// Mean absolute difference per channel inside `box` of two pictures of the same size.
double MeanDifference(const gfx::Bitmap32& a, const gfx::Bitmap32& b, const Box& box) {
  double sum = 0;
  long count = 0;
  for (int y = box.top; y <= box.bottom; ++y)
    for (int x = box.left; x <= box.right; ++x)
      for (int shift : {0, 8, 16}) {
        sum += std::abs(Channel(a.Pixel(x, y), shift) - Channel(b.Pixel(x, y), shift));
        ++count;
      }
  return count ? sum / static_cast<double>(count) : 0;
}

class DisplayedOutput : public ::testing::Test {
 public:
  void SetUp() override { ASSERT_TRUE(imageio::LoadFreeImage()); }
  void TearDown() override { imageio::UnloadFreeImage(); }

  // Runs one job; the output's path, or nothing when it failed.
  std::optional<fs::path> Process(const TProcessSettings& settings, const fs::path& input,
                                  const std::string& name) {
    core::TProcessItem job;
    job.InputFileName = input.string();
    job.OutputFileName = (dir_ / name).string();
    core::TJobContext context;
    context.Post = [](core::TMessageType) {};
    context.Terminated = [] { return false; };
    const std::optional<core::TProcessResult> result = core::RunPipelineJob(settings, job, context);
    EXPECT_TRUE(result && result->Success == core::psOk)
        << input << " -> " << name << ": " << (result ? result->Message : "cancelled");
    if (!result || result->Success != core::psOk) return std::nullopt;
    return fs::path(job.OutputFileName);
  }

  void ClearOutputs() {
    fs::remove_all(dir_.path());
    fs::create_directories(dir_.path());
  }

 protected:
  testsupport::ScratchDir dir_;
};

struct BoxCase {
  const char* name;
  int width, height;  // 0 × 0: no resize
};

// Every Exif orientation of one photo (`kind` "Landscape" or "Portrait"), each box, with
// "Change orientation" off and on, into JPEG (keeps the tag), TIFF (keeps it, lossless) and BMP
// (cannot keep it), with and without a text watermark at the bottom right.
void CheckEveryOrientation(DisplayedOutput& test, const char* kind) {
  // Against the photos' displayed sides 1800 × 1200 (or 1200 × 1800).
  const BoxCase boxes[] = {
      {"no resize", 0, 0},
      {"smaller", 900, 900},
      {"larger", 4000, 4000},
      {"between the sides", 1500, 1500},
  };
  TProcessSettings base;
  base.ResizeResamplerIndex = 0;  // the kernel plays no part here; the cheapest one
  base.WatermarkAlpha = 255;
  base.ApplyWaterMarkText = true;
  base.WaterMarkText = "Quillmark";
  base.WatermarkFont.Name = "DejaVu Sans";
  base.WatermarkFont.Size = 40;
  base.WatermarkFont.Color = 0xFF00FF;  // magenta stands out on the photos' dark corner
  base.WatermarkPosition = core::wpBottomRight;

  {
    const bool landscape = std::string(kind) == "Landscape";
    const int shown_w = landscape ? 1800 : 1200;
    const int shown_h = landscape ? 1200 : 1800;
    for (const BoxCase& box : boxes) {
      for (const bool change : {false, true}) {
        TProcessSettings settings = base;
        settings.Resize = box.width > 0;
        settings.ResizeWidth = box.width;
        settings.ResizeHeight = box.height;
        settings.ChangeOrientation = change;
        settings.OrientationBasedOnEXIF = true;
        const TPictureSize expected =
            settings.Resize ? core::ResizedSize(shown_w, shown_h, box.width, box.height)
                            : TPictureSize{shown_w, shown_h};
        // The watermark of orientation 1 is the one every other orientation must match.
        std::optional<gfx::Bitmap32> reference;
        Box reference_box;
        for (int n = 1; n <= 8; n = n == 1 ? 0 : (n == 0 ? 2 : n + 1)) {
          const fs::path input = testsupport::TestFile("orientation/" + std::string(kind) + "_" +
                                                       std::to_string(n) + ".jpg");
          SCOPED_TRACE(input.filename().string() + ", box " + box.name + ", orientation " +
                       (change ? "by Exif" : "off"));
          TProcessSettings plain = settings;
          plain.Watermark = false;
          TProcessSettings marked = settings;
          marked.Watermark = true;
          // The preview of the same row must show the pixels of the lossless outputs.
          core::TOrientationChoice choice;
          choice.ChangeOrientation = change;
          choice.ByExif = true;
          core::TPreviewArguments arguments = core::WatermarkPreviewArguments(choice);
          arguments.Geometry = core::wgBatch;
          const core::TPreview preview = core::ComposePreview(input.string(), marked, arguments);
          ASSERT_TRUE(preview.Decoded) << preview.Error;
          for (const core::TOutputFormat format : {core::ofJPEG, core::ofTIFF, core::ofBMP}) {
            SCOPED_TRACE(core::OutputExtension(format));
            plain.OutputFormat = marked.OutputFormat = format;
            plain.OutputFlags = marked.OutputFlags = format == core::ofJPEG ? 95 : 0;
            const std::string stem = std::string(kind) + std::to_string(n);
            const auto marked_out =
                test.Process(marked, input, stem + "-marked" + core::OutputExtension(format));
            ASSERT_TRUE(marked_out);
            const gfx::Bitmap32 shown = Displayed(*marked_out);
            EXPECT_LE(std::abs(shown.Width() - expected.Width), 1);
            EXPECT_LE(std::abs(shown.Height() - expected.Height), 1);
            if (settings.Resize) {
              EXPECT_LE(shown.Width(), box.width);
              EXPECT_LE(shown.Height(), box.height);
            }
            ASSERT_EQ(preview.Bitmap.Width(), shown.Width());
            ASSERT_EQ(preview.Bitmap.Height(), shown.Height());
            if (format != core::ofJPEG) {
              EXPECT_LE(MaxChannelDifference(preview.Bitmap, shown), 1);
              continue;
            }

            // The JPEG without the watermark tells where the watermark went.
            const auto plain_out =
                test.Process(plain, input, stem + "-plain" + core::OutputExtension(format));
            ASSERT_TRUE(plain_out);
            const gfx::Bitmap32 shown_plain = Displayed(*plain_out);
            ASSERT_EQ(shown_plain.Width(), shown.Width());
            ASSERT_EQ(shown_plain.Height(), shown.Height());
            const Box mark = DifferenceBox(shown, shown_plain);
            ASSERT_FALSE(mark.Empty());
            // In the bottom-right corner, a line of text wider than it is tall.
            EXPECT_GT(mark.left, shown.Width() / 2);
            EXPECT_GT(mark.top, shown.Height() / 2);
            EXPECT_GE(mark.right, shown.Width() - 12);
            EXPECT_GE(mark.bottom, shown.Height() - 12);
            EXPECT_GT(mark.right - mark.left, 2 * (mark.bottom - mark.top));
            // And reading as on the upright photo: not mirrored, not upside down.
            if (!reference) {
              reference = Displayed(*marked_out);
              reference_box = mark;
              continue;
            }
            EXPECT_LE(std::abs(mark.left - reference_box.left), 2);
            EXPECT_LE(std::abs(mark.top - reference_box.top), 2);
            EXPECT_LE(std::abs(mark.right - reference_box.right), 2);
            EXPECT_LE(std::abs(mark.bottom - reference_box.bottom), 2);
            EXPECT_LT(MeanDifference(shown, *reference, reference_box), 12.0);
          }
          test.ClearOutputs();
        }
      }
    }
  }
}

TEST_F(DisplayedOutput, LandscapePhotoInEveryOrientation) {
  REQUIRE_TESTDATA();
  CheckEveryOrientation(*this, "Landscape");
}

TEST_F(DisplayedOutput, PortraitPhotoInEveryOrientation) {
  REQUIRE_TESTDATA();
  CheckEveryOrientation(*this, "Portrait");
}

// A camera photo stored sideways, with the defaults plus a text watermark: the box limits the
// displayed sides and the watermark reads upright in the displayed bottom-right corner.
TEST_F(DisplayedOutput, CameraPhotoStoredSideways) {
  REQUIRE_TESTDATA();
  const fs::path input = testsupport::TestFile("large/canon-powershot-sx150is_IMG_1040.jpg");
  ASSERT_EQ(exif::ReadMainOrientation(input.string()), 6);
  TProcessSettings settings;
  settings.OutputFormat = core::ofJPEG;
  settings.OutputFlags = 90;
  settings.ResizeResamplerIndex = gfx::kLanczosKernelIndex;
  settings.WatermarkAlpha = 255;
  settings.Watermark = true;
  settings.ApplyWaterMarkText = true;
  settings.WaterMarkText = "Quillmark";
  settings.WatermarkFont.Name = "DejaVu Sans";
  settings.WatermarkFont.Size = 60;
  settings.WatermarkFont.Color = 0xFF00FF;
  settings.WatermarkPosition = core::wpBottomRight;
  struct Case {
    int box_w, box_h;
    TPictureSize shown;
  };
  for (const Case& c : {Case{1600, 1200, {900, 1200}}, Case{5000, 5000, {3240, 4320}}}) {
    SCOPED_TRACE(std::to_string(c.box_w) + "x" + std::to_string(c.box_h));
    settings.Resize = true;
    settings.ResizeWidth = c.box_w;
    settings.ResizeHeight = c.box_h;
    const auto out = Process(settings, input, "camera.jpg");
    ASSERT_TRUE(out);
    // The tag travels, and the pixels stay as stored: a viewer turns them.
    EXPECT_EQ(exif::ReadMainOrientation(out->string()), 6);
    const gfx::Bitmap32 shown = Displayed(*out);
    EXPECT_EQ(shown.Width(), c.shown.Width);
    EXPECT_EQ(shown.Height(), c.shown.Height);
    TProcessSettings plain = settings;
    plain.Watermark = false;
    const auto plain_out = Process(plain, input, "camera-plain.jpg");
    ASSERT_TRUE(plain_out);
    const Box mark = DifferenceBox(shown, Displayed(*plain_out));
    ASSERT_FALSE(mark.Empty());
    EXPECT_GT(mark.left, shown.Width() / 2);
    EXPECT_GT(mark.top, shown.Height() / 2);
    EXPECT_GE(mark.right, shown.Width() - shown.Width() / 40);
    EXPECT_GE(mark.bottom, shown.Height() - shown.Height() / 40);
    EXPECT_GT(mark.right - mark.left, 2 * (mark.bottom - mark.top));
  }
}

}  // namespace
