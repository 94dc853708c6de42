// TXMPPacket against real packets from camera and editor JPEGs, and against exiftool as an
// outside reader of what we write.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "exif/xmp.h"
#include "tests/support/testdata.h"

namespace exif {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testsupport::RunCommand;
using testsupport::ShellQuote;

// Finds the first XMP APP1 payload in each corpus JPEG and checks TXMPPacket against it in three
// ways. An untouched, lazily loaded packet must save byte for byte. A packet rewritten after a
// change must load back and write the same text. exiftool must read the same tags from the
// original and the rewritten files. A last test builds a packet from scratch and compares
// exiftool's reading with a fixed list. kSignature is 29 bytes because the explicit length keeps
// the terminating zero byte that ends the APP1 signature.
const std::string kSignature("http://ns.adobe.com/xap/1.0/\0", 29);

struct CorpusPacket {
  // Source JPEG, used only for trace messages and to pick out the one file whose exiftool reading
  // is allowed to differ.
  fs::path file;
  std::string payload;  // after the signature
};

// The data of the first APP1 segment that starts with the XMP signature, walking the segments up
// to the start of scan.
std::optional<std::string> FirstXMPSegment(const std::string& data) {
  // Anything shorter than 4 bytes, or not starting with the start-of-image marker FF D8, is not
  // treated as a JPEG.
  if (data.size() < 4 || data.compare(0, 2, "\xFF\xD8") != 0) return std::nullopt;
  size_t pos = 2;
  // Each pass expects a marker's FF byte. Any other byte where a marker should start ends the
  // walk, so compressed image data is never searched for a signature.
  while (pos < data.size() && static_cast<unsigned char>(data[pos]) == 0xFF) {
    // Runs of FF fill bytes before a marker code are skipped, so the bytes FF FF E1 read as marker
    // E1.
    while (pos < data.size() && static_cast<unsigned char>(data[pos]) == 0xFF)
      ++pos;
    if (pos >= data.size()) break;
    const unsigned marker = static_cast<unsigned char>(data[pos++]);
    // Marker 01 and markers D0 to D9 carry no length field, so the walk goes straight on to the
    // next marker.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9)) continue;
    if (pos + 2 > data.size()) break;
    // The big-endian length counts its own two bytes but not the marker. For example, bytes 00 10
    // give 16, which leaves 14 bytes of segment data.
    const size_t length =
        static_cast<unsigned char>(data[pos]) << 8 | static_cast<unsigned char>(data[pos + 1]);
    // A segment that runs past the data, for example one cut off at the 1 MiB head, stops the walk
    // instead of reading past the end.
    if (length < 2 || pos + length > data.size()) break;
    if (marker == 0xE1 && data.compare(pos + 2, kSignature.size(), kSignature) == 0) {
      // The payload is the segment data minus the signature. A length of 1031 gives 1031 - 2 - 29
      // = 1000 payload bytes.
      return data.substr(pos + 2 + kSignature.size(), length - 2 - kSignature.size());
    }
    // Start of scan ends the metadata header. This check comes after the APP1 test only because
    // marker DA can never match it.
    if (marker == 0xDA) break;
    // pos still points at the length field, so adding the length lands on the next marker.
    pos += length;
  }
  return std::nullopt;
}

// Metadata segments sit at the head of a JPEG; the first MiB holds them.
std::string ReadHead(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // 1 << 20 is 1048576 bytes. A shorter file shrinks the buffer to what gcount reports, and a file
  // that cannot be opened yields an empty string, which FirstXMPSegment rejects.
  std::string head(1 << 20, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(in.gcount()));
  return head;
}

const std::vector<CorpusPacket>& CorpusPackets() {
  // A function-local static, so the corpus is scanned once on first use and every test shares the
  // result.
  static const std::vector<CorpusPacket> packets = [] {
    std::vector<CorpusPacket> found;
    for (const fs::path& file : testsupport::CorpusFiles("", {".jpg", ".jpeg"})) {
      // Files with no XMP segment in their head are left out rather than failing the tests.
      if (auto payload = FirstXMPSegment(ReadHead(file)))
        found.push_back({file, std::move(*payload)});
    }
    return found;
  }();
  return packets;
}

void WriteText(const fs::path& path, const std::string& text) {
  // Binary mode writes the text exactly as given, with no newline translation.
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// exiftool's flat view of every XMP tag except the toolkit attribute of x:xmpmeta, per file:
// one "[group] name: value" line each, sorted, so that the order of schemas does not matter.
std::map<std::string, std::vector<std::string>> ExiftoolLines(const std::vector<fs::path>& files) {
  // -G1 puts the "[XMP-dc]" style group first on each line, which the parsing below relies on. -x
  // drops the x:xmpmeta toolkit attribute and rdf:about, so changing the about value cannot show
  // up as a difference.
  std::string command = "exiftool -a -s -G1 -XMP:all -x XMP-x:all -x XMP-rdf:About";
  for (const fs::path& file : files)
    command += " " + ShellQuote(file.string());
  std::string out;
  // stderr is thrown away. A nonzero exit status fails the test, but whatever output there was is
  // still parsed.
  EXPECT_EQ(RunCommand(command + " 2>/dev/null", &out), 0);
  std::map<std::string, std::vector<std::string>> lines;
  // Only with several files does exiftool name each one.
  std::vector<std::string>* current =
      files.size() == 1 ? &lines[files.front().filename().string()] : nullptr;
  std::istringstream stream(out);
  for (std::string line; std::getline(stream, line);) {
    if (line.starts_with("======== ")) {
      // substr(9) drops the "======== " header prefix. Keying by file name alone keeps the scratch
      // directory out of the map keys.
      current = &lines[fs::path(line.substr(9)).filename().string()];
    } else if (current != nullptr && line.starts_with("[")) {
      current->push_back(line);
    }
  }
  // Repeated properties (some writers give one twice) are read back once.
  for (auto& [file, tags] : lines) {
    // Sorting and then erasing adjacent duplicates also gives the sorted ranges that
    // std::set_difference needs in the callers.
    std::sort(tags.begin(), tags.end());
    tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
  }
  return lines;
}

TEST(XMPCorpus, RealPacketsLoadAndPassThroughUntouched) {
  REQUIRE_TESTDATA();
  const std::vector<CorpusPacket>& packets = CorpusPackets();
  // Guards against a corpus that silently holds no XMP packets, which would let every loop below
  // pass vacuously.
  ASSERT_GE(packets.size(), 10u);
  for (const CorpusPacket& corpus : packets) {
    SCOPED_TRACE(corpus.file.string());
    TXMPPacket packet;
    // The lazy load strips the signature. Before anything reads the tree, the payload must come
    // back untouched.
    packet.SetDataToLazyLoad(kSignature + corpus.payload);
    EXPECT_EQ(packet.SaveToBytes(), corpus.payload);
    if (!corpus.payload.starts_with("<?xpacket ")) {
      // Not a packet the Exif side would hand over; it does not parse either.
      EXPECT_THROW(packet.GetSchemaCount(), EInvalidXMPPacket);
      continue;
    }
    // GetSchemaCount forces the waiting data to be parsed.
    ASSERT_NO_THROW(packet.GetSchemaCount());
    EXPECT_FALSE(packet.Empty());
    std::string expected = corpus.payload;
    // After parsing, the raw text is kept with zero bytes turned into blanks, and one blank is
    // added only if the text does not already end in one. A payload ending "?>" plus two zero
    // bytes saves as "?>" plus two blanks, with nothing added.
    std::replace(expected.begin(), expected.end(), '\0', ' ');
    if (!expected.ends_with(' ')) expected += ' ';
    EXPECT_EQ(packet.SaveToBytes(), expected);
  }
}

TEST(XMPCorpus, RelaidPacketsLoadBackToTheSameTree) {
  REQUIRE_TESTDATA();
  for (const CorpusPacket& corpus : CorpusPackets()) {
    if (!corpus.payload.starts_with("<?xpacket ")) continue;
    SCOPED_TRACE(corpus.file.string());
    TXMPPacket packet;
    packet.LoadFromBytes(corpus.payload);
    // The default policy only updates existing properties, so a new Label needs xwAlwaysUpdate.
    packet.SetUpdatePolicy(xwAlwaysUpdate);
    // A real change drops the pass-through text, so the save below is a fresh layout of the tree.
    packet.UpdateProperty(xsXMPBasic, "Label", xpSimple, "relaid");
    const std::string saved = packet.SaveToBytes();
    TXMPPacket reloaded;
    ASSERT_NO_THROW(reloaded.LoadFromBytes(saved));
    // Without a change, the reloaded packet passes its loaded text through.
    EXPECT_EQ(reloaded.SaveToBytes(), saved);
    // Same tree: writing the reloaded tree gives the same text.
    reloaded.UpdateProperty(xsXMPBasic, "Label", xpSimple, "again");
    // Changing the value and setting it back drops the raw text again, so this save lays out the
    // reloaded tree anew. Equality proves that layout, load and layout again give identical text.
    reloaded.UpdateProperty(xsXMPBasic, "Label", xpSimple, "relaid");
    EXPECT_EQ(reloaded.SaveToBytes(), saved);
  }
}

TEST(XMPCorpus, ExiftoolReadsRelaidPacketsLikeTheOriginals) {
  REQUIRE_TESTDATA();
  REQUIRE_TOOL("exiftool");
  testsupport::ScratchDir scratch;
  std::vector<fs::path> files;
  std::vector<std::string> sources;
  for (const CorpusPacket& corpus : CorpusPackets()) {
    if (!corpus.payload.starts_with("<?xpacket ")) continue;
    TXMPPacket packet;
    packet.LoadFromBytes(corpus.payload);
    // A change that exiftool does not see forces the packet to be laid out anew.
    packet.SetAboutAttributeValue(packet.AboutAttributeValue() + " ");
    // An empty cache shows the save below is a new layout, not the loaded text passed through.
    ASSERT_TRUE(packet.RawXMLCache().empty());
    // index counts the packets kept so far, so each originalN/relaidN pair shares one number.
    const std::string index = std::to_string(sources.size());
    WriteText(scratch / ("original" + index + ".xmp"), corpus.payload);
    WriteText(scratch / ("relaid" + index + ".xmp"), packet.SaveToBytes());
    files.push_back(scratch / ("original" + index + ".xmp"));
    files.push_back(scratch / ("relaid" + index + ".xmp"));
    sources.push_back(corpus.file.string());
  }
  // One exiftool run covers every file; ExiftoolLines keys its results by file name.
  auto lines = ExiftoolLines(files);
  for (size_t i = 0; i < sources.size(); ++i) {
    SCOPED_TRACE(sources[i]);
    // operator[] inserts an empty list for a file exiftool did not report. The check below catches
    // that for the original.
    const auto& original = lines["original" + std::to_string(i) + ".xmp"];
    EXPECT_FALSE(original.empty());
    const auto& relaid = lines["relaid" + std::to_string(i) + ".xmp"];
    std::vector<std::string> lost, gained;
    // lost holds lines only in the original reading, and gained holds lines only in the rewritten
    // one. Both inputs are sorted by ExiftoolLines.
    std::set_difference(original.begin(), original.end(), relaid.begin(), relaid.end(),
                        std::back_inserter(lost));
    std::set_difference(relaid.begin(), relaid.end(), original.begin(), original.end(),
                        std::back_inserter(gained));
    if (sources[i].ends_with("sony-dsc-p12.jpg")) {
      // An empty structure written with only blanks inside reads as "." in exiftool; ours is
      // an empty rdf:Description.
      EXPECT_EQ(lost,
                std::vector<std::string>{"[XMP-exif]      Flash                           : ."});
      EXPECT_EQ(gained,
                std::vector<std::string>{"[XMP-exif]      Flash                           : "});
    } else {
      // For every other file, the rewritten packet must read exactly like the original.
      EXPECT_EQ(lost, std::vector<std::string>{});
      EXPECT_EQ(gained, std::vector<std::string>{});
    }
  }
}

TEST(XMPCorpus, ExiftoolReadsEveryPropertyWeWrite) {
  // Needs no corpus, because the packet is built from scratch here.
  REQUIRE_TOOL("exiftool");
  // What the Exif setters mirror, plus a structure array and a nested structure.
  TXMPPacket packet;
  packet.SetUpdatePolicy(xwAlwaysUpdate);
  // The "&", "<" and ">" check escaping in element text.
  packet.UpdateProperty(xsExif, "UserComment", xpAltArray, "A comment & <more>");
  packet.UpdateProperty(xsDublinCore, "rights", xpAltArray, "(c) 2024 Ann \"A\" O'Neil");
  packet.UpdateProperty(xsDublinCore, "creator", xpSeqArray, "Ann O'Neil");
  packet.UpdateProperty(xsTIFF, "Artist", xpSimple, "Ann O'Neil");
  // The value splits at semicolons into "sea", "sun" and " beach". exiftool joins list items with
  // ", ", so the kept leading blank gives two spaces before "beach" in the expected line.
  packet.UpdateProperty(xsDublinCore, "subject", xpBagArray, "sea;sun; beach");
  packet.UpdateProperty(xsMicrosoftPhoto, "LastKeywordXMP", xpBagArray, "sea;sun; beach");
  packet.UpdateProperty(xsDublinCore, "title", xpAltArray, "Title \xC3\xA9t\xC3\xA9");
  packet.UpdateProperty(xsDublinCore, "description", xpAltArray, "Subject line");
  packet.UpdateProperty(xsTIFF, "Make", xpSimple, "Canon");
  packet.UpdateProperty(xsTIFF, "Model", xpSimple, "Canon EOS 5D");
  packet.UpdateProperty(xsXMPBasic, "CreatorTool", xpSimple, "Quillmark");
  packet.UpdateProperty(xsTIFF, "Software", xpSimple, "Quillmark");
  packet.UpdateProperty(xsTIFF, "Orientation", 6);
  // exiftool shows this microsoft-schema Rating as RatingPercent, while the xmp Rating below stays
  // a plain star count.
  packet.UpdateProperty(xsMicrosoftPhoto, "Rating", 75);
  packet.UpdateProperty(xsXMPBasic, "Rating", 4);
  // false asks for no time-zone offset. exiftool prints the value in its own colon-separated form
  // with milliseconds.
  packet.UpdateDateTimeProperty(xsXMPBasic, "CreateDate", TXMPDateTime{2019, 5, 1, 12, 30, 45, 0},
                                false);
  TXMPProperty& history = packet.FindOrAddSchema(xsXMPMediaManagement).FindOrAddProperty("History");
  history.SetKind(xpSeqArray);
  // Array items are unnamed, whereas structure fields must have names.
  TXMPProperty& event = history.AddSubProperty("");
  event.SetKind(xpStructure);
  event.AddSubProperty("action").SetValue("saved");
  event.AddSubProperty("softwareAgent").SetValue("Quillmark");
  TXMPProperty& flash = packet.FindOrAddSchema(xsExif).FindOrAddProperty("Flash");
  flash.SetKind(xpStructure);
  flash.AddSubProperty("Fired").SetValue("True");
  // exiftool prints its converted label for Mode "2" and for Orientation 6, hence "Off" and
  // "Rotate 90 CW" in the list below.
  flash.AddSubProperty("Mode").SetValue("2");

  testsupport::ScratchDir scratch;
  WriteText(scratch / "written.xmp", packet.SaveToBytes());
  // With a single file, ExiftoolLines files the lines under that file's name.
  const std::vector<std::string> out = ExiftoolLines({scratch / "written.xmp"})["written.xmp"];
  const std::vector<std::string> expected = {
      "[XMP-exif]      UserComment                     : A comment & <more>",
      "[XMP-dc]        Rights                          : (c) 2024 Ann \"A\" O'Neil",
      "[XMP-dc]        Creator                         : Ann O'Neil",
      "[XMP-tiff]      Artist                          : Ann O'Neil",
      "[XMP-dc]        Subject                         : sea, sun,  beach",
      "[XMP-microsoft] LastKeywordXMP                  : sea, sun,  beach",
      "[XMP-dc]        Title                           : Title \xC3\xA9t\xC3\xA9",
      "[XMP-dc]        Description                     : Subject line",
      "[XMP-tiff]      Make                            : Canon",
      "[XMP-tiff]      Model                           : Canon EOS 5D",
      "[XMP-xmp]       CreatorTool                     : Quillmark",
      "[XMP-tiff]      Software                        : Quillmark",
      "[XMP-tiff]      Orientation                     : Rotate 90 CW",
      "[XMP-microsoft] RatingPercent                   : 75",
      "[XMP-xmp]       Rating                          : 4",
      "[XMP-xmp]       CreateDate                      : 2019:05:01 12:30:45.000",
      "[XMP-xmpMM]     HistoryAction                   : saved",
      "[XMP-xmpMM]     HistorySoftwareAgent            : Quillmark",
      "[XMP-exif]      FlashFired                      : True",
      "[XMP-exif]      FlashMode                       : Off",
  };
  std::vector<std::string> sorted = expected;
  // ExiftoolLines returns sorted lines, so the expectation is sorted too, which makes the
  // comparison independent of schema order.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(out, sorted);
}

}  // namespace
}  // namespace exif
