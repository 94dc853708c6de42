// Hostile bytes as a JPEG head: the segment walker, the metadata tests, the raw JPEG container
// and ReplaceJPEGMetadata (with new blocks, and with the file's own); the end-of-data check; the
// blocks that travel into re-encoded outputs (read from any container) and their insertion; XMP
// text decoding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "exif/carried_blocks.h"
#include "exif/jpeg_image.h"
#include "exif/jpeg_segments.h"
#include "imageio/jpeg_end.h"

using namespace exif;

namespace {

using Segments = std::vector<std::pair<int, std::string>>;

// Every segment a walk of the whole stream finds, up to a damaged one.
Segments Walk(TStream& stream, const std::function<bool(const TFoundJPEGSegment&)>& wanted) {
  Segments found;
  stream.SetPosition(0);
  try {
    TJPEGHeaderParser walker(stream, TJPEGMarkers::All());
    while (walker.MoveNext())
      if (wanted(*walker.Current()))
        found.emplace_back(walker.Current()->MarkerNum(), walker.Current()->Bytes());
  } catch (const std::runtime_error&) {
  }
  return found;
}

bool Any(const TFoundJPEGSegment&) {
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TUserMemoryStream in(data, static_cast<int64_t>(size));
  try {
    TJPEGHeaderParser walker(in, TJPEGMarkers::All());
    while (walker.MoveNext()) {
      const TFoundJPEGSegment& segment = *walker.Current();
      segment.IsExifBlock();
      segment.IsXMPBlock();
      segment.IsIPTCBlock();
      if (segment.Offset() < 0 ||
          segment.Offset() + segment.TotalSize() > static_cast<int64_t>(size))
        __builtin_trap();
    }
  } catch (const std::runtime_error&) {
  }
  in.SetPosition(0);
  if (JPEGDataSize(in) > static_cast<int64_t>(size)) __builtin_trap();
  TJPEGImage image;
  try {
    image.LoadFromStream(in);
    image.GetWidth();
    image.GetHeight();
  } catch (const std::runtime_error&) {
  }

  // With no sources every segment goes back as it was: only the order may change, and fill
  // bytes before a moved segment go.
  try {
    in.SetPosition(0);
    TMemoryStream out;
    ReplaceJPEGMetadata(in, out, nullptr, nullptr);
    if (out.Size() > static_cast<int64_t>(size)) __builtin_trap();
    Segments before = Walk(in, Any);
    Segments after = Walk(out, Any);
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    if (before != after) __builtin_trap();
  } catch (const std::runtime_error&) {
  }
  try {
    in.SetPosition(0);
    TMemoryStream out;
    TBytesPersist exif(std::string("II\x2A\0\x08\0\0\0\0\0\0\0\0\0", 14));
    TBytesPersist xmp("<?xpacket begin=\"\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>");
    ReplaceJPEGMetadata(in, out, &exif, &xmp);
    out.SetPosition(0);
    TJPEGHeaderParser walker(out, {jmAPP1});
    if (!walker.MoveNext() || !walker.Current()->IsExifBlock()) __builtin_trap();
  } catch (const std::runtime_error&) {
  }

  in.SetPosition(0);
  const TCarriedBlocks carried = ReadCarriedBlocks(in);
  if (!carried.ICCProfile.empty() && !IsCarriableICCProfile(carried.ICCProfile)) __builtin_trap();
  try {
    in.SetPosition(0);
    TMemoryStream out;
    InsertCarriedBlocks(in, out, carried);
    // What was read goes back in: reading the result gives the same blocks.
    out.SetPosition(0);
    const TCarriedBlocks again = ReadCarriedBlocks(out);
    if (again.ICCProfile != carried.ICCProfile) __builtin_trap();
    // Every other segment is left as it was, in its order.
    const auto untouched = [&](const TFoundJPEGSegment& segment) {
      return !(segment.MarkerNum() == jmAPP2 && !carried.ICCProfile.empty() &&
               segment.Bytes().starts_with(kICCProfileSignature)) &&
             !(segment.MarkerNum() == jmAPP13 && !carried.PhotoshopSegments.empty() &&
               (segment.Bytes().starts_with(kPhotoshopSignature) ||
                segment.Bytes().starts_with(kAdobePhotoshop25Signature)));
    };
    if (Walk(in, untouched) != Walk(out, untouched)) __builtin_trap();
  } catch (const std::runtime_error&) {
  }
  XMPTextAsUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
  // The end-of-data check the batch makes before copying a JPEG, read in small pieces.
  struct Piece {
    const uint8_t* data;
    size_t left;
  } piece{data, size};
  imageio::CheckJpegEnd(
      [](void* context, uint8_t* buffer, size_t wanted) {
        auto* p = static_cast<Piece*>(context);
        const size_t n = wanted < p->left ? (wanted < 5 ? wanted : 5) : p->left;
        for (size_t i = 0; i < n; ++i)
          buffer[i] = p->data[i];
        p->data += n;
        p->left -= n;
        return n;
      },
      &piece);
  return 0;
}
