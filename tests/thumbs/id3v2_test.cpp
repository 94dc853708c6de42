/*
 * Tests the ID3v2 tag reader and writer in the thumbs library, using sample files, hand-built byte
 * tags and files saved into scratch folders. Real files are compared with the Python library
 * mutagen through one text form, an "ID<TAB>value" line per frame. Describe and DescribeAll build
 * that form from frame bytes, and the embedded script run by RunPython builds it on the Python
 * side. Synthetic tags come from the Tag, Frame3, Frame4 and sync-safe helpers and load from an
 * in-memory stream, and each result code, flag, size and written byte is checked.
 */
#include "thumbs/id3v2.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>

#include <gtest/gtest.h>
#include <zlib.h>

#include "common/helpers.h"
#include "common/text.h"
#include "tests/support/testdata.h"
#include "tests/thumbs/thumbs_test_util.h"

namespace fs = std::filesystem;
using thumbs::TID3v2Frame;
using thumbs::TID3v2Tag;
using namespace thumbs_test;
using namespace std::string_literals;

namespace {

// Frame identifier as text, used both for comparisons and in failure messages.
std::string Id(const TID3v2Frame& f) {
  return thumbs::FrameIDToText(f.ID);
}

// Identifiers of all frames in list order, so a test can compare the whole frame sequence in one
// expectation.
std::vector<std::string> Ids(const TID3v2Tag& tag) {
  std::vector<std::string> ids;
  for (const auto& f : tag.Frames)
    ids.push_back(Id(*f));
  return ids;
}

// Reads the whole file and converts it into the Bytes type the tag code works with.
Bytes LoadBytes(const fs::path& p) {
  const auto raw = testsupport::ReadFileBytes(p);
  return Bytes(raw.begin(), raw.end());
}

// Writes the bytes as the whole file; the counterpart of LoadBytes.
void Store(const fs::path& p, const Bytes& b) {
  testsupport::WriteFileBytes(p, std::vector<unsigned char>(b.begin(), b.end()));
}

// ---------------------------------------------------------------------------------------------
// Comparing with mutagen: both sides describe every frame as "ID<TAB>value".

const char* kMutagenDescribe = R"PY(
import sys, mutagen.id3 as m
t = m.ID3(sys.argv[1], translate=False)
for f in t.values():
    fid = f.FrameID
    if fid == 'APIC':
        v = 'len=%d sum=%d' % (len(f.data), sum(f.data) & 0xffffffff)
    elif fid == 'PRIV':
        v = f.owner + ':' + f.data.hex()
    elif hasattr(f, 'text'):
        v = '/'.join(str(x) for x in f.text)
    elif hasattr(f, 'url'):
        v = f.url
    else:
        v = ''
    sys.stdout.buffer.write((fid + '\t' + v + '\n').encode('utf-8'))
)PY";

// Decodes one ID3 string of the given encoding; NULs between strings become '/'.
std::string DecodeText(uint8_t encoding, const uint8_t* p, size_t n) {
  // Encodings 1 and 2 are UTF-16 with a byte order mark and big-endian UTF-16; 3 is UTF-8 and is
  // kept as is, and anything else is converted from CP1252.
  std::string out;
  if (encoding == 1 || encoding == 2) {
    bool big = encoding == 2;
    bool part_start = true;
    std::u16string part;
    auto flush = [&] {
      out += common::Utf16ToUtf8(part);
      part.clear();
    };
    // Bytes are taken in pairs, so an odd trailing byte is dropped; big selects which byte of the
    // pair is high.
    for (size_t i = 0; i + 1 < n; i += 2) {
      char16_t c = big ? static_cast<char16_t>((p[i] << 8) | p[i + 1])
                       : static_cast<char16_t>((p[i + 1] << 8) | p[i]);
      // Each string after a NUL may start with its own byte order mark. Example: encoding 1, bytes
      // FF FE 41 00 read little-endian give 0xFEFF, so the order stays; then 41 00 gives 'A'. A
      // value of 0xFFFE means the pair was read in the wrong order, so the order flips.
      if (part_start && (c == 0xFEFF || c == 0xFFFE)) {
        if (c == 0xFFFE) big = !big;
        part_start = false;
        continue;
      }
      part_start = false;
      // A NUL separates strings of a multi-value frame; it becomes '/' to match the '/'.join in
      // the Python script.
      if (c == 0) {
        flush();
        out += '/';
        part_start = true;
        continue;
      }
      part += c;
    }
    flush();
  } else {
    // Single-byte encodings: NULs are replaced by '/' after conversion, for the same reason as in
    // the UTF-16 branch.
    const std::string raw(reinterpret_cast<const char*>(p), n);
    out = encoding == 3 ? raw : common::Cp1252ToUtf8(raw);
    for (char& c : out)
      if (c == '\0') c = '/';
  }
  // A terminator at the end would leave a trailing '/', so "a\0" reads as "a", as mutagen shows
  // it.
  while (!out.empty() && out.back() == '/')
    out.pop_back();
  return out;
}

// Length of a terminated string of the encoding, including its terminator.
size_t TerminatedLength(uint8_t encoding, const uint8_t* p, size_t n) {
  // In UTF-16 the terminator is two zero bytes at an even offset; without one the whole remaining
  // length n is returned.
  if (encoding == 1 || encoding == 2) {
    for (size_t i = 0; i + 1 < n; i += 2)
      if (p[i] == 0 && p[i + 1] == 0) return i + 2;
    return n;
  }
  for (size_t i = 0; i < n; ++i)
    if (p[i] == 0) return i + 1;
  return n;
}

