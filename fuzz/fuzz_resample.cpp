// Sizes, rectangles and kernels come from user settings and pictures of any shape: drive the
// resampler with odd sizes, clipped and inverted rectangles, every kernel and every vector path,
// and check the paths agree with the scalar reference.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gfx/kernels.h"
#include "gfx/resample.h"

namespace {

int Take(const uint8_t*& data, size_t& size) {
  if (size == 0) return 0;
  --size;
  return *data++;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Each Take consumes one byte and returns 0 once the input runs out, so a short input still
  // gives valid values. Sides are 1 to 40 for the source and 1 to 48 for the target, and left and
  // top fall in -48 to 47. Right is left plus -16 to 143, so a first byte of 0 makes right = left
  // - 16, an inverted rectangle.
  const int sw = Take(data, size) % 40 + 1;
  const int sh = Take(data, size) % 40 + 1;
  const int dw = Take(data, size) % 48 + 1;
  const int dh = Take(data, size) % 48 + 1;
  const int left = Take(data, size) % 96 - 48;
  const int top = Take(data, size) % 96 - 48;
  const int right = left + Take(data, size) % 160 - 16;
  const int bottom = top + Take(data, size) % 160 - 16;
  const int kernel_index = Take(data, size) % gfx::KernelCount();
  const int threads = Take(data, size) % 3 + 1;

  gfx::Bitmap32 src(sw, sh);
  for (size_t i = 0; i < src.PixelCount(); ++i) {
    uint32_t c = 0;
    // Four bytes make one pixel, with the first byte taken as the high byte.
    for (int b = 0; b < 4; ++b)
      c = (c << 8) | static_cast<uint32_t>(Take(data, size));
    src.Bits()[i] = c;
  }
  auto kernel = gfx::CreateKernel(kernel_index);

  gfx::Bitmap32 reference(dw, dh);
  // The same fill is used for both targets, so pixels the rectangle does not reach must also
  // agree.
  reference.Clear(0x12345678u);
  gfx::ResampleOptions scalar;
  scalar.path = gfx::SimdPath::kScalar;
  gfx::StretchDraw(reference, gfx::Rect{left, top, right, bottom}, src, *kernel, scalar);

  for (gfx::SimdPath path : {gfx::SimdPath::kSse2, gfx::SimdPath::kAvx2}) {
    // A path the CPU lacks is skipped rather than failed.
    if (!gfx::SimdPathSupported(path)) continue;
    gfx::Bitmap32 vector(dw, dh);
    vector.Clear(0x12345678u);
    gfx::ResampleOptions options;
    options.path = path;
    options.threads = threads;
    gfx::StretchDraw(vector, gfx::Rect{left, top, right, bottom}, src, *kernel, options);
    // Each of the four channels may differ from the scalar result by at most 1, to allow for
    // rounding; anything more aborts.
    for (size_t i = 0; i < vector.PixelCount(); ++i) {
      const uint32_t a = reference.Bits()[i], b = vector.Bits()[i];
      for (int shift = 0; shift < 32; shift += 8) {
        const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        if (d > 1 || d < -1) std::abort();
      }
    }
  }
  return 0;
}
