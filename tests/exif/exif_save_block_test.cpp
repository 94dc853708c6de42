// Writing the Exif block: round trips in both byte orders, the pointer tags, the thumbnail
// directory, the maker note kept at its offset with the sections laid out around it, and the
// bytes a maker note points to outside itself.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "exif/exif_data.h"
#include "exif/tiff.h"
#include "tests/exif/exif_fixture.h"

using namespace exif;
using exiffixture::ExifBlock;
using exiffixture::TiffBuilder;

namespace {

constexpr uint16_t kTagCompression = 259;

// Wraps the bytes in a read-only memory stream so LoadFromStream parses them as a bare Exif block
// with no file around it.
void Load(TExifData& data, const std::string& bytes) {
  TUserMemoryStream stream(bytes);
  data.LoadFromStream(stream);
}

// Saves into a fresh memory stream, so every offset in the result counts from the first byte of
// the returned string.
std::string Save(TExifData& data) {
  TMemoryStream stream;
  data.SaveToStream(stream);
  return stream.TakeBytes();
}

// Every directory of a written block with the byte ranges it and its values take.
struct Parsed {
  // Kept alongside the directories, since the parser that found them is what reads them.
  std::shared_ptr<TTiffParser> parser;
  std::vector<std::shared_ptr<TFoundTiffDirectory>> chain;
  std::vector<std::pair<int64_t, int64_t>> ranges;  // [start, end) of directories and values

