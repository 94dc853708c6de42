/*
 * Tells Exif, IPTC and XMP data apart by their first bytes, and converts XMP text in UTF-16 or
 * UTF-32 to UTF-8. HasXMPHeader and XMPTextAsUtf8 both use DetectEncoding and then Decode, so a
 * packet is recognised and read under the same rules. The TMetadataBlock tests ignore their
 * container flag and look only at the block's bytes.
 */
#include "exif/metadata_block.h"

#include <cstdint>

#include "common/text.h"

namespace exif {

namespace {

bool StartsWith(std::string_view data, std::string_view prefix) {
  return data.substr(0, prefix.size()) == prefix;
}

}  // namespace

bool HasExifHeader(std::string_view data) {
  if (data.size() <= 7) return false;
  if (StartsWith(data, kExifSignature)) data.remove_prefix(kExifSignature.size());
  if (data.size() < 4) return false;
  if (!(StartsWith(data, "II") || StartsWith(data, "MM"))) return false;
  // Reading the word little-endian gives 42 for "II" files and 0x2A00 for "MM" files, so either
  // value passes whichever byte-order mark comes first.
  const uint16_t magic = LoadWord(data.data() + 2, TEndianness::SmallEndian);
  return magic == 42 || magic == 0x2A00;
}

namespace {

enum class TextEncoding { Utf8, Utf16LE, Utf16BE, Utf32LE, Utf32BE };

TextEncoding DetectEncoding(std::string_view data, size_t& bom_size) {
  // Bytes past the end read as 1, not 0, so data too short to hold a zero byte is never taken for
  // UTF-16 or UTF-32.
  const auto byte = [&](size_t i) { return i < data.size() ? static_cast<uint8_t>(data[i]) : 1; };
  bom_size = 0;
  if (StartsWith(data, "\xEF\xBB\xBF")) {
    bom_size = 3;
    return TextEncoding::Utf8;
  }
  // The UTF-32 marks are tested before the UTF-16 ones because FF FE 00 00 also starts with the
  // UTF-16LE mark FF FE.
  if (StartsWith(data, std::string_view("\0\0\xFE\xFF", 4))) {
    bom_size = 4;
    return TextEncoding::Utf32BE;
  }
  if (StartsWith(data, std::string_view("\xFF\xFE\0\0", 4))) {
    bom_size = 4;
    return TextEncoding::Utf32LE;
  }
  if (StartsWith(data, "\xFE\xFF")) {
    bom_size = 2;
    return TextEncoding::Utf16BE;
  }
  if (StartsWith(data, "\xFF\xFE")) {
    bom_size = 2;
    return TextEncoding::Utf16LE;
  }
  // No mark: the first character ('<' or a blank) is ASCII, so its zero bytes give the form.
  if (byte(0) == 0 && byte(1) == 0 && byte(2) == 0 && byte(3) != 0) return TextEncoding::Utf32BE;
  // For example, "<" followed by three zero bytes is UTF-32LE, and "<" followed by one zero byte
  // is UTF-16LE.
  if (byte(0) != 0 && byte(1) == 0 && byte(2) == 0 && byte(3) == 0) return TextEncoding::Utf32LE;
  if (byte(0) == 0 && byte(1) != 0) return TextEncoding::Utf16BE;
  if (byte(0) != 0 && byte(1) == 0) return TextEncoding::Utf16LE;
  return TextEncoding::Utf8;
}

// Up to `max_chars` characters of `data` (after its byte-order mark) as UTF-8.
std::string Decode(std::string_view data, TextEncoding encoding, size_t max_chars) {
  std::string out;
  const auto* b = reinterpret_cast<const uint8_t*>(data.data());
  const size_t n = data.size();
  size_t chars = 0;
  switch (encoding) {
    case TextEncoding::Utf8:
      return std::string(data.substr(0, max_chars));
    case TextEncoding::Utf16LE:
    case TextEncoding::Utf16BE: {
      const bool le = encoding == TextEncoding::Utf16LE;
      const auto unit = [&](size_t i) -> char32_t {
        return le ? b[i] | (b[i + 1] << 8) : (b[i] << 8) | b[i + 1];
      };
      for (size_t i = 0; i + 1 < n && chars < max_chars; i += 2, ++chars) {
        char32_t c = unit(i);
        // A high surrogate joins the next unit only when a full unit follows it. For example, D83D
        // followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < n) {
          const char32_t low = unit(i + 2);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
          }
        }
        // This catches a high surrogate without a low one, and a low surrogate on its own.
        if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
        common::AppendUtf8(out, c);
      }
      return out;
    }
    case TextEncoding::Utf32LE:
    case TextEncoding::Utf32BE: {
      const bool le = encoding == TextEncoding::Utf32LE;
      for (size_t i = 0; i + 3 < n && chars < max_chars; i += 4, ++chars) {
        char32_t c = le ? b[i] | (b[i + 1] << 8) | (b[i + 2] << 16) | (char32_t{b[i + 3]} << 24)
                        : (char32_t{b[i]} << 24) | (b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3];
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        common::AppendUtf8(out, c);
      }
      return out;
    }
  }
  return out;
}

}  // namespace

