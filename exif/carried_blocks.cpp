/*
 * Collects the ICC colour profile and Photoshop resource segments from a JPEG, PNG, PSD or TIFF
 * source so they can be carried into a JPEG written from it, and splices them into that JPEG.
 * ReadCarriedBlocks detects the format by its signature, hands the stream to one reader, restores
 * the stream position and drops what cannot be carried. ICCProfileSegments splits a profile into
 * numbered APP2 payloads. InsertCarriedBlocks copies the target JPEG, replacing its own ICC and
 * Photoshop segments with the carried ones. Damage in a source ends reading quietly, and whatever
 * was fully read is kept.
 */
#include "exif/carried_blocks.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <map>
#include <optional>
#include <utility>

#include "exif/jpeg_segments.h"
#include "exif/psd.h"
#include "exif/tiff.h"
#include "exif/update.h"

namespace exif {

namespace {

constexpr uint16_t kTagIPTCData = 33723;
// Far beyond any real profile (they run to a few hundred kilobytes); bounds what a hostile
// compressed profile may inflate to.
constexpr size_t kMaxProfileSize = 16u << 20;
constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1A\n", 8};

uint32_t BigEndian32(const char* p) {
  const auto* b = reinterpret_cast<const uint8_t*>(p);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

bool IsPhotoshopSegment(std::string_view data) {
  return data.starts_with(kPhotoshopSignature) || data.starts_with(kAdobePhotoshop25Signature);
}

// ---- JPEG ----

void ReadFromJPEG(TStream& stream, TCarriedBlocks& blocks) {
  // A std::map keeps the pieces sorted by number, so they join in order however the file arranges
  // them.
  std::map<int, std::string> pieces;  // by piece number
  int count = 0;
  bool pieces_sound = true;
  TJPEGHeaderParser walker(stream, {jmAPP2, jmAPP13});
  try {
    while (walker.MoveNext()) {
      const TFoundJPEGSegment& segment = *walker.Current();
      const std::string_view data = segment.Bytes();
      if (segment.MarkerNum() == jmAPP13) {
        if (IsPhotoshopSegment(data)) blocks.PhotoshopSegments.emplace_back(data);
        continue;
      }
      // The two bytes after the signature are this piece's number and the total count.
      if (!data.starts_with(kICCProfileSignature) || data.size() < kICCProfileSignature.size() + 2)
        continue;
      const int number = static_cast<uint8_t>(data[12]);
      const int total = static_cast<uint8_t>(data[13]);
      // Piece 0, a number above the total, a total that disagrees with earlier pieces, or a
      // repeated number each spoil the whole profile.
      if (number == 0 || number > total || (count != 0 && total != count) ||
          pieces.count(number) != 0) {
        pieces_sound = false;
        continue;
      }
      count = total;
      pieces.emplace(number, std::string(data.substr(14)));
    }
  } catch (const std::exception&) {
    // A segment cut short ends the head; what came before it still counts.
  }
  // A missing piece drops the profile. For example, pieces 1/3 and 3/3 give count 3 but only two
  // pieces, so nothing is kept.
  if (!pieces_sound || count == 0 || static_cast<int>(pieces.size()) != count) return;
  std::string profile;
  for (const auto& [number, piece] : pieces)
    profile += piece;
  blocks.ICCProfile = std::move(profile);
}

// ---- PNG ----

std::optional<std::string> Inflate(std::string_view compressed) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  std::string out;
  std::array<unsigned char, 16384> buffer;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  z.avail_in = static_cast<uInt>(compressed.size());
  int result = Z_OK;
  // Each round inflates into the fixed buffer and appends what was produced, until the stream ends
  // or an error occurs.
  while (result == Z_OK) {
    z.next_out = buffer.data();
    z.avail_out = static_cast<uInt>(buffer.size());
    result = inflate(&z, Z_NO_FLUSH);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - z.avail_out);
    // Passing the cap is turned into an error so that the result is discarded.
    if (out.size() > kMaxProfileSize) result = Z_DATA_ERROR;
  }
  inflateEnd(&z);
  // Compressed data that is cut short stops without Z_STREAM_END and is rejected as well.
  if (result != Z_STREAM_END) return std::nullopt;
  return out;
}

void ReadFromPNG(TStream& stream, TCarriedBlocks& blocks) {
  // Moves past the 8-byte signature to the first chunk header.
  stream.Seek(static_cast<int64_t>(kPngSignature.size()), TSeekOrigin::soCurrent);
  char head[8];
  while (stream.Read(head, 8) == 8) {
    const uint32_t length = BigEndian32(head);
    const std::string_view type(head + 4, 4);
    // Reading stops at image data or the end chunk, and at a length that no valid chunk can have.
    if (type == "IDAT" || type == "IEND" || length > 0x7FFFFFFFu) return;
    if (type != "iCCP") {
      // The extra 4 bytes skip the chunk's CRC.
      stream.Seek(static_cast<int64_t>(length) + 4, TSeekOrigin::soCurrent);
      continue;
    }
    const std::string data = stream.ReadBytes(length);
    // Name (1 to 79 bytes), a zero byte, compression method 0, zlib data.
    const size_t zero = data.find('\0');
    // The name must be 1 to 79 bytes, and the byte after its terminator, the compression method,
    // must be 0.
    if (zero == std::string::npos || zero == 0 || zero > 79 || zero + 2 > data.size() ||
        data[zero + 1] != '\0')
      return;
    if (std::optional<std::string> profile = Inflate(std::string_view(data).substr(zero + 2)))
      blocks.ICCProfile = std::move(*profile);
    // Only the first iCCP chunk is considered, whether or not it inflated.
    return;
  }
}

// ---- TIFF and PSD ----

std::string PhotoshopSegmentOf(std::string iptc) {
  // The raw IPTC data is wrapped as the Photoshop signature followed by one IPTC resource block,
  // the same shape as a JPEG APP13 payload.
  TMemoryStream data;
  data.WriteBytes(kPhotoshopSignature);
  TAdobeBlock(kAdobeBlockSignature, kAdobeIPTCBlockID, "", std::move(iptc)).WriteTo(data);
  return data.TakeBytes();
}

void ReadFromTIFF(TStream& stream, TCarriedBlocks& blocks) {
  auto parser = TTiffParser::Create(stream);
  TTiffParserEnumerator chain = parser->GetEnumerator();
  // Only the first directory is read.
  if (!chain.MoveNext()) return;
  const std::shared_ptr<TFoundTiffDirectory> main = chain.Current();
  const auto raw = [&](uint16_t id) {
    const TTiffTagInfo* entry = main->LookupTagInfo(id);
    if (entry == nullptr || !entry->IsWellFormed()) return std::string();
    return parser->ReadRawBytes(entry->DataOffset, entry->DataSize());
  };
  blocks.ICCProfile = raw(kTagICCProfile);
  std::string iptc = raw(kTagIPTCData);
  if (HasIPTCHeader(iptc)) blocks.PhotoshopSegments.push_back(PhotoshopSegmentOf(std::move(iptc)));
}

void ReadFromPSD(TStream& stream, TCarriedBlocks& blocks) {
  TAdobeResBlockParser parser(stream);
  while (parser.MoveNext()) {
    const TAdobeBlock& block = *parser.Current();
    // The first ICC resource wins, and only the first IPTC resource with a valid header becomes a
    // segment.
    if (block.TypeID() == kAdobeICCBlockID && blocks.ICCProfile.empty()) {
      blocks.ICCProfile = std::string(block.Bytes());
    } else if (block.TypeID() == kAdobeIPTCBlockID && blocks.PhotoshopSegments.empty() &&
               HasIPTCHeader(block.Bytes())) {
      blocks.PhotoshopSegments.push_back(PhotoshopSegmentOf(std::string(block.Bytes())));
    }
  }
}

}  // namespace

