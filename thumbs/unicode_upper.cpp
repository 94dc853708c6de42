/*
 * Upper-cases UTF-8 by decoding each well-formed code point and mapping it through generated
 * tables. ASCII takes a fast path; other code points are looked up first in a sorted list of
 * special entries, each with up to three upper-case code points. After that come sorted runs of
 * evenly spaced code points sharing one offset, and anything unmatched is kept as is.
 */
#include "thumbs/unicode_upper.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "common/text.h"

namespace thumbs {

namespace {

struct UpperRun {
  char32_t first;
  uint16_t count;
  uint8_t stride;
  int32_t offset;
};

struct UpperSpecial {
  char32_t code_point;
  char32_t upper[3];
};

#include "thumbs/unicode_upper_table.inc"

void AppendUpper(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp >= 'a' && cp <= 'z' ? cp - 32 : cp);
    return;
  }
  const auto special = std::lower_bound(
      std::begin(kUpperSpecials), std::end(kUpperSpecials), cp,
      [](const UpperSpecial& entry, char32_t value) { return entry.code_point < value; });
  if (special != std::end(kUpperSpecials) && special->code_point == cp) {
    for (char32_t u : special->upper)
      if (u != 0) common::AppendUtf8(out, u);
    return;
  }
  // The last run starting at or before cp.
  const auto next =
      std::upper_bound(std::begin(kUpperRuns), std::end(kUpperRuns), cp,
                       [](char32_t value, const UpperRun& run) { return value < run.first; });
  if (next != std::begin(kUpperRuns)) {
    const UpperRun& run = *std::prev(next);
    const char32_t distance = cp - run.first;
    // A run covers first, first + stride, and so on, for count entries. For example, first 100,
    // stride 2 and count 3 maps 100, 102 and 104 by the offset, but not 103 or 106.
    if (distance % run.stride == 0 && distance / run.stride < run.count) {
      common::AppendUtf8(out, static_cast<char32_t>(static_cast<int64_t>(cp) + run.offset));
      return;
    }
  }
  common::AppendUtf8(out, cp);
}

}  // namespace

std::string UpperCaseFull(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t cp;
    if (common::DecodeUtf8Strict(utf8, pos, cp)) {
      AppendUpper(out, cp);
    } else {
      // Only the bad byte is copied, and decoding resumes at the next byte.
      out += utf8[pos];
      ++pos;
    }
  }
  return out;
}

const char* UpperCaseUnicodeVersion() {
  return kUnicodeVersion;
}

}  // namespace thumbs
