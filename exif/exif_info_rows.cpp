/*
 * Turns loaded Exif metadata into an ordered list of display rows: section headers, label and
 * value pairs, or a single message row when a file has no metadata. ExifInformationRows loads a
 * file and hands the data to ExifStandardValueRows, which walks each section in a fixed order
 * through a RowBuilder. The builder skips absent values and collects rows until Take moves them
 * out. Enum tags become words through small value tables in Word, while numbers, fractions and
 * dates are formatted with FormatGeneral and the caller's date formatter. LoadedCleanlyText
 * summarises a section's load errors for the row under its header.
 */
#include "exif/exif_info_rows.h"

#include <charconv>
#include <cstdio>
#include <initializer_list>
#include <utility>

namespace exif {

namespace {

// Word treats this value as absent and returns an empty word, which Text then drops, so a missing
// enum tag leaves no row.
constexpr uint16_t kMissingEnum = 0xFFFF;

using WordTable = std::initializer_list<std::pair<int, const char*>>;

// Text for an enum value with no entry in its table, e.g. 42 gives "<Unrecognised (42)>", so
// unknown values still show.
std::string Unrecognised(int value) {
  return "<Unrecognised (" + std::to_string(value) + ")>";
}

// The word for a value; missing gives an empty word, a value outside the table the
// "<Unrecognised (n)>" text.
std::string Word(int value, WordTable table) {
  if (value == kMissingEnum) return std::string();
  // Linear search where the first matching key wins.
  for (const auto& [key, word] : table)
    if (key == value) return word;
  return Unrecognised(value);
}

// Appends rows in call order and applies one shared rule: absent values produce no row. Empty
// text, zero numbers, zero denominators, and missing or invalid dates, resolutions and coordinates
// are all skipped. It holds references to the data and the formatter, so both must outlive the
// builder.
class RowBuilder {
 public:
  RowBuilder(const TCustomExifData& data, const TDateTimeFormatter& format_date)
      : data_(data), format_date_(format_date) {}

  // Moves the collected rows out, leaving the builder's list moved-from, so call it once after all
  // rows are added.
  std::vector<TExifInfoRow> Take() { return std::move(rows_); }

  // Unconditional header row with an empty value, used for General, which has no section kind of
  // its own.
  void Section(const char* label) { rows_.push_back({TExifInfoRowKind::Section, label, {}}); }

  // The section row and its "Loaded cleanly" row, when the section has tags or load errors.
  void Section(const char* label, TExifSectionKind kind) {
    const TExifSection& section = data_.Section(kind);
    if (section.Count() == 0 && section.LoadErrors().Empty()) return;
    Section(label);
    // Placed right after the header so each shown section begins with its load status.
    Value("Loaded cleanly", LoadedCleanlyText(data_, kind));
  }

  void Value(const char* label, std::string value) {
    rows_.push_back({TExifInfoRowKind::Value, label, std::move(value)});
  }
  void Text(const char* label, std::string text) {
    // Empty text means absent, which also covers Word's empty result for the missing value.
    if (!text.empty()) Value(label, std::move(text));
  }
  void Number(const char* label, int64_t value) {
    // Zero is treated as absent, so a tag that really holds 0 is not shown either.
    if (value != 0) Value(label, std::to_string(value));
  }
  // Always adds a row; the caller decides whether the group applies, as the flash block does.
  void YesNo(const char* label, bool value) { Value(label, value ? "Yes" : "No"); }
  void Fraction(const char* label, TTiffLongWordFraction value, const std::string& unit = {}) {
    // A zero denominator marks the fraction as absent. Otherwise the row is the quotient, a space
    // and the unit, e.g. 1/2 with unit "seconds" gives "0.5 seconds".
    if (value.Denominator != 0) Value(label, FormatGeneral(value.Quotient()) + " " + unit);
  }
  void SignedFraction(const char* label, TTiffLongIntFraction value) {
    // Same rule as Fraction for signed values, without a unit.
    if (value.Denominator != 0) Value(label, FormatGeneral(value.Quotient()));
  }
  void Date(const char* label, const TDateTimeTagValue& value) {
    // The caller's formatter runs only for values that are present and valid.
    if (!value.MissingOrInvalid()) Value(label, format_date_(value));
  }
  void Resolution(const char* label, const TCustomExifResolution& resolution) {
    if (resolution.MissingOrInvalid()) return;
    const char* unit = "";
    // Units other than inch and centimetre leave the unit text empty; the row reads "<x> x <y>
    // <unit>".
    if (resolution.Unit() == trInch) unit = "inches";
    if (resolution.Unit() == trCentimetre) unit = "centimetres";
    Value(label, FormatGeneral(resolution.X().Quotient()) + " x " +
                     FormatGeneral(resolution.Y().Quotient()) + " " + unit);
  }
  void Coordinate(const char* label, const TGPSCoordinate& coordinate) {
    if (coordinate.MissingOrInvalid()) return;
    const char* direction = "";
    // Only the four compass letters get a word; any other reference leaves the direction blank.
    switch (coordinate.Direction()) {
      case 'N':
        direction = "north";
        break;
      case 'S':
        direction = "south";
        break;
      case 'E':
        direction = "east";
        break;
      case 'W':
        direction = "west";
        break;
      default:
        break;
    }
    // A missing part counts as 0: Quotient() is 0 for a zero denominator.
    Value(label, FormatGeneral(coordinate.Degrees().Quotient()) + "\u00B0, " +
                     FormatGeneral(coordinate.Minutes().Quotient()) + " minutes and " +
                     FormatGeneral(coordinate.Seconds().Quotient()) + " seconds " + direction);
  }
  void Direction(const char* label, TTiffLongWordFraction value, TGPSDirectionRef ref) {
    // Any reference other than drMagneticNorth, including a missing one, is labelled true north.
    Fraction(label, value, ref == drMagneticNorth ? "magnetic north" : "true north");
  }

