// Decoding files and memory blocks into Bitmap32, checked against Pillow on the real corpus.
#include <chrono>
#include <cstdlib>
#include <map>

#include "imageio/jpeg_end.h"
#include "tests/imageio/imageio_test_util.h"
#include "tests/support/huge_headers.h"
#include "tests/support/special_inputs.h"

namespace imageio_test {
namespace {

using imageio::DecodeImageFile;
using imageio::DecodeImageMemory;
using imageio::TDecodeResult;
using testsupport::ScratchDir;

class DecodeTest : public FreeImageTest {};

std::string Name(const fs::path& file) {
  return file.parent_path().filename().string() + "/" + file.filename().string();
}

// Files FreeImage 3.18 (Debian) cannot read; reported, not ours to fix.
bool KnownUnreadable(const fs::path& file) {
  static const char* const kNames[] = {
      "bmp-rgb24_hopper.bmp",   // BITMAPV5HEADER, refused by this FreeImage build
      "tga-gray-alpha_la.tga",  // 16-bit grey + alpha TGA, not supported
  };
  for (const char* name : kNames)
    if (file.filename() == name) return true;
  return false;
}

// Every real picture of the corpus decodes as outside decoders decode it: JPEG exactly as djpeg
// (the same libjpeg), the rest as Pillow (16-bit sources within rounding).
TEST_F(DecodeTest, CorpusMatchesOutsideDecoders) {
  REQUIRE_TESTDATA();
  REQUIRE_PILLOW();
  REQUIRE_TOOL("djpeg");
  std::vector<fs::path> files;
  for (const char* folder :
       {"other-formats", "tiff", "orientation", "gps", "xmp-iptc", "jpeg-makernotes", "damaged"}) {
    for (const auto& file : testsupport::CorpusFiles(
             folder, {".jpg", ".png", ".gif", ".bmp", ".tga", ".tif", ".tiff"}))
      files.push_back(file);
  }
  ASSERT_GT(files.size(), 60u);
  ScratchDir scratch;
  std::vector<RgbaImage> oracle = PillowDecode(files, scratch.path());

  int decoded = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const fs::path& file = files[i];
    SCOPED_TRACE(Name(file));
    const bool jpeg = file.extension() == ".jpg";
    if (jpeg) oracle[i] = DjpegDecode(file, scratch.path());
    gfx::Bitmap32 bitmap;
    if (const TDecodeResult result = DecodeImageFile(file.string(), bitmap); !result) {
      EXPECT_FALSE(result.error.empty());
      EXPECT_TRUE(!oracle[i].ok || KnownUnreadable(file))
          << "the outside decoder reads it but we do not: " << result.error;
      continue;
    }
    ++decoded;
    ASSERT_TRUE(oracle[i].ok) << "only we can read it";
    EXPECT_EQ(bitmap.Width(), oracle[i].width);
    EXPECT_EQ(bitmap.Height(), oracle[i].height);
    int tolerance = 0;
    // 16-bit samples: gamma and the cut to 8 bits round differently.
    if (file.filename().string().find("16") != std::string::npos) tolerance = 2;
    // CMYK: FreeImage and djpeg convert to RGB with their own rounding.
    if (file.filename() == "multiple-icc-segments.jpg") tolerance = 1;
    // FreeImage hands this 16-bit thermal TIFF to LibRaw, which develops it like a camera raw.
    if (file.filename() == "le_flir-duo-pro-r_16bit.tiff") tolerance = 256;
    EXPECT_LE(MaxDifference(bitmap, oracle[i]), tolerance);
  }
  EXPECT_GT(decoded, 80);
}

TEST_F(DecodeTest, AlphaKeptWhereTheSourceHasItAndOpaqueElsewhere) {
  REQUIRE_TESTDATA();
  struct Case {
    const char* file;
    bool has_transparency;
  };
  const Case cases[] = {
      {"other-formats/png-rgba_transparent.png", true},
      {"other-formats/png-rgba-logo_pil123rgba.png", true},
      {"other-formats/png-rgba16_basn6a16.png", true},
      {"other-formats/png-palette-trns_tp1n3p08.png", true},
      {"other-formats/png-palette-alpha_dotnet-256x256.png", true},
      {"other-formats/gif-transparent_photoshop-8x12.gif", true},
      {"other-formats/gif_cogs.gif", true},
      {"other-formats/tga-rgba-rle_200x32.tga", true},
      {"other-formats/png-palette8_basn3p08.png", false},
      {"other-formats/png-gray16_basn0g16.png", false},
      {"other-formats/png-rgb16_sample.png", false},
      {"other-formats/gif_hopper.gif", false},
      {"other-formats/bmp-pal8_bmpsuite.bmp", false},
      {"other-formats/tga_libvips.tga", false},
      {"tiff/le_sony-fd-mavica-fd92_DSC03925.tif", false},
      {"gps/htc-desire.jpg", false},
      {"damaged/short-ifd0_pillow.jpg", false},  // greyscale JPEG
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    gfx::Bitmap32 bitmap;
    const TDecodeResult result = DecodeImageFile(testsupport::TestFile(c.file).string(), bitmap);
    ASSERT_TRUE(result) << result.error;
    if (!c.has_transparency) {
      EXPECT_TRUE(AllAlpha(bitmap, 255));
      continue;
    }
    EXPECT_FALSE(AllAlpha(bitmap, 255));
  }
}

// A 32-bit BMP whose fourth bytes are all 0 (the usual way of writing them) is opaque; one whose
// fourth bytes carry values keeps them.
TEST_F(DecodeTest, ThirtyTwoBitBmpWithUnusedAlphaIsOpaque) {
  ScratchDir scratch;
  for (const bool unused : {true, false}) {
    SCOPED_TRACE(unused ? "alpha bytes 0" : "alpha bytes used");
    std::vector<unsigned char> bmp = {'B', 'M'};
    const uint32_t width = 3, height = 2, data = width * height * 4;
    auto le32 = [&](uint32_t v) {
      for (int i = 0; i < 4; ++i)
        bmp.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    auto le16 = [&](uint16_t v) {
      bmp.push_back(static_cast<unsigned char>(v));
      bmp.push_back(static_cast<unsigned char>(v >> 8));
    };
    le32(54 + data);
    le32(0);
    le32(54);
    le32(40);
    le32(width);
    le32(height);
    le16(1);
    le16(32);
    le32(0);
    le32(data);
    le32(2835);
    le32(2835);
    le32(0);
    le32(0);
    for (uint32_t i = 0; i < width * height; ++i)
      bmp.insert(bmp.end(), {10, 20, static_cast<unsigned char>(30 + i),
                             static_cast<unsigned char>(unused ? 0 : 40 * i)});
    const fs::path file = scratch / "argb.bmp";
    testsupport::WriteFileBytes(file, bmp);
    gfx::Bitmap32 bitmap;
    const TDecodeResult result = DecodeImageFile(file.string(), bitmap);
    ASSERT_TRUE(result) << result.error;
    ASSERT_EQ(bitmap.Width(), 3);
    // Bottom-up file rows: the first stored pixel is the bottom-left one.
    EXPECT_EQ(bitmap.Pixel(0, 1), gfx::MakeColor32(30, 20, 10, 255 * unused));
    EXPECT_EQ(bitmap.Pixel(2, 0), gfx::MakeColor32(35, 20, 10, unused ? 255 : 200));
  }
}

// The files FreeImage itself crashes on (a truncated Exif block in a JPEG, a big-endian TIFF
// with IPTC and ICC data) decode, because their metadata is hidden from the library.
TEST_F(DecodeTest, MetadataThatCrashesFreeImageIsHiddenFromIt) {
  REQUIRE_TESTDATA();
  REQUIRE_PILLOW();
  REQUIRE_TOOL("djpeg");
  const std::vector<fs::path> files = {
      testsupport::TestFile("damaged/truncated-exif_pillow.jpg"),
      testsupport::TestFile("tiff/be_nikon-d1x_Reagan.tiff"),
      testsupport::TestFile("tiff/le_photoshop_adobe-deflate.tif"),
  };
  ScratchDir scratch;
  std::vector<RgbaImage> oracle = PillowDecode(files, scratch.path());
  oracle[0] = DjpegDecode(files[0], scratch.path());  // Pillow refuses this one
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].filename().string());
    gfx::Bitmap32 bitmap;
    const TDecodeResult result = DecodeImageFile(files[i].string(), bitmap);
    ASSERT_TRUE(result) << result.error;
    ASSERT_TRUE(oracle[i].ok);
    EXPECT_EQ(MaxDifference(bitmap, oracle[i]), 0);
  }
}

