/*
 * Tests Resample and StretchDraw for every registered kernel. The tests check that constant images
 * stay constant and that 3× enlargement hits the source nodes exactly. Unchanged sizes or axes are
 * copied unfiltered. Transparent pixels must not tint visible ones. A clipped drawing must equal
 * the same part of the full one. The SIMD paths and threaded bands must agree with the scalar
 * single-threaded result, and a final test compares against Pillow's resize on a real photo.
 * Random inputs come from fixed seeds, so each run sees the same pixels.
 */
#include "gfx/resample.h"

#include <cmath>
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "tests/support/testdata.h"

namespace {

using gfx::Bitmap32;
using gfx::Color32;

// A seeded mt19937 makes the bitmap repeat exactly from run to run. When opaque is set, the top
// byte, which holds alpha, is forced to 0xFF.
Bitmap32 RandomBitmap(int w, int h, uint32_t seed, bool opaque) {
  Bitmap32 b(w, h);
  std::mt19937 rng(seed);
  for (size_t i = 0; i < b.PixelCount(); ++i) {
    Color32 c = rng();
    if (opaque) c |= 0xFF000000u;
    b.Bits()[i] = c;
  }
  return b;
}

// Looks at all four bytes, alpha included, and returns the largest absolute difference between
// matching bytes.
int MaxChannelDiff(Color32 a, Color32 b) {
  int diff = 0;
  for (int shift = 0; shift < 32; shift += 8)
    diff = std::max(diff, std::abs(static_cast<int>((a >> shift) & 0xFF) -
                                   static_cast<int>((b >> shift) & 0xFF)));
  return diff;
}

struct Ratio {
  int sw, sh, dw, dh;
};
// Covers shrinking, enlarging, one-pixel sources and targets, and 999×1 to 10×1, where the height
// does not change.
const Ratio kRatios[] = {
    {360, 240, 100, 67},  // 3.6× down
    {64, 48, 32, 24},     // 2× down
    {30, 20, 51, 34},     // 1.7× up
    {17, 9, 51, 27},      // 3× up
    {1, 1, 5, 3},        {5, 3, 1, 1}, {999, 1, 10, 1},
};

TEST(Resample, EveryKernelKeepsAConstantImageConstant) {
  // The second colour has alpha 77, so normalisation is checked on translucent pixels too.
  const Color32 colours[] = {gfx::MakeColor32(200, 30, 90), gfx::MakeColor32(10, 250, 128, 77)};
  for (int k = 0; k < gfx::KernelCount(); ++k) {
    auto kernel = gfx::CreateKernel(k);
    for (const Ratio& r : kRatios) {
      for (Color32 colour : colours) {
        Bitmap32 src(r.sw, r.sh);
        src.Clear(colour);
        const Bitmap32 out = gfx::Resample(src, r.dw, r.dh, *kernel);
        ASSERT_EQ(out.Width(), r.dw);
        ASSERT_EQ(out.Height(), r.dh);
        int worst = 0;
        for (size_t i = 0; i < out.PixelCount(); ++i)
          worst = std::max(worst, MaxChannelDiff(out.Bits()[i], colour));
        // One level of tolerance allows for rounding; normalised weights should otherwise give
        // back the constant exactly.
        EXPECT_LE(worst, 1) << kernel->ClassName() << " " << r.sw << "x" << r.sh << " -> " << r.dw
                            << "x" << r.dh << " colour " << std::hex << colour;
      }
    }
  }
}

// Enlarging 3×: output pixel 3m+1 has its centre on source pixel m.
TEST(Resample, InterpolatingKernelsPassThroughTheirNodes) {
  const Bitmap32 src = RandomBitmap(23, 11, 7, true);
  for (int k = 0; k < gfx::KernelCount(); ++k) {
    auto kernel = gfx::CreateKernel(k);
    const std::string name = kernel->ClassName();
    if (name == "TSplineKernel" || name == "TMitchellKernel") continue;
    // 23×11 to 69×33 is exactly 3×. The centre of output pixel 3m+1 maps to (3m + 1.5)/3 − 0.5 = m
    // in source coordinates, so an interpolating kernel's weights there are 1 and 0 and the copy
    // must be exact.
    const Bitmap32 out = gfx::Resample(src, 69, 33, *kernel);
    int worst = 0;
    for (int y = 0; y < src.Height(); ++y)
      for (int x = 0; x < src.Width(); ++x)
        worst = std::max(worst, MaxChannelDiff(out.Pixel(3 * x + 1, 3 * y + 1), src.Pixel(x, y)));
    EXPECT_EQ(worst, 0) << name;
  }
}

TEST(Resample, SameSizeCopiesAndEmptyInputsDoNothing) {
  const Bitmap32 src = RandomBitmap(31, 17, 3, false);
  gfx::SplineKernel blurry;
  const Bitmap32 same = gfx::Resample(src, 31, 17, blurry);
  ASSERT_EQ(same.PixelCount(), src.PixelCount());
  // The spline would blur even at scale 1, so bit-equality shows that an unchanged size is copied
  // without filtering.
  EXPECT_EQ(std::memcmp(same.Bits(), src.Bits(), src.PixelCount() * 4), 0);
  EXPECT_TRUE(gfx::Resample(Bitmap32(), 10, 10, blurry).Empty());
  // A zero target width gives an empty result instead of a division by zero.
  EXPECT_TRUE(gfx::Resample(src, 0, 10, blurry).Empty());
}

// Only one axis changes: the other is copied, even with a smoothing kernel.
TEST(Resample, UnchangedAxisIsNotFiltered) {
  Bitmap32 src(8, 2);
  for (int x = 0; x < 8; ++x) {
    src.Pixel(x, 0) = gfx::MakeColor32(255, 255, 255);
    src.Pixel(x, 1) = gfx::MakeColor32(0, 0, 0);
  }
  gfx::SplineKernel spline;
  // Height stays 2, so rows are copied as they are. A spline filter applied vertically would mix
  // the white and black rows into grey.
  const Bitmap32 out = gfx::Resample(src, 4, 2, spline);
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(out.Pixel(x, 0), gfx::MakeColor32(255, 255, 255));
    EXPECT_EQ(out.Pixel(x, 1), gfx::MakeColor32(0, 0, 0));
  }
}

