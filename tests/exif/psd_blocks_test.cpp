/*
 * Tests the Photoshop resource blocks and the PSD head that holds them. Each block is written as a
 * 4-byte signature, a big-endian 2-byte type, a length-prefixed name padded to even length, a
 * 4-byte data size and the data padded to even length. TAdobeBlock is checked for that layout,
 * reading it back and its type predicates. ReadAdobeBlocks is checked for stopping quietly at
 * damage or at a given end. TAdobeResBlockParser is checked for reading the header and section
 * offsets and then listing blocks through MoveNext and Current. WritePSDHeader with
 * WritePSDResourceSection must rebuild the original bytes, here and against a corpus compared with
 * exiftool.
 */
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exif/psd.h"
#include "tests/support/testdata.h"

using namespace exif;
namespace fs = std::filesystem;

namespace {

// Serializes one block into a fresh memory stream and hands back its bytes.
std::string Written(const TAdobeBlock& block) {
  TMemoryStream out;
  block.WriteTo(out);
  return out.TakeBytes();
}

TEST(AdobeBlocks, PadsNameAndDataToEvenLengths) {
  struct Case {
    std::string name;
    std::string data;
    std::string expected;
  } cases[] = {
      // Empty name: the length byte and one pad byte; odd data: one pad byte after it.
      {"", "abc",
       std::string("8BIM\x04\x04\0\0\0\0\0\x03"
                   "abc\0",
                   16)},
      // A 1-byte name makes length byte + name even: no pad.
      {"n", "ab",
       std::string("8BIM\x04\x04\x01n\0\0\0\x02"
                   "ab",
                   14)},
      {"nm", "", std::string("8BIM\x04\x04\x02nm\0\0\0\0\0", 14)},
  };
  for (const auto& c : cases) {
    // Type 1028, the IPTC resource, which is why the type bytes in every expected string are 04
    // 04.
    TAdobeBlock block("8BIM", kAdobeIPTCBlockID, c.name, c.data);
    EXPECT_EQ(Written(block), c.expected);
    // TotalSize must predict the written length: 16 = 4 + 2 + 2 + 4 + 3 + 1 in the first case, 14
    // = 4 + 2 + 4 (length byte, "nm", pad) + 4 + 0 in the third.
    EXPECT_EQ(block.TotalSize(), static_cast<int64_t>(c.expected.size()));
    TUserMemoryStream in(c.expected);
    auto read = TAdobeBlock::Read(in);
    ASSERT_TRUE(read->LoadedCleanly());
    EXPECT_EQ(read->Name(), c.name);
    EXPECT_EQ(read->Bytes(), c.data);
    // The reader must consume the padding too, ending exactly at the end of the input.
    EXPECT_EQ(in.Position(), in.Size());
  }
  // A signature shorter than four bytes is filled out with spaces.
  EXPECT_EQ(TAdobeBlock("8B", 1, "", "").Signature(), "8B  ");
  EXPECT_TRUE(TAdobeBlock("8BIM", 1058, "", "").IsExifBlock());
  EXPECT_TRUE(TAdobeBlock("8BIM", 1060, "", "").IsXMPBlock());
  EXPECT_TRUE(TAdobeBlock("8BIM", 1028, "", "").IsIPTCBlock());
  // Names longer than 255 bytes are cut on writing.
  TAdobeBlock long_name("8BIM", 1, std::string(300, 'x'), "");
  EXPECT_EQ(Written(long_name).size(), static_cast<size_t>(long_name.TotalSize()));
  // 266 bytes: the length byte plus 255 name bytes is already even, so no pad byte follows.
  EXPECT_EQ(long_name.TotalSize(), 4 + 2 + 1 + 255 + 4);
}

TEST(AdobeBlocks, DamageEndsTheEnumerationSilently) {
  const std::string good = Written(TAdobeBlock("8BIM", 1000, "", std::string(20, 'g')));
  std::string bogus_size("8BIM\x04\x04\0\0\x7F\xFF\xFF\xFF", 12);  // 2 GB of data announced
  bogus_size += std::string(20, 'x');
  // The size bytes read as a signed 32-bit value give a negative data size.
  std::string negative("8BIM\x04\x04\0\0\xFF\xFF\xFF\xF0", 12);
  negative += std::string(20, 'x');
  for (const std::string& damaged : {bogus_size, negative}) {
    const std::string bytes = good + damaged + good;
    TUserMemoryStream stream(bytes);
    const TAdobeBlocks blocks = ReadAdobeBlocks(stream);
    // Enumeration stops at the damaged block, so the good block after it is lost too; only the
    // first is returned.
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0]->TypeID(), 1000);
  }
  // Blocks end 12 bytes before the end; a block is not read past the given end.
  const std::string two = good + good;
  TUserMemoryStream stream(two);
  // With the end one byte short, the second block no longer fits and is skipped.
  EXPECT_EQ(ReadAdobeBlocks(stream, static_cast<int64_t>(two.size() - 1)).size(), 1u);
  stream.SetPosition(0);
  EXPECT_EQ(ReadAdobeBlocks(stream).size(), 2u);
  const std::string padded = good + std::string(12, '\0');
  TUserMemoryStream tail(padded);
  // Twelve trailing zero bytes give no second block.
  EXPECT_EQ(ReadAdobeBlocks(tail).size(), 1u);
}

