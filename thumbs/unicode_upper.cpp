#include "thumbs/unicode_upper.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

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

// Decodes one well-formed UTF-8 sequence at `pos`; false (and `pos` unchanged) when the bytes there
// do not form one: overlong forms, surrogates and values above U+10FFFF are rejected.
bool DecodeWellFormed(std::string_view s, size_t& pos, char32_t& cp) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  size_t length;
  char32_t value;
  char32_t minimum;
  if (b0 < 0x80) {
    cp = b0;
    ++pos;
    return true;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, value = b0 & 0x1F, minimum = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, value = b0 & 0x0F, minimum = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, value = b0 & 0x07, minimum = 0x10000;
  } else {
    return false;
  }
  if (s.size() - pos < length) return false;
  for (size_t i = 1; i < length; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return false;
    value = (value << 6) | (b & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  cp = value;
  pos += length;
  return true;
}

void Append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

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
      if (u != 0) Append(out, u);
    return;
  }
  // The last run starting at or before cp.
  const auto next =
      std::upper_bound(std::begin(kUpperRuns), std::end(kUpperRuns), cp,
                       [](char32_t value, const UpperRun& run) { return value < run.first; });
  if (next != std::begin(kUpperRuns)) {
    const UpperRun& run = *std::prev(next);
    const char32_t distance = cp - run.first;
    if (distance % run.stride == 0 && distance / run.stride < run.count) {
      Append(out, static_cast<char32_t>(static_cast<int64_t>(cp) + run.offset));
      return;
    }
  }
  Append(out, cp);
}

}  // namespace

std::string UpperCaseFull(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t cp;
    if (DecodeWellFormed(utf8, pos, cp)) {
      AppendUpper(out, cp);
    } else {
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
