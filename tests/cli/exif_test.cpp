// quillmark-cli exif: usage, per-file report and exit status, and the whole corpus changed in
// place and checked with exiftool, exiv2, tiffinfo and ImageMagick.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "exif/exif_data.h"
#include "tests/exif/exif_fixture.h"
#include "tests/support/testdata.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ScratchDir;
using testsupport::ShellQuote;

using Result = testsupport::CommandResult;

Result Exif(const std::string& arguments) {
  return testsupport::RunCli("exif " + arguments);
}

std::string Read(const fs::path& path) {
  const std::vector<unsigned char> bytes = testsupport::ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

void Write(const fs::path& path, const std::string& bytes) {
  testsupport::WriteFileBytes(path, std::vector<unsigned char>(bytes.begin(), bytes.end()));
}

std::string SmallJpeg() {
  exiffixture::TiffBuilder b;
  exiffixture::ExifBlock block;
  block.main = {b.Ascii(exif::tags::Make, "Maker"), b.Ascii(exif::tags::Copyright, "Old")};
  return exiffixture::Jpeg({exiffixture::ExifSegment(block.Build())});
}

// ---- Usage and report ----

TEST(CliExif, UsageErrors) {
  ScratchDir scratch;
  const fs::path file = scratch / "a.jpg";
  Write(file, SmallJpeg());
  const std::string q = ShellQuote(file.string());
  for (const std::string& arguments : {q, std::string("--set author=X"), "--set colour=red " + q,
                                       "--set author " + q, "--bogus " + q}) {
    const Result r = Exif(arguments);
    EXPECT_EQ(r.status, 2) << arguments;
    EXPECT_NE(r.err.find("Usage: quillmark-cli exif"), std::string::npos) << arguments;
  }
  EXPECT_NE(Exif("--set colour=red " + q).err.find("unknown field"), std::string::npos);
  EXPECT_EQ(Read(file), SmallJpeg());

  const Result help = Exif("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--set FIELD=TEXT"), std::string::npos);
  EXPECT_NE(help.out.find("description"), std::string::npos);
}

TEST(CliExif, ReportsEachFileAndFailsWhenOneFails) {
  ScratchDir scratch;
  const fs::path good = scratch / "good.jpg";
  const fs::path png = scratch / "picture.png";
  const fs::path missing = scratch / "missing.jpg";
  Write(good, SmallJpeg());
  const std::string png_bytes = std::string("\x89PNG\r\n\x1A\n", 8) + "not really";
  Write(png, png_bytes);
  const Result r = Exif("--set author=Ann --set copyright= " + ShellQuote(good.string()) + " " +
                        ShellQuote(png.string()) + " " + ShellQuote(missing.string()));
  EXPECT_EQ(r.status, 1);
  std::istringstream lines(r.out);
  std::string line;
  std::vector<std::string> report;
  while (std::getline(lines, line))
    report.push_back(line);
  ASSERT_EQ(report.size(), 3u) << r.out;
  EXPECT_EQ(report[0], good.string() + ": OK");
  EXPECT_EQ(report[1], png.string() + ": Unsupported graphic format");
  EXPECT_TRUE(report[2].starts_with(missing.string() + ": ")) << report[2];
  EXPECT_NE(report[2].find("No such file"), std::string::npos) << report[2];
  EXPECT_EQ(Read(png), png_bytes);

  // The empty copyright removed the field; the author went to the Windows tag.
  const std::string changed = Read(good);
  EXPECT_EQ(changed.find("Old"), std::string::npos);
  EXPECT_NE(changed.find(std::string("A\0n\0n\0\0\0", 8)), std::string::npos);
}