// Builds one line for a frame in the same form as the Python script. rename maps three-character
// version 2.2 identifiers to the four-character names the script prints.
std::string Describe(const TID3v2Frame& f, const std::map<std::string, std::string>& rename) {
  std::string id = Id(f);
  if (auto it = rename.find(id); it != rename.end()) id = it->second;
  const Bytes& d = f.Stream;
  std::string value;
  // Picture layout: encoding byte, terminated MIME type in encoding 0, picture type byte,
  // description in the frame's encoding, then the image. The value is image length and byte sum;
  // uint32_t wraps like the script's & 0xffffffff.
  if (id == "APIC" && !d.empty()) {
    size_t pos = 1;
    pos += TerminatedLength(0, d.data() + pos, d.size() - pos);  // MIME type
    pos += 1;                                                    // picture type
    pos += TerminatedLength(d[0], d.data() + pos, d.size() - pos);
    uint32_t sum = 0;
    for (size_t i = pos; i < d.size(); ++i)
      sum += d[i];
    value = "len=" + std::to_string(d.size() - pos) + " sum=" + std::to_string(sum);
  } else if (id == "PRIV") {
    // Owner string up to its NUL, then the remaining bytes as lower-case hex; owner - 1 leaves the
    // terminator out of the text.
    const size_t owner = TerminatedLength(0, d.data(), d.size());
    value = std::string(d.begin(), d.begin() + static_cast<long>(owner) - 1) + ":";
    static const char* hex = "0123456789abcdef";
    for (size_t i = owner; i < d.size(); ++i) {
      value += hex[d[i] >> 4];
      value += hex[d[i] & 15];
    }
  } else if (id == "COMM" && d.size() >= 4) {
    // Comment layout: encoding byte, three-byte language, description, then the text, so the text
    // starts at 4 plus the description length.
    const size_t desc = TerminatedLength(d[0], d.data() + 4, d.size() - 4);
    value = DecodeText(d[0], d.data() + 4 + desc, d.size() - 4 - desc);
  } else if (id == "TXXX" && !d.empty()) {
    // User text layout: encoding byte, description, then the value; only the value is reported.
    const size_t desc = TerminatedLength(d[0], d.data() + 1, d.size() - 1);
    value = DecodeText(d[0], d.data() + 1 + desc, d.size() - 1 - desc);
  } else if (id[0] == 'T' && !d.empty()) {
    // Other text frames: encoding byte followed by the text.
    value = DecodeText(d[0], d.data() + 1, d.size() - 1);
  } else if (id[0] == 'W') {
    // URL frames have no encoding byte and are decoded as encoding 0.
    value = DecodeText(0, d.data(), d.size());
  }
  return id + "\t" + value + "\n";
}

// mutagen merges text frames of one identifier into the first and drops a comment without text.
std::string DescribeAll(const TID3v2Tag& tag, const std::map<std::string, std::string>& rename) {
  std::vector<std::string> lines;
  for (const auto& f : tag.Frames) {
    std::string line = Describe(*f, rename);
    // Drops the newline so a later frame's value can be appended to this line.
    line.pop_back();
    const std::string id = line.substr(0, line.find('\t'));
    // A line that is just "COMM<TAB>" has no text, and the script never lists such a comment.
    if (id == "COMM" && line.size() == id.size() + 1) continue;
    // Text frames with one identifier merge into the first line with '/': two TPE1 frames "A" and
    // "B" give "TPE1<TAB>A/B". TXXX is excluded because each one has its own description.
    if (id[0] == 'T' && id != "TXXX") {
      auto earlier = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.compare(0, id.size() + 1, id + "\t") == 0;
      });
      if (earlier != lines.end()) {
        *earlier += "/" + line.substr(id.size() + 1);
        continue;
      }
    }
    lines.push_back(line);
  }
  std::string out;
  for (const std::string& l : lines)
    out += l + "\n";
  return out;
}

// Runs the describe script on the file; a nonzero exit fails the expectation, but the output is
// still returned for comparison.
std::string MutagenDescribe(const fs::path& file) {
  std::string out;
  EXPECT_EQ(RunPython(kMutagenDescribe, {file.string()}, &out), 0) << file;
  return out;
}

// Version 2.2 identifiers and the four-character names the script reports for them.
const std::map<std::string, std::string> kVersion22Names = {
    {"TT2", "TIT2"}, {"TP1", "TPE1"}, {"TAL", "TALB"}, {"TRK", "TRCK"},
    {"TYE", "TYER"}, {"COM", "COMM"}, {"TEN", "TENC"}};

// ---------------------------------------------------------------------------------------------

