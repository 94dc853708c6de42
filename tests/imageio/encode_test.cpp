// Encoding Bitmap32 with FreeImage, checked by decoding back and by outside tools, and the
// promise that a target file is replaced only by a complete new one.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "imageio/encode_cancel.h"
#include "imageio/freeimage_api.h"
#include "tests/imageio/imageio_test_util.h"

namespace imageio_test {
namespace {

using imageio::DecodeImageFile;
using imageio::EncodeImageFile;
using imageio::TDecodeResult;
using imageio::TSaveResult;
using testsupport::ScratchDir;

class EncodeTest : public FreeImageTest {};

struct Output {
  int fif;
  const char* extension;
  int flags;
};

// The four output formats with quick settings (PNG and TIFF uncompressed); the compression
// flags are checked on their own below.
const Output kOutputs[] = {{imageio::fifJPEG, ".jpg", 90},
                           {imageio::fifPNG, ".png", 0x100},
                           {imageio::fifBMP, ".bmp", 0},
                           {imageio::fifTIFF, ".tiff", 0x800}};

std::vector<std::string> FilesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string Tool(const std::string& command) {
  std::string out;
  testsupport::RunCommand(command + " 2>&1", &out);
  return out;
}

// Every real picture that FreeImage reads converts to every output format and decodes back at
// its size; lossless outputs give back exactly the decoded pixels. Camera JPEGs go through at a
// reduced scale (size hint 640) to keep the suite quick; full-size decoding of every one of them
// is checked against djpeg in decode_test.cpp.
TEST_F(EncodeTest, CorpusRoundTripsThroughEveryFormat) {
  REQUIRE_TESTDATA();
  std::vector<fs::path> files;
  for (const char* folder : {"other-formats", "tiff", "orientation", "gps", "xmp-iptc",
                             "jpeg-makernotes", "damaged", "large", "psd"}) {
    for (const auto& file : testsupport::CorpusFiles(
             folder, {".jpg", ".png", ".gif", ".bmp", ".tga", ".tif", ".tiff", ".psd"}))
      files.push_back(file);
  }
  ScratchDir scratch;
  int converted = 0;
  gfx::Bitmap32 source;
  gfx::Bitmap32 back;
  for (const fs::path& file : files) {
    if (!DecodeImageFile(file.string(), source, 640)) continue;
    ++converted;
    for (const Output& output : kOutputs) {
      SCOPED_TRACE(file.filename().string() + " -> " + output.extension);
      const fs::path target = scratch / (std::string("out") + output.extension);
      const TSaveResult saved = EncodeImageFile(source, target.string(), output.fif, output.flags);
      ASSERT_TRUE(saved) << saved.error;
      const TDecodeResult decoded = DecodeImageFile(target.string(), back);
      ASSERT_TRUE(decoded) << decoded.error;
      EXPECT_EQ(back.Width(), source.Width());
      EXPECT_EQ(back.Height(), source.Height());
      if (output.fif == imageio::fifJPEG) {
        EXPECT_TRUE(AllAlpha(back, 255));
      } else if (output.fif != imageio::fifBMP || AllAlpha(source, 255)) {
        EXPECT_TRUE(SamePixels(back, source));
      }
    }
  }
  EXPECT_GT(converted, 90);
  EXPECT_EQ(FilesIn(scratch.path()),
            (std::vector<std::string>{"out.bmp", "out.jpg", "out.png", "out.tiff"}));
}

TEST_F(EncodeTest, PartialAlphaSurvivesPngAndTiff) {
  ScratchDir scratch;
  const gfx::Bitmap32 source = GradientBitmap(67, 31, false);
  for (const Output& output :
       {Output{imageio::fifPNG, ".png", 9}, Output{imageio::fifTIFF, ".tiff", 0x800},
        Output{imageio::fifTIFF, ".tiff", 0x4000}, Output{imageio::fifBMP, ".bmp", 0}}) {
    SCOPED_TRACE(std::string(output.extension) + "/" + std::to_string(output.flags));
    const fs::path target = scratch / (std::string("alpha") + output.extension);
    ASSERT_TRUE(EncodeImageFile(source, target.string(), output.fif, output.flags));
    gfx::Bitmap32 back;
    ASSERT_TRUE(DecodeImageFile(target.string(), back));
    EXPECT_TRUE(SamePixels(back, source));
  }
}

// JPEG drops the alpha channel and keeps the colour bytes as they are (no compositing).
TEST_F(EncodeTest, JpegIgnoresAlpha) {
  ScratchDir scratch;
  gfx::Bitmap32 source(32, 16);
  source.Clear(gfx::MakeColor32(200, 40, 90, 0));
  const fs::path target = scratch / "clear.jpg";
  ASSERT_TRUE(EncodeImageFile(source, target.string(), imageio::fifJPEG, 100));
  gfx::Bitmap32 back;
  ASSERT_TRUE(DecodeImageFile(target.string(), back));
  for (size_t i = 0; i < back.PixelCount(); ++i) {
    const gfx::Color32 c = back.Bits()[i];
    ASSERT_EQ(gfx::AlphaOf(c), 255);
    ASSERT_NEAR(gfx::RedOf(c), 200, 3);
    ASSERT_NEAR(gfx::GreenOf(c), 40, 3);
    ASSERT_NEAR(gfx::BlueOf(c), 90, 3);
  }
}

// Odd widths exercise the tail of the row packing; the picture must not be shifted or skewed.
TEST_F(EncodeTest, JpegKeepsEveryColumnAtEveryWidth) {
  ScratchDir scratch;
  for (int width : {1, 2, 3, 5, 7, 8, 13, 15, 16, 17, 31, 33, 50}) {
    SCOPED_TRACE(width);
    gfx::Bitmap32 source(width, 8);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < width; ++x)
        source.Pixel(x, y) =
            x % 2 == 0 ? gfx::MakeColor32(250, 250, 250, 17) : gfx::MakeColor32(5, 5, 5);
    const fs::path target = scratch / "w.jpg";
    ASSERT_TRUE(EncodeImageFile(source, target.string(), imageio::fifJPEG, 100));
    gfx::Bitmap32 back;
    ASSERT_TRUE(DecodeImageFile(target.string(), back));
    ASSERT_EQ(back.Width(), width);
    for (int x = 0; x < width; ++x)
      EXPECT_EQ(gfx::GreenOf(back.Pixel(x, 4)) > 128, x % 2 == 0) << x;
  }
}

// The flags reach the encoder unchanged; outside tools see what they ask for.
TEST_F(EncodeTest, FlagsAreHonouredAsOutsideToolsSeeThem) {
  REQUIRE_TOOL("tiffinfo");
  REQUIRE_TOOL("identify");
  ScratchDir scratch;
  const gfx::Bitmap32 opaque = GradientBitmap(40, 30, true);
  const gfx::Bitmap32 translucent = GradientBitmap(40, 30, false);
  struct Case {
    const char* name;
    const gfx::Bitmap32* bitmap;
    int fif;
    int flags;
    std::string command;  // run on the file; its output must contain `expected`
    std::string expected;
  };
  const std::string tiff_scheme = "tiffinfo %s | grep 'Compression Scheme'";
  const std::string png_header = "identify -verbose %s | grep -E 'interlace_method|color_type'";
  const int tiff = imageio::fifTIFF;
  const std::vector<Case> cases = {
      {"none.tiff", &opaque, tiff, 0x800, tiff_scheme, "Compression Scheme: None"},
      {"lzw.tiff", &opaque, tiff, 0x4000, tiff_scheme, "Compression Scheme: LZW"},
      {"packbits.tiff", &opaque, tiff, 0x100, tiff_scheme, "Compression Scheme: PackBits"},
      {"deflate.tiff", &opaque, tiff, 0x200, tiff_scheme, "Compression Scheme: Deflate"},
      {"adobe.tiff", &opaque, tiff, 0x400, tiff_scheme, "Compression Scheme: AdobeDeflate"},
      // FreeImage cannot JPEG-compress 32-bit TIFFs and falls back to LZW.
      {"jpeg.tiff", &opaque, tiff, 0x8000, tiff_scheme, "Compression Scheme: LZW"},
      {"default.tiff", &opaque, tiff, 0, tiff_scheme, "Compression Scheme: LZW"},
      {"rgba.tiff", &opaque, tiff, 0, "tiffinfo %s | grep 'Extra Samples'", "unassoc-alpha"},
      {"q99.jpg", &opaque, imageio::fifJPEG, 99, "identify -verbose %s | grep Quality",
       "Quality: 99"},
      {"q10.jpg", &translucent, imageio::fifJPEG, 10, "identify -verbose %s | grep Quality",
       "Quality: 10"},
      {"interlaced.png", &opaque, imageio::fifPNG, 0x209, png_header, "1 (Adam7 method)"},
      {"plain.png", &opaque, imageio::fifPNG, 9, png_header, "0 (Not interlaced)"},
      {"translucent.png", &translucent, imageio::fifPNG, 0, png_header, "6 (RGBA)"},
      // A 32-bit picture stays RGBA even when every pixel is opaque.
      {"opaque.png", &opaque, imageio::fifPNG, 0, png_header, "6 (RGBA)"},
      {"opaque-interlaced.png", &opaque, imageio::fifPNG, 0x200, png_header, "6 (RGBA)"},
      // FreeImage applies RLE to 8-bit BMPs only.
      {"rle.bmp", &opaque, imageio::fifBMP, 1, "identify -verbose %s | grep Compression",
       "Compression: None"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = scratch / c.name;
    const TSaveResult saved = EncodeImageFile(*c.bitmap, target.string(), c.fif, c.flags);
    ASSERT_TRUE(saved) << saved.error;
    std::string command = c.command;
    command.replace(command.find("%s"), 2, testsupport::ShellQuote(target.string()));
    EXPECT_NE(Tool(command).find(c.expected), std::string::npos) << Tool(command);
  }
}

// PNG is written by our own libpng encoder: an outside reader sees the exact pixels, opaque or
// not, interlaced or not, at sizes where Adam7 passes are empty.
TEST_F(EncodeTest, PngPixelsAreExactForAnOutsideReader) {
  REQUIRE_PILLOW();
  ScratchDir scratch;
  std::vector<fs::path> files;
  std::vector<gfx::Bitmap32> sources;
  for (const bool opaque : {true, false}) {
    for (const auto& [width, height] :
         {std::pair{1, 1}, std::pair{1, 9}, std::pair{9, 1}, std::pair{67, 31}}) {
      for (const int flags : {0, 9, 0x100, 0x200, 0x209}) {
        sources.push_back(GradientBitmap(width, height, opaque));
        files.push_back(scratch / (std::to_string(files.size()) + ".png"));
        const TSaveResult saved =
            EncodeImageFile(sources.back(), files.back().string(), imageio::fifPNG, flags);
        ASSERT_TRUE(saved) << saved.error;
      }
    }
  }
  const std::vector<RgbaImage> decoded = PillowDecode(files, scratch.path());
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].filename().string());
    ASSERT_TRUE(decoded[i].ok);
    EXPECT_EQ(MaxDifference(sources[i], decoded[i]), 0);
  }
}