// Refused before any file is touched, with the character and the way out.
TEST(CliExif, TextBeyondAsciiInAnAsciiFieldIsRefusedUpFront) {
  ScratchDir scratch;
  const fs::path file = scratch / "photo.jpg";
  Write(file, SmallJpeg());
  const struct {
    const char* field;
    const char* tag;
  } cases[] = {{"copyright", "copyright"}, {"description", "image description"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    const Result r = Exif("--set comment=Hello --set " + std::string(c.field) + "=" +
                          ShellQuote("\xC2\xA9 Ann") + " " + ShellQuote(file.string()));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(
        r.err.find(std::string("quillmark-cli: --set ") + c.field + ": '\xC2\xA9' cannot be " +
                   "stored in the Exif " + c.tag + " tag (ASCII only)"),
        std::string::npos)
        << r.err;
    EXPECT_EQ(Read(file), SmallJpeg());
  }
}

// --dry-run shows each field's old and new value and writes nothing; --keep-time keeps the
// file's times.
TEST(CliExif, DryRunShowsTheChangeAndKeepTimeKeepsTheTime) {
  ScratchDir scratch;
  const fs::path file = scratch / "photo.jpg";
  Write(file, SmallJpeg());
  const fs::file_time_type old_time = fs::file_time_type::clock::now() - std::chrono::hours(1000);
  fs::last_write_time(file, old_time);

  Result r = Exif("-n --set copyright= --set author=Ann " + ShellQuote(file.string()));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, file.string() + ": copyright: 'Old' -> ''\n" + file.string() +
                       ": author: '' -> 'Ann'\n");
  EXPECT_EQ(Read(file), SmallJpeg());
  EXPECT_EQ(fs::last_write_time(file), old_time);

  r = Exif("--keep-time --set author=Ann " + ShellQuote(file.string()));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, file.string() + ": OK\n");
  EXPECT_NE(Read(file), SmallJpeg());
  EXPECT_EQ(fs::last_write_time(file), old_time);

  r = Exif("--set author=Bob " + ShellQuote(file.string()));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(fs::last_write_time(file), old_time);

  r = Exif("-n --set author=Bob " + ShellQuote((scratch / "missing.jpg").string()));
  EXPECT_EQ(r.status, 1);
}

// ---- The corpus ----

const char* const kAuthor = "Ann Example";
const char* const kCopyright = "(c) 2024 Ann Example";
const char* const kComment = "A comment \xE2\x80\x93 with a dash";
const char* const kKeywords = "sea;sun; beach";
const char* const kKeywordItems = "sea|sun| beach";
const char* const kTitle = "Le titre d\xE2\x80\x99\xC3\xA9t\xC3\xA9";
const char* const kSubject = "The subject";
const char* const kDescription = "The description";

std::string SetArguments() {
  return "--set author=" + ShellQuote(kAuthor) + " --set copyright=" + ShellQuote(kCopyright) +
         " --set comment=" + ShellQuote(kComment) + " --set keywords=" + ShellQuote(kKeywords) +
         " --set title=" + ShellQuote(kTitle) + " --set subject=" + ShellQuote(kSubject) +
         " --set description=" + ShellQuote(kDescription);
}

using Tags = testsupport::ExifToolTags;  // "Group:Tag" -> values

// One exiftool run over all files, tags by file name. Validation warnings come as
// ExifTool:Warning.
std::map<std::string, Tags> ExifTool(const std::vector<fs::path>& files) {
  std::map<std::string, Tags> by_name;
  for (auto& [path, tags] : testsupport::ExifToolArgs(
           files, "-n -a -G1 -u -sep '|' -validate -warning -All -PreviewImage"))
    by_name[fs::path(path).filename().string()] = std::move(tags);
  return by_name;
}

std::vector<std::string> Values(const Tags& tags, const std::string& key) {
  std::vector<std::string> values;
  auto [first, last] = tags.equal_range(key);
  for (auto it = first; it != last; ++it)
    values.push_back(it->second);
  return values;
}

std::string Value(const Tags& tags, const std::string& key) {
  auto it = tags.find(key);
  return it == tags.end() ? std::string("<none>") : it->second;
}

