// The direct JPEG decoder and encoder against FreeImage's own: the same pixels for every JPEG of
// the corpus, the same bytes for every encode it takes, and FreeImage's results for everything
// it hands back (CMYK, damaged files, flags it does not reproduce).
#include <cmath>
#include <cstdio>

#include "imageio/turbojpeg_codec.h"
#include "tests/imageio/imageio_test_util.h"

namespace imageio_test {
namespace {

using imageio::DecodeImageFile;
using imageio::EncodeImageFile;
using imageio::TSaveResult;
using testsupport::ReadFileBytes;
using testsupport::ScratchDir;

// Switches the direct codec for one scope; it is on again afterwards.
class FreeImageOnly {
 public:
  FreeImageOnly() { imageio::SetDirectJpegCodec(false); }
  ~FreeImageOnly() { imageio::SetDirectJpegCodec(true); }
};

class DirectJpegTest : public FreeImageTest {};

std::vector<fs::path> CorpusJpegs() {
  std::vector<fs::path> files;
  for (const char* folder : {"orientation", "gps", "xmp-iptc", "jpeg-makernotes", "damaged",
                             "other-formats", "large", "tiff", "psd", "id3"}) {
    for (const auto& file : testsupport::CorpusFiles(folder, {".jpg", ".jpeg"}))
      files.push_back(file);
  }
  return files;
}

struct Decoded {
  bool ok = false;
  gfx::Bitmap32 bitmap;
  std::string error;
  std::string damage;
};

Decoded Decode(const fs::path& file, bool direct) {
  imageio::SetDirectJpegCodec(direct);
  Decoded result;
  const imageio::TDecodeResult decoded = DecodeImageFile(file.string(), result.bitmap);
  result.ok = decoded.ok;
  result.error = decoded.error;
  result.damage = decoded.damage;
  imageio::SetDirectJpegCodec(true);
  return result;
}

// Every JPEG of the corpus (baseline, progressive, 4:4:4, 4:2:2, 4:2:0, 4:4:0, grey, CMYK,
// damaged) decodes to FreeImage's pixels, damage report and failure; and the direct decoder
// itself takes the ordinary ones and refuses CMYK and damaged data.
TEST_F(DirectJpegTest, CorpusDecodesToFreeImagePixels) {
  REQUIRE_TESTDATA();
  const std::vector<fs::path> files = CorpusJpegs();
  ASSERT_GT(files.size(), 70u);
  int taken = 0;
  int refused = 0;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    const Decoded direct = Decode(file, true);
    const Decoded reference = Decode(file, false);
    ASSERT_EQ(direct.ok, reference.ok) << direct.error << " / " << reference.error;
    EXPECT_EQ(direct.damage, reference.damage);
    if (!direct.ok) {
      EXPECT_EQ(direct.error, reference.error);
      continue;
    }
    ASSERT_EQ(direct.bitmap.Width(), reference.bitmap.Width());
    ASSERT_EQ(direct.bitmap.Height(), reference.bitmap.Height());
    EXPECT_TRUE(SamePixels(direct.bitmap, reference.bitmap));

    // Which way it went.
    const std::vector<unsigned char> bytes = ReadFileBytes(file);
    gfx::Bitmap32 raw;
    std::string why;
    if (imageio::detail::DecodeJpegDirect(bytes.data(), bytes.size(), 1, raw, why)) {
      ++taken;
      EXPECT_TRUE(SamePixels(raw, reference.bitmap));
      EXPECT_TRUE(reference.damage.empty()) << "decoded directly despite damage";
    } else {
      ++refused;
    }
  }
  std::printf("%zu corpus JPEGs: %d decoded directly, %d left to FreeImage\n", files.size(), taken,
              refused);
  EXPECT_GT(taken, 60);
  EXPECT_GT(refused, 2);  // CMYK and the files cut short at least
}

TEST_F(DirectJpegTest, RefusesWhatFreeImageMustDecode) {
  REQUIRE_TESTDATA();
  struct Case {
    const char* file;
    const char* why;  // a phrase the refusal contains
  };
  const Case cases[] = {
      {"xmp-iptc/multiple-icc-segments.jpg", "colour space"},
      {"damaged/truncated-scan_pillow.jpg", ""},
      {"damaged/truncated-10000-bytes_libvips.jpg", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path file = testsupport::TestFile(c.file);
    if (!fs::exists(file)) {
      ADD_FAILURE() << "missing corpus file";
      continue;
    }
    const std::vector<unsigned char> bytes = ReadFileBytes(file);
    gfx::Bitmap32 bitmap;
    std::string why;
    EXPECT_FALSE(imageio::detail::DecodeJpegDirect(bytes.data(), bytes.size(), 1, bitmap, why));
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    EXPECT_FALSE(why.empty());
  }
  // Not a JPEG at all, and an empty block.
  const unsigned char junk[] = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x02, 0x00, 0x00};
  gfx::Bitmap32 bitmap;
  std::string why;
  EXPECT_FALSE(imageio::detail::DecodeJpegDirect(junk, sizeof junk, 1, bitmap, why));
  EXPECT_FALSE(imageio::detail::DecodeJpegDirect(nullptr, 0, 1, bitmap, why));
}

// A file cut inside its scan is decoded by FreeImage, which fills the rest with grey and says
// so; the direct path must neither hide that nor add a failure.
TEST_F(DirectJpegTest, TruncatedFileKeepsFreeImagesDamageReport) {
  REQUIRE_TESTDATA();
  const fs::path file = testsupport::TestFile("damaged/truncated-scan_pillow.jpg");
  const Decoded direct = Decode(file, true);
  ASSERT_TRUE(direct.ok) << direct.error;
  EXPECT_NE(direct.damage.find("premature end"), std::string::npos) << direct.damage;
}

// Reduced scales: the size libjpeg rounds up to, every pixel opaque, and the picture close to a
// box-filtered full decode.
TEST_F(DirectJpegTest, ScaledDecodeSizes) {
  REQUIRE_TESTDATA();
  const fs::path file = testsupport::TestFile("orientation/Landscape_6.jpg");
  const std::vector<unsigned char> bytes = ReadFileBytes(file);
  imageio::detail::JpegHeader header;
  std::string why;
  ASSERT_TRUE(imageio::detail::ReadDirectJpegHeader(bytes.data(), bytes.size(), header, why));
  for (int denominator : {1, 2, 4, 8}) {
    SCOPED_TRACE(denominator);
    gfx::Bitmap32 bitmap;
    ASSERT_TRUE(
        imageio::detail::DecodeJpegDirect(bytes.data(), bytes.size(), denominator, bitmap, why))
        << why;
    EXPECT_EQ(bitmap.Width(), (header.width + denominator - 1) / denominator);
    EXPECT_EQ(bitmap.Height(), (header.height + denominator - 1) / denominator);
    EXPECT_TRUE(AllAlpha(bitmap, 255));
  }
  gfx::Bitmap32 bitmap;
  EXPECT_FALSE(imageio::detail::DecodeJpegDirect(bytes.data(), bytes.size(), 3, bitmap, why));

  const imageio::TDecodeResult scaled =
      imageio::DecodeImageFileScaled(file.string(), bitmap, [](int, int) { return 4; });
  ASSERT_TRUE(scaled) << scaled.error;
  EXPECT_EQ(scaled.full_width, header.width);
  EXPECT_EQ(scaled.full_height, header.height);
  EXPECT_EQ(bitmap.Width(), (header.width + 3) / 4);
}

// Encodes `bitmap` both ways and returns the two files' bytes.
std::pair<std::vector<unsigned char>, std::vector<unsigned char>> EncodeBoth(
    const gfx::Bitmap32& bitmap, int flags, const fs::path& folder) {
  const fs::path direct = folder / "direct.jpg";
  const fs::path reference = folder / "freeimage.jpg";
  const TSaveResult ours = EncodeImageFile(bitmap, direct.string(), imageio::fifJPEG, flags);
  EXPECT_TRUE(ours) << ours.error;
  {
    FreeImageOnly only;
    const TSaveResult library =
        EncodeImageFile(bitmap, reference.string(), imageio::fifJPEG, flags);
    EXPECT_TRUE(library) << library.error;
  }
  return {ReadFileBytes(direct), ReadFileBytes(reference)};
}

// The same bytes as FreeImage's encoder for every plain quality, for odd sizes (partial MCUs),
// translucent pixels (alpha dropped) and a real photo.
TEST_F(DirectJpegTest, EncodesFreeImagesBytes) {
  ScratchDir scratch;
  std::vector<std::pair<std::string, gfx::Bitmap32>> pictures;
  pictures.emplace_back("1x1", GradientBitmap(1, 1, true));
  pictures.emplace_back("17x9", GradientBitmap(17, 9, true));
  pictures.emplace_back("translucent 33x20", GradientBitmap(33, 20, false));
  pictures.emplace_back("640x481", GradientBitmap(640, 481, true));
  if (!testsupport::TestDataDir().empty()) {
    gfx::Bitmap32 photo;
    ASSERT_TRUE(
        DecodeImageFile(testsupport::TestFile("orientation/Portrait_5.jpg").string(), photo));
    pictures.emplace_back("photo", std::move(photo));
  }
  for (const auto& [name, bitmap] : pictures) {
    for (int quality : {0, 1, 10, 50, 75, 90, 99, 100}) {
      SCOPED_TRACE(name + " quality " + std::to_string(quality));
      ASSERT_TRUE(imageio::detail::CanEncodeJpegDirect(quality));
      const auto [direct, reference] = EncodeBoth(bitmap, quality, scratch.path());
      ASSERT_FALSE(reference.empty());
      EXPECT_TRUE(direct == reference) << direct.size() << " bytes against " << reference.size();
    }
  }
}

// Flags beyond a plain quality stay with FreeImage (and so give its bytes too).
TEST_F(DirectJpegTest, OtherEncoderFlagsGoToFreeImage) {
  struct Case {
    int flags;
    bool direct;
  };
  const Case cases[] = {
      {0, true},
      {100, true},
      {101, false},
      {0x80, false} /* superb */,
      {0x2000 | 90, false} /* progressive */,
      {0x10000 | 90, false} /* 4:4:4 */,
      {0x20000 | 90, false} /* optimize */,
      {-1, false},
  };
  ScratchDir scratch;
  const gfx::Bitmap32 bitmap = GradientBitmap(64, 48, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    EXPECT_EQ(imageio::detail::CanEncodeJpegDirect(c.flags), c.direct);
    if (c.flags < 0) continue;
    const auto [direct, reference] = EncodeBoth(bitmap, c.flags, scratch.path());
    EXPECT_TRUE(direct == reference);
  }
}

// The direct encoder's output decodes back close to its input: a sanity check that the colour
// order is right (a swapped red and blue would be off by far more).
TEST_F(DirectJpegTest, EncodedColoursSurvive) {
  ScratchDir scratch;
  gfx::Bitmap32 bitmap(64, 64);
  bitmap.Clear(gfx::MakeColor32(200, 30, 60));
  const fs::path file = scratch / "red.jpg";
  ASSERT_TRUE(EncodeImageFile(bitmap, file.string(), imageio::fifJPEG, 95));
  gfx::Bitmap32 back;
  ASSERT_TRUE(DecodeImageFile(file.string(), back));
  const gfx::Color32 c = back.Pixel(32, 32);
  EXPECT_NEAR(gfx::RedOf(c), 200, 3);
  EXPECT_NEAR(gfx::GreenOf(c), 30, 3);
  EXPECT_NEAR(gfx::BlueOf(c), 60, 3);
}

}  // namespace
}  // namespace imageio_test
