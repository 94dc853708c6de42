// quillmark-cli convert: usage errors, exit codes, messages, and options reaching the files.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gfx/bitmap32.h"
#include "imageio/freeimage_guard.h"
#include "imageio/freeimage_loader.h"
#include "tests/support/testdata.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ScratchDir;
using testsupport::ShellQuote;

using Result = testsupport::CommandResult;

Result Convert(const std::string& arguments, const std::string& environment = "") {
  // environment holds variable assignments for the child process only, e.g.
  // "QUILLMARK_MAX_PIXELS=1000".
  return testsupport::RunCli("convert " + arguments, environment);
}

std::string Quoted(const fs::path& path) {
  return ShellQuote(path.string());
}

std::string Tool(const std::string& command) {
  std::string out;
  // Standard error is folded into the captured text, so a tool's messages can also satisfy or show
  // up in a check.
  testsupport::RunCommand(command + " 2>&1", &out);
  return out;
}

// The input names do not need to exist: status 2, rather than the 1 of a missing file, shows these
// arguments are rejected before any file is read.
TEST(ConvertCommand, UsageErrorsExitTwoWithReasonAndUsage) {
  struct Case {
    std::string arguments;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"", "missing input and output files"},
      {"in.jpg", "missing output file"},
      {"in.jpg out.png extra", "too many arguments: 'extra'"},
      {"in.jpg out.gif", "cannot tell the output format from 'out.gif'; use --format"},
      {"in.jpg out", "cannot tell the output format from 'out'"},
      {"in.jpg -", "standard output ('-') needs --format"},
      {"--format gif in.jpg out.png", "unknown format 'gif'"},
      {"--quality 9 in.jpg out.jpg",
       "--quality: '9' is out of range; expected an integer from 10 to 100"},
      {"--quality 101 in.jpg out.jpg", "'101' is out of range"},
      {"--quality high in.jpg out.jpg", "'high' is not a number"},
      {"--tiff-compression zip in.jpg out.tif", "unknown TIFF compression 'zip'"},
      {"--bogus in.jpg out.jpg", "unrecognized option or missing argument '--bogus'"},
      {"in.jpg out.jpg --quality", "missing argument '--quality'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Result r = Convert(c.arguments);
    EXPECT_EQ(r.status, 2);
    // rfind(..., 0) == 0 is a starts-with check: the message must begin with the program name.
    EXPECT_EQ(r.err.rfind("quillmark-cli: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Usage: quillmark-cli convert"), std::string::npos) << r.err;
    // Usage errors print nothing on standard output.
    EXPECT_TRUE(r.out.empty());
  }
}

TEST(ConvertCommand, HelpGoesToStandardOutput) {
  const Result r = Convert("--help");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("Usage: quillmark-cli convert", 0), 0u);
  EXPECT_NE(r.out.find("--tiff-compression"), std::string::npos);
  EXPECT_TRUE(r.err.empty());
}

