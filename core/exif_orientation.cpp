#include "core/exif_orientation.h"

#include "exif/exif_data.h"

namespace core {

int ReadExifOrientation(const std::string& file_name) {
  try {
    exif::TExifData data;
    if (!data.LoadFromGraphic(file_name) || data.Empty()) return 0;
    return data.Orientation();
  } catch (...) {
    // Unreadable or damaged metadata simply means no orientation.
    return 0;
  }
}

}  // namespace core