TEST_F(DecodeTest, SizeHintScalesJpegOnly) {
  REQUIRE_TESTDATA();
  const std::string jpeg = testsupport::TestFile("large/canon-eos-5d-mark-iii_K6A7942.jpg");
  struct Case {
    int hint;
    int width;
    int height;
  };
  // libjpeg scales by 1/2, 1/4 or 1/8, the smallest that keeps the longer side >= the hint.
  for (const Case& c : {Case{0, 5760, 3840}, Case{160, 720, 480}, Case{720, 720, 480},
                        Case{721, 1440, 960}, Case{2000, 2880, 1920}, Case{6000, 5760, 3840},
                        Case{-5, 5760, 3840}, Case{1 << 20, 5760, 3840}}) {
    SCOPED_TRACE(c.hint);
    gfx::Bitmap32 bitmap;
    const TDecodeResult result = DecodeImageFile(jpeg, bitmap, c.hint);
    ASSERT_TRUE(result) << result.error;
    EXPECT_EQ(bitmap.Width(), c.width);
    EXPECT_EQ(bitmap.Height(), c.height);
  }
  gfx::Bitmap32 png;
  ASSERT_TRUE(DecodeImageFile(testsupport::TestFile("other-formats/png-rgb16_sample.png").string(),
                              png, 50));
  EXPECT_EQ(png.Width(), 290);
}