TEST(ConvertCommand, ConvertsQuietlyWithTheRequestedOptions) {
  REQUIRE_TESTDATA();
  REQUIRE_TOOL("identify");
  REQUIRE_TOOL("tiffinfo");
  ScratchDir scratch;
  const std::string jpeg = Quoted(testsupport::TestFile("orientation/Landscape_3.jpg"));
  // A TIFF full of tags libtiff does not know: its warnings must not reach the terminal.
  const std::string tiff = Quoted(testsupport::TestFile("tiff/le_sony-dsc-s600_test.tiff"));
  struct Case {
    std::string arguments;
    std::string output;
    std::string check;  // command run on the output; must print `expected`
    std::string expected;
  };
  const std::vector<Case> cases = {
      {jpeg, "a.png", "identify -format %m", "PNG"},
      // An opaque picture still becomes an RGBA PNG.
      {jpeg, "rgba.png", "identify -verbose", "png:IHDR.color_type: 6 (RGBA)"},
      {jpeg + " --quality 42", "q.jpg", "identify -format %Q", "42"},
      {jpeg, "default.JPEG", "identify -format %Q", "99"},
      {jpeg + " --format tiff", "t.dat", "tiffinfo", "Compression Scheme: LZW"},
      {tiff + " --tiff-compression none", "n.tif", "tiffinfo", "Compression Scheme: None"},
      {tiff + " --tiff-compression adobe-deflate", "d.tiff", "tiffinfo",
       "Compression Scheme: AdobeDeflate"},
      // The names of process are taken in any case and spelling.
      {tiff + " --tiff-compression=Adobe_Deflate", "d2.tiff", "tiffinfo",
       "Compression Scheme: AdobeDeflate"},
      {jpeg + " --tiff-compression PackBits --format TIF", "p.dat", "tiffinfo",
       "Compression Scheme: PackBits"},
      {jpeg + " --png-interlaced --no-png-best", "i.png", "identify -verbose",
       "png:IHDR.interlace_method: 1"},
      {jpeg + " --bmp-rle", "r.bmp", "identify -format %m", "BMP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments + " " + c.output);
    const fs::path output = scratch / c.output;
    const Result r = Convert(c.arguments + " " + Quoted(output));
    EXPECT_EQ(r.status, 0) << r.err;
    // Success is silent: nothing on either stream, not even libtiff warnings for the TIFF with
    // unknown tags.
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    // The tool is run again only so that its full output can be shown when the check fails.
    EXPECT_NE(Tool(c.check + " " + Quoted(output)).find(c.expected), std::string::npos)
        << Tool(c.check + " " + Quoted(output));
  }
}

TEST(ConvertCommand, UnreadableOrUnwritableFilesExitOne) {
  REQUIRE_TESTDATA();
  ScratchDir scratch;
  const fs::path jpeg = testsupport::TestFile("orientation/Landscape_3.jpg");
  // One hundred 0x07 bytes are not a JPEG, and the expected message quotes the file's first two
  // bytes.
  testsupport::WriteFileBytes(scratch / "garbage.jpg", std::vector<unsigned char>(100, 7));
  struct Case {
    std::string input;
    std::string output;
    std::string message;
  };
  const std::vector<Case> cases = {
      {(scratch / "missing.jpg").string(), (scratch / "o.png").string(),
       "quillmark-cli: cannot convert " + (scratch / "missing.jpg").string() +
           ": No such file or directory\n"},
      {(scratch / "garbage.jpg").string(), (scratch / "o.png").string(),
       "quillmark-cli: cannot convert " + (scratch / "garbage.jpg").string() +
           ": cannot read the picture: Not a JPEG file: starts with 0x07 0x07\n"},
      {jpeg.string(), (scratch / "no" / "o.png").string(),
       "quillmark-cli: cannot convert " + jpeg.string() + ": cannot write " +
           (scratch / "no" / "o.png").string() + ": No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const Result r = Convert(Quoted(c.input) + " " + Quoted(c.output));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message);
  }
  // None of the failing cases may leave an o.png behind in the scratch directory.
  EXPECT_FALSE(fs::exists(scratch / "o.png"));
}

// Mean absolute difference of two pictures' colour channels, or -1 when their sizes differ.
double MeanDifference(const gfx::Bitmap32& a, const gfx::Bitmap32& b) {
  // Returns -1 for differing sizes or empty pictures, so the EXPECT_GE check in the orientation
  // test catches both.
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.Empty()) return -1;
  double sum = 0;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      for (int shift : {0, 8, 16})
        sum += std::abs(static_cast<int>((a.Row(y)[x] >> shift) & 0xFF) -
                        static_cast<int>((b.Row(y)[x] >> shift) & 0xFF));
  return sum / (3.0 * a.Width() * a.Height());
}

// The output carries no Exif, so every orientation must come out looking like the upright
// original.
TEST(ConvertCommand, TurnsThePictureUprightSinceTheOrientationTagStaysBehind) {
  REQUIRE_TESTDATA();
  const imageio::FreeImageGuard freeimage;
  // FreeImage is needed to decode both the reference and the outputs, so without it the test is
  // skipped rather than failed.
  if (!freeimage.Loaded()) GTEST_SKIP() << "FreeImage is not available";
  ScratchDir scratch;
  gfx::Bitmap32 upright;
  ASSERT_TRUE(imageio::DecodeImageFile(
      testsupport::TestFile("orientation/Landscape_1.jpg").string(), upright));
  // Orientation 1 is the upright reference, so only 2 to 8 are converted and compared against it.
  for (int orientation = 2; orientation <= 8; ++orientation) {
    const std::string name = "Landscape_" + std::to_string(orientation);
    SCOPED_TRACE(name);
    const fs::path output = scratch / (name + ".png");
    const Result r = Convert(Quoted(testsupport::TestFile("orientation/" + name + ".jpg")) + " " +
                             Quoted(output));
    ASSERT_EQ(r.status, 0) << r.err;
    gfx::Bitmap32 converted;
    ASSERT_TRUE(imageio::DecodeImageFile(output.string(), converted));
    const double difference = MeanDifference(converted, upright);
    EXPECT_GE(difference, 0) << converted.Width() << "x" << converted.Height();
    EXPECT_LT(difference, 4.0);  // the same scene, compressed separately
  }
}

TEST(ConvertCommand, DashWritesToStandardOutput) {
  REQUIRE_TESTDATA();
  ScratchDir scratch;
  const std::string jpeg = Quoted(testsupport::TestFile("orientation/Landscape_3.jpg"));
  // Checks that "-" means standard output and never creates a file of that name in the working
  // directory.
  const fs::path dash = fs::current_path() / "-";
  ASSERT_FALSE(fs::exists(dash));
  Result r = Convert("--format png " + jpeg + " -");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.empty()) << r.err;
  // The stream must begin with the PNG signature.
  EXPECT_EQ(r.out.rfind("\x89PNG\r\n\x1A\n", 0), 0u);
  EXPECT_FALSE(fs::exists(dash));
  // What went to standard output is the same picture a file gets.
  const fs::path file = scratch / "file.png";
  ASSERT_EQ(Convert(jpeg + " " + Quoted(file)).status, 0);
  const std::vector<unsigned char> bytes = testsupport::ReadFileBytes(file);
  // The bytes written to standard output must equal the file output exactly.
  EXPECT_EQ(r.out, std::string(bytes.begin(), bytes.end()));
}