  // A directory takes a 2-byte count, 12 bytes per entry and a 4-byte next-directory offset: 5
  // tags take 2 + 60 + 4 = 66 bytes. Values of up to 4 bytes sit inside their entry, so only
  // larger ones get a range of their own. The maker note is left out so that the maker-note tests
  // can check that nothing else overlaps its bytes.
  void Add(const TFoundTiffDirectory& directory) {
    ranges.emplace_back(directory.Offset(), directory.Offset() + directory.TagCount() * 12 + 6);
    for (const TTiffTagInfo& entry : directory.TagInfo())
      if (entry.DataSize() > 4 && entry.ID != kTagMakerNote)
        ranges.emplace_back(entry.DataOffset, entry.DataOffset + entry.DataSize());
  }
};

// Collects IFD0 and every directory chained after it, plus each one's Exif and GPS sub-directories
// and the interoperability directory under the Exif one. Directories deeper than that are not
// visited.
Parsed Parse(TStream& stream) {
  Parsed result;
  result.parser = TTiffParser::Create(stream);
  result.chain = result.parser->Directories();
  for (const auto& directory : result.chain) {
    result.Add(*directory);
    std::shared_ptr<TFoundTiffDirectory> sub;
    for (uint16_t id : {kTagExifIFD, kTagGPSIFD}) {
      if (!directory->OpenSubDirectory(id, sub)) continue;
      result.Add(*sub);
      std::shared_ptr<TFoundTiffDirectory> interop;
      if (id == kTagExifIFD && sub->OpenSubDirectory(kTagInteropIFD, interop)) result.Add(*interop);
    }
  }
  return result;
}

// Compares two sections as lists of ID/type/count/text strings, in their stored order. The pointer
// tags and the thumbnail offset are skipped because their values are offsets that change whenever
// the block is laid out again.
void ExpectSameTags(const TExifSection& a, const TExifSection& b, const char* what) {
  std::vector<std::string> left, right;
  auto describe = [](const TExifTag& tag) {
    return std::to_string(tag.ID()) + "/" + std::to_string(tag.DataType()) + "/" +
           std::to_string(tag.ElementCount()) + "/" + tag.AsString();
  };
  for (const TExifTag& tag : a)
    if (tag.ID() != kTagExifIFD && tag.ID() != kTagGPSIFD && tag.ID() != kTagInteropIFD &&
        tag.ID() != kTagJPEGInterchangeFormat)
      left.push_back(describe(tag));
  for (const TExifTag& tag : b)
    if (tag.ID() != kTagExifIFD && tag.ID() != kTagGPSIFD && tag.ID() != kTagInteropIFD &&
        tag.ID() != kTagJPEGInterchangeFormat)
      right.push_back(describe(tag));
  EXPECT_EQ(left, right) << what;
}

// Fills every section the writer handles: Windows text, a signed rational, several shorts, a GPS
// rational of three elements and a thumbnail. That way one round trip covers each directory and
// several value types.
ExifBlock RichBlock(const TiffBuilder& b) {
  ExifBlock block;
  block.main = {b.Ascii(tags::Make, "Maker"),
                b.Ascii(tags::Model, "Model 7"),
                b.Short(tags::Orientation, 6),
                exiffixture::Rational(b, tags::XResolution, {{72, 1}}),
                exiffixture::Rational(b, tags::YResolution, {{72, 1}}),
                b.Short(tags::ResolutionUnit, 2),
                exiffixture::WindowsText(kTagXPTitle, u"Title")};
  block.details = {exiffixture::Rational(b, tags::ExposureTime, {{1, 60}}),
                   exiffixture::Rational(b, tags::ExposureBiasValue, {{-2, 3}}, tdSRational),
                   b.Undefined(tags::ExifVersion, "0230"),
                   b.Ascii(tags::DateTimeOriginal, "2019:05:01 12:30:45"),
                   exiffixture::Shorts(b, tags::ISOSpeedRatings, {100, 200, 400})};
  block.interop = {b.Ascii(tags::InteropIndex, "R98"), b.Undefined(tags::InteropVersion, "0100")};
  block.gps = {exiffixture::Bytes(tags::GPSVersionID, std::string("\2\2\0\0", 4)),
               b.Ascii(tags::GPSLatitudeRef, "N"),
               exiffixture::Rational(b, tags::GPSLatitude, {{41, 1}, {51, 1}, {1089, 100}})};
  block.thumbnail = {b.Short(kTagCompression, 6)};
  // The bytes after the JPEG let the round trip show that only the JPEG itself is written back,
  // not anything stored past its end.
  block.thumbnail_jpeg = exiffixture::TinyJpeg(160, 120) + "trailing junk";
  return block;
}

class ExifSaveByteOrder : public ::testing::TestWithParam<TEndianness> {};

// Runs once for each byte order, through the instantiation that follows the test.
TEST_P(ExifSaveByteOrder, RoundTripKeepsEveryTagAndAlignsEveryOffset) {
  const TiffBuilder b(GetParam());
  TExifData original;
  Load(original, RichBlock(b).Build(GetParam()));
  const std::string saved = Save(original);

  TExifData reloaded;
  Load(reloaded, saved);
  // The save keeps the byte order of the loaded block instead of switching to a default.
  EXPECT_EQ(reloaded.Endianness(), GetParam());
  for (TExifSectionKind kind : {esGeneral, esDetails, esInterop, esGPS, esThumbnail})
    ExpectSameTags(original.Section(kind), reloaded.Section(kind), "section");
  ASSERT_TRUE(reloaded.HasThumbnail());
  EXPECT_EQ(reloaded.Thumbnail().Bytes(), exiffixture::TinyJpeg(160, 120));
  EXPECT_EQ(reloaded.Section(esThumbnail).GetLongWordValue(kTagJPEGInterchangeFormatLength, 0, 0),
            exiffixture::TinyJpeg(160, 120).size());

  TUserMemoryStream stream(saved);
  const Parsed parsed = Parse(stream);
  // Two directories in the chain: IFD0 and the thumbnail directory.
  ASSERT_EQ(parsed.chain.size(), 2u);
  for (const auto& [start, end] : parsed.ranges) {
    // An odd start of a directory or an out-of-line value fails this check. Every range must also
    // end inside the written bytes.
    EXPECT_EQ(start % 2, 0) << "odd offset " << start;
    EXPECT_LE(end, static_cast<int64_t>(saved.size()));
  }
  // Nothing written overlaps anything else.
  std::vector<std::pair<int64_t, int64_t>> ranges = parsed.ranges;
  // Sorted by start, ranges are disjoint exactly when each one ends at or before the start of the
  // next.
  std::sort(ranges.begin(), ranges.end());
  for (size_t i = 1; i < ranges.size(); ++i)
    EXPECT_LE(ranges[i - 1].second, ranges[i].first);
}

INSTANTIATE_TEST_SUITE_P(Orders, ExifSaveByteOrder,
                         ::testing::Values(TEndianness::SmallEndian, TEndianness::BigEndian));

TEST(ExifSaveBlock, WithoutThumbnailThereIsNoSecondDirectory) {
  const TiffBuilder b(TEndianness::SmallEndian);
  ExifBlock block;
  block.main = {b.Ascii(tags::Make, "Maker")};
  // Thumbnail tags with no JPEG bytes: the section is not empty, but no thumbnail image exists, so
  // no IFD1 may be written.
  block.thumbnail = {b.Short(kTagCompression, 6), b.Short(tags::Orientation, 1)};  // no JPEG
  TExifData data;
  Load(data, block.Build());
  ASSERT_GT(data.Section(esThumbnail).Count(), 0);
  const std::string saved = Save(data);
  TUserMemoryStream stream(saved);
  const auto parser = TTiffParser::Create(stream);
  const auto chain = parser->Directories();
  ASSERT_EQ(chain.size(), 1u);
  // The next-directory offset after IFD0's entries is 0.
  const int64_t next_field = chain[0]->Offset() + 2 + 12 * chain[0]->TagCount();
  EXPECT_EQ(LoadLongWord(saved.data() + next_field, TEndianness::SmallEndian), 0u);
}

TEST(ExifSaveBlock, PointerTagsFollowTheirSectionsAndStayInTheObject) {
  TExifData data;
  // With only GPS and main-directory values set, the save must add a GPS pointer to the object's
  // main section and no Exif pointer, since the Exif section stays empty.
  data.SetGPSAltitude({120, 1});
  data.SetCameraMake("Maker");
  std::string saved = Save(data);
  EXPECT_NE(data.Section(esGeneral).Find(kTagGPSIFD), nullptr);
  EXPECT_EQ(data.Section(esGeneral).Find(kTagExifIFD), nullptr);
  TExifData reloaded;
  Load(reloaded, saved);
  EXPECT_EQ(reloaded.GPSAltitude(), TTiffLongWordFraction(120, 1));

  // Adding an interoperability value brings in an interoperability pointer in the Exif section.
  // Clearing the altitude empties GPS, so its pointer has to be removed from the main section,
  // both in the object and in the written bytes.
  data.GetSection(esInterop).Add(tags::InteropIndex, tdAscii, 4).UpdateData(tdAscii, 4, "R98");
  data.SetGPSAltitude(TTiffLongWordFraction::CreateMissing());
  saved = Save(data);
  EXPECT_EQ(data.Section(esGeneral).Find(kTagGPSIFD), nullptr);
  ASSERT_NE(data.Section(esDetails).Find(kTagInteropIFD), nullptr);
  TExifData again;
  Load(again, saved);
  EXPECT_EQ(again.InteropTypeName(), "R98");
  EXPECT_EQ(again.Section(esGPS).Count(), 0);
  EXPECT_EQ(again.Section(esGeneral).Find(kTagGPSIFD), nullptr);
}

// A damaged directory may repeat a pointer tag. The save keeps one of each, pointing at its
// section; the repeats must not reach the written block (as stale pointers, or as entries
// the directory count no longer covers).
TEST_P(ExifSaveByteOrder, RepeatedPointerTagsAreWrittenOnce) {
  const TEndianness order = GetParam();
  TiffBuilder b(order);
  const std::string thumbnail = exiffixture::TinyJpeg(16, 12);
  // IFD0 has five entries: Make, then two Exif pointers and two GPS pointers at indices 1 to 4.
  // They are patched at the end, once the directories they point to have offsets.
  const uint32_t main =
      b.AddDirectory({b.Ascii(tags::Make, "Maker"), b.Long(kTagExifIFD, 0), b.Long(kTagExifIFD, 0),
                      b.Long(kTagGPSIFD, 0), b.Long(kTagGPSIFD, 0)});
  // Indices 1 and 2 are two copies of the thumbnail offset. They are patched below to the JPEG
  // that follows this directory.
  const uint32_t ifd1 = b.AddDirectory(
      {b.Short(kTagCompression, 6), b.Long(kTagJPEGInterchangeFormat, 0),
       b.Long(kTagJPEGInterchangeFormat, 0),
       b.Long(kTagJPEGInterchangeFormatLength, static_cast<uint32_t>(thumbnail.size()))});
  const uint32_t jpeg = b.size();
  b.Append(thumbnail);
  exiffixture::PatchPointer(b, ifd1, 1, jpeg);
  exiffixture::PatchPointer(b, ifd1, 2, jpeg);
  // The directories reached only through pointers are added with false. Entries 1 and 2 here are
  // two interoperability pointers.
  const uint32_t details = b.AddDirectory({exiffixture::Rational(b, tags::ExposureTime, {{1, 60}}),
                                           b.Long(kTagInteropIFD, 0), b.Long(kTagInteropIFD, 0)},
                                          false);
  const uint32_t interop = b.AddDirectory({b.Ascii(tags::InteropIndex, "R98")}, false);
  exiffixture::PatchPointer(b, details, 1, interop);
  exiffixture::PatchPointer(b, details, 2, interop);
  const uint32_t gps = b.AddDirectory({b.Ascii(tags::GPSLatitudeRef, "N")}, false);
  for (int i : {1, 2})
    exiffixture::PatchPointer(b, main, i, details);
  for (int i : {3, 4})
    exiffixture::PatchPointer(b, main, i, gps);

  TExifData data;
  Load(data, b.bytes());
  ASSERT_TRUE(data.HasThumbnail());
  // The load keeps both thumbnail-offset entries, so Count is 4 and the duplicates really do reach
  // the save.
  ASSERT_EQ(data.Section(esThumbnail).Count(), 4);
  const std::string saved = Save(data);

  // One of each pointer, in the object and in the block.
  const struct {
    TExifSectionKind kind;
    uint16_t id;
  } pointers[] = {{esGeneral, kTagExifIFD},
                  {esGeneral, kTagGPSIFD},
                  {esDetails, kTagInteropIFD},
                  {esThumbnail, kTagJPEGInterchangeFormat}};
  for (const auto& pointer : pointers) {
    int count = 0;
    for (const TExifTag& tag : data.Section(pointer.kind))
      count += tag.ID() == pointer.id;
    EXPECT_EQ(count, 1) << pointer.id;
  }
  TUserMemoryStream stream(saved);
  const Parsed parsed = Parse(stream);
  ASSERT_EQ(parsed.chain.size(), 2u);
  // Both saved directories shrink from their loaded sizes to 3 entries each. IFD0 keeps Make plus
  // one Exif and one GPS pointer. IFD1 keeps the compression tag plus one thumbnail offset and one
  // length.
  EXPECT_EQ(parsed.chain[0]->TagCount(), 3);
  EXPECT_EQ(parsed.chain[1]->TagCount(), 3);
  std::vector<std::pair<int64_t, int64_t>> ranges = parsed.ranges;
  std::sort(ranges.begin(), ranges.end());
  for (size_t i = 1; i < ranges.size(); ++i)
    EXPECT_LE(ranges[i - 1].second, ranges[i].first);

  TExifData reloaded;
  Load(reloaded, saved);
  // No load errors on reload shows that no leftover duplicate entry points at stale or overlapping
  // data.
  EXPECT_TRUE(reloaded.Section(esGeneral).LoadErrors().Empty());
  EXPECT_TRUE(reloaded.Section(esThumbnail).LoadErrors().Empty());
  // ExposureTime plus a single interoperability pointer.
  EXPECT_EQ(reloaded.Section(esDetails).Count(), 2);
  EXPECT_EQ(reloaded.InteropTypeName(), "R98");
  EXPECT_EQ(reloaded.Section(esGPS).GetStringValue(tags::GPSLatitudeRef), "N");
  ASSERT_TRUE(reloaded.HasThumbnail());
  EXPECT_EQ(reloaded.Thumbnail().Bytes(), thumbnail);
}

// A block whose Exif sub-directory holds a maker note at `note_offset`; with `schema`, an
// OffsetSchema tag of that value.
std::string BlockWithMakerNote(const std::string& note, uint32_t note_offset, int32_t schema = 0,
                               const std::string& tail = std::string()) {
  TiffBuilder b(TEndianness::SmallEndian);
  const uint32_t main = b.AddDirectory({b.Ascii(tags::Make, "Maker"), b.Long(kTagExifIFD, 0)});
  std::vector<exiffixture::Entry> details = {
      exiffixture::Rational(b, tags::FNumber, {{28, 10}}),
      b.Undefined(kTagMakerNote, std::string(note.size(), '\0'))};
  if (schema != 0)
    details.push_back({kTagOffsetSchema, tdSLong, 1, b.U32(static_cast<uint32_t>(schema))});
  const uint32_t exif = b.AddDirectory(details, false);
  exiffixture::PatchPointer(b, main, 1, exif);
  b.Append(std::string(note_offset - b.size(), '\0'));
  b.Append(note);
  exiffixture::PatchPointer(b, exif, 1, note_offset);
  // Bytes after the note. Only the note itself points at them.
  b.Append(tail);
  return b.bytes();
}

TEST(ExifSaveBlock, MakerNoteKeepsItsOffsetAndTheSectionsGoAroundIt) {
  // A 100-byte note: the 19-character prefix plus 81 filler bytes.
  const std::string note = "IFD-ish maker note " + std::string(81, 'm');
  TExifData data;
  Load(data, BlockWithMakerNote(note, 1000));
  // A description long enough to push the main directory's values past offset 1000.
  data.SetImageDescription(std::string(1500, 'd'));
  data.SetComments("comment");
  const std::string saved = Save(data);

  TUserMemoryStream stream(saved);
  const Parsed parsed = Parse(stream);
  std::shared_ptr<TFoundTiffDirectory> exif;
  ASSERT_TRUE(parsed.chain[0]->OpenSubDirectory(kTagExifIFD, exif));
  const TTiffTagInfo* entry = exif->LookupTagInfo(kTagMakerNote);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->DataOffset, 1000u);
  EXPECT_EQ(saved.substr(1000, note.size()), note);
  // Every directory and value range must lie wholly before offset 1000 or wholly at or after 1100,
  // the end of the note.
  for (const auto& [start, end] : parsed.ranges)
    EXPECT_TRUE(end <= 1000 || start >= 1000 + static_cast<int64_t>(note.size()))
        << start << ".." << end;
  TExifData reloaded;
  Load(reloaded, saved);
  EXPECT_EQ(reloaded.ImageDescription(), std::string(1500, 'd'));
}

