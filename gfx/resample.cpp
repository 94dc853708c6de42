/*
 * Two-pass separable resampling. BuildTaps turns the kernel into a weight list for each output
 * pixel along each axis. RunBand converts each needed source row to four floats per pixel, filters
 * it horizontally into a ring slot, then mixes the slots vertically and stores bytes. A row is
 * premultiplied unless every pixel in it is opaque. An output row uses the fast opaque store only
 * when all of its contributing rows were opaque. StretchDraw clips the destination, picks scalar
 * or vector row loops, and splits the output rows into bands run on threads.
 */
#include "gfx/resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <thread>
#include <vector>

#include "gfx/resample_internal.h"

namespace gfx {

namespace detail {

namespace {

inline uint8_t ClampToByte(float v) {
  // Round half to even, as the vector conversions do, so every path agrees.
  const long r = std::lrintf(v);
  // Kernels with negative lobes can overshoot, so results below 0 or above 255 are clamped.
  return static_cast<uint8_t>(r < 0 ? 0 : (r > 255 ? 255 : r));
}

// Returns true when every pixel is opaque. The AND keeps all alpha bits only if every pixel's
// alpha is 0xFF: one pixel of alpha 0x80 drops the result below 0xFF000000. With n = 0 the result
// is true.
bool ScalarConvert(const Color32* src, int n, float* out) {
  uint32_t all = 0xFF000000u;
  for (int i = 0; i < n; ++i)
    all &= src[i];
  if ((all & 0xFF000000u) != 0xFF000000u) {
    // Any translucent pixel makes the whole row premultiplied, so a transparent pixel's colour
    // cannot bleed into its neighbours.
    ConvertPremultiplied(src, n, out);
    return false;
  }
  for (int i = 0; i < n; ++i) {
    const Color32 c = src[i];
    out[4 * i + 0] = static_cast<float>(BlueOf(c));
    out[4 * i + 1] = static_cast<float>(GreenOf(c));
    out[4 * i + 2] = static_cast<float>(RedOf(c));
    // Alpha is written as 255 so the layout matches the premultiplied path and the same horizontal
    // and vertical loops serve both.
    out[4 * i + 3] = 255.0f;
  }
  return true;
}

// The scalar loop reads the compact weights; the expanded copy is ignored here.
void ScalarHorizontal(const float* row, const Taps& taps, const float* /*expanded*/, int first,
                      int n, float* out) {
  for (int i = 0; i < n; ++i) {
    const int index = first + i;
    // Each output pixel's weights start at index × stride. taps.start is a source pixel, and ×4
    // turns it into an offset in floats.
    const float* w = taps.weights.data() + static_cast<size_t>(index) * taps.stride;
    const float* p = row + static_cast<size_t>(taps.start[index]) * 4;
    float b = 0, g = 0, r = 0, a = 0;
    for (int k = 0; k < taps.count[index]; ++k) {
      b += w[k] * p[4 * k + 0];
      g += w[k] * p[4 * k + 1];
      r += w[k] * p[4 * k + 2];
      a += w[k] * p[4 * k + 3];
    }
    out[4 * i + 0] = b;
    out[4 * i + 1] = g;
    out[4 * i + 2] = r;
    out[4 * i + 3] = a;
  }
}

// rows[k] is the horizontally filtered line of the k-th contributing source row, and len counts
// floats (pixels × 4).
void ScalarVertical(const float* const* rows, const float* weights, int count, int len,
                    float* out) {
  for (int j = 0; j < len; ++j) {
    float sum = 0;
    for (int k = 0; k < count; ++k)
      sum += weights[k] * rows[k][j];
    out[j] = sum;
  }
}

// The accumulated alpha is ignored and 255 is written; acc holds blue, green, red, alpha in that
// order.
void ScalarStoreOpaque(const float* acc, int n, Color32* dst) {
  for (int i = 0; i < n; ++i) {
    dst[i] = MakeColor32(ClampToByte(acc[4 * i + 2]), ClampToByte(acc[4 * i + 1]),
                         ClampToByte(acc[4 * i + 0]), 255);
  }
}

}  // namespace

// The colours are scaled by alpha/255 while alpha stays on the 0–255 scale, so after filtering
// StoreUnpremultiplied can divide back by alpha. For example, 0x80FF0000 becomes red 128 with
// alpha 128.
void ConvertPremultiplied(const Color32* src, int n, float* out) {
  constexpr float kInv255 = 1.0f / 255.0f;
  for (int i = 0; i < n; ++i) {
    const Color32 c = src[i];
    const float a = static_cast<float>(AlphaOf(c));
    const float f = a * kInv255;
    out[4 * i + 0] = static_cast<float>(BlueOf(c)) * f;
    out[4 * i + 1] = static_cast<float>(GreenOf(c)) * f;
    out[4 * i + 2] = static_cast<float>(RedOf(c)) * f;
    out[4 * i + 3] = a;
  }
}

void StoreUnpremultiplied(const float* acc, int n, Color32* dst) {
  for (int i = 0; i < n; ++i) {
    const float a = acc[4 * i + 3];
    const uint8_t alpha = ClampToByte(a);
    // Alpha that rounds to 0 gives transparent black. The division below is then never reached for
    // such pixels.
    if (alpha == 0) {
      dst[i] = 0;
      continue;
    }
    // Multiplying by 255/a undoes the premultiply. For example, red 64 at a = 128 gives 127.5,
    // which rounds half to even to 128.
    const float scale = 255.0f / a;
    dst[i] = MakeColor32(ClampToByte(acc[4 * i + 2] * scale), ClampToByte(acc[4 * i + 1] * scale),
                         ClampToByte(acc[4 * i + 0] * scale), alpha);
  }
}

// The table is built once and holds the scalar versions of all four row steps.
const RowLoops& ScalarLoops() {
  static const RowLoops loops{ScalarConvert, ScalarHorizontal, ScalarVertical, ScalarStoreOpaque};
  return loops;
}

namespace {

// Taps of the output indexes [first, first + n) of an axis of `dst_size` pixels drawn from
// `src_size` pixels. Pixel centres sit at half-integers on both sides.
Taps BuildTaps(int src_size, long long dst_size, long long first, int n, const Kernel& kernel) {
  // Every output pixel gets a start, a count and a padded count (the count rounded up to 4).
  // Weights are stored at a fixed stride per pixel.
  Taps taps;
  taps.start.resize(n);
  taps.count.resize(n);
  taps.padded.resize(n);
  // An axis that keeps its size maps each output index to the source index of the same position
  // with weight 1.
  if (dst_size == src_size) {
    // Unchanged axis: a plain copy, whatever the kernel.
    taps.stride = 4;
    taps.max_count = 1;
    taps.weights.assign(static_cast<size_t>(n) * 4, 0.0f);
    for (int i = 0; i < n; ++i) {
      taps.start[i] = static_cast<int>(first + i);
      taps.count[i] = 1;
      taps.padded[i] = 4;
      taps.weights[static_cast<size_t>(i) * 4] = 1.0f;
    }
    return taps;
  }
  // scale is source pixels per output pixel. When shrinking, the kernel is widened by the same
  // factor so it averages every pixel it covers; when enlarging it stays at scale 1.
  const double scale = static_cast<double>(src_size) / static_cast<double>(dst_size);
  const double filter_scale = std::max(scale, 1.0);
  const double support = kernel.Width() * filter_scale;
  // For example, Lanczos (width 3) shrinking 400 to 100 gives scale 4, a support of 12 and a
  // window of 26, with stride rounded up to 28.
  const int window = static_cast<int>(std::ceil(support)) * 2 + 2;
  // Rounding up to a multiple of 4 makes every pixel's weight row start on a multiple of four
  // floats.
  taps.stride = (window + 3) & ~3;
  taps.weights.assign(static_cast<size_t>(n) * taps.stride, 0.0f);
  std::vector<double> w(window);
  for (int i = 0; i < n; ++i) {
    // Output pixel i maps to source coordinate (i + 0.5) × scale. With scale 4, pixel 0 is centred
    // at 2.0.
    const double center = (static_cast<double>(first + i) + 0.5) * scale;
    // These are the source pixels whose centres lie within the support. With centre 2.0 and
    // support 12, lo = floor(-9.5) = -10, which is clamped to 0 below, and hi = 14.
    int lo = static_cast<int>(std::floor(center - support + 0.5));
    int hi = static_cast<int>(std::floor(center + support + 0.5));
    lo = std::max(lo, 0);
    hi = std::min(hi, src_size);
    // hi is capped so that count never exceeds window, the size of w.
    hi = std::min(hi, lo + window);
    int count = std::max(hi - lo, 0);
    double total = 0.0;
    for (int k = 0; k < count; ++k) {
      // The distance from source pixel centre lo + k + 0.5 to the output centre is divided back
      // into kernel units.
      w[k] = kernel.Filter((lo + k - center + 0.5) / filter_scale);
      total += w[k];
    }
    // Zero weights at either end cost a tap each and add nothing.
    int skip = 0;
    while (skip < count && w[skip] == 0.0)
      ++skip;
    while (count > skip && w[count - 1] == 0.0)
      --count;
    float* dst = taps.weights.data() + static_cast<size_t>(i) * taps.stride;
    // A zero total would divide by zero below, so that case also falls back to the nearest pixel.
    if (count <= skip || total == 0.0) {
      // Nothing under the kernel (only a degenerate kernel gets here): nearest pixel.
      const int nearest = std::clamp(static_cast<int>(std::floor(center)), 0, src_size - 1);
      taps.start[i] = nearest;
      taps.count[i] = 1;
      dst[0] = 1.0f;
    } else {
      taps.start[i] = lo + skip;
      taps.count[i] = count - skip;
      for (int k = skip; k < count; ++k)
        dst[k - skip] = static_cast<float>(w[k] / total);
    }
    taps.padded[i] = (taps.count[i] + 3) & ~3;
    taps.max_count = std::max(taps.max_count, taps.count[i]);
  }
  return taps;
}

// Each weight is repeated once per channel: [w0, w1] becomes [w0,w0,w0,w0, w1,w1,w1,w1].
std::vector<float> ExpandWeights(const Taps& taps) {
  std::vector<float> expanded(taps.weights.size() * 4);
  for (size_t k = 0; k < taps.weights.size(); ++k)
    std::fill_n(expanded.begin() + static_cast<std::ptrdiff_t>(k * 4), 4, taps.weights[k]);
  return expanded;
}

const RowLoops& PickLoops(SimdPath path) {
  // kAuto, or a path this machine cannot run, becomes the best available path.
  if (path == SimdPath::kAuto || !SimdPathSupported(path)) path = BestSimdPath();
  if (path == SimdPath::kAvx2) {
    if (const RowLoops* loops = Avx2Loops()) return *loops;
  }
  // An AVX2 request without AVX2 loops falls through to SSE2, and then to scalar.
  if (path == SimdPath::kSse2 || path == SimdPath::kAvx2) {
    if (const RowLoops* loops = Sse2Loops()) return *loops;
  }
  return ScalarLoops();
}

// All bands share one Job and only read from it; each band writes its own destination rows.
struct Job {
  const Bitmap32* src;
  Bitmap32* dst;
  int dst_x;  // first destination column / row written
  int dst_y;
  const Taps* htaps;
  const std::vector<float>* hexpanded;
  const Taps* vtaps;
  const RowLoops* loops;
};

// Output rows [row_begin, row_end) of the clipped area. Horizontally filtered source rows live in
// a small ring, each tagged with the source row it holds, so each is filtered about once.
void RunBand(const Job& job, int row_begin, int row_end) {
  const Bitmap32& src = *job.src;
  const Taps& h = *job.htaps;
  const Taps& v = *job.vtaps;
  const int out_w = static_cast<int>(h.start.size());
  const size_t len = static_cast<size_t>(out_w) * 4;
  // One output row needs at most max_count consecutive source rows, so with more slots than that,
  // the rows of a single output row always land in different slots.
  const int ring_size = v.max_count + 2;

  // The conversion buffer has kRowPad extra pixels beyond the source width, filled with zeros.
  std::vector<float> row((static_cast<size_t>(src.Width()) + kRowPad) * 4, 0.0f);
  std::vector<float> ring(len * ring_size);
  std::vector<int> tag(ring_size, -1);
  std::vector<char> opaque(ring_size, 0);
  std::vector<float> acc(len);
  std::vector<const float*> rows(v.max_count);

  for (int r = row_begin; r < row_end; ++r) {
    const int first = v.start[r];
    const int count = v.count[r];
    bool all_opaque = true;
    for (int k = 0; k < count; ++k) {
      const int sr = first + k;
      const int slot = sr % ring_size;
      float* line = ring.data() + len * slot;
      // A slot is refiltered only when it holds a different source row. Neighbouring output rows
      // that share source rows reuse the filtered lines.
      if (tag[slot] != sr) {
        opaque[slot] = job.loops->convert(src.Row(sr), src.Width(), row.data()) ? 1 : 0;
        job.loops->horizontal(row.data(), h, job.hexpanded->data(), 0, out_w, line);
        tag[slot] = sr;
      }
      rows[k] = line;
      // The opacity is kept per slot, so a reused line still reports whether it was premultiplied.
      all_opaque = all_opaque && opaque[slot];
    }
    job.loops->vertical(rows.data(), v.weights.data() + static_cast<size_t>(r) * v.stride, count,
                        static_cast<int>(len), acc.data());
    Color32* out = job.dst->Row(job.dst_y + r) + job.dst_x;
    // One premultiplied row among the mixed ones forces the unpremultiplying store for the whole
    // output row.
    if (all_opaque)
      job.loops->store_opaque(acc.data(), out_w, out);
    else
      StoreUnpremultiplied(acc.data(), out_w, out);
  }
}

}  // namespace

}  // namespace detail

bool SimdPathSupported(SimdPath path) {
  switch (path) {
    case SimdPath::kAuto:
    case SimdPath::kScalar:
      return true;
    case SimdPath::kSse2:
      return detail::Sse2Loops() != nullptr;
    case SimdPath::kAvx2:
      return detail::Avx2Loops() != nullptr;
  }
  // Reached only for values outside the listed enumerators.
  return false;
}

SimdPath BestSimdPath() {
  if (detail::Avx2Loops()) return SimdPath::kAvx2;
  if (detail::Sse2Loops()) return SimdPath::kSse2;
  return SimdPath::kScalar;
}

const char* SimdPathName(SimdPath path) {
  switch (path) {
    case SimdPath::kAuto:
      return "auto";
    case SimdPath::kScalar:
      return "scalar";
    case SimdPath::kSse2:
      return "sse2";
    case SimdPath::kAvx2:
      return "avx2";
  }
  return "?";
}

void StretchDraw(Bitmap32& dst, const Rect& dst_rect, const Bitmap32& src, const Kernel& kernel,
                 const ResampleOptions& options) {
  if (dst.Empty() || src.Empty()) return;
  const long long rect_w = static_cast<long long>(dst_rect.right) - dst_rect.left;
  const long long rect_h = static_cast<long long>(dst_rect.bottom) - dst_rect.top;
  if (rect_w <= 0 || rect_h <= 0) return;
  // The rectangle is clipped to the bitmap. first_x and first_y are the offsets of the first
  // visible pixel inside the full rectangle, which the taps need.
  const int x0 = std::max(dst_rect.left, 0);
  const int x1 = std::min(dst_rect.right, dst.Width());
  const int y0 = std::max(dst_rect.top, 0);
  const int y1 = std::min(dst_rect.bottom, dst.Height());
  if (x0 >= x1 || y0 >= y1) return;
  const int out_w = x1 - x0;
  const int out_h = y1 - y0;
  const long long first_x = static_cast<long long>(x0) - dst_rect.left;
  const long long first_y = static_cast<long long>(y0) - dst_rect.top;

  // Same size on both axes means a straight copy of the visible part, with no kernel applied.
  if (rect_w == src.Width() && rect_h == src.Height()) {
    for (int y = 0; y < out_h; ++y) {
      std::memcpy(dst.Row(y0 + y) + x0, src.Row(static_cast<int>(first_y) + y) + first_x,
                  static_cast<size_t>(out_w) * sizeof(Color32));
    }
    return;
  }

  // Taps are built only for the visible columns and rows, but the scale comes from the full
  // rectangle, so clipping never changes the result.
  const detail::Taps htaps = detail::BuildTaps(src.Width(), rect_w, first_x, out_w, kernel);
  const detail::Taps vtaps = detail::BuildTaps(src.Height(), rect_h, first_y, out_h, kernel);
  const std::vector<float> hexpanded = detail::ExpandWeights(htaps);
  const detail::Job job{&src,   &dst,       x0,     y0,
                        &htaps, &hexpanded, &vtaps, &detail::PickLoops(options.path)};

  // Each band refilters the few source rows it shares with its neighbour; keep bands tall.
  const int bands = std::clamp(std::min(options.threads, out_h / 32), 1, 64);
  if (bands == 1) {
    detail::RunBand(job, 0, out_h);
    return;
  }
  // A band that fails (out of memory) keeps its error for this thread to raise once every band
  // has ended; the threads are joined on every path, a failed thread start included.
  std::vector<std::exception_ptr> errors(static_cast<size_t>(bands));
  {
    // A jthread joins in its destructor, so leaving this scope waits for every band before errors
    // is read.
    std::vector<std::jthread> workers;
    workers.reserve(static_cast<size_t>(bands - 1));
    for (int b = 1; b < bands; ++b) {
      // Band b covers [out_h·b/bands, out_h·(b+1)/bands), and band 0 runs on the calling thread.
      // For example, 100 rows in 3 bands split into 0–33, 33–66 and 66–100.
      const int begin = static_cast<int>(static_cast<long long>(out_h) * b / bands);
      const int end = static_cast<int>(static_cast<long long>(out_h) * (b + 1) / bands);
      // The lambda captures job and errors by reference, which holds because both outlive the
      // joined threads.
      workers.emplace_back([&job, &errors, b, begin, end] {
        try {
          detail::RunBand(job, begin, end);
        } catch (...) {
          errors[static_cast<size_t>(b)] = std::current_exception();
        }
      });
    }
    try {
      detail::RunBand(job, 0, static_cast<int>(out_h / bands));
    } catch (...) {
      errors[0] = std::current_exception();
    }
  }
  // Only the error of the lowest-numbered failed band is rethrown; the others are dropped.
  for (const std::exception_ptr& error : errors)
    if (error) std::rethrow_exception(error);
}

// An empty source or a non-positive size gives an empty bitmap. Otherwise StretchDraw covers the
// whole new bitmap, so none of SetSize's unspecified contents survive.
Bitmap32 Resample(const Bitmap32& src, int width, int height, const Kernel& kernel,
                  const ResampleOptions& options) {
  Bitmap32 out;
  if (src.Empty() || width <= 0 || height <= 0) return out;
  out.SetSize(width, height);
  StretchDraw(out, Rect{0, 0, width, height}, src, kernel, options);
  return out;
}

}  // namespace gfx
