// A JPEG picture held as its file bytes, without decoding (the Exif thumbnail), with its size
// read from the frame header on demand.
#pragma once

#include <functional>
#include <string>

#include "exif/stream.h"

namespace exif {

class TJPEGImage : public IStreamPersistEx {
 public:
  TJPEGImage() = default;
  TJPEGImage(const TJPEGImage&) = delete;
  TJPEGImage& operator=(const TJPEGImage&) = delete;

  // Takes the bytes from the position up to and including the first EOI. Nothing happens when
  // there are none and the image is already empty; otherwise the change event fires.
  void LoadFromStream(TStream& stream) override;
  // The stored bytes; an empty image writes FF D8 FF D9.
  void SaveToStream(TStream& stream) override;
  bool Empty() const override { return bytes_.empty(); }
  bool GetEmpty() const { return Empty(); }

  // Takes what `source` saves; nullptr clears the image. Fires the change event.
  void Assign(IStreamPersist* source);
  void Assign(const TJPEGImage& source);
  void SetBytes(std::string bytes);
  const std::string& Bytes() const { return bytes_; }

  // From the first frame header (C0 to C3, C5 to C7) with more than 6 data bytes; 0 when there
  // is none or the bytes are damaged.
  int GetWidth() const;
  int GetHeight() const;

  std::function<void()> OnChange;

 private:
  void Changed();
  void ReadSize() const;

  std::string bytes_;
  mutable bool size_known_ = false;
  mutable int width_ = 0;
  mutable int height_ = 0;
};

}  // namespace exif