TEST(Resample, TransparentSurroundLendsNoColour) {
  // An opaque red disc on transparent black: every visible output pixel must stay pure red.
  Bitmap32 src(120, 90);
  src.Clear(0x00000000u);
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 120; ++x)
      if ((x - 60) * (x - 60) + (y - 45) * (y - 45) < 30 * 30)
        src.Pixel(x, y) = gfx::MakeColor32(255, 0, 0);
  // Lanczos, with negative lobes, and kernels 1 and 3 are used, each for shrinking (37×28) and
  // enlarging (250×180).
  for (int k : {gfx::kLanczosKernelIndex, 1, 3}) {
    auto kernel = gfx::CreateKernel(k);
    for (auto [w, h] : {std::pair{37, 28}, std::pair{250, 180}}) {
      const Bitmap32 out = gfx::Resample(src, w, h, *kernel);
      int visible = 0;
      for (size_t i = 0; i < out.PixelCount(); ++i) {
        const Color32 c = out.Bits()[i];
        if (gfx::AlphaOf(c) == 0) continue;
        ++visible;
        // Edge pixels mix red with transparent black. Only weighting colour by alpha keeps their
        // visible colour pure red instead of darkened.
        EXPECT_GE(gfx::RedOf(c), 254) << kernel->ClassName() << " pixel " << i;
        EXPECT_LE(gfx::GreenOf(c), 1);
        EXPECT_LE(gfx::BlueOf(c), 1);
      }
      EXPECT_GT(visible, 0);
    }
  }
}

