// TIPTCData: lazy reading of IPTC-IIM datasets and saving them unchanged as the data of a
// Photoshop resource block.
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exif/iptc.h"
#include "tests/support/testdata.h"

namespace exif {
namespace {

namespace fs = std::filesystem;

// Builds one IPTC-IIM dataset in the short form: the tag marker 0x1C, record, dataset number, a
// two-byte big-endian length, then the data. DataSet(2, 25, "sea") gives 1C 02 19 00 03 "sea".
// Only the low 16 bits of the size are written, so the long dataset below is written by hand in an
// extended form instead.
std::string DataSet(int record, int dataset, const std::string& data) {
  std::string out = {'\x1C', static_cast<char>(record), static_cast<char>(dataset),
                     static_cast<char>(data.size() >> 8), static_cast<char>(data.size() & 0xFF)};
  return out + data;
}

// Each int becomes one byte, so damaged headers can be spelled out byte by byte.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes)
    out += static_cast<char>(b);
  return out;
}

// Writes the low `bytes` bytes of value, most significant first: BigEndian(3, 4) gives 00 00 00
// 03.
std::string BigEndian(uint64_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i)
    out += static_cast<char>(value >> (8 * i) & 0xFF);
  return out;
}

TEST(IPTCData, ReadsDataSetsAndSavesThemUnchanged) {
  const std::string long_text(70000, 'x');
  // Eight datasets: 1:90 (ESC % G, the character-set dataset that UTF8Encoded checks), 2:0, two
  // 2:25 keywords, the unknown 7:10, then three extended sizes. FF FC and FF FF are the signed
  // forms -4 and -1, which give the count of size bytes that follow. 80 04 is the IIM form, whose
  // high bit marks an extended size and whose low bits give four size bytes. The three zero bytes
  // after the last dataset are padding.
  const std::string data = DataSet(1, 90, "\x1B%G") + DataSet(2, 0, std::string("\0\4", 2)) +
                           DataSet(2, 25, "sea") + DataSet(2, 25, "sun") +
                           DataSet(7, 10, "\x01\x02") +  // a record nobody here knows
                           "\x1C\x02\x78\xFF\xFC" + BigEndian(3, 4) + "cap" +  // -4: 32-bit size
                           "\x1C\x02\x74\x80\x04" + BigEndian(long_text.size(), 4) + long_text +
                           "\x1C\x02\x50\xFF\xFF" + BigEndian(2, 1) + "by" +  // -1: 8-bit size
                           std::string(3, '\0');                              // padding
  TIPTCData iptc;
  // SaveToBytes and Empty are checked before anything forces a parse, then again after Count and
  // the lookups. Both give the same answer each time, so parsing leaves the saved bytes unchanged,
  // padding included.
  iptc.SetDataToLazyLoad(data);
  EXPECT_FALSE(iptc.Empty());
  EXPECT_EQ(iptc.SaveToBytes(), data);

  // Index 0 is 1:90 and index 1 is 2:0, so the keywords start at index 2. The padding adds no
  // dataset.
  ASSERT_EQ(iptc.Count(), 8);
  EXPECT_EQ(iptc.Tags(2), (TIPTCTag{2, 25, "sea"}));
  EXPECT_EQ(iptc.Tags(3), (TIPTCTag{2, 25, "sun"}));
  EXPECT_EQ(iptc.Tags(4), (TIPTCTag{7, 10, "\x01\x02"}));
  EXPECT_EQ(iptc.Tags(5), (TIPTCTag{2, 120, "cap"}));
  EXPECT_EQ(iptc.Tags(6), (TIPTCTag{2, 116, long_text}));
  EXPECT_EQ(iptc.Tags(7), (TIPTCTag{2, 80, "by"}));
  ASSERT_NE(iptc.Find(2, 120), nullptr);
  EXPECT_EQ(iptc.Find(2, 120)->Data, "cap");
  // Record 3 never occurs, so Find returns null.
  EXPECT_EQ(iptc.Find(3, 1), nullptr);
  EXPECT_TRUE(iptc.UTF8Encoded());
  EXPECT_TRUE(iptc.LoadedCleanly());
  EXPECT_FALSE(iptc.Empty());
  EXPECT_EQ(iptc.SaveToBytes(), data);
}

