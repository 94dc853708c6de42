// quillmark-cli info: the rows as text and as JSON, unreadable files, usage errors.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exif/exif_info_rows.h"
#include "tests/exif/exif_fixture.h"
#include "tests/support/testdata.h"

namespace {

namespace fs = std::filesystem;
using namespace exiffixture;
using testsupport::ScratchDir;
using testsupport::ShellQuote;

using Result = testsupport::CommandResult;

Result Info(const std::string& arguments) {
  return testsupport::RunCli("info " + arguments);
}

void Write(const fs::path& path, const std::string& bytes) {
  testsupport::WriteFileBytes(path, std::vector<unsigned char>(bytes.begin(), bytes.end()));
}

// A JPEG whose make holds a quote, a tab, a control character and a Windows-1252 letter.
std::string AwkwardJpeg() {
  TiffBuilder b;
  ExifBlock block;
  block.main = {RawAscii(exif::tags::Make, std::string("Say \"hi\"\tnow\x01 caf\xE9\0", 19)),
                b.Short(exif::tags::Orientation, 6)};
  block.details = {Rational(b, exif::tags::ExposureTime, {{1, 250}})};
  return Jpeg({ExifSegment(block.Build())});
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 15]);
  }
  return hex;
}

std::string TextOf(const std::vector<exif::TExifInfoRow>& rows) {
  std::string text;
  for (const auto& row : rows)
    text += row.Kind == exif::TExifInfoRowKind::Value ? "   " + row.Label + "\t" + row.Value + "\n"
                                                      : row.Label + "\n";
  return text;
}

TEST(CliInfoTest, PrintsTheRowsOfOneFile) {
  ScratchDir scratch;
  const fs::path file = scratch / "awkward.jpg";
  Write(file, AwkwardJpeg());
  const Result result = Info(ShellQuote(file.string()));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, TextOf(exif::ExifInformationRows(file.string())));
  EXPECT_NE(result.out.find("General\n   Byte order\tIntel (small endian)\nMain IFD\n"),
            std::string::npos);
  EXPECT_NE(result.out.find("   Orientation\tRotate 90\u00B0\n"), std::string::npos);
  EXPECT_NE(result.out.find("   Exposure time\t0.004 seconds\n"), std::string::npos);
}

TEST(CliInfoTest, GoesOnAfterAnUnreadableFile) {
  ScratchDir scratch;
  const fs::path good = scratch / "good.jpg";
  const fs::path plain = scratch / "plain.txt";
  Write(good, AwkwardJpeg());
  Write(plain, "just text");
  const std::string missing = (scratch / "missing.jpg").string();
  const Result result =
      Info(ShellQuote(missing) + " " + ShellQuote(good.string()) + " " +
           ShellQuote(scratch.path().string()) + " " + ShellQuote(plain.string()));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "quillmark-cli: cannot read " + missing +
                            ": No such file or directory\nquillmark-cli: cannot read " +
                            scratch.path().string() + ": Is a directory\n");
  EXPECT_EQ(result.out, "==> " + good.string() + " <==\n" +
                            TextOf(exif::ExifInformationRows(good.string())) + "\n==> " +
                            plain.string() + " <==\nNo Exif metadata found\n");
}

TEST(CliInfoTest, JsonHasOneObjectPerFile) {
  REQUIRE_TOOL("python3");
  ScratchDir scratch;
  // A name that is not UTF-8 comes out with a replacement character.
  const fs::path odd = scratch / "odd\xFF name.jpg";
  Write(odd, AwkwardJpeg());
  const fs::path plain = scratch / "plain.txt";
  Write(plain, "just text");
  const std::string missing = (scratch / "missing.jpg").string();
  const Result result = Info("--json " + ShellQuote(odd.string()) + " " + ShellQuote(missing) +
                             " " + ShellQuote(plain.string()));
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("cannot read " + missing), std::string::npos);

  // Decoded by Python's JSON reader and printed back as hexadecimal UTF-8.
  const fs::path json = scratch / "out.json";
  Write(json, result.out);
  std::string decoded;
  ASSERT_EQ(testsupport::RunCommand(
                "python3 -c 'import json,sys\n"
                "h = lambda s: s.encode(\"utf-8\").hex()\n"
                "for f in json.load(open(sys.argv[1], encoding=\"utf-8\")):\n"
                "  print(h(f[\"file\"]), \"null\" if f[\"error\"] is None else h(f[\"error\"]))\n"
                "  for r in f[\"rows\"]: print(r[\"kind\"], h(r[\"label\"]), h(r[\"value\"]))\n"
                "' " +
                    ShellQuote(json.string()),
                &decoded),
            0)
      << result.out;
  std::string odd_name = odd.string();
  odd_name.replace(odd_name.find('\xFF'), 1, "\uFFFD");
  std::string expected = Hex(odd_name) + " null\n";
  for (const auto& row : exif::ExifInformationRows(odd.string()))
    expected += std::string(row.Kind == exif::TExifInfoRowKind::Section ? "section" : "value") +
                " " + Hex(row.Label) + " " + Hex(row.Value) + "\n";
  expected += Hex(missing) + " " + Hex("No such file or directory") + "\n";
  expected += Hex(plain.string()) + " null\nmessage " + Hex("No Exif metadata found") + " \n";
  EXPECT_EQ(decoded, expected);
  EXPECT_NE(result.out.find("\"Say \\\"hi\\\"\\tnow\\u0001 caf\u00E9\""), std::string::npos)
      << result.out;
}

TEST(CliInfoTest, UsageErrorsAndHelp) {
  Result result = Info("");
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("missing file operand"), std::string::npos);
  result = Info("--frobnicate x.jpg");
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("--frobnicate"), std::string::npos);
  result = Info("--help");
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("Usage: quillmark-cli info"), std::string::npos);
  EXPECT_NE(result.out.find("--json"), std::string::npos);
}

TEST(CliInfoTest, CorpusFilesPrintTheirRows) {
  REQUIRE_TESTDATA();
  for (const char* name : {"gps/apple-iphone-4.jpg", "tiff/be_nikon-d1x_Reagan.tiff",
                           "psd/exiv2-photoshop.psd", "damaged/truncated-exif_pillow.jpg"}) {
    const fs::path file = testsupport::TestFile(name);
    const Result result = Info(ShellQuote(file.string()));
    EXPECT_EQ(result.status, 0) << name;
    EXPECT_EQ(result.out, TextOf(exif::ExifInformationRows(file.string()))) << name;
  }
}

}  // namespace
