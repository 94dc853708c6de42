#include "exif/metadata_block.h"

#include <cstdint>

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
  const uint16_t magic = LoadWord(data.data() + 2, TEndianness::SmallEndian);
  return magic == 42 || magic == 0x2A00;
}

bool HasXMPHeader(std::string_view data) {
  if (data.size() <= 19) return false;
  if (StartsWith(data, kXMPSignature)) data.remove_prefix(kXMPSignature.size());
  return StartsWith(data, kXPacketStart);
}

bool HasIPTCHeader(std::string_view data) {
  if (data.size() < 5) return false;
  const auto* b = reinterpret_cast<const uint8_t*>(data.data());
  if (b[0] != 0x1C || b[1] < 1 || b[1] > 9) return false;
  const uint16_t size = LoadWord(b + 3, TEndianness::BigEndian);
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
