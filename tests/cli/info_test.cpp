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

// Each caller passes paths through ShellQuote and joins them with spaces, because this string
// becomes the text after the info subcommand on one command line.
Result Info(const std::string& arguments) {
  return testsupport::RunCli("info " + arguments);
}

// The byte vector is built from the string's iterators, so embedded NUL bytes and bytes above 0x7F
// are written as they stand.
void Write(const fs::path& path, const std::string& bytes) {
  testsupport::WriteFileBytes(path, std::vector<unsigned char>(bytes.begin(), bytes.end()));
}

// A JPEG whose make holds a quote, a tab, a control character and a Windows-1252 letter.
std::string AwkwardJpeg() {
  TiffBuilder b;
  ExifBlock block;
  // The explicit length of 19 counts every byte, including the final NUL; built from the literal
  // alone, the string would stop before that NUL.
  block.main = {RawAscii(exif::tags::Make, std::string("Say \"hi\"\tnow\x01 caf\xE9\0", 19)),
                b.Short(exif::tags::Orientation, 6)};
  // The exposure time of 1/250 is what the first test expects to see printed as 0.004 seconds.
  block.details = {Rational(b, exif::tags::ExposureTime, {{1, 250}})};
  return Jpeg({ExifSegment(block.Build())});
}

// Lowercase hex lets the JSON test compare exact bytes with the lines the Python snippet prints,
// whatever the terminal encoding is; for example, byte 0xE9 becomes "e9".
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 15]);
  }
  return hex;
}

// Rebuilds the CLI's text layout from the library's rows. A section row is printed as its bare
// label, and a value row as three spaces, the label, a tab and the value. The tests therefore
// check the CLI's formatting against the library rather than hard-coding every row.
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
  // Streaming the stderr text on failure shows why the command failed.
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, TextOf(exif::ExifInformationRows(file.string())));
  // The byte order row comes under General, directly before the Main IFD section starts.
  EXPECT_NE(result.out.find("General\n   Byte order\tIntel (small endian)\nMain IFD\n"),
            std::string::npos);
  // Orientation value 6 from the fixture must be shown as this text, with the degree sign in
  // UTF-8.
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
  // Status 1 is checked after a mix of a missing path, a good JPEG, a directory and a plain text
  // file, and the listing still goes on past the failures.
  EXPECT_EQ(result.status, 1);
  // Read errors go to stderr in argument order and carry the system's error text, such as "Is a
  // directory" for the scratch directory.
  EXPECT_EQ(result.err, "quillmark-cli: cannot read " + missing +
                            ": No such file or directory\nquillmark-cli: cannot read " +
                            scratch.path().string() + ": Is a directory\n");
  // Each file that was read gets a "==> path <==" header, and a blank line separates blocks. A
  // text file with no Exif data is listed with a message and does not appear on stderr.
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
  // The missing file sets status 1 even in JSON mode, and its error also appears on stderr.
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("cannot read " + missing), std::string::npos);

  // Decoded by Python's JSON reader and printed back as hexadecimal UTF-8.
  const fs::path json = scratch / "out.json";
  Write(json, result.out);
  std::string decoded;
  // The script prints each file's name and error as hex UTF-8, or "null" when there is no error,
  // then one line per row with its kind, label and value. The output is compared byte for byte
  // with the expected string built below.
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
  // Byte 0xFF is not valid UTF-8, so the expected name holds U+FFFD in its place, and Hex then
  // encodes that character's three UTF-8 bytes.
  odd_name.replace(odd_name.find('\xFF'), 1, "\uFFFD");
  std::string expected = Hex(odd_name) + " null\n";
  for (const auto& row : exif::ExifInformationRows(odd.string()))
    expected += std::string(row.Kind == exif::TExifInfoRowKind::Section ? "section" : "value") +
                " " + Hex(row.Label) + " " + Hex(row.Value) + "\n";
  // A file that could not be read gets an error string and no rows.
  expected += Hex(missing) + " " + Hex("No such file or directory") + "\n";
  // The text file has a null error and one "message" row. Its value is empty, so Hex gives nothing
  // and the line ends in a space after the label.
  expected += Hex(plain.string()) + " null\nmessage " + Hex("No Exif metadata found") + " \n";
  EXPECT_EQ(decoded, expected);
  EXPECT_NE(result.out.find("\"Say \\\"hi\\\"\\tnow\\u0001 caf\u00E9\""), std::string::npos)
      << result.out;
}

TEST(CliInfoTest, UsageErrorsAndHelp) {
  // Running with no file operands is a usage error with status 2, as is an unknown option.
  Result result = Info("");
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("missing file operand"), std::string::npos);
  result = Info("--frobnicate x.jpg");
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("--frobnicate"), std::string::npos);
  // Help goes to stdout with status 0 and mentions the --json option.
  result = Info("--help");
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("Usage: quillmark-cli info"), std::string::npos);
  EXPECT_NE(result.out.find("--json"), std::string::npos);
}

TEST(CliInfoTest, CorpusFilesPrintTheirRows) {
  REQUIRE_TESTDATA();
  // The corpus covers JPEG, big-endian TIFF, PSD and a truncated JPEG. Each must exit with 0 and
  // print exactly the library's rows.
  for (const char* name : {"gps/apple-iphone-4.jpg", "tiff/be_nikon-d1x_Reagan.tiff",
                           "psd/exiv2-photoshop.psd", "damaged/truncated-exif_pillow.jpg"}) {
    const fs::path file = testsupport::TestFile(name);
    const Result result = Info(ShellQuote(file.string()));
    EXPECT_EQ(result.status, 0) << name;
    EXPECT_EQ(result.out, TextOf(exif::ExifInformationRows(file.string()))) << name;
  }
}

}  // namespace

