// Separable kernel resampling of 32-bit bitmaps.
#pragma once

#include "gfx/bitmap32.h"
#include "gfx/kernels.h"

namespace gfx {

struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
};

// The inner loops: a plain reference version and vectorised ones picked at run time.
enum class SimdPath { kAuto, kScalar, kSse2, kAvx2 };

// The fastest path this processor runs (kAvx2 needs AVX2 and FMA).
SimdPath BestSimdPath();
bool SimdPathSupported(SimdPath path);
const char* SimdPathName(SimdPath path);

struct ResampleOptions {
  // Bands of output rows worked on in parallel; 1 keeps everything on the calling thread.
  int threads = 1;
  // kAuto picks BestSimdPath(); an unsupported path falls back to the best supported one.
  SimdPath path = SimdPath::kAuto;
};

// Draws `src` stretched into `dst_rect` of `dst` through `kernel`, replacing the pixels there;
// the part of the rectangle outside `dst` is left out. A shrinking axis widens the kernel by the
// ratio (area sampling); an axis whose size does not change is copied as it is. Colours are
// filtered weighted by their alpha, so transparent pixels lend no colour to their neighbours.
void StretchDraw(Bitmap32& dst, const Rect& dst_rect, const Bitmap32& src, const Kernel& kernel,
                 const ResampleOptions& options = {});

// `src` resampled to width × height (empty when either is below 1 or `src` is empty).
Bitmap32 Resample(const Bitmap32& src, int width, int height, const Kernel& kernel,
                  const ResampleOptions& options = {});

}  // namespace gfx
