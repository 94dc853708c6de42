// The EXIF orientation of a picture file, for the preview's "orient by EXIF" path.
#pragma once

#include <string>

namespace core {

// The orientation tag (274) of the file's main Exif directory, or 0 when the file has no Exif
// data, no such tag, or cannot be read. JPEG, TIFF and PSD files are read.
int ReadExifOrientation(const std::string& file_name);

}  // namespace core
