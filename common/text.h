// Text encodings met in image metadata and settings files. Strings are UTF-8 everywhere inside
// the program; these convert at the edges. Invalid input never throws: bad UTF-8 sequences and
// unpaired surrogates become U+FFFD.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace common {

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// UTF-16 held as bytes in a given byte order (no byte-order mark handling).
std::string Utf16LeBytesToUtf8(std::string_view bytes);
std::string Utf16BeBytesToUtf8(std::string_view bytes);
std::string Utf8ToUtf16LeBytes(std::string_view utf8);

// Windows-1252, the code page of Exif ASCII texts. Bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D map to
// the C1 control characters of the same value, as Windows does.
std::string Cp1252ToUtf8(std::string_view bytes);

// Converts to Windows-1252; characters without a mapping become '?', and `lossless` (when given)
// reports whether every character had one.
std::string Utf8ToCp1252(std::string_view utf8, bool* lossless = nullptr);

// True when every code point of the UTF-8 text is at most `max_code_point`.
bool AllCodePointsAtMost(std::string_view utf8, char32_t max_code_point);

// Decodes one code point starting at `pos`, advancing it; U+FFFD for an invalid sequence.
char32_t DecodeUtf8(std::string_view utf8, size_t& pos);
// Decodes one well-formed sequence at `pos`, advancing it; false (and `pos` unchanged) when the
// bytes there do not form one: overlong forms, surrogates and values above U+10FFFF included.
bool DecodeUtf8Strict(std::string_view utf8, size_t& pos, char32_t& code_point);
void AppendUtf8(std::string& out, char32_t code_point);

}  // namespace common
