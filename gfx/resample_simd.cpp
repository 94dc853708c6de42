// Vectorised row loops of the resampler. SSE2 is part of every x86-64 processor; the AVX2 loops
// are compiled for AVX2 and FMA with target attributes and only chosen when the processor has
// both, so the rest of the program keeps the baseline instruction set.
#include "gfx/resample_internal.h"

#include <algorithm>

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
// Left undefined on other architectures, where the #if below reads it as 0 and only the nullptr
// stubs are built.
#define QM_HAVE_X86 1
#endif

namespace gfx::detail {

#if QM_HAVE_X86

namespace {

// ---------------------------------------------------------------------------------- SSE2 ----

bool RowIsOpaqueSse2(const Color32* src, int n) {
  // Starts as all ones so the AND keeps only bits set in every pixel; the alpha byte stays 0xFF
  // exactly when every alpha is 255, and an empty row counts as opaque.
  __m128i all = _mm_set1_epi32(-1);
  int i = 0;
  for (; i + 4 <= n; i += 4)
    all = _mm_and_si128(all, _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
  alignas(16) uint32_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), all);
  // Folds the four lanes into one word before the scalar tail adds the last n % 4 pixels.
  uint32_t acc = lanes[0] & lanes[1] & lanes[2] & lanes[3];
  for (; i < n; ++i)
    acc &= src[i];
  return (acc & 0xFF000000u) == 0xFF000000u;
}

bool ConvertSse2(const Color32* src, int n, float* out) {
  // An opaque row is read twice (check, then convert); a translucent row is handed whole to the
  // shared premultiplying converter.
  if (!RowIsOpaqueSse2(src, n)) {
    ConvertPremultiplied(src, n, out);
    return false;
  }
  const __m128i zero = _mm_setzero_si128();
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    // Widening with zero bytes, 8 to 16 to 32 bits, keeps each pixel's blue, green, red, alpha
    // order, so 4 pixels become 16 floats with alpha 255.0 already in place.
    const __m128i lo = _mm_unpacklo_epi8(px, zero);
    const __m128i hi = _mm_unpackhi_epi8(px, zero);
    float* o = out + 4 * i;
    _mm_storeu_ps(o + 0, _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero)));
    _mm_storeu_ps(o + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero)));
    _mm_storeu_ps(o + 8, _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero)));
    _mm_storeu_ps(o + 12, _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero)));
  }
  // The last n % 4 pixels; alpha is written as 255 because the row was already checked opaque.
  for (; i < n; ++i) {
    const Color32 c = src[i];
    out[4 * i + 0] = static_cast<float>(BlueOf(c));
    out[4 * i + 1] = static_cast<float>(GreenOf(c));
    out[4 * i + 2] = static_cast<float>(RedOf(c));
    out[4 * i + 3] = 255.0f;
  }
  return true;
}

// One output pixel at a time: each 4-float weight load matches one source pixel's four channels,
// and each loop step covers 4 taps (16 floats). Reading up to `padded` rather than `count` adds
// nothing, since the extra weights are zero. Example: padded 8 reads 8 pixels from start[index] in
// two steps.
void HorizontalSse2(const float* row, const Taps& taps, const float* expanded, int first, int n,
                    float* out) {
  for (int i = 0; i < n; ++i) {
    const int index = first + i;
    const float* w = expanded + static_cast<size_t>(index) * taps.stride * 4;
    const float* p = row + static_cast<size_t>(taps.start[index]) * 4;
    const int padded = taps.padded[index];
    // Two accumulators alternate taps (0 and 2 in a0, 1 and 3 in a1) so consecutive adds do not
    // wait on each other; they are summed once at the end.
    __m128 a0 = _mm_setzero_ps();
    __m128 a1 = _mm_setzero_ps();
    for (int k = 0; k < padded; k += 4) {
      const float* pk = p + 4 * k;
      const float* wk = w + 4 * k;
      a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_loadu_ps(pk + 0), _mm_loadu_ps(wk + 0)));
      a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_loadu_ps(pk + 4), _mm_loadu_ps(wk + 4)));
      a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_loadu_ps(pk + 8), _mm_loadu_ps(wk + 8)));
      a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_loadu_ps(pk + 12), _mm_loadu_ps(wk + 12)));
    }
    _mm_storeu_ps(out + 4 * i, _mm_add_ps(a0, a1));
  }
}