TEST_F(DecodeTest, MemoryDecodeEqualsFileDecode) {
  REQUIRE_TESTDATA();
  for (const char* name : {"orientation/Landscape_6.jpg", "other-formats/png-rgba_transparent.png",
                           "other-formats/gif_cogs.gif", "tiff/be_nikon-d1x_Reagan.tiff",
                           "damaged/truncated-exif_pillow.jpg"}) {
    SCOPED_TRACE(name);
    const fs::path file = testsupport::TestFile(name);
    const std::vector<unsigned char> bytes = testsupport::ReadFileBytes(file);
    gfx::Bitmap32 from_file;
    gfx::Bitmap32 from_memory;
    const TDecodeResult file_result = DecodeImageFile(file.string(), from_file);
    ASSERT_TRUE(file_result) << file_result.error;
    const TDecodeResult memory_result = DecodeImageMemory(bytes.data(), bytes.size(), from_memory);
    ASSERT_TRUE(memory_result) << memory_result.error;
    EXPECT_TRUE(SamePixels(from_file, from_memory));
  }
}

// The batch decodes picture after picture into one bitmap per worker.
TEST_F(DecodeTest, ReusedBitmapKeepsItsStorageAndGetsTheRightPixels) {
  REQUIRE_TESTDATA();
  const std::string big = testsupport::TestFile("gps/apple-iphone-4.jpg");
  const std::string small = testsupport::TestFile("other-formats/png-rgba_transparent.png");
  gfx::Bitmap32 reused;
  ASSERT_TRUE(DecodeImageFile(big, reused));
  const size_t capacity = reused.CapacityPixels();
  const gfx::Color32* storage = reused.Bits();
  ASSERT_TRUE(DecodeImageFile(small, reused));
  EXPECT_EQ(reused.CapacityPixels(), capacity);
  EXPECT_EQ(reused.Bits(), storage);
  gfx::Bitmap32 fresh;
  ASSERT_TRUE(DecodeImageFile(small, fresh));
  EXPECT_TRUE(SamePixels(reused, fresh));
}

