// The rows of the EXIF information window on small files made in the test: order, labels,
// word tables, number formats and the "Loaded cleanly" verdicts.
#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exif/exif_info_rows.h"
#include "tests/exif/exif_fixture.h"
#include "tests/support/testdata.h"

using namespace exif;
using namespace exiffixture;

namespace {

using Kind = TExifInfoRowKind;

// Writes the bytes to a file named picture.jpg in a scratch directory and reads the rows back
// through ExifInformationRows, so each test goes through the same file path as real use. Dates use
// FormatLongDateTime unless another formatter is given.
std::vector<TExifInfoRow> RowsOf(const std::string& file_bytes,
                                 const TDateTimeFormatter& format = FormatLongDateTime) {
  testsupport::ScratchDir dir;
  const auto path = dir / "picture.jpg";
  testsupport::WriteFileBytes(path,
                              std::vector<unsigned char>(file_bytes.begin(), file_bytes.end()));
  return ExifInformationRows(path.string(), format);
}

// Wraps the block in a JPEG that holds one APP1 Exif segment and nothing else. The block is little
// endian unless a byte order is given.
std::vector<TExifInfoRow> RowsOf(const ExifBlock& block,
                                 exif::TEndianness order = exif::TEndianness::SmallEndian) {
  return RowsOf(Jpeg({ExifSegment(block.Build(order))}));
}

// The value of the first row with this label; "<none>" when there is none.
std::string ValueOf(const std::vector<TExifInfoRow>& rows, const std::string& label) {
  // The first row with a matching label wins, so a repeated label such as "Loaded cleanly" returns
  // the first section's verdict. Section rows carry an empty value, so asking for a section label
  // gives "".
  for (const auto& row : rows)
    if (row.Label == label) return row.Value;
  return "<none>";
}

// Every value here is chosen so its text can be worked out by hand. The expected vector also fixes
// the order of the sections and of the rows inside each one.
TEST(ExifInfoRowsTest, FullListInOrder) {
  TiffBuilder b(exif::TEndianness::BigEndian);
  ExifBlock block;
  // Orientation 8 becomes "Rotate 270°". The trailing spaces in "72 x 72 " and "2.8 " are part of
  // the expected text.
  block.main = {b.Ascii(tags::Make, "Maker"), b.Short(tags::Orientation, 8),
                Rational(b, tags::XResolution, {{72, 1}}),
                Rational(b, tags::YResolution, {{72, 1}}),
                b.Ascii(tags::DateTime, "2019:05:01 12:30:45")};
  // ExposureTime 1/250 gives 0.004 seconds. The APEX shutter value 8 gives 2^-8 s, which is 3.906
  // milliseconds. Brightness -1/3 prints as -0.333333. "0221" reads as version 2.21.
  block.details = {
      Rational(b, tags::ExposureTime, {{1, 250}}),
      Rational(b, tags::FNumber, {{28, 10}}),
      b.Undefined(tags::ExifVersion, "0221"),
      Rational(b, tags::ShutterSpeedValue, {{8, 1}}, exif::tdSRational),
      Rational(b, tags::BrightnessValue, {{static_cast<uint32_t>(-1), 3}}, exif::tdSRational),
      b.Short(tags::LightSource, 255),
      b.Short(tags::Flash, 0x19),
      b.Short(tags::ColorSpace, 2),
      b.Short(tags::ExifImageWidth, 640),
      Shorts(b, tags::SubjectLocation, {10, 20})};
  // The latitude 41, 5118/100 and 0 becomes 41°, 51.18 minutes and 0 seconds, with "S" giving
  // south. Altitude 5/2 with ref 1 is 2.5 metres below sea level. Ref "M" means mph for speed and
  // magnetic north for track. The image direction has no ref and shows as true north.
  block.gps = {b.Ascii(tags::GPSLatitudeRef, "S"),
               Rational(b, tags::GPSLatitude, {{41, 1}, {5118, 100}, {0, 1}}),
               Bytes(tags::GPSAltitudeRef, "\x01"),
               Rational(b, tags::GPSAltitude, {{5, 2}}),
               b.Ascii(tags::GPSSpeedRef, "M"),
               Rational(b, tags::GPSSpeed, {{30, 1}}),
               b.Ascii(tags::GPSTrackRef, "M"),
               Rational(b, tags::GPSTrack, {{90, 1}}),
               Rational(b, tags::GPSImgDirection, {{1, 2}})};
  // The thumbnail directory has no JPEG data, so its verdict is "bad image offset" even though its
  // orientation row still shows.
  block.thumbnail = {b.Short(tags::Orientation, 1)};
  const std::vector<TExifInfoRow> expected = {
      {Kind::Section, "General", ""},
      {Kind::Value, "Byte order", "Motorola (big endian)"},
      {Kind::Section, "Main IFD", ""},
      {Kind::Value, "Loaded cleanly", "Yes"},
      {Kind::Value, "Camera make", "Maker"},
      {Kind::Value, "Date/time", "Wednesday, 1 May 2019 at 12:30:45"},
      {Kind::Value, "Orientation", "Rotate 270\u00B0"},
      {Kind::Value, "Resolution", "72 x 72 "},
      {Kind::Section, "Exif sub-IFD", ""},
      {Kind::Value, "Loaded cleanly", "Yes"},
      {Kind::Value, "Exif version", "2.21"},
      {Kind::Value, "Brightness value", "-0.333333"},
      {Kind::Value, "Exif image width", "640"},
      {Kind::Value, "Exposure time", "0.004 seconds"},
      {Kind::Value, "Flash present", "Yes"},
      {Kind::Value, "Flash mode", "Auto"},
      {Kind::Value, "Flash fired", "Yes"},
      {Kind::Value, "Flash red eye reduction", "No"},
      {Kind::Value, "Flash strobe light", "No detection function"},
      {Kind::Value, "F number", "2.8 "},
      {Kind::Value, "Light source", "<Unrecognised (255)>"},
      {Kind::Value, "Shutter speed", "3.906 milliseconds"},
      {Kind::Value, "Subject location", "(10, 20)"},
      {Kind::Section, "GPS sub-IFD", ""},
      {Kind::Value, "Loaded cleanly", "Yes"},
      {Kind::Value, "GPS latitude", "41\u00B0, 51.18 minutes and 0 seconds south"},
      {Kind::Value, "GPS altitude", "2.5 metres below sea level"},
      {Kind::Value, "GPS speed", "30 mph"},
      {Kind::Value, "GPS track", "90 magnetic north"},
      {Kind::Value, "GPS image direction", "0.5 true north"},
      {Kind::Section, "Thumbnail IFD", ""},
      {Kind::Value, "Loaded cleanly", "No: bad image offset"},
      {Kind::Value, "Thumbnail orientation", "Normal"},
  };
  EXPECT_EQ(RowsOf(block, exif::TEndianness::BigEndian), expected);
}

// Each of these inputs gives the single message row: a JPEG with only a JFIF APP0 segment, a PNG
// signature followed by zeros, and an Exif header whose first-directory offset is cut off after
// two bytes.
TEST(ExifInfoRowsTest, NoExifGivesTheMessageRow) {
  const std::vector<TExifInfoRow> message = {{Kind::Message, "No Exif metadata found", ""}};
  EXPECT_EQ(RowsOf(Jpeg({Segment(0xE0, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14))})), message);
  EXPECT_EQ(RowsOf(std::string("\x89PNG\r\n\x1A\n", 8) + std::string(40, '\0')), message);
  // Damaged structure that makes loading raise counts as no data.
  EXPECT_EQ(RowsOf(Jpeg({Segment(0xE1, std::string("Exif\0\0MM\0\x2A\0\0", 12))})), message);
  // A file that cannot be opened raises EFOpenError instead of returning the message row.
  EXPECT_THROW(ExifInformationRows("/nonexistent/picture.jpg"), EFOpenError);
}

