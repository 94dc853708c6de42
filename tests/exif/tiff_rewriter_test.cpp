/*
 * Unit tests for RewriteTiffStream and TTiffDirectoryRewriter on inputs built byte by byte. Each
 * test builds a file with TiffBuilder (StripImage, MakerNoteFile), rewrites it in memory through
 * Rewrite, then reads the result back with Parse. It checks IDs, values and strip bytes against
 * the input. Callback turns the two rewrite hooks into optional lambdas, so a test can add tags or
 * sub-directories in AddTagsToWrite and veto source tags in KeepSourceTag. MemTag and MemDirectory
 * supply directories held in memory, with host-order data, for AddSubDirectory. Covered cases
 * include short strip tags, ignored directories, maker-note placement, loops, damaged input and
 * output that starts mid-stream.
 */
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exif/tiff_rewriter.h"
#include "tests/exif/tiff_fixture.h"

using namespace exif;
using tifffixture::Entry;
using tifffixture::TiffBuilder;
using namespace std::string_literals;

namespace {

// A hook that is left empty does nothing, and keeps the rewriter's default decision.
struct Callback : ITiffRewriteCallback {
  std::function<void(TTiffDirectoryRewriter&)> add;
  std::function<void(const ITiffDirectory&, uint16_t, uint16_t, bool&)> keep;
  void AddTagsToWrite(TTiffDirectoryRewriter& rewriter) override {
    if (add) add(rewriter);
  }
  void KeepSourceTag(const ITiffDirectory& source, uint16_t id, uint16_t type, bool& k) override {
    if (keep) keep(source, id, type, k);
  }
};

// A directory held in memory, as the Exif model holds its sections.
struct MemTag : ITiffTag {
  // Data is held in host order, built with HostShort and HostLong. The BigEndian test below reads
  // 250 back correctly, so the rewriter converts these bytes to the file's order.
  uint16_t id;
  uint16_t type;
  int32_t count;
  std::string data;
  uint32_t offset = 0;
  MemTag(uint16_t i, uint16_t t, int32_t c, std::string d, uint32_t o = 0)
      : id(i), type(t), count(c), data(std::move(d)), offset(o) {}
  uint16_t ID() const override { return id; }
  uint16_t DataType() const override { return type; }
  int32_t ElementCount() const override { return count; }
  uint32_t DataOffset() const override { return offset; }
  std::string_view DataBytes() const override { return data; }
};

struct MemDirectory : ITiffDirectory {
  // The tests set this to the ID of the pointer tag that AddSubDirectory writes (34665, 40965).
  int index = 0;
  std::vector<MemTag> tags;
  int Index() const override { return index; }
  int TagCount() const override { return static_cast<int>(tags.size()); }
  const ITiffTag& TagAt(int i) const override { return tags[static_cast<size_t>(i)]; }
};

std::string HostShort(uint16_t v) {
  // Raw bytes of the value in this machine's own order.
  return std::string(reinterpret_cast<const char*>(&v), 2);
}
std::string HostLong(uint32_t v) {
  return std::string(reinterpret_cast<const char*>(&v), 4);
}

std::string Rewrite(const std::string& input, ITiffRewriteCallback* callback) {
  TUserMemoryStream in(input);
  TMemoryStream out;
  RewriteTiffStream(in, out, callback);
  // The rewriter must leave the output positioned at its end.
  EXPECT_EQ(out.Position(), out.Size());
  return out.TakeBytes();
}

// Holds the stream and parser beside the directories, because StripBytes reads the stream's bytes
// directly.
struct Parsed {
  std::shared_ptr<TMemoryStream> stream;
  std::shared_ptr<TTiffParser> parser;
  std::vector<std::shared_ptr<TFoundTiffDirectory>> dirs;
};

Parsed Parse(const std::string& bytes) {
  Parsed p;
  p.stream = std::make_shared<TMemoryStream>(bytes);
  p.parser = TTiffParser::Create(p.stream);
  p.dirs = p.parser->Directories();
  return p;
}

std::vector<uint16_t> Ids(const TFoundTiffDirectory& dir) {
  std::vector<uint16_t> ids;
  for (const auto& e : dir.TagInfo())
    ids.push_back(e.ID);
  return ids;
}

// Reads 2 bytes for a Short and 4 bytes otherwise, in host order. A missing tag fails the
// expectation and returns 0.
uint32_t ValueOf(const TFoundTiffDirectory& dir, uint16_t id) {
  const ITiffTag* tag = dir.FindTag(id);
  EXPECT_NE(tag, nullptr) << id;
  if (tag == nullptr) return 0;
  if (tag->DataType() == tdShort) {
    uint16_t v;
    std::memcpy(&v, tag->DataBytes().data(), 2);
    return v;
  }
  uint32_t v;
  std::memcpy(&v, tag->DataBytes().data(), 4);
  return v;
}

// A two-strip image with an Exif sub-directory and a second chain directory.
std::string StripImage(TEndianness order, bool short_strips = false) {
  // Layout: the Exif directory sits unchained at 8 (2 + 12 + 4 bytes), and its 20-byte date is at
  // 26..45. Strip 1 (10 bytes) is at 46 and strip 2 (6 bytes) at 56, then IFD0, which the header
  // points to, then a second chain directory. The Exif directory's offset, 8, is the same number
  // RowsPerStrip holds.
  TiffBuilder b(order);
  const uint32_t exif = b.AddDirectory({b.Ascii(36867, "2020:01:02 03:04:05")}, false);
  const uint32_t strip1 = b.size();
  b.Append("AAAAAAAAAA");
  const uint32_t strip2 = b.size();
  b.Append("BBBBBB");
  std::vector<Entry> ifd0 = {b.Short(256, 4), b.Short(257, 4), b.Ascii(271, "Camera")};
  if (short_strips) {
    // The strip offsets 46 and 56 fit in 16 bits.
    ifd0.push_back({273, tdShort, 2,
                    b.U16(static_cast<uint16_t>(strip1)) + b.U16(static_cast<uint16_t>(strip2))});
    ifd0.push_back({279, tdShort, 2, b.U16(10) + b.U16(6)});
  } else {
    ifd0.push_back({273, tdLong, 2, b.U32(strip1) + b.U32(strip2)});
    ifd0.push_back({279, tdLong, 2, b.U32(10) + b.U32(6)});
  }
  ifd0.push_back(b.Long(34665, exif));
  // RowsPerStrip holds a value that happens to be a directory's offset.
  ifd0.push_back(b.Long(278, 8));
  // Entries are sorted ascending because lookups stop at the first higher ID.
  std::sort(ifd0.begin(), ifd0.end(), [](const Entry& x, const Entry& y) { return x.id < y.id; });
  b.AddDirectory(ifd0);
  b.AddDirectory({b.Short(256, 1), b.Ascii(305, "Second")});
  return b.bytes();
}

// Reads 4-byte offsets and counts, so it only works on Long strip tags. Each strip is followed by
// "|" so that strip boundaries show in the result.
std::string StripBytes(const Parsed& p, const TFoundTiffDirectory& dir) {
  std::string result;
  const ITiffTag* o = dir.FindTag(273);
  const ITiffTag* c = dir.FindTag(279);
  for (int i = 0; i < o->ElementCount(); ++i) {
    uint32_t off, count;
    std::memcpy(&off, o->DataBytes().data() + 4 * i, 4);
    std::memcpy(&count, c->DataBytes().data() + 4 * i, 4);
    result += p.stream->Bytes().substr(off, count) + "|";
  }
  return result;
}

TEST(TiffRewriter, UnchangedRewriteKeepsTagsValuesAndImageData) {
  for (TEndianness order : {TEndianness::SmallEndian, TEndianness::BigEndian}) {
    const std::string input = StripImage(order);
    const Parsed before = Parse(input);
    const Parsed after = Parse(Rewrite(input, nullptr));
    EXPECT_EQ(after.parser->Endianness(), order);
    ASSERT_EQ(after.dirs.size(), 2u);
    for (size_t d = 0; d < 2; ++d) {
      ASSERT_EQ(Ids(*after.dirs[d]), Ids(*before.dirs[d]));
      for (const auto& e : before.dirs[d]->TagInfo()) {
        // Strip offsets and the Exif pointer move with the new layout, so only their values are
        // left out of the comparison.
        if (e.ID == 273 || e.ID == 34665) continue;
        EXPECT_EQ(after.dirs[d]->FindTag(e.ID)->DataBytes(),
                  before.dirs[d]->FindTag(e.ID)->DataBytes())
            << e.ID;
      }
    }
    // 278 is not a pointer tag, so its value must not be relocated, even though it equals the Exif
    // directory's old offset.
    EXPECT_EQ(ValueOf(*after.dirs[0], 278), 8u) << "RowsPerStrip stays a value";
    EXPECT_EQ(StripBytes(after, *after.dirs[0]), "AAAAAAAAAA|BBBBBB|");
    std::shared_ptr<TFoundTiffDirectory> exif;
    ASSERT_TRUE(after.dirs[0]->OpenSubDirectory(34665, exif));
    EXPECT_EQ(exif->FindTag(36867)->DataBytes(), std::string("2020:01:02 03:04:05\0", 20));
    EXPECT_TRUE(after.dirs[1]->IsFinalDirectory());
  }
}

TEST(TiffRewriter, ShortStripTagsBecomeLong) {
  const Parsed after = Parse(Rewrite(StripImage(TEndianness::BigEndian, true), nullptr));
  const TTiffTagInfo* offsets = after.dirs[0]->LookupTagInfo(273);
  const TTiffTagInfo* counts = after.dirs[0]->LookupTagInfo(279);
  ASSERT_NE(offsets, nullptr);
  EXPECT_EQ(offsets->DataType, tdLong);
  EXPECT_EQ(counts->DataType, tdLong);
  EXPECT_EQ(offsets->ElementCount, 2);
  EXPECT_EQ(StripBytes(after, *after.dirs[0]), "AAAAAAAAAA|BBBBBB|");
}

TEST(TiffRewriter, CallbackAddsAndDropsTags) {
  Callback cb;
  int calls = 0;
  cb.add = [&](TTiffDirectoryRewriter& r) {
    ++calls;
    if (r.Parent() == nullptr && r.Source().Index() == 0) {
      r.AddTag(315, tdAscii, std::string("Me\0", 3));
      MemTag rating(18246, tdShort, 1, HostShort(4));
      r.AddTag(rating);
    }
  };
  cb.keep = [](const ITiffDirectory&, uint16_t id, uint16_t, bool& keep) {
    if (id == 271) keep = false;
  };
  const std::string input = StripImage(TEndianness::SmallEndian);
  const Parsed before = Parse(input);
  const Parsed after = Parse(Rewrite(input, &cb));
  // AddTagsToWrite runs once per directory written.
  EXPECT_EQ(calls, 3) << "two chain directories and the Exif sub-directory";
  std::vector<uint16_t> expected = Ids(*before.dirs[0]);
  // Expected IDs: the source's IDs minus 271, plus 315 and 18246, in ascending order, the order
  // the rewriter writes them in.
  std::erase(expected, 271);
  expected.push_back(315);
  expected.push_back(18246);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Ids(*after.dirs[0]), expected);
  EXPECT_EQ(after.dirs[0]->FindTag(315)->DataBytes(), std::string("Me\0", 3));
  EXPECT_EQ(ValueOf(*after.dirs[0], 18246), 4u);
  EXPECT_EQ(Ids(*after.dirs[1]), Ids(*before.dirs[1]));
}

