// A block of metadata bytes as found in a file (a JPEG segment, a TIFF tag, a Photoshop resource)
// and the byte tests that tell Exif, XMP and IPTC data apart.
#pragma once

#include <string>
#include <string_view>

#include "exif/stream.h"

namespace exif {

// "Exif" 00 00, the prefix of the Exif block in a JPEG APP1 segment.
inline constexpr std::string_view kExifSignature{"Exif\0\0", 6};
// The XMP namespace URI and a zero byte, the prefix of the XMP packet in a JPEG APP1 segment.
inline constexpr std::string_view kXMPSignature{"http://ns.adobe.com/xap/1.0/\0", 29};
inline constexpr std::string_view kXPacketStart{"<?xpacket ", 10};

// More than 7 bytes; an optional "Exif" 00 00 prefix; then "II" or "MM" and 42 in either order.
bool HasExifHeader(std::string_view data);
// XMP data: more than 19 bytes that either start with the XMP signature (whatever follows: a
// packet without its "<?xpacket" wrapper, or in UTF-16, is still the file's XMP), or whose text,
// in any encoding XMPTextAsUtf8 reads, starts (after blanks) with the packet wrapper, an
// x:xmpmeta or x:xapmeta element, or an rdf:RDF element.
bool HasXMPHeader(std::string_view data);

// The text of an XMP packet (without the XMP signature) as UTF-8. UTF-16 and UTF-32 are told by
// a byte-order mark or, without one, by the zero bytes around the first character (the way XMP
// allows the wrapper to be found in any encoding); anything else is taken as UTF-8, without a
// byte-order mark. `converted` tells whether the bytes were transcoded. Unpaired surrogates and
// characters beyond U+10FFFF become U+FFFD.
std::string XMPTextAsUtf8(std::string_view data, bool* converted = nullptr);
// An IPTC-IIM dataset header at the start: 1C, record 1 to 9, dataset number, and a size that
// is either a plain 15-bit value or announces an extended size whose bytes are present.
bool HasIPTCHeader(std::string_view data);

class IMetadataBlock {
 public:
  virtual ~IMetadataBlock() = default;

  // The block's data; frozen for blocks read from a file.
  virtual TDataStream& Data() = 0;
  virtual const TDataStream& Data() const = 0;
  std::string_view Bytes() const { return Data().View(); }

  // Tests on the data; with `check_container` the kind of container (segment marker, tag ID,
  // resource type) must fit too.
  virtual bool IsExifBlock(bool check_container = true) const = 0;
  virtual bool IsIPTCBlock(bool check_container = true) const = 0;
  virtual bool IsXMPBlock(bool check_container = true) const = 0;
};

// A block that owns its data. With no container of its own it is judged by its bytes.
class TMetadataBlock : public IMetadataBlock {
 public:
  TMetadataBlock() { data_.SetDisableChanges(true); }
  explicit TMetadataBlock(std::string data) : data_(std::move(data), true) {}

  TDataStream& Data() override { return data_; }
  const TDataStream& Data() const override { return data_; }

  bool IsExifBlock(bool check_container = true) const override;
  bool IsIPTCBlock(bool check_container = true) const override;
  bool IsXMPBlock(bool check_container = true) const override;

 protected:
  TDataStream data_;
};

}  // namespace exif