// A section that loads with problems still shows the values it could read. Its verdict lists every
// problem, joined by commas.
TEST(ExifInfoRowsTest, DamagedSectionShowsItsProblems) {
  TiffBuilder b;
  // Room for 3 entries, 1000 declared: the 3 that fit are kept with a bad tag count; the third
  // has an invalid type.
  const uint32_t main = b.AddDirectory(
      {b.Ascii(tags::Make, "Cam"), b.Short(tags::Orientation, 3), {300, 99, 1, "x"}});
  // The entry count is the first 16 bits of the directory, so this overwrites the count of 3 with
  // 1000.
  b.Patch16(main, 1000);
  std::string tiff = b.bytes();
  tiff.resize(tiff.size() - 4);  // no next-directory offset either
  const auto rows = RowsOf(Jpeg({ExifSegment(tiff)}));
  // The third entry has tag 300 and type 99. Its type is invalid, so it adds "one or more bad tag
  // headers" to the "bad tag count" problem.
  EXPECT_EQ(ValueOf(rows, "Loaded cleanly"), "No: bad tag count, one or more bad tag headers");
  EXPECT_EQ(ValueOf(rows, "Camera make"), "Cam");
  EXPECT_EQ(ValueOf(rows, "Orientation"), "Rotate 180\u00B0");

  // An empty TExifData counts the General section as clean, while the Thumbnail section reports
  // "bad image offset" because there is no image.
  EXPECT_EQ(LoadedCleanlyText(TExifData(), esGeneral), "Yes");
  EXPECT_EQ(LoadedCleanlyText(TExifData(), esThumbnail), "No: bad image offset");
}