TEST(ID3v2RealFiles, LoadTheFramesMutagenReports) {
  // Each file must load with the expected version and frame count, and its description must match
  // mutagen's.
  REQUIRE_TESTDATA();
  REQUIRE_MUTAGEN();
  testsupport::ScratchDir scratch;
  struct Case {
    const char* file;
    uint8_t version;
    size_t frames;
  };
  const Case cases[] = {
      {"id3/id3v23_unsynch.id3", 3, 5},
      {"id3/id3v24_apic_005411.id3", 4, 9},
      {"id3/id3v24_extended_header.id3", 4, 7},
      {"id3/mp3_id3v22.mp3", 2, 10},
      {"id3/mp3_id3v23_duplicate-tags.mp3", 3, 10},
      {"id3/mp3_id3v23_silence-44-s.mp3", 3, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path path = testsupport::TestFile(c.file);
    TID3v2Tag tag;
    ASSERT_EQ(tag.LoadFromFile(path.string()), thumbs::id3Success);
    EXPECT_TRUE(tag.Loaded);
    EXPECT_FALSE(tag.Error);
    EXPECT_EQ(tag.MajorVersion, c.version);
    EXPECT_EQ(tag.SourceFileName, path.string());
    EXPECT_EQ(tag.FrameCount(), static_cast<int>(c.frames));
    // LoadFromFile removes unsynchronisation itself, so no frame is left marked as unsynchronised.
    for (const auto& f : tag.Frames)
      EXPECT_FALSE(f->Unsynchronised) << Id(*f);

    // mutagen 1.46 cannot read an extended-header tag that ends the file; zero bytes after it do
    // not change the tag.
    fs::path reference = path;
    if (std::string(c.file).find("extended") != std::string::npos) {
      reference = scratch / "padded.id3";
      Bytes b = LoadBytes(path);
      b.resize(b.size() + 64, 0);
      Store(reference, b);
    }
    // Version 2.2 names are mapped so the three-character identifiers compare equal to mutagen's.
    EXPECT_EQ(DescribeAll(tag, kVersion22Names), MutagenDescribe(reference));
  }
}

TEST(ID3v2RealFiles, HeaderDetails) {
  REQUIRE_TESTDATA();
  TID3v2Tag tag;
  // This sample has a version 4 extended header of 12 bytes with a CRC, and its first frame is a
  // comment.
  ASSERT_EQ(tag.LoadFromFile(testsupport::TestFile("id3/id3v24_extended_header.id3").string()), 0);
  EXPECT_TRUE(tag.ExtendedHeader);
  EXPECT_EQ(tag.ExtendedHeader4.Size, 12u);
  EXPECT_TRUE(tag.ExtendedHeader4.CRCPresent);
  EXPECT_EQ(Ids(tag).front(), "COMM");

  ASSERT_EQ(tag.LoadFromFile(testsupport::TestFile("id3/id3v23_unsynch.id3").string()), 0);
  // Size is the whole tag as read from this file.
  EXPECT_EQ(tag.Size, 186u);
  EXPECT_FALSE(tag.Unsynchronised) << "cleared once removed";
  EXPECT_TRUE(tag.Frames[0]->WasUnsynchronised);
  EXPECT_TRUE(tag.Frames[4]->FileAlterPreservation) << "TLEN carries status flag 0x40";

  // Without the automatic removal the frames stay marked and hold unsynchronised data.
  thumbs::TMemoryStream stream(LoadBytes(testsupport::TestFile("id3/id3v23_unsynch.id3")));
  TID3v2Tag raw;
  ASSERT_EQ(raw.LoadTagFromStream(stream), 0);
  ASSERT_EQ(raw.FrameCount(), 5);
  EXPECT_TRUE(raw.Unsynchronised);
  EXPECT_TRUE(raw.Frames[0]->Unsynchronised);
  // Raw data still holds the inserted zero bytes, so it differs from the cleaned frame.
  EXPECT_NE(raw.Frames[0]->Stream, tag.Frames[0]->Stream);
  // Removing afterwards must give exactly the bytes the automatic path produced, frame by frame.
  raw.RemoveUnsynchronisationOnAllFrames();
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(raw.Frames[i]->Stream, tag.Frames[i]->Stream) << i;
}

// A tag loaded raw and saved must keep the unsynchronisation flag and must read back as the clean
// tag.
TEST(ID3v2RealFiles, UnsynchronisedTagIsWrittenBackUnsynchronised) {
  REQUIRE_TESTDATA();
  testsupport::ScratchDir scratch;
  thumbs::TMemoryStream stream(LoadBytes(testsupport::TestFile("id3/id3v23_unsynch.id3")));
  TID3v2Tag raw;
  ASSERT_EQ(raw.LoadTagFromStream(stream), 0);
  std::vector<uint8_t> out;
  ASSERT_EQ(raw.SaveTagToBytes(out, 0), 0);
  // Byte 5 of the header holds the tag flags; 0x80 is unsynchronisation.
  EXPECT_EQ(out[5] & 0x80, 0x80) << "the flag survives";
  // From offset 10, past the header, no 0xFF may be followed by a byte of 0xE0 or more.
  for (size_t i = 10; i + 1 < out.size(); ++i) {
    if (out[i] == 0xFF) {
      ASSERT_TRUE(out[i + 1] < 0xE0) << "no false synchronisation at " << i;
    }
  }
  TID3v2Tag clean;
  ASSERT_EQ(clean.LoadFromFile(testsupport::TestFile("id3/id3v23_unsynch.id3").string()), 0);
  TID3v2Tag back;
  thumbs::TMemoryStream again(out);
  ASSERT_EQ(back.LoadFromStream(again), 0);
  // Reading the written tag through LoadFromStream gives the same frames as loading the sample
  // normally.
  EXPECT_EQ(DescribeAll(back, {}), DescribeAll(clean, {}));
  if (HaveMutagen()) {
    Store(scratch / "unsync.id3", out);
    EXPECT_EQ(MutagenDescribe(scratch / "unsync.id3"), DescribeAll(clean, {}));
  }
}

// The sample holds two tags back to back; the first tag's Size covers its header, so seeking by
// Size lands on the second header.
TEST(ID3v2RealFiles, SecondConsecutiveTagLoadsFromItsOffset) {
  REQUIRE_TESTDATA();
  const fs::path path = testsupport::TestFile("id3/mp3_id3v23_duplicate-tags.mp3");
  TID3v2Tag first;
  ASSERT_EQ(first.LoadFromFile(path.string()), 0);
  EXPECT_EQ(first.Size, 3943u);

  thumbs::TMemoryStream stream(LoadBytes(path));
  ASSERT_TRUE(stream.Seek(first.Size));
  TID3v2Tag second;
  ASSERT_EQ(second.LoadFromStream(stream), 0);
  EXPECT_EQ(second.MajorVersion, 4);
  ASSERT_GT(second.FrameCount(), 0);
  EXPECT_EQ(Id(*second.Frames[0]), "TIT2");

  if (HaveMutagen()) {
    testsupport::ScratchDir scratch;
    Bytes b = LoadBytes(path);
    // The second tag on its own is written out so mutagen reads it as a file's only tag.
    Store(scratch / "second.id3", Bytes(b.begin() + first.Size, b.end()));
    EXPECT_EQ(DescribeAll(second, {}), MutagenDescribe(scratch / "second.id3"));
  }
}

TEST(ID3v2RealFiles, RewriteKeepsAudioAndMutagenReadsTheResult) {
  REQUIRE_TESTDATA();
  REQUIRE_MUTAGEN();
  testsupport::ScratchDir scratch;
  for (const char* name : {"id3/mp3_id3v23_silence-44-s.mp3", "id3/id3v24_apic_005411.id3",
                           "id3/id3v23_unsynch.id3"}) {
    SCOPED_TRACE(name);
    const fs::path source = testsupport::TestFile(name);
    const fs::path copy = scratch / "copy.bin";
    fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
    // Permissions are set so the copy can be written even if the sample was read-only.
    fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
    TID3v2Tag tag;
    ASSERT_EQ(tag.LoadFromFile(copy.string()), 0);
    const uint32_t old_size = tag.Size;
    const std::string before = DescribeAll(tag, {});
    ASSERT_EQ(tag.SaveToFile(copy.string()), 0);

    const Bytes original = LoadBytes(source);
    const Bytes written = LoadBytes(copy);
    // The tag fits into the old one (minus its padding), so it is written in the old space.
    ASSERT_EQ(written.size(), original.size());
    // Everything after the old tag, such as audio, must be byte-identical.
    EXPECT_TRUE(std::equal(original.begin() + old_size, original.end(), written.begin() + old_size))
        << "bytes after the tag untouched";
    EXPECT_EQ(MutagenDescribe(copy), before);

    // A larger tag forces the rewrite with standard padding; what followed the tag moves along.
    const int big = tag.AddFrame("PRIV");
    tag.Frames[static_cast<size_t>(big)]->Stream =
        ToBytes(std::string("big\0", 4) + std::string(9000, '\0'));
    ASSERT_EQ(tag.SaveToFile(copy.string()), 0);
    const Bytes grown = LoadBytes(copy);
    // The new file is the tag with 4096 bytes of padding plus the bytes that followed the old tag.
    EXPECT_EQ(grown.size(), tag.CalculateTagSize(4096) + (original.size() - old_size));
    EXPECT_TRUE(std::equal(original.begin() + old_size, original.end(),
                           grown.end() - static_cast<long>(original.size() - old_size)));
    TID3v2Tag again;
    ASSERT_EQ(again.LoadFromFile(copy.string()), 0);
    EXPECT_EQ(again.FrameCount(), tag.FrameCount());
    EXPECT_EQ(MutagenDescribe(copy), DescribeAll(again, {}));
  }
}

// Version 2.2 identifiers are kept on load but are not valid for writing, so saving must fail and
// leave the file unchanged.
TEST(ID3v2RealFiles, Version2TagCannotBeWrittenBack) {
  REQUIRE_TESTDATA();
  testsupport::ScratchDir scratch;
  const fs::path copy = scratch / "v22.mp3";
  fs::copy_file(testsupport::TestFile("id3/mp3_id3v22.mp3"), copy);
  fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
  const Bytes before = LoadBytes(copy);
  TID3v2Tag tag;
  ASSERT_EQ(tag.LoadFromFile(copy.string()), 0);
  EXPECT_EQ(tag.FrameExists("TT2"), 0) << "three-character identifiers are kept";
  EXPECT_FALSE(thumbs::ValidFrameID(tag.Frames[0]->ID));
  // With no writable frame only the 10-byte header remains.
  EXPECT_EQ(tag.CalculateTagSize(0), 10u) << "no frame would be written";
  EXPECT_EQ(tag.SaveToFile(copy.string()), thumbs::id3EmptyFrames);
  EXPECT_EQ(LoadBytes(copy), before);
}

// ---------------------------------------------------------------------------------------------
// Synthetic tags

int LoadBytesInto(TID3v2Tag& tag, const Bytes& bytes) {
  // Loads the bytes through an in-memory stream and returns the result code.
  thumbs::TMemoryStream stream(bytes);
  return tag.LoadFromStream(stream);
}

// Each damaged start gives its code, no frames and Loaded false; a missing path or a folder gives
// a file error.
TEST(ID3v2Load, ResultCodesForDamagedStarts) {
  struct Case {
    const char* what;
    Bytes bytes;
    int result;
  };
  const Case cases[] = {
      {"empty", {}, thumbs::id3NoTag},
      {"not a tag", ToBytes("RIFF....WAVE"), thumbs::id3NoTag},
      {"header cut short", ToBytes("ID3\x03\x00"), thumbs::id3NoTag},
      {"version 5", Tag(5, 0, Frame3("TIT2", ToBytes("\0x"s))), thumbs::id3UnsupportedVersion},
      {"version 1", Tag(1, 0, Frame3("TIT2", ToBytes("\0x"s))), thumbs::id3UnsupportedVersion},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TID3v2Tag tag;
    EXPECT_EQ(LoadBytesInto(tag, c.bytes), c.result);
    EXPECT_EQ(tag.FrameCount(), 0);
    EXPECT_FALSE(tag.Loaded);
  }
  TID3v2Tag tag;
  EXPECT_EQ(tag.LoadFromFile("/nonexistent/folder/tag.id3"), thumbs::id3FileError);
  // A failed load does not record the file name.
  EXPECT_EQ(tag.SourceFileName, "");
  EXPECT_EQ(tag.LoadFromFile("/tmp"), thumbs::id3FileError) << "a folder";
}

// The tag with its size field replaced by `declared`.
Bytes WithDeclaredSize(Bytes tag, uint32_t declared) {
  // Writes the value as sync-safe bytes over header bytes 6 to 9, so the declared tag size can
  // disagree with the bytes that follow.
  Bytes size;
  PutSyncSafe(size, declared);
  std::copy(size.begin(), size.end(), tag.begin() + 6);
  return tag;
}

TEST(ID3v2Load, FrameListEnds) {
  const Bytes a = Frame3("TIT2", ToBytes(std::string("\0one", 4)));
  const Bytes b = Frame3("TALB", ToBytes(std::string("\0two", 4)));
  // TPE1 header with size 0x7FFFFFFF and zero flags, followed by frame b; the declared size
  // exceeds the whole tag.
  const Bytes huge_size = Concat({ToBytes("TPE1"), Bytes{0x7F, 0xFF, 0xFF, 0xFF, 0, 0}, b});
  struct Case {
    const char* what;
    Bytes tag;
    std::vector<std::string> ids;
    bool error;
  };
  const Case cases[] = {
      {"zero padding after the frames", Tag(3, 0, Concat({a, b}), 100), {"TIT2", "TALB"}, false},
      {"lower-case identifier",
       Tag(3, 0, Concat({a, Frame3("tALB", ToBytes("x")), b})),
       {"TIT2"},
       false},
      {"frame larger than the tag",
       Tag(3, 0, Concat({a, b, huge_size})),
       {"TIT2", "TALB", "TPE1"},
       true},
      {"frame beyond the end of the tag",
       WithDeclaredSize(Tag(3, 0, Concat({a, Frame3("TALB", Bytes(50, 'x'))})),
                        static_cast<uint32_t>(a.size() + 30)),
       {"TIT2", "TALB"},
       true},
      {"file shorter than the tag",
       WithDeclaredSize(Tag(3, 0, Concat({a, b})), 5000),
       {"TIT2", "TALB"},
       false},
      {"frame header cut by the tag end",
       Tag(3, 0, Concat({a, ToBytes("TALB"), Bytes{0, 0}})),
       {"TIT2", "TALB"},
       true},
  };
  // Every case loads successfully and keeps the frames before the problem. Error is set only when
  // a frame runs past the tag end; a lower-case identifier just ends the list, and a file shorter
  // than the declared size is not an error.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TID3v2Tag tag;
    ASSERT_EQ(LoadBytesInto(tag, c.tag), thumbs::id3Success);
    EXPECT_EQ(Ids(tag), c.ids);
    EXPECT_EQ(tag.Error, c.error);
    // The first frame's data always survives, whatever breaks later.
    EXPECT_EQ(tag.Frames[0]->Stream, ToBytes(std::string("\0one", 4)));
    if (c.error) {
      // The frame that broke the list stays as the last entry but with no data.
      EXPECT_TRUE(tag.Frames.back()->Stream.empty()) << "the broken frame has no data";
    }
  }
}

