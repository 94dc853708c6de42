// Shared by the imageio tests: a fixture that holds the library, an outside decoder (Pillow) as
// oracle, and small builders for hand-made files.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gfx/bitmap32.h"
#include "imageio/freeimage_loader.h"
#include "tests/support/testdata.h"

namespace imageio_test {

namespace fs = std::filesystem;

// Fixture for tests that need FreeImage: a test fails at once with the loader's reason if the
// library cannot be loaded, and any pixel limit the test sets is put back before the library is
// unloaded.
class FreeImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(imageio::LoadFreeImage(&why)) << why;
    // Remembered so that a test may change the limit freely; it is restored in TearDown.
    saved_limit_ = imageio::MaxPixels();
  }
  void TearDown() override {
    // Without this, a test's SetMaxPixels would carry over into the next test.
    imageio::SetMaxPixels(saved_limit_);
    imageio::UnloadFreeImage();
  }

 private:
  // Zero until SetUp reads the library's limit.
  uint64_t saved_limit_ = 0;
};

// Pillow is looked for and run through this interpreter only; another Python on the PATH is not
// used.
inline const char* kPython = "/usr/bin/python3";

inline bool HavePillow() {
  // A function-local static, so the interpreter is started once per test process, and the answer
  // (true when the import exits with status 0) is reused by every later call.
  static const bool have =
      testsupport::RunCommand(std::string(kPython) + " -c 'import PIL' >/dev/null 2>&1") == 0;
  return have;
}

// Skips the current test when Pillow is missing; the do/while(0) lets it stand as one statement
// followed by a semicolon.
#define REQUIRE_PILLOW()                                                            \
  do {                                                                              \
    if (!::imageio_test::HavePillow())                                              \
      GTEST_SKIP() << "Pillow for /usr/bin/python3 is not installed (python3-pil)"; \
  } while (0)

// A picture as an outside decoder gives it: RGBA bytes.
struct RgbaImage {
  // True only when Pillow wrote a result whose body size matches width × height × 4.
  bool ok = false;
  int width = 0;
  int height = 0;
  // Row-major, four bytes per pixel in R, G, B, A order, with no padding between rows.
  std::vector<uint8_t> rgba;
};

// Decodes every file with one Python process; a file Pillow cannot read gives ok == false.
// Made to decode as FreeImage does: the first frame, 16-bit samples cut to their high byte, and
// libpng's gamma correction for a 2.2 display applied when a non-palette PNG has a gAMA chunk.
inline std::vector<RgbaImage> PillowDecode(const std::vector<fs::path>& files,
                                           const fs::path& scratch) {
  // Result i is written as i.rgba: a little-endian width and height, then the RGBA bytes; a file
  // that raises is skipped, so it has no result. curve(e, top) maps v to (v/top)^e · top, rounded.
  // e = 1/(gamma · 2.2) is used only when gamma · 2.2 is more than 0.05 from 1: gAMA 0.45455 gives
  // 1.0 and no correction, while gAMA 1.0 gives e ≈ 0.4545. For 16-bit grey the curve is applied
  // at the 16-bit range before scaling down by 256.
  static const char* kScript =
      "import sys\n"
      "from PIL import Image, ImageFile\n"
      "ImageFile.LOAD_TRUNCATED_IMAGES = True\n"
      "def curve(e, top):\n"
      "    return lambda v: int((v / top) ** e * top + 0.5)\n"
      "out = sys.argv[1]\n"
      "for i, name in enumerate(sys.argv[2:]):\n"
      "    try:\n"
      "        im = Image.open(name)\n"
      "        im.seek(0)\n"
      "        gamma = im.info.get('gamma') if im.format == 'PNG' and im.mode != 'P' else None\n"
      "        e = 1 / (gamma * 2.2) if gamma and abs(gamma * 2.2 - 1) > 0.05 else None\n"
      "        if im.mode == 'I' or im.mode.startswith('I;16'):\n"
      "            im = im.convert('I')\n"
      "            if e:\n"
      "                im.putdata([curve(e, 65535)(v) for v in im.getdata()])\n"
      "                e = None\n"
      "            im = im.point(lambda v: v * (1 / 256)).convert('L')\n"
      "        im = im.convert('RGBA')\n"
      "        if e:\n"
      "            lut = [curve(e, 255)(v) for v in range(256)]\n"
      "            r, g, b, a = im.split()\n"
      "            im = Image.merge('RGBA', [c.point(lut) for c in (r, g, b)] + [a])\n"
      "    except Exception:\n"
      "        continue\n"
      "    with open('%s/%d.rgba' % (out, i), 'wb') as f:\n"
      "        f.write(im.width.to_bytes(4, 'little') + im.height.to_bytes(4, 'little'))\n"
      "        f.write(im.tobytes())\n";
  const fs::path script = scratch / "decode.py";
  // Results go to scratch/pillow as 0.rgba, 1.rgba and so on, in the order of files.
  const fs::path out = scratch / "pillow";
  fs::create_directories(out);
  testsupport::WriteFileBytes(script,
                              std::vector<unsigned char>(kScript, kScript + std::strlen(kScript)));
  // Every path is shell-quoted because the whole command runs through the shell; all files go to
  // one process, so the interpreter starts once however many files there are.
  std::string command = std::string(kPython) + " " + testsupport::ShellQuote(script.string()) +
                        " " + testsupport::ShellQuote(out.string());
  for (const auto& file : files)
    command += " " + testsupport::ShellQuote(file.string());
  // The exit status is ignored; each file is judged by whether its result exists.
  testsupport::RunCommand(command + " 2>/dev/null");
  std::vector<RgbaImage> images(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const fs::path result = out / (std::to_string(i) + ".rgba");
    if (!fs::exists(result)) continue;
    const std::vector<unsigned char> bytes = testsupport::ReadFileBytes(result);
    // Fewer than 8 bytes cannot hold the header, so the entry stays ok == false.
    if (bytes.size() < 8) continue;
    RgbaImage& image = images[i];
    // Little-endian, as the script's to_bytes(4, 'little') wrote it: the bytes 10 00 00 00 give
    // 16.
    image.width = static_cast<int>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24);
    image.height = static_cast<int>(bytes[4] | bytes[5] << 8 | bytes[6] << 16 | bytes[7] << 24);
    image.rgba.assign(bytes.begin() + 8, bytes.end());
    // A body of the wrong size, such as 399 bytes for a 10 × 10 picture, leaves ok false but keeps
    // the sizes read.
    image.ok = image.rgba.size() == static_cast<size_t>(image.width) * image.height * 4;
  }
  return images;
}

