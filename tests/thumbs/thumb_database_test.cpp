/*
 * Tests TThumbDatabase, a thumbnail catalogue kept as an ID3v2 tag. The tag holds a CATA frame of
 * UTF-16 text lines (six per entry), an INFO frame, and then one picture frame per entry in
 * catalogue order. The helpers build real PNGs, image files of a chosen size, and raw tag files
 * written frame by frame, so Load can be fed well-formed, reordered or damaged input.
 * GetThumbIndex returns a frame index, so the first entry is 2 after CATA and INFO.
 * GetThumbIndexFileName and DeleteThumb take the entry's position counted from 0.
 */
#include "thumbs/thumb_database.h"

#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "common/helpers.h"
#include "common/text.h"
#include "tests/support/testdata.h"
#include "tests/thumbs/thumbs_test_util.h"

namespace fs = std::filesystem;
using thumbs::TID3v2Tag;
using thumbs::TThumbDatabase;
using namespace thumbs_test;

namespace {

// The default picture frame identifier; some tests also pass "SESC" or malformed identifiers to
// check that the frame identifier is part of the key.
constexpr std::string_view kTHUM = thumbs::kThumbFrameID;

// A small but real PNG picture: 8-bit RGB, one colour chosen by `seed`.
Bytes MakePng(uint32_t width, uint32_t height, uint8_t seed) {
  // Writes one PNG chunk: a big-endian length that counts only the data, then the type and the
  // data, then a CRC32 over type plus data. Type and data are gathered in `body` so the CRC needs
  // a single call and leaves out the length, as PNG requires.
  auto chunk = [](Bytes& out, const char* type, const Bytes& data) {
    PutBigEndian(out, static_cast<uint32_t>(data.size()));
    Bytes body = ToBytes(type);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    PutBigEndian(out, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
  };
  // The fixed eight-byte PNG signature; decoders refuse a stream that does not start with it.
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  PutBigEndian(header, width);
  PutBigEndian(header, height);
  header.insert(header.end(), {8, 2, 0, 0, 0});
  chunk(png, "IHDR", header);
  Bytes raw;
  for (uint32_t y = 0; y < height; ++y) {
    // Each scanline starts with filter byte 0, so a row takes 1 + 3 × width bytes; a 16 × 12
    // picture gives 12 × 49 = 588 raw bytes.
    raw.push_back(0);
    for (uint32_t x = 0; x < width; ++x)
      raw.insert(raw.end(), {seed, static_cast<uint8_t>(x), static_cast<uint8_t>(y)});
  }
  // compressBound gives the worst-case output size; compress2 at level 9 then lowers `length` to
  // the real size, and the resize trims the buffer to it.
  uLongf length = compressBound(static_cast<uLong>(raw.size()));
  Bytes packed(length);
  compress2(packed.data(), &length, raw.data(), static_cast<uLong>(raw.size()), 9);
  packed.resize(length);
  chunk(png, "IDAT", packed);
  // IEND has no data but still gets a zero length and a CRC over its type.
  chunk(png, "IEND", {});
  return png;
}

// An image file of exactly `size` bytes.
std::string MakeImage(const fs::path& path, size_t size) {
  // The content is irrelevant: database keys compare only the file's name part and its present
  // size, so the size is what each test sets.
  testsupport::WriteFileBytes(path, std::vector<unsigned char>(size, 0xAB));
  return path.string();
}

// Builds text the way CATA and INFO store it: a little-endian byte-order mark, then each line in
// UTF-16LE ending in CRLF, the last line included. For example, {"A"} gives FF FE 41 00 0D 00 0A
// 00.
Bytes Utf16Lines(const std::vector<std::string>& lines) {
  std::string bytes = "\xFF\xFE";
  for (const auto& l : lines)
    bytes += common::Utf8ToUtf16LeBytes(l + "\r\n");
  return ToBytes(bytes);
}

// One frame to write unchecked: its identifier and its payload exactly as stored.
struct RawFrame {
  std::string id;
  Bytes data;
};

// Writes a database file frame by frame, as another writer (or damage) might have left it.
void WriteTagFile(const fs::path& path, const std::vector<RawFrame>& frames, uint8_t version = 3) {
  // Builds the tag directly instead of through TThumbDatabase, so frame order, missing frames and
  // odd payloads reach the file as given. Version 3 is the default, which matches what Save
  // writes.
  TID3v2Tag tag;
  tag.MajorVersion = version;
  for (const RawFrame& f : frames)
    tag.Frames[static_cast<size_t>(tag.AddFrame(f.id))]->Stream = f.data;
  std::vector<uint8_t> bytes;
  // As a gtest ASSERT inside a void helper, a failed save returns only from this helper; the
  // calling test goes on.
  ASSERT_EQ(tag.SaveTagToBytes(bytes, 0), 0);
  testsupport::WriteFileBytes(path, std::vector<unsigned char>(bytes.begin(), bytes.end()));
}

// INFO as a fresh database reports it: version 2 and six lines per entry.
const Bytes kInfo = Utf16Lines({"Version=2", "Values=6"});

// Catalogue lines of one entry.
std::vector<std::string> Entry(const std::string& name, const std::string& size, int w = 640,
                               int h = 480, int tw = 160, int th = 120) {
  // Six catalogue lines in stored order: path, file size, width, height, thumbnail width,
  // thumbnail height. The size is a string so tests can store stale, negative, oversized or
  // non-numeric values.
  return {name, size, std::to_string(w), std::to_string(h), std::to_string(tw), std::to_string(th)};
}

// Flattens several entries into one catalogue in the order given.
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> entries) {
  std::vector<std::string> out;
  for (const auto& e : entries)
    out.insert(out.end(), e.begin(), e.end());
  return out;
}

// Frame list of a database without entries; the two fixed frames always lead.
const std::vector<std::string> kEmptyFrames = {"CATA", "INFO"};

// ---------------------------------------------------------------------------------------------

TEST(ThumbDatabase, NewDatabaseIsEmpty) {
  // A default database has only the two fixed frames, no file name, no changes, and the INFO
  // defaults.
  TThumbDatabase db;
  EXPECT_EQ(db.FrameIDs(), kEmptyFrames);
  EXPECT_EQ(db.ThumbCount(), 0);
  EXPECT_FALSE(db.Changed());
  EXPECT_EQ(db.DatabaseFileName(), "");
  EXPECT_EQ(db.Version(), 2);
  EXPECT_EQ(db.Values(), 6);
  // -1 means no entry matched; an empty database matches nothing.
  EXPECT_EQ(db.GetThumbIndex("/any/file.jpg", kTHUM), -1);
  // An entry position out of range gives an empty name rather than failing.
  EXPECT_EQ(db.GetThumbIndexFileName(0), "");
  EXPECT_STREQ(thumbs::kThumbDatabaseFileName, "Thumbs Larkspur.db");
}

// Checks the saved bytes with mutagen, a Python ID3 reader separate from TID3v2Tag, so a fault
// shared by this project's writer and reader cannot hide.
TEST(ThumbDatabase, SavedFileIsId3v23ThatMutagenLists) {
  REQUIRE_MUTAGEN();
  testsupport::ScratchDir dir;
  const std::string a = MakeImage(dir / "a.jpg", 1000);
  const std::string b = MakeImage(dir / "Straße.png", 2345);
  const std::string c = MakeImage(dir / "c.tif", 77);
  const Bytes pa = MakePng(16, 12, 1), pb = MakePng(12, 16, 2), pc = MakePng(8, 8, 3);
  TThumbDatabase db;
  // The arguments are name, picture, width, height, thumbnail width, thumbnail height, frame id,
  // compress and force. Only b asks for compression, which shows up as flags 0080 in the listing.
  ASSERT_TRUE(db.AddThumb(a, pa, 1600, 1200, 160, 120, kTHUM, false, false));
  ASSERT_TRUE(db.AddThumb(b, pb, 900, 1200, 90, 120, kTHUM, true, false));
  ASSERT_TRUE(db.AddThumb(c, pc, 8, 8, 8, 8, kTHUM, false, false));
  EXPECT_TRUE(db.Changed());
  EXPECT_EQ(db.ThumbCount(), 3);
  const std::string file = (dir / thumbs::kThumbDatabaseFileName).string();
  // A successful Save clears Changed and makes the saved path the database's file name.
  ASSERT_TRUE(db.Save(file));
  EXPECT_FALSE(db.Changed());
  EXPECT_EQ(db.DatabaseFileName(), file);

  // The script prints the tag version and size, and then each frame. CATA and INFO appear as text
  // with CRLF shown as '|'. Picture frames appear as identifier, flags and payload in hex; a
  // compressed frame has its four-byte length prefix dropped before inflating.
  const char* script = R"PY(
import sys, struct, zlib, mutagen.id3 as m
t = m.ID3(sys.argv[1], translate=False)
out = ['%d.%d size=%d' % (t.version[1], t.version[2], t.size)]
for raw in t.unknown_frames:
    fid = raw[:4].decode()
    size, flags = struct.unpack('>IH', raw[4:10])
    data = raw[10:10 + size]
    if flags & 0x0080:
        data = zlib.decompress(data[4:])
    if fid in ('CATA', 'INFO'):
        assert data[:2] == b'\xff\xfe'
        out.append(fid + ' ' + data[2:].decode('utf-16-le').replace('\r\n', '|'))
    else:
        out.append('%s %04x %s' % (fid, flags, data.hex()))
sys.stdout.buffer.write('\n'.join(out).encode('utf-8'))
)PY";
  std::string listed;
  ASSERT_EQ(RunPython(script, {file}, &listed), 0);
  // Lower-case hex, matching Python's bytes.hex(), so whole payloads compare as strings.
  auto hex = [](const Bytes& bytes) {
    std::string s;
    for (uint8_t v : bytes) {
      s += "0123456789abcdef"[v >> 4];
      s += "0123456789abcdef"[v & 15];
    }
    return s;
  };
  // The tag size must equal the file size, so Save writes no padding and nothing after the tag.
  // Entries keep their add order and full paths as given, including the non-ASCII name. The
  // compressed picture must inflate back to pb exactly.
  const std::string expected =
      "3.0 size=" + std::to_string(common::GetFileSize(file)) + "\n" +  // no padding, no more
      "CATA " + a + "|1000|1600|1200|160|120|" + b + "|2345|900|1200|90|120|" + c +
      "|77|8|8|8|8|\n" + "INFO Version=2|Values=6|\n" + "THUM 0000 " + hex(pa) + "\n" +
      "THUM 0080 " + hex(pb) + "\n" + "THUM 0000 " + hex(pc);
  EXPECT_EQ(listed, expected);
}

