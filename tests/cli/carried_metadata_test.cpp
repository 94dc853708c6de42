// Colour profiles, IPTC and phone-style XMP through quillmark-cli, checked with exiftool: the
// inputs are corpus photos given the blocks phones and photo software write.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exif/jpeg_segments.h"
#include "tests/support/metadata_fixtures.h"
#include "tests/support/testdata.h"

namespace fs = std::filesystem;
namespace mf = metafixtures;
using testsupport::ShellQuote;

namespace {

std::string ReadString(const fs::path& path) {
  const auto bytes = testsupport::ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

void WriteString(const fs::path& path, const std::string& bytes) {
  testsupport::WriteFileBytes(path, std::vector<unsigned char>(bytes.begin(), bytes.end()));
}

// exiftool's value of one tag (-s3), with extra options.
std::string ExifTool(const std::string& options, const fs::path& file) {
  // Standard error is thrown away so exiftool's own messages never become part of the value being
  // compared.
  std::string out;
  testsupport::RunCommand(
      "exiftool -s3 " + options + " " + ShellQuote(file.string()) + " 2>/dev/null", &out);
  // Trailing line ends are trimmed so the result compares directly with a bare expected value. A
  // tag exiftool does not report comes back as an empty string, which the warning checks rely on.
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
    out.pop_back();
  return out;
}

// Profiles compared without printing their bytes.
std::string Describe(const std::string& profile) {
  // An empty profile reads "no profile"; any other shows only its size, so the 70000-byte fixture
  // profile prints as "70000 bytes".
  return profile.empty() ? "no profile" : std::to_string(profile.size()) + " bytes";
}
// The macro compares with EXPECT_TRUE on == rather than EXPECT_EQ, so a failure prints the two
// short descriptions instead of dumping binary profile bytes into the log.
#define EXPECT_SAME_PROFILE(actual, expected) \
  EXPECT_TRUE((actual) == (expected)) << Describe(actual) << " instead of " << Describe(expected)

std::string Profile(const fs::path& file) {
  std::string out;
  // With -b exiftool writes the profile's raw bytes, which are compared whole. The bmp cases
  // expect an empty string, relying on a file without a profile producing no output.
  testsupport::RunCommand("exiftool -icc_profile -b " + ShellQuote(file.string()), &out);
  return out;
}

// Marker and data of the segments before the scan.
std::vector<std::pair<int, std::string>> Head(const fs::path& file) {
  const std::string bytes = ReadString(file);
  exif::TUserMemoryStream stream(bytes);
  std::vector<std::pair<int, std::string>> out;
  // JPEGHeader is asked for the APP0, APP1, APP2 and APP13 segments only. Each result keeps its
  // marker number and data, and the marker-order check in the first test relies on them coming in
  // file order.
  for (const auto& segment : exif::JPEGHeader(stream, {0xE0, 0xE1, 0xE2, 0xED}))
    out.emplace_back(segment->MarkerNum(), std::string(segment->Bytes()));
  return out;
}

std::vector<std::string> App1With(const fs::path& file, std::string_view signature) {
  std::vector<std::string> out;
  // Only APP1 data that begins with the signature is kept. Counting the results gives the number
  // of XMP packets, or of extended-XMP pieces, in the file.
  for (const auto& [marker, data] : Head(file))
    if (marker == 0xE1 && data.starts_with(signature)) out.push_back(data);
  return out;
}

// sizeof takes the whole of each fixture array, so prefix matching uses exactly the bytes the
// fixtures write at the start of those segments.
const std::string_view kXMPSignature(mf::kXMPSignature, sizeof mf::kXMPSignature);
const std::string_view kExtensionSignature(mf::kExtensionSignature, sizeof mf::kExtensionSignature);

// Each test is skipped when the test corpus or exiftool is missing. Files are written into a
// scratch directory owned by the fixture, with outputs under its "out" subdirectory.
class CarriedMetadata : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TESTDATA();
    REQUIRE_TOOL("exiftool");
    // A 70000-byte profile is more than one APP2 segment's 16-bit length field can hold, so it has
    // to travel split into pieces. This exercises reassembly on read and splitting on write.
    profile_ = mf::MakeICCProfile(70000);
  }