std::string XMPTextAsUtf8(std::string_view data, bool* converted) {
  size_t bom = 0;
  const TextEncoding encoding = DetectEncoding(data, bom);
  if (converted != nullptr) *converted = encoding != TextEncoding::Utf8;
  // Passing the data's byte count as the character limit lets every character through, since no
  // character takes less than one byte.
  return Decode(data.substr(bom), encoding, data.size());
}

bool HasXMPHeader(std::string_view data) {
  if (data.size() <= 19) return false;
  if (StartsWith(data, kXMPSignature)) return true;
  size_t bom = 0;
  const TextEncoding encoding = DetectEncoding(data, bom);
  // Only the first 64 characters are decoded, which covers the leading blanks and the opening tag
  // that the tests below look for.
  const std::string text = Decode(data.substr(bom), encoding, 64);
  std::string_view rest = text;
  while (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t' || rest[0] == '\r' || rest[0] == '\n'))
    rest.remove_prefix(1);
  return StartsWith(rest, kXPacketStart) || StartsWith(rest, "<x:xmpmeta") ||
         StartsWith(rest, "<x:xapmeta") || StartsWith(rest, "<rdf:RDF");
}

bool HasIPTCHeader(std::string_view data) {
  if (data.size() < 5) return false;
  const auto* b = reinterpret_cast<const uint8_t*>(data.data());
  // The dataset number at byte 2 is not tested.
  if (b[0] != 0x1C || b[1] < 1 || b[1] > 9) return false;
  const uint16_t size = LoadWord(b + 3, TEndianness::BigEndian);
  // With the top bit clear, the word is the dataset size itself, and no more bytes are needed.
  if ((size & 0x8000) == 0) return true;
  // Extended sizes: the signed forms -4, -2 and -1, and the IPTC-IIM form 0x8000 | n, both
  // announce n bytes of size that follow.
  size_t extra = 0;
  switch (static_cast<int16_t>(size)) {
    case -4:
      extra = 4;
      break;
    case -2:
      extra = 2;
      break;
    case -1:
      extra = 1;
      break;
    default:
      if (size == 0x8004 || size == 0x8002 || size == 0x8001)
        extra = size & 0x7FFF;
      else
        return false;
  }
  // For example, a size word of 0x8002 needs 5 + 2 = 7 bytes.
  return data.size() >= 5 + extra;
}

bool TMetadataBlock::IsExifBlock(bool) const {
  return HasExifHeader(Bytes());
}

bool TMetadataBlock::IsIPTCBlock(bool) const {
  return HasIPTCHeader(Bytes());
}

bool TMetadataBlock::IsXMPBlock(bool) const {
  return HasXMPHeader(Bytes());
}

}  // namespace exif
