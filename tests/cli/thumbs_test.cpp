// quillmark-cli thumbs, run as a program: which route each picture of a folder takes, the cache
// it writes and reads back, and the command line's errors.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gfx/bitmap32.h"
#include "imageio/freeimage_guard.h"
#include "imageio/freeimage_loader.h"
#include "tests/support/testdata.h"
#include "thumbs/thumb_database.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ShellQuote;
using testsupport::TestFile;

// A camera JPEG with a 160 × 120 EXIF preview.
constexpr const char* kCameraJpeg = "jpeg-makernotes/sony/sony-slt-a57_DSC8833.jpg";
// A JPEG without any preview.
constexpr const char* kPlainJpeg = "jpeg-makernotes/other/polaroid-pdc-640m_POL_0136.jpg";

// out is appended to but err is replaced, so callers clear out between runs while err holds only
// the latest run's messages. The arguments go through a shell command line, which is why paths are
// passed through ShellQuote.
int Thumbs(const std::string& arguments, std::string* out = nullptr, std::string* err = nullptr) {
  testsupport::CommandResult run = testsupport::RunCli("thumbs " + arguments);
  if (out != nullptr) *out += run.out;
  if (err != nullptr) *err = std::move(run.err);
  return run.status;
}

class ThumbsCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TESTDATA();
    if (!freeimage_.Loaded()) GTEST_SKIP() << "FreeImage is not available";
    // The cache file that --write-db writes inside this folder is removed along with the scratch
    // directory.
    folder_ = dir_ / "pictures";
    fs::create_directory(folder_);
    fs::copy_file(TestFile(kCameraJpeg), folder_ / "camera.jpg");
    fs::copy_file(TestFile(kPlainJpeg), folder_ / "plain.jpg");
    gfx::Bitmap32 b(300, 100);
    b.Clear(gfx::MakeColor32(10, 200, 30, 160));
    // The colour of wide.png is checked again later at the centre of its stored thumbnail.
    ASSERT_TRUE(imageio::EncodeImageFile(b, (folder_ / "wide.png").string(), imageio::fifPNG, 0));
    // PNG by its signature, but nothing behind it decodes.
    testsupport::WriteFileBytes(folder_ / "broken.png",
                                {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13});
    // Neither hidden files nor files FreeImage cannot read are listed.
    fs::copy_file(folder_ / "wide.png", folder_ / ".hidden.png");
    testsupport::WriteFileBytes(folder_ / "notes.txt", {'h', 'i', '\n'});
  }

  std::string Run(const std::string& options = "") {
    std::string out, err;
    // Every run through this helper must exit 0; the folder is quoted because the command line
    // passes through a shell.
    EXPECT_EQ(Thumbs(options + " " + ShellQuote(folder_.string()), &out, &err), 0) << err;
    // No message of ours (a sanitizer build may add its own summary).
    EXPECT_EQ(err.find("quillmark-cli"), std::string::npos) << err;
    return out;
  }

  // The cache sits inside the folder it describes, under the name from
  // thumbs::kThumbDatabaseFileName.
  fs::path DatabaseFile() const { return folder_ / thumbs::kThumbDatabaseFileName; }

  testsupport::ScratchDir dir_;
  fs::path folder_;
  imageio::FreeImageGuard freeimage_;
};

// Each line holds a name, a route and the box size, tab-separated and sorted by name. The hidden
// file and notes.txt are absent, and broken.png takes the error route but still reports the
// requested size.
TEST_F(ThumbsCommand, ListsEveryPictureByNameWithTheRouteItTook) {
  EXPECT_EQ(Run(),
            "broken.png\terror\t160x120\n"
            "camera.jpg\texif\t160x120\n"
            "plain.jpg\trendered\t160x120\n"
            "wide.png\trendered\t160x120\n");
  // A run without --write-db never creates the cache file.
  EXPECT_FALSE(fs::exists(DatabaseFile()));

  // At another size the 160 × 120 preview does not fit.
  EXPECT_EQ(Run("--size 320x240"),
            "broken.png\terror\t320x240\n"
            "camera.jpg\trendered\t320x240\n"
            "plain.jpg\trendered\t320x240\n"
            "wide.png\trendered\t320x240\n");
}