// Adding the same ID twice in one directory throws ETagAlreadyExists. Adding from KeepSourceTag
// throws EInvalidOperation. The second case relies on AddTagsToWrite having already run for that
// directory, so that `seen` is set.
TEST(TiffRewriter, AddingTwiceOrLateFails) {
  const std::string input = StripImage(TEndianness::SmallEndian);
  Callback twice;
  twice.add = [](TTiffDirectoryRewriter& r) {
    r.AddTag(700, tdUndefined, "a");
    r.AddTag(700, tdUndefined, "b");
  };
  try {
    Rewrite(input, &twice);
    FAIL();
  } catch (const ETagAlreadyExists& e) {
    EXPECT_STREQ(e.what(), "Tag with ID of \"700\" already exists in section");
  }
  Callback late;
  TTiffDirectoryRewriter* seen = nullptr;
  late.add = [&](TTiffDirectoryRewriter& r) { seen = &r; };
  late.keep = [&](const ITiffDirectory&, uint16_t, uint16_t, bool&) {
    seen->AddTag(1, tdByte, "x");
  };
  try {
    Rewrite(input, &late);
    FAIL();
  } catch (const EInvalidOperation& e) {
    EXPECT_STREQ(e.what(), "Tags can only be added during AddTagsToWrite");
  }
}

