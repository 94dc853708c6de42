// The marker segments at the head of a JPEG stream: walking them, recognising the Exif, XMP and
// Photoshop (IPTC) segments, writing segments, and rewriting a JPEG with new Exif and XMP
// segments while every other byte is copied unchanged.
#pragma once

#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "exif/metadata_block.h"
#include "exif/psd.h"
#include "exif/stream.h"

namespace exif {

using TJPEGMarker = uint8_t;

inline constexpr TJPEGMarker jmSOF0 = 0xC0;
inline constexpr TJPEGMarker jmDHT = 0xC4;
inline constexpr TJPEGMarker jmSOI = 0xD8;
inline constexpr TJPEGMarker jmEOI = 0xD9;
inline constexpr TJPEGMarker jmSOS = 0xDA;
inline constexpr TJPEGMarker jmDQT = 0xDB;
inline constexpr TJPEGMarker jmAPP0 = 0xE0;
inline constexpr TJPEGMarker jmAPP1 = 0xE1;
inline constexpr TJPEGMarker jmAPP2 = 0xE2;
inline constexpr TJPEGMarker jmAPP13 = 0xED;
inline constexpr TJPEGMarker jmAPP14 = 0xEE;
inline constexpr TJPEGMarker jmCOM = 0xFE;

// Markers without a length field: 00, 01 and D0 to D9.
constexpr bool IsStandaloneMarker(TJPEGMarker marker) {
  return marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9);
}

// A set of marker bytes.
class TJPEGMarkers {
 public:
  TJPEGMarkers() = default;
  TJPEGMarkers(std::initializer_list<TJPEGMarker> markers) {
    for (auto m : markers)
      bits_.set(m);
  }
  static TJPEGMarkers All() {
    TJPEGMarkers set;
    set.bits_.set();
    return set;
  }
  // The frame headers that give the image size: C0 to C3 and C5 to C7.
  static TJPEGMarkers SOFs() { return {0xC0, 0xC1, 0xC2, 0xC3, 0xC5, 0xC6, 0xC7}; }
  bool Contains(TJPEGMarker marker) const { return bits_.test(marker); }
  void Include(TJPEGMarker marker) { bits_.set(marker); }
  void Exclude(TJPEGMarker marker) { bits_.reset(marker); }

 private:
  std::bitset<256> bits_;
};

inline constexpr std::string_view kPhotoshopSignature{"Photoshop 3.0\0", 14};
inline constexpr std::string_view kAdobePhotoshop25Signature{"Adobe_Photoshop2.5:", 19};

// APP13 data with a Photoshop signature, at least 20 bytes, and an IPTC block (type 1028) whose
// data starts with an IPTC dataset header.
bool IsIPTCSegmentData(std::string_view app13_data);

// A segment made in memory (IJPEGSegment). As a persist object it saves and loads its data.
class TUserJPEGSegment : public TMetadataBlock, public IStreamPersistEx {
 public:
  explicit TUserJPEGSegment(TJPEGMarker marker = jmAPP1, std::string data = std::string());

  TJPEGMarker MarkerNum() const { return marker_; }
  // Length of a Photoshop signature at the start of an APP13 segment's data, else 0.
  int AdobeHeaderSize() const { return adobe_header_size_; }
  void SetData(std::string data);

  // Exif and XMP need marker E1 and IPTC marker ED when the container is checked.
  bool IsExifBlock(bool check_container = true) const override;
  bool IsIPTCBlock(bool check_container = true) const override;
  bool IsXMPBlock(bool check_container = true) const override;

  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) override;
  bool Empty() const override { return Bytes().empty(); }

  // Writes the whole segment: FF, marker, length, data.
  void WriteTo(TStream& stream) const;

 private:
  TJPEGMarker marker_;
  int adobe_header_size_ = 0;
};

