/*
 * Filter functions and the registry the resampler draws from. Each Kernel maps a signed distance
 * in source pixels to a weight, and the windowed-sinc family multiplies Sinc by its own Window.
 * One factory table, kFactories, fixes the list order. KernelClassNames builds one throwaway
 * instance per factory, once, to read its name. KernelListItems derives display names from those
 * class names, and FindKernel matches against them, so a kernel's position in the table is its
 * index everywhere.
 */
#include "gfx/kernels.h"

#include <cctype>
#include <cmath>
#include <numbers>

namespace gfx {

namespace {

constexpr double kPi = std::numbers::pi;

double Sinc(double x) {
  // sin(πx)/(πx) is 0/0 at zero, and its limit there is 1.
  if (x == 0.0) return 1.0;
  const double px = kPi * x;
  return std::sin(px) / px;
}

}  // namespace

// Half-open like a pixel's footprint, so a tap on the boundary is counted once.
double BoxKernel::Filter(double x) const {
  // With -0.5 excluded and 0.5 included, integer-spaced taps always hit exactly one pixel.
  return (x > -0.5 && x <= 0.5) ? 1.0 : 0.0;
}

double LinearKernel::Filter(double x) const {
  x = std::fabs(x);
  return x < 1.0 ? 1.0 - x : 0.0;
}

double CosineKernel::Filter(double x) const {
  x = std::fabs(x);
  return x < 1.0 ? 0.5 * (1.0 + std::cos(kPi * x)) : 0.0;
}

double SplineKernel::Filter(double x) const {
  x = std::fabs(x);
  // At 0 this gives 2/3, and at 1 both branches give 1/6, so taps at integer offsets sum to 1/6 +
  // 2/3 + 1/6 = 1.
  if (x < 1.0) return (0.5 * x - 1.0) * x * x + 2.0 / 3.0;
  if (x < 2.0) {
    const double t = 2.0 - x;
    return t * t * t / 6.0;
  }
  return 0.0;
}

double CubicKernel::Filter(double x) const {
  const double a = coeff_;
  x = std::fabs(x);
  // At x = 1 this branch gives (a+2) − (a+3) + 1 = 0, and the next branch gives a − 5a + 8a − 4a =
  // 0. The curve is therefore continuous and zero at neighbouring nodes.
  if (x < 1.0) return ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0;
  if (x < 2.0) return ((a * x - 5.0 * a) * x + 8.0 * a) * x - 4.0 * a;
  return 0.0;
}

double MitchellKernel::Filter(double x) const {
  constexpr double b = 1.0 / 3.0;
  constexpr double c = 1.0 / 3.0;
  x = std::fabs(x);
  if (x < 1.0) {
    // At 0 this is (6 − 2b)/6 = 8/9, and at 1 the outer branch gives b/6 = 1/18. Taps at integer
    // offsets therefore sum to 8/9 + 2/18 = 1.
    return ((12.0 - 9.0 * b - 6.0 * c) * x * x * x + (-18.0 + 12.0 * b + 6.0 * c) * x * x +
            (6.0 - 2.0 * b)) /
           6.0;
  }
  if (x < 2.0) {
    return ((-b - 6.0 * c) * x * x * x + (6.0 * b + 30.0 * c) * x * x + (-12.0 * b - 48.0 * c) * x +
            (8.0 * b + 24.0 * c)) /
           6.0;
  }
  return 0.0;
}

double WindowedSincKernel::Filter(double x) const {
  // Everything at or beyond the support radius is cut here, so no Window is ever evaluated outside
  // ±Width().
  if (std::fabs(x) >= width_) return 0.0;
  return Sinc(x) * Window(x);
}

double AlbrechtKernel::Window(double x) const {
  // Albrecht (2001), "A family of cosine-sum windows for high-resolution measurements",
  // seven-term minimum-sidelobe set, centred form (all terms added).
  static constexpr double kCoeffs[7] = {
      2.712203605850388e-001, 4.334446123274422e-001, 2.180041228929303e-001,
      6.578534329560609e-002, 1.076186730534183e-002, 7.700127105808265e-004,
      1.368088305992921e-005,
  };
  // The phase runs from 0 at the centre to π at the support edge. With every term added, the
  // centre value is the sum of the seven coefficients, about 1.
  const double phase = kPi * x / Width();
  double sum = 0.0;
  for (int k = 0; k < 7; ++k)
    sum += kCoeffs[k] * std::cos(k * phase);
  return sum;
}

double LanczosKernel::Window(double x) const {
  // With the default width 3, the window at x = 1.5 is sinc(0.5).
  return Sinc(x / Width());
}

double GaussianKernel::Window(double x) const {
  // The Gaussian does not reach 0 at the edge; Filter's radius check cuts it there.
  return std::exp(-x * x / (2.0 * sigma_ * sigma_));
}

double BlackmanKernel::Window(double x) const {
  const double phase = kPi * x / Width();
  // This is 1 at the centre and 0.42 − 0.5 + 0.08 = 0 at ±Width().
  return 0.42 + 0.5 * std::cos(phase) + 0.08 * std::cos(2.0 * phase);
}

double HannKernel::Window(double x) const {
  // Hann falls to 0 at the edge. Hamming stops at 0.08 there and is cut by Filter's radius check.
  return 0.5 + 0.5 * std::cos(kPi * x / Width());
}

double HammingKernel::Window(double x) const {
  return 0.54 + 0.46 * std::cos(kPi * x / Width());
}

double SinshKernel::Filter(double x) const {
  if (std::fabs(x) >= Width()) return 0.0;
  // The expression is 0/0 at zero; its limit is cπx / (cπx) = 1.
  if (x == 0.0) return 1.0;
  // sin(πx) makes the weight 0 at every nonzero integer, so the filter interpolates at the nodes.
  return coeff_ * std::sin(kPi * x) / std::sinh(coeff_ * kPi * x);
}

double HermiteKernel::Filter(double x) const {
  // Weights of the four nodes around a sample between nodes 1 and 2, from the Hermite basis and
  // the tangents m1 = A (p1 - p0) + B (p2 - p1), m2 = A (p2 - p1) + B (p3 - p2).
  const double a = (1.0 - tension_) * (1.0 + bias_) * 0.5;
  // With tension and bias both 0, a = b = 0.5, which gives the Catmull-Rom tangents.
  const double b = (1.0 - tension_) * (1.0 - bias_) * 0.5;
  auto h00 = [](double s) { return (2.0 * s - 3.0) * s * s + 1.0; };
  auto h10 = [](double s) { return ((s - 2.0) * s + 1.0) * s; };
  auto h01 = [](double s) { return (-2.0 * s + 3.0) * s * s; };
  auto h11 = [](double s) { return (s - 1.0) * s * s; };
  // A sample between nodes 1 and 2 uses only nodes 0 to 3, so distances of 2 or more carry no
  // weight.
  if (x >= 2.0 || x <= -2.0) return 0.0;
  if (x >= 1.0) {
    const double s = x - 1.0;
    // The node is p0, and it enters only through m1's −A·p0 term.
    return -a * h10(s);
  }
  // The node is p1. It takes h00, plus (A − B) from m1 and −A from m2.
  if (x >= 0.0) return h00(x) + (a - b) * h10(x) - a * h11(x);
  if (x >= -1.0) {
    const double s = x + 1.0;
    // The node is p2. It takes h01, plus B from m1 and (A − B) from m2.
    return h01(s) + b * h10(s) + (a - b) * h11(s);
  }
  const double s = x + 2.0;
  // The node is p3, which enters only through m2's B·p3 term.
  return b * h11(s);
}

namespace {

using Factory = std::unique_ptr<Kernel> (*)();

template <typename K>
std::unique_ptr<Kernel> Make() {
  return std::make_unique<K>();
}

// The position in this table is the kernel's index everywhere: Lanczos sits at 7, matching
// kLanczosKernelIndex.
constexpr Factory kFactories[] = {
    Make<BoxKernel>,      Make<LinearKernel>,   Make<CosineKernel>,   Make<SplineKernel>,
    Make<CubicKernel>,    Make<MitchellKernel>, Make<AlbrechtKernel>, Make<LanczosKernel>,
    Make<GaussianKernel>, Make<BlackmanKernel>, Make<HannKernel>,     Make<HammingKernel>,
    Make<SinshKernel>,    Make<HermiteKernel>,
};

}  // namespace

int KernelCount() {
  return static_cast<int>(std::size(kFactories));
}

const std::vector<std::string>& KernelClassNames() {
  // The function-local static is built once, on first call, and later calls return the same list.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> list;
    for (Factory make : kFactories)
      list.emplace_back(make()->ClassName());
    return list;
  }();
  return names;
}