// A frame with no data is kept in the list but left out on save, so the output equals a tag
// holding only TALB.
TEST(ID3v2Load, ZeroSizeFrameStaysButIsNotWritten) {
  TID3v2Tag tag;
  ASSERT_EQ(
      LoadBytesInto(tag, Tag(3, 0, Concat({Frame3("TIT2", {}), Frame3("TALB", ToBytes("\0x"s))}))),
      0);
  EXPECT_EQ(Ids(tag), (std::vector<std::string>{"TIT2", "TALB"}));
  EXPECT_TRUE(tag.Frames[0]->Stream.empty());
  std::vector<uint8_t> out;
  ASSERT_EQ(tag.SaveTagToBytes(out, 0), 0);
  EXPECT_EQ(out, Tag(3, 0, Frame3("TALB", ToBytes("\0x"s))));
}

TEST(ID3v2Load, ExtendedHeaders) {
  const Bytes frame = Frame3("TIT2", ToBytes("\0title"s));
  // Version 3: size 6 (sync-safe reading gives the same), flags, padding size.
  Bytes ext3 = {0, 0, 0, 6, 0, 0, 0, 0, 0, 0};
  // Version 3 with CRC: size 10.
  Bytes ext3crc = {0, 0, 0, 10, 0x80, 0, 0, 0, 0, 0, 1, 2, 3, 4};
  // Version 4: size 6, one flag byte, no flags.
  Bytes ext4 = {0, 0, 0, 6, 1, 0};
  // Version 4: restrictions.
  Bytes ext4r = {0, 0, 0, 8, 1, 0x10, 1, 0x55};
  const Bytes frame4 = Frame4("TIT2", ToBytes("\0title"s));
  struct Case {
    const char* what;
    Bytes tag;
    bool flag_after;
  };
  // ExtendedHeader must be true only where extended header bytes actually precede the frame; with
  // the flag set and a frame right after the header, the frame still loads and ExtendedHeader is
  // false.
  const Case cases[] = {
      {"v3", Tag(3, 0x40, Concat({ext3, frame})), true},
      {"v3 crc", Tag(3, 0x40, Concat({ext3crc, frame})), true},
      {"v4", Tag(4, 0x40, Concat({ext4, frame4})), true},
      {"v4 restrictions", Tag(4, 0x40, Concat({ext4r, frame4})), true},
      {"flag without header", Tag(3, 0x40, frame), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TID3v2Tag tag;
    ASSERT_EQ(LoadBytesInto(tag, c.tag), 0);
    EXPECT_EQ(Ids(tag), std::vector<std::string>{"TIT2"});
    EXPECT_EQ(tag.ExtendedHeader, c.flag_after);
    // The extended header is never written.
    std::vector<uint8_t> out;
    ASSERT_EQ(tag.SaveTagToBytes(out, 0), 0);
    // Bit 0x40 of the written flags byte, the extended header flag, must be clear in every case.
    EXPECT_EQ(out[5] & 0x40, 0);
  }
  TID3v2Tag tag;
  ASSERT_EQ(LoadBytesInto(tag, Tag(3, 0x40, Concat({ext3crc, frame}))), 0);
  // The four CRC bytes 01 02 03 04 are read big-endian.
  EXPECT_EQ(tag.ExtendedHeader3.CRC, 0x01020304u);
  ASSERT_EQ(LoadBytesInto(tag, Tag(4, 0x40, Concat({ext4r, frame4}))), 0);
  // The restriction byte is the last byte of the version 4 extended header.
  EXPECT_EQ(tag.ExtendedHeader4.Restrictions, 0x55);
}

TEST(ID3v2Load, Version4FrameFlagsAndExtraBytes) {
  // Grouped, unsynchronised frame with a data length: group byte, sync-safe length, data.
  Bytes data = {0x42};
  // Data length 3 is the size after unsynchronisation is removed: FF 00 E0 41 becomes FF E0 41.
  PutSyncSafe(data, 3);
  data.insert(data.end(), {0xFF, 0x00, 0xE0, 0x41});
  // Frame flags: 0x4000 tag alter preservation, 0x0040 grouping, 0x0002 unsynchronisation, 0x0001
  // data length indicator.
  const Bytes bytes = Tag(4, 0, Frame4("PRIV", data, 0x4000 | 0x0040 | 0x0002 | 0x0001));
  TID3v2Tag tag;
  // Turned off so the frame keeps its unsynchronised data and flag for the byte-exact round trip.
  tag.AutoRemoveUnsynchronisation = false;
  ASSERT_EQ(LoadBytesInto(tag, bytes), 0);
  TID3v2Frame& f = *tag.Frames[0];
  EXPECT_TRUE(f.TagAlterPreservation);
  EXPECT_TRUE(f.GroupingIdentity);
  EXPECT_EQ(f.GroupIdentifier, 0x42);
  EXPECT_TRUE(f.DataLengthIndicator);
  EXPECT_EQ(f.DataLengthIndicatorValue, 3u);
  EXPECT_TRUE(f.Unsynchronised);
  // Size counts only the data after the group byte and the four-byte length.
  EXPECT_EQ(f.Size, 4u);
  EXPECT_EQ(f.Stream, (Bytes{0xFF, 0x00, 0xE0, 0x41}));

  // Written back unchanged: same flags, same extra bytes.
  std::vector<uint8_t> out;
  ASSERT_EQ(tag.SaveTagToBytes(out, 0), 0);
  // Flags, group byte and length are written back, so the output is byte-identical.
  EXPECT_EQ(out, bytes);

  tag.AutoRemoveUnsynchronisation = true;
  ASSERT_EQ(LoadBytesInto(tag, bytes), 0);
  // With removal on, the zero after 0xFF is dropped.
  EXPECT_EQ(tag.Frames[0]->Stream, (Bytes{0xFF, 0xE0, 0x41}));
  EXPECT_FALSE(tag.Frames[0]->Unsynchronised);
  EXPECT_TRUE(tag.Frames[0]->WasUnsynchronised);
}

TEST(ID3v2Save, Version4TagFlagOnlyWhenEveryFrameIsUnsynchronised) {
  TID3v2Tag tag;
  tag.MajorVersion = 4;
  tag.Unsynchronised = true;
  tag.AddFrame("TIT2");
  // Data ending in FF E0 gets a zero inserted by ApplyUnsynchronisation.
  tag.Frames[0]->Stream = {0, 'a', 0xFF, 0xE0};
  tag.Frames[0]->ApplyUnsynchronisation();
  tag.AddFrame("TALB");
  tag.Frames[1]->Stream = {0, 'b', 0xFF, 0x00};
  tag.Frames[1]->ApplyUnsynchronisation();
  std::vector<uint8_t> out;
  ASSERT_EQ(tag.SaveTagToBytes(out, 0), 0);
  // Every frame unsynchronised, so the tag header carries 0x80.
  EXPECT_EQ(out[5], 0x80);
  tag.Frames[1]->RemoveUnsynchronisation();
  ASSERT_EQ(tag.SaveTagToBytes(out, 0), 0);
  // One frame is now clean, so the tag flag must be off while frame 0 keeps its own frame flag.
  EXPECT_EQ(out[5], 0x00) << "a clean frame would be damaged by a reader honouring the flag";
  TID3v2Tag back;
  ASSERT_EQ(LoadBytesInto(back, out), 0);
  // Both frames read back as their original data, so the per-frame flag alone is enough.
  EXPECT_EQ(back.Frames[0]->Stream, (Bytes{0, 'a', 0xFF, 0xE0}));
  EXPECT_EQ(back.Frames[1]->Stream, (Bytes{0, 'b', 0xFF, 0x00}));
}

TEST(ID3v2Load, Version3CompressedAndEncryptedFrames) {
  TID3v2Frame plain;
  plain.Stream = ToBytes(std::string(300, 'a'));
  ASSERT_TRUE(plain.Compress());
  Bytes data;
  // Version 3 compressed frame layout: four-byte big-endian uncompressed size, then the encryption
  // method byte, then the data.
  PutBigEndian(data, 300);
  data.push_back(7);  // encryption method
  data.insert(data.end(), plain.Stream.begin(), plain.Stream.end());
  // In version 3 frame flags, 0x0080 is compression and 0x0040 is encryption.
  const Bytes bytes = Tag(3, 0, Frame3("PRIV", data, 0x0080 | 0x0040));
  TID3v2Tag tag;
  ASSERT_EQ(LoadBytesInto(tag, bytes), 0);
  TID3v2Frame& f = *tag.Frames[0];
  EXPECT_TRUE(f.Compressed);
  EXPECT_TRUE(f.DataLengthIndicator) << "a compressed version 3 frame carries its length";
  EXPECT_EQ(f.DataLengthIndicatorValue, 300u);
  EXPECT_TRUE(f.Encrypted);
  EXPECT_EQ(f.EncryptionMethod, 7);
  // The data stays compressed after load; only the extra bytes are split off.
  EXPECT_EQ(f.Stream, plain.Stream);
  std::vector<uint8_t> out;
  ASSERT_EQ(tag.SaveTagToBytes(out, 0), 0);
  EXPECT_EQ(out, bytes);

  // Extra bytes larger than the frame: the frame is broken.
  ASSERT_EQ(LoadBytesInto(tag, Tag(3, 0, Frame3("PRIV", Bytes{1, 2}, 0x0080))), 0);
  EXPECT_TRUE(tag.Error);
  EXPECT_TRUE(tag.Frames[0]->Stream.empty());
}

TEST(ID3v2Frame, Unsynchronisation) {
  struct Case {
    Bytes in, out;
  };
  // A zero after 0xFF is dropped; other bytes stay, so 00 FF 01 00 is unchanged, and empty data
  // still succeeds.
  const Case cases[] = {
      {{0xFF, 0x00, 0xE0}, {0xFF, 0xE0}},
      {{0xFF, 0x00, 0x00}, {0xFF, 0x00}},
      {{0x00, 0xFF, 0x01, 0x00}, {0x00, 0xFF, 0x01, 0x00}},
      {{0xFF, 0x00}, {0xFF}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    TID3v2Frame f;
    f.Stream = c.in;
    f.Unsynchronised = true;
    EXPECT_TRUE(f.RemoveUnsynchronisation());
    EXPECT_EQ(f.Stream, c.out);
    EXPECT_FALSE(f.Unsynchronised);
    EXPECT_TRUE(f.WasUnsynchronised);
  }
  // Applying then removing gives the data back, and applied data has no false sync.
  TID3v2Frame f;
  // Every odd index is 0xFF, because OR with 0xFF gives 0xFF; even ones are i*37 mod 256, so the
  // pattern starts 00 FF 4A FF. The last byte is 0xFF, so a zero must be appended.
  for (int i = 0; i < 512; ++i)
    f.Stream.push_back(static_cast<uint8_t>(i * 37 % 256 | (i & 1) * 0xFF));
  const Bytes original = f.Stream;
  ASSERT_TRUE(f.ApplyUnsynchronisation());
  for (size_t i = 0; i + 1 < f.Stream.size(); ++i)
    if (f.Stream[i] == 0xFF) {
      EXPECT_LT(f.Stream[i + 1], 0xE0);
    }
  EXPECT_EQ(f.Stream.back() == 0xFF, false);
  ASSERT_TRUE(f.RemoveUnsynchronisation());
  EXPECT_EQ(f.Stream, original);
}

// A zlib stream of `count` zero bytes, made without holding them all.
Bytes ZlibOfZeros(size_t count) {
  // Deflates at level 1, feeding the same 1 MiB zero buffer until count bytes are consumed; count
  // 0 finishes at once. The inner loop drains output while the 64 KiB buffer fills completely, and
  // the last chunk uses Z_FINISH until Z_STREAM_END.
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, 1), Z_OK);
  const Bytes zeros(1u << 20, 0);
  Bytes out;
  uint8_t buffer[65536];
  for (size_t left = count;;) {
    const size_t n = std::min(left, zeros.size());
    z.next_in = const_cast<uint8_t*>(zeros.data());
    z.avail_in = static_cast<uInt>(n);
    left -= n;
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int status;
    do {
      z.next_out = buffer;
      z.avail_out = sizeof buffer;
      status = deflate(&z, flush);
      out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
    } while (z.avail_out == 0);
    if (status == Z_STREAM_END) break;
  }
  deflateEnd(&z);
  return out;
}