TEST(TiffRewriter, IgnoredDirectoriesAreLeftOut) {
  const std::string input = StripImage(TEndianness::SmallEndian);
  Callback cb;
  cb.add = [](TTiffDirectoryRewriter& r) {
    // Ignoring the second chain directory makes IFD0 the final one. Ignoring the Exif
    // sub-directory also removes its pointer from IFD0.
    if (r.Parent() == nullptr && r.Source().Index() == 1) r.IgnoreDirectory();
    if (r.Parent() != nullptr) r.IgnoreDirectory();  // the Exif sub-directory
  };
  const Parsed after = Parse(Rewrite(input, &cb));
  ASSERT_EQ(after.dirs.size(), 1u);
  EXPECT_TRUE(after.dirs[0]->IsFinalDirectory());
  EXPECT_FALSE(after.dirs[0]->TagExists(34665, kAllTiffDataTypes, 0)) << "pointer dropped";

  Callback all;
  all.add = [](TTiffDirectoryRewriter& r) { r.IgnoreDirectory(); };
  // With every directory ignored, only the 8-byte header remains, with a first-directory offset of
  // 0.
  EXPECT_EQ(Rewrite(input, &all), std::string("II\x2A\0\0\0\0\0", 8));
}

TEST(TiffRewriter, InMemorySubDirectoriesWithTheirOwnCallback) {
  // Each in-memory directory's index matches the tag that points to it: 40965 for Interop and
  // 34665 for Exif.
  MemDirectory interop;
  interop.index = 40965;
  interop.tags.emplace_back(1, tdAscii, 4, std::string("R98\0", 4));
  MemDirectory exif;
  exif.index = 34665;
  exif.tags.emplace_back(33434, tdRational, 1, HostLong(1) + HostLong(250));
  // The stale value 12345 is not kept. AddSubDirectory(40965, …) in the Exif callback writes a
  // pointer to the new Interop directory in its place.
  exif.tags.emplace_back(40965, tdLong, 1, HostLong(12345));  // stale pointer from a loaded block
  Callback exif_callback;
  exif_callback.add = [&](TTiffDirectoryRewriter& r) {
    r.AddSubDirectory(40965, interop, nullptr);
  };
  Callback main;
  main.add = [&](TTiffDirectoryRewriter& r) {
    if (r.Parent() == nullptr && r.Source().Index() == 0)
      r.AddSubDirectory(34665, exif, &exif_callback);
  };
  // Without this veto, the file's own 34665 would exist as well as the added one, and adding it
  // would clash.
  main.keep = [](const ITiffDirectory&, uint16_t id, uint16_t, bool& keep) {
    if (id == 34665) keep = false;  // the file's own Exif directory is replaced
  };
  const Parsed after = Parse(Rewrite(StripImage(TEndianness::BigEndian), &main));
  std::shared_ptr<TFoundTiffDirectory> sub, sub2;
  ASSERT_TRUE(after.dirs[0]->OpenSubDirectory(34665, sub));
  EXPECT_EQ(Ids(*sub), (std::vector<uint16_t>{33434, 40965}));
  uint32_t r[2];
  std::memcpy(r, sub->FindTag(33434)->DataBytes().data(), 8);
  EXPECT_EQ(r[1], 250u);
  ASSERT_TRUE(sub->OpenSubDirectory(40965, sub2));
  EXPECT_EQ(sub2->FindTag(1)->DataBytes(), std::string("R98\0", 4));
  EXPECT_EQ(StripBytes(after, *after.dirs[0]), "AAAAAAAAAA|BBBBBB|");
}

