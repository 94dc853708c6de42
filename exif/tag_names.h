// The usual names of Exif tags (as exiftool spells them), for output meant for scripts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exif/exif_data.h"

namespace exif {

// "DateTimeOriginal" for tag 36867 of the Exif section, "Exif_0x1234" for a tag without a usual
// name. The thumbnail section shares the main section's names.
std::string ExifTagName(TExifSectionKind section, uint16_t id);

struct TExifTagValue {
  std::string Name;
  // The tag's data as stored: text, numbers separated by ',', rationals as "n/d"; undefined
  // bytes as hexadecimal, or "(Binary data N bytes)" beyond 64 bytes.
  std::string Value;
};

// Every well-formed tag of the main, Exif, GPS and interoperability sections, in that order (the
// thumbnail's and the maker note's are left out), with the pointer tags and padding skipped.
std::vector<TExifTagValue> ExifTagValues(const TCustomExifData& data);

}  // namespace exif
