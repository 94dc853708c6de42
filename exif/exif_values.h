// Value records of the Exif model: numbers and dates that may be missing, and the enumerations
// that typed properties return. A missing or unreadable value is a state of its record, never an
// error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "exif/xmp.h"

namespace exif {

// ---- Date-times ----

// A calendar date and time of day with milliseconds, or missing. Years run from 1 to 9999.
// Alongside the field form it converts to and from a day count since 1899-12-30 with the time of
// day as its fraction (the form the XMP code takes), where a missing value is -700000 and every
// value below -693593 (0001-01-01) reads as missing.
class TDateTimeTagValue {
 public:
  static constexpr double kMissingDays = -700000.0;

  // Missing.
  constexpr TDateTimeTagValue() = default;
  static constexpr TDateTimeTagValue CreateMissing() { return {}; }
  // A valid date-time, or false when the fields do not form one.
  static bool TryCreate(int year, int month, int day, int hour, int minute, int second,
                        int millisecond, TDateTimeTagValue& result);
  // The same, giving a missing value for invalid fields.
  static TDateTimeTagValue Create(int year, int month, int day, int hour = 0, int minute = 0,
                                  int second = 0, int millisecond = 0);
  static TDateTimeTagValue FromDays(double days);

  bool MissingOrInvalid() const { return !valid_; }
  int Year() const { return year_; }
  int Month() const { return month_; }
  int Day() const { return day_; }
  int Hour() const { return hour_; }
  int Minute() const { return minute_; }
  int Second() const { return second_; }
  int Millisecond() const { return millisecond_; }
  // 0 Sunday to 6 Saturday; -1 when missing.
  int DayOfWeek() const;

  // The same date at 00:00:00.000 (missing stays missing).
  TDateTimeTagValue DatePart() const;
  // Days since 1899-12-30; kMissingDays when missing. For dates before 1899-12-30 the time of day
  // is subtracted, as in the day-count form.
  double ToDays() const;
  std::optional<TXMPDateTime> ToXMPDateTime() const;

  bool operator==(const TDateTimeTagValue&) const = default;

 private:
  bool valid_ = false;
  int16_t year_ = 0;
  int8_t month_ = 0;
  int8_t day_ = 0;
  int8_t hour_ = 0;
  int8_t minute_ = 0;
  int8_t second_ = 0;
  int16_t millisecond_ = 0;
};

// Parses "yyyy:mm:dd hh:nn:ss" (exactly 19 characters, ':' at the 5th and 8th); missing when the
// text is anything else or the fields do not form a valid date-time. The separators between the
// time fields are not checked.
TDateTimeTagValue ParseExifDateTime(std::string_view text);

// Parses a GPS date stamp "yyyy:mm:dd" (exactly 10 characters, separators not checked);
// missing when a part is not digits or not a real date.
TDateTimeTagValue ParseExifDateStamp(std::string_view text);

// ---- Whole numbers with a missing state ----

struct TWordTagValue {
  uint16_t Value = 0;
  bool MissingOrInvalid = true;

  static constexpr TWordTagValue Create(uint16_t value) { return {value, false}; }
  static constexpr TWordTagValue CreateMissing() { return {}; }
  // A decimal integer from 0 to 65535 (blanks around it allowed), else missing.
  static TWordTagValue CreateFromString(std::string_view text);
  // Empty when missing.
  std::string AsString() const;
  bool operator==(const TWordTagValue&) const = default;
};

struct TLongWordTagValue {
  uint32_t Value = 0;
  bool MissingOrInvalid = true;

  static constexpr TLongWordTagValue Create(uint32_t value) { return {value, false}; }
  static constexpr TLongWordTagValue CreateMissing() { return {}; }
  // 0 to 4294967295, else missing.
  static TLongWordTagValue CreateFromString(std::string_view text);
  std::string AsString() const;
  bool operator==(const TLongWordTagValue&) const = default;
};

struct TLongIntTagValue {
  int32_t Value = 0;
  bool MissingOrInvalid = true;

  static constexpr TLongIntTagValue Create(int32_t value) { return {value, false}; }
  static constexpr TLongIntTagValue CreateMissing() { return {}; }
  // Any 32-bit signed integer, else missing.
  static TLongIntTagValue CreateFromString(std::string_view text);
  std::string AsString() const;
  bool operator==(const TLongIntTagValue&) const = default;
};

// Two coordinates; both -1 means missing.
struct TSmallPoint {
  int32_t X = -1;
  int32_t Y = -1;