 private:
  const TCustomExifData& data_;
  const TDateTimeFormatter& format_date_;
  std::vector<TExifInfoRow> rows_;
};

// toUndefined is caught before the table is consulted, so it yields no row instead of an
// Unrecognised text.
std::string OrientationWord(TTiffOrientation value) {
  if (value == toUndefined) return std::string();
  return Word(value, {{1, "Normal"},
                      {2, "Mirror horizontal"},
                      {3, "Rotate 180\u00B0"},
                      {4, "Mirror vertical"},
                      {5, "Mirrow horizontal and rotate 270\u00B0"},
                      {6, "Rotate 90\u00B0"},
                      {7, "Mirror hotizontal and rotate 90\u00B0"},
                      {8, "Rotate 270\u00B0"}});
}

}  // namespace

// Formats value in general notation with the given number of significant digits through
// std::to_chars, which does not depend on the locale, e.g. (33.33333, 4) gives "33.33". A
// conversion that does not fit the 64-byte buffer gives an empty string rather than throwing.
std::string FormatGeneral(double value, int precision) {
  char buffer[64];
  auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, precision);
  if (result.ec != std::errc()) return std::string();
  return std::string(buffer, result.ptr);
}

// Writes the long weekday, day, month name, year and zero-padded time; a missing or invalid value
// gives an empty string. DayOfWeek indexes kDays with Sunday as 0, and Month is taken as 1-based,
// so month 1 picks January.
std::string FormatLongDateTime(const TDateTimeTagValue& value) {
  static constexpr const char* kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};
  static constexpr const char* kMonths[] = {"January",   "February", "March",    "April",
                                            "May",       "June",     "July",     "August",
                                            "September", "October",  "November", "December"};
  if (value.MissingOrInvalid()) return std::string();
  char text[96];
  // %.2d pads each time part to two digits, e.g. hour 9 becomes "09".
  std::snprintf(text, sizeof text, "%s, %d %s %d at %.2d:%.2d:%.2d", kDays[value.DayOfWeek()],
                value.Day(), kMonths[value.Month() - 1], value.Year(), value.Hour(), value.Minute(),
                value.Second());
  return text;
}

// Builds ", problem" fragments for each load error found and then strips the leading comma.
std::string LoadedCleanlyText(const TCustomExifData& data, TExifSectionKind kind) {
  const TMetadataLoadErrors errors = data.Section(kind).LoadErrors();
  std::string problems;
  if (errors.Contains(leBadOffset)) problems += ", bad IFD offset";
  if (errors.Contains(leBadTagCount)) problems += ", bad tag count";
  if (errors.Contains(leBadTagHeader)) problems += ", one or more bad tag headers";
  // The thumbnail section also counts as unclean when the data reports no thumbnail image, even
  // without load errors.
  if (kind == esThumbnail && !data.HasThumbnail()) problems += ", bad image offset";
  if (problems.empty()) return "Yes";
  // substr(1) drops only the leading comma, e.g. a bad offset and a bad tag count give ", bad IFD
  // offset, bad tag count" and so "No: bad IFD offset, bad tag count".
  return "No:" + problems.substr(1);
}

