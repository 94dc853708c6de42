// What a decode, an encode or a copy reports travels with its result: later calls on the same
// thread, failing for reasons of their own, leave it as it was. The calls that report through
// the per-thread side channel instead keep doing so for the callers still using them.
#include "imageio/encode_cancel.h"
#include "tests/imageio/imageio_test_util.h"

namespace imageio_test {
namespace {

using imageio::TDecodeResult;
using imageio::TSaveResult;
using testsupport::ScratchDir;

class ResultTest : public FreeImageTest {
 protected:
  // The files of the calls below, and the calls themselves, each failing its own way.
  void SetUp() override {
    FreeImageTest::SetUp();
    if (testsupport::TestDataDir().empty()) return;
    const std::vector<unsigned char> whole =
        testsupport::ReadFileBytes(testsupport::TestFile("orientation/Landscape_6.jpg"));
    testsupport::WriteFileBytes(cut_, {whole.begin(), whole.begin() + whole.size() / 2});
    testsupport::WriteFileBytes(garbage_, std::vector<unsigned char>(64, 0x11));
  }

  TDecodeResult DecodeCut(gfx::Bitmap32& bitmap) {
    return imageio::DecodeImageFile(cut_.string(), bitmap);
  }
  TDecodeResult DecodeMissing(gfx::Bitmap32& bitmap) {
    return imageio::DecodeImageFile(missing_.string(), bitmap);
  }
  TDecodeResult DecodeGarbage(gfx::Bitmap32& bitmap) {
    return imageio::DecodeImageFile(garbage_.string(), bitmap);
  }
  TSaveResult EncodeCancelled() {
    const imageio::EncodeCancelScope stop([] { return true; });
    return imageio::EncodeImageFile(GradientBitmap(64, 64, true),
                                    (scratch_ / "stopped.png").string(), imageio::fifPNG, 0);
  }
  TSaveResult EncodeIntoMissingFolder() {
    return imageio::EncodeImageFile(GradientBitmap(8, 8, true),
                                    (scratch_ / "no" / "such.jpg").string(), imageio::fifJPEG, 90);
  }
  TSaveResult CopyMissing() {
    return imageio::CopyImageFileAtomically(missing_.string(), (scratch_ / "copy.jpg").string());
  }

  ScratchDir scratch_;
  const fs::path cut_ = scratch_ / "cut.jpg";
  const fs::path garbage_ = scratch_ / "garbage.xyz";
  const fs::path missing_ = scratch_ / "missing.jpg";
};

TEST_F(ResultTest, EachReasonStaysWithItsResult) {
  REQUIRE_TESTDATA();
  gfx::Bitmap32 bitmap;
  const TDecodeResult damaged = DecodeCut(bitmap);
  const TDecodeResult missing = DecodeMissing(bitmap);
  const TSaveResult cancelled = EncodeCancelled();
  const TDecodeResult garbage = DecodeGarbage(bitmap);
  const TSaveResult unwritable = EncodeIntoMissingFolder();
  const TSaveResult uncopied = CopyMissing();
  const TDecodeResult good = imageio::DecodeImageFile(
      testsupport::TestFile("orientation/Landscape_1.jpg").string(), bitmap);

  EXPECT_TRUE(damaged);
  EXPECT_EQ(damaged.error, "");
  EXPECT_EQ(damaged.damage, "premature end of JPEG data");
  EXPECT_FALSE(missing);
  EXPECT_EQ(missing.error, "No such file or directory");
  EXPECT_EQ(missing.open_error, "No such file or directory");
  EXPECT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.cancelled);
  EXPECT_EQ(cancelled.error, "cancelled");
  EXPECT_FALSE(garbage);
  EXPECT_EQ(garbage.error, "unknown picture type");
  EXPECT_EQ(garbage.open_error, "");
  EXPECT_FALSE(unwritable);
  EXPECT_FALSE(unwritable.cancelled);
  EXPECT_EQ(unwritable.error, "No such file or directory");
  EXPECT_FALSE(uncopied);
  EXPECT_EQ(uncopied.error, "No such file or directory");
  EXPECT_TRUE(good);
  EXPECT_EQ(good.error, "");
  EXPECT_EQ(good.damage, "");
  EXPECT_EQ(good.full_width, bitmap.Width());
  EXPECT_FALSE(fs::exists(scratch_ / "stopped.png"));
}

}  // namespace
}  // namespace imageio_test
