// SaveToGraphic on JPEG, PSD and TIFF files built in the test: where the Exif and XMP data go,
// what stays byte for byte, and that a failed save leaves the file as it was.
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exif/exif_data.h"
#include "exif/jpeg_segments.h"
#include "exif/psd.h"
#include "exif/tiff.h"
#include "tests/exif/exif_fixture.h"
#include "tests/support/testdata.h"

using namespace exif;
using exiffixture::ExifBlock;
using exiffixture::Segment;
using exiffixture::TiffBuilder;

namespace {

// Reads the whole file as bytes, with no newline conversion.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::filesystem::path& path, const std::string& bytes) {
  // The temporary stream is flushed and closed at the end of this statement.
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string Jfif() {
  return Segment(0xE0, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
}

// A JPEG with APP0, tables, a 160 x 120 frame and some entropy-coded bytes.
std::string PlainJpeg(const std::vector<std::string>& metadata = {}) {
  std::string sof("\x08\x00\x78\x00\xA0\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 15);
  std::string body = Segment(0xDB, std::string(65, '\x10')) + Segment(0xC0, sof) +
                     Segment(0xDA, std::string("\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00", 10)) +
                     std::string("\x12\x34\xFF\x00\x56", 5);
  std::string jpeg("\xFF\xD8", 2);
  jpeg += Jfif();
  for (const auto& segment : metadata)
    jpeg += segment;
  return jpeg + body + std::string("\xFF\xD9", 2);
}

// The segments of a JPEG up to SOS as (marker, whole segment bytes), then the rest as one piece
// with marker 0.
std::vector<std::pair<int, std::string>> Segments(const std::string& jpeg) {
  // Starts after the 2-byte SOI. Each segment's big-endian length counts its own two bytes but not
  // the marker, so a segment takes length + 2 bytes. Scanning stops at SOS (0xDA), at a byte that
  // is not 0xFF, or with fewer than 4 bytes left. Whatever remains becomes one final entry with
  // marker 0.
  std::vector<std::pair<int, std::string>> result;
  size_t pos = 2;
  while (pos + 4 <= jpeg.size() && static_cast<uint8_t>(jpeg[pos]) == 0xFF) {
    const int marker = static_cast<uint8_t>(jpeg[pos + 1]);
    const size_t length =
        static_cast<uint8_t>(jpeg[pos + 2]) * 256u + static_cast<uint8_t>(jpeg[pos + 3]);
    result.emplace_back(marker, jpeg.substr(pos, length + 2));
    pos += length + 2;
    if (marker == 0xDA) break;
  }
  result.emplace_back(0, jpeg.substr(pos));
  return result;
}

bool IsExifSegment(const std::pair<int, std::string>& segment) {
  // Offset 4 skips the marker and the length to reach the segment's identifier.
  return segment.first == 0xE1 && segment.second.compare(4, 6, std::string("Exif\0\0", 6)) == 0;
}
bool IsXmpSegment(const std::pair<int, std::string>& segment) {
  // Compares the segment's identifier with the 29-byte XMP signature.
  return segment.first == 0xE1 && segment.second.compare(4, 29, kXMPSignature) == 0;
}

std::string Packet(const std::string& descriptions) {
  // Wraps the given descriptions in a packet that ends with blank padding and a writable end
  // marker.
  return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
         "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">" +
         descriptions + "</rdf:RDF></x:xmpmeta>\n" + std::string(40, ' ') +
         "\n<?xpacket end=\"w\"?>";
}

// Two descriptions, each with a schema of its own. The xmp schema comes first, so a rewrite that
// sorts schemas by URI can be told apart from one that keeps the loaded order.
const std::string kTwoSchemas = Packet(
    "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
    "xmp:CreatorTool=\"Tool\"/>"
    "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
    "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Old</rdf:li></rdf:Alt></dc:title>"
    "</rdf:Description>");

// A big-endian block whose image size of 4000 x 3000 differs from the 160 x 120 frame of
// PlainJpeg, so a save that updates the size can be detected.
std::string CameraBlock() {
  const TiffBuilder b(TEndianness::BigEndian);
  ExifBlock block;
  block.main = {b.Ascii(tags::Make, "Maker"), b.Short(tags::Orientation, 6)};
  block.details = {exiffixture::Rational(b, tags::FNumber, {{28, 10}}),
                   b.Long(tags::ExifImageWidth, 4000), b.Long(tags::ExifImageHeight, 3000)};
  return block.Build(TEndianness::BigEndian);
}

class ExifSaveGraphic : public ::testing::Test {
 protected:
  std::filesystem::path Write(const std::string& name, const std::string& bytes) {
    const auto path = scratch_ / name;
    WriteAll(path, bytes);
    return path;
  }
  // Holds every file the tests write. Each file is reached through Write.
  testsupport::ScratchDir scratch_;
};

// The format is judged by the file's bytes, not its name: PNG bytes named .jpg are refused, and
// the file is left untouched.
TEST_F(ExifSaveGraphic, OtherFilesAreRefusedAndLeftAlone) {
  TExifData data;
  data.SetCameraMake("Maker");
  const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(40, 'p');
  const auto path = Write("picture.jpg", png);
  try {
    data.SaveToGraphic(path.string());
    FAIL() << "no exception";
  } catch (const EUnsupportedGraphicFormat& e) {
    EXPECT_STREQ(e.what(), "Unsupported graphic format");
  }
  EXPECT_EQ(ReadAll(path), png);
  EXPECT_THROW(data.SaveToGraphic((scratch_ / "missing.jpg").string()), EFOpenError);

  // A JPEG the process may read but not write fails with a stream error and stays the same.
  const auto read_only = Write("read-only.jpg", PlainJpeg());
  ::chmod(read_only.c_str(), 0444);
  EXPECT_THROW(data.SaveToGraphic(read_only.string()), EStreamError);
  EXPECT_EQ(ReadAll(read_only), PlainJpeg());
}

TEST_F(ExifSaveGraphic, JpegWithoutMetadataGetsExifAndXmpRightAfterApp0) {
  TExifData data;
  const std::string camera = CameraBlock();
  TUserMemoryStream block(camera);
  data.LoadFromStream(block);
  data.SetXMPWritePolicy(xwAlwaysUpdate);
  data.SetAuthor("Ann");
  const std::string original = PlainJpeg();
  const auto path = Write("plain.jpg", original);
  data.SaveToGraphic(path.string());

  const auto before = Segments(original);
  const auto after = Segments(ReadAll(path));
  // Exif and XMP are new, and every segment from the original is still there: APP0 first, then the
  // rest moved back by two.
  ASSERT_EQ(after.size(), before.size() + 2);
  EXPECT_EQ(after[0], before[0]);  // APP0
  EXPECT_TRUE(IsExifSegment(after[1]));
  EXPECT_TRUE(IsXmpSegment(after[2]));
  for (size_t i = 1; i < before.size(); ++i)
    EXPECT_EQ(after[i + 2], before[i]) << i;

  TExifData reloaded;
  ASSERT_TRUE(reloaded.LoadFromGraphic(path.string()));
  EXPECT_EQ(reloaded.Author(), "Ann");
  EXPECT_EQ(reloaded.Endianness(), TEndianness::BigEndian);
  // The Exif size now tells the size of the picture in the file.
  EXPECT_EQ(reloaded.ExifImageWidth().Value, 160u);
  EXPECT_EQ(reloaded.ExifImageHeight().Value, 120u);
  // The save also updates the object itself, not just the file.
  EXPECT_EQ(data.ExifImageWidth().Value, 160u);
  ASSERT_NE(reloaded.XMPPacket().FindProperty(xsDublinCore, "creator"), nullptr);
}

TEST_F(ExifSaveGraphic, OnlyTheFirstExifAndXmpSegmentsAreReplaced) {
  const std::string old_exif = exiffixture::ExifSegment(CameraBlock());
  // The appended byte makes this second Exif segment differ from the first, so it can be
  // identified after the save.
  const std::string second_exif = exiffixture::ExifSegment(CameraBlock() + "2");
  const std::string app13 =
      Segment(0xED, std::string("Photoshop 3.0\0", 14) + "8BIM\x04\x04\0\0\0\0\0\0");
  const std::string comment = Segment(0xFE, "a comment");
  const std::string original =
      PlainJpeg({old_exif, app13, exiffixture::XmpSegment(kTwoSchemas), second_exif, comment});
  const auto path = Write("two.jpg", original);
  TExifData data;
  ASSERT_TRUE(data.LoadFromGraphic(path.string()));
  data.SetCameraModel("New model");
  data.SaveToGraphic(path.string());

  const auto after = Segments(ReadAll(path));
  std::vector<std::string> kept;
  int exif_segments = 0;
  for (const auto& segment : after) {
    if (IsExifSegment(segment)) ++exif_segments;
    // Keeps every segment except APP1, plus the second Exif segment. Applying the same filter to
    // the original must give the same list, so only the first Exif and XMP segments are replaced,
    // while APP13, the comment and the second Exif pass through unchanged.
    if (segment.first != 0xE1 || segment.second == second_exif) kept.push_back(segment.second);
  }
  // The new Exif segment and the second one kept from the file.
  EXPECT_EQ(exif_segments, 2);
  EXPECT_TRUE(IsExifSegment(after[1]));
  EXPECT_TRUE(IsXmpSegment(after[2]));
  const auto before = Segments(original);
  std::vector<std::string> expected;
  for (const auto& segment : before)
    if (segment.first != 0xE1 || segment.second == second_exif) expected.push_back(segment.second);
  EXPECT_EQ(kept, expected);
}

TEST_F(ExifSaveGraphic, UntouchedXmpIsWrittenBackByteForByte) {
  // Padding with zero bytes and no blank at the end: exactly as loaded.
  const std::string packet = kTwoSchemas.substr(0, kTwoSchemas.size() - 20) + std::string(3, '\0') +
                             kTwoSchemas.substr(kTwoSchemas.size() - 20);
  const std::string xmp = exiffixture::XmpSegment(packet);
  const auto path = Write("xmp.jpg", PlainJpeg({exiffixture::ExifSegment(CameraBlock()), xmp}));
  TExifData data;
  ASSERT_TRUE(data.LoadFromGraphic(path.string()));
  data.SetCameraModel("Model");  // tiff:Model is not in the packet: the packet is only read
  // The raw text of the loaded packet is cached. The save writes that cache while the packet is
  // unchanged.
  EXPECT_FALSE(data.XMPPacket().RawXMLCache().empty());
  data.SaveToGraphic(path.string());
  int found = 0;
  for (const auto& segment : Segments(ReadAll(path)))
    if (IsXmpSegment(segment)) {
      ++found;
      EXPECT_EQ(segment.second, xmp);
    }
  EXPECT_EQ(found, 1);

  // Once changed, it is laid out anew, schemas in the order of their URIs.
  data.SetXMPWritePolicy(xwAlwaysUpdate);
  data.SetTitle("New");
  data.SaveToGraphic(path.string());
  std::string written;
  for (const auto& segment : Segments(ReadAll(path)))
    if (IsXmpSegment(segment)) written = segment.second.substr(4 + 29);
  EXPECT_TRUE(written.starts_with("<?xpacket begin="));
  EXPECT_NE(
      written.find("id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n<x:xmpmeta xmlns:x=\"adobe:ns:meta/\""),
      std::string::npos)
      << written.substr(0, 120);
  const size_t dc = written.find("xmlns:dc=\"http://purl.org/dc/elements/1.1/\"");
  const size_t xmp_basic = written.find("xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"");
  ASSERT_NE(dc, std::string::npos);
  ASSERT_NE(xmp_basic, std::string::npos);
  EXPECT_LT(xmp_basic, dc);  // "http://ns.adobe.com/..." sorts before "http://purl.org/..."
  EXPECT_NE(written.find(">New<"), std::string::npos);
  // A rewritten packet ends with its end marker followed by one space.
  EXPECT_TRUE(written.ends_with("<?xpacket end=\"w\"?> "));
}

TEST_F(ExifSaveGraphic, TooLargeForOneSegmentFailsAndLeavesTheFile) {
  const std::string original = PlainJpeg({exiffixture::ExifSegment(CameraBlock())});
  const auto path = Write("big.jpg", original);

  TExifData data;
  ASSERT_TRUE(data.LoadFromGraphic(path.string()));
  // An undefined tag of 70000 bytes cannot fit in a single JPEG segment, whose length field has 16
  // bits. The save must fail before the file is touched.
  data.GetSection(esDetails).Add(0xC000, tdUndefined, 70000);
  try {
    data.SaveToGraphic(path.string());
    FAIL() << "no exception";
  } catch (const EVantorExifException& e) {
    EXPECT_NE(std::string(e.what()).find("Exif data too large for a JPEG file"), std::string::npos)
        << e.what();
  }
  EXPECT_EQ(ReadAll(path), original);

  TExifData xmp;
  ASSERT_TRUE(xmp.LoadFromGraphic(path.string()));
  xmp.SetXMPWritePolicy(xwAlwaysUpdate);
  // XMP that is too large has to fail in the same way, and also leaves the file byte for byte as
  // it was.
  xmp.SetTitle(std::string(70000, 't'));
  EXPECT_THROW(xmp.SaveToGraphic(path.string()), EVantorExifException);
  EXPECT_EQ(ReadAll(path), original);
}

// ---- PSD ----

std::string Block(uint16_t id, const std::string& data) {
  // A resource block: the signature, a big-endian ID, an empty name with its pad byte, a
  // big-endian 4-byte size, then the data padded to an even length. The size records the data's
  // length without the pad.
  std::string block = "8BIM";
  block.push_back(static_cast<char>(id >> 8));
  block.push_back(static_cast<char>(id & 0xFF));
  block += std::string(2, '\0');  // empty name and its pad byte
  std::string size(4, '\0');
  StoreLongWord(size.data(), TEndianness::BigEndian, static_cast<uint32_t>(data.size()));
  block += size + data;
  if (data.size() % 2) block.push_back('\0');
  return block;
}

std::string Psd(const std::string& resources) {
  std::string psd(kPSDSignature);
  psd += std::string("\0\3\0\0\0\2\0\0\0\2\0\x08\0\3", 14);  // 3 channels, 2 x 2, 8 bits, RGB
  psd += std::string(4, '\0');                               // no colour-mode data
  std::string size(4, '\0');
  StoreLongWord(size.data(), TEndianness::BigEndian, static_cast<uint32_t>(resources.size()));
  // The resource section's big-endian length precedes the resources. They are followed by a
  // zero-length section and the image data, which the save has to keep unchanged.
  return psd + size + resources + std::string(4, '\0') + std::string("\0\0pixeldata", 11);
}

TEST_F(ExifSaveGraphic, PsdResourcesAreRebuiltInOrder) {
  const std::string iptc = std::string("\x1C\x02\x05\0\x05Title", 10);
  const std::string resolution = Block(1005, std::string(16, 'r'));
  const std::string thumbnail = Block(1036, "thumbnail");
  // Loaded order: IPTC, resolution, Exif (1058), XMP (1060), thumbnail.
  const std::string original = Psd(Block(1028, iptc) + resolution + Block(1058, CameraBlock()) +
                                   Block(1060, kTwoSchemas) + thumbnail);
  const auto path = Write("picture.psd", original);

  TExifData data;
  ASSERT_TRUE(data.LoadFromGraphic(path.string()));
  data.SetXMPWritePolicy(xwAlwaysUpdate);
  data.SetCopyright("(c) Ann");
  data.SaveToGraphic(path.string());

  const std::string saved = ReadAll(path);
  TMemoryStream stream(saved);
  TAdobeResBlockParser parser(stream);
  std::vector<uint16_t> ids;
  std::vector<std::string> bodies;
  while (parser.MoveNext()) {
    ids.push_back(parser.Current()->TypeID());
    bodies.emplace_back(parser.Current()->Bytes());
  }
  // After the save, Exif and XMP come first, and the other blocks follow in their loaded order.
  // The IPTC body is kept exactly as loaded.
  EXPECT_EQ(ids, (std::vector<uint16_t>{1058, 1060, 1028, 1005, 1036}));
  EXPECT_EQ(bodies[2], iptc);
  EXPECT_TRUE(saved.ends_with(std::string(4, '\0') + std::string("\0\0pixeldata", 11)));

  TExifData reloaded;
  ASSERT_TRUE(reloaded.LoadFromGraphic(path.string()));
  EXPECT_EQ(reloaded.Copyright(), "(c) Ann");
  EXPECT_EQ(reloaded.CameraMake(), "Maker");
  ASSERT_NE(reloaded.XMPPacket().FindProperty(xsDublinCore, "rights"), nullptr);
}

TEST_F(ExifSaveGraphic, PsdWithResourcesThatDoNotReadIsLeftAlone) {
  // A block whose size runs past the section: rebuilding would lose what follows it.
  std::string broken = Block(1005, "abcd");
  // Byte 11 is the low byte of the block's size field, after the 4-byte signature, 2-byte ID and
  // 2-byte name. A size of 100 runs past the 34 bytes that are left.
  broken[11] = 100;
  const std::string original = Psd(Block(1036, "thumbnail") + broken + std::string(30, 'x'));
  const auto path = Write("broken.psd", original);
  TExifData data;
  data.SetCameraMake("Maker");
  // The damaged resources are reported before anything is written, so the file is left exactly as
  // it was.
  EXPECT_THROW(data.SaveToGraphic(path.string()), EInvalidPSDHeader);
  EXPECT_EQ(ReadAll(path), original);
}

// ---- TIFF ----

// Two pages of 4 x 2 grey pixels; the first has an Artist and a Make of its own.
std::string TwoPageTiff() {
  TiffBuilder b(TEndianness::SmallEndian);
  // Builds one page and appends its 8 pixel bytes right after the directory. The strip offset is
  // then patched to point at them.
  auto page = [&](const std::string& artist, const std::string& pixels) {
    std::vector<exiffixture::Entry> entries = {b.Short(kTagImageWidth, 4),
                                               b.Short(kTagImageLength, 2),
                                               b.Short(258, 8),
                                               b.Short(259, 1),
                                               b.Short(262, 1),
                                               b.Long(kTagStripOffsets, 0),
                                               b.Short(277, 1),
                                               b.Short(278, 2),
                                               b.Long(kTagStripByteCounts, 8),
                                               b.Ascii(tags::Artist, artist)};
    // Page one's Make goes in at index 5, which moves StripOffsets from index 5 to index 6.
    // strip_index follows that shift.
    if (artist == "Page one") entries.insert(entries.begin() + 5, b.Ascii(tags::Make, "Scanner"));
    const uint32_t offset = b.AddDirectory(entries);
    const int strip_index = artist == "Page one" ? 6 : 5;
    exiffixture::PatchPointer(b, offset, strip_index, b.size());
    b.Append(pixels);
  };
  page("Page one", "ABCDEFGH");
  page("Page two", "abcdefgh");
  return b.bytes();
}

TEST_F(ExifSaveGraphic, TiffTakesTheMainDirectoryValuesAndTheSubDirectories) {
  const auto path = Write("pages.tif", TwoPageTiff());
  // Exif data from a camera file: a maker note, an interoperability directory, GPS.
  const TiffBuilder b(TEndianness::SmallEndian);
  ExifBlock block;
  block.main = {b.Ascii(tags::Make, "Camera"), b.Short(tags::Orientation, 6)};
  block.details = {exiffixture::Rational(b, tags::FNumber, {{28, 10}}),
                   b.Undefined(kTagMakerNote, "MAKERNOTE-DATA-" + std::string(20, 'm'))};
  block.interop = {b.Ascii(tags::InteropIndex, "R98")};
  block.gps = {exiffixture::Rational(b, tags::GPSAltitude, {{120, 1}})};
  TExifData data;
  const std::string bytes = block.Build();
  TUserMemoryStream stream(bytes);
  data.LoadFromStream(stream);
  // Offset of the maker note in the camera block. In the TIFF, the note must land at this same
  // offset.
  const uint32_t note_offset = data.Section(esDetails).Find(kTagMakerNote)->OriginalDataOffset();
  data.SetAuthor("Ann");
  data.SetXMPWritePolicy(xwAlwaysUpdate);
  data.SetTitle("Title");
  data.SaveToGraphic(path.string());

  const std::string saved = ReadAll(path);
  TMemoryStream file(saved);
  const auto parser = TTiffParser::Create(file);
  const auto pages = parser->Directories();
  ASSERT_EQ(pages.size(), 2u);
  auto text = [&](const TFoundTiffDirectory& page, uint16_t id) {
    const TTiffTagInfo* entry = page.LookupTagInfo(id);
    return entry == nullptr ? std::string("<none>")
                            : DecodeAsciiTagText(parser->ReadTagData(*entry));
  };
  // The object's managed tags replace the file's: the author went to the Windows tag, so the
  // file's Artist is gone.
  EXPECT_EQ(text(*pages[0], tags::Artist), "<none>");
  EXPECT_NE(pages[0]->LookupTagInfo(kTagXPAuthor), nullptr);
  EXPECT_EQ(text(*pages[0], tags::Make), "Camera");
  EXPECT_EQ(text(*pages[1], tags::Artist), "Page two");  // other pages stay as they were
  EXPECT_NE(pages[0]->LookupTagInfo(kTagXMP), nullptr);
  EXPECT_EQ(pages[1]->LookupTagInfo(kTagXMP), nullptr);
  // The pixels.
  for (size_t i = 0; i < 2; ++i) {
    // The strips must still lead to each page's own pixels, even though page one's directory was
    // rewritten.
    const TTiffTagInfo* strips = pages[i]->LookupTagInfo(kTagStripOffsets);
    ASSERT_NE(strips, nullptr);
    const std::string offset = parser->ReadTagData(*strips);
    uint32_t value = 0;
    std::memcpy(&value, offset.data(), 4);
    EXPECT_EQ(saved.substr(value, 8), i == 0 ? "ABCDEFGH" : "abcdefgh");
  }
  // Exif, interoperability and GPS directories, and the maker note where it was.
  std::shared_ptr<TFoundTiffDirectory> exif, interop, gps;
  ASSERT_TRUE(pages[0]->OpenSubDirectory(kTagExifIFD, exif));
  ASSERT_TRUE(exif->OpenSubDirectory(kTagInteropIFD, interop));
  ASSERT_TRUE(pages[0]->OpenSubDirectory(kTagGPSIFD, gps));
  EXPECT_EQ(exif->LookupTagInfo(kTagMakerNote)->DataOffset, note_offset);
  EXPECT_EQ(saved.substr(note_offset, 15), "MAKERNOTE-DATA-");

  TExifData reloaded;
  ASSERT_TRUE(reloaded.LoadFromGraphic(path.string()));
  EXPECT_EQ(reloaded.Author(), "Ann");
  EXPECT_EQ(reloaded.Orientation(), toRightTop);
  EXPECT_EQ(reloaded.InteropTypeName(), "R98");
  EXPECT_EQ(reloaded.GPSAltitude(), TTiffLongWordFraction(120, 1));
  EXPECT_EQ(reloaded.FNumber(), TTiffLongWordFraction(28, 10));
  EXPECT_EQ(reloaded.Title(), "Title");
  ASSERT_NE(reloaded.XMPPacket().FindProperty(xsDublinCore, "title"), nullptr);

  // Orientation cleared and saved again: the file's tag goes too.
  reloaded.SetOrientation(toUndefined);
  reloaded.SaveToGraphic(path.string());
  TExifData again;
  ASSERT_TRUE(again.LoadFromGraphic(path.string()));
  EXPECT_EQ(again.Orientation(), toUndefined);
  EXPECT_EQ(again.Author(), "Ann");
}

// A "UNICODE" user comment from a big-endian camera file saved into a little-endian TIFF: its
// UTF-16 turns round with the file, and reads back.
TEST_F(ExifSaveGraphic, TiffOfTheOtherByteOrderGetsTheUserCommentInItsOrder) {
  const auto path = Write("pages.tif", TwoPageTiff());
  const TiffBuilder be(TEndianness::BigEndian);
  ExifBlock block;
  block.main = {be.Ascii(tags::Make, "Camera")};
  // A big-endian block with an ASCII user comment. SetComments replaces it, and the save writes it
  // into a little-endian TIFF.
  block.details = {be.Undefined(tags::UserComment, std::string("ASCII\0\0\0", 8) + "Old text")};
  TExifData data;
  const std::string bytes = block.Build(TEndianness::BigEndian);
  TUserMemoryStream stream(bytes);
  data.LoadFromStream(stream);
  data.SetComments("Caf\xC3\xA9");
  data.SaveToGraphic(path.string());

  const std::string saved = ReadAll(path);
  TMemoryStream file(saved);
  const auto parser = TTiffParser::Create(file);
  std::shared_ptr<TFoundTiffDirectory> exif;
  ASSERT_TRUE(parser->Directories()[0]->OpenSubDirectory(kTagExifIFD, exif));
  const TTiffTagInfo* comment = exif->LookupTagInfo(tags::UserComment);
  ASSERT_NE(comment, nullptr);
  // An 8-byte UNICODE header, then UTF-16 in the TIFF's little-endian order: C, a, f, and é as
  // 0xE9 0x00.
  EXPECT_EQ(parser->ReadTagData(*comment), std::string("UNICODE\0C\0a\0f\0\xE9\0", 16));

  TExifData reloaded;
  ASSERT_TRUE(reloaded.LoadFromGraphic(path.string()));
  // With the Windows comment removed, the check does not depend on that tag, so the text has to
  // come back from the user comment.
  reloaded.GetSection(esGeneral).Remove(kTagXPComment);
  EXPECT_EQ(reloaded.Comments(), "Caf\xC3\xA9");
}

}  // namespace
