// Holds a data object's updates for a scope: its changes are reported once, when the scope ends,
// however it ends.
#pragma once

#include <utility>

#include "exif/exif_data.h"

namespace exif {

class TExifUpdateScope {
 public:
  explicit TExifUpdateScope(TCustomExifData& data) : data_(&data) { data.BeginUpdate(); }
  // Leaving on a failure: the change is still reported, but the failure in flight is the one
  // that goes on, not a change handler's.
  ~TExifUpdateScope() {
    if (data_ == nullptr) return;
    try {
      data_->EndUpdate();
    } catch (...) {
    }
  }
  TExifUpdateScope(const TExifUpdateScope&) = delete;
  TExifUpdateScope& operator=(const TExifUpdateScope&) = delete;

  // Ends the update at once; what the change handler throws reaches the caller.
  void End() {
    if (TCustomExifData* data = std::exchange(data_, nullptr)) data->EndUpdate();
  }

 private:
  TCustomExifData* data_;
};

}  // namespace exif
