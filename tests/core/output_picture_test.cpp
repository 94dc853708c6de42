/*
 * Checks the step that writes a processed picture while carrying metadata over from its input.
 * With nothing to carry, the result must equal a plain encode byte for byte in each of four
 * formats. A PNG encoder given a profile it refuses still writes the picture, and a failed save
 * reports a reason and creates no folder. The fixture skips when test data or the image library is
 * missing, and gives each test a scratch folder.
 */
#include "core/output_picture.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gfx/bitmap32.h"
#include "imageio/freeimage_guard.h"
#include "imageio/freeimage_loader.h"
#include "tests/support/metadata_fixtures.h"
#include "tests/support/testdata.h"

namespace fs = std::filesystem;
namespace mf = metafixtures;

namespace {

class OutputPicture : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TESTDATA();
    if (!freeimage_.Loaded()) GTEST_SKIP() << "FreeImage is not available";
  }

  testsupport::ScratchDir dir_;
  imageio::FreeImageGuard freeimage_;
};

struct Format {
  int fif;
  const char* extension;
};
// Each container format the carrying step is checked in, paired with the extension used for both
// output files of a case.
const std::vector<Format> kFormats = {{imageio::fifJPEG, ".jpg"},
                                      {imageio::fifPNG, ".png"},
                                      {imageio::fifTIFF, ".tiff"},
                                      {imageio::fifBMP, ".bmp"}};

TEST_F(OutputPicture, InputWithoutProfileOrIptcGivesTheEncodersFile) {
  // Exif and XMP but no profile or APP13; a PNG without iCCP.
  for (const char* name : {"jpeg-makernotes/sony/sony-dsc-p5_DSC00002.jpg",
                           "other-formats/png-rgba_transparent.png"}) {
    const fs::path input = testsupport::TestFile(name);
    gfx::Bitmap32 picture;
    // The picture is decoded once per input and reused for every format, so both files of a pair
    // start from the same pixels.
    ASSERT_TRUE(imageio::DecodeImageFile(input.string(), picture)) << name;
    for (const Format& format : kFormats) {
      SCOPED_TRACE(std::string(name) + format.extension);
      const fs::path plain = dir_ / (std::string("plain") + format.extension);
      const fs::path carried = dir_ / (std::string("carried") + format.extension);
      // Both writes pass flags 0, so any byte difference between the two files can only come from
      // what the carrying step adds.
      ASSERT_TRUE(imageio::EncodeImageFile(picture, plain.string(), format.fif, 0));
      const imageio::TSaveResult saved =
          core::SaveOutputPicture(picture, input.string(), carried.string(), format.fif, 0);
      ASSERT_TRUE(saved) << saved.error;
      EXPECT_EQ(testsupport::ReadFileBytes(plain), testsupport::ReadFileBytes(carried));
    }
  }
}

TEST_F(OutputPicture, ProfileLibpngRefusesLeavesThePngWithoutOne) {
  gfx::Bitmap32 picture;
  picture.SetSize(16, 16);
  // A connection space libpng does not know: the chunk is left out, the picture still written.
  std::string odd = mf::MakeICCProfile(1000);
  // Overwrites the four bytes at offset 20 of the generated profile and keeps the rest unchanged.
  odd.replace(20, 4, "ABCD");
  const fs::path out = dir_ / "odd.png";
  ASSERT_TRUE(imageio::EncodeImageFile(picture, out.string(), imageio::fifPNG, 0, odd));
  const auto bytes = testsupport::ReadFileBytes(out);
  const std::string text(bytes.begin(), bytes.end());
  // The raw bytes are searched as text, so the chunk name appearing anywhere in the file counts as
  // present.
  EXPECT_EQ(text.find("iCCP"), std::string::npos);
  // Control case: the unmodified profile is embedded. This shows that the missing chunk above
  // comes from the replaced field alone.
  ASSERT_TRUE(imageio::EncodeImageFile(picture, out.string(), imageio::fifPNG, 0,
                                       mf::MakeICCProfile(1000)));
  const auto good = testsupport::ReadFileBytes(out);
  EXPECT_NE(std::string(good.begin(), good.end()).find("iCCP"), std::string::npos);
}

TEST_F(OutputPicture, FailureGivesTheReason) {
  const fs::path input = testsupport::TestFile("large/apple-iphone-xr_IMG_3580.jpg");
  gfx::Bitmap32 picture;
  picture.SetSize(8, 8);
  const imageio::TSaveResult saved = core::SaveOutputPicture(
      picture, input.string(), (dir_ / "missing" / "out.jpg").string(), imageio::fifJPEG, 90);
  EXPECT_FALSE(saved);
  EXPECT_FALSE(saved.cancelled);
  EXPECT_NE(saved.error, "");
  // A failing save must not create the missing parent folder on its way.
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

}  // namespace