// The note is loaded from offset 1000 with a schema of 200. After the save it sits at 1000 - 200 =
// 800, and the object's schema is reset to 0 to match.
TEST(ExifSaveBlock, OffsetSchemaMovesTheMakerNoteBackAndBecomesZero) {
  const std::string note = std::string(40, 'n');
  TExifData data;
  Load(data, BlockWithMakerNote(note, 1000, 200));
  EXPECT_EQ(data.OffsetSchema().Value, 200);
  const std::string saved = Save(data);
  EXPECT_EQ(data.OffsetSchema().Value, 0);
  TUserMemoryStream stream(saved);
  const Parsed parsed = Parse(stream);
  std::shared_ptr<TFoundTiffDirectory> exif;
  ASSERT_TRUE(parsed.chain[0]->OpenSubDirectory(kTagExifIFD, exif));
  EXPECT_EQ(exif->LookupTagInfo(kTagMakerNote)->DataOffset, 800u);
  EXPECT_EQ(saved.substr(800, note.size()), note);
}

TEST(ExifSaveBlock, BytesAMakerNotePointsToStayWhereTheyWere) {
  // A preview image after everything else, reached only from inside the maker note.
  const std::string note = std::string(60, 'n');
  const std::string preview = "\xFF\xD8 preview bytes \xFF\xD9";
  // The note goes at 600, followed by 100 zero bytes and the preview. Only the note refers to that
  // tail, so the writer has to recognise it as data and not free space.
  const std::string source = BlockWithMakerNote(note, 600, 0, std::string(100, '\0') + preview);
  const size_t preview_at = source.size() - preview.size();
  TExifData data;
  Load(data, source);
  data.SetImageDescription(std::string(300, 'd'));
  const std::string saved = Save(data);
  // Keeping the preview at its old offset means the saved block can be no shorter than the source.
  ASSERT_GE(saved.size(), source.size());
  EXPECT_EQ(saved.substr(preview_at, preview.size()), preview);
  EXPECT_EQ(saved.substr(600, note.size()), note);

  // Without the maker note nothing needs to stay.
  data.RemoveMakerNote();
  // With the note removed, the tail is dropped, and the longer description still fits below where
  // the preview used to start.
  EXPECT_LT(Save(data).size(), preview_at);
}