// Builds the rows for data that is already loaded, in a fixed order: General, then the main, Exif,
// interoperability, GPS and thumbnail sections. Each section header is added only when that
// section has tags or load errors.
std::vector<TExifInfoRow> ExifStandardValueRows(const TCustomExifData& data,
                                                const TDateTimeFormatter& format_date) {
  RowBuilder rows(data, format_date);

  rows.Section("General");
  // Only SmallEndian reads as Intel; every other endianness is reported as Motorola.
  rows.Value("Byte order", data.Endianness() == TEndianness::SmallEndian ? "Intel (small endian)"
                                                                         : "Motorola (big endian)");

  rows.Section("Main IFD", esGeneral);
  rows.Text("Camera make", data.CameraMake());
  rows.Text("Camera model", data.CameraModel());
  rows.Text("Software", data.Software());
  rows.Date("Date/time", data.DateTime());
  rows.Text("Image description", data.ImageDescription());
  rows.Text("Copyright", data.Copyright());
  rows.Text("Orientation", OrientationWord(data.Orientation()));
  rows.Resolution("Resolution", data.Resolution());
  rows.Text("Author", data.Author());
  rows.Text("Comments", data.Comments());
  rows.Text("Keywords", data.Keywords());
  rows.Text("Subject", data.Subject());
  rows.Text("Title", data.Title());

  rows.Section("Exif sub-IFD", esDetails);
  // The version parts are joined with dots, and an empty result drops the row.
  rows.Text("Exif version", data.ExifVersion().AsString("."));
  rows.Fraction("Aperture value", data.ApertureValue());
  rows.SignedFraction("Brightness value", data.BrightnessValue());
  // Colour space values other than csRGB and csUncalibrated add no row.
  switch (data.ColorSpace()) {
    case csRGB:
      rows.Value("Colour space", "RGB");
      break;
    case csUncalibrated:
      rows.Value("Colour space", "Uncalibrated");
      break;
    default:
      break;
  }
  rows.Fraction("Compressed bits per pixel", data.CompressedBitsPerPixel());
  rows.Date("Date/time original", data.DateTimeOriginal());
  rows.Date("Date/time digitised", data.DateTimeDigitized());
  rows.Fraction("Digital zoom ratio", data.DigitalZoomRatio());
  // The integer Value of these tags is shown as-is, with 0 treated as absent.
  rows.Number("Exif image width", data.ExifImageWidth().Value);
  rows.Number("Exif image height", data.ExifImageHeight().Value);
  // Value 0 has a word in this table, so a present 0 shows as Undefined, while the missing value
  // still gives no row.
  rows.Text("Exposure programme", Word(data.ExposureProgram(), {{0, "Undefined"},
                                                                {1, "Manual"},
                                                                {2, "Normal"},
                                                                {3, "Aperture priority"},
                                                                {4, "Shutter priority"},
                                                                {5, "Creative"},
                                                                {6, "Action"},
                                                                {7, "Portrait"},
                                                                {8, "Landscape"}}));
  rows.Fraction("Exposure time", data.ExposureTime(), "seconds");
  rows.Fraction("Exposure index", data.ExposureIndex());
  rows.SignedFraction("Exposure bias value", data.ExposureBiasValue());
  // fsUnknown is filtered out before Word, so it adds no row instead of an Unrecognised text.
  if (data.FileSource() != fsUnknown)
    rows.Text("File source",
              Word(data.FileSource(),
                   {{1, "Film scanner"}, {2, "Reflection print scanner"}, {3, "Digital camera"}}));
  const TExifFlashInfo& flash = data.Flash();
  // Every flash row depends on the flash tag being present and valid; once it is, the yes/no rows
  // always appear.
  if (!flash.MissingOrInvalid()) {
    rows.YesNo("Flash present", flash.Present());
    switch (flash.Mode()) {
      case efCompulsoryFire:
        rows.Value("Flash mode", "Compulsory fire");
        break;
      case efCompulsorySuppression:
        rows.Value("Flash mode", "Compulsory suppression");
        break;
      case efAuto:
        rows.Value("Flash mode", "Auto");
        break;
      default:
        break;
    }
    rows.YesNo("Flash fired", flash.Fired());
    rows.YesNo("Flash red eye reduction", flash.RedEyeReduction());
    rows.Fraction("Flash strobe energy", flash.StrobeEnergy());
    rows.Text("Flash strobe light",
              Word(flash.StrobeLight(),
                   {{0, "No detection function"}, {1, "Undetected"}, {2, "Detected"}}));
  }
  rows.Fraction("F number", data.FNumber());
  rows.Fraction("Focal length", data.FocalLength());
  rows.Number("Focal length in 35mm film", data.FocalLengthIn35mmFilm().Value);
  rows.Resolution("Focal plane resolution", data.FocalPlaneResolution());
  rows.Text("Gain control", Word(data.GainControl(), {{0, "None"},
                                                      {1, "Low gain up"},
                                                      {2, "High gain up"},
                                                      {3, "Low gain down"},
                                                      {4, "High gain down"}}));
  rows.Text("Image unique ID", data.ImageUniqueID());
  rows.Text("ISO speed rating(s)", data.ISOSpeedRatings().AsString());
  // Keys that are not in the table, such as 5 to 8 and 16, fall through to the Unrecognised text.
  rows.Text("Light source", Word(data.LightSource(), {{0, "Unknown"},
                                                      {1, "Daylight"},
                                                      {2, "Fluorescent"},
                                                      {3, "Tungsten"},
                                                      {4, "Flash"},
                                                      {9, "Fine weather"},
                                                      {10, "Cloudy weather"},
                                                      {11, "Shade"},
                                                      {12, "Daylight fluorescent"},
                                                      {13, "DayWhite fluorescent"},
                                                      {14, "Cool white fluorescent"},
                                                      {15, "White fluorescent"},
                                                      {17, "Standard light A"},
                                                      {18, "Standard light B"},
                                                      {19, "Standard light C"},
                                                      {20, "D55"},
                                                      {21, "D65"},
                                                      {22, "D75"},
                                                      {23, "D50"},
                                                      {24, "ISO studio tungsten"}}));
  rows.Number("MakerNote data offset", data.OffsetSchema().Value);
  rows.Fraction("Max aperture value", data.MaxApertureValue());
  rows.Text("Metering mode", Word(data.MeteringMode(), {{0, "Unknown"},
                                                        {1, "Average"},
                                                        {2, "Centre weighted average"},
                                                        {3, "Spot"},
                                                        {4, "Multiple spot"},
                                                        {5, "Pattern"},
                                                        {6, "Partial"}}));
  rows.Text("Related sound file", data.RelatedSoundFile());
  rows.Text("Rendering", Word(data.Rendering(), {{0, "Normal"}, {1, "Custom"}}));
  rows.Text("Scene capture type",
            Word(data.SceneCaptureType(),
                 {{0, "Standard"}, {1, "Landscape"}, {2, "Portrait"}, {3, "NightScene"}}));
  // esUnknown is skipped, so only other values reach the one-entry table, and any value other than
  // 1 shows as Unrecognised.
  if (data.SceneType() != esUnknown)
    rows.Text("Scene type", Word(data.SceneType(), {{1, "Directly photographed"}}));
  rows.Text("Sensing method", Word(data.SensingMethod(), {{1, "Monochrome"},
                                                          {2, "One chip"},
                                                          {3, "Two chip"},
                                                          {4, "ThreeChip"},
                                                          {5, "Colour sequential"},
                                                          {8, "Colour sequential linear"}}));
  // The value is already in milliseconds and is shown with 4 significant digits, e.g. 33.33333
  // gives "33.33 milliseconds"; 0 counts as absent.
  const double shutter_speed = data.ShutterSpeedInMSecs();
  if (shutter_speed != 0)
    rows.Value("Shutter speed", FormatGeneral(shutter_speed, 4) + " milliseconds");
  rows.Text("Spectral sensitivity", data.SpectralSensitivity());
  rows.Fraction("Subject distance", data.SubjectDistance());
  rows.Text("Subject distance range",
            Word(data.SubjectDistanceRange(),
                 {{0, "Unknown"}, {1, "Macro"}, {2, "Close"}, {3, "Distant"}}));
  const TSmallPoint location = data.SubjectLocation();
  // The point is written as "(x, y)" with plain integers.
  if (!location.MissingOrInvalid())
    rows.Value("Subject location",
               "(" + std::to_string(location.X) + ", " + std::to_string(location.Y) + ")");
  rows.Text("White balance mode", Word(data.WhiteBalanceMode(), {{0, "Auto"}, {1, "Manual"}}));

  rows.Section("Interoperability sub-IFD", esInterop);
  rows.Text("Interoperability type", data.InteropTypeName());
  rows.Text("Interoperability version", data.InteropVersion().AsString("."));

  rows.Section("GPS sub-IFD", esGPS);
  rows.Text("GPS version", data.GPSVersion().AsString("."));
  rows.Date("GPS date/time (UTC)", data.GPSDateTimeUTC());
  rows.Coordinate("GPS latitude", data.GPSLatitude());
  rows.Coordinate("GPS longitude", data.GPSLongitude());
  // The unit starts as metres and gains a sea-level phrase only for the two known references, so
  // any other reference shows bare metres.
  std::string altitude_unit = "metres ";
  if (data.GPSAltitudeRef() == alAboveSeaLevel) altitude_unit += "above sea level";
  if (data.GPSAltitudeRef() == alBelowSeaLevel) altitude_unit += "below sea level";
  rows.Fraction("GPS altitude", data.GPSAltitude(), altitude_unit);
  rows.Text("GPS satellites", data.GPSSatellites());
  switch (data.GPSStatus()) {
    case stMeasurementActive:
      rows.Value("GPS status", "Measurement active/in progress");
      break;
    case stMeasurementVoid:
      rows.Value("GPS status", "Measurement void/in interop");
      break;
    default:
      break;
  }
  switch (data.GPSMeasureMode()) {
    case mm2D:
      rows.Value("GPS measure mode", "2D");
      break;
    case mm3D:
      rows.Value("GPS measure mode", "3D");
      break;
    default:
      break;
  }
  rows.Fraction("GPS DOP", data.GPSDOP());
  // Kilometres per hour is the fallback for any reference other than miles per hour and knots.
  const char* speed_unit = "km/h";
  if (data.GPSSpeedRef() == srMilesPerHour) speed_unit = "mph";
  if (data.GPSSpeedRef() == srKnots) speed_unit = "knots";
  rows.Fraction("GPS speed", data.GPSSpeed(), speed_unit);
  rows.Direction("GPS track", data.GPSTrack(), data.GPSTrackRef());
  rows.Direction("GPS image direction", data.GPSImgDirection(), data.GPSImgDirectionRef());
  rows.Text("GPS map datum", data.GPSMapDatum());
  rows.Coordinate("GPS destination latitude", data.GPSDestLatitude());
  rows.Coordinate("GPS destination longitude", data.GPSDestLongitude());
  rows.Direction("GPS destination bearing", data.GPSDestBearing(), data.GPSDestBearingRef());
  // Same fallback pattern: kilometres unless miles or knots is set.
  const char* distance_unit = "kilometres";
  if (data.GPSDestDistanceRef() == dsMiles) distance_unit = "miles";
  if (data.GPSDestDistanceRef() == dsKnots) distance_unit = "knots";
  rows.Fraction("GPS destination distance", data.GPSDestDistance(), distance_unit);
  rows.Text("GPS differential",
            Word(data.GPSDifferential(), {{0, "Without correction"}, {1, "Correction applied"}}));

  // This header's Loaded cleanly row also reflects HasThumbnail, because LoadedCleanlyText checks
  // it for esThumbnail.
  rows.Section("Thumbnail IFD", esThumbnail);
  rows.Text("Thumbnail orientation", OrientationWord(data.ThumbnailOrientation()));
  rows.Resolution("Thumbnail resolution", data.ThumbnailResolution());
  return rows.Take();
}

// Loads the named file and returns its rows, or a single Message row carrying kNoExifMetadataFound
// when there is no metadata.
std::vector<TExifInfoRow> ExifInformationRows(const std::string& file_name,
                                              const TDateTimeFormatter& format_date) {
  TExifData data;
  try {
    data.LoadFromGraphic(file_name);
  } catch (const EFOpenError&) {
    // A file that cannot be opened is passed on to the caller rather than being reported as
    // missing metadata.
    throw;
  } catch (const std::exception&) {
    // Damaged data counts as no data.
    data.Clear();
  }
  // Data is empty either after a load that found nothing or after Clear, so damaged and absent
  // metadata give the same message row.
  if (data.Empty()) return {{TExifInfoRowKind::Message, kNoExifMetadataFound, {}}};
  return ExifStandardValueRows(data, format_date);
}

}  // namespace exif