TEST(Resample, ClippedRectangleMatchesTheFullDrawing) {
  const Bitmap32 src = RandomBitmap(90, 70, 11, false);
  gfx::LanczosKernel lanczos;
  const Bitmap32 full = gfx::Resample(src, 40, 30, lanczos);
  Bitmap32 dst(30, 25);
  dst.Clear(0xDEADBEEFu);
  // Rect holds left, top, right and bottom with right and bottom exclusive, so {-15, -10, 25, 20}
  // is 40×30, the size of full, shifted so that full's (15, 10) lands on dst's (0, 0).
  gfx::StretchDraw(dst, gfx::Rect{-15, -10, 25, 20}, src, lanczos);
  for (int y = 0; y < dst.Height(); ++y) {
    for (int x = 0; x < dst.Width(); ++x) {
      if (x < 25 && y < 20)
        ASSERT_EQ(dst.Pixel(x, y), full.Pixel(x + 15, y + 10)) << x << "," << y;
      else
        ASSERT_EQ(dst.Pixel(x, y), 0xDEADBEEFu) << "outside the rectangle " << x << "," << y;
    }
  }
  // Entirely outside, or an empty rectangle: nothing happens.
  gfx::StretchDraw(dst, gfx::Rect{100, 100, 140, 130}, src, lanczos);
  // The first rectangle lies outside the 30×25 bitmap and the second has zero width; neither may
  // write anything.
  gfx::StretchDraw(dst, gfx::Rect{5, 5, 5, 20}, src, lanczos);
  EXPECT_EQ(dst.Pixel(29, 24), 0xDEADBEEFu);
}

TEST(Resample, VectorPathsAgreeWithTheScalarReference) {
  const gfx::SimdPath paths[] = {gfx::SimdPath::kSse2, gfx::SimdPath::kAvx2};
  bool any = false;
  for (gfx::SimdPath path : paths) {
    if (!gfx::SimdPathSupported(path)) continue;
    any = true;
    for (bool opaque : {true, false}) {
      const Bitmap32 src = RandomBitmap(203, 151, opaque ? 5 : 6, opaque);
      for (int k = 0; k < gfx::KernelCount(); ++k) {
        auto kernel = gfx::CreateKernel(k);
        // 7×300 shrinks one axis and enlarges the other, and 411×160 has a width that is not a
        // multiple of any common vector width.
        for (auto [w, h] : {std::pair{57, 43}, std::pair{411, 160}, std::pair{7, 300}}) {
          gfx::ResampleOptions scalar;
          scalar.path = gfx::SimdPath::kScalar;
          gfx::ResampleOptions vector;
          vector.path = path;
          const Bitmap32 a = gfx::Resample(src, w, h, *kernel, scalar);
          const Bitmap32 b = gfx::Resample(src, w, h, *kernel, vector);
          int worst = 0;
          size_t differing = 0;
          for (size_t i = 0; i < a.PixelCount(); ++i) {
            const int d = MaxChannelDiff(a.Bits()[i], b.Bits()[i]);
            worst = std::max(worst, d);
            differing += d != 0;
          }
          EXPECT_LE(worst, 1) << gfx::SimdPathName(path) << " " << kernel->ClassName();
          // Vector rounding may differ by one level on at most 1% of the pixels, plus one pixel.
          EXPECT_LE(differing, a.PixelCount() / 100 + 1)
              << gfx::SimdPathName(path) << " " << kernel->ClassName();
        }
      }
    }
  }
  // The skip comes after the loop, so any supported path is still fully checked.
  if (!any) GTEST_SKIP() << "no vector path on this processor";
}

TEST(Resample, ThreadedBandsGiveTheSameResult) {
  const Bitmap32 src = RandomBitmap(640, 480, 9, true);
  gfx::LanczosKernel lanczos;
  const Bitmap32 one = gfx::Resample(src, 213, 160, lanczos);
  gfx::ResampleOptions options;
  options.threads = 4;
  const Bitmap32 four = gfx::Resample(src, 213, 160, lanczos, options);
  ASSERT_EQ(one.PixelCount(), four.PixelCount());
  // Splitting the work into four bands must not change a single byte.
  EXPECT_EQ(std::memcmp(one.Bits(), four.Bits(), one.PixelCount() * 4), 0);
}

// ----------------------------------------------------------------- against Pillow ----