// Blends `count` converted rows with one weight each, 16 floats (4 pixels) per step in four
// independent sums.
void VerticalSse2(const float* const* rows, const float* weights, int count, int len, float* out) {
  int j = 0;
  for (; j + 16 <= len; j += 16) {
    __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps(), a2 = _mm_setzero_ps(),
           a3 = _mm_setzero_ps();
    for (int k = 0; k < count; ++k) {
      const __m128 w = _mm_set1_ps(weights[k]);
      const float* r = rows[k] + j;
      a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_loadu_ps(r + 0), w));
      a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_loadu_ps(r + 4), w));
      a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_loadu_ps(r + 8), w));
      a3 = _mm_add_ps(a3, _mm_mul_ps(_mm_loadu_ps(r + 12), w));
    }
    _mm_storeu_ps(out + j + 0, a0);
    _mm_storeu_ps(out + j + 4, a1);
    _mm_storeu_ps(out + j + 8, a2);
    _mm_storeu_ps(out + j + 12, a3);
  }
  // Tail one pixel (4 floats) at a time; floats past the last multiple of 4 are not written, so
  // len is expected to count whole pixels.
  for (; j + 4 <= len; j += 4) {
    __m128 a = _mm_setzero_ps();
    for (int k = 0; k < count; ++k)
      a = _mm_add_ps(a, _mm_mul_ps(_mm_loadu_ps(rows[k] + j), _mm_set1_ps(weights[k])));
    _mm_storeu_ps(out + j, a);
  }
}

// Conversion rounds with the current rounding mode (nearest by default), the signed 16-bit then
// unsigned 8-bit packs clamp each channel to 0..255 (255.6 gives 256 then 255, -3 gives 0), and
// the OR forces the alpha byte to 255 whatever its float held.
void StoreOpaqueSse2(const float* acc, int n, Color32* dst) {
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const float* a = acc + 4 * i;
    const __m128i v0 = _mm_cvtps_epi32(_mm_loadu_ps(a + 0));
    const __m128i v1 = _mm_cvtps_epi32(_mm_loadu_ps(a + 4));
    const __m128i v2 = _mm_cvtps_epi32(_mm_loadu_ps(a + 8));
    const __m128i v3 = _mm_cvtps_epi32(_mm_loadu_ps(a + 12));
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(v0, v1), _mm_packs_epi32(v2, v3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_or_si128(bytes, alpha));
  }
  // Fewer than 4 pixels left go to the scalar store.
  if (i < n) ScalarLoops().store_opaque(acc + 4 * i, n - i, dst + i);
}

// ---------------------------------------------------------------------------------- AVX2 ----

#define QM_AVX2 __attribute__((target("avx2,fma")))

// Reads the row only once, so an opaque row costs a single pass; only a translucent row pays for a
// second conversion.
QM_AVX2 bool ConvertAvx2(const Color32* src, int n, float* out) {
  // Converts as if opaque while checking; a row with some alpha is redone premultiplied.
  __m256i all = _mm256_set1_epi32(-1);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i eight = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    all = _mm256_and_si256(all, eight);
    const __m128i lo = _mm256_castsi256_si128(eight);
    const __m128i hi = _mm256_extracti128_si256(eight, 1);
    float* o = out + 4 * i;
    // _mm256_cvtepu8_epi32 widens 8 bytes (2 pixels) to 8 integers, so four stores turn 8 pixels
    // into 32 floats; the 8-byte shift selects the second pixel pair of each half.
    _mm256_storeu_ps(o + 0, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(lo)));
    _mm256_storeu_ps(o + 8, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(lo, 8))));
    _mm256_storeu_ps(o + 16, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(hi)));
    _mm256_storeu_ps(o + 24, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(hi, 8))));
  }
  // Folds the eight AND lanes; the tail then adds its own pixels to the same mask.
  alignas(32) uint32_t lanes[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), all);
  uint32_t acc = 0xFFFFFFFFu;
  for (uint32_t lane : lanes)
    acc &= lane;
  for (; i < n; ++i) {
    const Color32 c = src[i];
    acc &= c;
    out[4 * i + 0] = static_cast<float>(BlueOf(c));
    out[4 * i + 1] = static_cast<float>(GreenOf(c));
    out[4 * i + 2] = static_cast<float>(RedOf(c));
    // Raw alpha is stored here; if any pixel is below 255 the whole row is overwritten just below.
    out[4 * i + 3] = static_cast<float>(AlphaOf(c));
  }
  if ((acc & 0xFF000000u) == 0xFF000000u) return true;
  ConvertPremultiplied(src, n, out);
  return false;
}

