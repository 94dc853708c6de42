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
// More than 19 bytes; an optional XMP signature; then "<?xpacket ".
bool HasXMPHeader(std::string_view data);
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