  // A camera JPEG of the corpus (no profile, XMP or IPTC of its own) given what a phone writes:
  // `packet` in an XMP segment, two extended-XMP segments, the profile in two APP2 segments and
  // an APP13 with IPTC.
  fs::path PhoneJpeg(const std::string& name, const std::string& packet) {
    // The blocks are concatenated in the order a phone writes them (XMP, extended XMP, profile
    // pieces, APP13) and inserted together after the base file's head.
    std::string blocks = mf::Segment(0xE1, mf::XMPSegmentData(packet));
    for (const std::string& extension : mf::ExtensionSegments())
      blocks += mf::Segment(0xE1, extension);
    for (const std::string& piece : mf::ICCSegments(profile_))
      blocks += mf::Segment(0xE2, piece);
    blocks += mf::Segment(0xED, mf::PhotoshopSegmentData());
    const std::string base =
        ReadString(testsupport::TestFile("jpeg-makernotes/sony/sony-dsc-p5_DSC00002.jpg"));
    const std::string jpeg = mf::InsertAfterHead(base, blocks);
    // An empty result marks a failed insertion. The file is still written, so the test's later
    // checks fail as well rather than reading a stale file.
    EXPECT_FALSE(jpeg.empty());
    const fs::path path = dir_ / name;
    WriteString(path, jpeg);
    return path;
  }

  testsupport::CommandResult Process(const std::string& format, const fs::path& input) {
    // The output must fit within 320x320, so a 4:3 landscape input comes out 320x240, as the first
    // test expects. Outputs go to dir_/out.
    return testsupport::RunCli("process --defaults --resize 320x320 --format " + format + " -o " +
                               ShellQuote((dir_ / "out").string()) + " " +
                               ShellQuote(input.string()));
  }

  fs::path Output(const fs::path& input, const std::string& extension) {
    // The output keeps the input's stem with the format's extension, so phone.jpg converted to png
    // is expected at out/phone.png.
    return dir_ / "out" / (input.stem().string() + extension);
  }

  std::string profile_;
  testsupport::ScratchDir dir_;
};

TEST_F(CarriedMetadata, ProfileAndIptcTravelIntoReencodedOutputs) {
  const fs::path input = PhoneJpeg("phone.jpg", mf::PhoneXMP());
  // This guards the fixture itself: if exiftool cannot read back the inserted profile, the later
  // profile comparisons would prove nothing.
  ASSERT_TRUE(Profile(input) == profile_) << "exiftool reads the fixture's profile";
  struct Case {
    const char* format;
    const char* extension;
    bool profile;
  };
  for (const Case& c : std::vector<Case>{{"jpeg", ".jpg", true},
                                         {"png", ".png", true},
                                         {"tiff", ".tiff", true},
                                         {"bmp", ".bmp", false}}) {
    SCOPED_TRACE(c.format);
    const auto run = Process(c.format, input);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const fs::path output = Output(input, c.extension);
    EXPECT_EQ(ExifTool("-ImageSize", output), "320x240");
    // JPEG, PNG and TIFF outputs must carry the input's exact profile bytes, while BMP output must
    // carry none.
    EXPECT_SAME_PROFILE(Profile(output), c.profile ? profile_ : "");
  }

  // IPTC, marker order and XMP are checked on the JPEG output only.
  const fs::path jpeg = Output(input, ".jpg");
  EXPECT_EQ(ExifTool("-IPTC:Caption-Abstract", jpeg), mf::kCaption);
  EXPECT_EQ(ExifTool("-sep '; ' -IPTC:Keywords", jpeg), "harbour; boats; morning");
  EXPECT_EQ(ExifTool("-IPTC:By-line", jpeg), "Ann Example");
  // With -a every warning is listed, so an empty result means exiftool found nothing to complain
  // about.
  EXPECT_EQ(ExifTool("-a -Warning", jpeg), "");
  // The usual order: Exif, XMP, the profile's pieces, then APP13.
  std::vector<int> markers;
  for (const auto& [marker, data] : Head(jpeg))
    if (marker != 0xE0) markers.push_back(marker);
  EXPECT_EQ(markers, (std::vector<int>{0xE1, 0xE1, 0xE2, 0xE2, 0xED}));
  // Without a change the XMP goes along unchanged, wrapperless as it came.
  EXPECT_EQ(ExifTool("-XMP-photoshop:City", jpeg), "Alesund");
}

