// Headers of pictures too large to decode, without pixels: what the decoders must refuse before
// they allocate anything (the decode tests check it, bench_imageio times it).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

namespace testsupport {

// BMP (24-bit) and TIFF (8-bit grey, one strip) headers of a 100000 x 100000 picture, no pixels.
// Written into buffers of their final size: GCC 12 at -O3 takes growing a vector from a short
// list for an overflow (-Warray-bounds).
inline std::vector<unsigned char> HugeBmpHeader() {
  static constexpr unsigned char kHead[] = {'B',  'M', 0,    0,    0,    0, 0, 0, 0,    0,
                                            54,   0,   0,    0,    40,   0, 0, 0, 0xA0, 0x86,
                                            0x01, 0,   0xA0, 0x86, 0x01, 0, 1, 0, 24,   0};
  std::vector<unsigned char> bmp(64, 0);
  std::copy(std::begin(kHead), std::end(kHead), bmp.begin());
  return bmp;
}

inline std::vector<unsigned char> HugeTiffHeader() {
  std::vector<unsigned char> tiff(128, 0);
  static constexpr unsigned char kHead[] = {'I', 'I', 42, 0, 8, 0, 0, 0, 7, 0};
  std::copy(std::begin(kHead), std::end(kHead), tiff.begin());
  size_t at = sizeof kHead;
  auto put = [&](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
      tiff[at++] = static_cast<unsigned char>(value >> (8 * i));
  };
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
    put(tag, 2);
    put(type, 2);
    put(1, 4);
    put(value, 4);
  };
  entry(256, 4, 100000);
  entry(257, 4, 100000);
  entry(258, 3, 8);
  entry(262, 3, 1);
  entry(273, 4, 100);
  entry(278, 4, 100000);
  entry(279, 4, 0x7FFFFFFF);
  return tiff;  // the next-directory offset stays 0
}

}  // namespace testsupport