// A picture with transparency comes out byte for byte as FreeImage's own PNG encoder writes it,
// for every PNG flag but best compression without interlacing, which is deflated on every core
// (png_best_test.cpp): the flags mean what they mean to FreeImage.
TEST_F(EncodeTest, PngMatchesFreeImagesEncoderForTranslucentPictures) {
  const imageio::fi::Api& api = *imageio::fi::GetApi();
  ScratchDir scratch;
  const gfx::Bitmap32 source = GradientBitmap(203, 45, false);
  const fs::path ours = scratch / "ours.png";
  const fs::path library = scratch / "library.png";
  for (const int flags : {0, 1, 6, 0x100, 0x200, 0x209, 0x300}) {
    SCOPED_TRACE(flags);
    ASSERT_TRUE(EncodeImageFile(source, ours.string(), imageio::fifPNG, flags));
    imageio::fi::FIBITMAP* dib = api.Allocate(source.Width(), source.Height(), 32, 0, 0, 0);
    ASSERT_NE(dib, nullptr);
    const size_t pitch = api.GetPitch(dib);
    for (int y = 0; y < source.Height(); ++y)
      std::memcpy(api.GetBits(dib) + (source.Height() - 1 - y) * pitch, source.Row(y),
                  static_cast<size_t>(source.Width()) * 4);
    const bool saved = api.Save(imageio::fifPNG, dib, library.c_str(), flags) != 0;
    api.Unload(dib);
    ASSERT_TRUE(saved);
    EXPECT_EQ(testsupport::ReadFileBytes(ours), testsupport::ReadFileBytes(library));
  }
}

