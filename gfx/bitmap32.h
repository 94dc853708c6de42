// A 32-bit picture: pixels as 0xAARRGGBB values (bytes blue, green, red, alpha in memory),
// rows top-down without padding, straight (not premultiplied) alpha.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace gfx {

using Color32 = uint32_t;

constexpr Color32 MakeColor32(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  return (Color32{a} << 24) | (Color32{r} << 16) | (Color32{g} << 8) | Color32{b};
}
constexpr uint8_t AlphaOf(Color32 c) {
  return static_cast<uint8_t>(c >> 24);
}
constexpr uint8_t RedOf(Color32 c) {
  return static_cast<uint8_t>(c >> 16);
}
constexpr uint8_t GreenOf(Color32 c) {
  return static_cast<uint8_t>(c >> 8);
}
constexpr uint8_t BlueOf(Color32 c) {
  return static_cast<uint8_t>(c);
}

class Bitmap32 {
 public:
  Bitmap32() = default;
  Bitmap32(int width, int height) { SetSize(width, height); }

  Bitmap32(const Bitmap32& other);
  Bitmap32& operator=(const Bitmap32& other);
  Bitmap32(Bitmap32&& other) noexcept;
  Bitmap32& operator=(Bitmap32&& other) noexcept;
  ~Bitmap32() = default;

  int Width() const { return width_; }
  int Height() const { return height_; }
  bool Empty() const { return width_ <= 0 || height_ <= 0; }
  size_t PixelCount() const { return static_cast<size_t>(width_) * static_cast<size_t>(height_); }

  // Resizes; the old contents are lost and the new ones unspecified. Storage is kept when it is
  // large enough, so a bitmap reused across pictures does not fault in fresh pages each time.
  // A non-positive side gives an empty bitmap. Throws std::bad_alloc when memory runs out.
  void SetSize(int width, int height);

  // Empties the bitmap; with `release_memory` also frees its storage.
  void Reset(bool release_memory = false);

  void Clear(Color32 color);

  Color32* Bits() { return data_.get(); }
  const Color32* Bits() const { return data_.get(); }
  Color32* Row(int y) { return data_.get() + static_cast<size_t>(y) * static_cast<size_t>(width_); }
  const Color32* Row(int y) const {
    return data_.get() + static_cast<size_t>(y) * static_cast<size_t>(width_);
  }
  Color32& Pixel(int x, int y) { return Row(y)[x]; }
  Color32 Pixel(int x, int y) const { return Row(y)[x]; }

  size_t CapacityPixels() const { return capacity_; }
  void Swap(Bitmap32& other) noexcept;

 private:
  std::unique_ptr<Color32[]> data_;
  size_t capacity_ = 0;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace gfx