// Each of these tags is present but holds a value that the rows leave out. Tags that are missing
// entirely, such as DateTime and Flash, also give no row.
TEST(ExifInfoRowsTest, ValuesWithoutRows) {
  TiffBuilder b;
  ExifBlock block;
  // An empty Software string and Orientation 0 both give no row. Only values 1 to 8 have
  // orientation words.
  block.main = {b.Ascii(tags::Software, ""), b.Short(tags::Orientation, 0)};
  block.details = {b.Short(tags::ColorSpace, 2),          // only 1 and 65535 have words
                   Rational(b, tags::FNumber, {{5, 0}}),  // no denominator
                   b.Short(tags::ExifImageWidth, 0),      // whole numbers of 0
                   Shorts(b, tags::SubjectLocation, {65535, 65535}, exif::tdSShort),
                   b.Short(tags::MeteringMode, 9)};  // out of range reads as missing
  const auto rows = RowsOf(block);
  for (const char* label :
       {"Software", "Orientation", "Date/time", "Colour space", "F number", "Exif image width",
        "Subject location", "Metering mode", "Flash present"})
    EXPECT_EQ(ValueOf(rows, label), "<none>") << label;
  // The section header still appears even though none of its values made a row.
  EXPECT_EQ(ValueOf(rows, "Main IFD"), "");
}

// Each case builds a fresh block with a single entry in the Exif sub-directory and checks the word
// shown for that value.
TEST(ExifInfoRowsTest, WordTables) {
  struct Case {
    uint16_t id;
    uint16_t value;
    const char* label;
    const char* word;
  };
  const std::vector<Case> cases = {
      {tags::ExposureProgram, 0, "Exposure programme", "Undefined"},
      {tags::ExposureProgram, 3, "Exposure programme", "Aperture priority"},
      {tags::GainControl, 4, "Gain control", "High gain down"},
      {tags::LightSource, 0, "Light source", "Unknown"},
      {tags::LightSource, 24, "Light source", "ISO studio tungsten"},
      {tags::LightSource, 5, "Light source", "<Unrecognised (5)>"},
      {tags::MeteringMode, 2, "Metering mode", "Centre weighted average"},
      {tags::MeteringMode, 255, "Metering mode", "<Unrecognised (255)>"},
      {tags::CustomRendered, 1, "Rendering", "Custom"},
      {tags::SceneCaptureType, 3, "Scene capture type", "NightScene"},
      {tags::SensingMethod, 4, "Sensing method", "ThreeChip"},
      {tags::SensingMethod, 7, "Sensing method", "<Unrecognised (7)>"},
      {tags::SubjectDistanceRange, 2, "Subject distance range", "Close"},
      {tags::WhiteBalance, 1, "White balance mode", "Manual"},
      {tags::ColorSpace, 65535, "Colour space", "Uncalibrated"},
      {tags::Flash, 0x5F, "Flash strobe light", "Detected"},
      {tags::Flash, 0x08, "Flash mode", "Compulsory fire"},
  };
  for (const Case& c : cases) {
    TiffBuilder b;
    ExifBlock block;
    block.details = {b.Short(c.id, c.value)};
    EXPECT_EQ(ValueOf(RowsOf(block), c.label), c.word) << c.label << " " << c.value;
  }
  // Entry 0 is empty so that the array can be indexed directly by the orientation value, from 1 to
  // 8.
  const char* const orientations[] = {"",
                                      "Normal",
                                      "Mirror horizontal",
                                      "Rotate 180\u00B0",
                                      "Mirror vertical",
                                      "Mirrow horizontal and rotate 270\u00B0",
                                      "Rotate 90\u00B0",
                                      "Mirror hotizontal and rotate 90\u00B0",
                                      "Rotate 270\u00B0"};
  for (uint16_t value = 1; value <= 8; ++value) {
    TiffBuilder b;
    ExifBlock block;
    block.main = {b.Short(tags::Orientation, value)};
    EXPECT_EQ(ValueOf(RowsOf(block), "Orientation"), orientations[value]);
  }
  TiffBuilder b;
  ExifBlock block;
  // FileSource 3 and SceneType 1 are stored as single undefined-type bytes rather than shorts.
  block.details = {Bytes(tags::FileSource, "\x03", exif::tdUndefined),
                   Bytes(tags::SceneType, "\x01", exif::tdUndefined)};
  // Each GPS reference letter or digit picks a word. "A" means active, "2" means 2D and "N" makes
  // the distance 3 knots. Differential 0 means without correction.
  block.gps = {b.Ascii(tags::GPSStatus, "A"), b.Ascii(tags::GPSMeasureMode, "2"),
               b.Ascii(tags::GPSDestDistanceRef, "N"), Rational(b, tags::GPSDestDistance, {{3, 1}}),
               b.Short(tags::GPSDifferential, 0)};
  const auto rows = RowsOf(block);
  EXPECT_EQ(ValueOf(rows, "File source"), "Digital camera");
  EXPECT_EQ(ValueOf(rows, "Scene type"), "Directly photographed");
  EXPECT_EQ(ValueOf(rows, "GPS status"), "Measurement active/in progress");
  EXPECT_EQ(ValueOf(rows, "GPS measure mode"), "2D");
  EXPECT_EQ(ValueOf(rows, "GPS destination distance"), "3 knots");
  EXPECT_EQ(ValueOf(rows, "GPS differential"), "Without correction");
}

