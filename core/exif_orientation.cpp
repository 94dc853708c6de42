#include "core/exif_orientation.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "exif/jpeg_segments.h"
#include "exif/metadata_block.h"
#include "exif/stream.h"
#include "exif/tiff.h"

namespace core {

namespace {

constexpr uint16_t kTagOrientation = 274;

int OrientationOfTiff(exif::TStream& stream) {
  const auto parser = exif::TTiffParser::Create(stream);
  auto directories = parser->GetEnumerator();
  if (!directories.MoveNext()) return 0;
  const exif::ITiffTag* tag = directories.Current()->FindTag(kTagOrientation);
  if (!tag || tag->ID() != kTagOrientation || tag->DataType() != exif::tdShort ||
      tag->ElementCount() < 1 || tag->DataBytes().size() < 2)
    return 0;
  uint16_t value = 0;
  std::memcpy(&value, tag->DataBytes().data(), sizeof value);  // host order already
  return value;
}

}  // namespace

int ReadExifOrientation(const std::string& file_name) {
  try {
    exif::TFileStream file(file_name, exif::TFileMode::fmOpenRead);
    if (exif::CheckJPEGStart(file)) {
      exif::TJPEGHeaderParser segments(file, exif::TJPEGMarkers{exif::jmAPP1});
      while (segments.MoveNext()) {
        const auto& segment = segments.Current();
        if (!segment->IsExifBlock()) continue;
        exif::TMemoryStream block(
            std::string(segment->Bytes().substr(exif::kExifSignature.size())));
        return OrientationOfTiff(block);
      }
      return 0;
    }
    return OrientationOfTiff(file);
  } catch (...) {
    // Unreadable or damaged metadata simply means no orientation.
    return 0;
  }
}

}  // namespace core
