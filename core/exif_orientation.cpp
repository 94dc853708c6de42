/*
 * Passes the request to the exif library's main-directory orientation reader.
 */
#include "core/exif_orientation.h"

#include "exif/exif_data.h"

namespace core {

int ReadExifOrientation(const std::string& file_name) {
  return exif::ReadMainOrientation(file_name);
}

}  // namespace core