TEST(TiffRewriter, SimpleCallbackAddsItsTagToTheFirstDirectoryOnly) {
  // The bytes go into IFD0 as tag 700 of type Undefined. They are not added to later chain
  // directories or to sub-directories, and empty bytes add nothing.
  TBytesPersist xmp("<?xpacket?>");
  TSimpleTiffRewriteCallbackImpl callback(xmp, 700);
  const Parsed after = Parse(Rewrite(StripImage(TEndianness::SmallEndian), &callback));
  ASSERT_NE(after.dirs[0]->FindTag(700), nullptr);
  EXPECT_EQ(after.dirs[0]->FindTag(700)->DataType(), tdUndefined);
  EXPECT_EQ(after.dirs[0]->FindTag(700)->DataBytes(), "<?xpacket?>");
  EXPECT_EQ(after.dirs[1]->FindTag(700), nullptr);
  std::shared_ptr<TFoundTiffDirectory> exif;
  ASSERT_TRUE(after.dirs[0]->OpenSubDirectory(34665, exif));
  EXPECT_EQ(exif->FindTag(700), nullptr);

  TBytesPersist empty;
  TSimpleTiffRewriteCallbackImpl nothing(empty, 700);
  EXPECT_EQ(Parse(Rewrite(StripImage(TEndianness::SmallEndian), &nothing)).dirs[0]->FindTag(700),
            nullptr);
}