// A few bytes alone between directories are a writer's padding, but not when a maker-note tag
// points at them: a camera's empty preview is an SOI and an EOI, four bytes.
TEST(ExifSaveBlock, FourBytesAMakerNotePointsAtStayToo) {
  const TiffBuilder b(TEndianness::SmallEndian);
  const uint32_t preview_at = 632;
  // The note is laid out as a 30-byte directory: a count of 2, two 12-byte long entries (the
  // second holds preview_at) and a zero next offset. Placed at 600 it ends at 630, so the tail's
  // two zero bytes put the preview at 632.
  std::string note = b.U16(2);
  note += b.U16(3) + b.U16(tdLong) + b.U32(1) + b.U32(4);
  note += b.U16(4) + b.U16(tdLong) + b.U32(1) + b.U32(preview_at);
  note += b.U32(0);
  const std::string source =
      BlockWithMakerNote(note, 600, 0, std::string(2, '\0') + "\xFF\xD8\xFF\xD9");
  ASSERT_EQ(source.substr(preview_at), "\xFF\xD8\xFF\xD9");
  TExifData data;
  Load(data, source);
  data.SetImageDescription("description");
  const std::string saved = Save(data);
  EXPECT_EQ(saved.substr(preview_at, 4), "\xFF\xD8\xFF\xD9");
  EXPECT_EQ(saved.substr(600, note.size()), note);
}