TEST(ID3v2Frame, CompressionRoundTripAndFailures) {
  TID3v2Frame f;
  // Compressing empty data fails.
  EXPECT_FALSE(f.Compress()) << "empty data";
  f.Stream = ToBytes("The quick brown fox jumps over the lazy dog. The quick brown fox.");
  const Bytes original = f.Stream;
  ASSERT_TRUE(f.Compress());
  EXPECT_TRUE(f.Compressed);
  EXPECT_TRUE(f.DataLengthIndicator);
  // The length indicator holds the uncompressed size.
  EXPECT_EQ(f.DataLengthIndicatorValue, original.size());
  // 0x78 is the usual first byte of a zlib header for deflate with a 32 KiB window.
  EXPECT_EQ(f.Stream[0], 0x78) << "a zlib stream";
  // Decompression restores the data and clears both compression and length indicator flags.
  ASSERT_TRUE(f.DeCompress());
  EXPECT_EQ(f.Stream, original);
  EXPECT_FALSE(f.Compressed);
  EXPECT_FALSE(f.DataLengthIndicator);

  struct Case {
    const char* what;
    Bytes data;
  };
  // A zlib stream inflating beyond the bound: 80 MiB of zeros.
  const Bytes bomb = ZlibOfZeros(80u << 20);
  Bytes truncated = [] {
    TID3v2Frame t;
    t.Stream = ToBytes(std::string(1000, 'z') + "tail");
    t.Compress();
    // Cutting three bytes cuts into the four-byte Adler-32 trailer, so the stream never completes.
    return Bytes(t.Stream.begin(), t.Stream.end() - 3);
  }();
  const Case cases[] = {
      {"four bytes", {0x78, 0xDA, 0x01, 0x02}},
      {"not zlib", ToBytes("certainly not a zlib stream")},
      {"truncated", truncated},
      {"inflates beyond 64 MiB", bomb},
  };
  // Each failed decompression leaves the data and the Compressed flag as they were.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TID3v2Frame g;
    g.Stream = c.data;
    g.Compressed = true;
    EXPECT_FALSE(g.DeCompress());
    EXPECT_EQ(g.Stream, c.data);
    EXPECT_TRUE(g.Compressed);
  }
}