// IFD0 → Exif with a 100-byte maker note at 5000, a large tag and a strip after the maker note,
// so that the new layout has to pass the maker note.
constexpr int kStripLength = 1500;

// The Exif directory is written first and unchained, and IFD0 is chained. The maker note (37500)
// and the strip (273) get placeholder offsets that are patched afterwards. The file is then padded
// with zeros to 5000, and 100 maker-note bytes and 1500 strip bytes follow.
std::string MakerNoteFile(int32_t offset_schema) {
  TiffBuilder b;
  std::vector<Entry> exif_entries = {{33434, tdRational, 1, b.U32(1) + b.U32(60)},
                                     b.Undefined(37500, std::string(100, 'M'))};
  if (offset_schema != 0)
    exif_entries.push_back({59933, tdSLong, 1, b.U32(static_cast<uint32_t>(offset_schema))});
  const uint32_t exif = b.AddDirectory(exif_entries, false);
  const uint32_t ifd0 =
      b.AddDirectory({b.Long(273, 0), b.Long(279, kStripLength), b.Long(34665, exif),
                      b.Undefined(50000, std::string(4000, 'U'))});
  // exif + 2 + 12 + 8 is the value field of the second Exif entry (37500), since the entries are
  // in ID order. ifd0 + 2 + 8 is the value field of IFD0's first entry (273).
  b.Patch32(exif + 2 + 12 + 8, 5000);
  b.Patch32(ifd0 + 2 + 8, 5100);
  // Everything built must end before 5000, or the resize below would cut it off.
  EXPECT_LT(b.size(), 5000u);
  b.mutable_bytes().resize(5000, '\0');
  b.Append("N" + std::string(98, 'm') + "E");
  b.Append(std::string(kStripLength, 'S'));
  return b.bytes();
}

// Checks each directory's span (6 + 12 per entry), every out-of-line value except the maker note,
// and the strip against [start, end). It also checks that the strip bytes survived intact.
void ExpectNoOverlapWith(const Parsed& p, int64_t start, int64_t end) {
  std::vector<std::shared_ptr<TFoundTiffDirectory>> all = p.dirs;
  std::shared_ptr<TFoundTiffDirectory> exif;
  if (p.dirs[0]->OpenSubDirectory(34665, exif)) all.push_back(exif);
  for (const auto& dir : all) {
    const int64_t dir_start = dir->Offset();
    const int64_t dir_end = dir_start + 6 + 12 * dir->TagCount();
    EXPECT_TRUE(dir_end <= start || dir_start >= end) << "directory at " << dir_start;
    for (const auto& e : dir->TagInfo()) {
      if (e.ID == 37500 || e.DataSize() <= 4) continue;
      EXPECT_TRUE(e.DataOffset + e.DataSize() <= start || e.DataOffset >= end) << "tag " << e.ID;
    }
  }
  uint32_t strip;
  std::memcpy(&strip, p.dirs[0]->FindTag(273)->DataBytes().data(), 4);
  EXPECT_TRUE(strip + kStripLength <= start || strip >= end);
  EXPECT_EQ(p.stream->Bytes().substr(strip, kStripLength), std::string(kStripLength, 'S'));
}

TEST(TiffRewriter, MakerNoteKeepsItsOffsetAndDataGoesAroundIt) {
  const Parsed after = Parse(Rewrite(MakerNoteFile(0), nullptr));
  std::shared_ptr<TFoundTiffDirectory> exif;
  ASSERT_TRUE(after.dirs[0]->OpenSubDirectory(34665, exif));
  const TTiffTagInfo* note = exif->LookupTagInfo(37500);
  ASSERT_NE(note, nullptr);
  // The maker note stays at its input offset with its bytes unchanged, and everything else is laid
  // out around it.
  EXPECT_EQ(note->DataOffset, 5000u);
  EXPECT_EQ(after.stream->Bytes().substr(5000, 100), "N" + std::string(98, 'm') + "E");
  ExpectNoOverlapWith(after, 5000, 5100);
}

