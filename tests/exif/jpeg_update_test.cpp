/*
 * Tests the functions that rewrite a graphic's metadata, each given a picker that looks at the
 * source stream and returns a save method, or an empty one to refuse. UpdateGraphicFile is checked
 * for replacing the file whole, leaving it untouched on any failure and leaving no temporary file
 * behind. UpdateGraphicStream is checked for writing back over its stream, including through a
 * temporary file for large data. UpdateGraphic is checked on a graphic held in memory.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/files.h"
#include "exif/jpeg_segments.h"
#include "exif/update.h"
#include "tests/support/testdata.h"

using namespace exif;
namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& path) {
  std::string s;
  EXPECT_TRUE(common::ReadWholeFile(path.string(), s));
  return s;
}

void Write(const fs::path& path, const std::string& bytes) {
  ASSERT_TRUE(common::WriteFileAtomically(path.string(), bytes.data(), bytes.size()));
}

// Counts every entry in the folder, so a leftover temporary file beside the test files shows up as
// one extra.
size_t Entries(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Picks a method for JPEG files only; the method replaces the Exif segment.
TSaveMethodPicker JpegPicker(IStreamPersistEx* exif) {
  // An empty method for a stream that does not start like a JPEG makes the update functions throw
  // EUnsupportedGraphicFormat, as the second test expects.
  return [exif](TStream& stream) -> TSaveGraphicMethod {
    if (!CheckJPEGStart(stream)) return {};
    return [exif](TStream& source, TStream& target) {
      ReplaceJPEGMetadata(source, target, exif, nullptr);
    };
  };
}

const std::string kJpeg = std::string("\xFF\xD8\xFF\xDA\x00\x02\x11\x22\xFF\xD9", 10);

TEST(UpdateGraphicFile, ReplacesTheFileWhenTheMethodSucceeds) {
  testsupport::ScratchDir dir;
  const fs::path file = dir / "a.jpg";
  Write(file, kJpeg);
  TBytesPersist exif(std::string("II\x2A\0\x08\0\0\0\0\0\0\0\0\0", 14));
  UpdateGraphicFile(file.string(), JpegPicker(&exif));
  const std::string updated = ReadAll(file);
  // With an Exif payload given, the output must open with an Exif segment marker right after the
  // start marker.
  EXPECT_EQ(updated.substr(0, 4), std::string("\xFF\xD8\xFF\xE1", 4));
  // Everything after the two start bytes of the input must follow the new segment unchanged.
  EXPECT_EQ(updated.substr(updated.size() - 8), kJpeg.substr(2));
  EXPECT_EQ(Entries(dir.path()), 1u) << "no temporary file left";
}

TEST(UpdateGraphicFile, FailuresLeaveTheFileAsItWas) {
  testsupport::ScratchDir dir;
  const fs::path png = dir / "a.png";
  Write(png, "\x89PNG\r\n\x1A\n rest");
  try {
    UpdateGraphicFile(png.string(), JpegPicker(nullptr));
    FAIL();
  } catch (const EUnsupportedGraphicFormat& e) {
    EXPECT_STREQ(e.what(), "Unsupported graphic format");
  }
  // The picker refused before any save method ran, and the PNG bytes must still be exactly what
  // was written.
  EXPECT_EQ(ReadAll(png), "\x89PNG\r\n\x1A\n rest");

  const fs::path jpeg = dir / "b.jpg";
  Write(jpeg, kJpeg);
  // Seventy thousand bytes cannot fit a JPEG segment, whose length field is 16 bits, so the save
  // method throws partway and the file must stay as it was.
  TBytesPersist too_big(std::string(70000, 'x'));
  EXPECT_THROW(UpdateGraphicFile(jpeg.string(), JpegPicker(&too_big)), EVantorExifException);
  EXPECT_EQ(ReadAll(jpeg), kJpeg);

  // A method that writes half and then fails.
  auto failing = [](TStream&) -> TSaveGraphicMethod {
    return [](TStream&, TStream& target) {
      target.WriteBytes("partial");
      throw EReadError();
    };
  };
  // The method has already written "partial" to its target before throwing, so a byte-for-byte
  // match below shows that the target was never moved over the file.
  EXPECT_THROW(UpdateGraphicFile(jpeg.string(), failing), EReadError);
  EXPECT_EQ(ReadAll(jpeg), kJpeg);
  // Two entries are a.png and b.jpg; any temporary file from the three failed updates would make
  // it three or more.
  EXPECT_EQ(Entries(dir.path()), 2u) << "no temporary file left";

  EXPECT_THROW(UpdateGraphicFile((dir / "missing.jpg").string(), JpegPicker(nullptr)), EFOpenError);
}

TEST(UpdateGraphicStream, WritesBackOverTheStreamAndCutsIt) {
  const std::string jpeg = std::string("\xFF\xD8\xFF\xE1\x00\x10", 6) +
                           std::string("Exif\0\0II\x2A\0\x08\0\0\0", 14) + kJpeg.substr(2);
  TMemoryStream stream(jpeg);
  TBytesPersist empty;
  // An empty payload drops the Exif segment, so the result is shorter than the input, and the
  // stream must be cut to the new length, not just overwritten.
  UpdateGraphicStream(stream, JpegPicker(&empty));
  EXPECT_EQ(stream.Bytes(), kJpeg);

  TMemoryStream unchanged(std::string("GIF89a"));
  EXPECT_THROW(UpdateGraphicStream(unchanged, JpegPicker(&empty)), EUnsupportedGraphicFormat);
  // The refused stream must keep its bytes.
  EXPECT_EQ(unchanged.Bytes(), "GIF89a");
}

TEST(UpdateGraphicStream, LargeStreamsGoThroughATemporaryFile) {
  // A 17 MiB filler inside the JPEG makes the stream large enough to take the temporary-file path.
  std::string big = kJpeg.substr(0, 8) + std::string(17 * 1024 * 1024, '\x33') + kJpeg.substr(8);
  TMemoryStream stream(big);
  TBytesPersist exif(std::string("MM\0\x2A\0\0\0\x08\0\0\0\0\0\0", 14));
  UpdateGraphicStream(stream, JpegPicker(&exif));
  // 24 bytes are added: 4 for the segment marker and length, 6 for the Exif header and 14 for the
  // payload.
  EXPECT_EQ(stream.Size(), static_cast<int64_t>(big.size() + 4 + 6 + 14));
  EXPECT_EQ(stream.Bytes().substr(stream.Bytes().size() - 100), big.substr(big.size() - 100));
}

TEST(UpdateGraphic, InMemoryGraphicIsSavedUpdatedAndReloaded) {
  TBytesPersist graphic(kJpeg);
  TBytesPersist exif(std::string("II\x2A\0\x08\0\0\0\0\0\0\0\0\0", 14));
  UpdateGraphic(graphic, JpegPicker(&exif));
  // The same 24-byte growth as above shows the graphic was saved, updated and loaded back.
  EXPECT_EQ(graphic.Bytes().size(), kJpeg.size() + 4 + 6 + 14);
}

}  // namespace
