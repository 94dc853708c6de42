// The rows of the EXIF information window: every Exif value of one file that has something to
// show, as labelled texts grouped by section, each section with its "Loaded cleanly" verdict.
// Both front ends show these rows; the window adds the three-space indent of value rows itself.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "exif/exif_data.h"
#include "exif/exif_values.h"

namespace exif {

inline constexpr const char* kNoExifMetadataFound = "No Exif metadata found";

enum class TExifInfoRowKind { Section, Value, Message };

struct TExifInfoRow {
  TExifInfoRowKind Kind = TExifInfoRowKind::Value;
  std::string Label;  // without indent
  std::string Value;  // empty for section and message rows

  bool operator==(const TExifInfoRow&) const = default;
};

// Turns a present date-time into the text the rows show.
using TDateTimeFormatter = std::function<std::string(const TDateTimeTagValue& value)>;

// The long date, "at" and the long time in the C locale: "Wednesday, 1 May 2019 at 12:30:45".
std::string FormatLongDateTime(const TDateTimeTagValue& value);

// A number as C's printf formats it with "%.<precision>g" in the "C" locale, whatever the
// process locale is.
std::string FormatGeneral(double value, int precision = 6);

// Loads the file's Exif data and returns its rows: the single message row when there is none
// (also when loading failed on damaged data, or the file is of a kind the loader does not know).
// A file that cannot be opened raises EFOpenError.
std::vector<TExifInfoRow> ExifInformationRows(
    const std::string& file_name, const TDateTimeFormatter& format_date = FormatLongDateTime);

// The section and value rows of loaded data (the data is not empty).
std::vector<TExifInfoRow> ExifStandardValueRows(
    const TCustomExifData& data, const TDateTimeFormatter& format_date = FormatLongDateTime);

// The "Loaded cleanly" value of a section: "Yes", or "No:" and the problems found.
std::string LoadedCleanlyText(const TCustomExifData& data, TExifSectionKind kind);

}  // namespace exif