double PsnrRgb(const Bitmap32& a, const Bitmap32& b) {
  double se = 0;
  for (size_t i = 0; i < a.PixelCount(); ++i) {
    for (int shift = 0; shift < 24; shift += 8) {
      const double d = static_cast<double>((a.Bits()[i] >> shift) & 0xFF) -
                       static_cast<double>((b.Bits()[i] >> shift) & 0xFF);
      se += d * d;
    }
  }
  const double mse = se / (static_cast<double>(a.PixelCount()) * 3);
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

Bitmap32 ReadRaw(const std::filesystem::path& file, int w, int h) {
  const auto bytes = testsupport::ReadFileBytes(file);
  Bitmap32 b;
  // A file of the wrong length gives an empty bitmap, which the callers' ASSERT_FALSE then
  // catches.
  if (bytes.size() != static_cast<size_t>(w) * h * 4) return b;
  b.SetSize(w, h);
  std::memcpy(b.Bits(), bytes.data(), bytes.size());
  return b;
}

// Pillow decodes the photo once; both sides resize the same pixels.
TEST(Resample, MatchesPillowOnARealPhoto) {
  REQUIRE_TESTDATA();
  const auto photo = testsupport::TestFile("large/apple-iphone-xr_IMG_3580.jpg");
  if (!std::filesystem::exists(photo)) GTEST_SKIP() << photo << " missing";
  // The photo and a Python with Pillow are both optional, so their absence skips the test instead
  // of failing it.
  if (testsupport::RunCommand("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "/usr/bin/python3 with Pillow is not installed";
  testsupport::ScratchDir dir;
  // The script writes the decoded photo and four resized references as raw bytes in blue, green,
  // red, alpha order with alpha 255, so memcpy can load them straight into a Bitmap32. The new
  // height is h × 1600 / w truncated, and the script prints w, h and that height for sscanf.
  const std::string script = R"(
import sys
from PIL import Image
photo, out = sys.argv[1], sys.argv[2]
im = Image.open(photo).convert('RGB')
w, h = im.size
nh = int(h * 1600 / w)
def bgra(img):
    r, g, b = img.split()
    return Image.merge('RGBA', (b, g, r, Image.new('L', img.size, 255))).tobytes()
open(out + '/src.raw', 'wb').write(bgra(im))
for name, f in (('box', Image.BOX), ('linear', Image.BILINEAR), ('cubic', Image.BICUBIC),
                ('lanczos', Image.LANCZOS)):
    open(out + '/' + name + '.raw', 'wb').write(bgra(im.resize((1600, nh), f)))
print(w, h, nh)
)";
  testsupport::WriteFileBytes(dir / "ref.py",
                              std::vector<unsigned char>(script.begin(), script.end()));
  std::string out;
  // Every path is shell-quoted because the scratch directory and photo path may contain spaces.
  ASSERT_EQ(testsupport::RunCommand("/usr/bin/python3 " +
                                        testsupport::ShellQuote((dir / "ref.py").string()) + " " +
                                        testsupport::ShellQuote(photo.string()) + " " +
                                        testsupport::ShellQuote(dir.path().string()),
                                    &out),
            0);
  int w = 0, h = 0, nh = 0;
  ASSERT_EQ(std::sscanf(out.c_str(), "%d %d %d", &w, &h, &nh), 3) << out;
  const Bitmap32 src = ReadRaw(dir / "src.raw", w, h);
  ASSERT_FALSE(src.Empty());
  const struct {
    const char* reference;
    int kernel;
    double min_psnr;
  } cases[] = {{"lanczos", gfx::kLanczosKernelIndex, 38.0},
               {"box", 0, 38.0},
               {"linear", 1, 38.0},
               {"cubic", 4, 38.0},
               {"cubic", 13, 38.0}};
  for (const auto& c : cases) {
    const Bitmap32 expected = ReadRaw(dir / (std::string(c.reference) + ".raw"), 1600, nh);
    ASSERT_FALSE(expected.Empty());
    auto kernel = gfx::CreateKernel(c.kernel);
    const Bitmap32 ours = gfx::Resample(src, 1600, nh, *kernel);
    const double psnr = PsnrRgb(ours, expected);
    std::printf("  %s vs Pillow %s: %.2f dB\n", kernel->ClassName(), c.reference, psnr);
    EXPECT_GE(psnr, c.min_psnr) << kernel->ClassName();
  }
}

}  // namespace