bool IsCarriableICCProfile(std::string_view profile) {
  // The size stored in the first four bytes must equal the actual length, "acsp" must be at offset
  // 36, and the colour space at offset 16 must be RGB.
  return profile.size() >= 132 && profile.size() <= kMaxProfileSize &&
         BigEndian32(profile.data()) == profile.size() && profile.substr(36, 4) == "acsp" &&
         profile.substr(16, 4) == "RGB ";
}

TCarriedBlocks ReadCarriedBlocks(TStream& stream) {
  TCarriedBlocks blocks;
  const int64_t start = stream.Position();
  try {
    TEndianness order;
    if (CheckJPEGStart(stream)) {
      ReadFromJPEG(stream, blocks);
    } else if (MatchBytes(stream, kPngSignature, true)) {
      ReadFromPNG(stream, blocks);
    } else if (HasPSDSignature(stream)) {
      ReadFromPSD(stream, blocks);
    } else if (CheckTiffHeader(stream, order)) {
      ReadFromTIFF(stream, blocks);
    }
  } catch (const std::exception&) {
    // Whatever was complete before the damage still travels.
  }
  // The position is restored even after damage, so the caller can read the stream again from where
  // it started.
  stream.SetPosition(start);
  if (!IsCarriableICCProfile(blocks.ICCProfile)) blocks.ICCProfile.clear();
  // A segment holds at most 65,533 bytes; a bigger resource cannot go into a JPEG whole.
  std::erase_if(blocks.PhotoshopSegments, [](const std::string& segment) {
    return static_cast<int64_t>(segment.size()) > kMaxSegmentDataSize;
  });
  return blocks;
}