// The formatter is handed the parsed date value and its text goes into the row as it stands.
TEST(ExifInfoRowsTest, DateFormatterIsInjectable) {
  TiffBuilder b;
  ExifBlock block;
  block.details = {b.Ascii(tags::DateTimeOriginal, "2001:02:03 04:05:06"),
                   RawAscii(tags::SubSecTimeOriginal, std::string("7\0", 2))};
  const auto rows = RowsOf(Jpeg({ExifSegment(block.Build())}), [](const TDateTimeTagValue& v) {
    char text[64];
    std::snprintf(text, sizeof text, "%d/%d/%d %d ms", v.Day(), v.Month(), v.Year(),
                  v.Millisecond());
    return std::string(text);
  });
  EXPECT_EQ(ValueOf(rows, "Date/time original"), "3/2/2001 700 ms");
}

// FormatGeneral must match printf's %g, and %.4g when given a precision. For example, 1/3 gives
// 0.333333 and 0.3333, and 123456789 gives 1.23457e+08.
TEST(ExifInfoRowsTest, NumbersFollowPrintfWhateverTheLocale) {
  const double values[] = {0.004, 1.0 / 3, 2.5, 1e-5, 123456789.0, 0.0, -0.75, 72};
  char expected[64];
  for (double v : values) {
    std::snprintf(expected, sizeof expected, "%g", v);
    EXPECT_EQ(FormatGeneral(v), expected);
    std::snprintf(expected, sizeof expected, "%.4g", v);
    EXPECT_EQ(FormatGeneral(v, 4), expected);
  }
  // A decimal comma in the process locale changes nothing.
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr) {
    // This check only runs where the German locale exists. The locale is put back to "C" so that
    // later tests are not affected.
    EXPECT_EQ(FormatGeneral(2.5), "2.5");
    std::setlocale(LC_NUMERIC, "C");
  }
  EXPECT_EQ(FormatLongDateTime(TDateTimeTagValue::Create(2019, 5, 1, 12, 30, 45)),
            "Wednesday, 1 May 2019 at 12:30:45");
  // The smallest date still formats fully. The year is printed without padding, and midnight shows
  // as 00:00:00.
  EXPECT_EQ(FormatLongDateTime(TDateTimeTagValue::Create(1, 1, 1)),
            "Monday, 1 January 1 at 00:00:00");
}

}  // namespace