// Saves a noisy picture (it does not compress: every format needs far more than 20000 bytes) over
// an old file of each format under a file size limit of 20000 bytes; true when every save fails
// with the write error and leaves the old file as it was.
bool EverySaveFailsPastTheSizeLimit(const fs::path& folder) {
  gfx::Bitmap32 noise(300, 200);
  uint32_t state = 1;
  for (size_t i = 0; i < noise.PixelCount(); ++i)
    noise.Bits()[i] = state = state * 1103515245u + 12345u;
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{20000, 20000};
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
  const std::vector<unsigned char> old = {'o', 'l', 'd'};
  bool ok = true;
  for (const Output& output : kOutputs) {
    const fs::path target = folder / (std::string("old") + output.extension);
    testsupport::WriteFileBytes(target, old);
    const TSaveResult saved = EncodeImageFile(noise, target.string(), output.fif, output.flags);
    ok = ok && !saved && !saved.cancelled;
    ok = ok && saved.error == "cannot encode the picture: File too large";
    ok = ok && testsupport::ReadFileBytes(target) == old;
  }
  return ok &&
         FilesIn(folder) == std::vector<std::string>{"old.bmp", "old.jpg", "old.png", "old.tiff"};
}

// A write that fails half-way (as on a full disk) fails the save in every format and leaves the
// old target; FreeImage's TIFF writer alone would report success and leave a truncated file. Run
// in a fresh process: the limit must not outlive the test. The process ends with _exit because
// FreeImage's JPEG writer leaks its row buffer when a write fails, which LeakSanitizer would
// report at exit.
TEST_F(EncodeTest, WriteErrorsFailTheSaveInEveryFormat) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScratchDir scratch;
  EXPECT_EXIT({ ::_exit(EverySaveFailsPastTheSizeLimit(scratch.path()) ? 0 : 1); },
              ::testing::ExitedWithCode(0), "");
}