// The head up to the resource section length; the colour-mode data is written only when asked.
std::string PsdHead(int32_t palette, int32_t resources, bool write_palette = true) {
  TMemoryStream s;
  s.WriteBytes(kPSDSignature);
  WriteWord(s, TEndianness::BigEndian, 3);
  WriteLongWord(s, TEndianness::BigEndian, 20);
  WriteLongWord(s, TEndianness::BigEndian, 10);
  WriteWord(s, TEndianness::BigEndian, 8);
  WriteWord(s, TEndianness::BigEndian, cmRGB);
  WriteLongInt(s, TEndianness::BigEndian, palette);
  // Leaving out the palette bytes while announcing their length yields a truncated file.
  if (palette > 0 && write_palette) s.WriteBytes(std::string(static_cast<size_t>(palette), 'p'));
  WriteLongInt(s, TEndianness::BigEndian, resources);
  return s.TakeBytes();
}

TEST(PsdHeader, ReadsHeadSectionsAndBlocks) {
  const std::string blocks = Written(TAdobeBlock("8BIM", 1058, "", "exif")) +
                             Written(TAdobeBlock("8BIM", 1060, "x", "xmp"));
  const std::string file = PsdHead(6, static_cast<int32_t>(blocks.size())) + blocks +
                           std::string("\0\0\0\x08layers..", 12) + "image";
  TUserMemoryStream stream(file);
  TAdobeResBlockParser parser(stream);
  const TPSDInfo& info = parser.Info();
  EXPECT_EQ(info.Header.Width, 10u);
  EXPECT_EQ(info.Header.Height, 20u);
  EXPECT_EQ(info.Header.Channels, 3);
  EXPECT_EQ(info.Header.Depth, 8);
  EXPECT_EQ(info.Header.ColorMode, cmRGB);
  EXPECT_EQ(info.Header.PaletteData, "pppppp");
  // 36 = 26 header bytes + 4 for the palette length + 6 palette bytes, where the resource section
  // length begins.
  EXPECT_EQ(info.ResourceSectionOffset, 26 + 4 + 6);
  // The section size counts its own 4-byte length field along with the blocks.
  EXPECT_EQ(info.ResourceSectionSize, static_cast<int64_t>(blocks.size() + 4));
  EXPECT_EQ(info.LayersSectionOffset, info.ResourceSectionOffset + info.ResourceSectionSize);
  // 12 = the 4-byte length field plus the 8 bytes it announces.
  EXPECT_EQ(info.LayersSectionSize, 12);
  std::vector<int> types;
  while (parser.MoveNext())
    types.push_back(parser.Current()->TypeID());
  EXPECT_EQ(types, (std::vector<int>{1058, 1060}));

  TMemoryStream out;
  WritePSDHeader(out, info.Header);
  WritePSDResourceSection(out, {std::make_shared<TAdobeBlock>("8BIM", 1058, "", "exif"),
                                std::make_shared<TAdobeBlock>("8BIM", 1060, "x", "xmp")});
  // Header and blocks written again must equal the file up to the layers section.
  EXPECT_EQ(out.Bytes(), file.substr(0, static_cast<size_t>(info.LayersSectionOffset)));
}