// Set when exiftool shows a date that the Exif model does not read ("yyyy:mm:dd hh:mm:ss" with
// a real calendar date and time).
bool IsUnreadableDate(const std::string& text) {
  if (text.size() != 19 || text[4] != ':' || text[7] != ':' || text[10] != ' ') return true;
  for (size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u, 11u, 12u, 14u, 15u, 17u, 18u})
    if (text[i] < '0' || text[i] > '9') return true;
  const int month = std::stoi(text.substr(5, 2));
  const int day = std::stoi(text.substr(8, 2));
  return month < 1 || month > 12 || day < 1 || day > 31 || std::stoi(text.substr(11, 2)) > 23;
}

bool OutOfRange(const std::string& value, int low, int high) {
  char* end = nullptr;
  const long number = std::strtol(value.c_str(), &end, 10);
  if (end == value.c_str() || *end != '\0') return true;
  const long low_byte = number & 0xFF;
  return low_byte != 255 && (low_byte < low || low_byte > high);
}

// Why a tag that is not one of the set fields may differ after the change, or empty when it
// must not. Every reason is a documented effect of Rewrite or of the block layout.
std::string Justification(const fs::path& source, const fs::path& copy, const std::string& key,
                          const std::vector<std::string>& before,
                          const std::vector<std::string>& after, const Tags& tags_before,
                          const Tags& tags_after) {
  const std::string file = source.filename().string();
  const std::string group = key.substr(0, key.find(':'));
  const std::string tag = key.substr(key.find(':') + 1);
  const std::string old_value = before.empty() ? "<none>" : before.front();
  const std::string new_value = after.empty() ? "<none>" : after.front();
  const bool removed = after.empty();
  const bool added = before.empty();

  // A directory repeating a tag ID (exiftool: "Duplicate tag"): the value written keeps one
  // entry, so that a repeat cannot come back in its place.
  if (before.size() > 1 && after == std::vector<std::string>{before.front()})
    return "repeated entry of one tag written once";
  // Exiftool's own derived values follow the tags they come from.
  if (group == "Composite") return "derived by exiftool";
  // Positions change with the new layout.
  if (tag == "ThumbnailOffset" || tag == "StripOffsets" || tag == "TileOffsets") return "layout";
  // The thumbnail is stored up to its end-of-image marker; bytes a camera left after it go.
  if (key == "IFD1:ThumbnailLength" || key == "IFD1:ThumbnailImage") return "thumbnail trimmed";
  // IFD1 is written only with a thumbnail.
  if (group == "IFD1" && removed && !tags_before.count("IFD1:ThumbnailImage"))
    return "IFD1 without thumbnail is not written";
  // Rewrite mirrors every present value into XMP under xwAlwaysUpdate, in the TIFF, Exif,
  // XMP basic and Microsoft Photo schemas, in their own value forms.
  if (group == "XMP-exif" || group == "XMP-tiff" || group == "XMP-microsoft" ||
      key == "XMP-xmp:CreatorTool" || key == "XMP-xmp:Rating")
    return "XMP mirror of Rewrite";
  if (key == "XMP-x:XMPToolkit" && removed) return "packet laid out anew";
  // Canonical forms written by Rewrite.
  if (tag.starts_with("SubSecTime")) {
    if (removed) return "date removed with its sub-seconds";
    if (!old_value.empty() && new_value == (old_value + "000").substr(0, 3))
      return "sub-seconds as three digits";
  }
  if (key == "ExifIFD:FocalLengthIn35mmFormat" && added) return "computed by the model";
  // A version is read from its last three bytes, each a digit or, below "0", a number, and
  // written back as digit characters: bytes that were no digits come back as what they read.
  if (key == "ExifIFD:ExifVersion" || key == "ExifIFD:FlashpixVersion") {
    auto read = [&](const fs::path& path) {
      exif::TExifData data;
      data.LoadFromGraphic(path.string());
      const exif::TCustomExifVersion& version =
          key == "ExifIFD:ExifVersion"
              ? static_cast<const exif::TCustomExifVersion&>(std::as_const(data).ExifVersion())
              : std::as_const(data).FlashPixVersion();
      return std::vector<int>{version.Major(), version.Minor(), version.Release()};
    };
    const std::vector<int> old_version = read(source);
    if (old_version[0] != 0 && old_version == read(copy)) return "version as the model reads it";
  }
  // MPF image offsets count from the MPF segment, which the save copies as it is; exiftool
  // shows them as file positions, which move with the size of the Exif segment. The images
  // themselves are compared byte for byte with the scan data.
  if (tag == "MPImageStart") return "file position of an unchanged MPF image";
  // A rating of 0 (no stars) reads as no rating, so Rewrite removes it.
  if ((key == "IFD0:Rating" || key == "XMP-xmp:Rating") && removed && old_value == "0")
    return "rating 0 is no rating";
  if ((key == "ExifIFD:ExifImageWidth" || key == "ExifIFD:ExifImageHeight") &&
      (new_value == Value(tags_after, "File:ImageWidth") ||
       new_value == Value(tags_after, "File:ImageHeight")))
    return "follows the frame header of the file";
  // Values the model does not read are removed by Rewrite.
  if (removed) {
    if (tag == "ModifyDate" || tag == "DateTimeOriginal" || tag == "CreateDate")
      return IsUnreadableDate(old_value) ? "unreadable date" : "";
    if (old_value == "undef" || old_value == "inf") return "fraction with denominator 0";
    if (key == "ExifIFD:UserComment" || key == "IFD0:Artist")
      return old_value.find_first_not_of(' ') == std::string::npos ? "empty text" : "";
    if (key == "GPS:GPSDateStamp") return old_value.size() != 10 ? "not a date stamp" : "";
    if (key == "IFD0:Orientation") return OutOfRange(old_value, 1, 8) ? "out of range" : "";
    static const std::map<std::string, std::pair<int, int>> kRanges = {
        {"ExifIFD:GainControl", {0, 4}},          {"ExifIFD:Contrast", {0, 2}},
        {"ExifIFD:Saturation", {0, 2}},           {"ExifIFD:Sharpness", {0, 2}},
        {"ExifIFD:ExposureMode", {0, 2}},         {"ExifIFD:ExposureProgram", {0, 8}},
        {"ExifIFD:MeteringMode", {0, 6}},         {"ExifIFD:CustomRendered", {0, 1}},
        {"ExifIFD:SceneCaptureType", {0, 3}},     {"ExifIFD:SensingMethod", {0, 8}},
        {"ExifIFD:SubjectDistanceRange", {0, 3}}, {"GPS:GPSDifferential", {0, 1}}};
    if (auto it = kRanges.find(key); it != kRanges.end())
      return OutOfRange(old_value, it->second.first, it->second.second) ? "out of range" : "";
    if (key == "ExifIFD:ColorSpace")
      return old_value != "1" && old_value != "2" && old_value != "65533" && old_value != "65534" &&
                     old_value != "65535"
                 ? "out of range"
                 : "";
  }
  // Single files, each checked by hand.
  static const std::set<std::pair<std::string, std::string>> kFiles = {
      // The rating is stored as a signed 32-bit number; the model reads 8 and 16-bit ones only.
      {"canon-eos-40d_exiv2-bug528.jpg", "IFD0:Rating"},
  };
  if (kFiles.count({file, key})) return "checked by hand";
  // A damaged maker note whose entries point outside itself (exiftool: "Possibly incorrect
  // maker notes offsets"); what they point at was not the maker note's to keep.
  if (file == "canon-powershot-s330.jpg" && group == "Canon") return "damaged maker note";
  // Sony's preview sits in the MPF segment after the Exif APP1 and is found by its file
  // position, which moves when the APP1 changes size; exiftool still finds it through MPF.
  if (file == "sony-slt-a57_DSC8831.jpg" && key == "Sony:PreviewImage") return "outside Exif";
  return "";
}