TEST(ID3v2Frame, FlagWordsAndAssign) {
  TID3v2Frame f;
  // 0xE0E0 in version 3: the high byte sets tag alter, file alter and read-only; the low byte sets
  // compression, encryption and grouping.
  f.Flags = 0xE0E0;
  f.DecodeFlags3();
  EXPECT_TRUE(f.TagAlterPreservation && f.FileAlterPreservation && f.ReadOnly);
  EXPECT_TRUE(f.Compressed && f.Encrypted && f.GroupingIdentity);
  f.EncodeFlags3();
  EXPECT_EQ(f.Flags, 0xE0E0);
  f.EncodeFlags4();
  // The same flags in version 4: status 0x7000, grouping 0x0040, compression 0x0008, encryption
  // 0x0004.
  EXPECT_EQ(f.Flags, 0x7000 | 0x0040 | 0x0008 | 0x0004);
  f.Flags = 0x0003;
  // Version 4 bits 0x0002 and 0x0001 are unsynchronisation and data length indicator.
  f.DecodeFlags4();
  EXPECT_TRUE(f.Unsynchronised && f.DataLengthIndicator);
  EXPECT_FALSE(f.Compressed || f.TagAlterPreservation);

  TID3v2Frame g;
  f.ID = thumbs::FrameIDFromText("THUM");
  f.Stream = {1, 2, 3};
  f.GroupIdentifier = 9;
  f.DataLengthIndicatorValue = 77;
  // Assign copies the identifier, data, group byte, length value and decoded flags; Clear resets
  // all of them.
  g.Assign(f);
  EXPECT_EQ(g.ID, f.ID);
  EXPECT_EQ(g.Stream, f.Stream);
  EXPECT_EQ(g.GroupIdentifier, 9);
  EXPECT_TRUE(g.Unsynchronised);
  EXPECT_EQ(g.DataLengthIndicatorValue, 77u);
  g.Clear();
  EXPECT_TRUE(g.Stream.empty());
  EXPECT_FALSE(g.Unsynchronised);
  EXPECT_EQ(g.ID, thumbs::TFrameID{});
}

