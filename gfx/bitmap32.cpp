/*
 * Pixel storage and lifetime for Bitmap32. Copies duplicate the pixels into storage sized by
 * SetSize, and moves hand the buffer over through Swap. SetSize replaces the buffer only when the
 * new pixel count exceeds the capacity already held. Swap exchanges all four fields together, so
 * capacity_ always describes the buffer that data_ holds.
 */
#include "gfx/bitmap32.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace gfx {

// The members start at their defaults (no buffer, capacity 0), so the assignment's SetSize
// allocates fresh storage.
Bitmap32::Bitmap32(const Bitmap32& other) {
  *this = other;
}

Bitmap32& Bitmap32::operator=(const Bitmap32& other) {
  if (this == &other) return *this;
  // The existing buffer is reused when it is large enough. A source with a zero side empties this
  // bitmap, and the copy is then skipped.
  SetSize(other.width_, other.height_);
  if (!Empty()) std::memcpy(data_.get(), other.data_.get(), PixelCount() * sizeof(Color32));
  return *this;
}

Bitmap32::Bitmap32(Bitmap32&& other) noexcept {
  Swap(other);
}

Bitmap32& Bitmap32::operator=(Bitmap32&& other) noexcept {
  if (this != &other) {
    // The other bitmap's contents go into a temporary and are then swapped in. This bitmap's old
    // buffer ends up in `taken` and is freed when `taken` goes out of scope, and `other` is left
    // in the default empty state.
    Bitmap32 taken;
    taken.Swap(other);
    Swap(taken);
  }
  return *this;
}

void Bitmap32::SetSize(int width, int height) {
  if (width <= 0 || height <= 0) {
    width_ = height_ = 0;
    return;
  }
  // The product is taken in size_t so it cannot overflow int: 50000 × 50000 is 2.5e9.
  const size_t needed = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (needed > capacity_) {
    // The old buffer is freed before the new one is allocated, so both are never held at once.
    // Zeroing capacity_ keeps it matching data_ if the allocation throws.
    data_.reset();
    capacity_ = 0;
    // The pixels are left uninitialised, which gives the unspecified contents the header promises.
    data_ = std::make_unique_for_overwrite<Color32[]>(needed);
    capacity_ = needed;
  }
  width_ = width;
  height_ = height;
}

void Bitmap32::Reset(bool release_memory) {
  width_ = height_ = 0;
  if (release_memory) {
    data_.reset();
    capacity_ = 0;
  }
}

void Bitmap32::Clear(Color32 color) {
  if (!Empty()) std::fill_n(data_.get(), PixelCount(), color);
}

void Bitmap32::Swap(Bitmap32& other) noexcept {
  std::swap(data_, other.data_);
  std::swap(capacity_, other.capacity_);
  std::swap(width_, other.width_);
  std::swap(height_, other.height_);
}

}  // namespace gfx
