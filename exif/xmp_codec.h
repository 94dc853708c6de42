// Reading and writing the XML form of an XMP packet (private to the XMP code).
#pragma once

#include <string>
#include <string_view>

namespace exif {

class TXMPPacket;

struct XMPCodec {
  // Parses `data` (signature already skipped) into `packet`, replacing its content; false when
  // the text is not a usable XMP packet, in which case the packet is untouched.
  static bool Parse(TXMPPacket& packet, std::string_view data);
  // Appends the packet's tree laid out anew.
  static void Write(const TXMPPacket& packet, std::string& out);
  // An XML name without a colon: what a prefix or a structure field needs to be written.
  static bool IsFieldName(std::string_view name);

  class Reader;
  class Writer;
};

}  // namespace exif
