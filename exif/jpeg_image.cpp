/*
 * Keeps a JPEG as raw bytes. Every setter goes through Changed, which drops the cached size and
 * fires OnChange. GetWidth and GetHeight refill that cache through ReadSize, which walks the frame
 * headers with TJPEGHeaderParser.
 */
#include "exif/jpeg_image.h"

#include "exif/jpeg_segments.h"

namespace exif {

void TJPEGImage::LoadFromStream(TStream& stream) {
  const int64_t size = JPEGDataSize(stream);
  if (size == 0 && bytes_.empty()) return;
  // JPEGDataSize restores the position, so the read starts where the image does.
  bytes_ = stream.ReadBytes(size);
  Changed();
}

void TJPEGImage::SaveToStream(TStream& stream) {
  if (bytes_.empty())
    stream.WriteBytes(std::string_view("\xFF\xD8\xFF\xD9", 4));
  else
    stream.WriteBytes(bytes_);
}

void TJPEGImage::Assign(IStreamPersist* source) {
  if (source == nullptr)
    bytes_.clear();
  else
    bytes_ = SaveToBytes(*source);
  Changed();
}

void TJPEGImage::Assign(const TJPEGImage& source) {
  bytes_ = source.bytes_;
  Changed();
}

void TJPEGImage::SetBytes(std::string bytes) {
  bytes_ = std::move(bytes);
  Changed();
}

void TJPEGImage::Changed() {
  size_known_ = false;
  width_ = 0;
  height_ = 0;
  if (OnChange) OnChange();
}

void TJPEGImage::ReadSize() const {
  if (size_known_) return;
  // This is set before parsing, so an empty or failed parse stays cached as 0 by 0 instead of
  // being retried.
  size_known_ = true;
  width_ = 0;
  height_ = 0;
  if (bytes_.empty()) return;
  try {
    TUserMemoryStream stream(bytes_);
    TJPEGHeaderParser walker(stream, TJPEGMarkers::SOFs());
    while (walker.MoveNext()) {
      const std::string_view data = walker.Current()->Bytes();
      if (data.size() <= 6) continue;
      // Frame header data: a precision byte, then height and width as big-endian words.
      height_ = LoadWord(data.data() + 1, TEndianness::BigEndian);
      width_ = LoadWord(data.data() + 3, TEndianness::BigEndian);
      return;
    }
  } catch (const std::exception&) {
    // Damaged bytes have no size.
  }
}

int TJPEGImage::GetWidth() const {
  ReadSize();
  return width_;
}

int TJPEGImage::GetHeight() const {
  ReadSize();
  return height_;
}

}  // namespace exif
