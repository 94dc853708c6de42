// The Exif data of every camera JPEG of the corpus saved into a TIFF file, as the batch does
// for TIFF outputs, judged by exiftool: the maker note still reads tag for tag, the main
// directory carries the object's values, and the interoperability directory comes along.
#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exif/exif_data.h"
#include "tests/exif/exif_fixture.h"
#include "tests/support/testdata.h"

using namespace exif;
namespace fs = std::filesystem;

namespace {

using Tags = testsupport::ExifToolTags;  // "Group:Tag" -> values

// One exiftool run over all files, tags by file path.
std::map<std::string, Tags> ExifTool(const std::vector<fs::path>& files,
                                     const std::string& selection) {
  return testsupport::ExifToolArgs(files, "-n -a -G1 -u " + selection);
}

// A TIFF file as the image saver writes one: 4 x 2 grey pixels, no metadata.
std::string PlainTiff(TEndianness order) {
  exiffixture::TiffBuilder b(order);
  const uint32_t offset =
      b.AddDirectory({b.Short(kTagImageWidth, 4), b.Short(kTagImageLength, 2), b.Short(258, 8),
                      b.Short(259, 1), b.Short(262, 1), b.Long(kTagStripOffsets, 0),
                      b.Short(277, 1), b.Short(278, 2), b.Long(kTagStripByteCounts, 8)});
  exiffixture::PatchPointer(b, offset, 5, b.size());
  b.Append("ABCDEFGH");
  return b.bytes();
}

// Maker-note tags that locate data outside the maker note (a preview image after the Exif
// data of the JPEG segment): those bytes belong to the JPEG's block, not to the maker note.
bool LocatesOutsideData(const std::string& key) {
  const std::string tag = key.substr(key.find(':') + 1);
  return tag.starts_with("PreviewImage") || tag.starts_with("ThumbnailImage") ||
         tag == "PreviewImageStart" || tag == "PreviewImageLength" || tag == "JpgFromRaw";
}

TEST(ExifSaveTiffCorpus, CameraExifSavedIntoATiffKeepsItsMakerNoteReadable) {
  if (testsupport::TestDataDir().empty()) GTEST_SKIP() << "real-file corpus not found";
  if (!testsupport::HaveTool("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  const std::vector<fs::path> sources = testsupport::CorpusFiles("jpeg-makernotes", {".jpg"});
  ASSERT_FALSE(sources.empty());
  testsupport::ScratchDir scratch;
  std::vector<fs::path> outputs;
  for (size_t i = 0; i < sources.size(); ++i) {
    SCOPED_TRACE(sources[i].filename().string());
    const fs::path output = scratch / (sources[i].stem().string() + ".tif");
    // Both byte orders of output, whatever the camera's.
    const std::string tiff =
        PlainTiff(i % 2 == 0 ? TEndianness::SmallEndian : TEndianness::BigEndian);
    testsupport::WriteFileBytes(output, std::vector<unsigned char>(tiff.begin(), tiff.end()));
    TExifData data;
    ASSERT_TRUE(data.LoadFromGraphic(sources[i].string()));
    data.SetXMPWritePolicy(xwAlwaysUpdate);
    data.SetAuthor("Ann Example");
    data.SaveToGraphic(output.string());
    outputs.push_back(output);
  }

  const std::string selection =
      "-MakerNotes:All -IFD0:Make -IFD0:Model -IFD0:Artist "
      "-IFD0:XPAuthor -InteropIFD:All -ExifIFD:ExposureTime -warning";
  std::vector<fs::path> all = sources;
  all.insert(all.end(), outputs.begin(), outputs.end());
  const auto tags = ExifTool(all, selection);
  int maker_notes_read = 0;
  for (size_t i = 0; i < sources.size(); ++i) {
    SCOPED_TRACE(sources[i].filename().string());
    const Tags& before = tags.count(sources[i].string()) ? tags.at(sources[i].string()) : Tags();
    const Tags& after = tags.count(outputs[i].string()) ? tags.at(outputs[i].string()) : Tags();
    const std::string author_key = before.count("IFD0:Artist") ? "IFD0:Artist" : "IFD0:XPAuthor";
    auto value = [](const Tags& t, const std::string& key) {
      auto it = t.find(key);
      return it == t.end() ? std::string("<none>") : it->second;
    };
    EXPECT_EQ(value(after, author_key), "Ann Example");
    // A damaged maker note whose entries point outside itself reads whatever is there.
    const bool damaged =
        value(before, "ExifTool:Warning").find("maker notes offsets") != std::string::npos;
    auto values = [](const Tags& t, const std::string& key) {
      std::vector<std::string> found;
      for (auto [it, end] = t.equal_range(key); it != end; ++it)
        found.push_back(it->second);
      return found;
    };
    for (auto it = before.begin(); it != before.end(); it = before.upper_bound(it->first)) {
      const std::string& key = it->first;
      if (key == author_key || key == "ExifTool:Warning" || LocatesOutsideData(key)) continue;
      if (damaged && !key.starts_with("IFD0:") && !key.starts_with("InteropIFD:")) continue;
      EXPECT_EQ(values(after, key), values(before, key)) << key;
    }
    for (const auto& [key, new_value] : after) {
      if (key != author_key && key != "IFD0:XPAuthor" && key != "ExifTool:Warning" &&
          !LocatesOutsideData(key) && !damaged) {
        EXPECT_TRUE(before.count(key)) << "new: " << key << " = " << new_value;
      }
    }
    if (before.size() > 10) ++maker_notes_read;
  }
  EXPECT_GT(maker_notes_read, static_cast<int>(sources.size() / 2));
}

}  // namespace