TEST_F(EncodeTest, FailedSaveLeavesTheTargetAndNoTemporaryFile) {
  ScratchDir scratch;
  const gfx::Bitmap32 bitmap = GradientBitmap(9, 9, true);
  const fs::path target = scratch / "existing.gif";
  const std::vector<unsigned char> old = {'o', 'l', 'd'};
  testsupport::WriteFileBytes(target, old);

  // FreeImage refuses a 32-bit GIF: the encoder fails after the temporary file exists.
  const TSaveResult gif = EncodeImageFile(bitmap, target.string(), 25, 0);
  EXPECT_FALSE(gif);
  EXPECT_FALSE(gif.error.empty());
  EXPECT_EQ(testsupport::ReadFileBytes(target), old);

  // libpng refuses a picture wider than a million pixels; the refusal leaves nothing behind.
  const TSaveResult wide = EncodeImageFile(gfx::Bitmap32(1000001, 1),
                                           (scratch / "wide.png").string(), imageio::fifPNG, 0);
  EXPECT_FALSE(wide);
  EXPECT_EQ(wide.error, "cannot encode the picture: libpng: Invalid IHDR data");

  // An empty picture writes nothing.
  EXPECT_FALSE(
      EncodeImageFile(gfx::Bitmap32(), (scratch / "empty.png").string(), imageio::fifPNG, 0));
  // A folder that does not exist.
  const TSaveResult no_folder =
      EncodeImageFile(bitmap, (scratch / "no" / "such.png").string(), imageio::fifPNG, 0);
  EXPECT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error, "No such file or directory");
  // A target that is a folder.
  fs::create_directories(scratch / "folder.png");
  EXPECT_FALSE(EncodeImageFile(bitmap, (scratch / "folder.png").string(), imageio::fifPNG, 0));
  EXPECT_TRUE(fs::is_directory(scratch / "folder.png"));

  EXPECT_EQ(FilesIn(scratch.path()), (std::vector<std::string>{"existing.gif", "folder.png"}));
}