TEST(ThumbDatabase, LoadGivesBackWhatWasSaved) {
  testsupport::ScratchDir dir;
  const std::string a = MakeImage(dir / "a.jpg", 1000);
  const std::string b = MakeImage(dir / "b.jpg", 2000);
  const Bytes pa = MakePng(16, 12, 1), pb = MakePng(16, 12, 2);
  const std::string file = (dir / thumbs::kThumbDatabaseFileName).string();
  {
    TThumbDatabase db;
    // `a` is stored compressed and `b` is not, so the reads below cover both storage forms.
    ASSERT_TRUE(db.AddThumb(a, pa, 1, 2, 3, 4, kTHUM, true, false));
    ASSERT_TRUE(db.AddThumb(b, pb, 5, 6, 7, 8, kTHUM, false, false));
    ASSERT_TRUE(db.Save(file));
  }
  TThumbDatabase db;
  ASSERT_TRUE(db.Load(file));
  EXPECT_FALSE(db.Changed());
  EXPECT_EQ(db.ThumbCount(), 2);
  EXPECT_EQ(db.Info(), (std::vector<std::string>{"Version=2", "Values=6"}));
  // b is the second entry: frame 3 after CATA (0), INFO (1) and a's picture (2), but position 1
  // for GetThumbIndexFileName.
  EXPECT_EQ(db.GetThumbIndex(b, kTHUM), 3);
  EXPECT_EQ(db.GetThumbIndexFileName(1), b);

  Bytes png;
  int64_t w = 0, h = 0, tw = 0, th = 0;
  ASSERT_TRUE(db.GetThumb(a, png, w, h, tw, th, kTHUM));
  // GetThumb returns the original PNG bytes whether or not the frame was stored compressed.
  EXPECT_EQ(png, pa) << "decompressed on the way out";
  EXPECT_EQ((std::vector<int64_t>{w, h, tw, th}), (std::vector<int64_t>{1, 2, 3, 4}));
  ASSERT_TRUE(db.GetThumbInfo(b, w, h, tw, th, kTHUM));
  EXPECT_EQ((std::vector<int64_t>{w, h, tw, th}), (std::vector<int64_t>{5, 6, 7, 8}));

  size_t seen = 0;
  // GetThumbByReference passes the picture to a callback as a span instead of filling a vector;
  // here only its length is checked against pb.
  ASSERT_TRUE(db.GetThumbByReference(
      b, [&](std::span<const uint8_t> data) { seen = data.size(); }, w, h, tw, th, kTHUM));
  EXPECT_EQ(seen, pb.size());
  // A path with no entry, whose file does not exist either, gives false.
  EXPECT_FALSE(db.GetThumb(dir / "c.jpg", png, w, h, tw, th, kTHUM));
}