TEST(ID3v2Tag, FrameIdentifiersAndFrameList) {
  // Only the first four characters count, and a three-character name is padded with a zero byte.
  EXPECT_EQ(thumbs::FrameIDFromText("THUMB"), (thumbs::TFrameID{'T', 'H', 'U', 'M'}));
  EXPECT_EQ(thumbs::FrameIDFromText("TT2"), (thumbs::TFrameID{'T', 'T', '2', 0}));
  // Per these cases, three-character and lower-case identifiers are rejected and digits are
  // accepted.
  EXPECT_FALSE(thumbs::ValidFrameID(thumbs::FrameIDFromText("TT2")));
  EXPECT_FALSE(thumbs::ValidFrameID(thumbs::FrameIDFromText("Thum")));
  EXPECT_TRUE(thumbs::ValidFrameID(thumbs::FrameIDFromText("TYE4")));
  // The low byte of each character: U+0154 gives 'T'.
  EXPECT_EQ(thumbs::FrameIDFromText("\xC5\x94HUM"), thumbs::FrameIDFromText("THUM"));

  TID3v2Tag tag;
  // AddFrame allows duplicates and returns each new index in turn.
  EXPECT_EQ(tag.AddFrame("CATA"), 0);
  EXPECT_EQ(tag.AddFrame("INFO"), 1);
  EXPECT_EQ(tag.AddFrame("CATA"), 2);
  // FrameExists gives the first matching index, or -1 when none matches.
  EXPECT_EQ(tag.FrameExists("CATA"), 0) << "the first one";
  EXPECT_EQ(tag.FrameExists("THUM"), -1);
  // Indexes past the end or negative are refused.
  EXPECT_FALSE(tag.DeleteFrame(3));
  EXPECT_FALSE(tag.DeleteFrame(-1));
  EXPECT_TRUE(tag.DeleteFrame(0));
  EXPECT_EQ(tag.FrameExists("CATA"), 1);
  // After deleting, the remaining frames keep their Parent pointer to the tag.
  EXPECT_EQ(tag.Frames[0]->Parent, &tag);

  tag.PaddingToWrite = 7;
  tag.MajorVersion = 4;
  // Clear drops frames and resets the version to 3 and PaddingToWrite to 4096.
  tag.Clear();
  EXPECT_EQ(tag.FrameCount(), 0);
  EXPECT_EQ(tag.MajorVersion, 3);
  EXPECT_EQ(tag.PaddingToWrite, 4096u);
}

TEST(ID3v2Tag, SizesOfWrittenFrames) {
  TID3v2Tag tag;
  const int a = tag.AddFrame("PRIV");
  tag.Frames[0]->Stream = Bytes(100, 1);
  tag.Frames[0]->Compressed = true;
  tag.Frames[0]->Encrypted = true;
  tag.AddFrame("EMPT");
  tag.AddFrame("bad!");
  tag.Frames[2]->Stream = Bytes(5, 1);
  // Compressed and encrypted in version 3: 100 data bytes plus four size bytes plus one method
  // byte give 105; the frame header is not included.
  EXPECT_EQ(tag.FullFrameSize(a), 105u);
  EXPECT_EQ(tag.CalculateTotalFramesSize(), 100u) << "only valid identifiers count";
  // Tag header 10 plus frame header 10 plus 105; the empty frame and the invalid identifier are
  // not written.
  EXPECT_EQ(tag.CalculateTagSize(0), 10u + 10u + 105u);
  EXPECT_EQ(tag.CalculateTagSize(50), 10u + 10u + 105u + 50u);
  tag.MajorVersion = 4;
  tag.Frames[0]->DataLengthIndicator = true;
  tag.Frames[0]->GroupingIdentity = true;
  // Version 4: four length bytes, one method byte and one group byte on top of 100 give 106.
  EXPECT_EQ(tag.FullFrameSize(a), 106u);
}