std::string KernelListItem(std::string_view class_name) {
  // The first character is dropped, so "TLanczosKernel" becomes "LanczosKernel". An empty name
  // stays empty.
  std::string item(class_name.empty() ? class_name : class_name.substr(1));
  // Everything from the first "Kernel" on is erased: "LanczosKernel" becomes "Lanczos".
  if (const auto pos = item.find("Kernel"); pos != std::string::npos) item.erase(pos);
  return item;
}

const std::vector<std::string>& KernelListItems() {
  static const std::vector<std::string> items = [] {
    std::vector<std::string> list;
    for (const auto& name : KernelClassNames())
      list.push_back(KernelListItem(name));
    return list;
  }();
  return items;
}

std::unique_ptr<Kernel> CreateKernel(int index) {
  if (index < 0 || index >= KernelCount()) return nullptr;
  return kFactories[index]();
}

int FindKernel(std::string_view item) {
  const auto& items = KernelListItems();
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string& candidate = items[i];
    // A length mismatch is rejected before the character loop. For example, "lanczos" matches
    // "Lanczos" and returns 7.
    if (candidate.size() != item.size()) continue;
    bool same = true;
    for (size_t k = 0; k < item.size() && same; ++k) {
      // The cast to unsigned char keeps std::tolower away from negative values, which it does not
      // accept.
      same = std::tolower(static_cast<unsigned char>(candidate[k])) ==
             std::tolower(static_cast<unsigned char>(item[k]));
    }
    if (same) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace gfx