// Adds the two pixels a 256-bit sum holds, one per half, giving the four channel totals of one
// output pixel.
QM_AVX2 inline __m128 FoldHalves(__m256 v) {
  return _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
}

QM_AVX2 void HorizontalAvx2(const float* row, const Taps& taps, const float* expanded, int first,
                            int n, float* out) {
  // Two taps per register: pixel k in the low half, pixel k + 1 in the high half. Two output
  // pixels at a time keep four independent sums in flight.
  const size_t stride4 = static_cast<size_t>(taps.stride) * 4;
  int i = 0;
  // Two output pixels per step: taps up to the shorter padded count are interleaved, then each
  // pixel finishes its own remaining taps from `common`. Example: padded 8 and 12 share two steps
  // and the second pixel runs one more step alone.
  for (; i + 2 <= n; i += 2) {
    const int index = first + i;
    const float* w0 = expanded + static_cast<size_t>(index) * stride4;
    // The next output pixel's weights follow directly, stride*4 floats later.
    const float* w1 = w0 + stride4;
    const float* p0 = row + static_cast<size_t>(taps.start[index]) * 4;
    const float* p1 = row + static_cast<size_t>(taps.start[index + 1]) * 4;
    const int padded0 = taps.padded[index];
    const int padded1 = taps.padded[index + 1];
    const int common = std::min(padded0, padded1);
    __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps();
    __m256 b0 = _mm256_setzero_ps(), b1 = _mm256_setzero_ps();
    int k = 0;
    for (; k < common; k += 4) {
      // Each 8-float load holds two taps and the +8 load the next two, so one step covers 4 taps.
      // FMA rounds once per multiply-add, so sums can differ in the last bits from the SSE2 path.
      a0 = _mm256_fmadd_ps(_mm256_loadu_ps(p0 + 4 * k), _mm256_loadu_ps(w0 + 4 * k), a0);
      b0 = _mm256_fmadd_ps(_mm256_loadu_ps(p1 + 4 * k), _mm256_loadu_ps(w1 + 4 * k), b0);
      a1 = _mm256_fmadd_ps(_mm256_loadu_ps(p0 + 4 * k + 8), _mm256_loadu_ps(w0 + 4 * k + 8), a1);
      b1 = _mm256_fmadd_ps(_mm256_loadu_ps(p1 + 4 * k + 8), _mm256_loadu_ps(w1 + 4 * k + 8), b1);
    }
    for (int j = k; j < padded0; j += 4) {
      a0 = _mm256_fmadd_ps(_mm256_loadu_ps(p0 + 4 * j), _mm256_loadu_ps(w0 + 4 * j), a0);
      a1 = _mm256_fmadd_ps(_mm256_loadu_ps(p0 + 4 * j + 8), _mm256_loadu_ps(w0 + 4 * j + 8), a1);
    }
    for (int j = k; j < padded1; j += 4) {
      b0 = _mm256_fmadd_ps(_mm256_loadu_ps(p1 + 4 * j), _mm256_loadu_ps(w1 + 4 * j), b0);
      b1 = _mm256_fmadd_ps(_mm256_loadu_ps(p1 + 4 * j + 8), _mm256_loadu_ps(w1 + 4 * j + 8), b1);
    }
    _mm_storeu_ps(out + 4 * i, FoldHalves(_mm256_add_ps(a0, a1)));
    _mm_storeu_ps(out + 4 * i + 4, FoldHalves(_mm256_add_ps(b0, b1)));
  }
  // A last output pixel left over when n is odd.
  for (; i < n; ++i) {
    const int index = first + i;
    const float* w = expanded + static_cast<size_t>(index) * stride4;
    const float* p = row + static_cast<size_t>(taps.start[index]) * 4;
    __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps();
    for (int k = 0; k < taps.padded[index]; k += 4) {
      a0 = _mm256_fmadd_ps(_mm256_loadu_ps(p + 4 * k), _mm256_loadu_ps(w + 4 * k), a0);
      a1 = _mm256_fmadd_ps(_mm256_loadu_ps(p + 4 * k + 8), _mm256_loadu_ps(w + 4 * k + 8), a1);
    }
    _mm_storeu_ps(out + 4 * i, FoldHalves(_mm256_add_ps(a0, a1)));
  }
}

