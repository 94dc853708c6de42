// Qt-free rules around the file-dialog records: dialog identifiers, filter texts and the
// "name=value" additional parameters.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "larkspur/api/larkspur_records.h"

namespace common {

// "{54F52A9C-F2ED-4BF7-B90E-0831BABA3099}" (braces required, hex digits in either case).
std::optional<larkspur::TGUID> ParseGUID(std::string_view text);
// Upper-case braced form.
std::string FormatGUID(const larkspur::TGUID& guid);

struct TFileFilter {
  std::string Description;
  std::vector<std::string> Patterns;  // "*.jpg", ...
};
// "desc|p1;p2|desc|p3": pairs separated by "|", patterns by ";" (blanks around them dropped). A
// trailing description without patterns gets "*". Empty text: no filters.
std::vector<TFileFilter> ParseFilters(std::string_view text);
// The standard dialog's form: "desc (p1 p2);;desc (p3)".
std::string QtFilterText(std::string_view filters);

// The value of `name` in "name=value" text (several pairs may be separated by line breaks or
// ";"), or nothing.
std::optional<std::string> AdditionalParameter(std::string_view text, std::string_view name);

}  // namespace common