TEST(ExifSaveBlock, ThumbnailOfAtMost61440BytesIsWrittenAndALargerOneRefused) {
  TExifData data;
  data.SetCameraMake("Maker");
  std::string jpeg = exiffixture::TinyJpeg(8, 8);
  // Filler goes in before the last two bytes so the JPEG still ends with its end marker, for
  // exactly 61440 bytes.
  jpeg.insert(jpeg.size() - 2, std::string(61440 - jpeg.size(), '\0'));
  ASSERT_EQ(jpeg.size(), 61440u);
  data.Thumbnail().SetBytes(jpeg);
  const std::string saved = Save(data);
  TExifData reloaded;
  Load(reloaded, saved);
  EXPECT_EQ(reloaded.Thumbnail().Bytes(), jpeg);
  EXPECT_EQ(reloaded.Section(esThumbnail).GetWordValue(kTagCompression, 0, 0), 6);

  // One byte more, 61441, must be refused.
  jpeg.insert(2, "x");
  data.Thumbnail().SetBytes(jpeg);
  TMemoryStream stream;
  stream.WriteBytes("prefix");
  // The failed save leaves the stream as it was: the prefix and nothing after it.
  EXPECT_THROW(data.SaveToStream(stream), EExifDataPatcherError);
  EXPECT_EQ(stream.Bytes(), "prefix");
}

