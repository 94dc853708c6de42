/*
 * Unit tests for the TIFF reader, built on byte-exact inputs from TiffBuilder or raw entries. They
 * check the header, the chain in both byte orders, and values returned in host order. They check
 * how damaged directories are read: an entry count cut to what fits, bad entries kept or cut, data
 * outside the stream, and directories refused as garbage. They also cover chain ends,
 * sub-directory pointers, maker-note offset bases, thumbnail loading and the two fraction types.
 * Most tests read one directory directly with ReadAt or TryCreate, so the chain is not involved.
 */
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "exif/jpeg_image.h"
#include "exif/tiff.h"
#include "tests/exif/tiff_fixture.h"

using namespace exif;
using tifffixture::Entry;
using tifffixture::TiffBuilder;

namespace {

// Reads one directory at `offset` with no parent and index 0, without walking the chain. Errors
// are copied out only when asked for. The parser is not kept here, so the returned directory must
// keep whatever it needs alive itself.
std::shared_ptr<TFoundTiffDirectory> ReadAt(const std::string& bytes, uint32_t offset,
                                            TMetadataLoadErrors* errors = nullptr) {
  auto stream = std::make_shared<TMemoryStream>(bytes);
  auto parser = TTiffParser::Create(stream);
  auto dir = TFoundTiffDirectory::Read(parser, nullptr, 0, offset);
  if (errors) *errors = dir->LoadErrors();
  return dir;
}

// A directory of `declared` entries whose entries are given raw (12 bytes each), then the rest.
std::string RawDirectory(const TiffBuilder& b, uint16_t declared,
                         const std::vector<std::string>& entries, uint32_t next = 0) {
  // The count is written as `declared`, whatever the number of entries that follow. This lets a
  // test declare more entries than the bytes hold.
  std::string s = b.U16(declared);
  for (const auto& e : entries)
    s += e;
  s += b.U32(next);
  return s;
}

// A raw 12-byte entry: ID, type, count and a 4-byte value or offset, none of them checked.
std::string RawEntry(const TiffBuilder& b, uint16_t id, uint16_t type, uint32_t count,
                     uint32_t value) {
  return b.U16(id) + b.U16(type) + b.U32(count) + b.U32(value);
}

TEST(TiffParser, RejectsBadHeadersWithItsMessage) {
  // The first input has a byte-order mark that is neither II nor MM. The second is 5 bytes,
  // shorter than the 8-byte header.
  for (const std::string& bytes :
       {std::string("XX\x2A\0\x08\0\0\0", 8), std::string("II\x2A\0\x08", 5)}) {
    TUserMemoryStream stream(bytes);
    try {
      TTiffParser::Create(stream);
      FAIL();
    } catch (const EInvalidTiffData& e) {
      EXPECT_STREQ(e.what(), "Invalid TIFF data");
    }
  }
}

TEST(TiffParser, ReadsChainEntriesAndValuesInHostOrder) {
  for (TEndianness order : {TEndianness::SmallEndian, TEndianness::BigEndian}) {
    TiffBuilder b(order);
    // Numerator 300 and denominator 2 make 8 bytes, so AddDirectory stores the value out of line.
    std::string rational = b.U32(300) + b.U32(2);
    std::string dbl(8, '\0');
    {
      // The double is encoded in the file's order through a stream, then taken out as raw bytes
      // for the entry.
      TMemoryStream s;
      WriteDouble(s, order, -1.5);
      dbl = s.Bytes();
    }
    b.AddDirectory({b.Short(256, 640),
                    b.Ascii(271, "Maker"),
                    {282, tdRational, 1, rational},
                    {300, tdDouble, 1, dbl},
                    {301, tdShort, 3, b.U16(1) + b.U16(2) + b.U16(3)}});
    b.AddDirectory({b.Long(513, 0), b.Long(514, 0)});
    auto stream = std::make_shared<TMemoryStream>(b.bytes());
    auto parser = TTiffParser::Create(stream);
    EXPECT_EQ(parser->Endianness(), order);
    auto dirs = parser->Directories();
    ASSERT_EQ(dirs.size(), 2u);
    EXPECT_EQ(dirs[0]->Index(), 0);
    EXPECT_EQ(dirs[1]->Index(), 1);
    EXPECT_FALSE(dirs[0]->IsFinalDirectory());
    EXPECT_TRUE(dirs[1]->IsFinalDirectory());
    const auto& d = *dirs[0];
    ASSERT_EQ(d.TagCount(), 5);
    EXPECT_TRUE(d.LoadErrors().Empty());
    // An inline value starts 8 bytes into its 12-byte entry, after the ID, type and count.
    EXPECT_EQ(d.TagInfo()[0].DataOffset, d.TagInfo()[0].HeaderOffset + 8);

    uint16_t width;
    // The test reads the value with memcpy into host integers in both byte orders. This only
    // passes if DataBytes gives values already converted to host order.
    std::memcpy(&width, d.FindTag(256)->DataBytes().data(), 2);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(d.FindTag(271)->DataBytes(), std::string("Maker\0", 6));
    uint32_t r[2];
    std::memcpy(r, d.FindTag(282)->DataBytes().data(), 8);
    EXPECT_EQ(r[0], 300u);
    EXPECT_EQ(r[1], 2u);
    double v;
    std::memcpy(&v, d.FindTag(300)->DataBytes().data(), 8);
    EXPECT_EQ(v, -1.5);
    uint16_t shorts[3];
    std::memcpy(shorts, d.FindTag(301)->DataBytes().data(), 6);
    EXPECT_EQ(shorts[2], 3);
    EXPECT_EQ(d.FindTag(299), nullptr);
    // 256 is a single Short, so it matches Short with a count of 1..1 but not Long. 301 has three
    // elements, so the extra argument 4 rules it out.
    EXPECT_TRUE(d.TagExists(256, TiffDataTypeSet({tdShort}), 1, 1));
    EXPECT_FALSE(d.TagExists(256, TiffDataTypeSet({tdLong})));
    EXPECT_FALSE(d.TagExists(301, kAllTiffDataTypes, 4));

    std::shared_ptr<TFoundTiffTag> tag;
    ASSERT_TRUE(d.LookupTag(271, tag));
    // Dropping the directory list and the parser before reading shows that the looked-up tag keeps
    // its own data reachable.
    dirs.clear();
    parser.reset();
    EXPECT_EQ(tag->Bytes(), std::string("Maker\0", 6)) << "a tag keeps its directory alive";
    EXPECT_EQ(tag->Directory()->Index(), 0);
  }
}

// The lookup walks entries in file order and gives up at the first ID above the one wanted. Here
// 300 comes before 200, so 200 is never reached.
TEST(TiffParser, LookupStopsAtTheFirstHigherID) {
  TiffBuilder b;
  // Out of order on purpose: 300 hides the later 200.
  b.AddDirectory({b.Short(100, 1), b.Short(300, 3), b.Short(200, 2)});
  auto dir = ReadAt(b.bytes(), 8);
  EXPECT_NE(dir->FindTag(100), nullptr);
  EXPECT_EQ(dir->FindTag(200), nullptr);
  EXPECT_FALSE(dir->TagExists(200));
}

TEST(TiffDirectory, OffsetAtTheLastByteGivesAnEmptyDirectoryWithBadOffset) {
  TiffBuilder b;
  b.AddDirectory({b.Short(256, 1)});
  TMetadataLoadErrors errors;
  // One byte before the end leaves no room even for the 2-byte entry count.
  auto dir = ReadAt(b.bytes(), b.size() - 1, &errors);
  EXPECT_EQ(dir->TagCount(), 0);
  EXPECT_TRUE(errors.Contains(leBadOffset));
}

TEST(TiffDirectory, CountBeyondTheStreamIsCutToWhatFits) {
  TiffBuilder b;
  // 1000 entries are declared but only 3 follow, then the 4-byte next offset. A fourth 12-byte
  // entry cannot fit, so 3 are kept with only leBadTagCount.
  b.Append(RawDirectory(b, 1000,
                        {RawEntry(b, 1, tdShort, 1, 0), RawEntry(b, 2, tdShort, 1, 0),
                         RawEntry(b, 3, tdShort, 1, 0)}));
  TMetadataLoadErrors errors;
  auto dir = ReadAt(b.bytes(), 8, &errors);
  EXPECT_EQ(dir->TagCount(), 3);
  EXPECT_EQ(errors, TMetadataLoadErrors({leBadTagCount}));
}

TEST(TiffDirectory, BadEntriesAreKeptOnceAndCutWhenTwoFollowEachOther) {
  TiffBuilder b;
  // Type 99 is not a TIFF type. A single bad entry between good ones is kept but marked not
  // well-formed, and the directory still has all 4 entries.
  b.Append(RawDirectory(b, 4,
                        {RawEntry(b, 1, tdShort, 1, 0), RawEntry(b, 2, 99, 1, 0),
                         RawEntry(b, 3, tdShort, 1, 0), RawEntry(b, 4, tdShort, 1, 0)}));
  TMetadataLoadErrors errors;
  auto one_bad = ReadAt(b.bytes(), 8, &errors);
  EXPECT_EQ(one_bad->TagCount(), 4);
  EXPECT_FALSE(one_bad->TagInfo()[1].IsWellFormed());
  EXPECT_EQ(errors, TMetadataLoadErrors({leBadTagHeader}));

  TiffBuilder c;
  // Types 0 and 14 are both rejected and sit next to each other, so reading stops before the
  // second. That leaves IDs 1 and 2, and cutting adds leBadTagCount.
  c.Append(RawDirectory(c, 4,
                        {RawEntry(c, 1, tdShort, 1, 0), RawEntry(c, 2, 0, 1, 0),
                         RawEntry(c, 3, 14, 1, 0), RawEntry(c, 4, tdShort, 1, 0)}));
  auto two_bad = ReadAt(c.bytes(), 8, &errors);
  ASSERT_EQ(two_bad->TagCount(), 2) << "cut just before the second bad entry";
  EXPECT_EQ(two_bad->TagInfo()[1].ID, 2);
  EXPECT_EQ(errors, TMetadataLoadErrors({leBadTagHeader, leBadTagCount}));

  // A count that does not fit and a bad first entry: the whole directory is garbage.
  TiffBuilder g;
  // When the declared count does not fit and the first entry is already bad, nothing is kept.
  g.Append(RawDirectory(g, 500, {RawEntry(g, 1, 77, 1, 0), RawEntry(g, 2, tdShort, 1, 0)}));
  auto garbage = ReadAt(g.bytes(), 8, &errors);
  EXPECT_EQ(garbage->TagCount(), 0);
  EXPECT_TRUE(errors.Contains(leBadTagCount));
  EXPECT_TRUE(errors.Contains(leBadTagHeader));
}

TEST(TiffDirectory, DataOutsideTheStreamMarksTheEntry) {
  TiffBuilder b;
  // Entry 1 points at 4000, past the end of the stream. Entry 2 points at 4, inside the 8-byte
  // header. Two bad entries in a row leave only the first, with its count set to -1 and no data.
  b.Append(RawDirectory(b, 2,
                        {RawEntry(b, 1, tdAscii, 20, 4000),  // past the end
                         RawEntry(b, 2, tdAscii, 20, 4)}));  // inside the header
  TMetadataLoadErrors errors;
  auto dir = ReadAt(b.bytes(), 8, &errors);
  ASSERT_EQ(dir->TagCount(), 1) << "two bad entries in a row cut the second";
  EXPECT_EQ(dir->TagInfo()[0].ElementCount, -1);
  EXPECT_EQ(dir->TagInfo()[0].DataSize(), 0);
  EXPECT_TRUE(errors.Contains(leBadTagHeader));
}

TEST(TiffDirectory, HugeCountsDoNotWrapIntoSmallSizes) {
  TTiffTagInfo info;
  info.DataType = tdLong;
  // 0x40000001 × 4 = 0x100000004, which would wrap to 4 in 32 bits. 0x1FFFFFFF × 4 = 0x7FFFFFFC
  // still fits, so that count is accepted. Type 0 is refused whatever the count.
  info.ElementCount = 0x40000001;  // × 4 wraps to 4 in 32-bit arithmetic
  EXPECT_FALSE(info.IsWellFormed());
  EXPECT_EQ(info.DataSize(), 0);
  info.ElementCount = 0x1FFFFFFF;
  EXPECT_TRUE(info.IsWellFormed());
  info.DataType = 0;
  EXPECT_FALSE(info.IsWellFormed());
}

TEST(TiffDirectory, AcceptanceNeedsMoreThanTwoEntriesWhenDamaged) {
  // The count of 600 is too large for the stream. TryCreate accepts the damaged directory only
  // when 3 entries survive, not 2, and leaves `dir` null when it refuses.
  for (int good : {2, 3}) {
    TiffBuilder b;
    std::vector<std::string> entries;
    for (int i = 0; i < good; ++i)
      entries.push_back(RawEntry(b, static_cast<uint16_t>(i + 1), tdShort, 1, 0));
    b.Append(RawDirectory(b, 600, entries));  // count too large: leBadTagCount
    auto stream = std::make_shared<TMemoryStream>(b.bytes());
    auto parser = TTiffParser::Create(stream);
    std::shared_ptr<TFoundTiffDirectory> dir;
    EXPECT_EQ(TFoundTiffDirectory::TryCreate(parser, nullptr, 34665, 8, dir), good == 3);
    EXPECT_EQ(dir != nullptr, good == 3);
  }
}

TEST(TiffChain, ImplausibleOrLoopingNextOffsetsEndTheChain) {
  TiffBuilder b;
  b.AddDirectory({b.Short(1, 1)});
  const uint32_t second = b.AddDirectory({b.Short(2, 2)});
  // The second directory's next offset points past size − base − 4.
  b.Patch32(second + 2 + 12, b.size() - 3);
  auto parser = TTiffParser::Create(std::make_shared<TMemoryStream>(b.bytes()));
  auto dirs = parser->Directories();
  ASSERT_EQ(dirs.size(), 2u);
  EXPECT_TRUE(dirs[1]->IsFinalDirectory());

  // A next offset back at the first directory (8) would loop, so the chain ends at the same two
  // directories.
  b.Patch32(second + 2 + 12, 8);  // back to the first: a loop
  parser = TTiffParser::Create(std::make_shared<TMemoryStream>(b.bytes()));
  dirs = parser->Directories();
  EXPECT_EQ(dirs.size(), 2u);
  EXPECT_TRUE(dirs[1]->IsFinalDirectory());
}

TEST(TiffChain, SubDirectoryPointers) {
  // 513 as a Long is not a directory pointer, but with type tdIfd it is. 34665 counts only as a
  // single Long (or SLong for 34853), not with a count of 2 or type Short.
  EXPECT_FALSE(IsSubDirectoryPointer(513, tdLong, 1));
  EXPECT_FALSE(IsSubDirectoryPointer(273, tdLong, 1));
  EXPECT_TRUE(IsSubDirectoryPointer(513, tdIfd, 1));
  EXPECT_TRUE(IsSubDirectoryPointer(34665, tdLong, 1));
  EXPECT_FALSE(IsSubDirectoryPointer(34665, tdLong, 2));
  EXPECT_FALSE(IsSubDirectoryPointer(34665, tdShort, 1));
  EXPECT_TRUE(IsSubDirectoryPointer(34853, tdSLong, 1)) << "as some writers store it";

  TiffBuilder b;
  // Both directories are left out of the chain. The header is patched by hand to IFD0, so the Exif
  // directory, written first, is reachable only through tag 34665.
  const uint32_t exif = b.AddDirectory({b.Short(33434, 1)}, false);
  const uint32_t ifd0 = b.AddDirectory({b.Long(34665, exif)}, false);
  b.Patch32(4, ifd0);
  auto parser = TTiffParser::Create(std::make_shared<TMemoryStream>(b.bytes()));
  auto dirs = parser->Directories();
  ASSERT_EQ(dirs.size(), 1u);
  std::shared_ptr<TFoundTiffDirectory> sub;
  ASSERT_TRUE(dirs[0]->OpenSubDirectory(34665, sub));
  // A sub-directory's index is the ID of the tag that points to it, and its parent is the
  // directory holding that tag.
  EXPECT_EQ(sub->Index(), 34665);
  EXPECT_EQ(sub->Parent(), dirs[0]);
  EXPECT_EQ(sub->TagCount(), 1);
  EXPECT_FALSE(dirs[0]->OpenSubDirectory(513, sub));
}

TEST(TiffChain, MakerNoteFormHasNoHeaderAndShiftsOffsets) {
  // A maker note: "Nikon" header of 8 bytes, then a directory whose data offsets count from
  // 8 bytes further on than the stream's start.
  TiffBuilder b(TEndianness::BigEndian);
  // Layout: 8 header bytes (0..7), a count of 1 (8..9), one entry (10..21), next offset 0
  // (22..25), then the text at 26..33. Data offset 18 plus the base 8 gives 26.
  std::string note = std::string("Head\0\0\0\0", 8);
  note += b.U16(1) + b.U16(2) + b.U16(tdAscii) + b.U32(8) + b.U32(18) + b.U32(0);
  note += "abcdefg";
  note.push_back('\0');
  TUserMemoryStream stream(note);
  // Created with no header to parse and a fixed byte order, so the first-directory offset stays 0.
  // TryCreate then reads the directory at 8, and its last argument 8 is added to each data offset.
  auto parser = TTiffParser::Create(stream, 0, TEndianness::BigEndian);
  EXPECT_EQ(parser->FirstDirOffset(), 0u);
  std::shared_ptr<TFoundTiffDirectory> dir;
  ASSERT_TRUE(TFoundTiffDirectory::TryCreate(parser, nullptr, 0, 8, dir, 8));
  ASSERT_EQ(dir->TagCount(), 1);
  EXPECT_EQ(dir->TagAt(0).DataBytes(), std::string("abcdefg\0", 8));
}

TEST(TiffThumbnail, DirectoryTestAndLoading) {
  // A minimal JPEG: SOI, a frame header giving the 160×120 checked below, SOS with two scan bytes,
  // and EOI.
  const std::string jpeg =
      std::string("\xFF\xD8\xFF\xC0\x00\x0B\x08\x00\x78\x00\xA0\x01\x01\x11\x00", 15) +
      std::string("\xFF\xDA\x00\x02\x12\x34\xFF\xD9", 8);
  TiffBuilder b;
  b.AddDirectory({b.Short(256, 1)});
  // The JPEG offset starts as 0 and is patched once the JPEG's position is known.
  const uint32_t ifd1 = b.AddDirectory({b.Short(259, 6), b.Long(513, 0), b.Long(514, jpeg.size())});
  const uint32_t jpeg_offset = b.size();
  b.Append(jpeg + "trailing");
  // ifd1 + 2 + 12 + 8 is the value field of the second entry (513).
  b.Patch32(ifd1 + 2 + 12 + 8, jpeg_offset);
  auto parser = TTiffParser::Create(std::make_shared<TMemoryStream>(b.bytes()));
  auto dirs = parser->Directories();
  ASSERT_EQ(dirs.size(), 2u);
  EXPECT_FALSE(dirs[0]->IsThumbnailDirectory());
  ASSERT_TRUE(dirs[1]->IsThumbnailDirectory());
  TJPEGImage image;
  ASSERT_TRUE(dirs[1]->LoadThumbnailInto(image));
  // The bytes after EOI are not part of the loaded image.
  EXPECT_EQ(image.Bytes(), jpeg) << "up to and including EOI";
  EXPECT_EQ(image.GetWidth(), 160);
  EXPECT_EQ(image.GetHeight(), 120);

  // Strips in IFD1 make it an image, not a thumbnail; a pointer at non-JPEG bytes fails quietly.
  TiffBuilder c;
  c.AddDirectory({c.Short(256, 1)});
  // With strip offsets (273) present, IFD1 is not taken as a thumbnail. The 513 value 8 points at
  // directory bytes, not a JPEG.
  c.AddDirectory({c.Long(273, 8), c.Long(513, 8)});
  auto dirs2 = TTiffParser::Create(std::make_shared<TMemoryStream>(c.bytes()))->Directories();
  ASSERT_EQ(dirs2.size(), 2u);
  EXPECT_FALSE(dirs2[1]->IsThumbnailDirectory());
  EXPECT_FALSE(dirs2[1]->LoadThumbnailInto(image));
}

TEST(TiffFractions, TextFormsAndQuotients) {
  // A string is parsed as "n/d" or "n". Anything negative, over 32 bits or non-numeric gives a
  // missing value, whose text form is empty.
  EXPECT_EQ(TTiffLongWordFraction::CreateFromString("3/2"), TTiffLongWordFraction(3, 2));
  EXPECT_EQ(TTiffLongWordFraction::CreateFromString("7"), TTiffLongWordFraction(7, 1));
  const auto missing = TTiffLongWordFraction::CreateFromString("x");
  EXPECT_TRUE(missing.MissingOrInvalid());
  EXPECT_EQ(missing.AsString(), "");
  EXPECT_TRUE(TTiffLongWordFraction::CreateFromString("-1/2").MissingOrInvalid());
  EXPECT_TRUE(TTiffLongWordFraction::CreateFromString("4294967296").MissingOrInvalid());
  EXPECT_EQ(TTiffLongWordFraction::CreateFromString("4294967295/1").Numerator, 4294967295u);
  EXPECT_TRUE(TTiffLongWordFraction::CreateFromString("1/x").MissingOrInvalid());
  EXPECT_EQ(TTiffLongIntFraction::CreateFromString("-3/4"), TTiffLongIntFraction(-3, 4));

  EXPECT_EQ(TTiffLongWordFraction(3, 2).AsString(), "3/2");
  EXPECT_EQ(TTiffLongWordFraction(7, 1).AsString(), "7");
  EXPECT_EQ(TTiffLongWordFraction(4000000000u, 3).AsString(), "4000000000/3");
  EXPECT_EQ(TTiffLongIntFraction(-5, 2).AsString(), "-5/2");

  // Doubles become small exact fractions, such as 0.29 → 29/100. Values that are negative for the
  // unsigned type, out of range, or NaN throw range_error.
  EXPECT_EQ(TTiffLongWordFraction::Create(2.5), TTiffLongWordFraction(5, 2));
  EXPECT_EQ(TTiffLongWordFraction::Create(0.29), TTiffLongWordFraction(29, 100));
  EXPECT_EQ(TTiffLongIntFraction::Create(-0.125), TTiffLongIntFraction(-1, 8));
  EXPECT_THROW(TTiffLongWordFraction::Create(-1), std::range_error);
  EXPECT_THROW(TTiffLongIntFraction::Create(1e12), std::range_error);
  EXPECT_THROW(TTiffLongWordFraction::Create(NAN), std::range_error);

  EXPECT_EQ(TTiffLongWordFraction(3, 2).Quotient(), 1.5);
  // A zero denominator gives a quotient of 0 instead of dividing by zero.
  EXPECT_EQ(TTiffLongWordFraction(3, 0).Quotient(), 0.0);
  const TTiffLongWordFraction f(0x11223344, 0x55667788);
  // The packed form puts the denominator in the high 32 bits and the numerator in the low 32 bits.
  EXPECT_EQ(f.PackedValue(), 0x5566778811223344ull);
  EXPECT_EQ(TTiffLongWordFraction::FromPacked(f.PackedValue()), f);
}

}  // namespace
