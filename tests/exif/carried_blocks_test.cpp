// The blocks that travel into re-encoded outputs (colour profile, Photoshop APP13), and XMP packets
// as phones write them (no wrapper, UTF-16, extended XMP) through an Exif edit.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exif/carried_blocks.h"
#include "exif/exif_data.h"
#include "exif/exif_edit.h"
#include "exif/jpeg_segments.h"
#include "tests/support/metadata_fixtures.h"
#include "tests/support/testdata.h"

using namespace exif;
namespace fs = std::filesystem;
namespace mf = metafixtures;

namespace {

const std::string kSOI("\xFF\xD8", 2);
const std::string kJFIF = mf::Segment(0xE0, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
const std::string kExif =
    mf::Segment(0xE1, std::string("Exif\0\0II\x2A\0\x08\0\0\0\0\0\0\0\0\0", 20));
const std::string kImage = mf::Segment(0xDB, std::string(65, '\1')) +
                           mf::Segment(0xC0, std::string("\x08\0\x10\0\x10\x01\x01\x11\0", 9)) +
                           mf::Segment(0xDA, std::string("\x01\x01\0\0\x3F\0", 6)) +
                           std::string("\x12\xFF\x00\x34\xFF\xD9", 6);

std::string Segments(uint8_t marker, const std::vector<std::string>& data) {
  std::string out;
  for (const std::string& d : data)
    out += mf::Segment(marker, d);
  return out;
}

// Profiles compared without printing their bytes.
std::string Describe(const std::string& profile) {
  return profile.empty() ? "no profile" : std::to_string(profile.size()) + " bytes";
}
#define EXPECT_SAME_PROFILE(actual, expected) \
  EXPECT_TRUE((actual) == (expected)) << Describe(actual) << " instead of " << Describe(expected)

TCarriedBlocks Read(const std::string& bytes) {
  TUserMemoryStream stream(bytes);
  return ReadCarriedBlocks(stream);
}

std::string Insert(const std::string& jpeg, const TCarriedBlocks& blocks) {
  TUserMemoryStream in(jpeg);
  TMemoryStream out;
  InsertCarriedBlocks(in, out, blocks);
  return out.TakeBytes();
}

// Marker and data of every segment before the scan.
std::vector<std::pair<int, std::string>> Head(const std::string& jpeg) {
  TUserMemoryStream stream(jpeg);
  std::vector<std::pair<int, std::string>> out;
  for (const auto& segment : JPEGHeader(stream, TJPEGMarkers::All()))
    out.emplace_back(segment->MarkerNum(), std::string(segment->Bytes()));
  return out;
}

TEST(CarriedBlocks, ProfileSplitsIntoNumberedPieces) {
  struct Case {
    size_t size;
    size_t pieces;
  };
  for (const Case& c : std::vector<Case>{{200, 1},
                                         {65519, 1},
                                         {65520, 2},
                                         {2 * 65519, 2},  // no empty third piece
                                         {255 * 65519, 255},
                                         {255 * 65519 + 1, 0},
                                         {0, 0}}) {
    const std::string profile(c.size, 'p');
    const std::vector<std::string> segments = ICCProfileSegments(profile);
    ASSERT_EQ(segments.size(), c.pieces) << c.size;
    std::string joined;
    for (size_t i = 0; i < segments.size(); ++i) {
      ASSERT_TRUE(segments[i].starts_with(kICCProfileSignature));
      EXPECT_EQ(static_cast<uint8_t>(segments[i][12]), i + 1);
      EXPECT_EQ(static_cast<uint8_t>(segments[i][13]), c.pieces);
      EXPECT_LE(segments[i].size(), static_cast<size_t>(kMaxSegmentDataSize));
      joined += segments[i].substr(14);
    }
    if (c.pieces > 0) {
      EXPECT_EQ(joined, profile);
    }
  }
}

TEST(CarriedBlocks, ProfileIsReadOnlyWhenWholeAndFitForRgb) {
  const std::string profile = mf::MakeICCProfile(150000);
  const std::vector<std::string> pieces = mf::ICCSegments(profile, 60000);
  ASSERT_EQ(pieces.size(), 3u);
  const auto jpeg = [&](const std::vector<std::string>& app2) {
    return kSOI + kJFIF + Segments(0xE2, app2) + kImage;
  };
  EXPECT_SAME_PROFILE(Read(jpeg(pieces)).ICCProfile, profile);
  // Pieces are put together by their numbers, not by their order in the file.
  EXPECT_SAME_PROFILE(Read(jpeg({pieces[2], pieces[0], pieces[1]})).ICCProfile, profile);

  std::string wrong_count = pieces[1];
  wrong_count[13] = 4;
  std::string zero_number = pieces[1];
  zero_number[12] = 0;
  std::string short_header = profile;
  short_header[3] ^= 1;  // the size field no longer matches
  for (const std::vector<std::string>& damaged : std::vector<std::vector<std::string>>{
           {pieces[0], pieces[2]},             // a piece missing
           {pieces[0], pieces[1], pieces[1]},  // a piece twice
           {pieces[0], wrong_count, pieces[2]},
           {pieces[0], zero_number, pieces[2]},
           mf::ICCSegments(mf::MakeICCProfile(3000, "CMYK")),
           mf::ICCSegments(mf::MakeICCProfile(3000, "GRAY")),
           mf::ICCSegments(short_header),
           {std::string("ICC_PROFILE\0", 12)},
       }) {
    EXPECT_SAME_PROFILE(Read(jpeg(damaged)).ICCProfile, "") << damaged.size();
  }
  // A head cut off inside a segment keeps what came complete before it.
  const std::string cut = kSOI + Segments(0xE2, mf::ICCSegments(profile)) +
                          mf::Segment(0xED, mf::PhotoshopSegmentData()).substr(0, 50);
  EXPECT_SAME_PROFILE(Read(cut).ICCProfile, profile);
}

TEST(CarriedBlocks, ReadsEveryContainer) {
  const std::string profile = mf::MakeICCProfile(5000);
  // PNG: iCCP before IDAT, zlib-compressed; a damaged zlib stream gives nothing.
  const auto png = [](const std::string& iccp_data) {
    std::string png("\x89PNG\r\n\x1A\n", 8);
    const auto chunk = [&](const std::string& type, const std::string& data) {
      mf::PutBE32(png, static_cast<uint32_t>(data.size()));
      png += type + data + "CRC!";
    };
    chunk("IHDR", std::string(13, '\1'));
    chunk("iCCP", iccp_data);
    chunk("IDAT", "x");
    chunk("IEND", "");
    return png;
  };
  const std::string stored = mf::ZlibStored(profile);
  EXPECT_SAME_PROFILE(Read(png(std::string("ICC profile\0\0", 13) + stored)).ICCProfile, profile);
  EXPECT_SAME_PROFILE(
      Read(png(std::string("ICC profile\0\0", 13) + stored.substr(0, 900))).ICCProfile, "");
  EXPECT_SAME_PROFILE(Read(png(std::string("\0\0", 2) + stored)).ICCProfile, "") << "no name";

  // JPEG: every Photoshop APP13 in file order; other APP13 data stays behind.
  const std::string second = std::string("Photoshop 3.0\0", 14) + mf::AdobeBlock(0x0404, "x");
  const TCarriedBlocks jpeg = Read(kSOI + mf::Segment(0xED, mf::PhotoshopSegmentData()) +
                                   mf::Segment(0xED, "other") + mf::Segment(0xED, second) + kImage);
  EXPECT_EQ(jpeg.PhotoshopSegments, (std::vector<std::string>{mf::PhotoshopSegmentData(), second}));

  // Real files: TIFF tag 34675 and IPTC tag 33723, PSD resource 1039.
  REQUIRE_TESTDATA();
  for (const char* name :
       {"tiff/be_nikon-d1x_Reagan.tiff", "psd/hopper.psd", "large/apple-iphone-xr_IMG_3580.jpg"}) {
    const TCarriedBlocks blocks = ReadCarriedBlocks(testsupport::TestFile(name).string());
    EXPECT_TRUE(IsCarriableICCProfile(blocks.ICCProfile)) << name;
  }
  const TCarriedBlocks reagan =
      ReadCarriedBlocks(testsupport::TestFile("tiff/be_nikon-d1x_Reagan.tiff").string());
  ASSERT_EQ(reagan.PhotoshopSegments.size(), 1u);
  EXPECT_TRUE(IsIPTCSegmentData(reagan.PhotoshopSegments[0]));
  // A CMYK or grey profile does not describe the decoded RGB picture.
  for (const char* name : {"xmp-iptc/multiple-icc-segments.jpg", "psd/10x12x16bit-cmyk.psd",
                           "psd/8x4x8bit-grayscale.psd"})
    EXPECT_SAME_PROFILE(ReadCarriedBlocks(testsupport::TestFile(name).string()).ICCProfile, "")
        << name;
  EXPECT_TRUE(ReadCarriedBlocks("/nonexistent/file.jpg").Empty());
}

TEST(CarriedBlocks, InsertedAfterTheOpeningAppSegmentsInTheUsualOrder) {
  TCarriedBlocks blocks;
  blocks.ICCProfile = mf::MakeICCProfile(70000);
  blocks.PhotoshopSegments = {mf::PhotoshopSegmentData()};
  const std::string old_icc = mf::Segment(0xE2, mf::ICCSegments(mf::MakeICCProfile(400))[0]);
  const std::string mpf = mf::Segment(0xE2, "MPF\0rest");
  const std::string com = mf::Segment(0xFE, "comment");
  const std::string input = kSOI + kJFIF + kExif + com + old_icc + mpf + kImage;
  const std::string output = Insert(input, blocks);
  const std::string expected = kSOI + kJFIF + kExif +
                               Segments(0xE2, ICCProfileSegments(blocks.ICCProfile)) +
                               mf::Segment(0xED, blocks.PhotoshopSegments[0]) + com + mpf + kImage;
  EXPECT_TRUE(output == expected) << "the old profile goes, everything else stays in order";

  // Nothing to carry of a kind leaves that kind alone; a JPEG without APP0/APP1 gets the blocks
  // right after SOI.
  TCarriedBlocks iptc_only;
  iptc_only.PhotoshopSegments = {"Photoshop 3.0\0x"};
  EXPECT_EQ(Insert(kSOI + old_icc + kImage, iptc_only),
            kSOI + mf::Segment(0xED, iptc_only.PhotoshopSegments[0]) + old_icc + kImage);
  TUserMemoryStream png(std::string_view("\x89PNG\r\n\x1A\n"));
  TMemoryStream out;
  EXPECT_THROW(InsertCarriedBlocks(png, out, blocks), EInvalidJPEGHeader);

  // A dropped segment takes its fill bytes along: left behind, they would turn the bytes after
  // it, where the head ends, into a comment segment.
  const std::string tail = std::string("\xFE\0\x05", 3) + "abc";
  const std::string padded =
      kSOI + kJFIF + "\xFF\xFF" + mf::Segment(0xED, std::string("Photoshop 3.0\0old", 17)) + tail;
  EXPECT_EQ(Head(Insert(padded, iptc_only)),
            Head(kSOI + kJFIF + mf::Segment(0xED, iptc_only.PhotoshopSegments[0])));
  EXPECT_EQ(Insert(padded, iptc_only),
            kSOI + kJFIF + mf::Segment(0xED, iptc_only.PhotoshopSegments[0]) + tail);
}

// ---- XMP as phones write it ----

class PhoneXmp : public ::testing::Test {
 protected:
  fs::path Write(const std::string& bytes) {
    const fs::path path = dir_ / "phone.jpg";
    testsupport::WriteFileBytes(path, std::vector<unsigned char>(bytes.begin(), bytes.end()));
    return path;
  }
  std::string ReadBack(const fs::path& path) {
    const auto bytes = testsupport::ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
  }
  // Sets the author as the batch does, saves, and returns the file.
  std::string ChangeAuthor(const std::string& jpeg, std::string* warning = nullptr) {
    const fs::path path = Write(jpeg);
    TExifData data;
    EXPECT_TRUE(data.LoadFromGraphic(path.string()));
    TTextFieldChanges changes;
    changes.Author = "Ann Example";
    data.SetXMPWritePolicy(xwAlwaysUpdate);
    std::string error;
    EXPECT_TRUE(ApplyTextFieldChanges(data, changes, &error)) << error;
    data.SaveToGraphic(path.string());
    if (warning != nullptr) *warning = data.XMPWarning();
    return ReadBack(path);
  }

  testsupport::ScratchDir dir_;
};

std::vector<std::string> StandardXmp(const std::string& jpeg) {
  std::vector<std::string> packets;
  for (const auto& [marker, data] : Head(jpeg))
    if (marker == 0xE1 && data.starts_with(std::string_view(mf::kXMPSignature, 29)))
      packets.push_back(data.substr(29));
  return packets;
}

std::vector<std::string> Extensions(const std::string& jpeg) {
  std::vector<std::string> out;
  for (const auto& [marker, data] : Head(jpeg))
    if (marker == 0xE1 && data.starts_with(mf::kExtensionSignature)) out.push_back(data);
  return out;
}

TEST_F(PhoneXmp, PacketIsEditedInPlaceInEveryEncoding) {
  struct Case {
    const char* what;
    std::string packet;
  };
  const std::string wrapped = mf::WrappedXMP();
  for (const Case& c : std::vector<Case>{
           {"UTF-8 without wrapper", mf::PhoneXMP()},
           {"UTF-8 with byte-order mark", "\xEF\xBB\xBF" + mf::PhoneXMP()},
           {"UTF-16LE with mark", mf::Encode(wrapped, 2, false, true)},
           {"UTF-16BE, mark only in the wrapper", mf::Encode(wrapped, 2, true, false)},
           {"UTF-16LE without wrapper", mf::Encode(mf::PhoneXMP(), 2, false, false)},
           {"UTF-32BE with mark", mf::Encode(wrapped, 4, true, true)},
           {"UTF-32LE, mark only in the wrapper", mf::Encode(wrapped, 4, false, false)},
       }) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> extensions = mf::ExtensionSegments();
    const std::string input = kSOI + kJFIF + kExif +
                              mf::Segment(0xE1, mf::XMPSegmentData(c.packet)) +
                              Segments(0xE1, extensions) + kImage;
    std::string warning;
    const std::string output = ChangeAuthor(input, &warning);
    EXPECT_EQ(warning, "");
    const std::vector<std::string> packets = StandardXmp(output);
    ASSERT_EQ(packets.size(), 1u);
    // Rewritten in the fixed layout (wrapper and all), with the phone's properties and the new one.
    EXPECT_TRUE(packets[0].starts_with("<?xpacket begin=")) << packets[0];
    for (const char* expected : {"Ann Example", "hdrgm:Version>1.0<", "photoshop:City>Alesund<",
                                 "xmpNote:HasExtendedXMP>0123456789ABCDEF0123456789ABCDEF<"})
      EXPECT_NE(packets[0].find(expected), std::string::npos) << expected << "\n" << packets[0];
    EXPECT_TRUE(Extensions(output) == extensions);
  }
}

TEST_F(PhoneXmp, UnreadablePacketIsKeptAndTheExifStillChanges) {
  const std::string broken = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><unclosed>";
  const std::vector<std::string> extensions = mf::ExtensionSegments();
  const std::string input = kSOI + kJFIF + kExif + mf::Segment(0xE1, mf::XMPSegmentData(broken)) +
                            Segments(0xE1, extensions) + kImage;
  std::string warning;
  const std::string output = ChangeAuthor(input, &warning);
  EXPECT_EQ(warning, "XMP packet is not valid; it was kept unchanged and not updated");
  EXPECT_EQ(StandardXmp(output), std::vector<std::string>{broken});
  EXPECT_TRUE(Extensions(output) == extensions);
  TExifData reread;
  TUserMemoryStream stream(output);
  ASSERT_TRUE(reread.LoadFromGraphic(stream));
  EXPECT_EQ(reread.Author(), "Ann Example");
}

}  // namespace
