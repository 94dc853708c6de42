// The Exif model on small blocks made in the test: loading from JPEG, TIFF and PSD, the typed
// properties with their missing-value rules, text decoding, maker-note kinds, the thumbnail and
// change notification.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exif/exceptions.h"
#include "exif/exif_data.h"
#include "exif/psd.h"
#include "tests/exif/exif_fixture.h"

using namespace exif;
using namespace exiffixture;

namespace {

constexpr TEndianness LE = TEndianness::SmallEndian;
constexpr TEndianness BE = TEndianness::BigEndian;

// Loads a JPEG made of one Exif segment holding `block`.
void LoadJpeg(TCustomExifData& data, const ExifBlock& block, TEndianness order = LE) {
  TMemoryStream stream(Jpeg({ExifSegment(block.Build(order))}));
  // ASSERT_TRUE in a void helper ends only this helper when it fails; the calling test goes on and
  // checks whatever the data then holds. Taking TCustomExifData by reference lets one object be
  // loaded again and again, which later tests use to show that each load replaces the earlier
  // content.
  ASSERT_TRUE(data.LoadFromGraphic(stream));
}

// Parameterised on the byte order of the built Exif block; the instantiation below runs every
// TEST_P once for LE and once for BE.
class ByteOrderTest : public ::testing::TestWithParam<TEndianness> {};

TEST_P(ByteOrderTest, LoadsTheSectionsOfAJpeg) {
  // The same order goes to the builder and to Build, so any read that ignores the block's order
  // fails in one of the two runs.
  const TEndianness order = GetParam();
  TiffBuilder b(order);
  ExifBlock block;
  // Orientation 6 reads back as toRightTop and ResolutionUnit 3 as trCentimetre. DateTime has no
  // fraction of its own and takes its milliseconds from SubSecTime in the details.
  block.main = {b.Ascii(tags::Make, "Canon"),
                b.Ascii(tags::Model, "Model X"),
                b.Short(tags::Orientation, 6),
                Rational(b, tags::XResolution, {{300, 1}}),
                Rational(b, tags::YResolution, {{300, 1}}),
                b.Short(tags::ResolutionUnit, 3),
                b.Ascii(tags::DateTime, "2019:05:01 12:30:45")};
  // SubSecTime holds "5" plus its terminator. Its digits count as a decimal fraction of a second,
  // so it reads as 500 ms. ExifVersion "0221" becomes 2.21.
  block.details = {Rational(b, tags::ExposureTime, {{1, 250}}),
                   Rational(b, tags::FNumber, {{28, 10}}), b.Undefined(tags::ExifVersion, "0221"),
                   RawAscii(tags::SubSecTime, std::string("5\0", 2))};
  // The interop version "0100" reads as 1.00. The GPS version bytes 2, 3, 0, 0 read as 2.30, where
  // each byte is one digit.
  block.interop = {b.Ascii(tags::InteropIndex, "R98"), b.Undefined(tags::InteropVersion, "0100")};
  block.gps = {Bytes(tags::GPSVersionID, std::string("\2\3\0\0", 4))};
  // The thumbnail directory has its own Orientation (1, toTopLeft), kept apart from the main one.
  // The JPEG bytes come back unchanged and give a width of 160.
  block.thumbnail = {b.Short(tags::Orientation, 1)};
  block.thumbnail_jpeg = TinyJpeg(160, 120);

  TExifData data;
  TMemoryStream stream(Jpeg({ExifSegment(block.Build(order))}));
  ASSERT_TRUE(data.LoadFromGraphic(stream));

  EXPECT_FALSE(data.Empty());
  // A fresh load counts as unmodified; only edits made after it set Modified.
  EXPECT_FALSE(data.Modified());
  EXPECT_EQ(data.Endianness(), order);
  // MetadataInSource records the kinds of metadata found in the file. There is no XMP segment
  // here, so mkXMP is absent.
  EXPECT_TRUE(data.MetadataInSource().Contains(mkExif));
  EXPECT_FALSE(data.MetadataInSource().Contains(mkXMP));
  // SOI, the marker and length, then "Exif" 00 00: the TIFF header is at byte 12.
  EXPECT_EQ(data.OffsetBase(), 12);
  EXPECT_EQ(data.CameraMake(), "Canon");
  EXPECT_EQ(data.CameraModel(), "Model X");
  EXPECT_EQ(data.Orientation(), toRightTop);
  EXPECT_EQ(data.Resolution().X(), TTiffLongWordFraction(300, 1));
  EXPECT_EQ(data.Resolution().Unit(), trCentimetre);
  // The main date gains the 500 ms from the sub-second tag.
  EXPECT_EQ(data.DateTime(), TDateTimeTagValue::Create(2019, 5, 1, 12, 30, 45, 500));
  EXPECT_EQ(data.ExposureTime(), TTiffLongWordFraction(1, 250));
  // 28/10 gives a quotient of 2.8, compared as a double.
  EXPECT_DOUBLE_EQ(data.FNumber().Quotient(), 2.8);
  EXPECT_EQ(data.ExifVersion().AsString(), "2.21");
  EXPECT_EQ(data.InteropTypeName(), "R98");
  EXPECT_EQ(data.InteropVersion().AsString(), "1.00");
  EXPECT_EQ(data.GPSVersion().AsString(), "2.30");
  EXPECT_EQ(data.ThumbnailOrientation(), toTopLeft);
  ASSERT_TRUE(data.HasThumbnail());
  EXPECT_EQ(data.Thumbnail().Bytes(), TinyJpeg(160, 120));
  EXPECT_EQ(data.Thumbnail().GetWidth(), 160);
  // Each section keeps the problems met while it was read, and this well-formed block leaves all
  // five empty. The kind is streamed so that a failure names the section.
  for (TExifSectionKind kind : {esGeneral, esDetails, esInterop, esGPS, esThumbnail})
    EXPECT_TRUE(data.Section(kind).LoadErrors().Empty()) << kind;
  // With no MakerNote tag, the type falls back to the unrecognised kind rather than being absent.
  EXPECT_EQ(data.MakerNoteType().Name(), "TUnrecognizedMakerNote");
}

// The generator names the two instances by byte order. gtest accepts only letters, digits and
// underscores in these names.
INSTANTIATE_TEST_SUITE_P(Exif, ByteOrderTest, ::testing::Values(LE, BE),
                         [](const auto& info) { return info.param == LE ? "Intel" : "Motorola"; });

TEST(ExifDataTest, SectionsKeepTagsSortedWithSourceOffsets) {
  TiffBuilder b;
  ExifBlock block;
  // Out of order in the file, as some writers leave them.
  block.main = {b.Ascii(tags::Model, "M"), b.Ascii(tags::Make, "Make of camera")};
  TExifData data;
  LoadJpeg(data, block);
  const TExifSection& main = data.Section(esGeneral);
  // Loading sorts entries by ID, so Make comes before Model although the file holds them the other
  // way round.
  ASSERT_EQ(main.Count(), 2);
  EXPECT_EQ(main.Tags(0).ID(), tags::Make);
  EXPECT_EQ(main.Tags(1).ID(), tags::Model);
  // The first tag header sits just after the 8-byte TIFF header and the 2-byte entry count: 8 + 2
  // = 10.
  EXPECT_EQ(main.FirstTagHeaderOffset(), 10u);
  // "Make of camera" is more than 4 bytes, so it lives after the directory (at 8 + 2 + 24 + 4).
  EXPECT_EQ(main.Tags(0).OriginalDataOffset(), 38u);
  // The original size counts the terminator: 14 characters plus one NUL is 15.
  EXPECT_EQ(main.Tags(0).OriginalDataSize(), 15);
  // Sorting at load time does not mark the section as changed.
  EXPECT_FALSE(main.Modified());
}

TEST(ExifDataTest, NotAnImageLoadsNothing) {
  TExifData data;
  // A PNG signature followed by zero bytes is no container the loader knows, so the load returns
  // false instead of throwing.
  TMemoryStream png(std::string("\x89PNG\r\n\x1A\n", 8) + std::string(32, '\0'));
  EXPECT_FALSE(data.LoadFromGraphic(png));
  EXPECT_TRUE(data.Empty());
  // Nothing was found, so no metadata kind is recorded either.
  EXPECT_TRUE(data.MetadataInSource().Empty());
  TMemoryStream nothing;
  // An empty stream gives false in the same way.
  EXPECT_FALSE(data.LoadFromGraphic(nothing));
}

TEST(ExifDataTest, ABrokenTiffHeaderInAnExifSegmentRaises) {
  TExifData data;
  // Passes the Exif test, but the first-directory offset is cut off.
  TMemoryStream stream(Jpeg({Segment(0xE1, std::string("Exif\0\0MM\0\x2A\0\0", 12))}));
  // Compare this with a first-directory offset that points outside the block, which loads with a
  // recorded error. A header too short to hold the offset at all raises EInvalidTiffData.
  EXPECT_THROW(data.LoadFromGraphic(stream), EInvalidTiffData);
}

TEST(ExifDataTest, XmpBeforeExifLoadsBoth) {
  TiffBuilder b;
  ExifBlock block;
  block.main = {b.Ascii(tags::Make, "Maker")};
  TExifData data;
  const std::string xmp = XmpSegment(kXmpWithRating(3));
  // The XMP segment comes before the Exif segment, and both must still be found.
  TMemoryStream stream(Jpeg({xmp, ExifSegment(block.Build())}));
  ASSERT_TRUE(data.LoadFromGraphic(stream));
  EXPECT_EQ(data.CameraMake(), "Maker");
  EXPECT_TRUE(data.MetadataInSource().Contains(mkExif));
  EXPECT_TRUE(data.MetadataInSource().Contains(mkXMP));
  EXPECT_EQ(data.XMPSegmentPosition(), 2);
  // The stored size leaves out the segment's 4 bytes of marker and length, and 29 more bytes that
  // come before the packet.
  EXPECT_EQ(data.XMPPacketSizeInSource(), static_cast<int64_t>(xmp.size() - 4 - 29));
  // Loading keeps the packet's bytes without parsing them yet.
  EXPECT_TRUE(data.XMPPacket().HasDataToLazyLoad());
  // There is no Rating tag in the Exif data, so the rating comes from the packet: 3 gives
  // urThreeStars.
  EXPECT_EQ(data.UserRating(), urThreeStars);
}

TEST(ExifDataTest, TheFirstExifSegmentWinsEvenWhenDamaged) {
  TiffBuilder b;
  ExifBlock good;
  good.main = {b.Ascii(tags::Make, "Second")};
  // A header whose first directory lies outside the block.
  std::string broken = b.bytes();
  // Bytes 4 to 7 of a TIFF header hold the first-directory offset, and 5000 lies far past the 8
  // bytes of this block.
  broken.replace(4, 4, b.U32(5000));
  TExifData data;
  TMemoryStream stream(Jpeg({ExifSegment(broken), ExifSegment(good.Build())}));
  // The load still succeeds, and the second, well-formed segment is not used in its place.
  ASSERT_TRUE(data.LoadFromGraphic(stream));
  // The damaged offset is recorded as leBadOffset on the main section. That section stays empty,
  // so CameraMake is empty.
  EXPECT_TRUE(data.Section(esGeneral).LoadErrors().Contains(leBadOffset));
  EXPECT_EQ(data.CameraMake(), "");
}

TEST(ExifDataTest, TiffFilesKeepOnlyTheManagedMainTags) {
  TiffBuilder b;
  // A plain TIFF directory that mixes image-structure tags with metadata. XPTitle is stored as
  // BYTE and XPKeywords as SHORT.
  b.AddDirectory({b.Short(kTagImageWidth, 10), b.Short(kTagImageLength, 10),
                  b.Ascii(tags::Make, "Scanner"), b.Long(kTagStripOffsets, 8), b.Short(277, 3),
                  b.Long(kTagStripByteCounts, 300), Bytes(kTagXPTitle, std::string("T\0\0\0", 4)),
                  Shorts(b, kTagXPKeywords, {65, 0})});
  TExifData data;
  TMemoryStream stream(b.bytes());
  // A bare TIFF stream is recognised as well as a JPEG.
  ASSERT_TRUE(data.LoadFromGraphic(stream));
  std::vector<uint16_t> ids;
  // Iterating a section yields the tags in ID order.
  for (const TExifTag& tag : data.Section(esGeneral))
    ids.push_back(tag.ID());
  // The image structure is the file's; a Windows text tag counts only as BYTE data.
  EXPECT_EQ(ids, (std::vector<uint16_t>{tags::Make, kTagXPTitle}));
  // The four bytes are one UTF-16 unit for "T" and its terminator.
  EXPECT_EQ(data.Title(), "T");
  EXPECT_TRUE(data.MetadataInSource().Contains(mkExif));
}

TEST(ExifDataTest, TiffFilesTakeIptcAndXmpFromTheirTags) {
  TiffBuilder b(BE);
  // Photoshop stores IPTC as LONG values; the bytes must come through as stored.
  const std::string iptc = std::string("\x1C\x02\x78\x00\x03", 5) + "Cap";
  const std::string packet = kXmpWithRating(4);
  // A count of 2 LONGs is 8 bytes, exactly the length of iptc (5 + 3), so the value lives outside
  // the entry.
  b.AddDirectory(
      {b.Ascii(tags::Make, "M"), Bytes(kTagXMP, packet, tdUndefined), {kTagIPTC, tdLong, 2, iptc}});
  TExifData data;
  TMemoryStream stream(b.bytes());
  ASSERT_TRUE(data.LoadFromGraphic(stream));
  EXPECT_TRUE(data.MetadataInSource().Contains(mkXMP));
  // The file is big-endian, so any swapping of the LONG elements would change these bytes.
  EXPECT_EQ(data.EmbeddedIPTC().SaveToBytes(), iptc);
  // The XMP tag supplies the rating: 4 stars.
  EXPECT_EQ(data.UserRating(), urFourStars);
}

TEST(ExifDataTest, LoadsTheExifResourceOfAPhotoshopFile) {
  TiffBuilder b(BE);
  ExifBlock block;
  block.main = {b.Ascii(tags::Software, "Editor")};
  // Two Photoshop image resources, XMP and Exif, both with the 8BIM signature and an empty name.
  TAdobeBlocks blocks = {
      std::make_shared<TAdobeBlock>("8BIM", kAdobeXMPBlockID, "", kXmpWithRating(2)),
      std::make_shared<TAdobeBlock>("8BIM", kAdobeExifBlockID, "", block.Build(BE))};
  TMemoryStream stream;
  TPSDHeaderInfo header;
  header.Width = 1;
  header.Height = 1;
  header.Channels = 3;
  header.Depth = 8;
  // The header comes first, then the resource section, then a zero length for the section that
  // follows it.
  WritePSDHeader(stream, header);
  WritePSDResourceSection(stream, blocks);
  WriteLongWord(stream, BE, 0);
  // The writes leave the position at the end, so it is reset for the load to start at the header.
  stream.SetPosition(0);
  TExifData data;
  ASSERT_TRUE(data.LoadFromGraphic(stream));
  // Software comes from the Exif resource and the rating from the XMP resource.
  EXPECT_EQ(data.Software(), "Editor");
  EXPECT_TRUE(data.MetadataInSource().Contains(mkExif));
  EXPECT_TRUE(data.MetadataInSource().Contains(mkXMP));
  EXPECT_EQ(data.UserRating(), urTwoStars);
}

// ---- Dates ----

TEST(ExifDataTest, DateTimesWithSubSeconds) {
  // Each case writes the same text to DateTime and DateTimeOriginal and, when given, the same
  // sub-seconds to both sub-second tags, so the two properties must agree.
  struct Case {
    std::string text;
    std::string sub_seconds;  // raw ASCII data; empty for no tag
    TDateTimeTagValue expected;
  };
  // "5" is 500 ms, "05" is 50 ms, and "123456" keeps three digits, 123 ms. "7" without a
  // terminator and "x1" are ignored, leaving the whole second. 2019 has no 29 February while 2020
  // does. All-zero dates, dashes, missing seconds and hour 24 each read as missing.
  const std::vector<Case> cases = {
      {"2019:05:01 12:30:45", std::string("5\0", 2),
       TDateTimeTagValue::Create(2019, 5, 1, 12, 30, 45, 500)},
      {"2019:05:01 12:30:45", std::string("05\0", 3),
       TDateTimeTagValue::Create(2019, 5, 1, 12, 30, 45, 50)},
      {"2019:05:01 12:30:45", std::string("123456\0", 7),
       TDateTimeTagValue::Create(2019, 5, 1, 12, 30, 45, 123)},
      {"2019:05:01 12:30:45", std::string("7", 1),
       TDateTimeTagValue::Create(2019, 5, 1, 12, 30, 45)},
      {"2019:05:01 12:30:45", std::string("x1\0", 3),
       TDateTimeTagValue::Create(2019, 5, 1, 12, 30, 45)},
      {"2019:05:01 12:30:45", "", TDateTimeTagValue::Create(2019, 5, 1, 12, 30, 45)},
      {"2019:02:29 12:30:45", "", {}},
      {"2020:02:29 23:59:59", "", TDateTimeTagValue::Create(2020, 2, 29, 23, 59, 59)},
      {"0000:00:00 00:00:00", "", {}},
      {"2019-05-01 12:30:45", "", {}},
      {"2019:05:01 12:30", "", {}},
      {"2019:05:01 24:00:00", "", {}},
  };
  for (const Case& c : cases) {
    TiffBuilder b;
    ExifBlock block;
    block.main = {b.Ascii(tags::DateTime, c.text)};
    block.details = {b.Ascii(tags::DateTimeOriginal, c.text)};
    // Empty sub-seconds mean that no sub-second tags are added.
    if (!c.sub_seconds.empty()) {
      block.details.push_back(RawAscii(tags::SubSecTime, c.sub_seconds));
      block.details.push_back(RawAscii(tags::SubSecTimeOriginal, c.sub_seconds));
    }
    TExifData data;
    LoadJpeg(data, block);
    EXPECT_EQ(data.DateTime(), c.expected) << c.text << " / " << c.sub_seconds;
    EXPECT_EQ(data.DateTimeOriginal(), c.expected) << c.text << " / " << c.sub_seconds;
  }
}

TEST(ExifDataTest, DateTimeValueConvertsToTheDayCount) {
  const TDateTimeTagValue value = TDateTimeTagValue::Create(2019, 5, 1, 12, 0, 0, 0);
  // Days count from 1899-12-30. 2019-05-01 is day 43586, and noon adds 0.5.
  EXPECT_DOUBLE_EQ(value.ToDays(), 43586.5);
  EXPECT_EQ(TDateTimeTagValue::FromDays(43586.5), value);
  // Before 1899-12-30 the time of day is subtracted.
  const TDateTimeTagValue early = TDateTimeTagValue::Create(1899, 12, 29, 6, 0, 0, 0);
  // Day -1 is 1899-12-29, and 06:00 is 0.25 of a day: -1 - 0.25 = -1.25.
  EXPECT_DOUBLE_EQ(early.ToDays(), -1.25);
  EXPECT_EQ(TDateTimeTagValue::FromDays(-1.25), early);
  // kMissingDays converts to a missing value and back again, and -693594 also counts as missing.
  EXPECT_TRUE(TDateTimeTagValue::FromDays(TDateTimeTagValue::kMissingDays).MissingOrInvalid());
  EXPECT_TRUE(TDateTimeTagValue::FromDays(-693594.0).MissingOrInvalid());
  EXPECT_EQ(TDateTimeTagValue().ToDays(), TDateTimeTagValue::kMissingDays);
  EXPECT_EQ(value.DayOfWeek(), 3);  // a Wednesday
  const auto xmp = TDateTimeTagValue::Create(2001, 2, 3, 4, 5, 6, 7).ToXMPDateTime();
  ASSERT_TRUE(xmp.has_value());
  // The conversion yields a value here, and the 7 ms come out as ".007".
  EXPECT_EQ(FormatXMPDateTime(*xmp, false), "2001-02-03T04:05:06.007");
}

// ---- Text ----

TEST(ExifDataTest, AsciiTextIsWindows1252WithoutItsTerminator) {
  TiffBuilder b;
  ExifBlock block;
  // Each tag shows one rule. 0xE9 is read as Windows-1252 and becomes é. A missing terminator is
  // accepted. Trailing NULs and spaces are dropped. A lone NUL is an empty string. BYTE data gives
  // no text at all.
  block.main = {
      RawAscii(tags::ImageDescription, std::string("Caf\xE9\0", 5)),
      RawAscii(tags::Make, "NoTerminator"),
      RawAscii(tags::Model, std::string("Padded\0\0\0\0", 10)),
      RawAscii(tags::Software, "Trailing "),
      RawAscii(tags::Artist, std::string("\0", 1)),
      Bytes(tags::Copyright, std::string("Bytes\0", 6)),  // not ASCII: no text
  };
  TExifData data;
  LoadJpeg(data, block);
  EXPECT_EQ(data.ImageDescription(), "Caf\u00E9");
  EXPECT_EQ(data.CameraMake(), "NoTerminator");
  EXPECT_EQ(data.CameraModel(), "Padded");
  EXPECT_EQ(data.Software(), "Trailing");
  // Artist holds only a terminator, so Author is empty.
  EXPECT_EQ(data.Author(), "");
  EXPECT_EQ(data.Copyright(), "");
  std::string text;
  EXPECT_TRUE(data.Section(esGeneral).TryGetStringValue(tags::Artist, text));
  EXPECT_FALSE(data.Section(esGeneral).TryGetStringValue(tags::Copyright, text));
}

TEST(ExifDataTest, WindowsTextTagsAndTheirFallbacks) {
  TiffBuilder b;
  ExifBlock block;
  // The XP tags hold UTF-16 text; XPAuthor holds only a terminator.
  block.main = {b.Ascii(tags::Artist, "Ascii Artist"), WindowsText(kTagXPTitle, u"Titel \u00FC"),
                WindowsText(kTagXPKeywords, u"sea;sun; beach"),
                WindowsText(kTagXPSubject, u"Subject"),
                Bytes(kTagXPAuthor, std::string("\0\0", 2))};
  block.details = {
      Bytes(tags::UserComment, std::string("ASCII\0\0\0A comment  \0\0", 21), tdUndefined)};
  TExifData data;
  LoadJpeg(data, block);
  EXPECT_EQ(data.Title(), "Titel \u00FC");
  EXPECT_EQ(data.Keywords(), "sea;sun; beach");
  EXPECT_EQ(data.Subject(), "Subject");
  EXPECT_EQ(data.Author(), "Ascii Artist");  // the Windows author is empty
  EXPECT_EQ(data.Comments(), "A comment");
  // AsString on the raw tag decodes the UTF-16 too, not only the typed property.
  EXPECT_EQ(data.Section(esGeneral).Find(kTagXPTitle)->AsString(), "Titel \u00FC");
}

TEST(ExifDataTest, UserCommentCharacterCodes) {
  struct Case {
    std::string data;
    uint16_t type;
    std::string expected;
    TEndianness order = LE;
  };
  // Builds a UNICODE user comment: the 8-byte code, then each UTF-16 unit split into low and high
  // bytes in the requested order.
  auto unicode = [](const std::u16string& text, TEndianness order) {
    std::string bytes("UNICODE\0", 8);
    for (char16_t c : text) {
      const char low = static_cast<char>(c & 0xFF);
      const char high = static_cast<char>(c >> 8);
      bytes += order == LE ? std::string{low, high} : std::string{high, low};
    }
    return bytes;
  };
  // Trailing spaces are trimmed, and a byte-order mismatch is detected in either direction. The
  // ASCII code works with the BYTE type. Nine bytes, the JIS code, a code of eight zero bytes, or
  // the ASCII type each give no text.
  const std::vector<Case> cases = {
      {unicode(u"Gr\u00FC\u00DFe  ", LE), tdUndefined, "Gr\u00FC\u00DFe"},
      // UTF-16 follows the block's byte order...
      {unicode(u"Gr\u00FC\u00DFe \u20AC", BE), tdUndefined, "Gr\u00FC\u00DFe \u20AC", BE},
      // ...except where Windows wrote it little-endian into a big-endian block.
      {unicode(u"Chateaux de la Loire", LE), tdUndefined, "Chateaux de la Loire", BE},
      {unicode(u"Chateaux de la Loire", BE), tdUndefined, "Chateaux de la Loire", LE},
      {std::string("ASCII\0\0\0Hi", 10), tdByte, "Hi"},
      {std::string("ASCII\0\0\0H", 9), tdUndefined, ""},  // 9 elements are too few
      {std::string("JIS\0\0\0\0\0Text", 12), tdUndefined, ""},
      {std::string(8, '\0') + "Text", tdUndefined, ""},
      {std::string("ASCII\0\0\0Text", 12), tdAscii, ""},
  };
  for (const Case& c : cases) {
    ExifBlock block;
    block.details = {Bytes(tags::UserComment, c.data, c.type)};
    TExifData data;
    // The case's order goes to the build, so a big-endian case produces a big-endian file.
    LoadJpeg(data, block, c.order);
    EXPECT_EQ(data.Comments(), c.expected) << c.data;
  }
}

TEST(ExifDataTest, WindowsCommentWinsOverTheUserComment) {
  TiffBuilder b;
  ExifBlock block;
  block.main = {WindowsText(kTagXPComment, u"Windows")};
  block.details = {Bytes(tags::UserComment, std::string("ASCII\0\0\0Exif text", 17), tdUndefined)};
  TExifData data;
  LoadJpeg(data, block);
  // With both tags present, Comments prefers XPComment over UserComment.
  EXPECT_EQ(data.Comments(), "Windows");
}

TEST(ExifDataTest, TagTextForms) {
  TiffBuilder b;
  ExifBlock block;
  // Tags 1 to 7 are bare numbers, not known tags, and each one exercises the text form of one data
  // type.
  block.main = {Shorts(b, 1, {1, 65535}),
                Shorts(b, 2, {65535}, tdSShort),
                Rational(b, 3, {{1, 3}, {6, 1}}),
                Rational(b, 4, {{static_cast<uint32_t>(-1), 2}}, tdSRational),
                b.Undefined(5, std::string("\x01\xAB", 2)),
                {6, tdFloat, 1, b.U32(0x3DCCCCCD)},
                Bytes(7, std::string("\xFF", 1), tdSByte)};
  TExifData data;
  LoadJpeg(data, block);
  const TExifSection& s = data.Section(esGeneral);
  // Several elements are joined by commas without spaces.
  EXPECT_EQ(s.Find(1)->AsString(), "1,65535");
  // SSHORT 65535 reads as -1, the same 16 bits taken as signed.
  EXPECT_EQ(s.Find(2)->AsString(), "-1");
  // A rational with denominator 1 is written as its numerator alone: 6/1 gives "6".
  EXPECT_EQ(s.Find(3)->AsString(), "1/3,6");
  EXPECT_EQ(s.Find(4)->AsString(), "-1/2");
  // UNDEFINED bytes are shown as upper-case hex, two digits per byte.
  EXPECT_EQ(s.Find(5)->AsString(), "01AB");
  EXPECT_EQ(s.Find(6)->AsString(), "0.1");
  EXPECT_EQ(s.Find(7)->AsString(), "-1");
  // Elements are indexed from 0, so index 1 of the rational list is 6/1.
  EXPECT_EQ(s.Find(3)->GetElementAsString(1), "6");
  // Index 2 is past the two elements. It throws std::out_of_range with the index in the message.
  try {
    s.Find(3)->GetElementAsString(2);
    FAIL() << "no exception";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (2)");
  }
}

// ---- Numbers and enumerations ----

TEST(ExifDataTest, OrientationOutOfRange) {
  // 9 is outside the orientation values, and the tag is read whether it is stored as SHORT, SSHORT
  // or BYTE.
  for (uint16_t type : {tdShort, tdSShort, tdByte}) {
    TiffBuilder b;
    ExifBlock block;
    block.main = {type == tdByte ? Bytes(tags::Orientation, "\x09")
                                 : Shorts(b, tags::Orientation, {9}, type)};
    TExifData data;
    LoadJpeg(data, block);
    EXPECT_EQ(data.Orientation(), toUndefined);
    // With EnsureEnumsInRange off, the stored number comes back unchanged.
    data.SetEnsureEnumsInRange(false);
    EXPECT_EQ(data.Orientation(), 9);
  }
  TiffBuilder b;
  ExifBlock block;
  block.main = {b.Long(tags::Orientation, 6)};  // LONG is not read
  TExifData data;
  LoadJpeg(data, block);
  // A LONG orientation is ignored, even holding a valid 6.
  EXPECT_EQ(data.Orientation(), toUndefined);
}

TEST(ExifDataTest, EnumeratedValuesAndTheirRanges) {
  struct Case {
    uint16_t id;
    uint16_t value;
    uint16_t in_range;  // what reads with EnsureEnumsInRange
    uint16_t (*read)(const TCustomExifData&);
  };
  auto contrast = [](const TCustomExifData& d) -> uint16_t { return d.Contrast(); };
  auto program = [](const TCustomExifData& d) -> uint16_t { return d.ExposureProgram(); };
  auto metering = [](const TCustomExifData& d) -> uint16_t { return d.MeteringMode(); };
  auto light = [](const TCustomExifData& d) -> uint16_t { return d.LightSource(); };
  auto colour = [](const TCustomExifData& d) -> uint16_t { return d.ColorSpace(); };
  auto sensing = [](const TCustomExifData& d) -> uint16_t { return d.SensingMethod(); };
  auto white = [](const TCustomExifData& d) -> uint16_t { return d.WhiteBalanceMode(); };
  // An in_range of 0xFFFF is what an out-of-range stored value reads as. ColorSpace differs: 3
  // reads as 0, while 0xFFFF is kept as stored.
  const std::vector<Case> cases = {
      {tags::Contrast, 2, 2, contrast},           {tags::Contrast, 3, 0xFFFF, contrast},
      {tags::Contrast, 0x0102, 0x0102, contrast},  // only the low byte is tested
      {tags::Contrast, 0x01FF, 0x01FF, contrast},  // a low byte of 255 always passes
      {tags::ExposureProgram, 8, 8, program},     {tags::ExposureProgram, 9, 0xFFFF, program},
      {tags::MeteringMode, 6, 6, metering},       {tags::MeteringMode, 7, 0xFFFF, metering},
      {tags::MeteringMode, 255, 255, metering},   {tags::LightSource, 255, 255, light},
      {tags::ColorSpace, 1, 1, colour},           {tags::ColorSpace, 0xFFFF, 0xFFFF, colour},
      {tags::ColorSpace, 3, 0, colour},           {tags::SensingMethod, 9, 0xFFFF, sensing},
      {tags::WhiteBalance, 1, 1, white},          {tags::WhiteBalance, 2, 0xFFFF, white},
  };
  for (const Case& c : cases) {
    TiffBuilder b;
    ExifBlock block;
    block.details = {b.Short(c.id, c.value)};
    TExifData data;
    LoadJpeg(data, block);
    EXPECT_EQ(c.read(data), c.in_range) << c.id << " = " << c.value;
    // With the range check off, each property returns the raw stored value.
    data.SetEnsureEnumsInRange(false);
    EXPECT_EQ(c.read(data), c.value) << c.id << " = " << c.value;
  }
  // Without data, each property reports its own missing marker, and the markers differ by
  // property.
  TExifData empty;
  EXPECT_EQ(empty.Contrast(), cnMissingOrInvalid);
  EXPECT_EQ(empty.ColorSpace(), csTagMissing);
  EXPECT_EQ(empty.GPSDifferential(), dfMissingOrInvalid);
}

TEST(ExifDataTest, FractionsNeedRationalTags) {
  TiffBuilder b;
  ExifBlock block;
  // ExposureTime is stored as SHORT, FNumber and BrightnessValue as SRATIONAL, and FocalLength has
  // a zero denominator.
  block.details = {
      b.Short(tags::ExposureTime, 5), Rational(b, tags::FNumber, {{56, 10}}, tdSRational),
      Rational(b, tags::BrightnessValue, {{static_cast<uint32_t>(-3), 2}}, tdSRational),
      Rational(b, tags::FocalLength, {{5, 0}})};
  TExifData data;
  LoadJpeg(data, block);
  // A SHORT is not accepted for a fraction property, so ExposureTime reads as missing.
  EXPECT_TRUE(data.ExposureTime().MissingOrInvalid());
  // A signed rational is accepted where an unsigned one is expected: 56/10 = 5.6.
  EXPECT_DOUBLE_EQ(data.FNumber().Quotient(), 5.6);
  // The signed numerator is kept: -3/2 = -1.5.
  EXPECT_DOUBLE_EQ(data.BrightnessValue().Quotient(), -1.5);
  // A zero denominator makes the fraction missing.
  EXPECT_TRUE(data.FocalLength().MissingOrInvalid());
  EXPECT_TRUE(data.ShutterSpeedValue().MissingOrInvalid());
  // With no ShutterSpeedValue the result is 0 milliseconds rather than a missing marker.
  EXPECT_EQ(data.ShutterSpeedInMSecs(), 0);
}

TEST(ExifDataTest, ShutterSpeedInMilliseconds) {
  TiffBuilder b;
  ExifBlock block;
  block.details = {Rational(b, tags::ShutterSpeedValue, {{8, 1}}, tdSRational)};
  TExifData data;
  LoadJpeg(data, block);
  // An APEX shutter speed of 8 means 1/2^8 s, so 1000 / 256 = 3.90625 ms.
  EXPECT_DOUBLE_EQ(data.ShutterSpeedInMSecs(), 1000.0 / 256);
}

TEST(ExifDataTest, ImageSizeAndOtherWholeNumbers) {
  TiffBuilder b;
  ExifBlock block;
  // Width as SHORT and height as LONG are both accepted for these whole-number properties.
  block.details = {b.Short(tags::ExifImageWidth, 4000),
                   b.Long(tags::ExifImageHeight, 3000),
                   Shorts(b, tags::SubjectLocation, {100, 200, 5}),
                   {tags::OffsetSchema, tdSLong, 1, b.U32(static_cast<uint32_t>(-42))},
                   Bytes(tags::FileSource, "\x03", tdUndefined),
                   Bytes(tags::SceneType, "\x01", tdUndefined),
                   Shorts(b, tags::ISOSpeedRatings, {100, 200})};
  TExifData data;
  LoadJpeg(data, block);
  EXPECT_EQ(data.ExifImageWidth(), TLongWordTagValue::Create(4000));
  EXPECT_EQ(data.ExifImageHeight(), TLongWordTagValue::Create(3000));
  // SubjectLocation keeps the first two of its three values, 100 and 200.
  EXPECT_EQ(data.SubjectLocation(), (TSmallPoint{100, 200}));
  // OffsetSchema is signed, so the 32 bits of -42 read back as -42.
  EXPECT_EQ(data.OffsetSchema(), TLongIntTagValue::Create(-42));
  EXPECT_EQ(data.FileSource(), fsDigitalCamera);
  EXPECT_EQ(data.SceneType(), esDirectlyPhotographed);
  // ISOSpeedRatings keeps every element: two values joined by a comma, with Items indexed from 0.
  EXPECT_EQ(data.ISOSpeedRatings().AsString(), "100,200");
  EXPECT_EQ(data.ISOSpeedRatings().Count(), 2);
  EXPECT_EQ(data.ISOSpeedRatings().Items(1), 200);
  TExifData empty;
  EXPECT_TRUE(empty.ExifImageWidth().MissingOrInvalid);
  EXPECT_TRUE(empty.SubjectLocation().MissingOrInvalid());
  EXPECT_TRUE(empty.ISOSpeedRatings().MissingOrInvalid());
}

TEST(ExifDataTest, FocalLengthIn35mmFilm) {
  TiffBuilder b;
  ExifBlock block;
  // 4000 × 3000 pixels at 2000 pixels per centimetre: a 20 × 15 mm sensor.
  block.details = {Rational(b, tags::FocalLength, {{58, 10}}),
                   b.Short(tags::ExifImageWidth, 4000),
                   b.Short(tags::ExifImageHeight, 3000),
                   Rational(b, tags::FocalPlaneXResolution, {{2000, 1}}),
                   Rational(b, tags::FocalPlaneYResolution, {{2000, 1}}),
                   b.Short(tags::FocalPlaneResolutionUnit, 3)};
  TExifData data;
  LoadJpeg(data, block);
  // With no stored value, the property computes 10 from 5.8 mm and the sensor size.
  EXPECT_EQ(data.FocalLengthIn35mmFilm(), TWordTagValue::Create(10));

  // The stored value wins; without a unit of length there is nothing to compute.
  block.details.push_back(b.Short(tags::FocalLengthIn35mmFilm, 28));
  // Reloading the same object replaces its previous content.
  LoadJpeg(data, block);
  EXPECT_EQ(data.FocalLengthIn35mmFilm(), TWordTagValue::Create(28));
  block.details.pop_back();
  // After pop_back, the last detail is the unit tag. Setting it to 1 leaves no unit of length.
  block.details.back() = b.Short(tags::FocalPlaneResolutionUnit, 1);
  LoadJpeg(data, block);
  EXPECT_TRUE(data.FocalLengthIn35mmFilm().MissingOrInvalid);
}

TEST(ExifDataTest, FlashBits) {
  struct Case {
    uint16_t bits;
    bool present, fired, red_eye;
    TExifFlashMode mode;
    TExifStrobeLight strobe;
  };
  // Each row gives the Flash bits and every quantity read from them; only 0x20 reads as no flash
  // present.
  const std::vector<Case> cases = {
      {0x00, true, false, false, efUnknown, esNoDetectionFunction},
      {0x19, true, true, false, efAuto, esNoDetectionFunction},
      {0x5F, true, true, true, efAuto, esDetected},
      {0x05, true, true, false, efUnknown, esUndetected},
      {0x10, true, false, false, efCompulsorySuppression, esNoDetectionFunction},
      {0x20, false, false, false, efUnknown, esNoDetectionFunction},
  };
  for (const Case& c : cases) {
    TiffBuilder b;
    ExifBlock block;
    block.details = {b.Short(tags::Flash, c.bits)};
    TExifData data;
    LoadJpeg(data, block);
    const TExifFlashInfo& flash = data.Flash();
    // A Flash tag of any value, even 0, makes the info present.
    EXPECT_FALSE(flash.MissingOrInvalid());
    EXPECT_EQ(flash.Present(), c.present) << c.bits;
    EXPECT_EQ(flash.Fired(), c.fired) << c.bits;
    EXPECT_EQ(flash.RedEyeReduction(), c.red_eye) << c.bits;
    EXPECT_EQ(flash.Mode(), c.mode) << c.bits;
    EXPECT_EQ(flash.StrobeLight(), c.strobe) << c.bits;
  }
  TiffBuilder b;
  ExifBlock block;
  // FlashEnergy alone, without a Flash tag, also counts as flash info.
  block.details = {Rational(b, tags::FlashEnergy, {{3, 2}})};
  TExifData data;
  LoadJpeg(data, block);
  EXPECT_FALSE(data.Flash().MissingOrInvalid());
  EXPECT_EQ(data.Flash().StrobeEnergy(), TTiffLongWordFraction(3, 2));
  TExifData empty;
  // With neither tag, the info is missing.
  EXPECT_TRUE(empty.Flash().MissingOrInvalid());
}

TEST(ExifDataTest, Versions) {
  struct Case {
    std::string bytes;
    uint16_t type;
    std::string expected;
  };
  // A version is two characters of major and two of minor, with the leading zero of the major
  // dropped: "0221" is 2.21.
  const std::vector<Case> cases = {
      {"0221", tdUndefined, "2.21"},
      {"0230", tdByte, "2.30"},
      {std::string("\0\2\1\0", 4), tdUndefined, "2.10"},  // bytes below "0" are numbers
      {"0021", tdUndefined, ""},                          // major 0: missing
      {"022", tdUndefined, ""},                           // too short
      {"0221", tdAscii, ""},
  };
  for (const Case& c : cases) {
    TiffBuilder b;
    ExifBlock block;
    block.details = {Bytes(tags::ExifVersion, c.bytes, c.type)};
    TExifData data;
    LoadJpeg(data, block);
    EXPECT_EQ(data.ExifVersion().AsString(), c.expected) << c.bytes;
    // MissingOrInvalid agrees with an empty text form in every case.
    EXPECT_EQ(data.ExifVersion().MissingOrInvalid(), c.expected.empty());
  }
  TiffBuilder b;
  ExifBlock block;
  block.details = {b.Undefined(tags::ExifVersion, "0221")};
  TExifData data;
  LoadJpeg(data, block);
  // AsString takes the separator placed between major and minor.
  EXPECT_EQ(data.ExifVersion().AsString(","), "2,21");
}

// ---- GPS ----

TEST(ExifDataTest, GpsValues) {
  TiffBuilder b;
  ExifBlock block;
  // References are matched without regard to case, so "n" is north and "v" is void. Latitude has
  // three parts, longitude two, and the destination latitude has a 0/0 minute.
  block.gps = {b.Ascii(tags::GPSLatitudeRef, "n"),
               Rational(b, tags::GPSLatitude, {{41, 1}, {5118, 100}, {0, 1}}),
               b.Ascii(tags::GPSLongitudeRef, "W"),
               Rational(b, tags::GPSLongitude, {{12, 1}, {29, 1}}),
               Bytes(tags::GPSAltitudeRef, "\x01"),
               Rational(b, tags::GPSAltitude, {{355, 10}}),
               b.Ascii(tags::GPSStatus, "v"),
               b.Ascii(tags::GPSMeasureMode, "3"),
               b.Ascii(tags::GPSSpeedRef, "N"),
               b.Ascii(tags::GPSTrackRef, "M"),
               b.Ascii(tags::GPSImgDirectionRef, "X"),
               b.Ascii(tags::GPSDestLatitudeRef, "S"),
               Rational(b, tags::GPSDestLatitude, {{1, 1}, {0, 0}, {3, 1}}),
               b.Ascii(tags::GPSDestDistanceRef, "M"),
               b.Short(tags::GPSDifferential, 1)};
  TExifData data;
  LoadJpeg(data, block);
  EXPECT_FALSE(data.GPSLatitude().MissingOrInvalid());
  // The direction comes out upper-cased.
  EXPECT_EQ(data.GPSLatitude().Direction(), 'N');
  // 5118/100 = 51.18 minutes.
  EXPECT_DOUBLE_EQ(data.GPSLatitude().Minutes().Quotient(), 51.18);
  EXPECT_FALSE(data.GPSLongitude().MissingOrInvalid());
  // Two parts are enough for a valid longitude; the seconds read as missing.
  EXPECT_TRUE(data.GPSLongitude().Seconds().MissingOrInvalid());
  EXPECT_TRUE(data.GPSDestLatitude().MissingOrInvalid());  // minutes missing
  // No destination longitude tags were written.
  EXPECT_TRUE(data.GPSDestLongitude().MissingOrInvalid());
  // AltitudeRef 1 reads as below sea level.
  EXPECT_EQ(data.GPSAltitudeRef(), alBelowSeaLevel);
  // 355/10 = 35.5.
  EXPECT_DOUBLE_EQ(data.GPSAltitude().Quotient(), 35.5);
  EXPECT_EQ(data.GPSStatus(), stMeasurementVoid);
  EXPECT_EQ(data.GPSMeasureMode(), mm3D);
  EXPECT_EQ(data.GPSSpeedRef(), srKnots);
  EXPECT_EQ(data.GPSTrackRef(), drMagneticNorth);
  // X is not a direction reference letter, so it reads as missing.
  EXPECT_EQ(data.GPSImgDirectionRef(), drMissingOrInvalid);
  // DestBearingRef was never written, and it shares one marker with an invalid value.
  EXPECT_EQ(data.GPSDestBearingRef(), drMissingOrInvalid);
  // The same letter "M" means magnetic north as a track reference but miles as a distance
  // reference.
  EXPECT_EQ(data.GPSDestDistanceRef(), dsMiles);
  EXPECT_EQ(data.GPSDifferential(), dfCorrectionApplied);
}

TEST(ExifDataTest, GpsReferenceNeedsATerminatedLetter) {
  TiffBuilder b;
  ExifBlock block;
  // "N" is written without its terminator, and AltitudeRef 2 is out of range.
  block.gps = {RawAscii(tags::GPSLatitudeRef, "N"),
               Rational(b, tags::GPSLatitude, {{41, 1}, {5, 1}, {0, 1}}),
               Bytes(tags::GPSAltitudeRef, "\x02")};
  TExifData data;
  LoadJpeg(data, block);
  // The reference fails, so the whole latitude is missing even though its three rationals are
  // fine.
  EXPECT_TRUE(data.GPSLatitude().MissingOrInvalid());
  // An out-of-range altitude reference reads as alTagMissing.
  EXPECT_EQ(data.GPSAltitudeRef(), alTagMissing);
}

TEST(ExifDataTest, GpsDateTimeUTC) {
  struct Case {
    std::string date_stamp;  // empty: no tag
    std::vector<std::pair<uint32_t, uint32_t>> time;
    std::string date_time;  // main DateTime, empty: none
    std::string original;   // DateTimeOriginal, empty: none
    TDateTimeTagValue expected;
  };
  // 3562/100 = 35.62 seconds is cut to 35. An hour of 25 or a zero denominator drops the time and
  // keeps the date. Without a date stamp, the date comes from DateTime, or else DateTimeOriginal,
  // joined to the GPS time. With neither, or with an invalid date stamp, the result is missing.
  const std::vector<Case> cases = {
      {"2011:01:13",
       {{14, 1}, {33, 1}, {3562, 100}},
       "",
       "",
       TDateTimeTagValue::Create(2011, 1, 13, 14, 33, 35)},
      {"2011:01:13", {}, "", "", TDateTimeTagValue::Create(2011, 1, 13)},
      {"2011:01:13", {{25, 1}, {0, 1}, {0, 1}}, "", "", TDateTimeTagValue::Create(2011, 1, 13)},
      {"2011:01:13", {{1, 1}, {2, 1}, {3, 0}}, "", "", TDateTimeTagValue::Create(2011, 1, 13)},
      {"",
       {{1, 1}, {2, 1}, {3, 1}},
       "2019:05:01 22:00:00",
       "2018:01:01 00:00:00",
       TDateTimeTagValue::Create(2019, 5, 1, 1, 2, 3)},
      {"",
       {{1, 1}, {2, 1}, {3, 1}},
       "",
       "2018:01:01 00:00:00",
       TDateTimeTagValue::Create(2018, 1, 1, 1, 2, 3)},
      {"", {{1, 1}, {2, 1}, {3, 1}}, "", "", {}},
      {"2011:13:13", {}, "", "", {}},
      {"2011:01:1", {{1, 1}, {2, 1}, {3, 1}}, "", "", {}},
  };
  for (const Case& c : cases) {
    TiffBuilder b;
    ExifBlock block;
    if (!c.date_time.empty()) block.main = {b.Ascii(tags::DateTime, c.date_time)};
    if (!c.original.empty()) block.details = {b.Ascii(tags::DateTimeOriginal, c.original)};
    if (!c.time.empty()) block.gps.push_back(Rational(b, tags::GPSTimeStamp, c.time));
    if (!c.date_stamp.empty()) block.gps.push_back(b.Ascii(tags::GPSDateStamp, c.date_stamp));
    // MapDatum keeps the GPS directory non-empty when a case has neither timestamp nor date stamp.
    if (block.gps.empty()) block.gps.push_back(b.Ascii(tags::GPSMapDatum, "WGS-84"));
    TExifData data;
    LoadJpeg(data, block);
    EXPECT_EQ(data.GPSDateTimeUTC(), c.expected) << c.date_stamp << " " << c.date_time;
  }
}

// ---- User rating ----

TEST(ExifDataTest, UserRatingFromTheTagOrTheXmpPacket) {
  TiffBuilder b;
  ExifBlock block;
  // The tag says 4 and the XMP packet says 2.
  block.main = {b.Short(tags::Rating, 4)};
  TExifData data;
  TMemoryStream stream(Jpeg({ExifSegment(block.Build()), XmpSegment(kXmpWithRating(2))}));
  ASSERT_TRUE(data.LoadFromGraphic(stream));
  EXPECT_EQ(data.UserRating(), urFourStars);
  // The packet is only parsed when the tag is absent.
  EXPECT_TRUE(data.XMPPacket().HasDataToLazyLoad());

  // Loading again replaces the earlier tag and packet.
  block.main = {b.Short(tags::Rating, 7)};
  TMemoryStream seven(Jpeg({ExifSegment(block.Build())}));
  ASSERT_TRUE(data.LoadFromGraphic(seven));
  // 7 is beyond the rating values, so it reads as urUndefined while the range check is on.
  EXPECT_EQ(data.UserRating(), urUndefined);
  data.SetEnsureEnumsInRange(false);
  EXPECT_EQ(data.UserRating(), 7);

  TExifData xmp_only;
  TMemoryStream packet(Jpeg({XmpSegment(kXmpWithRating(9))}));
  ASSERT_TRUE(xmp_only.LoadFromGraphic(packet));
  // An XMP packet alone leaves the Exif data empty, and its rating of 9 reads as undefined.
  EXPECT_TRUE(xmp_only.Empty());
  EXPECT_EQ(xmp_only.UserRating(), urUndefined);

  TExifData damaged;
  TMemoryStream broken(Jpeg({XmpSegment("<?xpacket begin=\"\"?><not-rdf/>")}));
  ASSERT_TRUE(damaged.LoadFromGraphic(broken));
  // A packet that does not read is kept as it is and says so; it gives no rating.
  EXPECT_EQ(damaged.UserRating(), urUndefined);
  EXPECT_FALSE(damaged.XMPWarning().empty());
  EXPECT_EQ(damaged.XMPPacket().SaveToBytes(), "<?xpacket begin=\"\"?><not-rdf/>");
}

// ---- Maker notes ----

std::string NoteDirectory(const TiffBuilder& b, const std::vector<Entry>& entries) {
  // A directory whose values all fit inline, so that its placement does not matter.
  std::string dir = b.U16(static_cast<uint16_t>(entries.size()));
  for (const Entry& e : entries) {
    std::string value = e.data;
    // resize pads each value to exactly 4 bytes and would cut longer data, so only values that fit
    // inline belong here.
    value.resize(4, '\0');
    dir += b.U16(e.id) + b.U16(e.type) + b.U32(e.count) + value;
  }
  // A next-directory offset of 0 ends the chain.
  return dir + b.U32(0);
}

// kind_after_detection is the type right after loading, and kind_after_parsing is the type once
// the note has been parsed. tags is the number of parsed entries.
struct MakerNoteCase {
  std::string make;
  std::string model;
  std::string note;
  std::string kind_after_detection;
  std::string kind_after_parsing;
  int tags;
};

void CheckMakerNote(const MakerNoteCase& c, TEndianness order = LE) {
  TiffBuilder b(order);
  ExifBlock block;
  if (!c.make.empty()) block.main.push_back(b.Ascii(tags::Make, c.make));
  if (!c.model.empty()) block.main.push_back(b.Ascii(tags::Model, c.model));
  // ExposureProgram 2 sits beside the note so the test can show that other detail tags survive any
  // note.
  block.details = {b.Short(tags::ExposureProgram, 2), b.Undefined(tags::MakerNote, c.note)};
  TExifData data;
  LoadJpeg(data, block, order);
  // This is checked before GetSection, which parses the note and may replace the detected type.
  EXPECT_EQ(data.MakerNoteType().Name(), c.kind_after_detection) << c.make;
  EXPECT_TRUE(data.HasMakerNote());
  // Asking for the maker-note section parses the note.
  const TExifSection& section = data.GetSection(esMakerNote);
  EXPECT_EQ(data.MakerNoteType().Name(), c.kind_after_parsing) << c.make;
  EXPECT_EQ(section.Count(), c.tags) << c.make;
  // leBadOffset is recorded when nothing could be parsed, and only then.
  EXPECT_EQ(section.LoadErrors().Contains(leBadOffset), c.tags == 0);
  // Whatever the maker note holds, the rest reads.
  EXPECT_EQ(data.ExposureProgram(), epNormal);
}

TEST(MakerNoteTest, KindsAreDetectedAndParsed) {
  const TiffBuilder le(LE);
  const TiffBuilder be(BE);
  // The headerless directories hold three SHORT entries little-endian and two big-endian, so the
  // tag count shows which directory and order were read.
  const std::string le_dir = NoteDirectory(le, {le.Short(1, 7), le.Short(2, 8), le.Short(3, 9)});
  const std::string be_dir = NoteDirectory(be, {be.Short(1, 7), be.Short(2, 8)});
  // Detection goes by the Make text and by the bytes at the start of the note. The Nikon Type 3
  // and Pentax headers carry "MM", so their big-endian directories parse inside a little-endian
  // block. The DSLR-A100 model reads its note big-endian.
  const std::vector<MakerNoteCase> cases = {
      {"Canon", "", le_dir, "TCanonMakerNote", "TCanonMakerNote", 3},
      // The same word in capitals is not Canon's.
      {"CANON", "", le_dir, "THeaderlessMakerNote", "THeaderlessMakerNote", 3},
      {"NIKON CORPORATION", "", le_dir, "TNikonType2MakerNote", "TNikonType2MakerNote", 3},
      {"Nikon", "", std::string("Nikon\0\1\0", 8) + le_dir, "TNikonType1MakerNote",
       "TNikonType1MakerNote", 3},
      {"NIKON", "", std::string("Nikon\0\2\x10\0\0MM\0\x2A\0\0\0\x08", 18) + be_dir,
       "TNikonType3MakerNote", "TNikonType3MakerNote", 2},
      {"Panasonic", "", std::string("Panasonic\0\0\0", 12) + le_dir, "TPanasonicMakerNote",
       "TPanasonicMakerNote", 3},
      {"SONY", "", std::string("SONY DSC \0\0\0", 12) + le_dir, "TSonyMakerNote", "TSonyMakerNote",
       3},
      {"SONY", "DSLR-A100", std::string("SONY DSC \0\0\0", 12) + be_dir, "TSonyMakerNote",
       "TSonyMakerNote", 2},
      {"PENTAX", "", std::string("AOC\0MM", 6) + be_dir, "TPentaxMakerNote", "TPentaxMakerNote", 2},
      // A note in the other byte order is read again the other way round.
      {"Canon", "", be_dir, "TCanonMakerNote", "TCanonMakerNote", 2},
      // Free text is no directory: the headerless kind gives way to the unrecognised one.
      {"RICOH", "", "Rv0207;Sf0;Tg1;Rr0;Sr0;Et0;Ma0;Mb0;Mc0;Md0;Me0;", "THeaderlessMakerNote",
       "TUnrecognizedMakerNote", 0},
      // A known header with garbage after it stays its kind, empty.
      {"", "", std::string("Panasonic\0\0\0", 12) + std::string(40, '\xEE'), "TPanasonicMakerNote",
       "TPanasonicMakerNote", 0},
  };
  // Each case runs in the default little-endian block.
  for (const MakerNoteCase& c : cases)
    CheckMakerNote(c);
}

TEST(MakerNoteTest, NikonType3OffsetsCountFromItsOwnHeader) {
  const TiffBuilder be(BE);
  // A value of more than 4 bytes at offset 26 of the embedded TIFF structure (byte 36 of the
  // note): a directory of one entry takes 2 + 12 + 4 bytes after the header at 8.
  std::string note = std::string("Nikon\0\2\x10\0\0MM\0\x2A\0\0\0\x08", 18);
  // One ASCII entry, tag 4, of 6 bytes at offset 26, then a next-directory offset of 0; the 6
  // value bytes follow.
  note += be.U16(1) + be.U16(0x0004) + be.U16(tdAscii) + be.U32(6) + be.U32(26) + be.U32(0);
  note += std::string("D70s\0\0", 6);
  TiffBuilder b(LE);
  ExifBlock block;
  block.main = {b.Ascii(tags::Make, "NIKON CORPORATION")};
  block.details = {b.Undefined(tags::MakerNote, note)};
  TExifData data;
  LoadJpeg(data, block);
  const TExifSection& section = data.GetSection(esMakerNote);
  ASSERT_EQ(section.Count(), 1);
  EXPECT_EQ(section.GetStringValue(4), "D70s");
  // The note's byte order comes from its own header, not from the little-endian block.
  EXPECT_EQ(data.MakerNote().Endianness(), BE);
  // Offsets in this note count from its embedded header, not from the outer block.
  EXPECT_EQ(data.MakerNote().DataOffsetsType(), doFromIFDStart);
}

TEST(MakerNoteTest, OffsetsFromTheExifStartFollowOffsetSchema) {
  // Canon offsets count from the TIFF header; find where the note lands first.
  const TiffBuilder le(LE);
  // The note is one ASCII entry, tag 6, of 8 bytes at a given offset. The text sits straight after
  // the 18-byte directory (2 + 12 + 4).
  auto build = [&](uint32_t value_offset, int32_t schema) {
    std::string note = le.U16(1) + le.U16(0x0006) + le.U16(tdAscii) + le.U32(8) +
                       le.U32(value_offset) + le.U32(0) + std::string("PowerSh\0", 8);
    TiffBuilder b(LE);
    ExifBlock block;
    block.main = {b.Ascii(tags::Make, "Canon")};
    block.details = {b.Undefined(tags::MakerNote, note)};
    if (schema != 0)
      block.details.push_back(
          {tags::OffsetSchema, tdSLong, 1, b.U32(static_cast<uint32_t>(schema))});
    return block;
  };
  // A schema of 0 means that no OffsetSchema tag is written.
  for (int32_t schema : {0, 20}) {
    TExifData probe;
    // The probe only learns where the note's data begins relative to the TIFF header; its text
    // offset of 0 is not read.
    LoadJpeg(probe, build(0, schema));
    const uint32_t note_offset =
        probe.Section(esDetails).Find(tags::MakerNote)->OriginalDataOffset();
    // This keeps note_offset + 18 - 20 positive for the schema of 20.
    ASSERT_GT(note_offset, 20u);
    // With a schema the note was moved by that many bytes and its offsets were left alone.
    TExifData data;
    // For example, with the note at 100 the text is at 118. With a schema of 20 the stored offset
    // is 98, and the reader adds the 20 back.
    LoadJpeg(data, build(note_offset + 18 - schema, schema));
    EXPECT_EQ(data.GetSection(esMakerNote).GetStringValue(6), "PowerSh") << schema;
  }
}

TEST(MakerNoteTest, ChangingOrRemovingTheTagDropsTheParsedNote) {
  TiffBuilder b;
  ExifBlock block;
  block.main = {b.Ascii(tags::Make, "Canon")};
  block.details = {b.Undefined(tags::MakerNote, NoteDirectory(b, {b.Short(1, 7), b.Short(2, 8)}))};
  TExifData data;
  LoadJpeg(data, block);
  // The Canon note is a headerless directory, so both SHORT entries are parsed.
  EXPECT_EQ(data.GetSection(esMakerNote).Count(), 2);
  TExifTag* tag = data.GetSection(esDetails).Find(tags::MakerNote);
  tag->UpdateData(tdAscii, 3, "ab");  // no longer a maker note of any kind
  // Changing the tag's data discards the parsed note, and the read-only Section then shows no
  // tags.
  EXPECT_EQ(data.Section(esMakerNote).Count(), 0);
  // GetSection parses again and throws, since ASCII data is no maker note.
  EXPECT_THROW(data.GetSection(esMakerNote), EInvalidMakerNoteFormat);
  data.GetSection(esDetails).Remove(tags::MakerNote);
  // With the tag gone, the type falls back to unrecognised and GetSection returns an empty section
  // without throwing.
  EXPECT_EQ(data.MakerNoteType().Name(), "TUnrecognizedMakerNote");
  EXPECT_EQ(data.GetSection(esMakerNote).Count(), 0);
  EXPECT_FALSE(data.HasMakerNote());
}

TEST(MakerNoteTest, RegistryOrderDecidesBetweenKindsThatBothMatch) {
  const std::vector<const TMakerNoteType*> original = RegisteredMakerNoteTypes();
  // The registry is global, shared with every other test in the process.
  ASSERT_EQ(original.size(), 7u);
  EXPECT_EQ(original.front(), &TNikonType2MakerNote::Type());
  EXPECT_EQ(original.back(), &TPanasonicMakerNote::Type());

  TiffBuilder b;
  ExifBlock block;
  block.main = {b.Ascii(tags::Make, "NIKON")};
  block.details = {b.Undefined(tags::MakerNote,
                               std::string("Nikon\0\1\0", 8) + NoteDirectory(b, {b.Short(1, 7)}))};
  TExifData data;
  LoadJpeg(data, block);
  // Both Nikon kinds could claim this note; by default Type 1 does.
  EXPECT_EQ(&data.MakerNoteType(), &TNikonType1MakerNote::Type());
  // Registered with mtTestForFirst, Type 2 now claims the same note.
  RegisterMakerNoteType(TNikonType2MakerNote::Type(), mtTestForFirst);
  LoadJpeg(data, block);
  EXPECT_EQ(&data.MakerNoteType(), &TNikonType2MakerNote::Type());
  // The registry is put back so that it equals the list read at the start, for the tests that
  // follow.
  UnregisterMakerNoteType(TNikonType2MakerNote::Type());
  RegisterMakerNoteType(TNikonType2MakerNote::Type(), mtTestForLast);
  EXPECT_EQ(RegisteredMakerNoteTypes(), original);
}

// ---- Thumbnail ----

TEST(ThumbnailTest, UnreadableThumbnailDataIsDropped) {
  TiffBuilder b;
  ExifBlock block;
  block.main = {b.Ascii(tags::Make, "M")};
  // Text in place of JPEG bytes.
  block.thumbnail_jpeg = "not a JPEG at all";
  TExifData data;
  LoadJpeg(data, block);
  // Data that does not read as JPEG gives no thumbnail, while the thumbnail directory keeps two
  // tags.
  EXPECT_FALSE(data.HasThumbnail());
  EXPECT_EQ(data.Section(esThumbnail).Count(), 2);
}

TEST(ThumbnailTest, ChangingTheThumbnailKeepsItsSizeTagsInStep) {
  TiffBuilder b;
  ExifBlock block;
  // Only ImageWidth exists at first, so the change below must add ImageLength.
  block.thumbnail = {b.Short(kTagImageWidth, 160)};
  block.thumbnail_jpeg = TinyJpeg(160, 120);
  TExifData data;
  LoadJpeg(data, block);
  ASSERT_TRUE(data.HasThumbnail());
  int changes = 0;
  // Counts change notifications from here on; the load above came before this handler.
  data.OnChange = [&](TCustomExifData&) { ++changes; };
  // One notification, and the new size 64 × 48 is written into the thumbnail directory.
  data.Thumbnail().SetBytes(TinyJpeg(64, 48));
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(data.Modified());
  EXPECT_EQ(data.Section(esThumbnail).GetWordValue(kTagImageWidth, 0, 0), 64);
  EXPECT_EQ(data.Section(esThumbnail).GetWordValue(kTagImageLength, 0, 0), 48);
  // Passing null removes the thumbnail and counts as a second change.
  data.SetThumbnail(nullptr);
  EXPECT_FALSE(data.HasThumbnail());
  EXPECT_EQ(changes, 2);
  TJPEGImage image;
  image.SetBytes(TinyJpeg(8, 8));
  // The thumbnail then holds the same bytes as the image.
  data.SetThumbnail(&image);
  EXPECT_EQ(data.Thumbnail().Bytes(), image.Bytes());
}

TEST(ThumbnailTest, ClearDropsTheThumbnail) {
  TiffBuilder b;
  ExifBlock block;
  block.thumbnail_jpeg = TinyJpeg(16, 16);
  TExifData data;
  LoadJpeg(data, block);
  EXPECT_TRUE(data.HasThumbnail());
  EXPECT_FALSE(data.Empty());
  // After Clear, Empty holds even though a thumbnail was loaded.
  data.Clear();
  EXPECT_TRUE(data.Empty());
}

// ---- Editing primitives and notification ----

TEST(SectionTest, AddingRemovingAndNotifying) {
  TExifData data;
  int changes = 0;
  data.OnChange = [&](TCustomExifData&) { ++changes; };
  // A fresh TExifData has extendable sections, so Add is allowed.
  TExifSection& main = data.GetSection(esGeneral);
  // Add fires one change and returns the new tag for editing.
  TExifTag& tag = main.Add(tags::Make, tdAscii, 4);
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(main.Modified());
  // A second tag with the same ID is refused, whatever its type.
  EXPECT_THROW(main.Add(tags::Make, tdShort, 1), ETagAlreadyExists);
  try {
    main.Add(tags::Make, tdShort, 1);
  } catch (const ETagAlreadyExists& e) {
    // The message gives the ID in decimal: tags::Make is 271.
    EXPECT_STREQ(e.what(), "Tag with ID of \"271\" already exists in section");
  }
  // Each UpdateData is also a change, and these two bring the count to 3.
  tag.UpdateData(tdAscii, 4, std::string("Abc\0", 4));
  EXPECT_EQ(data.CameraMake(), "Abc");
  EXPECT_EQ(tag.AsString(), "Abc");
  tag.UpdateData(tdAscii, 5, std::string("Abcd\0", 5));
  EXPECT_EQ(tag.AsString(), "Abcd");  // the cache follows the data

  // Changes between BeginUpdate and EndUpdate are reported once, at EndUpdate: 3 + 1 = 4.
  data.BeginUpdate();
  main.Add(tags::Model, tdShort, 1);
  main.Add(tags::Software, tdShort, 1);
  EXPECT_TRUE(main.Remove(tags::Model));
  // Remove returns false when the ID is not present.
  EXPECT_FALSE(main.Remove(tags::Model));
  data.EndUpdate();
  EXPECT_EQ(changes, 4);  // one for the whole update

  std::vector<uint16_t> ids;
  for (const TExifTag& t : main)
    ids.push_back(t.ID());
  // Model was removed, so Make and Software remain, in ID order.
  EXPECT_EQ(ids, (std::vector<uint16_t>{tags::Make, tags::Software}));
}

TEST(SectionTest, PlainSectionsRefuseStructuralEdits) {
  TiffBuilder b;
  ExifBlock block;
  block.main = {b.Ascii(tags::Make, "Short")};
  // Loaded into TCustomExifData, the sections cannot grow.
  TCustomExifData data;
  TMemoryStream stream(Jpeg({ExifSegment(block.Build())}));
  ASSERT_TRUE(data.LoadFromGraphic(stream));
  TExifSection& main = data.GetSection(esGeneral);
  EXPECT_FALSE(main.IsExtendable());
  // Adding a tag is refused.
  EXPECT_THROW(main.Add(tags::Model, tdAscii, 2), EIllegalEditOfExifData);
  TExifTag& make = *main.Find(tags::Make);
  make.UpdateData(tdAscii, 6, std::string("Other\0", 6));  // same size: fine
  // 7 bytes in place of 6 is refused, and the earlier edit stays.
  EXPECT_THROW(make.UpdateData(tdAscii, 7, std::string("Longer\0", 7)), EIllegalEditOfExifData);
  EXPECT_EQ(data.CameraMake(), "Other");
  // A section of a fresh TExifData is extendable, by contrast.
  EXPECT_TRUE(TExifData().GetSection(esGeneral).IsExtendable());
}

TEST(SectionTest, PaddingTags) {
  TExifData data;
  TExifSection& main = data.GetSection(esGeneral);
  // UpdateData fills the new tag with the bytes that IsPadding recognises.
  main.Add(kTagPadding, tdUndefined, 4).UpdateData(tdUndefined, 4, std::string("\x1C\xEA\0\0", 4));
  EXPECT_TRUE(main.Find(kTagPadding)->IsPadding());
  // RemovePaddingTag reports whether it removed a tag: true once, then false.
  EXPECT_TRUE(main.RemovePaddingTag());
  EXPECT_FALSE(main.RemovePaddingTag());
}

TEST(ExifDataTest, LoadingClearsThePreviousContentAndIsNoChange) {
  TiffBuilder b;
  ExifBlock block;
  block.main = {b.Ascii(tags::Make, "First")};
  block.thumbnail_jpeg = TinyJpeg(8, 8);
  TExifData data;
  int changes = 0;
  data.OnChange = [&](TCustomExifData&) { ++changes; };
  // Loading is not an edit: there is no OnChange call and the data is not modified.
  LoadJpeg(data, block);
  EXPECT_EQ(changes, 0);
  EXPECT_FALSE(data.Modified());
  ExifBlock second;
  // The second block has no Make and no thumbnail; Contrast 1 reads as cnSoft.
  second.details = {b.Short(tags::Contrast, 1)};
  LoadJpeg(data, second);
  // Nothing from the first load survives the second.
  EXPECT_EQ(data.CameraMake(), "");
  EXPECT_FALSE(data.HasThumbnail());
  EXPECT_EQ(data.Contrast(), cnSoft);
  EXPECT_EQ(changes, 0);
}

TEST(ExifDataTest, LoadFromStreamReadsABareExifBlock) {
  TiffBuilder b(BE);
  ExifBlock block;
  block.main = {b.Ascii(tags::Make, "Bare")};
  // LoadFromStream takes the TIFF block with or without the 6-byte Exif prefix.
  for (const std::string& bytes : {block.Build(BE), std::string("Exif\0\0", 6) + block.Build(BE)}) {
    TExifData data;
    TMemoryStream stream(bytes);
    data.LoadFromStream(stream);
    EXPECT_EQ(data.CameraMake(), "Bare");
    EXPECT_EQ(data.Endianness(), BE);
  }
  TExifData data;
  TMemoryStream garbage(std::string("nothing"));
  // LoadFromGraphic returns false for an unknown stream, but LoadFromStream throws on bytes that
  // are not Exif.
  EXPECT_THROW(data.LoadFromStream(garbage), EInvalidTiffData);
}

TEST(ExifDataTest, MainDirectoryExifTags) {
  // These IDs count as main-directory Exif tags whatever their data type.
  for (uint16_t id : {270, 271, 274, 306, 315, 33432, 33723, 34665, 34853, 50341})
    EXPECT_TRUE(IsMainDirectoryExifTag(id, tdUndefined)) << id;
  // These count only as BYTE, not as SHORT.
  for (uint16_t id : {18246, 40091, 40095, 59932}) {
    EXPECT_TRUE(IsMainDirectoryExifTag(id, tdByte)) << id;
    EXPECT_FALSE(IsMainDirectoryExifTag(id, tdShort)) << id;
  }
  // These do not count when stored as SHORT.
  for (uint16_t id : {256, 257, 273, 277, 279, 700, 40096})
    EXPECT_FALSE(IsMainDirectoryExifTag(id, tdShort)) << id;
}

TEST(ValueTest, WholeNumbersFromText) {
  // 65535 is the largest word; 65536 and negative text are invalid.
  EXPECT_EQ(TWordTagValue::CreateFromString("65535"), TWordTagValue::Create(65535));
  EXPECT_TRUE(TWordTagValue::CreateFromString("65536").MissingOrInvalid);
  EXPECT_TRUE(TWordTagValue::CreateFromString("-1").MissingOrInvalid);
  // Surrounding spaces are accepted.
  EXPECT_EQ(TLongWordTagValue::CreateFromString(" 4294967295 "),
            TLongWordTagValue::Create(4294967295u));
  EXPECT_TRUE(TLongWordTagValue::CreateFromString("x").MissingOrInvalid);
  // The whole signed 32-bit range is accepted, and one past INT32_MAX is invalid.
  EXPECT_EQ(TLongIntTagValue::CreateFromString("-2147483648"), TLongIntTagValue::Create(INT32_MIN));
  EXPECT_TRUE(TLongIntTagValue::CreateFromString("2147483648").MissingOrInvalid);
  EXPECT_EQ(TLongIntTagValue::Create(5).AsString(), "5");
  // A default value is missing and prints as empty text.
  EXPECT_EQ(TWordTagValue().AsString(), "");
}

}  // namespace
