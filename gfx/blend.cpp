/*
 * Source-over compositing of straight-alpha pixels. BlendPixel mixes one pair of pixels by a
 * weight from 0 to 65025. BlendDraw and BlendMask first use ClipTo to cut the drawn rectangle to
 * the target. They then call BlendPixel for each pixel, with weight = source alpha × master alpha
 * or coverage × colour alpha. Pixels of weight 0 are skipped and never rewritten.
 */
#include "gfx/blend.h"

#include <algorithm>
#include <cmath>

namespace gfx {

namespace {

// The product of two full bytes, 255 × 255 = 65025, is the largest weight a pixel can carry.
constexpr uint32_t kFull = 255u * 255u;

inline uint8_t RoundByte(float v) {
  return static_cast<uint8_t>(std::clamp(static_cast<int>(v + 0.5f), 0, 255));
}

struct Clip {
  int dst_x0, dst_y0, src_x0, src_y0, width, height;
};

// The part of a width × height picture at (x, y) that lies inside `dst`; width 0 when none.
Clip ClipTo(const Bitmap32& dst, int x, int y, int width, int height) {
  // The edges are computed in long long so that x + width cannot overflow int near INT_MAX.
  const long long left = std::max<long long>(x, 0);
  const long long top = std::max<long long>(y, 0);
  const long long right = std::min<long long>(static_cast<long long>(x) + width, dst.Width());
  const long long bottom = std::min<long long>(static_cast<long long>(y) + height, dst.Height());
  if (left >= right || top >= bottom) return Clip{0, 0, 0, 0, 0, 0};
  // The source offsets are the part cut off on the left and top. For example, x = -3 gives dst_x0
  // 0 and src_x0 3.
  return Clip{static_cast<int>(left),         static_cast<int>(top),
              static_cast<int>(left - x),     static_cast<int>(top - y),
              static_cast<int>(right - left), static_cast<int>(bottom - top)};
}

}  // namespace

Color32 BlendPixel(Color32 dst, Color32 src, uint32_t weight) {
  if (weight == 0) return dst;
  // Full weight needs both a source alpha of 255 and a master alpha or coverage of 255, so the
  // result is the source colour, fully opaque.
  if (weight >= kFull) return (src & 0x00FFFFFFu) | 0xFF000000u;
  const float w = static_cast<float>(weight) * (1.0f / static_cast<float>(kFull));
  const uint8_t da = AlphaOf(dst);
  // Over an opaque destination the result is a plain lerp and stays opaque. For example, w = 0.5
  // mixes red 200 with red 100 to give 150.
  if (da == 255) {
    const float keep = 1.0f - w;
    return MakeColor32(RoundByte(RedOf(src) * w + RedOf(dst) * keep),
                       RoundByte(GreenOf(src) * w + GreenOf(dst) * keep),
                       RoundByte(BlueOf(src) * w + BlueOf(dst) * keep), 255);
  }
  // The destination contributes its alpha times the share the source leaves. out_a is never 0 here
  // because w > 0. For example, da = 128 and w = 0.5 give keep ≈ 0.251, out_a ≈ 0.751 and a result
  // alpha of 192.
  const float keep = (static_cast<float>(da) / 255.0f) * (1.0f - w);
  const float out_a = w + keep;
  const float inv = 1.0f / out_a;
  return MakeColor32(RoundByte((RedOf(src) * w + RedOf(dst) * keep) * inv),
                     RoundByte((GreenOf(src) * w + GreenOf(dst) * keep) * inv),
                     RoundByte((BlueOf(src) * w + BlueOf(dst) * keep) * inv),
                     RoundByte(out_a * 255.0f));
}

void BlendDraw(Bitmap32& dst, int x, int y, const Bitmap32& src, uint8_t master_alpha) {
  if (dst.Empty() || src.Empty() || master_alpha == 0) return;
  const Clip c = ClipTo(dst, x, y, src.Width(), src.Height());
  for (int row = 0; row < c.height; ++row) {
    const Color32* s = src.Row(c.src_y0 + row) + c.src_x0;
    Color32* d = dst.Row(c.dst_y0 + row) + c.dst_x0;
    for (int i = 0; i < c.width; ++i) {
      // At most 255 × 255, matching kFull. A fully transparent source pixel gives 0 and is
      // skipped.
      const uint32_t weight = static_cast<uint32_t>(AlphaOf(s[i])) * master_alpha;
      if (weight != 0) d[i] = BlendPixel(d[i], s[i], weight);
    }
  }
}

void BlendMask(Bitmap32& dst, int x, int y, const uint8_t* mask, int width, int height, int stride,
               Color32 color) {
  const uint32_t alpha = AlphaOf(color);
  if (dst.Empty() || mask == nullptr || width <= 0 || height <= 0 || alpha == 0) return;
  const Clip c = ClipTo(dst, x, y, width, height);
  for (int row = 0; row < c.height; ++row) {
    // Mask rows are `stride` bytes apart, and the offset is computed in size_t before the column
    // offset is added.
    const uint8_t* m = mask + static_cast<size_t>(c.src_y0 + row) * stride + c.src_x0;
    Color32* d = dst.Row(c.dst_y0 + row) + c.dst_x0;
    for (int i = 0; i < c.width; ++i) {
      if (m[i] != 0) d[i] = BlendPixel(d[i], color, m[i] * alpha);
    }
  }
}

}  // namespace gfx
