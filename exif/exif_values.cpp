/*
 * Implements the date-time and whole-number value records declared in exif_values.h. Calendar
 * fields are converted through a count of days since 1970-01-01 (DaysFromCivil and CivilFromDays),
 * and kDayCountEpoch shifts that count to the day-count form starting at 1899-12-30. Create is
 * where fields are validated, and FromDays, DatePart and both Exif text parsers pass through it. A
 * failed parse or an out-of-range field gives a missing value rather than an error.
 */
#include "exif/exif_values.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace exif {

namespace {

bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month must already be 1 to 12, because it indexes kDays directly; TryCreate checks the month
  // bounds before it calls this.
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Counts the year from March, so a leap day falls at the end of the shifted year. For example,
  // 2000-02-29 is treated as day 365 of shifted year 1999.
  y -= m <= 2;
  // Floors the division for negative years, so each era is a whole 400-year block.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // The constant moves the zero of the count to 1970-01-01.
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // Months January and February belong to the shifted year, so they add it back.
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

// 1899-12-30, the zero of the day-count form, as days from 1970-01-01.
constexpr int64_t kDayCountEpoch = -25569;

// An unsigned decimal made only of digits.
bool ParseDigits(std::string_view text, int& value) {
  // An empty piece fails. The callers pass only 2- or 4-character pieces.
  if (text.empty()) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

template <typename Int>
bool ParseIntegerText(std::string_view text, Int& value) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  // Strips a leading '+' here, because from_chars does not accept one. A '-' for an unsigned type,
  // trailing text or an out-of-range value makes the parse fail. For example, " +42 " parses as
  // 42, and "70000" fails for uint16_t.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end;
}

}  // namespace

// ---- TDateTimeTagValue ----

bool TDateTimeTagValue::TryCreate(int year, int month, int day, int hour, int minute, int second,
                                  int millisecond, TDateTimeTagValue& result) {
  // The month bounds are checked before DaysInMonth runs. So 2023-02-29 fails because 2023 is not
  // a leap year.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59 || millisecond < 0 || millisecond > 999)
    return false;
  result.valid_ = true;
  result.year_ = static_cast<int16_t>(year);
  result.month_ = static_cast<int8_t>(month);
  result.day_ = static_cast<int8_t>(day);
  result.hour_ = static_cast<int8_t>(hour);
  result.minute_ = static_cast<int8_t>(minute);
  result.second_ = static_cast<int8_t>(second);
  result.millisecond_ = static_cast<int16_t>(millisecond);
  return true;
}

TDateTimeTagValue TDateTimeTagValue::Create(int year, int month, int day, int hour, int minute,
                                            int second, int millisecond) {
  TDateTimeTagValue result;
  if (!TryCreate(year, month, day, hour, minute, second, millisecond, result)) return {};
  return result;
}

TDateTimeTagValue TDateTimeTagValue::FromDays(double days) {
  // 0001-01-01 and the day after 9999-12-31 as day counts.
  if (!std::isfinite(days) || days < -693593.0 || days >= 2958466.0) return {};
  // Truncates toward zero and takes the fraction as an absolute value, which matches how ToDays
  // subtracts the time for negative days. For example, -1.25 gives day -1 at 06:00, which is
  // 1899-12-29.
  int64_t whole = static_cast<int64_t>(std::trunc(days));
  int64_t ms = std::llround(std::fabs(days - static_cast<double>(whole)) * 86400000.0);
  // Rounding a fraction just under 1 can reach a full day, so the extra day is carried into the
  // following day.
  if (ms >= 86400000) {
    ms -= 86400000;
    ++whole;
  }
  int year = 0;
  int month = 0;
  int day = 0;
  CivilFromDays(whole + kDayCountEpoch, year, month, day);
  // For example, 45296789 ms splits into 12:34:56.789.
  return Create(year, month, day, static_cast<int>(ms / 3600000), static_cast<int>(ms / 60000 % 60),
                static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000));
}

int TDateTimeTagValue::DayOfWeek() const {
  if (!valid_) return -1;
  const int64_t days = DaysFromCivil(year_, month_, day_);  // 1970-01-01 was a Thursday
  // Adding 7 keeps the remainder non-negative for dates before 1970, and adding 4 accounts for day
  // 0 being Thursday. For example, 1969-12-31 gives (-1+7+4)%7 = 3, which is Wednesday.
  return static_cast<int>(((days % 7) + 7 + 4) % 7);
}

TDateTimeTagValue TDateTimeTagValue::DatePart() const {
  if (!valid_) return {};
  return Create(year_, month_, day_);
}

double TDateTimeTagValue::ToDays() const {
  if (!valid_) return kMissingDays;
  const double date = static_cast<double>(DaysFromCivil(year_, month_, day_) - kDayCountEpoch);
  const double time =
      ((hour_ * 60.0 + minute_) * 60.0 + second_) / 86400.0 + millisecond_ / 86400000.0;
  // For example, 1899-12-29 06:00 gives -1 - 0.25 = -1.25, which FromDays turns back into the same
  // date-time.
  return date >= 0 ? date + time : date - time;
}

std::optional<TXMPDateTime> TDateTimeTagValue::ToXMPDateTime() const {
  if (!valid_) return std::nullopt;
  TXMPDateTime result;
  result.Year = year_;
  result.Month = month_;
  result.Day = day_;
  result.Hour = hour_;
  result.Minute = minute_;
  result.Second = second_;
  result.Millisecond = millisecond_;
  return result;
}

TDateTimeTagValue ParseExifDateTime(std::string_view text) {
  if (text.size() != 19 || text[4] != ':' || text[7] != ':') return {};
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  if (!ParseDigits(text.substr(0, 4), year) || !ParseDigits(text.substr(5, 2), month) ||
      !ParseDigits(text.substr(8, 2), day) || !ParseDigits(text.substr(11, 2), hour) ||
      !ParseDigits(text.substr(14, 2), minute) || !ParseDigits(text.substr(17, 2), second))
    return {};
  // Create still checks the ranges, so "2023:13:01 00:00:00" gives a missing value.
  return TDateTimeTagValue::Create(year, month, day, hour, minute, second);
}

TDateTimeTagValue ParseExifDateStamp(std::string_view text) {
  int year = 0;
  int month = 0;
  int day = 0;
  if (text.size() != 10 || !ParseDigits(text.substr(0, 4), year) ||
      !ParseDigits(text.substr(5, 2), month) || !ParseDigits(text.substr(8, 2), day))
    return {};
  return TDateTimeTagValue::Create(year, month, day);
}

// ---- Whole numbers ----

TWordTagValue TWordTagValue::CreateFromString(std::string_view text) {
  uint16_t value = 0;
  // A failed parse gives a missing value, never 0.
  return ParseIntegerText(text, value) ? Create(value) : CreateMissing();
}

std::string TWordTagValue::AsString() const {
  // A missing value gives an empty string.
  return MissingOrInvalid ? std::string() : std::to_string(Value);
}

TLongWordTagValue TLongWordTagValue::CreateFromString(std::string_view text) {
  uint32_t value = 0;
  return ParseIntegerText(text, value) ? Create(value) : CreateMissing();
}

std::string TLongWordTagValue::AsString() const {
  return MissingOrInvalid ? std::string() : std::to_string(Value);
}

TLongIntTagValue TLongIntTagValue::CreateFromString(std::string_view text) {
  int32_t value = 0;
  return ParseIntegerText(text, value) ? Create(value) : CreateMissing();
}

std::string TLongIntTagValue::AsString() const {
  return MissingOrInvalid ? std::string() : std::to_string(Value);
}

}  // namespace exif