TEST(PsdHeader, RejectsWhatIsNotAPsd) {
  auto expect_invalid = [](const std::string& bytes) {
    TUserMemoryStream stream(bytes);
    try {
      TAdobeResBlockParser parser(stream);
      FAIL();
    } catch (const EInvalidPSDHeader& e) {
      EXPECT_STREQ(e.what(), "Photoshop (PSD) file header is not valid");
    }
  };
  std::string version2 = PsdHead(0, 0);
  // Index 5 is the low byte of the version word.
  version2[5] = 2;  // PSB
  expect_invalid(version2);
  expect_invalid("GIF89a");
  // A negative palette length and, on the next line, a negative resource section length are both
  // header errors.
  expect_invalid(PsdHead(-1, 0));
  expect_invalid(PsdHead(0, -5));
  const std::string cut = PsdHead(0, 0).substr(0, 20);
  TUserMemoryStream stream(cut);
  // A head cut at 20 bytes fails on reading, as a read error rather than a header error.
  EXPECT_THROW(TAdobeResBlockParser parser(stream), EReadError);
  const std::string announced = PsdHead(1 << 30, 0, false);
  TUserMemoryStream big_palette(announced);
  // A palette length of 1 GiB with no bytes behind it also fails as a read error.
  EXPECT_THROW(TAdobeResBlockParser parser(big_palette), EReadError);
}

// "  - Tag 0x0422 (378 bytes...)" lines: the image resources exiftool lists, in file order.
std::vector<std::pair<int, int64_t>> ExiftoolResources(const fs::path& file) {
  std::string out;
  // Runs exiftool verbosely with -m and drops its stderr; only the listed resource lines are
  // parsed.
  testsupport::RunCommand(
      "exiftool -v3 -m " + testsupport::ShellQuote(file.string()) + " 2>/dev/null", &out);
  // Captures the tag as four lowercase hex digits and the decimal byte count.
  static const std::regex kResource(R"(^  - Tag 0x([0-9a-f]{4}) \((\d+) bytes)");
  std::vector<std::pair<int, int64_t>> resources;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (std::regex_search(line, m, kResource))
      resources.emplace_back(std::stoi(m[1], nullptr, 16), std::stoll(m[2]));
  }
  return resources;
}

TEST(PsdCorpus, ResourcesMatchExiftoolAndRewriteByteForByte) {
  REQUIRE_TESTDATA();
  REQUIRE_TOOL("exiftool");
  auto files = testsupport::CorpusFiles("psd", {".psd"});
  // Damaged PSDs join the corpus, so the parser must cope with them without throwing.
  for (auto& f : testsupport::CorpusFiles("damaged", {".psd"}))
    files.push_back(f);
  ASSERT_GE(files.size(), 4u);
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    const auto bytes = testsupport::ReadFileBytes(file);
    const std::string original(bytes.begin(), bytes.end());
    TUserMemoryStream stream(original);
    TAdobeResBlockParser parser(stream);
    TAdobeBlocks blocks;
    std::vector<std::pair<int, int64_t>> ours;
    while (parser.MoveNext()) {
      blocks.push_back(parser.Current());
      ours.emplace_back(parser.Current()->TypeID(),
                        static_cast<int64_t>(parser.Current()->Bytes().size()));
    }
    const auto theirs = ExiftoolResources(file);
    // For this file exiftool may list more blocks than the parser, but the parser's list must be a
    // prefix of exiftool's.
    if (file.filename() == "exiv2-issue_855_poc.psd") {
      // A block announces far more data than the file holds: both stop before it.
      ASSERT_LE(ours.size(), theirs.size());
      EXPECT_TRUE(std::equal(ours.begin(), ours.end(), theirs.begin()));
      continue;
    }
    EXPECT_EQ(ours, theirs);

    // Head, resource section from the blocks, and the rest: the same file again.
    const TPSDInfo& info = parser.Info();
    TMemoryStream out;
    WritePSDHeader(out, info.Header);
    WritePSDResourceSection(out, blocks);
    out.WriteBytes(
        std::string_view(original).substr(static_cast<size_t>(info.LayersSectionOffset)));
    // Any difference in padding, sizes or block order would break the byte-for-byte equality.
    EXPECT_TRUE(out.Bytes() == original) << "rewritten PSD differs";
  }
}

}  // namespace
