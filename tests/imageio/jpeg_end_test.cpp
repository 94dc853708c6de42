// CheckJpegEnd: whether a JPEG's data reaches its end-of-image marker, against libjpeg's own
// verdict on the corpus and on files cut at every kind of place.
#include "imageio/jpeg_end.h"

#include "tests/imageio/imageio_test_util.h"

namespace imageio_test {
namespace {

using imageio::TJpegEnd;

struct Memory {
  const std::vector<unsigned char>* bytes;
  size_t pos = 0;
  size_t chunk = 1 << 20;  // bytes per read, to cross the reader's buffer at odd places
};

TJpegEnd Check(const std::vector<unsigned char>& bytes, size_t chunk = 1 << 20) {
  Memory memory{&bytes, 0, chunk};
  return imageio::CheckJpegEnd(
      [](void* context, uint8_t* buffer, size_t size) {
        auto* m = static_cast<Memory*>(context);
        const size_t n = std::min({size, m->chunk, m->bytes->size() - m->pos});
        if (n > 0) std::memcpy(buffer, m->bytes->data() + m->pos, n);
        m->pos += n;
        return n;
      },
      &memory);
}

class JpegEndTest : public FreeImageTest {};

// Every JPEG of the corpus: complete exactly when the decoder does not report its data ending
// early (the damaged folder holds the cut ones).
TEST_F(JpegEndTest, AgreesWithTheDecoderOnTheCorpus) {
  REQUIRE_TESTDATA();
  int complete = 0, truncated = 0;
  for (const fs::path& file : testsupport::CorpusFiles("", {".jpg", ".jpeg"})) {
    SCOPED_TRACE(file.string());
    gfx::Bitmap32 bitmap;
    const imageio::TDecodeResult decoded = imageio::DecodeImageFile(file.string(), bitmap);
    if (!decoded) continue;  // not a verdict on the data's end
    const bool cut = decoded.damage == imageio::kPrematureEndOfJpegData;
    EXPECT_EQ(imageio::CheckJpegFileEnd(file.string()),
              cut ? TJpegEnd::Truncated : TJpegEnd::Complete);
    ++(cut ? truncated : complete);
  }
  EXPECT_GT(complete, 30);
  EXPECT_GT(truncated, 0);
}

// Cut anywhere (in the headers, in a scan, between the scans of a progressive file, just before
// the last marker) a file is truncated; bytes after its end do not matter.
TEST_F(JpegEndTest, CutsAnywhereAreFoundAndTrailersIgnored) {
  REQUIRE_TESTDATA();
  for (const char* name :
       {"orientation/Landscape_6.jpg", "large/canon-powershot-sx150is_IMG_1040.jpg",
        "jpeg-makernotes/sony/sony-dsc-p12.jpg"}) {
    const fs::path file = testsupport::TestFile(name);
    if (!fs::exists(file)) continue;
    SCOPED_TRACE(name);
    const std::vector<unsigned char> whole = testsupport::ReadFileBytes(file);
    ASSERT_EQ(Check(whole), TJpegEnd::Complete);
    ASSERT_EQ(Check(whole, 7), TJpegEnd::Complete);
    for (const size_t size : {size_t{2}, size_t{3}, size_t{100}, whole.size() / 3, whole.size() / 2,
                              whole.size() * 9 / 10, whole.size() - 2, whole.size() - 1}) {
      const std::vector<unsigned char> cut(whole.begin(), whole.begin() + size);
      EXPECT_EQ(Check(cut), TJpegEnd::Truncated) << size;
    }
    std::vector<unsigned char> trailer = whole;
    trailer.insert(trailer.end(), {0x00, 0xFF, 0x12, 0x34, 'x'});
    EXPECT_EQ(Check(trailer), TJpegEnd::Complete);
  }
}

TEST(JpegEnd, SmallAndOddInputs) {
  const struct {
    std::vector<unsigned char> bytes;
    TJpegEnd end;
  } cases[] = {
      {{}, TJpegEnd::NotJpeg},
      {{0xFF}, TJpegEnd::NotJpeg},
      {{0x89, 'P', 'N', 'G'}, TJpegEnd::NotJpeg},
      {{0xFF, 0xD8}, TJpegEnd::Truncated},
      {{0xFF, 0xD8, 0xFF, 0xD9}, TJpegEnd::Complete},
      // A segment length below 2, or one running past the end.
      {{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01, 0xFF, 0xD9}, TJpegEnd::Truncated},
      {{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0xFF, 0xD9}, TJpegEnd::Truncated},
      // A scan whose data holds a stuffed 0xFF, a restart marker and fill bytes, then the end.
      {{0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0x12, 0xFF, 0x00, 0xFF, 0xD3, 0x34, 0xFF, 0xFF, 0xD9},
       TJpegEnd::Complete},
      // The same scan without its end: the stuffed 0xFF D9 look-alike is no marker.
      {{0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0x12, 0xFF, 0x00, 0xD9}, TJpegEnd::Truncated},
      // Two scans with a table between, as in a progressive file.
      {{0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0x01, 0xFF, 0xC4, 0x00, 0x03, 0x00, 0xFF, 0xDA, 0x00,
        0x02, 0x02, 0xFF, 0xD9},
       TJpegEnd::Complete},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(Check(cases[i].bytes), cases[i].end) << i;
    EXPECT_EQ(Check(cases[i].bytes, 1), cases[i].end) << i;
  }
  EXPECT_EQ(imageio::CheckJpegFileEnd("/nonexistent/x.jpg"), TJpegEnd::Truncated);
}

}  // namespace
}  // namespace imageio_test