TEST(TiffRewriter, OffsetSchemaMovesTheMakerNoteBackAndGoes) {
  // A shift of -1000 moves the maker note to 5000 − 1000 = 4000, and tag 59933 is dropped. With
  // -4995 the target would be 5, inside the 8-byte header, so both the offset and 59933 are kept.
  const Parsed after = Parse(Rewrite(MakerNoteFile(-1000), nullptr));
  std::shared_ptr<TFoundTiffDirectory> exif;
  ASSERT_TRUE(after.dirs[0]->OpenSubDirectory(34665, exif));
  EXPECT_EQ(exif->LookupTagInfo(37500)->DataOffset, 4000u);
  EXPECT_EQ(exif->FindTag(59933), nullptr);
  EXPECT_EQ(after.stream->Bytes().substr(4000, 100), "N" + std::string(98, 'm') + "E");
  ExpectNoOverlapWith(after, 4000, 4100);

  // A shift that would put it before the header is not followed.
  const Parsed kept = Parse(Rewrite(MakerNoteFile(-4995), nullptr));
  ASSERT_TRUE(kept.dirs[0]->OpenSubDirectory(34665, exif));
  EXPECT_EQ(exif->LookupTagInfo(37500)->DataOffset, 5000u);
  EXPECT_NE(exif->FindTag(59933), nullptr);
}

TEST(TiffRewriter, LoopsAndDamageEndCleanly) {
  // The Exif directory's Interop pointer points back at IFD0.
  TiffBuilder b;
  const uint32_t ifd0_offset = 8;
  // The second directory lands just after IFD0: 8 + 2 + 2 × 12 + 4 = 38. IFD0 has no out-of-line
  // data, and 38 is even, so no pad byte is added.
  const uint32_t exif = 8 + 2 + 2 * 12 + 4;
  b.AddDirectory({b.Short(256, 1), b.Long(34665, exif)});
  // The Interop pointer 40965 points back at IFD0 (8). Only that pointer is dropped, and 40961
  // remains.
  b.AddDirectory({b.Long(40965, ifd0_offset), b.Short(40961, 1)}, false);
  const Parsed after = Parse(Rewrite(b.bytes(), nullptr));
  std::shared_ptr<TFoundTiffDirectory> sub;
  ASSERT_TRUE(after.dirs[0]->OpenSubDirectory(34665, sub));
  EXPECT_EQ(Ids(*sub), (std::vector<uint16_t>{40961})) << "the looping pointer is dropped";

  // A strip that runs past the end of the input cannot be copied.
  TiffBuilder c;
  // 5000 bytes from offset 20 run past the end of the input, so copying the strip fails with a
  // read error.
  c.AddDirectory({c.Long(273, 20), c.Long(279, 5000)});
  EXPECT_THROW(Rewrite(c.bytes(), nullptr), EReadError);
  // Strips that all point at the same bytes, many times over: refused, not multiplied.
  TiffBuilder d;
  const uint32_t data = d.size();
  d.Append(std::string(60000, 'x'));
  std::string offsets, counts;
  // 100 strips of 60000 bytes all at the same offset would produce 6,000,000 bytes of output from
  // 60000 bytes of input. The rewrite is refused with EInvalidTiffData.
  for (int i = 0; i < 100; ++i) {
    offsets += d.U32(data);
    counts += d.U32(60000);
  }
  d.AddDirectory({{273, tdLong, 100, offsets}, {279, tdLong, 100, counts}});
  EXPECT_THROW(Rewrite(d.bytes(), nullptr), EInvalidTiffData);
  EXPECT_THROW(Rewrite("not a tiff at all", nullptr), EInvalidTiffData);
}

TEST(TiffRewriter, WritesAtTheOutputPosition) {
  const std::string input = StripImage(TEndianness::SmallEndian);
  TUserMemoryStream in(input);
  TMemoryStream out;
  // The output already holds 6 bytes. The TIFF must start there, with offsets counted from that
  // start, so the strips read correctly from the substring after the prefix.
  out.WriteBytes("Exif\0\0"s);
  RewriteTiffStream(in, out, nullptr);
  EXPECT_EQ(out.Position(), out.Size());
  const Parsed after = Parse(out.Bytes().substr(6));
  EXPECT_EQ(StripBytes(after, *after.dirs[0]), "AAAAAAAAAA|BBBBBB|");
}

}  // namespace
