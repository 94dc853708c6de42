// The row conversions at every width around their 4- and 16-pixel steps.
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "imageio/pixel_rows.h"

namespace {

TEST(PixelRows, PackAndExpandMatchTheByteLayout) {
  std::mt19937 random(7);
  for (int width = 0; width <= 70; ++width) {
    SCOPED_TRACE(width);
    std::vector<uint32_t> pixels(width);
    for (auto& p : pixels)
      p = random();
    // One spare byte after the row must stay untouched.
    std::vector<uint8_t> packed(width * 3 + 1, 0xA5);
    imageio::detail::PackBgrRow(pixels.data(), packed.data(), width);
    for (int x = 0; x < width; ++x) {
      ASSERT_EQ(packed[x * 3], static_cast<uint8_t>(pixels[x]));
      ASSERT_EQ(packed[x * 3 + 1], static_cast<uint8_t>(pixels[x] >> 8));
      ASSERT_EQ(packed[x * 3 + 2], static_cast<uint8_t>(pixels[x] >> 16));
    }
    EXPECT_EQ(packed.back(), 0xA5);

    std::vector<uint32_t> expanded(width + 1, 0x5A5A5A5A);
    imageio::detail::ExpandBgrRow(packed.data(), expanded.data(), width);
    for (int x = 0; x < width; ++x)
      ASSERT_EQ(expanded[x], pixels[x] | 0xFF000000u);
    EXPECT_EQ(expanded.back(), 0x5A5A5A5Au);
  }
}

}  // namespace
