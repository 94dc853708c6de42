/*
 * Walks JPEG marker segments and rewrites metadata. TJPEGHeaderParser reads the SOI in its
 * constructor. Each MoveNext then reads one marker and its length, returns wanted segments with
 * their stream offsets, and skips the rest; after SOS it only scans for FF D9 with FindEOI.
 * JPEGHeader, JPEGDataSize and ReplaceJPEGMetadata are built on this walk, and EmitSegment writes
 * segments after SegmentHead checks that the 16-bit length fits.
 */
#include "exif/jpeg_segments.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace exif {

namespace {

constexpr std::string_view kSOI{"\xFF\xD8", 2};

bool StartsWith(std::string_view data, std::string_view prefix) {
  return data.substr(0, prefix.size()) == prefix;
}

// Returns the signature length so callers can skip it. It gives 0 when neither kPhotoshopSignature
// nor kAdobePhotoshop25Signature starts the data.
int PhotoshopHeaderSize(std::string_view data) {
  if (StartsWith(data, kPhotoshopSignature)) return static_cast<int>(kPhotoshopSignature.size());
  if (StartsWith(data, kAdobePhotoshop25Signature))
    return static_cast<int>(kAdobePhotoshop25Signature.size());
  return 0;
}

// Position of the first FF D9 pair from the stream's position, or -1; reads in large pieces.
int64_t FindEOI(TStream& stream) {
  const int64_t start = stream.Position();
  const int64_t size = stream.Size();
  // When Memory() gives a pointer, the search runs over it directly; otherwise the stream is read
  // in pieces below.
  if (const uint8_t* memory = stream.Memory()) {
    for (int64_t i = start; i + 1 < size;) {
      // FF is sought only up to size - 2, so p + 1 always lies inside the stream. An FF not
      // followed by D9 restarts the search at p + 1, so in FF FF D9 the second FF is still tried.
      const void* hit = std::memchr(memory + i, 0xFF, static_cast<size_t>(size - 1 - i));
      if (hit == nullptr) break;
      const int64_t p = static_cast<const uint8_t*>(hit) - memory;
      if (memory[p + 1] == jmEOI) return p;
      i = p + 1;
    }
    return -1;
  }
  constexpr int64_t kPiece = 256 * 1024;
  std::string buffer(static_cast<size_t>(kPiece), '\0');
  int64_t base = start;
  while (base < size) {
    stream.SetPosition(base);
    const int64_t got = stream.Read(buffer.data(), kPiece);
    // Fewer than two bytes cannot hold a pair.
    if (got < 2) break;
    const auto* bytes = reinterpret_cast<const uint8_t*>(buffer.data());
    for (int64_t i = 0; i + 1 < got;) {
      const void* hit = std::memchr(bytes + i, 0xFF, static_cast<size_t>(got - 1 - i));
      if (hit == nullptr) break;
      const int64_t p = static_cast<const uint8_t*>(hit) - bytes;
      if (bytes[p + 1] == jmEOI) return base + p;
      i = p + 1;
    }
    // The last byte is looked at again as the first of the next piece, so a pair across the
    // boundary is found.
    base += got - 1;
  }
  return -1;
}

}  // namespace

bool IsIPTCSegmentData(std::string_view app13_data) {
  if (app13_data.size() < 20) return false;
  const int header = PhotoshopHeaderSize(app13_data);
  if (header == 0) return false;
  // The resource blocks start right after the signature.
  TUserMemoryStream stream(app13_data.substr(static_cast<size_t>(header)));
  TAdobeResBlockEnumerator blocks(stream);
  while (blocks.MoveNext()) {
    const TAdobeBlock& block = *blocks.Current();
    if (block.TypeID() == kAdobeIPTCBlockID && HasIPTCHeader(block.Bytes())) return true;
  }
  return false;
}

// ---- Segments ----

TUserJPEGSegment::TUserJPEGSegment(TJPEGMarker marker, std::string data)
    : TMetadataBlock(std::move(data)), marker_(marker) {
  // Only APP13 data is checked for a signature; any other marker reports 0.
  adobe_header_size_ = marker_ == jmAPP13 ? PhotoshopHeaderSize(Bytes()) : 0;
}

void TUserJPEGSegment::SetData(std::string data) {
  data_.Reset(std::move(data));
  adobe_header_size_ = marker_ == jmAPP13 ? PhotoshopHeaderSize(Bytes()) : 0;
}

bool TUserJPEGSegment::IsExifBlock(bool check_container) const {
  return (!check_container || marker_ == jmAPP1) && HasExifHeader(Bytes());
}

bool TUserJPEGSegment::IsXMPBlock(bool check_container) const {
  return (!check_container || marker_ == jmAPP1) && HasXMPHeader(Bytes());
}

bool TUserJPEGSegment::IsIPTCBlock(bool check_container) const {
  return (!check_container || marker_ == jmAPP13) && IsIPTCSegmentData(Bytes());
}

void TUserJPEGSegment::LoadFromStream(TStream& stream) {
  // Takes every byte up to the stream's end as data; the marker stays as it was.
  SetData(stream.ReadBytes(stream.Remaining()));
}

