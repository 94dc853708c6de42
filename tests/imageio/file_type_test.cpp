// GetImageFileType: the content first, then the name, then a few extensions; icons never.
#include "tests/imageio/imageio_test_util.h"

namespace imageio_test {
namespace {

using imageio::GetImageFileType;
using testsupport::ScratchDir;

class FileTypeTest : public FreeImageTest {};

TEST_F(FileTypeTest, RealFilesByContent) {
  REQUIRE_TESTDATA();
  struct Case {
    const char* file;
    int type;
  };
  const Case cases[] = {
      {"orientation/Landscape_6.jpg", imageio::fifJPEG},
      {"other-formats/png-rgba_transparent.png", imageio::fifPNG},
      {"other-formats/gif_cogs.gif", 25},
      {"other-formats/bmp-pal8_bmpsuite.bmp", imageio::fifBMP},
      {"other-formats/tga_libvips.tga", imageio::fifTARGA},
      {"tiff/be_nikon-d1x_Reagan.tiff", imageio::fifTIFF},
      {"psd/hopper.psd", 20},
      {"id3/mp3_id3v22.mp3", imageio::fifUnknown},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GetImageFileType(testsupport::TestFile(c.file).string()), c.type) << c.file;
}

TEST_F(FileTypeTest, NamesDecideWhenTheContentDoesNot) {
  REQUIRE_TESTDATA();
  ScratchDir scratch;
  const std::vector<unsigned char> png =
      testsupport::ReadFileBytes(testsupport::TestFile("other-formats/png-palette8_basn3p08.png"));
  const std::vector<unsigned char> garbage(64, 0x11);
  struct Case {
    const char* name;
    bool real_png;
    int type;
  };
  const Case cases[] = {
      // Icons and animated cursors are never handed to the library, whatever they hold.
      {"icon.ico", true, imageio::fifUnknown},
      {"ICON.ICO", true, imageio::fifUnknown},
      {"cursor.ani", true, imageio::fifUnknown},
      // The content wins over a wrong name.
      {"really-a-png.jpg", true, imageio::fifPNG},
      {"no-extension", true, imageio::fifPNG},
      // Unrecognised content: FreeImage's name lookup, then our list.
      {"garbage.tga", false, imageio::fifTARGA},
      {"garbage.TARGA", false, imageio::fifTARGA},
      {"garbage.mng", false, imageio::fifMNG},
      {"garbage.pcd", false, imageio::fifPCD},
      {"garbage.wbmp", false, imageio::fifWBMP},
      {"garbage.cut", false, imageio::fifCUT},
      {"garbage.jpeg", false, imageio::fifJPEG},
      {"garbage.xyz", false, imageio::fifUnknown},
      {"garbage", false, imageio::fifUnknown},
      {"garbage.tga.txt", false, imageio::fifUnknown},
  };
  for (const Case& c : cases) {
    const fs::path file = scratch / c.name;
    testsupport::WriteFileBytes(file, c.real_png ? png : garbage);
    EXPECT_EQ(GetImageFileType(file.string()), c.type) << c.name;
  }
  // The extension is that of the file name, not of a folder on the way.
  fs::create_directories(scratch / "folder.tga");
  testsupport::WriteFileBytes(scratch / "folder.tga" / "plain", garbage);
  EXPECT_EQ(GetImageFileType((scratch / "folder.tga" / "plain").string()), imageio::fifUnknown);
  // A missing file still has a name.
  EXPECT_EQ(GetImageFileType((scratch / "missing.png").string()), imageio::fifPNG);
  EXPECT_EQ(GetImageFileType((scratch / "missing.tga").string()), imageio::fifTARGA);
}

}  // namespace
}  // namespace imageio_test