TEST(ConvertCommand, CutPictureFailsWithItsDamage) {
  REQUIRE_TESTDATA();
  ScratchDir scratch;
  std::vector<unsigned char> bytes =
      testsupport::ReadFileBytes(testsupport::TestFile("large/kodak-easyshare-z981_102_0009.jpg"));
  // Keeps only the first 500000 bytes, so the scan data ends early and decoding must report the
  // damage without writing any output.
  bytes.resize(500'000);
  const fs::path cut = scratch / "cut.jpg";
  testsupport::WriteFileBytes(cut, bytes);
  const Result r = Convert(Quoted(cut) + " " + Quoted(scratch / "out.png"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quillmark-cli: cannot convert " + cut.string() +
                       ": damaged picture: premature end of JPEG data\n");
  EXPECT_FALSE(fs::exists(scratch / "out.png"));
}

TEST(ConvertCommand, EnvironmentSelectsLibraryAndPixelLimit) {
  REQUIRE_TESTDATA();
  ScratchDir scratch;
  const std::string png = Quoted(testsupport::TestFile("other-formats/png-palette8_basn3p08.png"));
  const fs::path output = scratch / "out.png";

  Result r =
      Convert(png + " " + Quoted(output), "QUILLMARK_FREEIMAGE=/nonexistent/libfreeimage.so.3");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("FreeImage is not available: /nonexistent/libfreeimage.so.3"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(output));

  // A library that lacks FreeImage's entry points counts as missing.
  r = Convert(png + " " + Quoted(output), "QUILLMARK_FREEIMAGE=libz.so.1");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("lacks the entry point FreeImage_GetFileType"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(output));

  // The test PNG is 32 x 32 = 1024 pixels: a limit of 1000 rejects it and a limit of 1024 accepts
  // it, so a picture exactly at the limit is allowed.
  r = Convert(png + " " + Quoted(output), "QUILLMARK_MAX_PIXELS=1000");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("picture too large (32 x 32 pixels; the limit is 1000)"), std::string::npos)
      << r.err;
  r = Convert(png + " " + Quoted(output), "QUILLMARK_MAX_PIXELS=1024");
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