// ---------------------------------------------------------------------------------------------
// Keys: file-name part upper-cased, present size, frame identifier.

TEST(ThumbDatabase, KeyRules) {
  testsupport::ScratchDir dir;
  const std::string photo = MakeImage(dir / "photo.JPG", 1234);
  const std::string strasse = MakeImage(dir / "STRASSE.JPG", 50);
  const std::string twin = MakeImage(dir / "twin.jpg", 300);
  const std::string cyr = MakeImage(dir / "ФОТО.jpg", 10);
  const std::string greek = MakeImage(dir / "σοφίας.jpg", 11);
  const std::string other = MakeImage(dir / "other.jpg", 12);
  const std::string notnum = MakeImage(dir / "notnum.jpg", 13);
  const std::string missing = (dir / "missing.jpg").string();
  const std::string missing_too = (dir / "gone.jpg").string();

  // The catalogue is written raw so entries can hold Windows paths, other letter cases and stale
  // or odd sizes. The numbers in the comments are the frame indexes GetThumbIndex must return.
  const auto lines = Join({
      Entry("C:\\Pics\\PHOTO.jpg", "1234"),  // 2: written on Windows
      Entry("/old/place/straße.jpg", "50"),  // 3: full upper-casing: ß -> SS
      Entry("/x/twin.jpg", "299"),           // 4: stale size
      Entry("/y/TWIN.JPG", "300"),           // 5: present size
      Entry("/x/missing.jpg", "-1"),         // 6: made while the file was missing
      Entry("/x/gone.jpg", "4294967295"),    // 7: beyond 32 bits: never matches
      Entry("/x/фото.JPG", "10"),            // 8
      Entry("/x/ΣΟΦΊΑΣ.JPG", "11"),          // 9
      Entry("/x/other.jpg", "12"),           // 10: another kind of picture
      Entry("/x/notnum.jpg", "13 bytes"),    // 11: size not a number
  });
  std::vector<RawFrame> frames = {{"CATA", Utf16Lines(lines)}, {"INFO", kInfo}};
  // One picture frame per entry. The ninth (i == 8, frame 10, entry "other") is SESC, so that
  // entry matches only when SESC is asked for.
  for (int i = 0; i < 10; ++i)
    frames.push_back({i == 8 ? "SESC" : "THUM", MakePng(4, 4, 1)});
  const fs::path file = dir / thumbs::kThumbDatabaseFileName;
  WriteTagFile(file, frames);

  TThumbDatabase db;
  ASSERT_TRUE(db.Load(file.string()));
  ASSERT_EQ(db.ThumbCount(), 10);
  struct Case {
    std::string name;
    std::string_view id;
    int64_t index;
  };
  // Only the upper-cased name part counts, not the folder. The size is read from the file named in
  // the query, so a path to a non-existent file can only match a stored -1. Of the twin entries,
  // only the one with the present size (300) matches. 4294967295 does not wrap round to -1, and
  // text after the digits makes a size that never matches.
  const Case cases[] = {
      {photo, kTHUM, 2},
      {"/somewhere/else/photo.jpg", kTHUM, -1},  // same name, but that file does not exist
      {strasse, kTHUM, 3},
      {twin, kTHUM, 5},
      {missing, kTHUM, 6},
      {missing_too, kTHUM, -1},
      {cyr, kTHUM, 8},
      {greek, kTHUM, 9},
      {other, kTHUM, -1},
      {other, "SESC", 10},
      {notnum, kTHUM, -1},
      {photo, "THU", -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(db.GetThumbIndex(c.name, c.id), c.index) << c.name;

  // A changed file size makes the entry stale; the modification time does not matter.
  MakeImage(dir / "photo.JPG", 1235);
  EXPECT_EQ(db.GetThumbIndex(photo, kTHUM), -1);
  MakeImage(dir / "photo.JPG", 1234);
  // Restores the size and moves the modification time back five hours; the entry matches again
  // because time is not part of the key.
  fs::last_write_time(photo, fs::last_write_time(photo) - std::chrono::hours(5));
  EXPECT_EQ(db.GetThumbIndex(photo, kTHUM), 2);
}

TEST(ThumbDatabase, NumbersThatAreNotNumbersReadAsMinusOne) {
  testsupport::ScratchDir dir;
  const std::string img = MakeImage(dir / "img.jpg", 5);
  // Width is text, thumbnail width is empty, and thumbnail height carries a plus sign.
  const auto lines = Join({{"/x/img.jpg", "5", "wide", "480", "", "+120"}});
  // A two-byte picture is enough: Load does not check picture content.
  WriteTagFile(dir / "db", {{"CATA", Utf16Lines(lines)}, {"INFO", kInfo}, {"THUM", {1, 2}}});
  TThumbDatabase db;
  ASSERT_TRUE(db.Load((dir / "db").string()));
  int64_t w, h, tw, th;
  ASSERT_TRUE(db.GetThumbInfo(img, w, h, tw, th, kTHUM));
  // Text and empty fields read as -1, while "+120" reads as 120.
  EXPECT_EQ((std::vector<int64_t>{w, h, tw, th}), (std::vector<int64_t>{-1, 480, -1, 120}));
}

// ---------------------------------------------------------------------------------------------
// Load repairs

TEST(ThumbDatabase, LoadRepairRules) {
  testsupport::ScratchDir dir;
  const std::string img = MakeImage(dir / "img.jpg", 5);
  const Bytes cata = Utf16Lines(Entry(img, "5"));
  const Bytes png = MakePng(4, 4, 9);
  struct Case {
    const char* what;
    std::vector<RawFrame> frames;  // empty: write `raw` instead
    Bytes raw;
    bool deleted;
    int64_t thumbs;
  };
  // For each case: whether Load deletes the file, and how many entries survive. A frame order
  // other than CATA, INFO, pictures, a file that is not a tag, or an empty file gets the file
  // deleted. Values=7 keeps the file but loads no entries, since the six-line stride no longer
  // fits. INFO without Values falls back to 6, and INFO in UTF-8 with a byte-order mark is
  // accepted.
  const std::vector<Case> cases = {
      {"valid", {{"CATA", cata}, {"INFO", kInfo}, {"THUM", png}}, {}, false, 1},
      {"INFO before CATA", {{"INFO", kInfo}, {"CATA", cata}, {"THUM", png}}, {}, true, 0},
      {"no INFO", {{"CATA", cata}, {"THUM", png}}, {}, true, 0},
      {"INFO third", {{"CATA", cata}, {"THUM", png}, {"INFO", kInfo}}, {}, true, 0},
      {"not a tag", {}, ToBytes("PNG? no, just some bytes"), true, 0},
      {"empty file", {}, {}, true, 0},
      {"other stride",
       {{"CATA", cata}, {"INFO", Utf16Lines({"Version=3", "Values=7"})}, {"THUM", png}},
       {},
       false,
       0},
      {"INFO without Values",
       {{"CATA", cata}, {"INFO", Utf16Lines({"Version=2"})}, {"THUM", png}},
       {},
       false,
       1},
      {"INFO in UTF-8",
       {{"CATA", cata}, {"INFO", ToBytes("\xEF\xBB\xBFValues=6\r\n")}, {"THUM", png}},
       {},
       false,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = dir / thumbs::kThumbDatabaseFileName;
    if (c.frames.empty()) {
      testsupport::WriteFileBytes(file, std::vector<unsigned char>(c.raw.begin(), c.raw.end()));
    } else {
      WriteTagFile(file, c.frames);
    }
    TThumbDatabase db;
    // The database already holds an entry, so the checks below show that Load replaces content
    // rather than merging it.
    ASSERT_TRUE(db.AddThumb(img, png, 1, 1, 1, 1, kTHUM, false, false)) << "old content";
    // Load returns true in every case; a repair is not a failure.
    EXPECT_TRUE(db.Load(file.string()));
    EXPECT_EQ(fs::exists(file), !c.deleted);
    EXPECT_EQ(db.ThumbCount(), c.thumbs);
    // The one surviving entry is frame 2; with nothing loaded, even the pre-loaded entry is gone.
    EXPECT_EQ(db.GetThumbIndex(img, kTHUM), c.thumbs ? 2 : -1);
    if (c.thumbs == 0) {
      EXPECT_EQ(db.FrameIDs(), kEmptyFrames);
    }
    EXPECT_FALSE(db.Changed());
    // The file name is taken even when the file was deleted or gave nothing.
    EXPECT_EQ(db.DatabaseFileName(), file.string());
  }

  TThumbDatabase db;
  // A missing file loads as an empty database and counts as success.
  EXPECT_TRUE(db.Load((dir / "no such file").string()));
  EXPECT_EQ(db.FrameIDs(), kEmptyFrames);

  // The version comes from INFO, in a Windows-1252 text without a byte-order mark.
  WriteTagFile(dir / "ansi", {{"CATA", cata}, {"INFO", ToBytes("Version=9\r\nValues=6\r\n")}});
  ASSERT_TRUE(db.Load((dir / "ansi").string()));
  EXPECT_EQ(db.Version(), 9);
  EXPECT_EQ(db.ThumbCount(), 1);
}

// A database that cannot be opened says nothing about its content: it loads as empty and stays.
TEST(ThumbDatabase, FileThatCannotBeOpenedIsKept) {
  testsupport::ScratchDir dir;
  const std::string img = MakeImage(dir / "img.jpg", 5);
  const Bytes png = MakePng(4, 4, 9);
  const fs::path file = dir / thumbs::kThumbDatabaseFileName;
  WriteTagFile(file, {{"CATA", Utf16Lines(Entry(img, "5"))}, {"INFO", kInfo}, {"THUM", png}});
  const std::vector<unsigned char> bytes = testsupport::ReadFileBytes(file);

  // No descriptor left for the open (this works as root too). A load beforehand lets the
  // sanitizers' type checks, which need descriptors of their own, know these classes already.
  {
    TThumbDatabase warm_up;
    ASSERT_TRUE(warm_up.Load(file.string()));
    ASSERT_EQ(warm_up.ThumbCount(), 1);
    std::vector<int> held;
    // Duplicates stdin until the per-process descriptor table is full, so Load's open fails with
    // no file-permission trick, which root would bypass.
    for (;;) {
      const int fd = ::dup(0);
      if (fd < 0) break;
      held.push_back(fd);
    }
    TThumbDatabase db;
    const bool loaded = db.Load(file.string());
    // The descriptors are freed before any assertion runs, so gtest output and the file reads
    // below have descriptors again.
    for (const int fd : held)
      ::close(fd);
    EXPECT_TRUE(loaded);
    EXPECT_EQ(db.ThumbCount(), 0);
    EXPECT_EQ(db.FrameIDs(), kEmptyFrames);
  }
  // Byte-for-byte equality shows Load neither deleted nor rewrote a file it could not open.
  EXPECT_EQ(testsupport::ReadFileBytes(file), bytes) << "kept, unchanged";

  // A folder of that name is left alone too.
  const fs::path folder = dir / "sub" / thumbs::kThumbDatabaseFileName;
  // A directory carrying the database's name, with a file inside: Load succeeds and removes
  // neither.
  fs::create_directories(folder);
  testsupport::WriteFileBytes(folder / "inside", {'x'});
  TThumbDatabase db;
  EXPECT_TRUE(db.Load(folder.string()));
  EXPECT_TRUE(fs::exists(folder / "inside"));

  // The file is still good: it loads once it can be opened.
  EXPECT_TRUE(db.Load(file.string()));
  EXPECT_EQ(db.ThumbCount(), 1);
}

TEST(ThumbDatabase, FileWithoutReadPermissionIsKept) {
  // Root can read a mode-000 file, so this check only works for other users.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads a file of mode 000; the test above covers it";
  testsupport::ScratchDir dir;
  const std::string img = MakeImage(dir / "img.jpg", 5);
  const fs::path file = dir / thumbs::kThumbDatabaseFileName;
  WriteTagFile(
      file, {{"CATA", Utf16Lines(Entry(img, "5"))}, {"INFO", kInfo}, {"THUM", MakePng(4, 4, 9)}});
  const std::vector<unsigned char> bytes = testsupport::ReadFileBytes(file);
  // Mode 000 makes the open fail for lack of permission.
  fs::permissions(file, fs::perms::none);
  TThumbDatabase db;
  EXPECT_TRUE(db.Load(file.string()));
  EXPECT_EQ(db.ThumbCount(), 0);
  // Read permission is restored only so the test can compare the bytes.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(testsupport::ReadFileBytes(file), bytes) << "kept, unchanged";
}

TEST(ThumbDatabase, DamagedTailKeepsTheEntriesBeforeIt) {
  testsupport::ScratchDir dir;
  const std::string a = MakeImage(dir / "a.jpg", 5);
  const std::string b = MakeImage(dir / "b.jpg", 6);
  const Bytes pa = MakePng(4, 4, 1), pb = MakePng(4, 4, 2);
  const fs::path file = dir / "db";
  WriteTagFile(file, {{"CATA", Utf16Lines(Join({Entry(a, "5"), Entry(b, "6")}))},
                      {"INFO", kInfo},
                      {"THUM", pa},
                      {"THUM", pb}});
  // Cutting ten bytes off the end damages the last picture frame, which belongs to b.
  fs::resize_file(file, fs::file_size(file) - 10);  // cut into the last thumbnail
  TThumbDatabase db;
  ASSERT_TRUE(db.Load(file.string()));
  EXPECT_TRUE(fs::exists(file));
  // Both catalogue entries stay loaded even though b's picture is lost.
  EXPECT_EQ(db.ThumbCount(), 2);
  Bytes png;
  int64_t w, h, tw, th;
  ASSERT_TRUE(db.GetThumb(a, png, w, h, tw, th, kTHUM));
  EXPECT_EQ(png, pa);
  // The broken entry has no picture; saving drops it rather than shifting entries.
  ASSERT_TRUE(db.GetThumb(b, png, w, h, tw, th, kTHUM));
  // b's entry stays, but with an empty picture.
  EXPECT_TRUE(png.empty());
  // Save drops the entry that has no picture, so every saved entry keeps its own picture frame and
  // no later entry takes a wrong one.
  ASSERT_TRUE(db.Save(file.string()));
  EXPECT_EQ(db.ThumbCount(), 1);
  TThumbDatabase again;
  ASSERT_TRUE(again.Load(file.string()));
  // Entries returns the flat catalogue lines; only a's six remain.
  EXPECT_EQ(again.Entries(), Entry(a, "5"));
  EXPECT_EQ(again.FrameIDs(), (std::vector<std::string>{"CATA", "INFO", "THUM"}));
}

// ---------------------------------------------------------------------------------------------
// Save

TEST(ThumbDatabase, SaveRefusals) {
  testsupport::ScratchDir dir;
  const std::string img = MakeImage(dir / "img.jpg", 5);
  const Bytes png = MakePng(4, 4, 1);
  const fs::path file = dir / thumbs::kThumbDatabaseFileName;

  TThumbDatabase empty;
  testsupport::WriteFileBytes(file, {'o', 'l', 'd'});
  // An empty database refuses to save and leaves the existing file untouched.
  EXPECT_FALSE(empty.Save(file.string())) << "no thumbnails";
  EXPECT_EQ(testsupport::ReadFileBytes(file), (std::vector<unsigned char>{'o', 'l', 'd'}));

  TThumbDatabase db;
  ASSERT_TRUE(db.AddThumb(img, png, 1, 1, 1, 1, kTHUM, false, false));
  const fs::path cwd = fs::current_path();
  // A relative path is refused even with the working directory set. Nothing is written, and
  // Changed stays true because nothing was saved.
  fs::current_path(dir.path());
  EXPECT_FALSE(db.Save("relative.db"));
  EXPECT_FALSE(fs::exists(dir / "relative.db"));
  fs::current_path(cwd);
  EXPECT_TRUE(db.Changed());

  fs::create_directory(dir / "folder.db");
  // A directory as target is refused and left as it was.
  EXPECT_FALSE(db.Save((dir / "folder.db").string()));
  EXPECT_TRUE(fs::is_directory(dir / "folder.db"));
  // Missing parent folders are not created; the save just fails.
  EXPECT_FALSE(db.Save((dir / "no" / "folder" / "x.db").string()));

  // Replacing an existing file leaves nothing else behind in the folder.
  ASSERT_TRUE(db.Save(file.string()));
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir.path()))
    entries += e.is_regular_file();
  EXPECT_EQ(entries, 2u) << "image and database";
}

TEST(ThumbDatabase, DecompressedThumbnailIsSavedUncompressed) {
  testsupport::ScratchDir dir;
  const std::string img = MakeImage(dir / "img.jpg", 5);
  const Bytes png = MakePng(32, 32, 7);
  const fs::path file = dir / thumbs::kThumbDatabaseFileName;
  TThumbDatabase db;
  // Stored compressed, so after the first save frame 2 carries the compressed flag.
  ASSERT_TRUE(db.AddThumb(img, png, 1, 1, 1, 1, kTHUM, true, false));
  ASSERT_TRUE(db.Save(file.string()));
  TID3v2Tag tag;
  ASSERT_EQ(tag.LoadFromFile(file.string()), 0);
  EXPECT_TRUE(tag.Frames[2]->Compressed);

  ASSERT_TRUE(db.Load(file.string()));
  Bytes out;
  int64_t w, h, tw, th;
  // Reading the picture through GetThumb is enough to make the next Save write frame 2
  // uncompressed, with exactly the original PNG bytes.
  ASSERT_TRUE(db.GetThumb(img, out, w, h, tw, th, kTHUM));
  ASSERT_TRUE(db.Save(file.string()));
  ASSERT_EQ(tag.LoadFromFile(file.string()), 0);
  EXPECT_FALSE(tag.Frames[2]->Compressed);
  EXPECT_EQ(tag.Frames[2]->Stream, png);
  // The rewritten file has no padding, and the tag spans the whole file.
  EXPECT_EQ(tag.PaddingSize, 0u);
  EXPECT_EQ(static_cast<int64_t>(tag.Size), common::GetFileSize(file.string()));
}

TEST(ThumbDatabase, CorruptCompressedThumbnailIsHandedOutAsStored) {
  testsupport::ScratchDir dir;
  const std::string img = MakeImage(dir / "img.jpg", 5);
  TID3v2Tag tag;
  tag.AddFrame("CATA");
  tag.Frames[0]->Stream = Utf16Lines(Entry(img, "5"));
  tag.AddFrame("INFO");
  tag.Frames[1]->Stream = kInfo;
  tag.AddFrame("THUM");
  // The frame is flagged compressed, with a data-length indicator, but its payload is not valid
  // compressed data.
  tag.Frames[2]->Stream = ToBytes("\x78\xDA not really zlib");
  tag.Frames[2]->Compressed = true;
  tag.Frames[2]->DataLengthIndicatorValue = 100;
  ASSERT_EQ(tag.SaveToFile((dir / "db").string()), 0);
  TThumbDatabase db;
  ASSERT_TRUE(db.Load((dir / "db").string()));
  Bytes out;
  int64_t w, h, tw, th;
  // GetThumb still succeeds and hands out the stored bytes unchanged rather than failing.
  ASSERT_TRUE(db.GetThumb(img, out, w, h, tw, th, kTHUM));
  EXPECT_EQ(out, ToBytes("\x78\xDA not really zlib"));
}

// ---------------------------------------------------------------------------------------------
// Changes

TEST(ThumbDatabase, SetThumbReplacesOnlyWhenForced) {
  testsupport::ScratchDir dir;
  const std::string img = MakeImage(dir / "img.jpg", 5);
  const Bytes first = MakePng(4, 4, 1), second = MakePng(8, 6, 2);
  TThumbDatabase db;
  ASSERT_TRUE(db.AddThumb(img, first, 10, 20, 4, 4, kTHUM, false, false));
  const auto lines = db.Entries();

  // SetThumb takes force before the frame id. Without force, both SetThumb and AddThumb refuse to
  // replace an existing entry, and the catalogue and picture stay as they were.
  EXPECT_FALSE(db.SetThumb(img, second, 30, 40, 8, 6, false, kTHUM));
  EXPECT_FALSE(db.AddThumb(img, second, 30, 40, 8, 6, kTHUM, false, false))
      << "same key without force";
  EXPECT_EQ(db.Entries(), lines);
  Bytes out;
  int64_t w, h, tw, th;
  ASSERT_TRUE(db.GetThumb(img, out, w, h, tw, th, kTHUM));
  EXPECT_EQ(out, first);

  // A forced replace swaps the picture and all four dimensions; the size field keeps the file's
  // present size, 5.
  EXPECT_TRUE(db.SetThumb(img, second, 30, 40, 8, 6, true, kTHUM));
  ASSERT_TRUE(db.GetThumb(img, out, w, h, tw, th, kTHUM));
  EXPECT_EQ(out, second);
  EXPECT_EQ(db.Entries(), Entry(img, "5", 30, 40, 8, 6));
  // With force, AddThumb on an existing key replaces that entry in place instead of adding a
  // second one.
  EXPECT_TRUE(db.AddThumb(img, first, 1, 2, 3, 4, kTHUM, true, true)) << "forced through AddThumb";
  EXPECT_EQ(db.ThumbCount(), 1);
  // An empty picture is refused even with force.
  EXPECT_FALSE(db.SetThumb(img, {}, 1, 2, 3, 4, true, kTHUM)) << "empty picture";
  // SetThumb only replaces: a file with no entry gets nothing.
  EXPECT_FALSE(db.SetThumb(dir / "other.jpg", first, 1, 2, 3, 4, true, kTHUM)) << "no entry";
}

TEST(ThumbDatabase, SescFramesAreCompressedOnReplace) {
  testsupport::ScratchDir dir;
  const std::string img = MakeImage(dir / "img.jpg", 5);
  const Bytes data(5000, 'S');
  TThumbDatabase db;
  // Added with compression off; SetThumb has no compress parameter.
  ASSERT_TRUE(db.AddThumb(img, data, 1, 1, 1, 1, "SESC", false, false));
  ASSERT_TRUE(db.SetThumb(img, data, 1, 1, 1, 1, true, "SESC"));
  ASSERT_TRUE(db.Save((dir / "db").string()));
  TID3v2Tag tag;
  ASSERT_EQ(tag.LoadFromFile((dir / "db").string()), 0);
  // After the forced replace, the saved SESC frame is compressed; 5000 identical bytes shrink well
  // below their size.
  EXPECT_TRUE(tag.Frames[2]->Compressed);
  EXPECT_LT(tag.Frames[2]->Stream.size(), data.size());
}

TEST(ThumbDatabase, AddThumbRefusesWhatWouldBreakTheFile) {
  testsupport::ScratchDir dir;
  const std::string img = MakeImage(dir / "img.jpg", 5);
  const std::string odd = MakeImage(dir / "line\nbreak.jpg", 5);
  const Bytes png = MakePng(4, 4, 1);
  TThumbDatabase db;
  // An empty picture, an identifier that is not four upper-case characters, and a name containing
  // a line break are each refused; a line break would split an entry across CRLF-separated
  // catalogue lines. Refusals leave Changed false.
  EXPECT_FALSE(db.AddThumb(img, {}, 1, 1, 1, 1, kTHUM, false, false)) << "empty picture";
  EXPECT_FALSE(db.AddThumb(img, png, 1, 1, 1, 1, "THU", false, false)) << "short identifier";
  EXPECT_FALSE(db.AddThumb(img, png, 1, 1, 1, 1, "thum", false, false)) << "lower case";
  EXPECT_FALSE(db.AddThumb(odd, png, 1, 1, 1, 1, kTHUM, false, false)) << "line break in name";
  EXPECT_EQ(db.ThumbCount(), 0);
  EXPECT_FALSE(db.Changed());
}

TEST(ThumbDatabase, DeleteThumbAndNames) {
  testsupport::ScratchDir dir;
  std::vector<std::string> names;
  TThumbDatabase db;
  for (int i = 0; i < 4; ++i) {
    names.push_back(MakeImage(dir / ("img" + std::to_string(i) + ".jpg"), 5 + i));
    // Each entry gets a distinct picture (seed i) and dimensions i, so a mismatch of entries and
    // frames after a delete shows up.
    ASSERT_TRUE(db.AddThumb(names.back(), MakePng(4, 4, static_cast<uint8_t>(i)), i, i, i, i, kTHUM,
                            false, false));
  }
  EXPECT_EQ(db.GetThumbIndexFileName(3), names[3]);
  EXPECT_EQ(db.GetThumbIndexFileName(4), "");
  EXPECT_EQ(db.GetThumbIndexFileName(-1), "");
  // DeleteThumb takes an entry position from 0; 4 and -1 are out of range for four entries and
  // give false.
  EXPECT_FALSE(db.DeleteThumb(4));
  EXPECT_FALSE(db.DeleteThumb(-1));
  EXPECT_TRUE(db.DeleteThumb(1));
  EXPECT_EQ(db.ThumbCount(), 3);
  // Later entries move up by one: names[2] is now at position 1 and frame 3.
  EXPECT_EQ(db.GetThumbIndexFileName(1), names[2]);
  EXPECT_EQ(db.GetThumbIndex(names[2], kTHUM), 3);
  Bytes out;
  int64_t w, h, tw, th;
  ASSERT_TRUE(db.GetThumb(names[3], out, w, h, tw, th, kTHUM));
  // names[3] still returns its own picture and width 3, so the delete removed the frame together
  // with the catalogue lines.
  EXPECT_EQ(out, MakePng(4, 4, 3)) << "entries and frames stay paired";
  EXPECT_EQ(w, 3);
}

// ---------------------------------------------------------------------------------------------
// Removing entries of vanished files

TEST(ThumbDatabase, RemoveInvalidItems) {
  testsupport::ScratchDir dir;
  const Bytes png = MakePng(4, 4, 1);
  MakeImage(dir / "keep.jpg", 5);
  MakeImage(dir / "UPPER.JPG", 5);
  MakeImage(dir / ".hidden.jpg", 5);
  MakeImage(dir / "ÄPFEL.jpg", 5);
  MakeImage(dir / "win.jpg", 5);
  // A folder with an image-like name, which must not keep its entry.
  fs::create_directory(dir / "sub.jpg");
  // The stored names differ from what is on disk in several ways: ASCII case (upper.jpg vs
  // UPPER.JPG), non-ASCII case (äpfel vs ÄPFEL), a Windows path whose name part is WIN.jpg, a
  // hidden file, a folder, and a vanished file.
  const std::vector<std::string> stored = {
      (dir / "keep.jpg").string(),    (dir / "upper.jpg").string(), (dir / ".hidden.jpg").string(),
      (dir / "äpfel.jpg").string(),   "C:\\Pics\\WIN.jpg",          (dir / "sub.jpg").string(),
      (dir / "vanished.jpg").string()};
  std::vector<std::string> lines;
  std::vector<RawFrame> frames;
  for (const std::string& s : stored) {
    const auto e = Entry(s, "5");
    lines.insert(lines.end(), e.begin(), e.end());
  }
  frames = {{"CATA", Utf16Lines(lines)}, {"INFO", kInfo}};
  for (size_t i = 0; i < stored.size(); ++i)
    frames.push_back({"THUM", png});
  const fs::path file = dir / thumbs::kThumbDatabaseFileName;
  WriteTagFile(file, frames);

  TThumbDatabase db;
  ASSERT_TRUE(db.Load(file.string()));
  ASSERT_EQ(db.ThumbCount(), 7);
  // Names are checked against the folder of the loaded database. The Windows path survives through
  // its name part found there, and case differences count only for A to Z.
  ASSERT_TRUE(db.RemoveInvalidThumbnailDatabaseItems());
  std::vector<std::string> left;
  for (int64_t i = 0; i < db.ThumbCount(); ++i)
    left.push_back(db.GetThumbIndexFileName(i));
  // Letters other than A to Z must match exactly; hidden files and folders do not count.
  EXPECT_EQ(left, (std::vector<std::string>{stored[0], stored[1], stored[4]}));
  // Three entries left plus CATA and INFO make five frames; pruning removes pictures along with
  // entries and marks the database changed.
  EXPECT_EQ(db.FrameIDs().size(), 5u);
  EXPECT_TRUE(db.Changed());

  // Without a folder (never loaded or saved) every entry goes.
  TThumbDatabase fresh;
  ASSERT_TRUE(fresh.AddThumb(stored[0], png, 1, 1, 1, 1, kTHUM, false, false));
  ASSERT_TRUE(fresh.RemoveInvalidThumbnailDatabaseItems());
  EXPECT_EQ(fresh.ThumbCount(), 0);
  EXPECT_EQ(fresh.FrameIDs(), kEmptyFrames);
}

// ---------------------------------------------------------------------------------------------
// Several threads on one database

TEST(ThumbDatabase, ConcurrentUseStaysConsistent) {
  testsupport::ScratchDir dir;
  constexpr int kThreads = 4;
  constexpr int kPerThread = 40;
  std::vector<std::string> names;
  for (int i = 0; i < kThreads * kPerThread; ++i)
    names.push_back(MakeImage(dir / ("img" + std::to_string(i) + ".jpg"), 100 + i));
  const std::string file = (dir / thumbs::kThumbDatabaseFileName).string();
  TThumbDatabase db;
  std::atomic<int> failures{0};
  std::atomic<bool> adding{true};

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each writer adds its own 40 files, alternating compression, and reads each one back at once.
    // It also checks that its first entry is still found at a frame index of 2 or more while other
    // threads add.
    threads.emplace_back([&, t] {
      for (int k = 0; k < kPerThread; ++k) {
        const int i = t * kPerThread + k;
        const Bytes png = MakePng(4, 4, static_cast<uint8_t>(i));
        if (!db.AddThumb(names[i], png, i, i, 4, 4, kTHUM, k % 2 == 0, false)) ++failures;
        Bytes out;
        // Only w is initialised, since it is compared; GetThumb fills the other outputs.
        int64_t w = 0, h, tw, th;
        if (!db.GetThumb(names[i], out, w, h, tw, th, kTHUM) || out != png || w != i) ++failures;
        if (db.GetThumbIndex(names[t * kPerThread], kTHUM) < 2) ++failures;
      }
    });
  }
  // Readers and a saver alongside the writers.
  std::thread saver([&] {
    while (adding) {
      db.Save(file);
      TThumbDatabase copy;
      copy.Load(file);
      const auto entries = copy.Entries();
      if (entries.size() % 6 != 0 || copy.FrameIDs().size() != 2 + entries.size() / 6 ||
          (!entries.empty() && copy.FrameIDs().size() < 3))
        ++failures;
    }
  });
  for (auto& th : threads)
    th.join();
  // Cleared only after every writer has joined, so the saver runs through the whole add phase.
  adding = false;
  saver.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(db.ThumbCount(), kThreads * kPerThread);

  // A final save and reload must give back all 160 pictures and widths unchanged.
  ASSERT_TRUE(db.Save(file));
  TThumbDatabase back;
  ASSERT_TRUE(back.Load(file));
  EXPECT_EQ(back.ThumbCount(), kThreads * kPerThread);
  for (int i = 0; i < kThreads * kPerThread; ++i) {
    Bytes out;
    int64_t w, h, tw, th;
    ASSERT_TRUE(back.GetThumb(names[i], out, w, h, tw, th, kTHUM)) << i;
    EXPECT_EQ(out, MakePng(4, 4, static_cast<uint8_t>(i)));
    EXPECT_EQ(w, i);
  }
}