TEST_F(DecodeTest, BadInputFailsCleanlyAndLeavesTheBitmapAlone) {
  REQUIRE_TESTDATA();
  ScratchDir scratch;
  const std::vector<unsigned char> png =
      testsupport::ReadFileBytes(testsupport::TestFile("other-formats/png-rgba_transparent.png"));
  const std::vector<unsigned char> jpeg =
      testsupport::ReadFileBytes(testsupport::TestFile("gps/htc-desire.jpg"));
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
  };
  const std::vector<Case> cases = {
      {"empty.jpg", {}},
      {"garbage.jpg", std::vector<unsigned char>(1000, 0x5A)},
      {"garbage.png", std::vector<unsigned char>(4096, 0xFF)},
      {"signature-only.png", std::vector<unsigned char>(png.begin(), png.begin() + 8)},
      {"half.png", std::vector<unsigned char>(png.begin(), png.begin() + png.size() / 2)},
      {"header-only.jpg", std::vector<unsigned char>(jpeg.begin(), jpeg.begin() + 200)},
      {"text.tga", std::vector<unsigned char>(18, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = scratch / c.name;
    testsupport::WriteFileBytes(file, c.bytes);
    gfx::Bitmap32 bitmap(4, 3);
    bitmap.Clear(0x12345678);
    const TDecodeResult result = DecodeImageFile(file.string(), bitmap);
    EXPECT_FALSE(result);
    EXPECT_FALSE(result.error.empty());
    EXPECT_TRUE(result.open_error.empty()) << result.open_error;
    EXPECT_FALSE(DecodeImageMemory(c.bytes.data(), c.bytes.size(), bitmap));
    EXPECT_EQ(bitmap.Width(), 4);
    EXPECT_EQ(bitmap.Pixel(3, 2), 0x12345678u);
  }
  gfx::Bitmap32 bitmap;
  const TDecodeResult missing = DecodeImageFile((scratch / "missing.png").string(), bitmap);
  EXPECT_FALSE(missing);
  EXPECT_EQ(missing.error, "No such file or directory");
  EXPECT_EQ(missing.open_error, "No such file or directory");
  const TDecodeResult folder = DecodeImageFile(scratch.path().string() + "/", bitmap);
  EXPECT_FALSE(folder);
  EXPECT_EQ(folder.open_error, "is a folder");
  EXPECT_FALSE(DecodeImageMemory(nullptr, 10, bitmap));
}

// A FIFO without a writer, a socket, a folder or a device in place of a picture: every reader of
// this module returns at once, the type going by the name, and the rest with the reason.
TEST_F(DecodeTest, WhatIsNoRegularFileFailsAtOnceWithItsReason) {
  ScratchDir scratch;
  const testsupport::SpecialInputs special(scratch.path());
  for (const testsupport::SpecialInput& input : special.all()) {
    SCOPED_TRACE(input.kind);
    const std::string name = input.path.string();
    const fs::path copy = scratch / "copy.jpg";
    int type = -2;
    TDecodeResult decoded, hinted, scaled;
    imageio::TJpegEnd end = imageio::TJpegEnd::Complete;
    imageio::TSaveResult copied;
    gfx::Bitmap32 bitmap;
    EXPECT_TRUE(testsupport::FinishesWithin(
        testsupport::kHangDeadline,
        [&] {
          type = imageio::GetImageFileType(name);
          decoded = DecodeImageFile(name, bitmap);
          hinted = DecodeImageFile(name, bitmap, 160);
          scaled = imageio::DecodeImageFileScaled(name, bitmap, [](int, int) { return 2; });
          end = imageio::CheckJpegFileEnd(name);
          copied = imageio::CopyImageFileAtomically(name, copy.string());
        },
        [&] { special.ReleaseFifo(); }))
        << "a reader waited";
    EXPECT_EQ(type, input.kind == "device" ? imageio::fifUnknown : imageio::fifJPEG);
    for (const TDecodeResult* result : {&decoded, &hinted, &scaled}) {
      EXPECT_FALSE(*result);
      EXPECT_EQ(result->error, input.reason);
      EXPECT_EQ(result->open_error, input.reason);
      EXPECT_EQ(result->full_width, 0);
    }
    EXPECT_EQ(end, imageio::TJpegEnd::Truncated);
    EXPECT_FALSE(copied);
    EXPECT_EQ(copied.error, input.reason);
    EXPECT_FALSE(fs::exists(copy));
  }
}

// FreeImage's TGA reader copies a TGA 2.0 postage stamp without checking its size, and misuses
// its run-length cache when there is less than a pixel of data per row (found by fuzzing). The
// first kind decodes without its stamp; the second is refused.
TEST_F(DecodeTest, TargaReaderTrapsAreAvoided) {
  ScratchDir scratch;
  auto le16 = [](std::vector<unsigned char>& out, unsigned v) {
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
  };
  auto le32 = [&](std::vector<unsigned char>& out, unsigned v) {
    le16(out, v & 0xFFFF);
    le16(out, v >> 16);
  };
  // 2 x 2, 24-bit, top-down; a postage stamp that claims 255 x 255 pixels but has 10 bytes.
  std::vector<unsigned char> stamped = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  le16(stamped, 2);
  le16(stamped, 2);
  stamped.insert(stamped.end(), {24, 0x20});
  for (unsigned char b = 0; b < 12; ++b)
    stamped.push_back(b * 20);
  const unsigned stamp_offset = static_cast<unsigned>(stamped.size());
  stamped.insert(stamped.end(), {255, 255});
  stamped.resize(stamped.size() + 10, 0);
  const unsigned extension_offset = static_cast<unsigned>(stamped.size());
  std::vector<unsigned char> extension(495, 0);
  extension[0] = 495 & 0xFF;
  extension[1] = 495 >> 8;
  for (int i = 0; i < 4; ++i)
    extension[486 + i] = static_cast<unsigned char>(stamp_offset >> (8 * i));
  stamped.insert(stamped.end(), extension.begin(), extension.end());
  le32(stamped, extension_offset);
  le32(stamped, 0);
  const char signature[] = "TRUEVISION-XFILE.";
  stamped.insert(stamped.end(), signature, signature + 18);

  gfx::Bitmap32 bitmap;
  const TDecodeResult result = DecodeImageMemory(stamped.data(), stamped.size(), bitmap);
  ASSERT_TRUE(result) << result.error;
  ASSERT_EQ(bitmap.Width(), 2);
  EXPECT_EQ(bitmap.Pixel(0, 0), gfx::MakeColor32(40, 20, 0));
  EXPECT_EQ(bitmap.Pixel(1, 1), gfx::MakeColor32(220, 200, 180));

  // A file that is hardly more than the TGA 2.0 signature (found by fuzzing).
  std::vector<unsigned char> tiny = {0, 0, 0x20, 0x10, 6, 0x20};
  tiny.insert(tiny.end(), signature, signature + 18);
  EXPECT_FALSE(DecodeImageMemory(tiny.data(), tiny.size(), bitmap));

  // Run-length 32-bit pictures whose data (after a 128-byte comment) is too short for their rows.
  for (const unsigned id_length : {128u, 0u}) {
    SCOPED_TRACE(id_length);
    std::vector<unsigned char> rle = {
        static_cast<unsigned char>(id_length), 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    le16(rle, 15623);
    le16(rle, 200);
    rle.insert(rle.end(), {32, 8});
    rle.resize(rle.size() + 100, 0x7F);
    const TDecodeResult short_rows = DecodeImageMemory(rle.data(), rle.size(), bitmap);
    EXPECT_FALSE(short_rows);
    EXPECT_EQ(short_rows.error, "damaged TGA: less than one pixel of data per row");
    const fs::path file = scratch / "short.tga";
    testsupport::WriteFileBytes(file, rle);
    EXPECT_FALSE(DecodeImageFile(file.string(), bitmap));
  }
}

// FreeImage decodes a PSD's JPEG thumbnail with a nested load that our JPEG preparation never
// sees; one with a damaged Exif block crashed it. The thumbnail is hidden, the picture decodes.
// Headers with impossible depths are refused.
TEST_F(DecodeTest, PsdTrapsAreAvoided) {
  REQUIRE_TESTDATA();
  const std::vector<unsigned char> jpeg =
      testsupport::ReadFileBytes(testsupport::TestFile("damaged/truncated-exif_pillow.jpg"));
  std::vector<unsigned char> thumbnail;
  for (uint32_t v : {1u, 480u, 640u, 1440u, 1440u * 640u, static_cast<unsigned>(jpeg.size())})
    PutBe32(thumbnail, v);
  thumbnail.insert(thumbnail.end(), {0, 24, 0, 1});
  thumbnail.insert(thumbnail.end(), jpeg.begin(), jpeg.end());
  if (thumbnail.size() % 2) thumbnail.push_back(0);
  std::vector<unsigned char> resource = {'8', 'B', 'I', 'M', 0x04, 0x0C, 0, 0};
  PutBe32(resource, static_cast<uint32_t>(thumbnail.size()));
  resource.insert(resource.end(), thumbnail.begin(), thumbnail.end());

  // 4 x 2 RGB, 8 bits, raw planes: red 10, green 20, blue 30.
  std::vector<unsigned char> psd = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3};
  PutBe32(psd, 2);
  PutBe32(psd, 4);
  psd.insert(psd.end(), {0, 8, 0, 3});
  PutBe32(psd, 0);
  PutBe32(psd, static_cast<uint32_t>(resource.size()));
  psd.insert(psd.end(), resource.begin(), resource.end());
  PutBe32(psd, 0);
  psd.insert(psd.end(), {0, 0});
  for (unsigned char value : {10, 20, 30})
    psd.insert(psd.end(), 8, value);

  gfx::Bitmap32 bitmap;
  const TDecodeResult raw = DecodeImageMemory(psd.data(), psd.size(), bitmap);
  ASSERT_TRUE(raw) << raw.error;
  EXPECT_EQ(bitmap.Width(), 4);
  EXPECT_EQ(bitmap.Pixel(3, 1), gfx::MakeColor32(10, 20, 30));

  // The same picture run-length encoded: each of the 6 rows one literal packet of 4 bytes.
  std::vector<unsigned char> rle(psd.begin(), psd.end() - 2 - 24);
  rle.insert(rle.end(), {0, 1});
  for (int row = 0; row < 6; ++row)
    rle.insert(rle.end(), {0, 5});
  for (unsigned char value : {10, 20, 30})
    for (int row = 0; row < 2; ++row)
      rle.insert(rle.end(), {3, value, value, value, value});
  const TDecodeResult packed = DecodeImageMemory(rle.data(), rle.size(), bitmap);
  ASSERT_TRUE(packed) << packed.error;
  EXPECT_EQ(bitmap.Pixel(3, 1), gfx::MakeColor32(10, 20, 30));

  // Rows that do not decode to exactly one row made FreeImage's reader copy with negative or
  // oversized lengths (found by fuzzing).
  for (const auto& [at, value] :
       {std::pair<size_t, unsigned char>{10, 4}, std::pair<size_t, unsigned char>{10, 0x82}}) {
    std::vector<unsigned char> bad = rle;
    bad[bad.size() - 30 + at] = value;
    const TDecodeResult result = DecodeImageMemory(bad.data(), bad.size(), bitmap);
    EXPECT_FALSE(result);
    EXPECT_EQ(result.error, "damaged PSD: run-length rows do not match the picture");
  }

  // A section longer than the file made FreeImage decode bytes it never read (found by fuzzing).
  std::vector<unsigned char> long_section = rle;
  long_section[26] = 0xFF;
  const TDecodeResult past_end =
      DecodeImageMemory(long_section.data(), long_section.size(), bitmap);
  EXPECT_FALSE(past_end);
  EXPECT_EQ(past_end.error, "damaged PSD: its sections run past the end of the file");

  // A width beyond Photoshop's 30000 made FreeImage allocate a row of 4 GB, even for the
  // header alone (found by fuzzing); 30000 itself is allowed.
  for (const auto& [width, refused] :
       {std::pair<uint32_t, bool>{0xFFFFFF04u, true}, std::pair<uint32_t, bool>{30001, true},
        std::pair<uint32_t, bool>{0, true}, std::pair<uint32_t, bool>{30000, false}}) {
    std::vector<unsigned char> wide = psd;
    for (int i = 0; i < 4; ++i)
      wide[18 + i] = static_cast<unsigned char>(width >> (24 - 8 * i));
    const TDecodeResult result = DecodeImageMemory(wide.data(), wide.size(), bitmap);
    EXPECT_EQ(result.error == "damaged PSD header", refused) << width;
  }

  // A depth that does not exist made FreeImage write past its rows (found by fuzzing).
  psd[23] = 0xF3;
  const TDecodeResult no_depth = DecodeImageMemory(psd.data(), psd.size(), bitmap);
  EXPECT_FALSE(no_depth);
  EXPECT_EQ(no_depth.error, "damaged PSD header");
}

// A JPEG cut inside its scan data still decodes (libjpeg pads it), at its full size.
TEST_F(DecodeTest, TruncatedJpegScanStillDecodes) {
  REQUIRE_TESTDATA();
  gfx::Bitmap32 bitmap;
  const TDecodeResult result = DecodeImageFile(
      testsupport::TestFile("damaged/truncated-10000-bytes_libvips.jpg").string(), bitmap);
  ASSERT_TRUE(result) << result.error;
  EXPECT_EQ(bitmap.Width(), 290);
  EXPECT_EQ(bitmap.Height(), 442);
  // ... but says the picture was not read to its end.
  EXPECT_EQ(result.damage, "premature end of JPEG data");
}

// A file cut short (an interrupted copy) either fails or decodes with its damage named, in every
// format whose decoder notices; the whole file decodes without damage, and the next decode
// forgets the last one's damage.
TEST_F(DecodeTest, CutFilesNameTheirDamage) {
  REQUIRE_TESTDATA();
  ScratchDir scratch;
  struct Case {
    const char* name;
    const char* damage;  // null: the cut file must fail to decode
  };
  const Case cases[] = {
      {"large/kodak-easyshare-z981_102_0009.jpg", "premature end of JPEG data"},
      {"orientation/Landscape_6.jpg", "premature end of JPEG data"},
      {"tiff/le_sony-dsc-s600_test.tiff", "premature end of TIFF data"},
      {"other-formats/png-rgba-logo_pil123rgba.png", nullptr},
      {"other-formats/png-palette8_basn3p08.png", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<unsigned char> bytes =
        testsupport::ReadFileBytes(testsupport::TestFile(c.name));
    gfx::Bitmap32 bitmap;
    const TDecodeResult whole = DecodeImageFile(testsupport::TestFile(c.name).string(), bitmap);
    ASSERT_TRUE(whole) << whole.error;
    EXPECT_EQ(whole.damage, "");

    const fs::path cut = scratch / fs::path(c.name).filename();
    testsupport::WriteFileBytes(cut, {bytes.begin(), bytes.begin() + bytes.size() / 2});
    const TDecodeResult decoded = DecodeImageFile(cut.string(), bitmap);
    if (c.damage == nullptr) {
      EXPECT_FALSE(decoded) << decoded.damage;
      EXPECT_NE(decoded.error, "");
      EXPECT_EQ(decoded.damage, "") << "a failed decode has no damage";
    } else {
      ASSERT_TRUE(decoded) << decoded.error;
      EXPECT_EQ(decoded.damage, c.damage);
      EXPECT_FALSE(bitmap.Empty());
    }
    const std::vector<unsigned char> copy(bytes.begin(), bytes.begin() + bytes.size() / 2);
    if (c.damage != nullptr) {
      const TDecodeResult from_memory = DecodeImageMemory(copy.data(), copy.size(), bitmap);
      EXPECT_TRUE(from_memory);
      EXPECT_EQ(from_memory.damage, c.damage) << "from memory";
    }
    const TDecodeResult again = DecodeImageFile(testsupport::TestFile(c.name).string(), bitmap);
    ASSERT_TRUE(again) << again.error;
    EXPECT_EQ(again.damage, "");
  }
}

// Every prefix of real files, from memory and from disk: no crash, no false success on an empty
// picture.
TEST_F(DecodeTest, TruncatedCopiesOfRealFilesNeverMisbehave) {
  REQUIRE_TESTDATA();
  ScratchDir scratch;
  for (const char* name :
       {"other-formats/png-palette-trns_tp1n3p08.png", "other-formats/gif_cogs.gif",
        "other-formats/bmp-pal8_mspaint-10x10.bmp", "other-formats/tga-rgba-rle_200x32.tga",
        "tiff/be_nikon-d1x_Reagan.tiff", "damaged/truncated-exif_pillow.jpg",
        "jpeg-makernotes/nikon-type2/nikon-d70_exiv2.jpg", "psd/exiv2-photoshop.psd"}) {
    SCOPED_TRACE(name);
    const std::vector<unsigned char> bytes =
        testsupport::ReadFileBytes(testsupport::TestFile(name));
    const fs::path copy = scratch / fs::path(name).filename();
    for (size_t cut = 0; cut < bytes.size(); cut += std::max<size_t>(1, bytes.size() / 23)) {
      const std::vector<unsigned char> prefix(bytes.begin(), bytes.begin() + cut);
      testsupport::WriteFileBytes(copy, prefix);
      gfx::Bitmap32 bitmap;
      if (DecodeImageFile(copy.string(), bitmap)) {
        EXPECT_FALSE(bitmap.Empty());
      }
      if (DecodeImageMemory(prefix.data(), prefix.size(), bitmap)) {
        EXPECT_FALSE(bitmap.Empty());
      }
    }
  }
}

// ---- decompression bombs ----

// Headers that promise enormous pictures are refused before any pixel memory exists: the refusal
// names the size. How fast it comes is measured by bench_imageio.
TEST_F(DecodeTest, HugeHeadersAreRefusedBeforeDecoding) {
  ScratchDir scratch;
  std::map<std::string, std::vector<unsigned char>> files;
  files["huge.png"] = PngHeaderOnly(100000, 100000);

  // GIF: FreeImage cannot read its header alone, so ours is sniffed.
  files["huge.gif"] = {'G',  'I',  'F',  '8',  '9',  'a',  0xFF, 0xFF, 0xFF, 0xFF,
                       0x00, 0,    0,    0x2C, 0,    0,    0,    0,    0xFF, 0xFF,
                       0xFF, 0xFF, 0x00, 0x08, 0x02, 0x4C, 0x01, 0x00, 0x3B};

  files["huge.bmp"] = testsupport::HugeBmpHeader();   // 24-bit, 100000 x 100000
  files["huge.tif"] = testsupport::HugeTiffHeader();  // 8-bit grey, 100000 x 100000, one strip

  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    const fs::path file = scratch / name;
    testsupport::WriteFileBytes(file, bytes);
    gfx::Bitmap32 bitmap;
    const TDecodeResult from_file = DecodeImageFile(file.string(), bitmap);
    EXPECT_FALSE(from_file);
    EXPECT_NE(from_file.error.find("too large"), std::string::npos) << from_file.error;
    const TDecodeResult from_memory = DecodeImageMemory(bytes.data(), bytes.size(), bitmap);
    EXPECT_FALSE(from_memory);
    EXPECT_NE(from_memory.error.find("too large"), std::string::npos) << from_memory.error;
    EXPECT_EQ(bitmap.CapacityPixels(), 0u);
  }
}

TEST_F(DecodeTest, PixelLimitIsInclusiveAndAdjustable) {
  REQUIRE_TESTDATA();
  const std::string file =
      testsupport::TestFile("other-formats/png-palette8_basn3p08.png");  // 32x32
  gfx::Bitmap32 bitmap;
  imageio::SetMaxPixels(1024);
  const TDecodeResult at_limit = DecodeImageFile(file, bitmap);
  EXPECT_TRUE(at_limit) << at_limit.error;
  imageio::SetMaxPixels(1023);
  const TDecodeResult over = DecodeImageFile(file, bitmap);
  EXPECT_FALSE(over);
  EXPECT_NE(over.error.find("too large (32 x 32 pixels; the limit is 1023)"), std::string::npos)
      << over.error;
  // The decoded size counts: a size-hinted JPEG may be larger on disk than the limit.
  imageio::SetMaxPixels(720 * 480);
  EXPECT_TRUE(DecodeImageFile(
      testsupport::TestFile("large/canon-eos-5d-mark-iii_K6A7942.jpg").string(), bitmap, 160));
  EXPECT_FALSE(DecodeImageFile(
      testsupport::TestFile("large/canon-eos-5d-mark-iii_K6A7942.jpg").string(), bitmap, 721));
}

// With the library missing every operation fails without touching anything. Run in a fresh
// process: a library once loaded stays loaded.
TEST(FreeImageMissingDeathTest, EveryOperationFails) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScratchDir scratch;
  const fs::path png = scratch / "p.png";
  testsupport::WriteFileBytes(png, PngHeaderOnly(1, 1));
  const fs::path out = scratch / "out.png";
  EXPECT_EXIT(
      {
        ::setenv("QUILLMARK_FREEIMAGE", "/nonexistent/libfreeimage.so.3", 1);
        std::string why;
        bool ok = !imageio::LoadFreeImage(&why) && !imageio::FreeImageLoaded();
        ok = ok && why.find("/nonexistent") != std::string::npos;
        ok = ok && !imageio::UnloadFreeImage();
        ok = ok && imageio::GetImageFileType(png.string()) == -1;
        gfx::Bitmap32 bitmap(2, 2);
        const char* const kNotLoaded = "the FreeImage library is not loaded";
        ok = ok && imageio::DecodeImageFile(png.string(), bitmap).error == kNotLoaded;
        const std::vector<unsigned char> bytes = testsupport::ReadFileBytes(png);
        ok = ok &&
             imageio::DecodeImageMemory(bytes.data(), bytes.size(), bitmap).error == kNotLoaded;
        ok = ok && imageio::EncodeImageFile(bitmap, out.string(), 13, 0).error == kNotLoaded;
        ok = ok && !fs::exists(out);
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace imageio_test