namespace {

// "tags" against exiftool's own reading of the same files: every tag both name has the same
// value (numbers compared as numbers, rationals evaluated, lists element by element).
TEST(CliInfo, JsonTagsAgreeWithExiftool) {
  REQUIRE_TESTDATA();
  REQUIRE_TOOL("python3");
  REQUIRE_TOOL("exiftool");
  std::string files;
  for (const char* folder :
       {"gps", "large", "jpeg-makernotes/canon", "jpeg-makernotes/nikon-type2", "orientation"}) {
    for (const fs::path& file : testsupport::CorpusFiles(folder, {".jpg"}))
      files += " " + ShellQuote(file.string());
  }
  // An empty list means no corpus JPEGs were found, and exiftool would then be run with no files.
  ASSERT_FALSE(files.empty());
  ScratchDir scratch;
  // Every file here must be readable, since status 0 is required.
  const Result ours = Info("--json" + files);
  ASSERT_EQ(ours.status, 0) << ours.err;
  Write(scratch / "ours.json", ours.out);
  // The same file list, in the same order, goes to exiftool: -j for JSON, -n for raw numbers, -G1
  // for group-prefixed keys such as "IFD0:Make", -a to keep duplicates, and -EXIF:all for the Exif
  // tags.
  ASSERT_EQ(testsupport::RunCommand("exiftool -j -n -G1 -a -EXIF:all" + files + " > " +
                                    ShellQuote((scratch / "theirs.json").string())),
            0);
  // The script pairs files by position and keeps the first value of each name from the four
  // standard groups. It turns APEX values back: ShutterSpeedValue 8 becomes 2^-8 = 0.00390625 and
  // ApertureValue 4 becomes 2^2 = 4. A GPS value of "10 30 0" becomes 10.5 degrees, and "1/250"
  // parses to 0.004. Numbers match within a relative error of 1e-6, and a value twice the other's
  // length is compared as latin-1 hex.
  Write(scratch / "compare.py", R"(import json, sys
ours = json.load(open(sys.argv[1]))
theirs = json.load(open(sys.argv[2]))
def numbers(text):
    out = []
    for part in text.replace(',', ' ').split():
        n, _, d = part.partition('/')
        out.append(float(n) / float(d) if d and float(d) != 0 else float(n))
    return out
compared = 0
for o, t in zip(ours, theirs):
    wanted = {}
    for key, value in t.items():
        group, _, name = key.partition(':')
        if group in ('IFD0', 'ExifIFD', 'GPS', 'InteropIFD') and name not in wanted:
            wanted[name] = value
    for name, value in o['tags'].items():
        if name not in wanted or value.startswith('(Binary') or name.startswith('XP'):
            continue
        theirs_value = wanted[name]
        # What exiftool turns into another unit even with -n, turned back.
        if name in ('ShutterSpeedValue',):
            value = str(2 ** -numbers(value)[0])
        elif name in ('ApertureValue', 'MaxApertureValue'):
            value = str(2 ** (numbers(value)[0] / 2))
        elif name in ('GPSLatitude', 'GPSLongitude', 'GPSDestLatitude', 'GPSDestLongitude'):
            d, m, sec = numbers(value)
            value = str(d + m / 60 + sec / 3600)
        elif name == 'GPSTimeStamp':
            theirs_value = theirs_value.replace(':', ' ')
        elif name == 'ComponentsConfiguration':
            value = ' '.join(str(b) for b in bytes.fromhex(value))
        elif name in ('CFAPattern', 'UserComment', 'DeviceSettingDescription'):
            continue
        if isinstance(theirs_value, str):
            try:
                a, b = numbers(value), numbers(theirs_value)
            except ValueError:
                a, b = value.strip(), theirs_value.strip()
        else:
            a, b = numbers(value), [float(theirs_value)]
        if isinstance(a, list):
            same = len(a) == len(b) and all(abs(x - y) <= 1e-6 * max(1, abs(y)) for x, y in zip(a, b))
        else:
            same = a == b
        if not same and isinstance(theirs_value, str) and len(value) == 2 * len(theirs_value):
            same = bytes.fromhex(value).decode('latin-1') == theirs_value
        if not same:
            print(o['file'], name, repr(value), repr(theirs_value))
        compared += 1
print('compared', compared)
)");
  std::string report;
  ASSERT_EQ(testsupport::RunCommand("python3 " + ShellQuote((scratch / "compare.py").string()) +
                                        " " + ShellQuote((scratch / "ours.json").string()) + " " +
                                        ShellQuote((scratch / "theirs.json").string()),
                                    &report),
            0);
  // Any mismatch line is printed before the count, so the report must begin with "compared ".
  EXPECT_EQ(report.rfind("compared ", 0), 0u) << report;
  // More than 200 compared tags keeps the check from passing when it compared next to nothing.
  EXPECT_GT(std::stoi(report.substr(report.rfind(' ') + 1)), 200) << report;
  // The standard names scripts look for are there.
  for (const char* name : {"\"Make\": ", "\"DateTimeOriginal\": ", "\"GPSLatitude\": ",
                           "\"ExposureTime\": ", "\"ISO\": "})
    EXPECT_NE(ours.out.find(name), std::string::npos) << name;
}

}  // namespace