TEST(ThumbDatabase, LockSpansSeveralCalls) {
  testsupport::ScratchDir dir;
  const std::string img = MakeImage(dir / "img.jpg", 5);
  TThumbDatabase db;
  std::atomic<bool> added{false};
  std::promise<void> trying;
  std::thread other;
  {
    // Lock returns a guard that holds the database until it leaves scope; calls from this thread
    // still work under it.
    auto lock = db.Lock();
    ASSERT_EQ(db.GetThumbIndex(img, kTHUM), -1) << "re-entrant: calls work under the lock";
    other = std::thread([&] {
      // Signals just before calling AddThumb, so the wait below knows the other thread is about to
      // block on the lock.
      trying.set_value();
      db.AddThumb(img, MakePng(4, 4, 1), 1, 1, 1, 1, kTHUM, false, false);
      added = true;
    });
    // The 20-second limit keeps a broken thread start from hanging the test.
    ASSERT_EQ(trying.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // This thread's add runs first and creates the entry; the other thread's add cannot complete
    // while the guard is held.
    ASSERT_TRUE(db.AddThumb(img, MakePng(4, 4, 2), 1, 1, 1, 1, kTHUM, false, false));
    EXPECT_FALSE(added) << "the other thread waits for the lock";
  }
  // After the guard is released, the other add runs, finds the entry and, without force, leaves it
  // alone.
  other.join();
  EXPECT_EQ(db.ThumbCount(), 1) << "the second add found the first entry";
  // An add without force keeps an entry it finds: the picture shows which add came first.
  Bytes kept;
  int64_t w, h, tw, th;
  ASSERT_TRUE(db.GetThumb(img, kept, w, h, tw, th, kTHUM));
  EXPECT_EQ(kept, MakePng(4, 4, 2)) << "the other thread's add came after the lock was released";
}

}  // namespace
