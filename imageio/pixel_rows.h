// Row conversions between FreeImage's 24-bit B, G, R rows and Bitmap32's B, G, R, A pixels.
#pragma once

#include <cstdint>

namespace imageio::detail {

// 24-bit pixels to 32-bit ones with alpha 255.
void ExpandBgrRow(const uint8_t* source, uint32_t* target, int width);

// 32-bit pixels to 24-bit ones, alpha dropped.
void PackBgrRow(const uint32_t* source, uint8_t* target, int width);

}  // namespace imageio::detail