TEST_F(ThumbsCommand, TheCacheServesTheNextRunUntilAFileChanges) {
  const std::string rendered = Run("--write-db");
  EXPECT_EQ(rendered,
            "broken.png\terror\t160x120\n"
            "camera.jpg\texif\t160x120\n"
            "plain.jpg\trendered\t160x120\n"
            "wide.png\trendered\t160x120\n");
  ASSERT_TRUE(fs::exists(DatabaseFile()));
  // Thumbnails rendered before are now read from the cache, while camera.jpg keeps its exif route
  // and broken.png stays an error; only the two rendered thumbnails are stored.
  const std::string cached =
      "broken.png\terror\t160x120\n"
      "camera.jpg\texif\t160x120\n"
      "plain.jpg\tdatabase\t160x120\n"
      "wide.png\tdatabase\t160x120\n";
  EXPECT_EQ(Run(), cached);
  // Writing again when nothing has changed reproduces the same cached listing.
  EXPECT_EQ(Run("--write-db"), cached);

  // The stored thumbnail is what was rendered: the 300 × 100 picture shrunk to 160 × 53, centred
  // on transparent margins.
  thumbs::TThumbDatabase db;
  ASSERT_TRUE(db.Load(DatabaseFile().string()));
  EXPECT_EQ(db.ThumbCount(), 2);
  std::vector<uint8_t> png;
  int64_t w = 0, h = 0, tw = 0, th = 0;
  ASSERT_TRUE(
      db.GetThumb((folder_ / "wide.png").string(), png, w, h, tw, th, thumbs::kThumbFrameID));
  EXPECT_EQ(w, 300);
  EXPECT_EQ(h, 100);
  // tw and th are the box, not the scaled picture: 300 × 100 at 160/300 gives 160 × 53. That
  // leaves about 33 transparent rows above and below, so (80, 60) lies inside the picture and (80,
  // 5) in the top margin, which is 0.
  EXPECT_EQ(tw, 160);
  EXPECT_EQ(th, 120);
  gfx::Bitmap32 thumb;
  ASSERT_TRUE(imageio::DecodeImageMemory(png.data(), png.size(), thumb));
  EXPECT_EQ(thumb.Pixel(80, 60), gfx::MakeColor32(10, 200, 30, 160));
  EXPECT_EQ(thumb.Pixel(80, 5), 0u);
  ASSERT_TRUE(
      db.GetThumbInfo((folder_ / "plain.jpg").string(), w, h, tw, th, thumbs::kThumbFrameID));
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);

  // A file whose size changed renders again; its old entry gives way to the new one.
  const auto old_size = fs::file_size(folder_ / "wide.png");
  gfx::Bitmap32 b(300, 100);
  b.Clear(gfx::MakeColor32(200, 10, 30));
  // The black diagonal keeps the new PNG from compressing like the flat original, so the file size
  // really changes, as the next assertion demands.
  for (int x = 0; x < 150; ++x)
    b.Pixel(x, x % 100) = gfx::MakeColor32(0, 0, 0);
  ASSERT_TRUE(imageio::EncodeImageFile(b, (folder_ / "wide.png").string(), imageio::fifPNG, 0));
  ASSERT_NE(fs::file_size(folder_ / "wide.png"), old_size);
  EXPECT_EQ(Run("--write-db"),
            "broken.png\terror\t160x120\n"
            "camera.jpg\texif\t160x120\n"
            "plain.jpg\tdatabase\t160x120\n"
            "wide.png\trendered\t160x120\n");
  // The re-rendered wide.png is served from the cache on the following run.
  EXPECT_EQ(Run(), cached);
  ASSERT_TRUE(db.Load(DatabaseFile().string()));
  // The count stays 2 because the stale wide.png entry was replaced, not kept beside the new one.
  EXPECT_EQ(db.ThumbCount(), 2);

  // Entries of vanished files go at the next write; a cache of another size is rebuilt.
  fs::remove(folder_ / "plain.jpg");
  EXPECT_EQ(Run("--write-db --size 80x60"),
            "broken.png\terror\t80x60\n"
            "camera.jpg\trendered\t80x60\n"
            "wide.png\trendered\t80x60\n");
  ASSERT_TRUE(db.Load(DatabaseFile().string()));
  // Two entries: camera.jpg, now rendered at 80 × 60, and wide.png; the entry of the removed
  // plain.jpg is gone.
  EXPECT_EQ(db.ThumbCount(), 2);
  EXPECT_EQ(Run("--size 80x60"),
            "broken.png\terror\t80x60\n"
            "camera.jpg\tdatabase\t80x60\n"
            "wide.png\tdatabase\t80x60\n");
}

