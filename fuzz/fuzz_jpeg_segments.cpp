// Hostile bytes as a JPEG head: the segment walker, the metadata tests, the raw JPEG container
// and ReplaceJPEGMetadata (with new blocks, and with the file's own); the end-of-data check; the
// blocks that travel into re-encoded outputs (read from any container) and their insertion; XMP
// text decoding.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "exif/carried_blocks.h"
#include "exif/jpeg_image.h"
#include "exif/jpeg_segments.h"
#include "imageio/jpeg_end.h"

using namespace exif;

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

  // With no sources every segment goes back as it was: only the order may change.
  try {
    in.SetPosition(0);
    TMemoryStream out;
    ReplaceJPEGMetadata(in, out, nullptr, nullptr);
    if (out.Size() != static_cast<int64_t>(size)) __builtin_trap();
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
