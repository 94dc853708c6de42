/*
 * Converts text between UTF-8, UTF-16 (as units, or as bytes in either order) and Windows-1252.
 * DecodeUtf8 is the lenient decoder that the UTF-8 reading functions here use: it turns each bad
 * sequence into U+FFFD and moves on by one byte. AppendUtf8 is the matching encoder that the
 * UTF-16 and Windows-1252 readers build their output with. DecodeUtf8Strict validates instead of
 * repairing, and the UTF-16 byte functions pack bytes into units before reusing the unit
 * converters.
 */
#include "common/text.h"

#include <array>

namespace common {

// The caller keeps pos below s.size(). The lead byte picks the sequence length and the smallest
// code point that length may carry, so an overlong form such as C0 80 fails the range check at the
// end.
char32_t DecodeUtf8(std::string_view s, size_t& pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  int extra;
  char32_t cp;
  char32_t min;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07, min = 0x10000;
  } else {
    // A stray continuation byte (80..BF) or F8..FF: only this one byte is skipped.
    ++pos;
    return 0xFFFD;
  }
  // Every continuation byte must lie inside s: with E2 82 as the last two bytes, pos + 2 equals
  // the size, and the result is U+FFFD.
  if (pos + extra >= s.size()) {
    ++pos;
    return 0xFFFD;
  }
  for (int k = 1; k <= extra; ++k) {
    const unsigned char c = byte(pos + k);
    if ((c & 0xC0) != 0x80) {
      // Moving on by a single byte lets the next call decode the byte that broke the sequence as
      // the start of a new one.
      ++pos;
      return 0xFFFD;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  // The whole sequence is consumed even when the value is rejected just below.
  pos += extra + 1;
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  return cp;
}

bool DecodeUtf8Strict(std::string_view s, size_t& pos, char32_t& cp) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  if (pos >= s.size()) return false;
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
  // Too few bytes left fails before anything past the end is read.
  if (s.size() - pos < length) return false;
  for (size_t i = 1; i < length; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return false;
    value = (value << 6) | (b & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  // pos and cp change only after every check passed, which keeps pos unchanged on failure.
  cp = value;
  pos += length;
  return true;
}

void AppendUtf8(std::string& out, char32_t cp) {
  // Values out of range and surrogates are written as U+FFFD. For example, U+20AC becomes E2 82
  // AC.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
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

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t cp = DecodeUtf8(utf8, pos);
    // Code points above U+FFFF become a surrogate pair: U+1F600 gives D83D DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    char32_t unit = utf16[i];
    // A high surrogate counts only when a low one follows it. A lone surrogate of either kind
    // becomes U+FFFD, and the next unit is then read on its own.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      const char32_t cp = 0x10000 + ((unit - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      AppendUtf8(out, cp);
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      AppendUtf8(out, 0xFFFD);
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

namespace {
std::u16string BytesToUnits(std::string_view bytes, bool big_endian) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  // A last odd byte is dropped. In little-endian order, bytes 41 00 give unit 0x0041.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    units += static_cast<char16_t>(big_endian ? (a << 8) | b : (b << 8) | a);
  }
  return units;
}
}  // namespace

std::string Utf16LeBytesToUtf8(std::string_view bytes) {
  return Utf16ToUtf8(BytesToUnits(bytes, false));
}

std::string Utf16BeBytesToUtf8(std::string_view bytes) {
  return Utf16ToUtf8(BytesToUnits(bytes, true));
}

std::string Utf8ToUtf16LeBytes(std::string_view utf8) {
  const std::u16string units = Utf8ToUtf16(utf8);
  std::string bytes;
  bytes.reserve(units.size() * 2);
  for (char16_t u : units) {
    // Low byte first, as UTF-16LE requires.
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  }
  return bytes;
}

namespace {
// Code points of Windows-1252 bytes 0x80..0x9F.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
}  // namespace

std::string Cp1252ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    // Bytes 0x80..0x9F go through the table; every other byte is the code point of the same value.
    if (b >= 0x80 && b <= 0x9F)
      AppendUtf8(out, kCp1252High[b - 0x80]);
    else
      AppendUtf8(out, b);
  }
  return out;
}

std::string Utf8ToCp1252(std::string_view utf8, bool* lossless) {
  std::string out;
  out.reserve(utf8.size());
  bool ok = true;
  size_t pos = 0;
  while (pos < utf8.size()) {
    const char32_t cp = DecodeUtf8(utf8, pos);
    // Code points below 0x80 and from 0xA0 to 0xFF map to the byte of the same value. Code points
    // 0x80..0x9F and everything above 0xFF are searched for in the table.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
      out += static_cast<char>(cp);
      continue;
    }
    bool found = false;
    for (size_t k = 0; k < kCp1252High.size(); ++k) {
      if (kCp1252High[k] == cp) {
        out += static_cast<char>(0x80 + k);
        found = true;
        break;
      }
    }
    if (!found) {
      // U+FFFD from invalid UTF-8 also ends up here, so bad input clears lossless too.
      out += '?';
      ok = false;
    }
  }
  if (lossless) *lossless = ok;
  return out;
}

// Invalid sequences count as U+FFFD, so with a limit below that they make the result false. Empty
// text gives true.
bool AllCodePointsAtMost(std::string_view utf8, char32_t max_code_point) {
  size_t pos = 0;
  while (pos < utf8.size())
    if (DecodeUtf8(utf8, pos) > max_code_point) return false;
  return true;
}

}  // namespace common