TEST_F(ThumbsCommand, TheCacheFileIsAnId3v23TagThatMutagenReads) {
  REQUIRE_TOOL("/usr/bin/python3");
  // Needs python3 with both mutagen and Pillow installed; otherwise the test is skipped rather
  // than failed.
  if (testsupport::RunCommand("/usr/bin/python3 -c 'import mutagen.id3, PIL' 2>/dev/null") != 0)
    GTEST_SKIP() << "mutagen or Pillow is not installed for /usr/bin/python3";
  Run("--write-db");
  // The script prints the ID3 major.minor version, then each frame mutagen leaves unknown. It
  // reads a frame as a 4-byte id, a 4-byte big-endian size and 2 flag bytes, with the data from
  // offset 10. THUM frames are opened as images; the rest are decoded as UTF-16 with CRLF shown as
  // |.
  const char* script = R"(
import io, struct, sys, mutagen.id3 as m
from PIL import Image
t = m.ID3(sys.argv[1], translate=False)
print('%d.%d' % (t.version[1], t.version[2]))
for raw in t.unknown_frames:
    size = struct.unpack('>I', raw[4:8])[0]
    data = raw[10:10 + size]
    if raw[:4] == b'THUM':
        im = Image.open(io.BytesIO(data))
        print('THUM', im.format, im.size[0], im.size[1], im.mode)
    else:
        print(raw[:4].decode(), data.decode('utf-16').replace('\r\n', '|'))
)";
  std::string out;
  ASSERT_EQ(testsupport::RunCommand("/usr/bin/python3 -c " + ShellQuote(script) + " " +
                                        ShellQuote(DatabaseFile().string()),
                                    &out),
            0);
  const std::string plain = (folder_ / "plain.jpg").string();
  const std::string wide = (folder_ / "wide.png").string();
  // CATA holds six values per cached file, matching Values=6: path, byte size, picture width and
  // height, and box width and height. plain.jpg comes before wide.png, and there is one THUM frame
  // per entry.
  EXPECT_EQ(out,
            "3.0\nCATA " + plain + "|" + std::to_string(fs::file_size(folder_ / "plain.jpg")) +
                "|640|480|160|120|" + wide + "|" +
                std::to_string(fs::file_size(folder_ / "wide.png")) +
                "|300|100|160|120|\n"
                "INFO Version=2|Values=6|\n"
                "THUM PNG 160 120 RGBA\n"  // 4:3 fills the box; 32-bit pictures are stored as RGBA
                "THUM PNG 160 120 RGBA\n");
}

TEST_F(ThumbsCommand, ReportsUnreadableFoldersAndUsageErrors) {
  std::string out, err;
  // A missing folder exits 1 with nothing on stdout; rfind at position 0 checks that stderr starts
  // with the message.
  EXPECT_EQ(Thumbs(ShellQuote((dir_ / "missing").string()), &out, &err), 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err.rfind("quillmark-cli: cannot read folder ", 0), 0u) << err;
  // A regular file given in place of a folder fails with status 1 as well.
  EXPECT_EQ(Thumbs(ShellQuote((folder_ / "wide.png").string()), &out, &err), 1);

  struct Case {
    const char* arguments;
    const char* message;
  };
  // Every usage error exits 2 and prints the usage text. Both a zero side and a side of 5000 are
  // refused, as is a size that is not numeric.
  for (const Case& c : {Case{"", "missing folder"}, Case{"a b", "too many arguments"},
                        Case{"--size 0x10 .", "--size"}, Case{"--size 5000x10 .", "--size"},
                        Case{"--size big .", "--size"}, Case{"--colour .", "unrecognized option"},
                        Case{"--size", "missing argument"}}) {
    out.clear();
    EXPECT_EQ(Thumbs(c.arguments, &out, &err), 2) << c.arguments;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.arguments << ": " << err;
    EXPECT_NE(err.find("Usage: quillmark-cli thumbs"), std::string::npos) << err;
  }

  out.clear();
  // --help prints usage on stdout and exits 0, unlike the usage errors above.
  EXPECT_EQ(Thumbs("--help", &out), 0);
  EXPECT_EQ(out.rfind("Usage: quillmark-cli thumbs", 0), 0u) << out;

  // An empty folder lists nothing and writes no cache.
  fs::create_directory(dir_ / "empty");
  out.clear();
  // With no pictures, even --write-db lists nothing and writes no cache file.
  EXPECT_EQ(Thumbs("--write-db " + ShellQuote((dir_ / "empty").string()), &out), 0);
  EXPECT_EQ(out, "");
  EXPECT_FALSE(fs::exists(dir_ / "empty" / thumbs::kThumbDatabaseFileName));
}

}  // namespace