// Warnings of exiftool -validate that a save may add, with the reason.
bool AllowedNewWarning(const std::string& file, const std::string& warning, const Tags& before) {
  // Windows spells the Microsoft Photo namespace with a trailing slash; exiftool without.
  if (warning == "[minor] Fixed incorrect URI for xmlns:MicrosoftPhoto") return true;
  // The colour space 0 is outside the Exif range, so Rewrite removes the tag.
  if (warning == "Missing required JPEG ExifIFD tag 0xa001 ColorSpace")
    return Value(before, "ExifIFD:ColorSpace") == "0";
  // A file that had no Exif data gets a block holding the changed fields only.
  if (warning.starts_with("Missing required JPEG IFD0 tag"))
    return Value(before, "File:ExifByteOrder") == "<none>";
  (void)file;
  return false;
}

std::string Exiv2Messages(const fs::path& file) {
  std::string out;
  testsupport::RunCommand("exiv2 -pa " + ShellQuote(file.string()) + " 2>&1 >/dev/null", &out);
  return out;
}

std::set<std::string> Lines(const std::string& text) {
  std::set<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) lines.insert(line);
  return lines;
}

// Everything from the first SOS segment to the end, and every segment before it other than
// the APP1 segments. A file of metadata only ends without a scan.
std::pair<std::string, std::vector<std::string>> ScanAndOtherSegments(const std::string& jpeg) {
  std::vector<std::string> segments;
  size_t pos = 2;
  while (pos + 4 <= jpeg.size() && static_cast<uint8_t>(jpeg[pos]) == 0xFF) {
    const auto marker = static_cast<uint8_t>(jpeg[pos + 1]);
    if (marker == 0xDA) break;
    const size_t length =
        static_cast<uint8_t>(jpeg[pos + 2]) * 256u + static_cast<uint8_t>(jpeg[pos + 3]);
    if (marker != 0xE1)
      segments.push_back(jpeg.substr(pos, std::min(length + 2, jpeg.size() - pos)));
    pos += length + 2;
  }
  return {jpeg.substr(std::min(pos, jpeg.size())), segments};
}