TEST(ExifSaveBlock, PaddingTagsGoUnlessKept) {
  const TiffBuilder b(TEndianness::SmallEndian);
  ExifBlock block;
  block.main = {b.Ascii(tags::Make, "Maker"),
                b.Undefined(kTagPadding, std::string("\x1C\xEA", 2) + std::string(30, '\0'))};
  TExifData data;
  Load(data, block.Build());
  // With removal off, the padding tag survives a round trip. With it on, only the padding goes and
  // the other tags stay.
  data.SetRemovePaddingTagsOnSave(false);
  TExifData kept;
  Load(kept, Save(data));
  EXPECT_NE(kept.Section(esGeneral).Find(kTagPadding), nullptr);
  data.SetRemovePaddingTagsOnSave(true);
  TExifData removed;
  Load(removed, Save(data));
  EXPECT_EQ(removed.Section(esGeneral).Find(kTagPadding), nullptr);
  EXPECT_EQ(removed.CameraMake(), "Maker");
}

TEST(ExifSaveBlock, WrittenAtTheStreamPositionWithAnEmptyMainDirectoryWhenEmpty) {
  TExifData data;
  TMemoryStream stream;
  // The block is written at the stream's current position, and its offsets count from there, not
  // from the stream's start.
  stream.WriteBytes("Exif");
  data.SaveToStream(stream);
  const std::string bytes = stream.Bytes();
  // The 4-byte prefix, an 8-byte TIFF header, and a 6-byte main directory made of a zero entry
  // count and a zero next-directory offset.
  ASSERT_EQ(bytes.size(), 4u + 8 + 6);
  // With nothing loaded, the default is little-endian, with IFD0 at offset 8 from the block's
  // start.
  EXPECT_EQ(bytes.substr(4, 8), std::string("II\x2A\0\x08\0\0\0", 8));
  EXPECT_EQ(bytes.substr(12), std::string(6, '\0'));
}

}  // namespace
