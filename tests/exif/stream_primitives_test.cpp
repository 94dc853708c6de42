/*
 * Tests the stream layer beneath the Exif code. It covers endian-aware read and write helpers,
 * which move back and fail on a short read, and byte matching and TIFF header checks, which
 * restore the position on failure. It covers memory streams that refuse changes or hostile
 * lengths, and file streams whose read cache must follow writes and that must refuse special files
 * at once. It also checks CopyFrom between stream kinds and the persist helpers that save objects
 * to bytes.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <functional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "exif/carried_blocks.h"
#include "exif/exif_data.h"
#include "exif/exif_info_rows.h"
#include "exif/stream.h"
#include "tests/support/special_inputs.h"
#include "tests/support/testdata.h"

using namespace exif;

namespace {

// Builds a string from byte values so that NUL and high bytes can be written inline.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values)
    s.push_back(static_cast<char>(v));
  return s;
}

TEST(StreamPrimitives, ReadsValuesInTheNamedByteOrder) {
  const std::string bytes = Bytes({0x12, 0x34, 0x56, 0x78});
  TUserMemoryStream stream(bytes);
  uint16_t word = 0;
  ASSERT_TRUE(TryReadWord(stream, TEndianness::BigEndian, word));
  EXPECT_EQ(word, 0x1234);
  ASSERT_TRUE(TryReadWord(stream, TEndianness::SmallEndian, word));
  // After the first read the position is 2, so 56 78 read little-endian give 0x7856.
  EXPECT_EQ(word, 0x7856);

  stream.SetPosition(0);
  uint32_t long_word = 0;
  ASSERT_TRUE(TryReadLongWord(stream, TEndianness::BigEndian, long_word));
  EXPECT_EQ(long_word, 0x12345678u);
  stream.SetPosition(0);
  int32_t long_int = 0;
  ASSERT_TRUE(TryReadLongInt(stream, TEndianness::SmallEndian, long_int));
  EXPECT_EQ(long_int, 0x78563412);
}

TEST(StreamPrimitives, ShortReadMovesBackAndFails) {
  const std::string bytes = Bytes({1, 2, 3});
  TUserMemoryStream stream(bytes);
  stream.SetPosition(1);
  uint32_t value = 0;
  EXPECT_FALSE(TryReadLongWord(stream, TEndianness::SmallEndian, value));
  // The failed four-byte read from position 1, where only two bytes remain, puts the position
  // back.
  EXPECT_EQ(stream.Position(), 1);
  uint16_t word = 0;
  stream.SetPosition(2);
  EXPECT_FALSE(TryReadWord(stream, TEndianness::BigEndian, word));
  EXPECT_EQ(stream.Position(), 2);
  stream.SetPosition(0);
  try {
    // A double needs 8 bytes and the stream holds 3, so this read throws rather than returning a
    // flag.
    ReadDouble(stream, TEndianness::SmallEndian);
    FAIL() << "expected a read error";
  } catch (const EReadError& e) {
    EXPECT_STREQ(e.what(), "Stream read error");
  }
}

TEST(StreamPrimitives, DoublesAndWritesRoundTripInBothOrders) {
  for (TEndianness order : {TEndianness::SmallEndian, TEndianness::BigEndian}) {
    TMemoryStream stream;
    WriteWord(stream, order, 0xBEEF);
    WriteLongWord(stream, order, 0xDEADBEEF);
    WriteLongInt(stream, order, -5);
    WriteDouble(stream, order, 3.25);
    stream.SetPosition(0);
    uint16_t w;
    uint32_t lw;
    int32_t li;
    ASSERT_TRUE(TryReadWord(stream, order, w));
    ASSERT_TRUE(TryReadLongWord(stream, order, lw));
    ASSERT_TRUE(TryReadLongInt(stream, order, li));
    EXPECT_EQ(w, 0xBEEF);
    EXPECT_EQ(lw, 0xDEADBEEFu);
    EXPECT_EQ(li, -5);
    EXPECT_EQ(ReadDouble(stream, order), 3.25);
  }
  TMemoryStream big;
  WriteLongWord(big, TEndianness::BigEndian, 0x01020304);
  WriteDouble(big, TEndianness::BigEndian, 1.0);  // 3F F0 00 ...
  EXPECT_EQ(big.Bytes(), Bytes({1, 2, 3, 4, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));
}

TEST(StreamPrimitives, WideStringsAndText) {
  TMemoryStream stream;
  // The third argument asks for big-endian output; without it, on the next call, the host's byte
  // order is used.
  WriteWideString(stream, u"Ab", true);
  EXPECT_EQ(stream.Bytes(), Bytes({0, 'A', 0, 'b'}));
  stream.Clear();
  WriteWideString(stream, u"A");
  EXPECT_EQ(stream.Bytes(),
            HostEndianness() == TEndianness::SmallEndian ? Bytes({'A', 0}) : Bytes({0, 'A'}));
  stream.Clear();
  // printf-style formatting whose UTF-8 arguments pass through as bytes.
  WriteFormattedUtf8(stream, "%s=%d", "n\xC3\xA4", 42);
  EXPECT_EQ(stream.Bytes(), "n\xC3\xA4=42");  // no terminator
}

TEST(StreamPrimitives, MatchBytesRestoresPositionOnFailureOrRequest) {
  TUserMemoryStream stream(std::string_view("8BPS rest"));
  EXPECT_FALSE(MatchBytes(stream, "8BPX"));
  EXPECT_EQ(stream.Position(), 0);
  // With the last argument true a match leaves the position where it was.
  EXPECT_TRUE(MatchBytes(stream, "8BPS", true));
  EXPECT_EQ(stream.Position(), 0);
  EXPECT_TRUE(MatchBytes(stream, "8BPS"));
  EXPECT_EQ(stream.Position(), 4);
  stream.SetPosition(7);
  // Only "st" remains from position 7, so the match fails without reading past the end.
  EXPECT_FALSE(MatchBytes(stream, "rest"));  // runs off the end
  EXPECT_EQ(stream.Position(), 7);
}

TEST(StreamPrimitives, TiffHeaderOrderComesFromTheMagicNotTheMarker) {
  struct Case {
    std::string bytes;
    bool valid;
    TEndianness order;
  } cases[] = {
      {Bytes({'I', 'I', 42, 0}), true, TEndianness::SmallEndian},
      {Bytes({'M', 'M', 0, 42}), true, TEndianness::BigEndian},
      {Bytes({'I', 'I', 0, 42}), true, TEndianness::BigEndian},
      {Bytes({'M', 'M', 42, 0}), true, TEndianness::SmallEndian},
      {Bytes({'I', 'M', 42, 0}), false, TEndianness::SmallEndian},
      {Bytes({'I', 'I', 43, 0}), false, TEndianness::SmallEndian},
      {Bytes({'I', 'I', 42}), false, TEndianness::SmallEndian},
  };
  for (const Case& c : cases) {
    TUserMemoryStream stream(c.bytes);
    TEndianness order = TEndianness::SmallEndian;
    EXPECT_EQ(CheckTiffHeader(stream, order, true), c.valid);
    if (c.valid) {
      EXPECT_EQ(order, c.order);
    }
    EXPECT_EQ(stream.Position(), c.valid ? 4 : 0);
    stream.SetPosition(0);
    // With false as the third argument the position is left at 0 in every case, valid or not.
    CheckTiffHeader(stream, order, false);
    EXPECT_EQ(stream.Position(), 0);
  }
}

TEST(MemoryStreams, ReadOnlyStreamsRefuseChanges) {
  const std::string block = "abcdef";
  TUserMemoryStream user(block);
  auto expect_read_only = [](auto&& action) {
    try {
      action();
      FAIL() << "expected EStreamError";
    } catch (const EReadError&) {
      FAIL() << "a read error is not the read-only error";
    } catch (const EStreamError& e) {
      EXPECT_STREQ(e.what(), "Stream is read-only");
    }
  };
  expect_read_only([&] { user.WriteBytes("x"); });
  expect_read_only([&] { user.SetSize(2); });
  user.SetPosition(3);
  const std::string other = "XY";
  // Pointing the stream at other memory resets the position to 0.
  user.ChangeMemory(other.data(), 2);
  EXPECT_EQ(user.Position(), 0);
  EXPECT_EQ(user.ReadBytes(2), "XY");

  // The second argument turns changes off from the start; SetDisableChanges(false) below allows
  // writes again.
  TDataStream data("frozen", true);
  expect_read_only([&] { data.WriteBytes("x"); });
  expect_read_only([&] { data.SetSize(0); });
  EXPECT_EQ(data.View(), "frozen");
  data.SetDisableChanges(false);
  data.SetPosition(data.Size());
  data.WriteBytes("!");
  EXPECT_EQ(data.View(), "frozen!");
}

TEST(MemoryStreams, HostileLengthsDoNotAllocate) {
  TUserMemoryStream stream(std::string_view("abc"));
  // A read of 2^40 bytes from a 3-byte stream must throw, without allocating for it first.
  EXPECT_THROW(stream.ReadBytes(int64_t{1} << 40), EReadError);
  EXPECT_THROW(stream.Seek(-1, TSeekOrigin::soBeginning), EStreamError);
}

TEST(FileStreams, CachedReadsMatchTheFileAndWritesInvalidateTheCache) {
  testsupport::ScratchDir dir;
  const std::string path = (dir / "data.bin").string();
  std::string content(300000, '\0');
  // A fixed seed makes the random content and the read positions the same on every run.
  std::mt19937 rng(7);
  for (char& c : content)
    c = static_cast<char>(rng());
  {
    TFileStream out(path, TFileMode::fmCreate);
    out.WriteBytes(content);
  }
  TFileStream file(path, TFileMode::fmOpenReadWrite);
  ASSERT_EQ(file.Size(), static_cast<int64_t>(content.size()));
  std::uniform_int_distribution<int64_t> pos(0, static_cast<int64_t>(content.size()) - 1);
  std::uniform_int_distribution<int64_t> len(1, 200000);
  for (int i = 0; i < 200; ++i) {
    const int64_t p = pos(rng);
    // Odd iterations read 1 to 16 bytes and even ones 1 to 200000, both clipped at the end of the
    // file, so reads both inside and across the cache are exercised.
    const int64_t n = std::min<int64_t>(len(rng) % (i % 2 ? 16 : 200000) + 1,
                                        static_cast<int64_t>(content.size()) - p);
    file.SetPosition(p);
    ASSERT_EQ(file.ReadBytes(n), content.substr(static_cast<size_t>(p), static_cast<size_t>(n)));
  }
  file.SetPosition(10);
  EXPECT_EQ(file.ReadBytes(4), content.substr(10, 4));  // now cached
  file.SetPosition(12);
  file.WriteBytes("ZZ");
  file.SetPosition(10);
  // The write at 12 must show up in a read from the range cached just before it.
  EXPECT_EQ(file.ReadBytes(4), content.substr(10, 2) + "ZZ");
  file.SetSize(5);
  file.SetPosition(0);
  // SetSize(5) truncates the file, and a later read sees only those 5 bytes.
  EXPECT_EQ(file.ReadBytes(file.Size()), content.substr(0, 5));
  EXPECT_THROW(TFileStream((dir / "missing").string(), TFileMode::fmOpenRead), EFOpenError);
}

// Every Exif reader that takes a file name returns at once for a FIFO without a writer, a socket,
// a folder or a device: those that throw with the name and the reason, the others with nothing.
TEST(FileStreams, ReadersRefuseWhatIsNoRegularFileAtOnce) {
  testsupport::ScratchDir dir;
  const testsupport::SpecialInputs special(dir.path());
  for (const testsupport::SpecialInput& input : special.all()) {
    SCOPED_TRACE(input.kind);
    const std::string name = input.path.string();
    // Worded as the system words its reasons.
    std::string reason = input.error == EISDIR ? "Is a directory" : input.reason;
    reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
    const std::string expected = "Cannot open file \"" + name + "\". " + reason;
    const auto message_of = [](const std::function<void()>& read) -> std::string {
      try {
        read();
      } catch (const EFOpenError& e) {
        return e.what();
      }
      return "no EFOpenError";
    };
    std::string stream_error, load_error, rows_error;
    int orientation = -1;
    TCarriedBlocks blocks;
    // A non-empty start value lets the Empty check below prove that ReadCarriedBlocks returned a
    // fresh, empty result.
    blocks.ICCProfile = "x";
    EXPECT_TRUE(testsupport::FinishesWithin(
        testsupport::kHangDeadline,
        [&] {
          stream_error = message_of([&] { TFileStream stream(name, TFileMode::fmOpenRead); });
          load_error = message_of([&] {
            TExifData data;
            data.LoadFromGraphic(name);
          });
          rows_error = message_of([&] { ExifInformationRows(name); });
          orientation = ReadMainOrientation(name);
          blocks = ReadCarriedBlocks(name);
        },
        [&] { special.ReleaseFifo(); }))
        << "a reader waited";
    EXPECT_EQ(stream_error, expected);
    EXPECT_EQ(load_error, expected);
    EXPECT_EQ(rows_error, expected);
    // The readers that do not throw signal the refusal with an orientation of 0 and no carried
    // blocks.
    EXPECT_EQ(orientation, 0);
    EXPECT_TRUE(blocks.Empty());
  }
}

TEST(FileStreams, CopyFromWorksBetweenFilesAndFromMemory) {
  testsupport::ScratchDir dir;
  std::string content(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<char>(i * 7 + i / 4096);
  const std::string a = (dir / "a.bin").string();
  {
    TFileStream out(a, TFileMode::fmCreate);
    out.WriteBytes(content);
  }
  TFileStream source(a, TFileMode::fmOpenRead);
  TFileStream target((dir / "b.bin").string(), TFileMode::fmCreate);
  target.WriteBytes("head");
  source.SetPosition(5);
  target.CopyFrom(source, static_cast<int64_t>(content.size()) - 10);
  // Copying size - 10 bytes from position 5 leaves the source 5 bytes before its end.
  EXPECT_EQ(source.Position(), static_cast<int64_t>(content.size()) - 5);
  target.SetPosition(0);
  EXPECT_EQ(target.ReadBytes(target.Size()), "head" + content.substr(5, content.size() - 10));

  // Asking for more than there is copies what is there, then reports it.
  source.SetPosition(static_cast<int64_t>(content.size()) - 3);
  TMemoryStream memory;
  EXPECT_THROW(memory.CopyFrom(source, 10), EReadError);
  // Only 3 bytes remain, so those 3 are copied before the read error is thrown.
  EXPECT_EQ(memory.Bytes(), content.substr(content.size() - 3));

  TUserMemoryStream from_memory(content);
  TMemoryStream copy;
  copy.CopyFrom(from_memory, static_cast<int64_t>(content.size()));
  EXPECT_EQ(copy.Bytes(), content);
}

TEST(PersistHelpers, BytesAndAdapterSaveWhatTheyHold) {
  TBytesPersist bytes("abc");
  EXPECT_FALSE(bytes.Empty());
  EXPECT_EQ(SaveToBytes(bytes), "abc");
  std::string held;
  TPersistAdapter adapter([] { return std::string("xyz"); },
                          [&](std::string s) { held = std::move(s); }, [] { return false; });
  EXPECT_EQ(SaveToBytes(adapter), "xyz");
  TUserMemoryStream in(std::string_view("loaded"));
  in.SetPosition(2);
  adapter.LoadFromStream(in);
  // Loading reads from the stream's current position to its end, so "loaded" from position 2 gives
  // "aded".
  EXPECT_EQ(held, "aded");
}

}  // namespace