// A segment found in a stream (IFoundJPEGSegment).
class TFoundJPEGSegment : public TUserJPEGSegment {
 public:
  TFoundJPEGSegment(TJPEGMarker marker, std::string data, int64_t offset)
      : TFoundJPEGSegment(marker, std::move(data), offset, offset) {}
  TFoundJPEGSegment(TJPEGMarker marker, std::string data, int64_t offset, int64_t start)
      : TUserJPEGSegment(marker, std::move(data)), offset_(offset), start_(start) {}
  // Stream position of the FF byte right before the marker byte.
  int64_t Offset() const { return offset_; }
  // Stream position of the fill bytes (extra FFs) before the marker, Offset() when it has none.
  // A segment is cut out from here: fill bytes left behind would join whatever follows the
  // segment, and make a marker of bytes that were none.
  int64_t Start() const { return start_; }
  int64_t End() const { return offset_ + TotalSize(); }
  int64_t DataOffset() const { return offset_ + 4; }
  // 2 for a stand-alone marker, else data size + 4.
  int64_t TotalSize() const {
    return IsStandaloneMarker(MarkerNum()) ? 2 : static_cast<int64_t>(Bytes().size()) + 4;
  }

 private:
  int64_t offset_;
  int64_t start_;
};

using TFoundJPEGSegments = std::vector<std::shared_ptr<TFoundJPEGSegment>>;

// Walks the segments of a JPEG stream from its position and returns those with a wanted marker
// (IJPEGHeaderParser). The walk ends at EOI, or where no marker follows (the entropy-coded data
// after SOS); when EOI is wanted, the data after SOS is scanned for the first FF D9 and an EOI
// segment is returned for it.
class TJPEGHeaderParser {
 public:
  // Reads the SOI: EReadError when two bytes cannot be read, EInvalidJPEGHeader ("JPEG header is
  // not valid") when they are not FF D8. The stream must outlive the parser.
  TJPEGHeaderParser(TStream& stream, TJPEGMarkers markers);
  // The same, sharing ownership of the stream; it is released when the walk is over.
  TJPEGHeaderParser(std::shared_ptr<TStream> stream, TJPEGMarkers markers);

  // A wanted segment whose data is cut short raises EReadError, as does an unreadable length.
  bool MoveNext();
  const std::shared_ptr<TFoundJPEGSegment>& Current() const { return current_; }

 private:
  void Finish();

  std::shared_ptr<TStream> owned_stream_;
  TStream* stream_;
  TJPEGMarkers markers_;
  int64_t next_position_ = 0;
  TJPEGMarker last_marker_ = jmSOI;
  bool in_scan_data_ = false;
  bool done_ = false;
  std::shared_ptr<TFoundJPEGSegment> current_;
};

// All wanted segments in stream order.
TFoundJPEGSegments JPEGHeader(TStream& stream, TJPEGMarkers markers);

// True when the next two bytes are FF D8; the position never moves.
bool CheckJPEGStart(TStream& stream);

// Bytes from the position up to and including the first EOI marker (found by walking the
// segments and then scanning the entropy-coded data); the rest of the stream when there is none.
// The position is kept.
int64_t JPEGDataSize(TStream& stream);

// Largest data that fits one segment: the 16-bit length counts itself.
inline constexpr int64_t kMaxSegmentDataSize = 65533;

// Writes FF, marker, length + 2 (big-endian), data. Data longer than 65,533 bytes is refused
// with EVantorExifException ("Metadata segment too large") before anything is written.
void EmitSegment(TStream& stream, TJPEGMarker marker, std::string_view data);
// The same with `length` bytes taken from `data_source`'s position.
void EmitSegment(TStream& stream, TJPEGMarker marker, TStream& data_source, int64_t length);

// Writes an APP13 segment: "Photoshop 3.0" 00 and the blocks.
void WriteAdobeBlocksSegment(TStream& stream, const TAdobeBlocks& blocks);

// Copies the JPEG at `in`'s position to `out` with new Exif and XMP segments: SOI, every APP0
// segment, the Exif APP1, the XMP APP1, then everything else in input order. The first Exif and
// the first XMP APP1 of the input are replaced (a null source keeps the input's segment, an
// empty source removes it); other segments and the image data are copied byte for byte. The
// output is cut at its end. Raises EInvalidJPEGHeader when `in` is not a JPEG.
void ReplaceJPEGMetadata(TStream& in, TStream& out, IStreamPersistEx* exif_source,
                         IStreamPersistEx* xmp_source);

}  // namespace exif
