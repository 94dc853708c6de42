/*
 * Checks the JPEG segment code on small JPEGs built in memory, not on files. Segment and the
 * constants supply marker segments and a minimal image tail, running from the quantization table
 * through the entropy-coded data to EOI. Walk lists what TJPEGHeaderParser yields for a marker
 * set, as marker and offset pairs. Replace runs ReplaceJPEGMetadata from a memory input into a
 * memory output and returns the result. The tests move from walking and its errors, through
 * recognising Exif, XMP and IPTC blocks, to writing segments and replacing metadata.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exif/jpeg_segments.h"
#include "exif/psd.h"

using namespace exif;

namespace {

// The length field counts its own two bytes plus the data, but not the marker. Segment(0xFE, "")
// gives FF FE 00 02.
std::string Segment(int marker, const std::string& data) {
  std::string s("\xFF", 1);
  s.push_back(static_cast<char>(marker));
  s.push_back(static_cast<char>((data.size() + 2) >> 8));
  s.push_back(static_cast<char>((data.size() + 2) & 0xFF));
  return s + data;
}

const std::string kSOI("\xFF\xD8", 2);
const std::string kEOI("\xFF\xD9", 2);
// The Exif signature, an 8-byte little-endian TIFF header pointing at offset 8, then six zero
// bytes. Those six bytes are an IFD with no entries and no next IFD.
const std::string kExifData = std::string("Exif\0\0II\x2A\0\x08\0\0\0\0\0\0\0\0\0", 20);
const std::string kXMPData =
    std::string(kXMPSignature) + "<?xpacket begin=\"\"?><x:xmpmeta/><?xpacket end=\"w\"?>";
const std::string kJFIF = std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14);
// Frame, scan header and a little entropy-coded data (with a stuffed FF 00).
const std::string kImage = Segment(0xDB, std::string(65, '\1')) +
                           Segment(0xC0, std::string("\x08\0\x10\0\x10\x01\x01\x11\0", 9)) +
                           Segment(0xDA, std::string("\x01\x01\0\0\x3F\0", 6)) +
                           std::string("\x12\xFF\x00\x34\xFF\xD0\x56", 7) + kEOI;

std::vector<std::pair<int, int64_t>> Walk(const std::string& jpeg, TJPEGMarkers markers) {
  TUserMemoryStream stream(jpeg);
  std::vector<std::pair<int, int64_t>> found;
  TJPEGHeaderParser walker(stream, markers);
  while (walker.MoveNext())
    found.emplace_back(walker.Current()->MarkerNum(), walker.Current()->Offset());
  return found;
}

std::string Replace(const std::string& jpeg, IStreamPersistEx* exif, IStreamPersistEx* xmp) {
  TUserMemoryStream in(jpeg);
  TMemoryStream out;
  ReplaceJPEGMetadata(in, out, exif, xmp);
  return out.Bytes();
}

TEST(JpegWalker, FillBytesBeforeAMarkerAreSkipped) {
  const std::string jpeg = kSOI + "\xFF\xFF" + Segment(0xE1, kExifData) + kImage;
  const auto found = Walk(jpeg, TJPEGMarkers::All());
  ASSERT_GE(found.size(), 4u);
  // After SOI come two FF fill bytes. The APP1 is reported at 4, not at 2 where the fill starts.
  EXPECT_EQ(found[0], std::make_pair(0xE1, int64_t{4})) << "offset of the FF right before E1";
  TUserMemoryStream stream(jpeg);
  TJPEGHeaderParser walker(stream, {jmAPP1});
  ASSERT_TRUE(walker.MoveNext());
  EXPECT_EQ(walker.Current()->Bytes(), kExifData);
  // 8 is the offset 4 plus two marker bytes and two length bytes. For the same reason, TotalSize
  // adds 4 to the data size.
  EXPECT_EQ(walker.Current()->DataOffset(), 8);
  EXPECT_EQ(walker.Current()->TotalSize(), static_cast<int64_t>(kExifData.size()) + 4);
  EXPECT_FALSE(walker.MoveNext());
}

TEST(JpegWalker, StopsAfterTheScanHeaderOrFindsTheEOI) {
  const std::string jpeg = kSOI + Segment(0xE0, kJFIF) + kImage + "trailer";
  const auto all = Walk(jpeg, TJPEGMarkers::All());
  std::vector<int> markers;
  for (auto& [m, offset] : all)
    markers.push_back(m);
  // SOS is reported, and then the entropy-coded data is skipped up to EOI. Neither the stuffed FF
  // 00 nor the restart marker FF D0 shows up as a segment.
  EXPECT_EQ(markers, (std::vector<int>{0xE0, 0xDB, 0xC0, 0xDA, 0xD9}));
  // The 7-byte "trailer" plus the 2-byte EOI put EOI at size - 9.
  EXPECT_EQ(all.back().second, static_cast<int64_t>(jpeg.size() - 9));

  TJPEGMarkers no_eoi = TJPEGMarkers::All();
  no_eoi.Exclude(jmEOI);
  EXPECT_EQ(Walk(jpeg, no_eoi).size(), 4u);
  // Only the EOI wanted: everything before is skipped.
  EXPECT_EQ(Walk(jpeg, {jmEOI}), (std::vector<std::pair<int, int64_t>>{{0xD9, all.back().second}}));

  TUserMemoryStream stream(jpeg);
  stream.SetPosition(0);
  // The size counts up to and including EOI (size - 7, without the trailer) and leaves the stream
  // position where it was. With no EOI, everything from the start counts.
  EXPECT_EQ(JPEGDataSize(stream), static_cast<int64_t>(jpeg.size() - 7));
  EXPECT_EQ(stream.Position(), 0);
  const std::string no_end = kSOI + Segment(0xDA, "ab") + "data";
  TUserMemoryStream open_ended(no_end);
  EXPECT_EQ(JPEGDataSize(open_ended), static_cast<int64_t>(no_end.size()));
}

TEST(JpegWalker, ErrorsAndDamage) {
  TUserMemoryStream not_jpeg(std::string_view("\x89PNG"));
  EXPECT_FALSE(CheckJPEGStart(not_jpeg));
  try {
    TJPEGHeaderParser walker(not_jpeg, TJPEGMarkers::All());
    FAIL();
  } catch (const EInvalidJPEGHeader& e) {
    EXPECT_STREQ(e.what(), "JPEG header is not valid");
  }
  TUserMemoryStream one_byte(std::string_view("\xFF"));
  // A lone FF cannot hold the two SOI bytes, so the failure is a read error, not an invalid
  // header.
  EXPECT_THROW(TJPEGHeaderParser(one_byte, TJPEGMarkers::All()), EReadError);

  // A wanted segment whose data is cut short is an error; an unwanted one ends the walk.
  const std::string cut = kSOI + Segment(0xE1, kExifData).substr(0, 10);
  // The cut keeps the marker, the length and only 6 of the 20 data bytes.
  EXPECT_THROW(Walk(cut, {jmAPP1}), EReadError);
  EXPECT_TRUE(Walk(cut, {jmAPP2}).empty());
  // A length that cannot be read.
  EXPECT_THROW(Walk(kSOI + "\xFF\xE1\x01", {jmAPP2}), EReadError);
  // A length below 2 ends the walk instead of going backwards.
  EXPECT_TRUE(
      Walk(kSOI + std::string("\xFF\xE1\x00\x01", 4) + Segment(0xE1, "x"), {jmAPP1}).empty());
}

TEST(JpegBlocks, ExifXmpAndIptcTests) {
  const TUserJPEGSegment exif(jmAPP1, kExifData);
  EXPECT_TRUE(exif.IsExifBlock());
  EXPECT_FALSE(exif.IsXMPBlock());
  // Without the "Exif\0\0" prefix, the TIFF header alone still counts. Only APP1 qualifies unless
  // false lifts the marker check.
  EXPECT_TRUE(TUserJPEGSegment(jmAPP1, kExifData.substr(6)).IsExifBlock()) << "prefix optional";
  EXPECT_FALSE(TUserJPEGSegment(jmAPP2, kExifData).IsExifBlock());
  EXPECT_TRUE(TUserJPEGSegment(jmAPP2, kExifData).IsExifBlock(false));
  EXPECT_FALSE(TUserJPEGSegment(jmAPP1, "Exif\0\0II").IsExifBlock()) << "too short";
  EXPECT_TRUE(HasExifHeader(std::string("MM\0\x2A\0\0\0\x08", 8)));

  EXPECT_TRUE(TUserJPEGSegment(jmAPP1, kXMPData).IsXMPBlock());
  EXPECT_TRUE(HasXMPHeader("<?xpacket begin=\"\" id=\"x\"?>"));
  // The signature makes the segment the file's XMP, with or without the wrapper, in any encoding;
  // without the signature (TIFF and PSD containers) the text decides.
  EXPECT_TRUE(TUserJPEGSegment(
                  jmAPP1, std::string(kXMPSignature) + "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>")
                  .IsXMPBlock());
  EXPECT_TRUE(TUserJPEGSegment(jmAPP1, std::string(kXMPSignature) + "garbage").IsXMPBlock());
  EXPECT_FALSE(TUserJPEGSegment(jmAPP1, std::string("http://ns.adobe.com/xmp/extension/\0", 35) +
                                            std::string(40, 'A'))
                   .IsXMPBlock())
      << "an extended-XMP segment is not the packet";
  // Splits each UTF-16 unit into two bytes, giving the little- and big-endian forms of the
  // wrapper. The cases below add each form both with and without its byte-order mark.
  const std::u16string wrapper = u"<?xpacket begin=\"\ufeff\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>";
  std::string le, be;
  for (char16_t c : wrapper) {
    le += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    be += {static_cast<char>(c >> 8), static_cast<char>(c & 0xFF)};
  }
  struct Case {
    std::string data;
    bool xmp;
  };
  for (const Case& c : std::vector<Case>{
           {"<?xpacket begin=\"\" id=\"x\"?>", true},
           {"\n  <x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF/></x:xmpmeta>", true},
           {"<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/>", true},
           {"\xEF\xBB\xBF<?xpacket begin=\"\" id=\"x\"?>", true},
           {le, true},
           {"\xFF\xFE" + le, true},
           {be, true},
           {"\xFE\xFF" + be, true},
           {"<html><body>not a packet</body></html>", false},
           {std::string(40, '\0'), false},
       }) {
    EXPECT_EQ(HasXMPHeader(c.data), c.xmp) << c.data;
  }

  // A 2:0 dataset with two data bytes, the start IsIPTCBlock looks for. WriteAdobeBlocksSegment
  // writes a whole APP13, so substr(4) drops the marker and length. 14 is the length of the
  // "Photoshop 3.0" signature with its terminating zero.
  const std::string iptc = std::string("\x1C\x02\x00\x00\x02\x00\x04", 7);
  TAdobeBlocks blocks = {std::make_shared<TAdobeBlock>("8BIM", 1061, "", std::string(16, '\0')),
                         std::make_shared<TAdobeBlock>("8BIM", kAdobeIPTCBlockID, "", iptc)};
  TMemoryStream app13;
  WriteAdobeBlocksSegment(app13, blocks);
  const TUserJPEGSegment photoshop(jmAPP13, app13.Bytes().substr(4));
  EXPECT_EQ(photoshop.AdobeHeaderSize(), 14);
  EXPECT_TRUE(photoshop.IsIPTCBlock());
  EXPECT_FALSE(TUserJPEGSegment(jmAPP1, app13.Bytes().substr(4)).IsIPTCBlock());

  // Same resource type, different content: IsIPTCBlock looks inside the IPTC resource, not just at
  // its type.
  blocks[1] = std::make_shared<TAdobeBlock>("8BIM", kAdobeIPTCBlockID, "", "not iptc");
  app13.Clear();
  WriteAdobeBlocksSegment(app13, blocks);
  EXPECT_FALSE(TUserJPEGSegment(jmAPP13, app13.Bytes().substr(4)).IsIPTCBlock());

  // Only the signature is swapped, leaving the resources after it as they were. The header size
  // follows the signature's length.
  const std::string old_style = std::string(kAdobePhotoshop25Signature) +
                                app13.Bytes().substr(4 + kPhotoshopSignature.size());
  EXPECT_EQ(TUserJPEGSegment(jmAPP13, old_style).AdobeHeaderSize(), 19);

  // Extended dataset sizes: the signed forms and the IPTC-IIM form.
  EXPECT_TRUE(HasIPTCHeader(std::string("\x1C\x01\x5A\xFF\xFC\0\0\0\x10", 9)));
  EXPECT_TRUE(HasIPTCHeader(std::string("\x1C\x01\x5A\x80\x04\0\0\0\x10", 9)));
  EXPECT_FALSE(HasIPTCHeader(std::string("\x1C\x01\x5A\xFF\xFC\0", 6))) << "size bytes missing";
  // Of the extended sizes shown, only FF FC and 80 04, each with four size bytes after it, make a
  // valid start.
  EXPECT_FALSE(HasIPTCHeader(std::string("\x1C\x01\x5A\xFF\xF0\0\0\0\x10", 9)));
  EXPECT_FALSE(HasIPTCHeader(std::string("\x1C\x0A\x5A\x00\x04", 5))) << "record 10";
}

TEST(JpegWriting, EmitSegmentLengthsAndLimit) {
  TMemoryStream out;
  // An empty segment still carries the length 2. The 65533-byte data is the largest allowed,
  // because it fills the length field to FF FF.
  EmitSegment(out, jmCOM, "");
  EXPECT_EQ(out.Bytes(), std::string("\xFF\xFE\x00\x02", 4));
  out.Clear();
  EmitSegment(out, jmAPP1, std::string(65533, 'x'));
  EXPECT_EQ(out.Bytes().substr(0, 4), std::string("\xFF\xE1\xFF\xFF", 4));
  out.Clear();
  try {
    EmitSegment(out, jmAPP1, std::string(65534, 'x'));
    FAIL();
  } catch (const EVantorExifException& e) {
    EXPECT_STREQ(e.what(), "Metadata segment too large");
  }
  // The size check comes before any write, so a refused segment leaves the stream untouched.
  EXPECT_EQ(out.Size(), 0) << "nothing written";
}

TEST(JpegReplace, OnlyTheFirstExifSegmentIsReplaced) {
  const std::string second_exif = kExifData + "second";
  const std::string jpeg = kSOI + Segment(0xE1, kExifData) + Segment(0xE1, second_exif) + kImage;
  TBytesPersist exif(std::string("MM\0\x2A\0\0\0\x08\0\0\0\0\0\0", 14));
  const std::string out = Replace(jpeg, &exif, nullptr);
  // The new TIFF data gets the six-byte Exif prefix and takes the first Exif segment's place. The
  // second Exif segment is kept as it was.
  EXPECT_EQ(out, kSOI + Segment(0xE1, "Exif" + std::string(2, '\0') + exif.Bytes()) +
                     Segment(0xE1, second_exif) + kImage);
}

TEST(JpegReplace, NewSegmentsGoAfterSoiAndApp0InFixedOrder) {
  // No APP1 at all.
  const std::string plain = kSOI + Segment(0xE0, kJFIF) + Segment(0xE2, "icc") + kImage;
  TBytesPersist exif(std::string("II\x2A\0\x08\0\0\0\0\0\0\0\0\0", 14));
  TBytesPersist xmp("<?xpacket begin=\"\"?><x/>");
  // The fixed order is SOI, the JFIF APP0, Exif, then XMP. Other segments follow in their input
  // order.
  EXPECT_EQ(
      Replace(plain, &exif, &xmp),
      kSOI + Segment(0xE0, kJFIF) + Segment(0xE1, std::string(kExifSignature) + exif.Bytes()) +
          Segment(0xE1, std::string(kXMPSignature) + xmp.Bytes()) + Segment(0xE2, "icc") + kImage);

  // A JFIF APP0 after the Exif and XMP segments moves to the front; XMP before Exif in the input
  // comes after it in the output; the rest keeps its order.
  const std::string mixed = kSOI + Segment(0xE1, kXMPData) + Segment(0xED, "ps") +
                            Segment(0xE1, kExifData) + Segment(0xE0, kJFIF) + kImage;
  // Null sources keep the existing Exif and XMP, but they are still moved into the fixed order.
  EXPECT_EQ(Replace(mixed, nullptr, nullptr),
            kSOI + Segment(0xE0, kJFIF) + Segment(0xE1, kExifData) + Segment(0xE1, kXMPData) +
                Segment(0xED, "ps") + kImage);
}

TEST(JpegReplace, EmptySourcesRemoveAndUnrecognisedXmpStays) {
  // An extended-XMP segment belongs to the packet but is not it: it stays as it is.
  const std::string not_xmp =
      std::string("http://ns.adobe.com/xmp/extension/\0", 35) + std::string(40, 'A');
  const std::string jpeg =
      kSOI + Segment(0xE1, kExifData) + Segment(0xE1, not_xmp) + Segment(0xE1, kXMPData) + kImage;
  TBytesPersist empty;
  // An empty source removes its segment entirely, rather than writing one with empty data.
  EXPECT_EQ(Replace(jpeg, &empty, &empty), kSOI + Segment(0xE1, not_xmp) + kImage);

  // A segment given as the source is written unchanged.
  TUserJPEGSegment segment(jmAPP1, kExifData + "x");
  // A TUserJPEGSegment source is written as its own data, with no second signature added. Even
  // here the XMP moves ahead of the extended-XMP segment.
  EXPECT_EQ(Replace(jpeg, &segment, nullptr), kSOI + Segment(0xE1, kExifData + "x") +
                                                  Segment(0xE1, kXMPData) + Segment(0xE1, not_xmp) +
                                                  kImage);
}

TEST(JpegReplace, FillBytesGoWithTheSegmentTheyPrecede) {
  // The bytes after the XMP segment are no marker: the walk ends there. Fill bytes left behind
  // when the segment moves would make "FE 00 05" a comment segment of the output.
  const std::string tail = std::string("\xFE\0\x05", 3) + "abc";
  const std::string jpeg =
      kSOI + Segment(0xE1, kExifData) + "\xFF\xFF" + Segment(0xE1, kXMPData) + tail;
  const std::string out = Replace(jpeg, nullptr, nullptr);
  // The output holds no fill bytes at all. Walking it finds just the two APP1 segments, so the
  // tail's FE is not taken as a marker.
  EXPECT_EQ(out, kSOI + Segment(0xE1, kExifData) + Segment(0xE1, kXMPData) + tail);
  EXPECT_EQ(Walk(out, TJPEGMarkers::All()).size(), 2u);
}

TEST(JpegReplace, RefusesNonJpegAndOversizedBlocks) {
  TUserMemoryStream png(std::string_view("\x89PNG\r\n"));
  TMemoryStream out;
  EXPECT_THROW(ReplaceJPEGMetadata(png, out, nullptr, nullptr), EInvalidJPEGHeader);
  const std::string jpeg = kSOI + kImage;
  // 65529 bytes plus the 6-byte Exif signature is 65535, two more than a segment's data can hold.
  // The largest allowed is 65527, which becomes 65533 bytes of data plus 4 bytes of marker and
  // length.
  TBytesPersist huge(std::string(65534 - 6 + 1, 'x'));
  EXPECT_THROW(Replace(jpeg, &huge, nullptr), EVantorExifException);
  TBytesPersist largest(std::string(65533 - 6, 'x'));
  EXPECT_EQ(Replace(jpeg, &largest, nullptr).size(), jpeg.size() + 65533 + 4);
}

TEST(JpegReplace, OutputIsCutAtItsEnd) {
  const std::string jpeg = kSOI + Segment(0xE1, kExifData) + kImage;
  TUserMemoryStream in(jpeg);
  // The output stream starts with 100000 bytes. Afterwards it holds only what was written, so
  // anything left past the new end is cut. The empty source removes the Exif segment.
  TMemoryStream out(std::string(100000, 'z'));
  TBytesPersist empty;
  ReplaceJPEGMetadata(in, out, &empty, nullptr);
  EXPECT_EQ(out.Bytes(), kSOI + kImage);
}

}  // namespace
