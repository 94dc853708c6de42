// Full Unicode upper-casing of UTF-8 text, without locale: the simple mappings plus the
// unconditional multi-character ones ("ß" -> "SS", "ŉ" -> "ʼN"). Used to compare file names the
// way the thumbnail cache keys them.
#pragma once

#include <string>
#include <string_view>

namespace thumbs {

// Upper-cases every well-formed UTF-8 sequence; bytes that do not form one are copied unchanged,
// so distinct malformed names stay distinct.
std::string UpperCaseFull(std::string_view utf8);

// The Unicode version the mapping table was generated from.
const char* UpperCaseUnicodeVersion();

}  // namespace thumbs
