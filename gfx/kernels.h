// Resampling kernels: the fourteen filter functions the resizer offers, in list order.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace gfx {

// A symmetric (or, for Hermite with a bias, nearly symmetric) filter function of the distance
// in source pixels at scale 1. Width() is the support radius: Filter is 0 for |x| >= Width().
class Kernel {
 public:
  virtual ~Kernel() = default;
  virtual double Filter(double x) const = 0;
  virtual double Width() const = 0;
  // The registered class name, e.g. "TLanczosKernel".
  virtual const char* ClassName() const = 0;
};

class BoxKernel final : public Kernel {
 public:
  double Filter(double x) const override;
  double Width() const override { return 1.0; }
  const char* ClassName() const override { return "TBoxKernel"; }
};

class LinearKernel final : public Kernel {
 public:
  double Filter(double x) const override;
  double Width() const override { return 1.0; }
  const char* ClassName() const override { return "TLinearKernel"; }
};

// Raised cosine, (1 + cos(pi x)) / 2.
class CosineKernel final : public Kernel {
 public:
  double Filter(double x) const override;
  double Width() const override { return 1.0; }
  const char* ClassName() const override { return "TCosineKernel"; }
};

// Cubic B-spline (smooth, not interpolating).
class SplineKernel final : public Kernel {
 public:
  double Filter(double x) const override;
  double Width() const override { return 2.0; }
  const char* ClassName() const override { return "TSplineKernel"; }
};

// Keys' cubic convolution with coefficient a (-0.5 gives Catmull-Rom).
class CubicKernel final : public Kernel {
 public:
  explicit CubicKernel(double coeff = -0.5) : coeff_(coeff) {}
  double Filter(double x) const override;
  double Width() const override { return 2.0; }
  const char* ClassName() const override { return "TCubicKernel"; }

 private:
  double coeff_;
};

// Mitchell-Netravali with B = C = 1/3.
class MitchellKernel final : public Kernel {
 public:
  double Filter(double x) const override;
  double Width() const override { return 2.0; }
  const char* ClassName() const override { return "TMitchellKernel"; }
};

// sinc(x) times a window w(x) that is 1 at 0 and falls to 0 at +-Width().
class WindowedSincKernel : public Kernel {
 public:
  explicit WindowedSincKernel(double width = 3.0) : width_(width) {}
  double Filter(double x) const override;
  double Width() const override { return width_; }
  virtual double Window(double x) const = 0;

 private:
  double width_;
};

// Seven-term cosine-sum window with Albrecht's minimum-sidelobe coefficients.
class AlbrechtKernel final : public WindowedSincKernel {
 public:
  double Window(double x) const override;
  const char* ClassName() const override { return "TAlbrechtKernel"; }
};

// Lanczos: sinc window sinc(x / width).
class LanczosKernel final : public WindowedSincKernel {
 public:
  double Window(double x) const override;
  const char* ClassName() const override { return "TLanczosKernel"; }
};

// Gaussian window exp(-x^2 / (2 sigma^2)).
class GaussianKernel final : public WindowedSincKernel {
 public:
  explicit GaussianKernel(double sigma = 1.33) : sigma_(sigma) {}
  double Window(double x) const override;
  const char* ClassName() const override { return "TGaussianKernel"; }

 private:
  double sigma_;
};

class BlackmanKernel final : public WindowedSincKernel {
 public:
  double Window(double x) const override;
  const char* ClassName() const override { return "TBlackmanKernel"; }
};

class HannKernel final : public WindowedSincKernel {
 public:
  double Window(double x) const override;
  const char* ClassName() const override { return "THannKernel"; }
};

class HammingKernel final : public WindowedSincKernel {
 public:
  double Window(double x) const override;
  const char* ClassName() const override { return "THammingKernel"; }
};

// c sin(pi x) / sinh(c pi x): a sinc whose tails die off exponentially.
class SinshKernel final : public Kernel {
 public:
  explicit SinshKernel(double coeff = 0.5) : coeff_(coeff) {}
  double Filter(double x) const override;
  double Width() const override { return 3.0; }
  const char* ClassName() const override { return "TSinshKernel"; }

 private:
  double coeff_;
};

// Cubic Hermite interpolation with Kochanek-Bartels tangents (bias, tension); with both 0 it is
// Catmull-Rom. A bias makes it lean to one side, so x is signed (sample position minus node).
class HermiteKernel final : public Kernel {
 public:
  explicit HermiteKernel(double bias = 0.0, double tension = 0.0)
      : bias_(bias), tension_(tension) {}
  double Filter(double x) const override;
  double Width() const override { return 2.0; }
  const char* ClassName() const override { return "THermiteKernel"; }

 private:
  double bias_;
  double tension_;
};

// The registered kernel classes in registration order (the resampler list's order).
int KernelCount();
const std::vector<std::string>& KernelClassNames();

// The list item of a class name: without the leading "T" and everything from "Kernel" on.
std::string KernelListItem(std::string_view class_name);

// The list items in order: "Box", "Linear", ... "Hermite".
const std::vector<std::string>& KernelListItems();

// A new kernel of the class at `index` with its default parameters; nullptr outside the list.
std::unique_ptr<Kernel> CreateKernel(int index);

// Index of a list item (case-insensitive), or -1.
int FindKernel(std::string_view item);

// The index of Lanczos, the default choice.
inline constexpr int kLanczosKernelIndex = 7;

}  // namespace gfx
