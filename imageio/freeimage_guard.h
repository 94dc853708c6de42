// Keeps FreeImage loaded for a scope: a command's run, a window's lifetime.
#pragma once

#include "imageio/freeimage_loader.h"

namespace imageio {

class FreeImageGuard {
 public:
  FreeImageGuard() : loaded_(LoadFreeImage()) {}
  ~FreeImageGuard() {
    if (loaded_) UnloadFreeImage();
  }
  FreeImageGuard(const FreeImageGuard&) = delete;
  FreeImageGuard& operator=(const FreeImageGuard&) = delete;

  // False when the library could not be loaded; LastImageIOError() then says why.
  bool Loaded() const { return loaded_; }

 private:
  bool loaded_;
};

}  // namespace imageio
