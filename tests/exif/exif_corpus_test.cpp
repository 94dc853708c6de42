// The Exif model and the information rows against exiftool on every JPEG, TIFF and PSD of the
// real-file corpus: the values `quillmark-cli info` shows, the maker-note kinds and their entry
// counts, the thumbnails, the orientation samples and the damaged files.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "exif/exif_data.h"
#include "exif/exif_info_rows.h"
#include "tests/support/testdata.h"

using namespace exif;
namespace fs = std::filesystem;

namespace {

std::vector<fs::path> MetadataFiles() {
  std::vector<fs::path> files;
  for (const char* folder :
       {"jpeg-makernotes", "orientation", "xmp-iptc", "gps", "tiff", "psd", "damaged", "large"}) {
    for (auto& f : testsupport::CorpusFiles(folder, {".jpg", ".jpeg", ".tif", ".tiff", ".psd"}))
      files.push_back(f);
  }
  return files;
}

std::string Relative(const fs::path& path) {
  return fs::relative(path, testsupport::TestDataDir()).string();
}

using TagValues = std::map<std::string, std::string>;  // "IFD0:Make" -> value

// One exiftool run over all files, the first value of each tag, by file path.
std::map<std::string, TagValues> ExifToolValues(const std::vector<fs::path>& files,
                                                const std::string& tags) {
  std::map<std::string, TagValues> result;
  for (const auto& [path, values] :
       testsupport::ExifToolArgs(files, "-n -G1 -a -charset exif=Latin " + tags))
    for (const auto& [key, value] : values)
      result[path].emplace(key, value);  // a multimap keeps repeats in order: the first wins
  return result;
}

std::map<std::string, std::string> RowValues(const std::vector<TExifInfoRow>& rows) {
  std::map<std::string, std::string> values;
  for (const auto& row : rows)
    if (row.Kind == TExifInfoRowKind::Value) values.emplace(row.Label, row.Value);
  return values;
}

const char* OrientationWord(int value) {
  static const char* const kWords[] = {"",
                                       "Normal",
                                       "Mirror horizontal",
                                       "Rotate 180\u00B0",
                                       "Mirror vertical",
                                       "Mirrow horizontal and rotate 270\u00B0",
                                       "Rotate 90\u00B0",
                                       "Mirror hotizontal and rotate 90\u00B0",
                                       "Rotate 270\u00B0"};
  return value >= 0 && value <= 8 ? kWords[value] : "";
}

// Milliseconds of an exiftool composite "yyyy:mm:dd hh:mm:ss.fff+hh:mm" (0 without a fraction):
// the first three digits, padded with zeros.
int CompositeMilliseconds(const std::string& text) {
  const size_t dot = text.find('.', 19);
  if (dot == std::string::npos) return 0;
  std::string digits;
  for (size_t i = dot + 1;
       i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && digits.size() < 3;
       ++i)
    digits.push_back(text[i]);
  digits.resize(3, '0');
  return std::stoi(digits);
}

// Differences from exiftool that are understood; "file|label" -> reason.
const std::map<std::string, std::string>& JustifiedDifferences() {
  // Besides these, text rows are compared without trailing blanks: exiftool trims them, while
  // an ASCII value here loses only its last byte (the terminator) and keeps the padding blanks
  // some cameras write ("EX-Z3  ").
  static const std::map<std::string, std::string> kDifferences = {
      // IFD0 declares 32 entries in a block that holds 7: exiftool drops the directory, the
      // tolerant reader keeps the 7 that fit (and flags a bad tag count).
      {"damaged/short-ifd0_pillow.jpg|Orientation", "partial IFD0"},
      {"damaged/short-ifd0_pillow.jpg|Resolution", "partial IFD0"},
  };
  return kDifferences;
}

class Comparison {
 public:
  Comparison(std::string file, const std::map<std::string, std::string>& rows)
      : file_(std::move(file)), rows_(rows) {}

  // The row `label` must hold `expected`, or be absent when `expected` is empty.
  void Row(const std::string& label, const std::string& expected, bool text = false) {
    auto it = rows_.find(label);
    std::string actual = it == rows_.end() ? std::string() : it->second;
    if (text) actual.erase(actual.find_last_not_of(' ') + 1);
    if (actual == expected) return;
    if (JustifiedDifferences().count(file_ + "|" + label)) return;
    ADD_FAILURE() << file_ << ": row \"" << label << "\" is \"" << actual << "\", exiftool gives \""
                  << expected << "\"";
  }
  void Check(bool ok, const std::string& label, const std::string& detail) {
    if (ok || JustifiedDifferences().count(file_ + "|" + label)) return;
    ADD_FAILURE() << file_ << ": " << label << ": " << detail;
  }