// The bytes after the main image's end marker (the MPF images of a camera file), or empty
// when there is no scan. Entropy-coded data never holds FF D9, so the first one after SOS ends
// the main image.
std::string AfterMainImage(const std::string& scan) {
  const size_t eoi = scan.find(std::string("\xFF\xD9", 2));
  return eoi == std::string::npos ? std::string() : scan.substr(eoi + 2);
}

class CliExifCorpus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testsupport::TestDataDir().empty()) GTEST_SKIP() << "real-file corpus not found";
    for (const char* tool : {"exiftool", "exiv2"})
      if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  }

  // Copies the files, runs the command over the copies and returns its output.
  std::string Run(const std::vector<fs::path>& sources, std::vector<fs::path>& copies) {
    for (const auto& source : sources) {
      const fs::path copy = scratch_ / source.filename();
      fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
      fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
      copies.push_back(copy);
    }
    std::string arguments = SetArguments();
    for (const auto& copy : copies)
      arguments += " " + ShellQuote(copy.string());
    return Exif(arguments).out;
  }

  // The field values, every other tag, validation warnings and exiv2's messages.
  void CheckMetadata(const std::vector<fs::path>& sources, const std::vector<fs::path>& copies,
                     const std::set<std::string>& expected_failures) {
    const auto before = ExifTool(sources);
    const auto after = ExifTool(copies);
    for (size_t i = 0; i < sources.size(); ++i) {
      const std::string name = sources[i].filename().string();
      SCOPED_TRACE(name);
      if (expected_failures.count(name)) {
        EXPECT_EQ(Read(copies[i]), Read(sources[i]));
        continue;
      }
      const Tags& old_tags = before.at(name);
      const Tags& new_tags = after.at(name);

      // The fields, in Exif and in XMP.
      const std::string author_key =
          old_tags.count("IFD0:Artist") && !Value(old_tags, "IFD0:Artist").empty()
              ? "IFD0:Artist"
              : "IFD0:XPAuthor";
      const std::map<std::string, std::string> fields = {
          {author_key, kAuthor},
          {"IFD0:Copyright", kCopyright},
          {"IFD0:ImageDescription", kDescription},
          {"IFD0:XPComment", kComment},
          {"IFD0:XPKeywords", kKeywords},
          {"IFD0:XPTitle", kTitle},
          {"IFD0:XPSubject", kSubject},
          {"XMP-dc:Creator", kAuthor},
          {"XMP-tiff:Artist", kAuthor},
          {"XMP-dc:Rights", kCopyright},
          {"XMP-exif:UserComment", kComment},
          {"XMP-dc:Subject", kKeywordItems},
          {"XMP-microsoft:LastKeywordXMP", kKeywordItems},
          {"XMP-dc:Title", kTitle},
          {"XMP-dc:Description", kDescription},
      };
      for (const auto& [key, value] : fields)
        EXPECT_EQ(Values(new_tags, key), std::vector<std::string>{value}) << key;
      // The user comment takes the text where Rewrite kept it, and only a blank one went.
      if (new_tags.count("ExifIFD:UserComment")) {
        EXPECT_EQ(Value(new_tags, "ExifIFD:UserComment"), kComment);
      } else if (old_tags.count("ExifIFD:UserComment")) {
        EXPECT_EQ(Value(old_tags, "ExifIFD:UserComment").find_first_not_of(' '), std::string::npos);
      }

      // Everything else.
      std::set<std::string> keys;
      for (const auto& [key, value] : old_tags)
        keys.insert(key);
      for (const auto& [key, value] : new_tags)
        keys.insert(key);
      for (const std::string& key : keys) {
        const std::string group = key.substr(0, key.find(':'));
        if (fields.count(key) || key == "ExifIFD:UserComment" || group == "System" ||
            group == "File" || group == "ExifTool")
          continue;
        const auto old_values = Values(old_tags, key);
        const auto new_values = Values(new_tags, key);
        if (old_values == new_values) continue;
        if (key.starts_with("XMP-") && old_values.empty()) continue;  // added by the mirror
        EXPECT_NE(
            Justification(sources[i], copies[i], key, old_values, new_values, old_tags, new_tags),
            "")
            << key << ": " << (old_values.empty() ? "<none>" : old_values.front()) << " -> "
            << (new_values.empty() ? "<none>" : new_values.front());
      }

      // exiftool -validate and exiv2 find nothing new.
      const auto old_warnings = Values(old_tags, "ExifTool:Warning");
      for (const std::string& warning : Values(new_tags, "ExifTool:Warning")) {
        if (std::find(old_warnings.begin(), old_warnings.end(), warning) != old_warnings.end())
          continue;
        EXPECT_TRUE(AllowedNewWarning(name, warning, old_tags)) << warning;
      }
      const std::set<std::string> old_messages = Lines(Exiv2Messages(sources[i]));
      for (const std::string& message : Lines(Exiv2Messages(copies[i])))
        EXPECT_TRUE(old_messages.count(message)) << "exiv2: " << message;
    }
  }

  ScratchDir scratch_;
};