TEST_F(CarriedMetadata, RealFilesKeepTheirProfiles) {
  struct Case {
    const char* input;
    const char* format;
    const char* extension;
    bool profile;
  };
  for (const Case& c : std::vector<Case>{
           {"large/apple-iphone-xr_IMG_3580.jpg", "jpeg", ".jpg", true},  // Display P3
           {"large/apple-iphone-xr_IMG_3580.jpg", "png", ".png", true},
           {"tiff/be_nikon-d1x_Reagan.tiff", "jpeg", ".jpg", true},
           {"psd/hopper.psd", "tiff", ".tiff", true},
           {"xmp-iptc/multiple-icc-segments.jpg", "png", ".png", false},  // CMYK profile
       }) {
    SCOPED_TRACE(std::string(c.input) + " -> " + c.format);
    const fs::path input = testsupport::TestFile(c.input);
    const auto run = Process(c.format, input);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const fs::path output = Output(input, c.extension);
    // The expected profile is whatever exiftool reads from the input itself. For the last case no
    // profile is expected in the PNG output.
    EXPECT_SAME_PROFILE(Profile(output), c.profile ? Profile(input) : "");
  }
  // A TIFF's IPTC reaches its JPEG output.
  const fs::path reagan = testsupport::TestFile("tiff/be_nikon-d1x_Reagan.tiff");
  EXPECT_EQ(ExifTool("-IPTC:Caption-Abstract", Output(reagan, ".jpg")),
            ExifTool("-IPTC:Caption-Abstract", reagan));
  // Without this, two empty captions would also compare equal and the carry-over check above would
  // pass trivially.
  EXPECT_NE(ExifTool("-IPTC:Caption-Abstract", reagan), "");
}

TEST_F(CarriedMetadata, ExifSetEditsThePhonePacketInPlace) {
  struct Case {
    const char* name;
    std::string packet;
  };
  for (const Case& c : std::vector<Case>{
           {"wrapperless.jpg", mf::PhoneXMP()},
           {"utf16.jpg", mf::Encode(mf::WrappedXMP(), 2, false, true)},
       }) {
    SCOPED_TRACE(c.name);
    const fs::path file = PhoneJpeg(c.name, c.packet);
    // The extension pieces are captured before the edit, so that afterwards they can be required
    // to be byte-identical.
    const std::vector<std::string> extensions = App1With(file, kExtensionSignature);
    ASSERT_EQ(extensions.size(), 2u);
    const auto run =
        testsupport::RunCli("exif --set author='Ann Example' " + ShellQuote(file.string()));
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // A valid packet must be edited without any warning.
    EXPECT_EQ(run.err, "");

    // The edit must change the existing packet rather than add a second XMP segment.
    EXPECT_EQ(App1With(file, kXMPSignature).size(), 1u);
    EXPECT_EQ(ExifTool("-a -Warning", file), "");
    EXPECT_EQ(ExifTool("-XMP-dc:Creator", file), "Ann Example");
    // Properties the edit did not touch survive, and the HasExtendedXMP reference still names the
    // same extension.
    EXPECT_EQ(ExifTool("-XMP-hdrgm:Version", file), "1.0");
    EXPECT_EQ(ExifTool("-XMP-photoshop:City", file), "Alesund");
    EXPECT_EQ(ExifTool("-XMP-xmpNote:HasExtendedXMP", file), mf::kExtendedGUID);
    EXPECT_TRUE(App1With(file, kExtensionSignature) == extensions);
    EXPECT_SAME_PROFILE(Profile(file), profile_);
  }
}

