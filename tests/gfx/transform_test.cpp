#include "gfx/transform.h"

#include <cstring>
#include <iterator>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace {

using gfx::Bitmap32;

// 3 × 2:  a b c
//         d e f
Bitmap32 Small() {
  Bitmap32 b(3, 2);
  const gfx::Color32 v[] = {'a', 'b', 'c', 'd', 'e', 'f'};
  std::memcpy(b.Bits(), v, sizeof v);
  return b;
}

std::string Text(const Bitmap32& b) {
  std::string s;
  for (int y = 0; y < b.Height(); ++y) {
    if (y) s += '/';
    for (int x = 0; x < b.Width(); ++x)
      s += static_cast<char>(b.Pixel(x, y));
  }
  return s;
}

TEST(Transform, EachOperationOnASmallPicture) {
  const struct {
    void (*op)(Bitmap32&);
    const char* expected;
  } cases[] = {
      {gfx::FlipHorizontal, "cba/fed"}, {gfx::FlipVertical, "def/abc"},
      {gfx::Rotate90, "da/eb/fc"},  // the top row becomes the right-hand column
      {gfx::Rotate180, "fed/cba"},      {gfx::Rotate270, "cf/be/ad"},
  };
  for (const auto& c : cases) {
    Bitmap32 b = Small();
    c.op(b);
    EXPECT_EQ(Text(b), c.expected);
  }
}

TEST(Transform, FourQuarterTurnsGiveTheInputBack) {
  // Sizes across the tile edge, odd and even, tall and wide.
  for (auto [w, h] : {std::pair{70, 45}, std::pair{1, 33}, std::pair{64, 64}, std::pair{129, 2}}) {
    Bitmap32 original(w, h);
    std::mt19937 rng(static_cast<unsigned>(w * 1000 + h));
    for (size_t i = 0; i < original.PixelCount(); ++i)
      original.Bits()[i] = rng();
    Bitmap32 b = original;
    for (int turn = 0; turn < 4; ++turn) {
      gfx::Rotate90(b);
      ASSERT_EQ(b.Width(), turn % 2 == 0 ? h : w);
    }
    EXPECT_EQ(std::memcmp(b.Bits(), original.Bits(), original.PixelCount() * 4), 0);
    Bitmap32 c = original;
    gfx::Rotate90(c);
    gfx::Rotate270(c);
    EXPECT_EQ(std::memcmp(c.Bits(), original.Bits(), original.PixelCount() * 4), 0);
    Bitmap32 d = original;
    gfx::Rotate180(d);
    gfx::FlipHorizontal(d);
    gfx::FlipVertical(d);
    EXPECT_EQ(std::memcmp(d.Bits(), original.Bits(), original.PixelCount() * 4), 0);
  }
}

TEST(ApplyTransform, TheSevenManualTransforms) {
  const char* const expected[] = {
      "cba/fed",   // mirror horizontal
      "fed/cba",   // rotate 180°
      "def/abc",   // mirror vertical
      "ad/be/cf",  // mirror horizontal, then rotate 270°
      "da/eb/fc",  // rotate 90°
      "fc/eb/da",  // mirror horizontal, then rotate 90°
      "cf/be/ad",  // rotate 270°
  };
  static_assert(std::size(expected) == gfx::kTransformCount);
  for (int transform = 0; transform < gfx::kTransformCount; ++transform) {
    Bitmap32 b = Small();
    EXPECT_TRUE(gfx::ApplyTransform(b, transform));
    EXPECT_EQ(Text(b), expected[transform]) << transform;
  }
  for (int outside : {-1, 7}) {
    Bitmap32 b = Small();
    EXPECT_FALSE(gfx::ApplyTransform(b, outside));
    EXPECT_EQ(Text(b), "abc/def");
  }
}

TEST(ApplyTransform, InverseUndoesEachTransform) {
  for (int transform = 0; transform < gfx::kTransformCount; ++transform) {
    Bitmap32 b = Small();
    gfx::ApplyTransform(b, transform);
    EXPECT_TRUE(gfx::ApplyTransform(b, gfx::InverseTransform(transform)));
    EXPECT_EQ(Text(b), "abc/def") << transform;
  }
  for (int outside : {-1, 7})
    EXPECT_EQ(gfx::InverseTransform(outside), -1);
}

TEST(ApplyTransform, ExifOrientationMapping) {
  for (int orientation : {1, 0, 9, -2})
    EXPECT_EQ(gfx::TransformForExifOrientation(orientation), -1) << orientation;
  // Each orientation names the transform that turns the stored picture upright: on "abc/def"
  // stored with orientation n, the result is the same upright picture for every n.
  const char* const stored[] = {
      nullptr,    nullptr,
      "cba/fed",   // 2: mirrored
      "fed/cba",   // 3: upside down
      "def/abc",   // 4: flipped
      "ad/be/cf",  // 5: transposed
      "cf/be/ad",  // 6: turned counter-clockwise
      "fc/eb/da",  // 7: transverse
      "da/eb/fc",  // 8: turned clockwise
  };
  for (int n = 2; n <= 8; ++n) {
    const int transform = gfx::TransformForExifOrientation(n);
    ASSERT_EQ(transform, n - 2);
    // Rebuild the stored picture from its text, then turn it.
    const std::string text = stored[n];
    const int w = static_cast<int>(text.find('/'));
    const int h = static_cast<int>((text.size() + 1) / static_cast<size_t>(w + 1));
    Bitmap32 b(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        b.Pixel(x, y) = static_cast<gfx::Color32>(text[static_cast<size_t>(y * (w + 1) + x)]);
    gfx::ApplyTransform(b, transform);
    EXPECT_EQ(Text(b), "abc/def") << "orientation " << n;
  }
}

TEST(Transform, EmptyBitmapIsLeftAlone) {
  Bitmap32 b;
  gfx::Rotate90(b);
  gfx::Rotate180(b);
  gfx::Rotate270(b);
  gfx::FlipHorizontal(b);
  gfx::FlipVertical(b);
  EXPECT_TRUE(b.Empty());
}

}  // namespace