std::vector<fs::path> CameraJpegs() {
  std::vector<fs::path> files;
  for (const char* folder : {"jpeg-makernotes", "gps", "xmp-iptc", "orientation", "large"})
    for (const auto& f : testsupport::CorpusFiles(folder, {".jpg", ".jpeg"}))
      files.push_back(f);
  return files;
}

TEST_F(CliExifCorpus, CameraJpegs) {
  const std::vector<fs::path> sources = CameraJpegs();
  ASSERT_FALSE(sources.empty());
  std::vector<fs::path> copies;
  const std::string report = Run(sources, copies);
  for (const auto& copy : copies)
    EXPECT_NE(report.find(copy.string() + ": OK\n"), std::string::npos) << report;
  CheckMetadata(sources, copies, {});

  for (size_t i = 0; i < sources.size(); ++i) {
    SCOPED_TRACE(sources[i].filename().string());
    const auto [old_scan, old_segments] = ScanAndOtherSegments(Read(sources[i]));
    const auto [new_scan, new_segments] = ScanAndOtherSegments(Read(copies[i]));
    EXPECT_TRUE(old_scan == new_scan) << "scan data differs";
    EXPECT_EQ(old_segments, new_segments);
    // MPF images (previews of Sony, GoPro, phones) after the main image, byte for byte.
    const bool has_mpf = std::any_of(old_segments.begin(), old_segments.end(), [](const auto& s) {
      return s.size() > 8 && s.compare(1, 1, "\xE2") == 0 && s.compare(4, 4, "MPF\0", 4) == 0;
    });
    if (has_mpf) {
      const std::string old_images = AfterMainImage(old_scan);
      EXPECT_FALSE(old_images.empty());
      EXPECT_TRUE(AfterMainImage(new_scan) == old_images) << "MPF images differ";
    }
  }
}