// A cancelled encode stops in the middle, leaves the old target and no temporary file, and says
// it was cancelled; the next encode runs normally.
// Every encoder stopped by a cancel request at its first check and at a later one: the save fails
// as "cancelled", the encoder asked in the middle, and the old target stays with no temporary file
// beside it. Says what went wrong on stderr and returns false.
bool CancelStopsEveryEncoderInTheMiddle(const fs::path& folder) {
  // Noise: no encoder squeezes it below a few 64 KB blocks.
  gfx::Bitmap32 noise;
  noise.SetSize(700, 500);
  uint32_t state = 12345;
  for (int y = 0; y < noise.Height(); ++y)
    for (int x = 0; x < noise.Width(); ++x) {
      state = state * 1664525u + 1013904223u;
      noise.Row(y)[x] = state | 0xFF000000u;
    }
  bool ok = true;
  auto expect = [&ok](bool condition, const std::string& what, const char* extension, int stop) {
    if (condition) return;
    std::fprintf(stderr, "%s (%s, stop after %d checks)\n", what.c_str(), extension, stop);
    ok = false;
  };
  const std::vector<unsigned char> old = {'o', 'l', 'd'};
  for (const Output& output : kOutputs) {
    const fs::path target = folder / (std::string("out") + output.extension);
    testsupport::WriteFileBytes(target, old);
    for (const int checks_before_stop : {0, 3}) {
      int checks = 0;
      TSaveResult saved;
      {
        const imageio::EncodeCancelScope stop([&] { return ++checks > checks_before_stop; });
        saved = EncodeImageFile(noise, target.string(), output.fif, output.flags & ~0x100);
      }
      expect(!saved, "the stopped save succeeded", output.extension, checks_before_stop);
      expect(saved.cancelled, "not marked cancelled", output.extension, checks_before_stop);
      expect(saved.error == "cancelled", "error '" + saved.error + "'", output.extension,
             checks_before_stop);
      expect(checks > checks_before_stop, "the encoder did not ask in the middle", output.extension,
             checks_before_stop);
      expect(FilesIn(folder) == std::vector<std::string>{target.filename().string()},
             "other files are left in the folder", output.extension, checks_before_stop);
      expect(testsupport::ReadFileBytes(target) == old, "the old target changed", output.extension,
             checks_before_stop);
    }
    const TSaveResult unstopped = EncodeImageFile(noise, target.string(), output.fif, output.flags);
    expect(unstopped.ok, "a save without a stop failed", output.extension, -1);
    expect(!unstopped.cancelled, "a save without a stop is marked cancelled", output.extension, -1);
    fs::remove(target);
  }
  return ok;
}

// In a fresh process that ends with _exit: FreeImage's JPEG writer leaks its row buffer when a
// write stops half-way, which LeakSanitizer would report at exit.
TEST_F(EncodeTest, CancelStopsInTheMiddleAndLeavesNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScratchDir scratch;
  EXPECT_EXIT({ ::_exit(CancelStopsEveryEncoderInTheMiddle(scratch.path()) ? 0 : 1); },
              ::testing::ExitedWithCode(0), "");
}

TEST_F(EncodeTest, ReadOnlyTargetIsRefusedAndKept) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write anything";
  ScratchDir scratch;
  const fs::path target = scratch / "locked.png";
  testsupport::WriteFileBytes(target, {'x'});
  ::chmod(target.c_str(), 0444);
  EXPECT_FALSE(EncodeImageFile(GradientBitmap(4, 4, true), target.string(), imageio::fifPNG, 0));
  EXPECT_EQ(testsupport::ReadFileBytes(target), std::vector<unsigned char>{'x'});
  EXPECT_EQ(FilesIn(scratch.path()), std::vector<std::string>{"locked.png"});
}

TEST_F(EncodeTest, ReplacingAFileKeepsItsPermissions) {
  ScratchDir scratch;
  const fs::path target = scratch / "shared.jpg";
  testsupport::WriteFileBytes(target, {'x'});
  ::chmod(target.c_str(), 0640);
  ASSERT_TRUE(EncodeImageFile(GradientBitmap(4, 4, true), target.string(), imageio::fifJPEG, 80));
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  gfx::Bitmap32 back;
  EXPECT_TRUE(DecodeImageFile(target.string(), back));
}

TEST_F(EncodeTest, CopyImageFileReplacesOnlyWhenComplete) {
  REQUIRE_TESTDATA();
  ScratchDir scratch;
  const fs::path source = testsupport::TestFile("orientation/Landscape_6.jpg");
  const fs::path target = scratch / "copy.jpg";
  testsupport::WriteFileBytes(target, {'o', 'l', 'd'});
  const TSaveResult copied = imageio::CopyImageFileAtomically(source.string(), target.string());
  ASSERT_TRUE(copied) << copied.error;
  EXPECT_EQ(copied.error, "");
  EXPECT_EQ(testsupport::ReadFileBytes(target), testsupport::ReadFileBytes(source));

  const TSaveResult missing =
      imageio::CopyImageFileAtomically((scratch / "missing.jpg").string(), target.string());
  EXPECT_FALSE(missing);
  EXPECT_EQ(missing.error, "No such file or directory");
  EXPECT_EQ(testsupport::ReadFileBytes(target), testsupport::ReadFileBytes(source));
  EXPECT_EQ(FilesIn(scratch.path()), std::vector<std::string>{"copy.jpg"});
}

}  // namespace
}  // namespace imageio_test
