// The stream FreeImage decodes from: what it hides, and how it stops a decoder that is stuck.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "imageio/freeimage_api.h"
#include "imageio/image_source.h"
#include "tests/imageio/imageio_test_util.h"

namespace imageio_test {
namespace {

using imageio::detail::ByteSource;
using imageio::detail::PatchedStream;

class StreamTest : public FreeImageTest {};

std::vector<unsigned char> ReadAll(PatchedStream& stream, size_t size) {
  std::vector<unsigned char> bytes(size + 16);
  stream.Rewind();
  const unsigned got =
      stream.io()->read_proc(bytes.data(), 1, static_cast<unsigned>(bytes.size()), stream.handle());
  bytes.resize(got);
  return bytes;
}

// In a camera JPEG only the marker bytes of the Exif, ICC and IPTC segments change; everything
// libjpeg reads for the pixels stays byte for byte.
TEST_F(StreamTest, JpegMetadataSegmentsAreRenamedInPlace) {
  REQUIRE_TESTDATA();
  for (const char* name : {"xmp-iptc/iptc-psAPP13-wIPTCbeg.jpg", "gps/htc-desire.jpg",
                           "xmp-iptc/multiple-icc-segments.jpg"}) {
    SCOPED_TRACE(name);
    const std::vector<unsigned char> original =
        testsupport::ReadFileBytes(testsupport::TestFile(name));
    auto source = ByteSource::FromMemory(original.data(), original.size());
    PatchedStream stream(*source);
    std::string error;
    ASSERT_TRUE(imageio::detail::PrepareStream(imageio::fifJPEG, *source, stream, error));
    ASSERT_GT(stream.PatchCount(), 0u);
    const std::vector<unsigned char> seen = ReadAll(stream, original.size());
    ASSERT_EQ(seen.size(), original.size());
    size_t changed = 0;
    for (size_t i = 0; i < seen.size(); ++i) {
      if (seen[i] == original[i]) continue;
      ++changed;
      EXPECT_EQ(original[i - 1], 0xFF);
      EXPECT_TRUE(original[i] == 0xE1 || original[i] == 0xE2 || original[i] == 0xED) << i;
      EXPECT_EQ(seen[i], 0xEF);
    }
    EXPECT_EQ(changed, stream.PatchCount());
  }
}

// The walk steps over markers as libjpeg does under FreeImage, which reads on after a marker
// libjpeg refuses (without a length) and after a bogus length. An Exif segment it reaches must be
// renamed: FreeImage's own Exif reader crashes on crafted ones.
TEST_F(StreamTest, JpegWalkFindsTheSegmentsLibjpegReads) {
  const std::vector<unsigned char> app1 = {0xFF, 0xE1, 0x00, 0x08, 'E', 'x', 'i', 'f', 0, 0};
  struct Case {
    const char* what;
    std::vector<unsigned char> before;  // after SOI, before the APP1
    bool renamed;
  };
  const Case cases[] = {
      {"unknown marker: no length", {0xFF, 0x64, 0xC6}, true},
      {"lossless frame: refused, no length", {0xFF, 0xC3, 0x00}, true},
      {"APP0 with length 0: read past", {0xFF, 0xE0, 0x00, 0x00}, true},
      {"COM with length 1: read past", {0xFF, 0xFE, 0x00, 0x01}, true},
      {"DQT with length 0: the load ends", {0xFF, 0xDB, 0x00, 0x00}, false},
      {"restart marker and fill bytes", {0xFF, 0xD3, 0xFF, 0xFF, 0x00, 0x12}, true},
      {"APP1 inside a comment is data", {0xFF, 0xFE, 0x00, 0x0C}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> jpeg = {0xFF, 0xD8};
    jpeg.insert(jpeg.end(), c.before.begin(), c.before.end());
    const size_t app1_at = jpeg.size();
    jpeg.insert(jpeg.end(), app1.begin(), app1.end());
    jpeg.insert(jpeg.end(), {0xFF, 0xD9});
    auto source = ByteSource::FromMemory(jpeg.data(), jpeg.size());
    PatchedStream stream(*source);
    std::string error;
    ASSERT_TRUE(imageio::detail::PrepareStream(imageio::fifJPEG, *source, stream, error));
    const std::vector<unsigned char> seen = ReadAll(stream, jpeg.size());
    ASSERT_EQ(seen.size(), jpeg.size());
    EXPECT_EQ(seen[app1_at + 1], c.renamed ? 0xEF : 0xE1);
    EXPECT_EQ(stream.PatchCount(), c.renamed ? 1u : 0u);
  }
}

TEST_F(StreamTest, ReadsFollowFreadAndFseekRules) {
  const std::vector<unsigned char> data = {1, 2, 3, 4, 5, 6, 7};
  auto source = ByteSource::FromMemory(data.data(), data.size());
  PatchedStream stream(*source);
  stream.AddPatch(5, 60);
  stream.Rewind();
  imageio::fi::FreeImageIO* io = stream.io();
  unsigned char buffer[8] = {};
  EXPECT_EQ(io->read_proc(buffer, 2, 3, stream.handle()), 3u);  // six bytes, patched
  EXPECT_EQ(buffer[5], 60);
  EXPECT_EQ(io->read_proc(buffer, 2, 1, stream.handle()), 0u);  // one byte left: no whole item
  EXPECT_EQ(io->tell_proc(stream.handle()), 7);
  EXPECT_EQ(io->seek_proc(stream.handle(), -3, SEEK_END), 0);
  EXPECT_EQ(io->read_proc(buffer, 1, 8, stream.handle()), 3u);
  EXPECT_EQ(buffer[1], 60);
  EXPECT_EQ(io->seek_proc(stream.handle(), -1, SEEK_SET), -1);
  EXPECT_EQ(io->seek_proc(stream.handle(), 100, SEEK_SET), 0);  // past the end is allowed
  EXPECT_EQ(io->read_proc(buffer, 1, 1, stream.handle()), 0u);
}

std::string Le16(unsigned v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
std::string Le32(uint32_t v) {
  return Le16(v & 0xFFFF) + Le16(v >> 16);
}

// An uncompressed 32-bit DDS of `width` x `height` with `pixel_bytes` of its pixels.
std::string Dds(uint32_t width, uint32_t height, size_t pixel_bytes) {
  std::string dds = "DDS " + Le32(124) + Le32(0x100F) + Le32(height) + Le32(width) +
                    Le32(width * 4) + std::string(52, '\0');
  dds += Le32(32) + Le32(0x41) + Le32(0) + Le32(32) + Le32(0x00FF0000) + Le32(0x0000FF00) +
         Le32(0x000000FF) + Le32(0xFF000000);
  dds += Le32(0x1000) + std::string(16, '\0');
  return dds + std::string(pixel_bytes, '\x7f');
}

// Some of FreeImage's readers ask for rows long after the end of a file cut short. Past a point no
// sound reader reaches, the stream answers with zeros, so the reader finishes and hands back what
// it allocated (under the sanitizers a leak fails this suite), and the picture is refused. One
// that still does not finish is unwound out of the library.
TEST_F(StreamTest, ReaderStuckAtTheEndIsFedZerosThenStopped) {
  gfx::Bitmap32 bitmap;
  const std::string whole = Dds(5, 7, 5 * 7 * 4);
  const imageio::TDecodeResult decoded =
      imageio::DecodeImageMemory(whole.data(), whole.size(), bitmap);
  ASSERT_TRUE(decoded) << decoded.error;
  EXPECT_EQ(bitmap.Width(), 5);
  EXPECT_EQ(bitmap.Height(), 7);
  const std::string cut = Dds(5, 100000, 5 * 4 * 3);  // a row at a time, 100 000 times
  EXPECT_EQ(imageio::DecodeImageMemory(cut.data(), cut.size(), bitmap).error,
            "damaged picture: the file ends before its pixel data does");
  // FreeImage's XBM reader takes the first line that reads as a declaration, here the second
  // one with two values, and skips zeros forever looking for the third; it is fed hex words.
  const std::string xbm =
      "#define im_width 7\n#define im_height 5\nstatic cha rim_bits[] = {\n"
      "0x00,0x28,0x6a,0x5a,0x6d\n};\nstatic char im_bits[] = {\n0x00,0x28\n};\n";
  EXPECT_EQ(imageio::DecodeImageMemory(xbm.data(), xbm.size(), bitmap).error,
            "damaged picture: the file ends before its pixel data does");

  // FreeImage's IFF reader loops forever at the end of this file, zeros or not (found by fuzzing;
  // IFF is refused before it gets this far, so the reader stands in for any other).
  const std::vector<unsigned char> iff = {
      'F',  'O',  'R',  'M', 0,    0,   0,   0x3a, 'I', 'L', 'B', 'M', 'B',  'M', 'H',  'D', 0,
      0,    0,    0x14, 0,   4,    0,   2,   0,    0,   0,   0,   1,   0,    0,   0,    0,   0,
      0,    5,    0,    4,   0,    2,   'C', 'M',  'A', 'P', 0,   0,   0,    6,   0,    0,   0,
      0xff, 0xff, 0xff, 'B', 0x15, 'O', 'D', 'Y',  0,   0,   0,   4,   0xa0, 0,   0x50, 0};
  auto source = ByteSource::FromMemory(iff.data(), iff.size());
  PatchedStream stream(*source);
  stream.Rewind();
  const imageio::fi::Api* api = imageio::fi::GetApi();
  ASSERT_NE(api, nullptr);
  {
#if defined(__SANITIZE_ADDRESS__)
    // The picture the stuck reader had allocated is lost with the unwinding, by design.
    __lsan::ScopedDisabler lost_by_design;
#endif
    EXPECT_THROW(api->LoadFromHandle(5, stream.io(), stream.handle(), 0),
                 imageio::detail::RunawayDecoder);
  }
  EXPECT_TRUE(stream.RanDry());
  const imageio::TDecodeResult refused = imageio::DecodeImageMemory(iff.data(), iff.size(), bitmap);
  EXPECT_FALSE(refused);
  EXPECT_NE(refused.error.find("IFF"), std::string::npos);
}

// A run-length PCX of 7 x 5 with `planes` planes of 8 bits, every row of each plane one run.
std::string Pcx(int planes, unsigned bytes_per_line = 8, unsigned ymax = 4) {
  std::string pcx = {0x0A, 5, 1, 8};
  pcx += Le16(0) + Le16(0) + Le16(6) + Le16(ymax) + Le16(72) + Le16(72);
  pcx += std::string(49, '\0');
  pcx += static_cast<char>(planes);
  pcx += Le16(bytes_per_line) + Le16(1);
  pcx.resize(128, '\0');
  for (int row = 0; row < 5; ++row)
    for (int plane = 0; plane < planes; ++plane)
      pcx += {static_cast<char>(0xC8), static_cast<char>(row * 40 + plane)};
  if (planes == 1) pcx += '\x0C' + std::string(768, '\x55');
  return pcx;
}

// PNM, XBM, PCX and run-length TGA files must hold the data their header announces: FreeImage's
// readers would keep asking for bytes at the end (a PCX for gigabytes of them).
// Complete files of every kind still decode; cut ones are refused with the reason.
TEST_F(StreamTest, FilesCutShortAreRefusedBeforeFreeImage) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* error;  // nullptr: decodes to 7 x 5
  };
  std::string p6 = "P6\n# comment\n7 5\n255\n" + std::string(7 * 5 * 3, '\x40');
  std::string p5_16 = "P5 7 5 65535 " + std::string(7 * 5 * 2, '\x10');
  std::string p4 = "P4\n7 5\n" + std::string(5, '\x55');
  std::string p3 = "P3\n7 5\n255\n";
  for (int i = 0; i < 7 * 5 * 3; ++i)
    p3 += "12 ";
  std::string p1 = "P1\n7 5\n";
  for (int i = 0; i < 7 * 5; ++i)
    p1 += i % 2 ? "1 " : "0 ";
  const std::string xbm =
      "#define im_width 7\n#define im_height 5\nstatic char im_bits[] = {\n"
      "0x00,0x28,0x6a,0x5a,0x6d\n};\n";
  std::string tga(18, '\0');
  tga[2] = 11;  // run-length grey
  tga[12] = 7;
  tga[14] = 5;
  tga[16] = 8;
  tga += '\x80';  // 1 pixel repeated, then 34 given
  tga += '\x20';
  tga += '\x21';
  tga += std::string(34, '\x30');
  const Case cases[] = {
      {"P6", p6, nullptr},
      {"TGA, run-length", tga, nullptr},
      {"TGA, a packet cut", tga.substr(0, tga.size() - 1),
       "damaged TGA: the pixel data is cut short"},
      {"P5, 16 bits", p5_16, nullptr},
      {"P4", p4, nullptr},
      {"P3", p3, nullptr},
      {"P1", p1, nullptr},
      {"XBM", xbm, nullptr},
      {"PCX, 256 colours", Pcx(1), nullptr},
      {"PCX, 24 bits", Pcx(3), nullptr},
      {"PCX, the last run cut", Pcx(3).substr(0, 128 + 29),
       "damaged PCX: the pixel data is cut short"},
      {"PCX asking for gigabytes", Pcx(4, 0xFFFF, 0xFFFF),
       "damaged PCX: the pixel data is cut short"},
      {"P6 one byte short", p6.substr(0, p6.size() - 1),
       "damaged PNM: the pixel data is cut short"},
      {"P4 one row short", p4.substr(0, p4.size() - 1), "damaged PNM: the pixel data is cut short"},
      {"P3 one number short", p3.substr(0, p3.size() - 3),
       "damaged PNM: the pixel data is cut short"},
      {"P6 header cut", "P6\n7 5", "damaged PNM: the header is cut short or not numbers"},
      {"P6 with a huge side", "P6 4000000000 4000000000 255\n",
       "damaged PNM: the pixel data is cut short"},
      {"XBM one value short",
       "#define im_width 7\n#define im_height 5\nstatic char im_bits[] = "
       "{\n0x00,0x28,0x6a,0x5a\n};\n",
       "damaged XBM: the pixel data is cut short"},
      {"XBM with a run-together value",
       "#define im_width 7\n#define im_height 5\nstatic char im_bits[] = "
       "{\n0x0x28,0x6a,0x5a,0x6d\n};\n",
       "damaged XBM: the pixel data is cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gfx::Bitmap32 bitmap;
    const imageio::TDecodeResult loaded =
        imageio::DecodeImageMemory(c.bytes.data(), c.bytes.size(), bitmap);
    if (c.error == nullptr) {
      ASSERT_TRUE(loaded) << loaded.error;
      EXPECT_EQ(bitmap.Width(), 7);
      EXPECT_EQ(bitmap.Height(), 5);
    } else {
      EXPECT_FALSE(loaded);
      EXPECT_NE(loaded.error.find(c.error), std::string::npos) << loaded.error;
    }
  }
}

}  // namespace
}  // namespace imageio_test