// A JPEG as djpeg (libjpeg-turbo, integer DCT, like FreeImage's accurate mode) decodes it.
inline RgbaImage DjpegDecode(const fs::path& file, const fs::path& scratch) {
  // Returned with ok false whenever djpeg wrote nothing or its output is not an 8-bit PGM or PPM.
  RgbaImage image;
  const fs::path out = scratch / "djpeg.pnm";
  testsupport::RunCommand("djpeg -pnm -outfile " + testsupport::ShellQuote(out.string()) + " " +
                          testsupport::ShellQuote(file.string()) + " 2>/dev/null");
  if (!fs::exists(out)) return image;
  const std::vector<unsigned char> bytes = testsupport::ReadFileBytes(out);
  // Removed before parsing, so a later call never reads this file's output.
  fs::remove(out);
  // "P5" or "P6", width, height, 255, one whitespace byte, samples.
  size_t pos = 2;
  // Width, height and maximum sample value, each read as digits after any whitespace.
  int fields[3] = {0, 0, 0};
  for (int& field : fields) {
    while (pos < bytes.size() && std::isspace(bytes[pos]))
      ++pos;
    while (pos < bytes.size() && std::isdigit(bytes[pos]))
      field = field * 10 + (bytes[pos++] - '0');
  }
  // Steps over the single whitespace byte that ends the header. For "P6\n640 480\n255\n", the
  // digits end at byte 14 and the samples start at 15.
  ++pos;
  // The magic is checked after parsing; the parsing is bounds-checked, so a short or foreign file
  // just yields zero fields and is rejected here.
  if (bytes.size() < 2 || bytes[0] != 'P' || (bytes[1] != '5' && bytes[1] != '6') ||
      fields[2] != 255)
    return image;
  // P6 holds RGB triples, and P5 holds one grey sample per pixel.
  const int channels = bytes[1] == '6' ? 3 : 1;
  const size_t count = static_cast<size_t>(fields[0]) * fields[1];
  // The data must hold every sample, but trailing bytes are allowed.
  if (bytes.size() < pos + count * channels) return image;
  image.width = fields[0];
  image.height = fields[1];
  image.rgba.resize(count * 4);
  for (size_t i = 0; i < count; ++i) {
    for (int c = 0; c < 3; ++c)
      image.rgba[i * 4 + c] = bytes[pos + i * channels + (channels == 3 ? c : 0)];
    image.rgba[i * 4 + 3] = 255;
  }
  image.ok = true;
  return image;
}

