// Row loops shared by the resampler's scalar, SSE2 and AVX2 paths.
#pragma once

#include <cstdint>
#include <vector>

#include "gfx/bitmap32.h"

namespace gfx::detail {

// The source pixels that make up each output pixel along one axis: taps start at `start[i]`,
// `count[i]` of them, weights in `weights[i * stride ...]` (zero beyond count up to `stride`).
// `padded` rounds every count up to a multiple of 4 (zero weights), so vector loops need no tail;
// the rows they read carry at least 4 spare pixels.
struct Taps {
  std::vector<int> start;
  std::vector<int> count;
  std::vector<int> padded;
  std::vector<float> weights;
  int stride = 0;
  int max_count = 0;
};

// Source floats per pixel: blue, green, red, alpha, premultiplied unless the row is opaque.
constexpr int kRowPad = 4;

struct RowLoops {
  // Converts `n` pixels to floats in `out` (premultiplied when some alpha is below 255).
  // Returns whether every pixel of the row was opaque.
  bool (*convert)(const Color32* src, int n, float* out);
  // Filters one converted row: out[i*4 .. i*4+3] for the `n` output pixels described by
  // `taps` from index `first`. `expanded` holds each weight four times (stride*4 per pixel).
  void (*horizontal)(const float* row, const Taps& taps, const float* expanded, int first, int n,
                     float* out);
  // out[j] = sum over k < count of weights[k] * rows[k][j], for j < len.
  void (*vertical)(const float* const* rows, const float* weights, int count, int len, float* out);
  // Rounds `n` opaque pixels of floats to bytes with alpha 255.
  void (*store_opaque)(const float* acc, int n, Color32* dst);
};

const RowLoops& ScalarLoops();
const RowLoops* Sse2Loops();  // nullptr when not built for this architecture
const RowLoops* Avx2Loops();

// Shared by every path: a premultiplied row back to straight alpha, rounding and clamping.
void StoreUnpremultiplied(const float* acc, int n, Color32* dst);

// Converts a row that is known to hold some alpha below 255 (premultiplies).
void ConvertPremultiplied(const Color32* src, int n, float* out);

}  // namespace gfx::detail
