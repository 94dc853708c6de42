// Keeps FreeImage loaded for a scope: a command's run, a window's lifetime.
#pragma once

#include <string>

#include "imageio/freeimage_loader.h"

namespace imageio {

class FreeImageGuard {
 public:
  FreeImageGuard() : loaded_(LoadFreeImage(&error_)) {}
  ~FreeImageGuard() {
    if (loaded_) UnloadFreeImage();
  }
  FreeImageGuard(const FreeImageGuard&) = delete;
  FreeImageGuard& operator=(const FreeImageGuard&) = delete;

  // False when the library could not be loaded; error() then says why.
  bool Loaded() const { return loaded_; }
  const std::string& error() const { return error_; }

 private:
  std::string error_;
  bool loaded_;
};

}  // namespace imageio