TEST(IPTCData, StopsAtDamageAndKeepsTheBytes) {
  struct Case {
    std::string name;
    std::string data;
    int count;
  };
  const std::string good = DataSet(2, 25, "sea");
  // count is how many datasets parse before the damage. In "record 10" the bad dataset comes
  // first, so even the good one after it is not read. The 80 05 case asks for five size bytes and
  // is refused. No case holds a 1:90 dataset, which is why UTF8Encoded is false for each.
  const Case cases[] = {
      {"size past the end", good + Bytes({0x1C, 2, 25, 0, 16}) + "short", 1},
      {"unknown extended size", good + Bytes({0x1C, 2, 25, 0xFF, 0xFD}) + "xx", 1},
      {"standard extended size of 5 bytes",
       good + Bytes({0x1C, 2, 25, 0x80, 5, 0, 0, 0, 0, 1, 'x'}), 1},
      {"extended size cut off", good + Bytes({0x1C, 2, 25, 0xFF, 0xFC, 0, 0}), 1},
      {"record 0", good + Bytes({0x1C, 0, 25, 0, 1, 'x'}), 1},
      {"record 10", Bytes({0x1C, 10, 25, 0, 1, 'x'}) + good, 0},
      {"header cut off", good + Bytes({0x1C, 2}), 1},
      {"not IPTC", "plain text", 0},
  };
  for (const Case& c : cases) {
    TIPTCData iptc;
    iptc.LoadFromBytes(c.data);
    EXPECT_EQ(iptc.Count(), c.count) << c.name;
    EXPECT_FALSE(iptc.LoadedCleanly()) << c.name;
    EXPECT_EQ(iptc.SaveToBytes(), c.data) << c.name;
    EXPECT_FALSE(iptc.UTF8Encoded()) << c.name;
  }
}

TEST(IPTCData, EmptyAndCleared) {
  TIPTCData iptc;
  EXPECT_TRUE(iptc.Empty());
  EXPECT_EQ(iptc.SaveToBytes(), "");
  iptc.SetDataToLazyLoad(std::string(4, '\0'));
  // While the data is still unparsed, Empty is false even for padding alone. Count forces the
  // parse, finds no dataset, and Empty then turns true.
  EXPECT_FALSE(iptc.Empty());
  EXPECT_EQ(iptc.Count(), 0);
  EXPECT_TRUE(iptc.Empty());  // only padding
  iptc.SetDataToLazyLoad(DataSet(2, 25, "a"));
  // Clear drops the unparsed bytes as well, so nothing is saved.
  iptc.Clear();
  EXPECT_TRUE(iptc.Empty());
  EXPECT_EQ(iptc.SaveToBytes(), "");
}

// The data of the first IPTC resource (type 1028) of the first Photoshop APP13 segment.
std::optional<std::string> FirstIPTCResource(const std::vector<unsigned char>& bytes) {
  // Walks the marker segments after SOI. Each length counts its own two bytes but not the marker.
  // The walk stops at SOS (DA), at a length below 2, or at a segment running past the end. Only
  // the first APP13 carrying the Photoshop signature is searched; later ones are never looked at.
  const std::string data(bytes.begin(), bytes.end());
  const std::string photoshop("Photoshop 3.0\0", 14);
  if (data.compare(0, 2, "\xFF\xD8") != 0) return std::nullopt;
  size_t pos = 2;
  while (pos + 4 <= data.size() && static_cast<unsigned char>(data[pos]) == 0xFF) {
    const unsigned marker = static_cast<unsigned char>(data[pos + 1]);
    const size_t length =
        static_cast<unsigned char>(data[pos + 2]) << 8 | static_cast<unsigned char>(data[pos + 3]);
    if (marker == 0xDA || length < 2 || pos + 2 + length > data.size()) break;
    const std::string segment = data.substr(pos + 4, length - 2);
    if (marker == 0xED && segment.starts_with(photoshop)) {
      size_t at = photoshop.size();
      while (at + 12 <= segment.size() && segment.compare(at, 4, "8BIM") == 0) {
        const unsigned type = static_cast<unsigned char>(segment[at + 4]) << 8 |
                              static_cast<unsigned char>(segment[at + 5]);
        const size_t name = static_cast<unsigned char>(segment[at + 6]);
        // The resource name is a Pascal string: a length byte, then the name, padded so that both
        // together are even. Name length 0 puts the size at at+8, and length 3 puts it at at+10.
        const size_t size_at = at + 7 + name + (name % 2 == 0 ? 1 : 0);
        if (size_at + 4 > segment.size()) break;
        size_t size = 0;
        for (int i = 0; i < 4; ++i)
          size = size << 8 | static_cast<unsigned char>(segment[size_at + i]);
        if (size_at + 4 + size > segment.size()) break;
        if (type == 1028) return segment.substr(size_at + 4, size);
        // Resource data is padded to an even length, so a 5-byte resource is followed by the next
        // one 6 bytes on.
        at = size_at + 4 + size + (size & 1);
      }
      return std::nullopt;
    }
    pos += 2 + length;
  }
  return std::nullopt;
}

