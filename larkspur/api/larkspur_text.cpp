/*
 * Parses and formats the texts carried by the file-dialog records. It converts braced dialog
 * identifiers to and from TGUID, turns filter texts into description and pattern lists and then
 * into Qt's filter form, and looks up values in "name=value" parameter text. Trim and SplitAt are
 * the shared helpers, and ParseFilters feeds QtFilterText.
 */
#include "larkspur/api/larkspur_text.h"

#include <cstdio>

namespace common {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Drops every byte up to and including the space, so control characters go too; the unsigned cast
// keeps UTF-8 bytes above 127.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ')
    text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ')
    text.remove_suffix(1);
  return text;
}

// Always returns at least one part: empty text gives one empty part, "a||b" gives "a", "" and "b",
// and a trailing delimiter gives a trailing empty part.
std::vector<std::string_view> SplitAt(std::string_view text, char delimiter) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(delimiter, start);
    parts.push_back(
        text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

}  // namespace

std::optional<larkspur::TGUID> ParseGUID(std::string_view text) {
  // {8-4-4-4-12}
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return std::nullopt;
  const std::string_view body = text.substr(1, 36);
  uint8_t bytes[16];
  size_t n = 0;
  // Digit pairs start at 0, 2, 4, 6, 9, 11, 14, 16, 19, 21 and 24 to 34, so the index lands
  // exactly on the dashes at 8, 13, 18 and 23, and a well-formed body yields 16 bytes.
  for (size_t i = 0; i < body.size();) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (body[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int hi = HexValue(body[i]);
    const int lo = i + 1 < body.size() ? HexValue(body[i + 1]) : -1;
    if (hi < 0 || lo < 0 || n >= 16) return std::nullopt;
    bytes[n++] = static_cast<uint8_t>(hi * 16 + lo);
    i += 2;
  }
  if (n != 16) return std::nullopt;
  larkspur::TGUID guid{};
  // The first three groups are read high byte first, in text order: "{54F52A9C-F2ED-4BF7-..."
  // gives D1 0x54F52A9C, D2 0xF2ED and D3 0x4BF7. The last two groups fill D4 byte by byte.
  guid.D1 = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
            bytes[3];
  guid.D2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  guid.D3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 8; ++i)
    guid.D4[i] = bytes[8 + i];
  return guid;
}

std::string FormatGUID(const larkspur::TGUID& g) {
  // The 38 characters and the NUL fit in 40.
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.D1, g.D2,
                g.D3, g.D4[0], g.D4[1], g.D4[2], g.D4[3], g.D4[4], g.D4[5], g.D4[6], g.D4[7]);
  return text;
}

std::vector<TFileFilter> ParseFilters(std::string_view text) {
  std::vector<TFileFilter> filters;
  // Without this check, blank text would split into one empty part and come back as a filter for
  // "*".
  if (Trim(text).empty()) return filters;
  const std::vector<std::string_view> parts = SplitAt(text, '|');
  // "Images|*.jpg; *.png|All" gives Images with *.jpg and *.png, then All with "*", because its
  // pattern part is missing.
  for (size_t i = 0; i < parts.size(); i += 2) {
    TFileFilter filter;
    filter.Description = std::string(Trim(parts[i]));
    if (i + 1 < parts.size())
      for (std::string_view pattern : SplitAt(parts[i + 1], ';'))
        if (!Trim(pattern).empty()) filter.Patterns.emplace_back(Trim(pattern));
    if (filter.Patterns.empty()) filter.Patterns.emplace_back("*");
    // An empty description shows the first pattern instead, so "|*.txt" gives a filter described
    // as "*.txt".
    if (filter.Description.empty()) filter.Description = filter.Patterns.front();
    filters.push_back(std::move(filter));
  }
  return filters;
}

std::string QtFilterText(std::string_view text) {
  std::string out;
  // With the filters above, the result is "Images (*.jpg *.png);;All (*)".
  for (const TFileFilter& filter : ParseFilters(text)) {
    if (!out.empty()) out += ";;";
    out += filter.Description + " (";
    for (size_t i = 0; i < filter.Patterns.size(); ++i)
      out += (i ? " " : "") + filter.Patterns[i];
    out += ")";
  }
  return out;
}

std::optional<std::string> AdditionalParameter(std::string_view text, std::string_view name) {
  size_t start = 0;
  // The <= runs once more after the last separator, so the final pair is read even when it is
  // empty. The first pair whose trimmed name matches exactly wins: "a=1;UIDPIScaling=144" gives
  // "144" for UIDPIScaling. Pairs without "=" are skipped, as are the empty segments between "\r"
  // and "\n".
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n;", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view pair = text.substr(start, end - start);
    const size_t eq = pair.find('=');
    if (eq != std::string_view::npos && Trim(pair.substr(0, eq)) == name)
      return std::string(Trim(pair.substr(eq + 1)));
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace common
