/*
 * Checks the kernel registry and the numbers each kernel gives. The registry maps a list index to
 * a display item, a class name and a freshly created kernel, and the tests then probe Filter and
 * Window at nodes, support edges and shifted phases. Interpolating kernels must hit 1 at zero and
 * 0 at other integers, and smoothing kernels must hit their own node values. All kernels must sum
 * to about one over integer shifts.
 */
#include "gfx/kernels.h"

#include <cmath>

#include <gtest/gtest.h>

namespace {

TEST(KernelList, ItemsInRegistrationOrder) {
  const std::vector<std::string> expected = {
      "Box",     "Linear",   "Cosine",   "Spline", "Cubic",   "Mitchell", "Albrecht",
      "Lanczos", "Gaussian", "Blackman", "Hann",   "Hamming", "Sinsh",    "Hermite"};
  // The index of each kernel is its position in this list, so the order is fixed: other code
  // refers to kernels by number, such as kLanczosKernelIndex.
  EXPECT_EQ(gfx::KernelListItems(), expected);
  ASSERT_EQ(gfx::KernelCount(), 14);
  EXPECT_EQ(gfx::KernelClassNames()[7], "TLanczosKernel");
  EXPECT_EQ(gfx::KernelListItems()[gfx::kLanczosKernelIndex], "Lanczos");
  for (int i = 0; i < gfx::KernelCount(); ++i) {
    auto kernel = gfx::CreateKernel(i);
    ASSERT_NE(kernel, nullptr);
    EXPECT_EQ(gfx::KernelClassNames()[i], kernel->ClassName());
  }
}

TEST(KernelList, ItemNameRuleAndLookup) {
  // The item drops a leading "T" and a trailing "Kernel"; a name without the suffix only loses the
  // "T".
  EXPECT_EQ(gfx::KernelListItem("TMitchellKernel"), "Mitchell");
  EXPECT_EQ(gfx::KernelListItem("TSomething"), "Something");
  EXPECT_EQ(gfx::CreateKernel(-1), nullptr);
  EXPECT_EQ(gfx::CreateKernel(14), nullptr);
  // Lookup ignores case but must match an item whole, so "Lanczos3" and the empty string give −1.
  EXPECT_EQ(gfx::FindKernel("lanczos"), 7);
  EXPECT_EQ(gfx::FindKernel("HERMITE"), 13);
  EXPECT_EQ(gfx::FindKernel("Lanczos3"), -1);
  EXPECT_EQ(gfx::FindKernel(""), -1);
}

TEST(Kernels, WidthsOfTheDefaults) {
  const double widths[] = {1, 1, 1, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 2};
  for (int i = 0; i < gfx::KernelCount(); ++i) {
    auto kernel = gfx::CreateKernel(i);
    EXPECT_EQ(kernel->Width(), widths[i]) << kernel->ClassName();
    // Nothing beyond the support.
    EXPECT_EQ(kernel->Filter(kernel->Width()), 0.0) << kernel->ClassName();
    EXPECT_EQ(kernel->Filter(-kernel->Width() - 0.25), 0.0) << kernel->ClassName();
  }
}

TEST(Kernels, InterpolatingKernelsAreOneAtZeroAndZeroAtOtherNodes) {
  for (int i = 0; i < gfx::KernelCount(); ++i) {
    auto kernel = gfx::CreateKernel(i);
    const std::string name = kernel->ClassName();
    // Spline and Mitchell are smoothing kernels, which do not pass through their samples; they are
    // tested separately below.
    if (name == "TSplineKernel" || name == "TMitchellKernel") continue;
    EXPECT_NEAR(kernel->Filter(0.0), 1.0, 1e-12) << name;
    for (int n = 1; n <= 3; ++n) {
      EXPECT_NEAR(kernel->Filter(n), 0.0, 1e-12) << name << " at " << n;
      EXPECT_NEAR(kernel->Filter(-n), 0.0, 1e-12) << name << " at " << -n;
    }
  }
}

TEST(Kernels, SmoothingKernelsAtTheirNodes) {
  gfx::SplineKernel spline;
  // For the cubic B-spline, the weights at a node are 2/3 + 2 × 1/6 = 1.
  EXPECT_NEAR(spline.Filter(0), 2.0 / 3.0, 1e-12);
  EXPECT_NEAR(spline.Filter(1), 1.0 / 6.0, 1e-12);
  gfx::MitchellKernel mitchell;  // B = C = 1/3
  // With B = 1/3, Mitchell gives (6 − 2B)/6 = 8/9 at 0 and B/6 = 1/18 at ±1, again summing to 8/9
  // + 2/18 = 1.
  EXPECT_NEAR(mitchell.Filter(0), 8.0 / 9.0, 1e-12);
  EXPECT_NEAR(mitchell.Filter(1), 1.0 / 18.0, 1e-12);
}

// Sum over integer shifts: exactly 1 for the piecewise kernels, close to 1 for windowed sincs
// (the seven-term Albrecht window tapers hardest). The resampler normalises either way.
TEST(Kernels, PartitionOfUnity) {
  for (int i = 0; i < gfx::KernelCount(); ++i) {
    auto kernel = gfx::CreateKernel(i);
    const std::string name = kernel->ClassName();
    const bool exact = name != "TLanczosKernel" && name != "TAlbrechtKernel" &&
                       name != "TGaussianKernel" && name != "TBlackmanKernel" &&
                       name != "THannKernel" && name != "THammingKernel" && name != "TSinshKernel";
    // There are ten phases, 0.05 to 0.95, none on a node. Shifts −4..4 cover every support of
    // radius 3 or less at any of these phases.
    for (double phase = 0.05; phase < 1.0; phase += 0.1) {
      double sum = 0;
      for (int n = -4; n <= 4; ++n)
        sum += kernel->Filter(phase + n);
      EXPECT_NEAR(sum, 1.0, exact ? 1e-12 : (name == "TAlbrechtKernel" ? 0.08 : 0.05))
          << name << " phase " << phase;
    }
  }
}

TEST(Kernels, HermiteWithoutBiasOrTensionIsCatmullRom) {
  gfx::HermiteKernel hermite;
  gfx::CubicKernel cubic(-0.5);
  for (double x = -2.5; x <= 2.5; x += 0.0625)
    EXPECT_NEAR(hermite.Filter(x), cubic.Filter(x), 1e-12) << x;
  // Full tension: zero tangents, a smooth step between the two nearest nodes.
  gfx::HermiteKernel taut(0.0, 1.0);
  // With zero tangents each piece is 3t² − 2t³, which is 0.5 at t = 0.5; at 1.5 only the nearest
  // two nodes count, so the weight is 0.
  EXPECT_NEAR(taut.Filter(0.5), 0.5, 1e-12);
  EXPECT_NEAR(taut.Filter(1.5), 0.0, 1e-12);
  // A bias keeps the weights summing to one.
  gfx::HermiteKernel leaning(0.5, 0.0);
  for (double phase = 0.1; phase < 1.0; phase += 0.2) {
    double sum = 0;
    for (int n = -2; n <= 2; ++n)
      sum += leaning.Filter(phase + n);
    EXPECT_NEAR(sum, 1.0, 1e-12);
  }
}

TEST(Kernels, WindowsFallToZeroAtTheEdge) {
  gfx::AlbrechtKernel albrecht;
  EXPECT_NEAR(albrecht.Window(0), 1.0, 1e-9);
  // The window reaches zero only within 1e-6 at the edge, looser than the other windows.
  EXPECT_NEAR(albrecht.Window(3), 0.0, 1e-6);
  gfx::BlackmanKernel blackman;
  EXPECT_NEAR(blackman.Window(3), 0.0, 1e-12);
  gfx::HannKernel hann;
  EXPECT_NEAR(hann.Window(3), 0.0, 1e-12);
  gfx::HammingKernel hamming;
  // A Hamming window keeps 0.54 − 0.46 = 0.08 at its edge instead of falling to zero.
  EXPECT_NEAR(hamming.Window(3), 0.08, 1e-12);
  gfx::GaussianKernel gaussian;
  // The Gaussian window is exp(−1/2) at 1.33.
  EXPECT_NEAR(gaussian.Window(1.33), std::exp(-0.5), 1e-12);
}

}  // namespace