// The largest difference of any channel of any pixel; pixels transparent in both are compared
// by alpha only (their colour is meaningless).
inline int MaxDifference(const gfx::Bitmap32& bitmap, const RgbaImage& image) {
  // Differing sizes give 256, which is more than any difference between 8-bit channels, so a size
  // mismatch never passes a threshold check.
  if (bitmap.Width() != image.width || bitmap.Height() != image.height) return 256;
  int worst = 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const gfx::Color32 c = bitmap.Pixel(x, y);
      const uint8_t* p = &image.rgba[(static_cast<size_t>(y) * image.width + x) * 4];
      int d = std::abs(gfx::AlphaOf(c) - p[3]);
      // When both alphas are 0 only the alpha difference (then 0) counts; if just one pixel is
      // transparent, its colour channels count too.
      if (gfx::AlphaOf(c) != 0 || p[3] != 0) {
        d = std::max({d, std::abs(gfx::RedOf(c) - p[0]), std::abs(gfx::GreenOf(c) - p[1]),
                      std::abs(gfx::BlueOf(c) - p[2])});
      }
      worst = std::max(worst, d);
    }
  }
  return worst;
}

// Also true for an empty bitmap.
inline bool AllAlpha(const gfx::Bitmap32& bitmap, uint8_t alpha) {
  for (size_t i = 0; i < bitmap.PixelCount(); ++i)
    if (gfx::AlphaOf(bitmap.Bits()[i]) != alpha) return false;
  return true;
}

inline bool SamePixels(const gfx::Bitmap32& a, const gfx::Bitmap32& b) {
  // Compares whole pixel words, so the colour of transparent pixels must match too.
  return a.Width() == b.Width() && a.Height() == b.Height() &&
         std::equal(a.Bits(), a.Bits() + a.PixelCount(), b.Bits());
}

// A test picture with every kind of pixel: colour ramps and an alpha ramp from 0 to 255.
inline gfx::Bitmap32 GradientBitmap(int width, int height, bool opaque) {
  // Red rises with x to 255 at the last column, and green does the same with y. Blue wraps as (x +
  // y) · 7 mod 256. Alpha is (x · 13 + y) & 0xFF, so since 13 is odd, a row at least 256 pixels
  // wide holds every alpha value. The max(1, n − 1) keeps a width or height of 1 from dividing by
  // zero.
  gfx::Bitmap32 bitmap(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      bitmap.Pixel(x, y) =
          gfx::MakeColor32(static_cast<uint8_t>(x * 255 / std::max(1, width - 1)),
                           static_cast<uint8_t>(y * 255 / std::max(1, height - 1)),
                           static_cast<uint8_t>((x + y) * 7),
                           opaque ? 255 : static_cast<uint8_t>((x * 13 + y) & 0xFF));
  return bitmap;
}

// ---- hand-made files ----

inline uint32_t Crc32(const uint8_t* data, size_t size) {
  // Bitwise reflected CRC-32, started and ended inverted. For each of a byte's 8 bits the register
  // shifts right, and 0u − (crc & 1) is all ones exactly when a 1 bit fell out, so the polynomial
  // is XORed only then.
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k)
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Most significant byte first: 0x0000010A appends 00 00 01 0A.
inline void PutBe32(std::vector<unsigned char>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<unsigned char>(v >> shift));
}

// Appends a PNG chunk: the big-endian length of the data alone, the type, the data, then a CRC
// over type and data but not the length. Only the first 4 characters of type are used, so it must
// have at least 4.
inline void PngChunk(std::vector<unsigned char>& out, const char* type,
                     const std::vector<unsigned char>& data) {
  PutBe32(out, static_cast<uint32_t>(data.size()));
  std::vector<unsigned char> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  PutBe32(out, Crc32(body.data(), body.size()));
}

// A PNG whose header claims width × height RGB pixels, with a token (undecodable) data chunk.
inline std::vector<unsigned char> PngHeaderOnly(uint32_t width, uint32_t height) {
  // The 8-byte PNG signature.
  std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<unsigned char> ihdr;
  // Width and height are written as given, so a header can claim sizes far beyond what its data
  // holds.
  PutBe32(ihdr, width);
  PutBe32(ihdr, height);
  // Bit depth 8 and colour type 2 (RGB), with compression, filter and interlace methods 0.
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  PngChunk(png, "IHDR", ihdr);
  PngChunk(png, "IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
  PngChunk(png, "IEND", {});
  return png;
}

}  // namespace imageio_test
