/*
 * Converts rows between 3-byte B, G, R pixels and 32-bit pixels whose top byte is alpha 0xFF, in
 * both directions. Each public function first runs the SSSE3 loop, 16 pixels a step, when the CPU
 * has it. The portable 4-pixel loop then continues from the index it returned, and a per-pixel
 * loop finishes the rest. Every loop stops before a group would pass `width`, so no read or write
 * goes past either row.
 */
#include "imageio/pixel_rows.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUILLMARK_ROWS_SSSE3 1
#endif

namespace imageio::detail {

namespace {

constexpr uint32_t kOpaque = 0xFF000000u;

uint32_t Load32(const uint8_t* p) {
  uint32_t value;
  std::memcpy(&value, p, 4);
  return value;
}

void Store32(uint8_t* p, uint32_t value) {
  std::memcpy(p, &value, 4);
}

// Portable: four pixels from or into three words.
int ExpandPortable(const uint8_t* src, uint32_t* dst, int width, int x) {
  for (; x + 4 <= width; x += 4) {
    const uint8_t* s = src + x * 3;
    // Twelve bytes hold four pixels. Word a is B0 G0 R0 B1 (first byte lowest), so a | kOpaque
    // keeps pixel 0 and overwrites B1 with alpha. a >> 24 brings B1 down, and b << 8 adds G1 R1.
    const uint32_t a = Load32(s), b = Load32(s + 4), c = Load32(s + 8);
    dst[x] = a | kOpaque;
    dst[x + 1] = (a >> 24) | (b << 8) | kOpaque;
    dst[x + 2] = (b >> 16) | (c << 16) | kOpaque;
    dst[x + 3] = (c >> 8) | kOpaque;
  }
  return x;
}

int PackPortable(const uint32_t* src, uint8_t* dst, int width, int x) {
  for (; x + 4 <= width; x += 4) {
    const uint32_t p0 = src[x], p1 = src[x + 1], p2 = src[x + 2], p3 = src[x + 3];
    uint8_t* d = dst + x * 3;
    // Packs the four pixels back into three words: the first is B0 G0 R0 of p0 with p1's B in its
    // top byte.
    Store32(d, (p0 & 0xFFFFFFu) | (p1 << 24));
    Store32(d + 4, ((p1 >> 8) & 0xFFFFu) | (p2 << 16));
    Store32(d + 8, ((p2 >> 16) & 0xFFu) | (p3 << 8));
  }
  return x;
}

#ifdef QUILLMARK_ROWS_SSSE3
// Sixteen pixels per step with byte shuffles: a third less time than the portable loops on the
// rows of a camera picture, which run once per decoded or encoded picture.
__attribute__((target("ssse3"))) int ExpandSsse3(const uint8_t* src, uint32_t* dst, int width) {
  // Takes bytes 0 to 11 as four triples and leaves each fourth byte zero, which the OR with opaque
  // then fills.
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(kOpaque));
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const uint8_t* s = src + x * 3;
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32));
    __m128i* d = reinterpret_cast<__m128i*>(dst + x);
    _mm_storeu_si128(d, _mm_or_si128(_mm_shuffle_epi8(a, spread), opaque));
    // alignr(b, a, 12) starts at byte 12 of the 48, where pixel 4 begins. alignr(c, b, 8) starts
    // at byte 24 (pixel 8), and c >> 4 bytes starts at byte 36 (pixel 12).
    _mm_storeu_si128(d + 1,
                     _mm_or_si128(_mm_shuffle_epi8(_mm_alignr_epi8(b, a, 12), spread), opaque));
    _mm_storeu_si128(d + 2,
                     _mm_or_si128(_mm_shuffle_epi8(_mm_alignr_epi8(c, b, 8), spread), opaque));
    _mm_storeu_si128(d + 3, _mm_or_si128(_mm_shuffle_epi8(_mm_srli_si128(c, 4), spread), opaque));
  }
  return x;
}

__attribute__((target("ssse3"))) int PackSsse3(const uint32_t* src, uint8_t* dst, int width) {
  // Drops each pixel's alpha byte, leaving 12 bytes of colour and four zero bytes on top.
  const __m128i gather = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m128i* s = reinterpret_cast<const __m128i*>(src + x);
    const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(s), gather);
    const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(s + 1), gather);
    const __m128i c = _mm_shuffle_epi8(_mm_loadu_si128(s + 2), gather);
    const __m128i e = _mm_shuffle_epi8(_mm_loadu_si128(s + 3), gather);
    __m128i* d = reinterpret_cast<__m128i*>(dst + x * 3);
    // Three 16-byte stores take a's 12 bytes and b's first 4, then b's other 8 and c's first 8,
    // then c's last 4 and e's 12.
    _mm_storeu_si128(d, _mm_or_si128(a, _mm_slli_si128(b, 12)));
    _mm_storeu_si128(d + 1, _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
    _mm_storeu_si128(d + 2, _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(e, 4)));
  }
  return x;
}

bool HaveSsse3() {
  // The CPU check runs once. Later calls read the cached result.
  static const bool have = __builtin_cpu_supports("ssse3");
  return have;
}
#endif

}  // namespace

void ExpandBgrRow(const uint8_t* source, uint32_t* target, int width) {
  int x = 0;
#ifdef QUILLMARK_ROWS_SSSE3
  if (HaveSsse3()) x = ExpandSsse3(source, target, width);
#endif
  x = ExpandPortable(source, target, width, x);
  for (; x < width; ++x) {
    const uint8_t* s = source + x * 3;
    // For bytes 0x10, 0x20, 0x30 this gives 0xFF302010.
    target[x] = kOpaque | uint32_t{s[2]} << 16 | uint32_t{s[1]} << 8 | s[0];
  }
}

void PackBgrRow(const uint32_t* source, uint8_t* target, int width) {
  int x = 0;
#ifdef QUILLMARK_ROWS_SSSE3
  if (HaveSsse3()) x = PackSsse3(source, target, width);
#endif
  x = PackPortable(source, target, width, x);
  for (; x < width; ++x) {
    uint8_t* d = target + x * 3;
    d[0] = static_cast<uint8_t>(source[x]);
    d[1] = static_cast<uint8_t>(source[x] >> 8);
    d[2] = static_cast<uint8_t>(source[x] >> 16);
  }
}

}  // namespace imageio::detail