TEST_F(CarriedMetadata, MetadataOnlyJobKeepsEveryBlockAndOnePacket) {
  const fs::path input = PhoneJpeg("copy.jpg", mf::PhoneXMP());
  // Without --format or --resize the job changes metadata only, and the output keeps the input's
  // name (out/copy.jpg).
  const auto run =
      testsupport::RunCli("process --defaults --exif-author 'Ann Example' -o " +
                          ShellQuote((dir_ / "out").string()) + " " + ShellQuote(input.string()));
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const fs::path output = dir_ / "out" / "copy.jpg";
  EXPECT_EQ(App1With(output, kXMPSignature).size(), 1u);
  EXPECT_EQ(ExifTool("-a -Warning", output), "");
  EXPECT_EQ(ExifTool("-XMP-dc:Creator", output), "Ann Example");
  EXPECT_EQ(ExifTool("-XMP-xmpNote:HasExtendedXMP", output), mf::kExtendedGUID);
  EXPECT_TRUE(App1With(output, kExtensionSignature) == App1With(input, kExtensionSignature));
  EXPECT_SAME_PROFILE(Profile(output), profile_);
  EXPECT_EQ(ExifTool("-IPTC:Caption-Abstract", output), mf::kCaption);
}

TEST_F(CarriedMetadata, ExifSetKeepsAnUnreadablePacketAndWarns) {
  // The rdf:RDF element is never closed, so the packet cannot be parsed.
  const std::string broken = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><oops></x:xmpmeta>";
  const fs::path file = PhoneJpeg("broken.jpg", broken);
  const auto run =
      testsupport::RunCli("exif --set author='Ann Example' " + ShellQuote(file.string()));
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  // An unreadable packet is a warning, not a failure: the exit status is 0 and the file is still
  // reported as OK.
  EXPECT_EQ(run.out, file.string() + ": OK\n");
  EXPECT_NE(run.err.find("warning: " + file.string() +
                         ": XMP packet is not valid; it was kept unchanged and not updated"),
            std::string::npos)
      << run.err;
  const std::vector<std::string> packets = App1With(file, kXMPSignature);
  ASSERT_EQ(packets.size(), 1u);
  // The kept packet must be byte-identical to the segment data the fixture wrote.
  EXPECT_TRUE(packets[0] == mf::XMPSegmentData(broken));
  // The Exif author is still written even though the XMP could not be updated.
  EXPECT_EQ(ExifTool("-EXIF:XPAuthor", file), "Ann Example");
}

TEST_F(CarriedMetadata, BatchKeepsAnUnreadablePacketAndWarns) {
  const std::string broken = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><oops></x:xmpmeta>";
  const fs::path input = PhoneJpeg("broken.jpg", broken);
  const auto run =
      testsupport::RunCli("process --defaults --exif-author 'Ann Example' -o " +
                          ShellQuote((dir_ / "out").string()) + " " + ShellQuote(input.string()));
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  // The batch command words its warning differently from the exif command: the program name comes
  // first, then the path, then "warning:".
  EXPECT_NE(
      run.err.find("quillmark-cli: " + input.string() +
                   ": warning: XMP packet is not valid; it was kept unchanged and not updated"),
      std::string::npos)
      << run.err;
  const fs::path output = dir_ / "out" / "broken.jpg";
  const std::vector<std::string> packets = App1With(output, kXMPSignature);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_TRUE(packets[0] == mf::XMPSegmentData(broken));
  EXPECT_EQ(ExifTool("-EXIF:XPAuthor", output), "Ann Example");
}

}  // namespace