// A JPEG holding only one APP13 segment with the given IPTC data, for exiftool to read.
std::vector<unsigned char> WrapInJpeg(const std::string& iptc) {
  // The same layout FirstIPTCResource reads: type 1028, an empty name as two zero bytes (length
  // byte plus pad), a four-byte size, then the data padded to even. The segment length counts its
  // own two bytes.
  std::string block =
      "8BIM" + BigEndian(1028, 2) + std::string(2, '\0') + BigEndian(iptc.size(), 4) + iptc;
  if (iptc.size() % 2) block += '\0';
  const std::string segment = std::string("Photoshop 3.0\0", 14) + block;
  const std::string jpeg =
      "\xFF\xD8\xFF\xED" + BigEndian(segment.size() + 2, 2) + segment + "\xFF\xD9";
  return {jpeg.begin(), jpeg.end()};
}

TEST(IPTCData, KeywordsOfRealFilesMatchExiftool) {
  REQUIRE_TESTDATA();
  REQUIRE_TOOL("exiftool");
  testsupport::ScratchDir scratch;
  std::vector<std::string> ours;
  std::vector<std::string> sources;
  // -s3 prints bare values and -sep joins list items with "|". Keywords here are joined the same
  // way, so the strings compare directly.
  std::string command = "exiftool -s3 -sep '|' -IPTC:Keywords";
  for (const fs::path& file : testsupport::CorpusFiles("xmp-iptc", {".jpg"})) {
    const std::optional<std::string> resource = FirstIPTCResource(testsupport::ReadFileBytes(file));
    if (!resource) continue;
    SCOPED_TRACE(file.string());
    TIPTCData iptc;
    iptc.SetDataToLazyLoad(*resource);
    std::string keywords;
    for (int i = 0; i < iptc.Count(); ++i) {
      if (iptc.Tags(i).Record == 2 && iptc.Tags(i).DataSet == 25) {
        keywords += (keywords.empty() ? "" : "|") + iptc.Tags(i).Data;
      }
    }
    EXPECT_TRUE(iptc.LoadedCleanly());
    EXPECT_EQ(iptc.SaveToBytes(), *resource);
    // exiftool reads what we save, wrapped in a JPEG of its own.
    const fs::path wrapped = scratch / (std::to_string(sources.size()) + ".jpg");
    testsupport::WriteFileBytes(wrapped, WrapInJpeg(iptc.SaveToBytes()));
    command += " " + testsupport::ShellQuote(wrapped.string());
    ours.push_back(keywords);
    sources.push_back(file.string());
  }
  ASSERT_GE(sources.size(), 5u);
  std::string out;
  testsupport::RunCommand(command + " 2>/dev/null", &out);
  std::vector<std::string> theirs(sources.size());
  std::istringstream stream(out);
  // current starts out of range, so lines before the first "========" header are dropped. A file
  // with no keywords prints nothing and keeps an empty string, matching an empty `ours` entry.
  size_t current = sources.size();
  for (std::string line; std::getline(stream, line);) {
    if (line.starts_with("======== ")) {
      current = std::stoul(fs::path(line.substr(9)).stem().string());
    } else if (current < theirs.size() && !line.ends_with(" image files read")) {
      theirs[current] = line;
    }
  }
  for (size_t i = 0; i < sources.size(); ++i)
    EXPECT_EQ(ours[i], theirs[i]) << sources[i];
}

}  // namespace
}  // namespace exif