  bool MissingOrInvalid() const { return X == -1 && Y == -1; }
  bool operator==(const TSmallPoint&) const = default;
};

// ---- Enumerations ----
//
// Enumerations read from 16-bit tags keep their raw value (the tag may hold a value outside the
// named ones when EnsureEnumsInRange is off); 0xFFFF stands for missing unless a type says
// otherwise.

enum TTiffOrientation : uint16_t {
  toUndefined = 0,
  toTopLeft = 1,
  toTopRight = 2,
  toBottomRight = 3,
  toBottomLeft = 4,
  toLeftTop = 5,
  toRightTop = 6,
  toRightBottom = 7,
  toLeftBottom = 8,
};

enum TResolutionUnit : uint16_t { trNone = 1, trInch = 2, trCentimetre = 3 };

enum TWindowsStarRating : uint16_t {
  urUndefined = 0,
  urOneStar = 1,
  urTwoStars = 2,
  urThreeStars = 3,
  urFourStars = 4,
  urFiveStars = 5,
};

enum TExifFlashMode : uint8_t { efUnknown, efCompulsoryFire, efCompulsorySuppression, efAuto };
enum TExifStrobeLight : uint8_t { esNoDetectionFunction, esUndetected, esDetected };

// Read from one byte; any byte value may come back.
enum TExifFileSource : uint8_t {
  fsUnknown = 0,
  fsFilmScanner = 1,
  fsReflectionPrintScanner = 2,
  fsDigitalCamera = 3,
};
enum TExifSceneType : uint8_t { esUnknown = 0, esDirectlyPhotographed = 1 };

enum TGPSAltitudeRef : uint8_t { alTagMissing, alAboveSeaLevel, alBelowSeaLevel };
enum TGPSStatus : uint8_t { stMissingOrInvalid, stMeasurementActive, stMeasurementVoid };
enum TGPSMeasureMode : uint8_t { mmUnknown, mm2D, mm3D };
enum TGPSSpeedRef : uint8_t {
  srMissingOrInvalid,
  srKilometresPerHour,
  srMilesPerHour,
  srKnots,
};
enum TGPSDistanceRef : uint8_t { dsMissingOrInvalid, dsKilometres, dsMiles, dsKnots };
enum TGPSDirectionRef : uint8_t { drMissingOrInvalid, drTrueNorth, drMagneticNorth };

// Missing is 0 here; 65535 is a real value (uncalibrated).
enum TExifColorSpace : uint16_t {
  csTagMissing = 0,
  csRGB = 1,
  csAdobeRGB = 2,
  csWideGamutRGB = 0xFFFD,
  csICCProfile = 0xFFFE,
  csUncalibrated = 0xFFFF,
};

enum TExifContrast : uint16_t { cnNormal, cnSoft, cnHard, cnMissingOrInvalid = 0xFFFF };
enum TExifSaturation : uint16_t { saNormal, saLow, saHigh, saMissingOrInvalid = 0xFFFF };
enum TExifSharpness : uint16_t { shNormal, shSoft, shHard, shMissingOrInvalid = 0xFFFF };
enum TExifExposureMode : uint16_t {
  exAuto,
  exManual,
  exAutoBracket,
  exMissingOrInvalid = 0xFFFF,
};
enum TExifExposureProgram : uint16_t {
  epUndefined,
  epManual,
  epNormal,
  epAperturePriority,
  epShutterPriority,
  epCreative,
  epAction,
  epPortrait,
  epLandscape,
  epMissingOrInvalid = 0xFFFF,
};
enum TExifGainControl : uint16_t {
  egNone,
  egLowGainUp,
  egHighGainUp,
  egLowGainDown,
  egHighGainDown,
  egMissingOrInvalid = 0xFFFF,
};
enum TExifLightSource : uint16_t {
  elUnknown = 0,
  elDaylight = 1,
  elFluorescent = 2,
  elTungsten = 3,
  elFlash = 4,
  elFineWeather = 9,
  elCloudyWeather = 10,
  elShade = 11,
  elDaylightFluorescent = 12,
  elDayWhiteFluorescent = 13,
  elCoolWhiteFluorescent = 14,
  elWhiteFluorescent = 15,
  elStandardLightA = 17,
  elStandardLightB = 18,
  elStandardLightC = 19,
  elD55 = 20,
  elD65 = 21,
  elD75 = 22,
  elD50 = 23,
  elISOStudioTungsten = 24,
  elOther = 255,
  elMissingOrInvalid = 0xFFFF,
};
enum TExifMeteringMode : uint16_t {
  emUnknown,
  emAverage,
  emCentreWeightedAverage,
  emSpot,
  emMultiSpot,
  emPattern,
  emPartial,
  emOther = 255,
  emMissingOrInvalid = 0xFFFF,
};
enum TExifRendering : uint16_t { erNormal, erCustom, erMissingOrInvalid = 0xFFFF };
enum TExifSceneCaptureType : uint16_t {
  ecStandard,
  ecLandscape,
  ecPortrait,
  ecNightScene,
  ecMissingOrInvalid = 0xFFFF,
};
enum TExifSensingMethod : uint16_t {
  smUndefined = 0,
  smMonochrome = 1,
  smOneChip = 2,
  smTwoChip = 3,
  smThreeChip = 4,
  smColorSequential = 5,
  smTrilinear = 7,
  smColorSequentialLinear = 8,
  smMissingOrInvalid = 0xFFFF,
};
enum TExifSubjectDistanceRange : uint16_t {
  edUnknown,
  edMacro,
  edClose,
  edDistant,
  edMissingOrInvalid = 0xFFFF,
};
enum TExifWhiteBalanceMode : uint16_t { ewAuto, ewManual, ewMissingOrInvalid = 0xFFFF };
enum TGPSDifferential : uint16_t {
  dfWithoutCorrection,
  dfCorrectionApplied,
  dfMissingOrInvalid = 0xFFFF,
};

}  // namespace exif