// Writes UTF-8 text, a compressed frame and, in version 4, an unsynchronised frame, then checks
// the file by loading it back and, if available, with mutagen.
TEST(ID3v2Save, WritesLoadableVersions3And4ThatMutagenReads) {
  testsupport::ScratchDir scratch;
  for (uint8_t version : {3, 4}) {
    SCOPED_TRACE(static_cast<int>(version));
    TID3v2Tag tag;
    tag.MajorVersion = version;
    tag.Frames.clear();
    tag.AddFrame("TIT2");
    tag.Frames[0]->Stream = ToBytes(std::string("\x03") + "Grüße aus Köln");
    tag.AddFrame("TALB");
    tag.Frames[1]->Stream = ToBytes(std::string("\x00", 1) + std::string(400, 'A'));
    ASSERT_TRUE(tag.Frames[1]->Compress());
    tag.AddFrame("TPE1");
    tag.Frames[2]->Stream = ToBytes(std::string("\x00", 1) + "\xFF\xE0 artist");
    if (version == 4) tag.Frames[2]->ApplyUnsynchronisation();
    const std::string file = (scratch / ("v" + std::to_string(version) + ".id3")).string();
    ASSERT_EQ(tag.SaveToFile(file), 0);
    // A new file is the tag with the default 4096 bytes of padding.
    EXPECT_EQ(common::GetFileSize(file), static_cast<int64_t>(tag.CalculateTagSize(4096)));
    EXPECT_EQ(tag.PaddingSize, 4096u);

    TID3v2Tag back;
    ASSERT_EQ(back.LoadFromFile(file), 0);
    EXPECT_EQ(back.MajorVersion, version);
    ASSERT_EQ(back.FrameCount(), 3);
    EXPECT_TRUE(back.Frames[1]->Compressed);
    // The frame is decompressed before comparing, since loading keeps it compressed.
    back.DeCompressAllFrames();
    EXPECT_EQ(back.Frames[1]->Stream, ToBytes(std::string("\x00", 1) + std::string(400, 'A')));
    EXPECT_EQ(back.Frames[2]->Stream, ToBytes(std::string("\x00", 1) + "\xFF\xE0 artist"));
    if (HaveMutagen()) {
      std::string described;
      ASSERT_EQ(RunPython(kMutagenDescribe, {file}, &described), 0);
      // TPE1 has encoding 0, so bytes FF E0 read as two single-byte characters and appear as their
      // UTF-8 forms.
      EXPECT_EQ(described, "TIT2\tGrüße aus Köln\nTALB\t" + std::string(400, 'A') +
                               "\nTPE1\t\xC3\xBF\xC3\xA0 artist\n");
    }
  }
}

TEST(ID3v2Save, NothingToWriteLeavesTheFileAlone) {
  testsupport::ScratchDir scratch;
  const fs::path file = scratch / "keep.bin";
  Store(file, ToBytes("old contents"));
  TID3v2Tag tag;
  // Each refusal returns its own code before the file is touched: no frames, only empty frames,
  // then an unsupported version.
  EXPECT_EQ(tag.SaveToFile(file.string()), thumbs::id3NoFrames);
  tag.AddFrame("TIT2");
  EXPECT_EQ(tag.SaveToFile(file.string()), thumbs::id3EmptyFrames);
  EXPECT_EQ(LoadBytes(file), ToBytes("old contents"));
  tag.MajorVersion = 7;
  tag.Frames[0]->Stream = {1};
  EXPECT_EQ(tag.SaveToFile(file.string()), thumbs::id3UnsupportedVersion);
  EXPECT_EQ(LoadBytes(file), ToBytes("old contents"));
  tag.MajorVersion = 3;
  EXPECT_EQ(tag.SaveToFile((scratch / "no" / "such" / "folder.id3").string()),
            thumbs::id3WriteError);
  // A folder as target yields code 4 and is not replaced.
  EXPECT_EQ(tag.SaveToFile(scratch.path().string()), 4) << "a folder is not replaced";
}

TEST(ID3v2Save, SmallerTagTakesTheOldPlaceWithZeroPadding) {
  testsupport::ScratchDir scratch;
  const fs::path file = scratch / "song.mp3";
  const Bytes audio = ToBytes("\xFF\xFB audio frames follow");
  // The old tag holds 301 data bytes and 200 bytes of padding, followed by audio bytes.
  const Bytes old =
      Concat({Tag(3, 0, Frame3("TIT2", ToBytes(std::string("\0", 1) + std::string(300, 't'))), 200),
              audio});
  Store(file, old);
  TID3v2Tag tag;
  tag.AddFrame("TIT2");
  tag.Frames[0]->Stream = ToBytes(std::string("\0short", 6));
  ASSERT_EQ(tag.SaveToFile(file.string()), 0);
  const Bytes now = LoadBytes(file);
  ASSERT_EQ(now.size(), old.size()) << "the file keeps its length";
  const size_t tag_end = old.size() - audio.size();
  EXPECT_TRUE(std::equal(audio.begin(), audio.end(), now.begin() + static_cast<long>(tag_end)));
  // Tag header 10, frame header 10 and six data bytes.
  const size_t used = 10 + 10 + 6;
  EXPECT_TRUE(std::all_of(now.begin() + used, now.begin() + static_cast<long>(tag_end),
                          [](uint8_t b) { return b == 0; }));
  // The new tag takes the old space, and the rest up to the audio becomes zero padding.
  EXPECT_EQ(tag.PaddingSize, tag_end - used);

  // A surplus beyond PaddingToWrite is not kept: the tag is rewritten with PaddingToWrite.
  tag.PaddingToWrite = 10;
  ASSERT_EQ(tag.SaveToFile(file.string()), 0);
  EXPECT_EQ(LoadBytes(file).size(), used + 10 + audio.size());
}

TEST(ID3v2Save, ReadOnlyTargetIsRefusedAndKept) {
  // Root ignores file permissions, so the refusal could not occur.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  testsupport::ScratchDir scratch;
  const fs::path file = scratch / "ro.id3";
  Store(file, ToBytes("old"));
  fs::permissions(file, fs::perms::owner_read);
  TID3v2Tag tag;
  tag.AddFrame("TIT2");
  tag.Frames[0]->Stream = {0, 'x'};
  EXPECT_EQ(tag.SaveToFile(file.string()), thumbs::id3FileError);
  EXPECT_EQ(LoadBytes(file), ToBytes("old"));
}

TEST(ID3v2Save, TagTooLargeForItsSizeFieldIsRefused) {
  TID3v2Tag tag;
  tag.AddFrame("PRIV");
  tag.Frames[0]->Stream.assign(100, 1);
  std::vector<uint8_t> out;
  // The sync-safe size field holds at most 0x0FFFFFFF and excludes the 10-byte header; 110 frame
  // bytes plus this padding fill it exactly.
  EXPECT_EQ(tag.CalculateTagSize(0x0FFFFFFF - 110), 0x0FFFFFFFu + 10) << "the largest tag";
  // One more padding byte overflows the field, so the save fails and writes nothing.
  EXPECT_EQ(tag.SaveTagToBytes(out, 0x0FFFFFFF - 109), thumbs::id3WriteError) << "one byte more";
  EXPECT_TRUE(out.empty());
}

}  // namespace