void TUserJPEGSegment::SaveToStream(TStream& stream) {
  stream.WriteBytes(Bytes());
}

void TUserJPEGSegment::WriteTo(TStream& stream) const {
  EmitSegment(stream, marker_, Bytes());
}

// ---- Walking ----

TJPEGHeaderParser::TJPEGHeaderParser(TStream& stream, TJPEGMarkers markers)
    : stream_(&stream), markers_(markers) {
  uint8_t soi[2];
  if (stream.Read(soi, 2) != 2) throw EReadError();
  if (soi[0] != 0xFF || soi[1] != jmSOI) throw EInvalidJPEGHeader();
  // Each MoveNext seeks back to next_position_, so the stream may be moved between calls.
  next_position_ = stream.Position();
}

TJPEGHeaderParser::TJPEGHeaderParser(std::shared_ptr<TStream> stream, TJPEGMarkers markers)
    : TJPEGHeaderParser(*stream, markers) {
  owned_stream_ = std::move(stream);
}

void TJPEGHeaderParser::Finish() {
  done_ = true;
  owned_stream_.reset();
}

bool TJPEGHeaderParser::MoveNext() {
  // Current() is null after any false return.
  current_.reset();
  // Once EOI has been returned, the next call ends the walk.
  if (done_ || stream_ == nullptr || last_marker_ == jmEOI) {
    Finish();
    return false;
  }
  TStream& stream = *stream_;
  stream.SetPosition(next_position_);

  if (in_scan_data_) {
    // Entropy-coded data follows the SOS header: no more segments, only the EOI to look for.
    if (markers_.Contains(jmEOI)) {
      const int64_t eoi = FindEOI(stream);
      if (eoi >= 0) {
        current_ = std::make_shared<TFoundJPEGSegment>(jmEOI, std::string(), eoi);
        last_marker_ = jmEOI;
        // The next position is past the two marker bytes, and last_marker_ set to EOI makes the
        // following call finish.
        next_position_ = eoi + 2;
        stream.SetPosition(next_position_);
        return true;
      }
    }
    // When EOI is not wanted or not found, the stream is left at its end.
    stream.Seek(0, TSeekOrigin::soEnd);
    Finish();
    return false;
  }

  for (;;) {
    const int64_t start = stream.Position();
    uint8_t byte = 0;
    // Anything other than FF where a marker should start ends the walk without an error.
    if (stream.Read(&byte, 1) != 1 || byte != 0xFF) {
      Finish();
      return false;
    }
    // Example: bytes FF FF FF E1 at positions 10 to 13 give start 10 and marker_position 12, so
    // Offset() is 12 and Start() is 10.
    int64_t marker_position = stream.Position() - 1;
    for (;;) {
      if (stream.Read(&byte, 1) != 1) throw EReadError();
      if (byte != 0xFF) break;
      marker_position = stream.Position() - 1;  // a fill byte: the marker comes later
    }
    const TJPEGMarker marker = byte;
    int64_t data_size = 0;
    if (!IsStandaloneMarker(marker)) {
      uint16_t length = 0;
      if (!TryReadWord(stream, TEndianness::BigEndian, length)) throw EReadError();
      if (length < 2) {
        // A length that cannot count itself: nothing after it can be trusted.
        Finish();
        return false;
      }
      // Example: length 16 gives 14 data bytes, and TotalSize then reports 18 with the four header
      // bytes.
      data_size = length - 2;
    }
    last_marker_ = marker;
    if (markers_.Contains(marker)) {
      // A wanted segment cut short: no data, and a read error.
      std::string data = stream.ReadBytes(data_size);
      next_position_ = stream.Position();
      // A wanted SOS also switches to the scan, so the next call looks for EOI.
      if (marker == jmSOS) in_scan_data_ = true;
      current_ =
          std::make_shared<TFoundJPEGSegment>(marker, std::move(data), marker_position, start);
      return true;
    }
    if (marker == jmEOI) {
      Finish();
      return false;
    }
    // Unwanted segments are skipped by their length without reading their data.
    stream.Seek(data_size, TSeekOrigin::soCurrent);
    if (marker == jmSOS) {
      in_scan_data_ = true;
      next_position_ = stream.Position();
      // The recursion enters the scan branch at once, which either returns EOI or ends the walk.
      return MoveNext();
    }
  }
}

TFoundJPEGSegments JPEGHeader(TStream& stream, TJPEGMarkers markers) {
  TFoundJPEGSegments segments;
  TJPEGHeaderParser walker(stream, markers);
  while (walker.MoveNext())
    segments.push_back(walker.Current());
  return segments;
}

bool CheckJPEGStart(TStream& stream) {
  return MatchBytes(stream, kSOI, true);
}