TCarriedBlocks ReadCarriedBlocks(const std::string& file_name) {
  try {
    TFileStream stream(file_name, TFileMode::fmOpenRead);
    return ReadCarriedBlocks(stream);
  } catch (const std::exception&) {
    // A file that cannot be opened or read gives empty blocks.
    return {};
  }
}

std::vector<std::string> ICCProfileSegments(std::string_view profile) {
  // Rounds up, so a profile 2.5 segments long takes 3. An empty profile gives 0, and more than 255
  // segments cannot be numbered in one byte; both give no segments.
  const size_t count = (profile.size() + kICCBytesPerSegment - 1) / kICCBytesPerSegment;
  if (count == 0 || count > 255) return {};
  std::vector<std::string> segments;
  for (size_t i = 0; i < count; ++i) {
    std::string data(kICCProfileSignature);
    data += static_cast<char>(i + 1);
    data += static_cast<char>(count);
    data += profile.substr(i * kICCBytesPerSegment, kICCBytesPerSegment);
    segments.push_back(std::move(data));
  }
  return segments;
}

void InsertCarriedBlocks(TStream& in, TStream& out, const TCarriedBlocks& blocks) {
  if (!CheckJPEGStart(in)) throw EInvalidJPEGHeader();
  const int64_t start = in.Position();
  const std::vector<std::string> icc = ICCProfileSegments(blocks.ICCProfile);

  std::vector<std::pair<int64_t, int64_t>> dropped;  // offset and total size, in stream order
  int64_t insert_at = -1;
  int64_t head_end = start + 2;
  {
    TJPEGMarkers markers = TJPEGMarkers::All();
    markers.Exclude(jmEOI);
    TJPEGHeaderParser walker(in, markers);
    while (walker.MoveNext()) {
      const TFoundJPEGSegment& segment = *walker.Current();
      const TJPEGMarker marker = segment.MarkerNum();
      // The insertion point is the first segment other than APP0 and APP1, so the carried segments
      // follow those.
      if (insert_at < 0 && marker != jmAPP0 && marker != jmAPP1) insert_at = segment.Offset();
      head_end = segment.Offset() + segment.TotalSize();
      // An existing ICC or Photoshop segment is dropped only when there is a carried replacement
      // of that kind.
      if ((marker == jmAPP2 && !icc.empty() && segment.Bytes().starts_with(kICCProfileSignature)) ||
          (marker == jmAPP13 && !blocks.PhotoshopSegments.empty() &&
           IsPhotoshopSegment(segment.Bytes())))
        dropped.emplace_back(segment.Start(), segment.End() - segment.Start());
      // Nothing after the start of scan is examined; the rest is copied unchanged.
      if (marker == jmSOS) break;
    }
  }
  // Without such a segment, the carried segments go after the last header segment.
  if (insert_at < 0) insert_at = head_end;

  int64_t copied_to = start;
  // Copies from copied_to up to end, stepping over dropped ranges. Because dropped is in stream
  // order, one pass works, and a second call continues where the first stopped.
  const auto copy_up_to = [&](int64_t end) {
    for (const auto& [offset, size] : dropped) {
      if (offset >= end || offset + size <= copied_to) continue;
      if (offset > copied_to) {
        in.SetPosition(copied_to);
        out.CopyFrom(in, offset - copied_to);
      }
      copied_to = offset + size;
    }
    if (end > copied_to) {
      in.SetPosition(copied_to);
      out.CopyFrom(in, end - copied_to);
      copied_to = end;
    }
  };
  copy_up_to(insert_at);
  for (const std::string& segment : icc)
    EmitSegment(out, jmAPP2, segment);
  for (const std::string& segment : blocks.PhotoshopSegments)
    EmitSegment(out, jmAPP13, segment);
  copy_up_to(in.Size());
  // Truncates out, so nothing it held beyond the new end remains.
  out.SetSize(out.Position());
}

void InsertCarriedBlocksIntoJPEGFile(const std::string& file_name, const TCarriedBlocks& blocks) {
  // With nothing to carry, the file is left untouched.
  if (blocks.Empty()) return;
  UpdateGraphicFile(file_name, [&](TStream& stream) -> TSaveGraphicMethod {
    // A file that does not start as a JPEG gets an empty save method.
    if (!CheckJPEGStart(stream)) return {};
    return [&](TStream& source, TStream& target) { InsertCarriedBlocks(source, target, blocks); };
  });
}

}  // namespace exif