QM_AVX2 void VerticalAvx2(const float* const* rows, const float* weights, int count, int len,
                          float* out) {
  int j = 0;
  // 32 floats (8 pixels) per step; the 128-bit tail then handles the up to 7 remaining pixels one
  // at a time.
  for (; j + 32 <= len; j += 32) {
    __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(),
           a3 = _mm256_setzero_ps();
    for (int k = 0; k < count; ++k) {
      const __m256 w = _mm256_set1_ps(weights[k]);
      const float* r = rows[k] + j;
      a0 = _mm256_fmadd_ps(_mm256_loadu_ps(r + 0), w, a0);
      a1 = _mm256_fmadd_ps(_mm256_loadu_ps(r + 8), w, a1);
      a2 = _mm256_fmadd_ps(_mm256_loadu_ps(r + 16), w, a2);
      a3 = _mm256_fmadd_ps(_mm256_loadu_ps(r + 24), w, a3);
    }
    _mm256_storeu_ps(out + j + 0, a0);
    _mm256_storeu_ps(out + j + 8, a1);
    _mm256_storeu_ps(out + j + 16, a2);
    _mm256_storeu_ps(out + j + 24, a3);
  }
  for (; j + 4 <= len; j += 4) {
    __m128 a = _mm_setzero_ps();
    for (int k = 0; k < count; ++k)
      a = _mm_fmadd_ps(_mm_loadu_ps(rows[k] + j), _mm_set1_ps(weights[k]), a);
    _mm_storeu_ps(out + j, a);
  }
}

QM_AVX2 void StoreOpaqueAvx2(const float* acc, int n, Color32* dst) {
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  // Output dword i takes packed dword order[i]; with the lane order 0 2 4 6 | 1 3 5 7, dword 1
  // takes input 4 (pixel 1), dword 2 takes input 1 (pixel 2), and so on.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const float* a = acc + 4 * i;
    const __m256i v0 = _mm256_cvtps_epi32(_mm256_loadu_ps(a + 0));
    const __m256i v1 = _mm256_cvtps_epi32(_mm256_loadu_ps(a + 8));
    const __m256i v2 = _mm256_cvtps_epi32(_mm256_loadu_ps(a + 16));
    const __m256i v3 = _mm256_cvtps_epi32(_mm256_loadu_ps(a + 24));
    // Packing works per 128-bit lane: pixels come out as 0 2 4 6 | 1 3 5 7.
    const __m256i bytes =
        _mm256_packus_epi16(_mm256_packs_epi32(v0, v1), _mm256_packs_epi32(v2, v3));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i),
                        _mm256_or_si256(_mm256_permutevar8x32_epi32(bytes, order), alpha));
  }
  // Fewer than 8 pixels left go to the SSE2 store, which hands its last few to the scalar one.
  if (i < n) StoreOpaqueSse2(acc + 4 * i, n - i, dst + i);
}

bool CpuHasAvx2() {
  // Fills the processor feature data the support checks read. FMA is required alongside AVX2
  // because the AVX2 loops use fused multiply-adds.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

}  // namespace

// Built unconditionally on x86-64, where SSE2 is always present.
const RowLoops* Sse2Loops() {
  static const RowLoops loops{ConvertSse2, HorizontalSse2, VerticalSse2, StoreOpaqueSse2};
  return &loops;
}

const RowLoops* Avx2Loops() {
  // Checked once, on the first call, even with concurrent callers; on a processor without AVX2 or
  // FMA the AVX2 table is never handed out.
  static const bool supported = CpuHasAvx2();
  static const RowLoops loops{ConvertAvx2, HorizontalAvx2, VerticalAvx2, StoreOpaqueAvx2};
  return supported ? &loops : nullptr;
}

#else

// Without x86-64 neither vector set exists and both lookups return nullptr.
const RowLoops* Sse2Loops() {
  return nullptr;
}
const RowLoops* Avx2Loops() {
  return nullptr;
}

#endif

}  // namespace gfx::detail