int64_t JPEGDataSize(TStream& stream) {
  const int64_t start = stream.Position();
  int64_t size = stream.Remaining();
  try {
    TJPEGHeaderParser walker(stream, {jmEOI});
    // Offset() is the FF of EOI, so adding 2 includes the marker. Example: start 100 and EOI at
    // 5098 give 5000.
    if (walker.MoveNext()) size = walker.Current()->Offset() + 2 - start;
  } catch (const EStreamError&) {
  } catch (const EVantorExifException&) {
  }
  // Errors from a damaged or non-JPEG stream leave size at the remaining bytes. The walk has moved
  // the position, so it is restored in both cases.
  stream.SetPosition(start);
  return size;
}

// ---- Writing ----

namespace {

std::string SegmentHead(TJPEGMarker marker, int64_t length) {
  // length + 2 must fit the 16-bit field: 65533 + 2 = 65535.
  if (length > kMaxSegmentDataSize) throw EVantorExifException("Metadata segment too large");
  std::string head("\xFF\0\0\0", 4);
  head[1] = static_cast<char>(marker);
  StoreWord(&head[2], TEndianness::BigEndian, static_cast<uint16_t>(length + 2));
  return head;
}

}  // namespace

void EmitSegment(TStream& stream, TJPEGMarker marker, std::string_view data) {
  stream.WriteBytes(SegmentHead(marker, static_cast<int64_t>(data.size())));
  stream.WriteBytes(data);
}

void EmitSegment(TStream& stream, TJPEGMarker marker, TStream& data_source, int64_t length) {
  // A negative length writes an empty segment rather than a wrapped length word.
  length = std::max<int64_t>(length, 0);
  stream.WriteBytes(SegmentHead(marker, length));
  stream.CopyFrom(data_source, length);
}

void WriteAdobeBlocksSegment(TStream& stream, const TAdobeBlocks& blocks) {
  TMemoryStream data;
  data.WriteBytes(kPhotoshopSignature);
  // Each block writes its own bytes after the signature, and the whole body then passes the size
  // check in EmitSegment.
  for (const auto& block : blocks)
    block->WriteTo(data);
  EmitSegment(stream, jmAPP13, data.View());
}

namespace {

void WriteMetadataSegment(TStream& out, IStreamPersistEx& source, std::string_view signature) {
  // A segment object already holds its signature inside its data, so it is written as is under its
  // own marker. Any other source is put into APP1 after the given signature.
  if (auto* segment = dynamic_cast<TUserJPEGSegment*>(&source)) {
    segment->WriteTo(out);
    return;
  }
  TMemoryStream data;
  data.WriteBytes(signature);
  source.SaveToStream(data);
  EmitSegment(out, jmAPP1, data.View());
}

}  // namespace

void ReplaceJPEGMetadata(TStream& in, TStream& out, IStreamPersistEx* exif_source,
                         IStreamPersistEx* xmp_source) {
  // CheckJPEGStart leaves the position unchanged, so start is the position of the SOI.
  if (!CheckJPEGStart(in)) throw EInvalidJPEGHeader();
  const int64_t start = in.Position();
  out.WriteBytes(kSOI);

  std::vector<std::pair<int64_t, int64_t>> removed;  // offset and total size, in stream order
  std::shared_ptr<TFoundJPEGSegment> exif_segment;
  std::shared_ptr<TFoundJPEGSegment> xmp_segment;
  {
    TJPEGHeaderParser walker(in, {jmAPP0, jmAPP1});
    // APP0 segments are written out at once and recorded for removal. Only the first Exif and the
    // first XMP APP1 are recorded; later ones hit continue and are copied with the rest.
    while (walker.MoveNext()) {
      const auto& segment = walker.Current();
      if (segment->MarkerNum() == jmAPP0)
        segment->WriteTo(out);
      else if (!exif_segment && segment->IsExifBlock(true))
        exif_segment = segment;
      else if (!xmp_segment && segment->IsXMPBlock(true))
        xmp_segment = segment;
      else
        continue;
      removed.emplace_back(segment->Start(), segment->End() - segment->Start());
    }
  }

  // A null source falls back to the input's own segment, which WriteTo then rewrites unchanged. An
  // empty source writes nothing, so that segment disappears.
  IStreamPersistEx* exif = exif_source != nullptr ? exif_source : exif_segment.get();
  if (exif != nullptr && !exif->Empty()) WriteMetadataSegment(out, *exif, kExifSignature);
  IStreamPersistEx* xmp = xmp_source != nullptr ? xmp_source : xmp_segment.get();
  if (xmp != nullptr && !xmp->Empty()) WriteMetadataSegment(out, *xmp, kXMPSignature);

  // Copies the gaps between the removed ranges in one pass, since removed is in stream order.
  // Example: SOI at 0 with removed (2, 18) and (20, 500) copies no gap and resumes at 520.
  int64_t copied_to = start + 2;
  for (const auto& [offset, size] : removed) {
    if (offset > copied_to) {
      in.SetPosition(copied_to);
      out.CopyFrom(in, offset - copied_to);
    }
    copied_to = std::max(copied_to, offset + size);
  }
  if (in.Size() > copied_to) {
    in.SetPosition(copied_to);
    out.CopyFrom(in, in.Size() - copied_to);
  }
  // Cuts off whatever out held beyond the bytes just written.
  out.SetSize(out.Position());
}

}  // namespace exif
