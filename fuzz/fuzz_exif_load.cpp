// Hostile bytes for the Exif loader: JPEG, TIFF and PSD parsing, the directories, the maker
// note, the thumbnail and the lazy XMP packet, then every typed property and the information
// rows. Only the errors the loader documents may escape; anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "exif/exceptions.h"
#include "exif/exif_data.h"
#include "exif/exif_info_rows.h"
#include "exif/xmp.h"

namespace {

size_t sink = 0;

void Touch(const std::string& text) {
  sink += text.size();
}

// Enumerations of different types, each taken as its number.
template <typename... Values>
void Add(Values... values) {
  ((sink += static_cast<size_t>(values)), ...);
}

void ReadTags(const exif::TExifSection& section) {
  for (const exif::TExifTag& tag : section) {
    // The text of a large block is a plain hex dump; reading the small ones keeps the runs fast.
    if (tag.DataSize() <= 4096) Touch(tag.AsString());
    if (tag.ElementCount() > 0) Touch(tag.GetElementAsString(tag.ElementCount() - 1));
    uint16_t word = 0;
    uint32_t long_word = 0;
    sink += tag.ReadWord(0, word) + tag.ReadLongWord(0, long_word) + tag.ReadFraction(0).Numerator;
  }
}

void ReadProperties(exif::TExifData& data) {
  Touch(data.CameraMake());
  Touch(data.CameraModel());
  Touch(data.Software());
  Touch(data.ImageDescription());
  Touch(data.Copyright());
  Touch(data.Author());
  Touch(data.Comments());
  Touch(data.Keywords());
  Touch(data.Subject());
  Touch(data.Title());
  Touch(data.ImageUniqueID());
  Touch(data.RelatedSoundFile());
  Touch(data.SpectralSensitivity());
  Touch(data.InteropTypeName());
  Touch(data.GPSSatellites());
  Touch(data.GPSMapDatum());
  Touch(data.GPSDateStamp());
  Touch(data.ExifVersion().AsString());
  Touch(data.FlashPixVersion().AsString());
  Touch(data.InteropVersion().AsString());
  Touch(data.GPSVersion().AsString());
  Touch(data.ISOSpeedRatings().AsString());
  sink += data.DateTime().Millisecond() + data.DateTimeOriginal().Day() +
          data.DateTimeDigitized().Month() + data.GPSDateTimeUTC().Hour();
  sink += static_cast<size_t>(data.DateTime().ToDays() > 0);
  sink += data.Orientation() + data.ThumbnailOrientation() + data.Resolution().Unit() +
          data.ThumbnailResolution().X().Numerator + data.FocalPlaneResolution().Y().Denominator;
  sink += data.ExifImageWidth().Value + data.ExifImageHeight().Value +
          data.FocalLengthIn35mmFilm().Value + static_cast<uint32_t>(data.OffsetSchema().Value);
  sink += static_cast<size_t>(data.ShutterSpeedInMSecs() > 1) + data.SubjectLocation().X;
  sink += data.Flash().Present() + data.Flash().Mode() + data.Flash().StrobeLight() +
          data.Flash().StrobeEnergy().Numerator;
  sink += data.ApertureValue().Numerator + data.BrightnessValue().Numerator +
          data.ExposureBiasValue().Denominator + data.GPSAltitude().Numerator;
  Add(data.ColorSpace(), data.Contrast(), data.Saturation(), data.Sharpness(), data.ExposureMode(),
      data.ExposureProgram(), data.GainControl(), data.LightSource(), data.MeteringMode(),
      data.Rendering(), data.SceneCaptureType(), data.SensingMethod(), data.SubjectDistanceRange(),
      data.WhiteBalanceMode(), data.GPSDifferential());
  Add(data.FileSource(), data.SceneType(), data.GPSAltitudeRef(), data.GPSStatus(),
      data.GPSMeasureMode(), data.GPSSpeedRef(), data.GPSDestDistanceRef(), data.GPSTrackRef(),
      data.GPSImgDirectionRef(), data.GPSDestBearingRef());
  sink += static_cast<size_t>(data.GPSLatitude().MissingOrInvalid()) +
          static_cast<size_t>(data.GPSDestLongitude().Direction());
  if (data.HasThumbnail()) sink += data.Thumbnail().GetWidth() + data.Thumbnail().Bytes().size();
  for (exif::TExifSectionKind kind : exif::kExifSectionKinds)
    ReadTags(data.Section(kind));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  exif::TUserMemoryStream stream(bytes, static_cast<int64_t>(size));
  exif::TExifData data;
  try {
    data.LoadFromGraphic(stream);
  } catch (const exif::EVantorExifException&) {
  } catch (const exif::EStreamError&) {
  }
  // Whatever was loaded before an error stays, and must read.
  ReadProperties(data);
  for (const auto& row : exif::ExifStandardValueRows(data))
    Touch(row.Value);
  try {
    ReadTags(data.GetSection(exif::esMakerNote));
    sink += data.MakerNote().HeaderSize();
  } catch (const exif::EInvalidMakerNoteFormat&) {
  }
  try {
    sink += data.UserRating();
  } catch (const exif::EInvalidXMPPacket&) {
  }
  data.SetEnsureEnumsInRange(false);
  Add(data.Orientation(), data.Contrast(), data.MeteringMode(), data.ColorSpace());
  return 0;
}