 private:
  std::string file_;
  const std::map<std::string, std::string>& rows_;
};

std::string Get(const TagValues& values, const std::string& key) {
  auto it = values.find(key);
  return it == values.end() ? std::string() : it->second;
}

std::string Number(const std::string& exiftool_number) {
  return FormatGeneral(std::stod(exiftool_number));
}

std::string DateRow(const std::string& exiftool_date) {
  const TDateTimeTagValue value = ParseExifDateTime(exiftool_date.substr(0, 19));
  return value.MissingOrInvalid() ? std::string() : FormatLongDateTime(value);
}

TEST(ExifCorpusTest, InformationRowsAgreeWithExiftool) {
  REQUIRE_TESTDATA();
  REQUIRE_TOOL("exiftool");
  const std::vector<fs::path> files = MetadataFiles();
  ASSERT_GT(files.size(), 60u);
  const auto reference = ExifToolValues(
      files,
      "-IFD0:Make -IFD0:Model -IFD0:Software -IFD0:ModifyDate -IFD0:Orientation -IFD0:XResolution "
      "-IFD0:YResolution -IFD0:ResolutionUnit -ExifIFD:DateTimeOriginal -ExifIFD:CreateDate "
      "-Composite:SubSecModifyDate -Composite:SubSecDateTimeOriginal -Composite:SubSecCreateDate "
      "-ExifIFD:ExposureTime -ExifIFD:FNumber -ExifIFD:ISO -ExifIFD:FocalLength -ExifIFD:Flash "
      "-ExifIFD:ExifVersion -ExifIFD:ImageUniqueID -GPS:GPSLatitude -GPS:GPSLatitudeRef "
      "-GPS:GPSLongitude -GPS:GPSLongitudeRef -GPS:GPSAltitude -GPS:GPSAltitudeRef "
      "-GPS:GPSTimeStamp -GPS:GPSDateStamp -IFD1:Orientation");
  int compared = 0;
  for (const fs::path& path : files) {
    SCOPED_TRACE(Relative(path));
    const std::string name = Relative(path);
    const TagValues& et =
        reference.count(path.string()) ? reference.at(path.string()) : TagValues();
    std::vector<TExifInfoRow> rows;
    ASSERT_NO_THROW(rows = ExifInformationRows(path.string()));
    const auto ours = RowValues(rows);
    TExifData data;
    try {
      data.LoadFromGraphic(path.string());
    } catch (const std::exception&) {
      data.Clear();
    }
    Comparison check(name, ours);

    check.Row("Camera make", Get(et, "IFD0:Make"), true);
    check.Row("Camera model", Get(et, "IFD0:Model"), true);
    check.Row("Software", Get(et, "IFD0:Software"), true);
    check.Row("Date/time", DateRow(Get(et, "IFD0:ModifyDate")));
    check.Row("Date/time original", DateRow(Get(et, "ExifIFD:DateTimeOriginal")));
    check.Row("Date/time digitised", DateRow(Get(et, "ExifIFD:CreateDate")));
    const struct {
      const char* composite;
      TDateTimeTagValue value;
    } sub_seconds[] = {{"Composite:SubSecModifyDate", data.DateTime()},
                       {"Composite:SubSecDateTimeOriginal", data.DateTimeOriginal()},
                       {"Composite:SubSecCreateDate", data.DateTimeDigitized()}};
    for (const auto& s : sub_seconds) {
      if (s.value.MissingOrInvalid()) continue;
      const int expected = CompositeMilliseconds(Get(et, s.composite));
      check.Check(
          s.value.Millisecond() == expected, s.composite,
          std::to_string(s.value.Millisecond()) + " ms, exiftool " + std::to_string(expected));
    }
    const std::string orientation = Get(et, "IFD0:Orientation");
    check.Row("Orientation", orientation.empty() ? "" : OrientationWord(std::stoi(orientation)));
    const std::string thumbnail_orientation = Get(et, "IFD1:Orientation");
    check.Row("Thumbnail orientation", thumbnail_orientation.empty()
                                           ? ""
                                           : OrientationWord(std::stoi(thumbnail_orientation)));
    if (!Get(et, "IFD0:XResolution").empty() && !Get(et, "IFD0:YResolution").empty()) {
      const std::string unit = Get(et, "IFD0:ResolutionUnit");
      check.Row("Resolution", Number(Get(et, "IFD0:XResolution")) + " x " +
                                  Number(Get(et, "IFD0:YResolution")) + " " +
                                  (unit == "2"   ? "inches"
                                   : unit == "3" ? "centimetres"
                                                 : ""));
    } else {
      check.Row("Resolution", "");
    }
    const std::string exposure = Get(et, "ExifIFD:ExposureTime");
    check.Row("Exposure time", exposure.empty() ? "" : Number(exposure) + " seconds");
    const std::string f_number = Get(et, "ExifIFD:FNumber");
    check.Row("F number", f_number.empty() ? "" : Number(f_number) + " ");
    const std::string focal = Get(et, "ExifIFD:FocalLength");
    check.Row("Focal length", focal.empty() ? "" : Number(focal) + " ");
    std::string iso = Get(et, "ExifIFD:ISO");
    std::replace(iso.begin(), iso.end(), ' ', ',');
    check.Row("ISO speed rating(s)", iso);
    const std::string flash = Get(et, "ExifIFD:Flash");
    check.Row("Flash fired", flash.empty() ? "" : (std::stoi(flash) & 1) ? "Yes" : "No");
    check.Row("Flash present", flash.empty() ? "" : (std::stoi(flash) & 0x20) ? "No" : "Yes");
    if (!flash.empty())
      check.Check(data.Flash().Bits() == std::stoi(flash), "Flash", "bits differ");
    const std::string version = Get(et, "ExifIFD:ExifVersion");
    check.Row("Exif version", version.size() == 4 && version[1] != '0'
                                  ? std::string(1, version[1]) + "." + version.substr(2)
                                  : "");
    check.Row("Image unique ID", Get(et, "ExifIFD:ImageUniqueID"), true);

    for (const auto& [value_tag, ref_tag, label] :
         {std::tuple{"GPS:GPSLatitude", "GPS:GPSLatitudeRef", "GPS latitude"},
          std::tuple{"GPS:GPSLongitude", "GPS:GPSLongitudeRef", "GPS longitude"}}) {
      const std::string value = Get(et, value_tag);
      const std::string ref = Get(et, ref_tag);
      if (value.empty() || ref.empty()) {
        check.Row(label, "");
        continue;
      }
      const TGPSCoordinate& ours_coordinate =
          std::string(label) == "GPS latitude"
              ? static_cast<const TGPSCoordinate&>(data.GPSLatitude())
              : data.GPSLongitude();
      const double degrees = ours_coordinate.Degrees().Quotient() +
                             ours_coordinate.Minutes().Quotient() / 60 +
                             ours_coordinate.Seconds().Quotient() / 3600;
      check.Check(
          std::fabs(degrees - std::stod(value)) < 1e-6 && ours_coordinate.Direction() == ref[0],
          label,
          "ours " + std::to_string(degrees) + " " + ours_coordinate.Direction() + ", exiftool " +
              value + " " + ref);
      const char* word = ref == "N" ? "north" : ref == "S" ? "south" : ref == "E" ? "east" : "west";
      const auto row = ours.find(label);
      check.Check(row != ours.end() && row->second.ends_with(std::string(" seconds ") + word),
                  label, "row missing or without direction");
    }
    const std::string altitude = Get(et, "GPS:GPSAltitude");
    const std::string altitude_ref = Get(et, "GPS:GPSAltitudeRef");
    check.Row("GPS altitude", altitude.empty() ? ""
                                               : Number(altitude) + " metres " +
                                                     (altitude_ref == "0"   ? "above sea level"
                                                      : altitude_ref == "1" ? "below sea level"
                                                                            : ""));
    const std::string gps_time = Get(et, "GPS:GPSTimeStamp");
    if (!gps_time.empty()) {
      const TDateTimeTagValue utc = data.GPSDateTimeUTC();
      char ours_time[48];
      std::snprintf(ours_time, sizeof ours_time, "%.2d:%.2d:%.2d", utc.Hour(), utc.Minute(),
                    utc.Second());
      check.Check(!utc.MissingOrInvalid() && gps_time.substr(0, 8) == ours_time, "GPS time",
                  std::string("ours ") + ours_time + ", exiftool " + gps_time);
      const std::string date = Get(et, "GPS:GPSDateStamp");
      if (!date.empty()) {
        char ours_date[48];
        std::snprintf(ours_date, sizeof ours_date, "%.4d:%.2d:%.2d", utc.Year(), utc.Month(),
                      utc.Day());
        // Some writers put a whole date-time into the stamp; its date is what counts.
        check.Check(date.substr(0, 10) == ours_date, "GPS date",
                    std::string("ours ") + ours_date + ", exiftool " + date);
      }
    }
    ++compared;
  }
  EXPECT_EQ(compared, static_cast<int>(files.size()));
}

// ---- Maker notes ----

int ExifToolMakerNoteEntries(const fs::path& path) {
  std::string out;
  testsupport::RunCommand("exiftool -v " + testsupport::ShellQuote(path.string()) + " 2>/dev/null",
                          &out);
  const size_t at = out.find("MakerNotes directory with ");
  if (at == std::string::npos) return -1;
  return std::stoi(out.substr(at + 26));
}

TEST(ExifCorpusTest, MakerNotesOfTheKnownMakers) {
  REQUIRE_TESTDATA();
  REQUIRE_TOOL("exiftool");
  const std::map<std::string, std::string> kinds = {
      {"jpeg-makernotes/canon", "TCanonMakerNote"},
      {"jpeg-makernotes/nikon-type1", "TNikonType1MakerNote"},
      {"jpeg-makernotes/nikon-type2", "TNikonType3MakerNote"},  // "Nikon" 00 02 and a TIFF header
      {"jpeg-makernotes/nikon-headerless", "TNikonType2MakerNote"},
      {"jpeg-makernotes/sony", "TSonyMakerNote"},
      {"jpeg-makernotes/pentax", "TPentaxMakerNote"},
      {"jpeg-makernotes/panasonic", "TPanasonicMakerNote"},
  };
  std::vector<std::pair<fs::path, std::string>> cases;
  for (const auto& [folder, kind] : kinds)
    for (const auto& f : testsupport::CorpusFiles(folder, {".jpg"}))
      cases.emplace_back(f, kind);
  for (const auto& [file, kind] : std::vector<std::pair<std::string, std::string>>{
           {"jpeg-makernotes/exif-only/pentax-optio-750z_exif-only.jpg", "TPentaxMakerNote"},
           {"gps/canon-eos-40d_exiv2-bug528.jpg", "TCanonMakerNote"},
           {"large/canon-eos-5d-mark-iii_K6A7942.jpg", "TCanonMakerNote"},
           {"large/canon-powershot-sx150is_IMG_1040.jpg", "TCanonMakerNote"},
           {"large/nikon-d3100_DSC_0007.jpg", "TNikonType3MakerNote"},
           {"large/sony-slt-a57_DSC8831.jpg", "TSonyMakerNote"}})
    cases.emplace_back(testsupport::TestFile(file), kind);
  ASSERT_GE(cases.size(), 24u);

  // Where exiftool counts entries we cannot read from the note's own bytes.
  const std::map<std::string, int> kJustified = {
      // Its offsets point past the end of the note (exiftool: "Possibly incorrect maker notes
      // offsets"), so every entry is out of range and the note reads as empty.
      {"canon-powershot-s330.jpg", 0},
      // An 18-byte stub whose entry count and entry disagree on the byte order; unreadable.
      {"canon-eos-40d_exiv2-bug528.jpg", 0},
      // The directory declares 12 entries, of which only the first 8 are sane; the reader stops
      // at the second damaged one in a row (8 good and 1 damaged kept). exiftool counts 12.
      {"sony-dsc-p12.jpg", 9},
  };
  for (const auto& [path, kind] : cases) {
    SCOPED_TRACE(Relative(path));
    TExifData data;
    ASSERT_TRUE(data.LoadFromGraphic(path.string()));
    EXPECT_EQ(data.MakerNoteType().Name(), kind);
    const TExifSection& section = data.GetSection(esMakerNote);
    EXPECT_EQ(data.MakerNoteType().Name(), kind);
    const auto justified = kJustified.find(path.filename().string());
    if (justified != kJustified.end()) {
      EXPECT_EQ(section.Count(), justified->second);
      EXPECT_FALSE(section.LoadErrors().Empty());
    } else {
      EXPECT_EQ(section.Count(), ExifToolMakerNoteEntries(path));
    }
    // The rest of the data does not depend on the maker note.
    EXPECT_FALSE(data.CameraMake().empty());
  }
}

TEST(ExifCorpusTest, NotesOfOtherMakersAreHeaderlessOrUnrecognised) {
  REQUIRE_TESTDATA();
  for (const auto& path : testsupport::CorpusFiles("jpeg-makernotes/other", {".jpg"})) {
    SCOPED_TRACE(Relative(path));
    TExifData data;
    ASSERT_TRUE(data.LoadFromGraphic(path.string()));
    const std::string_view kind = data.MakerNoteType().Name();
    EXPECT_TRUE(kind == "THeaderlessMakerNote" || kind == "TUnrecognizedMakerNote") << kind;
    ASSERT_NO_THROW(data.GetSection(esMakerNote));
    const std::string_view parsed = data.MakerNoteType().Name();
    if (parsed == "THeaderlessMakerNote")
      EXPECT_GT(data.Section(esMakerNote).Count(), 0);
    else
      EXPECT_EQ(data.Section(esMakerNote).Count(), 0);
  }
  // Free-text notes: Ricoh's as UNDEFINED bytes, Hewlett-Packard's as an ASCII tag.
  for (const char* file : {"jpeg-makernotes/other/ricoh-rdc5300.jpg",
                           "jpeg-makernotes/other/hp-photosmart-m417_HPIM0005.jpg"}) {
    TExifData data;
    ASSERT_TRUE(data.LoadFromGraphic(testsupport::TestFile(file).string()));
    data.GetSection(esMakerNote);
    EXPECT_EQ(data.MakerNoteType().Name(), "TUnrecognizedMakerNote") << file;
  }
}

// ---- Thumbnails and orientation ----

TEST(ExifCorpusTest, ThumbnailsHaveTheLengthExiftoolReports) {
  REQUIRE_TESTDATA();
  REQUIRE_TOOL("exiftool");
  const std::vector<fs::path> files = MetadataFiles();
  const auto reference = ExifToolValues(files, "-IFD1:ThumbnailLength");
  // ThumbnailLength covers bytes after the JPEG's end-of-image marker here; the thumbnail is
  // the JPEG up to and including that marker.
  const std::set<std::string> kTrailingBytes = {
      "jpeg-makernotes/canon/canon-eos-350d_MG_9381.jpg",
      "jpeg-makernotes/other/casio-ex-z3.jpg",
      "jpeg-makernotes/other/hp-photosmart-m417_HPIM0005.jpg",
      "jpeg-makernotes/other/panasonic-pv-sd4090_P1000240.jpg",
  };
  int with_thumbnail = 0;
  for (const fs::path& path : files) {
    const std::string name = Relative(path);
    SCOPED_TRACE(name);
    const std::string length = reference.count(path.string())
                                   ? Get(reference.at(path.string()), "IFD1:ThumbnailLength")
                                   : "";
    TExifData data;
    try {
      data.LoadFromGraphic(path.string());
    } catch (const std::exception&) {
      data.Clear();
    }
    if (length.empty() || length == "0") {
      EXPECT_FALSE(data.HasThumbnail());
      continue;
    }
    ++with_thumbnail;
    ASSERT_TRUE(data.HasThumbnail());
    const std::string& bytes = data.Thumbnail().Bytes();
    EXPECT_TRUE(bytes.starts_with("\xFF\xD8"));
    if (kTrailingBytes.count(name)) {
      std::string out;
      testsupport::RunCommand(
          "exiftool -b -ThumbnailImage " + testsupport::ShellQuote(path.string()) + " 2>/dev/null",
          &out);
      EXPECT_EQ(out.size(), std::stoul(length));
      EXPECT_TRUE(out.starts_with(bytes));
      EXPECT_LT(bytes.size(), out.size());
      EXPECT_TRUE(bytes.ends_with("\xFF\xD9"));
    } else {
      EXPECT_EQ(bytes.size(), std::stoul(length));
    }
  }
  EXPECT_GT(with_thumbnail, 40);
}

TEST(ExifCorpusTest, OrientationSamples) {
  REQUIRE_TESTDATA();
  for (const char* shape : {"Landscape", "Portrait"}) {
    for (int value = 0; value <= 8; ++value) {
      const std::string file =
          std::string("orientation/") + shape + "_" + std::to_string(value) + ".jpg";
      TExifData data;
      ASSERT_TRUE(data.LoadFromGraphic(testsupport::TestFile(file).string())) << file;
      EXPECT_FALSE(data.Empty()) << file;
      EXPECT_EQ(data.Orientation(), value) << file;  // 0 is undefined
    }
  }
}

// ---- Damaged files ----

TEST(ExifCorpusTest, DamagedFilesLoadPartially) {
  REQUIRE_TESTDATA();
  struct Case {
    const char* file;
    bool raises;
    TExifSectionKind section;  // a section whose load errors are checked
    TMetadataLoadErrors errors;
    int tags;  // tags in that section
  };
  const std::vector<Case> cases = {
      // IFD1's offset points into garbage: read as far as plausible, no thumbnail.
      {"bad-ifd1-offset_pillow.jpg", false, esThumbnail, {leBadTagCount, leBadTagHeader}, 1},
      // IFD0 runs past the end of the block.
      {"short-ifd0_pillow.jpg", false, esGeneral, {leBadTagCount, leBadTagHeader}, 7},
      // The first of two Exif segments is loaded; it holds one damaged entry.
      {"multiple-exif-app1_pillow.jpg", false, esGeneral, {leBadTagHeader}, 1},
      // A chain that points back to itself is read once; its directory is garbage.
      {"exiv2-ifd-recursion.tif", false, esGeneral, {leBadTagCount, leBadTagHeader}, 0},
      // The Exif segment ends inside the TIFF header.
      {"truncated-exif_pillow.jpg", true, esGeneral, {}, 0},
      // Exif intact, image data cut.
      {"truncated-10000-bytes_libvips.jpg", false, esDetails, {}, 6},
      {"sony-xperia_user-comment-encoding.jpg", false, esDetails, {}, 30},
      {"exiv2-bug1247.jpg", false, esGeneral, {}, 0},
      {"exiv2-issue_1847_poc.jpg", false, esGeneral, {}, 0},
      {"exiv2-issue_855_poc.psd", false, esGeneral, {}, 0},
      {"truncated-scan_pillow.jpg", false, esGeneral, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TExifData data;
    bool raised = false;
    try {
      data.LoadFromGraphic(testsupport::TestFile(std::string("damaged/") + c.file).string());
    } catch (const EVantorExifException&) {
      raised = true;
    } catch (const EStreamError&) {
      raised = true;
    }
    EXPECT_EQ(raised, c.raises);
    EXPECT_EQ(data.Section(c.section).LoadErrors(), c.errors);
    EXPECT_EQ(data.Section(c.section).Count(), c.tags);
    // Every typed value reads without trouble.
    EXPECT_NO_THROW(ExifStandardValueRows(data));
  }
  // BigTIFF is not a TIFF header this loader knows.
  TExifData data;
  EXPECT_FALSE(
      data.LoadFromGraphic(testsupport::TestFile("damaged/exiv2-crash-001.tiff").string()));
}

TEST(ExifCorpusTest, UserCommentOfAPhonePicture) {
  REQUIRE_TESTDATA();
  REQUIRE_TOOL("exiftool");
  const fs::path path = testsupport::TestFile("damaged/sony-xperia_user-comment-encoding.jpg");
  const auto reference = ExifToolValues({path}, "-ExifIFD:UserComment");
  TExifData data;
  ASSERT_TRUE(data.LoadFromGraphic(path.string()));
  EXPECT_EQ(data.Comments(), Get(reference.begin()->second, "ExifIFD:UserComment"));
}

// Batch workers each load their own object at the same time.
TEST(ExifCorpusTest, ConcurrentLoadsGiveTheSameRows) {
  REQUIRE_TESTDATA();
  const std::vector<fs::path> files = MetadataFiles();
  std::vector<std::vector<TExifInfoRow>> expected;
  for (const auto& f : files) {
    TExifData data;
    try {
      data.LoadFromGraphic(f.string());
      data.GetSection(esMakerNote);
    } catch (const std::exception&) {
    }
    expected.push_back(ExifInformationRows(f.string()));
  }
  std::atomic<int> mismatches{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&, t] {
      for (size_t i = 0; i < files.size(); ++i) {
        const size_t k = (i + static_cast<size_t>(t) * 7) % files.size();
        TExifData data;
        try {
          data.LoadFromGraphic(files[k].string());
          data.GetSection(esMakerNote);
        } catch (const std::exception&) {
        }
        if (ExifInformationRows(files[k].string()) != expected[k]) ++mismatches;
      }
    });
  }
  for (auto& w : workers)
    w.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