TEST_F(CliExifCorpus, JpegWithoutMetadataGetsExifAndXmpAfterApp0) {
  const fs::path source = testsupport::TestFile("xmp-iptc/iptc-noAPP13.jpg");
  std::vector<fs::path> copies;
  const std::string report = Run({source}, copies);
  EXPECT_EQ(report, copies[0].string() + ": OK\n");
  CheckMetadata({source}, copies, {});
  const std::string before = Read(source);
  const std::string after = Read(copies[0]);
  // SOI and APP0, then the two new segments, then the rest exactly.
  const size_t app0_end =
      2 + 2 + (static_cast<uint8_t>(before[4]) * 256u + static_cast<uint8_t>(before[5]));
  ASSERT_EQ(before.substr(0, 4), std::string("\xFF\xD8\xFF\xE0", 4));
  EXPECT_EQ(after.substr(0, app0_end), before.substr(0, app0_end));
  size_t pos = app0_end;
  std::vector<std::string> kinds;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(after.substr(pos, 2), std::string("\xFF\xE1", 2));
    const size_t length =
        static_cast<uint8_t>(after[pos + 2]) * 256u + static_cast<uint8_t>(after[pos + 3]);
    kinds.push_back(after.substr(pos + 4, 4));
    pos += 2 + length;
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"Exif", "http"}));
  EXPECT_EQ(after.substr(pos), before.substr(app0_end));
}

TEST_F(CliExifCorpus, TiffsAndPsds) {
  if (!testsupport::HaveTool("tiffinfo") || !testsupport::HaveTool("identify"))
    GTEST_SKIP() << "tiffinfo and ImageMagick are needed";
  std::vector<fs::path> sources = testsupport::CorpusFiles("tiff", {".tif", ".tiff"});
  for (const auto& f : testsupport::CorpusFiles("psd", {".psd"}))
    sources.push_back(f);
  std::vector<fs::path> copies;
  const std::string report = Run(sources, copies);
  // Its description holds a Mac Roman apostrophe: Rewrite refuses it under EnforceASCII.
  const std::string reagan = "be_nikon-d1x_Reagan.tiff";
  for (const auto& copy : copies) {
    const std::string expected =
        copy.filename() == reagan ? ": Tag may contain only ASCII string data\n" : ": OK\n";
    EXPECT_NE(report.find(copy.string() + expected), std::string::npos) << report;
  }
  CheckMetadata(sources, copies, {reagan});

  for (size_t i = 0; i < sources.size(); ++i) {
    SCOPED_TRACE(sources[i].filename().string());
    std::string old_pixels, new_pixels;
    testsupport::RunCommand(
        "identify -quiet -format '%#\\n' " + ShellQuote(sources[i].string()) + " 2>/dev/null",
        &old_pixels);
    testsupport::RunCommand(
        "identify -quiet -format '%#\\n' " + ShellQuote(copies[i].string()) + " 2>/dev/null",
        &new_pixels);
    EXPECT_FALSE(old_pixels.empty());
    EXPECT_EQ(old_pixels, new_pixels);
    if (sources[i].extension() == ".psd") continue;
    std::string messages;
    const int status = testsupport::RunCommand(
        "tiffinfo " + ShellQuote(copies[i].string()) + " 2>&1 >/dev/null", &messages);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(messages.find("rror"), std::string::npos) << messages;
  }
}

}  // namespace
