/*
 * Maps EXIF tag IDs to display names per section and lists a section's tags as name and value
 * pairs. Each section kind picks one table ordered by ID, searched by binary search; an ID in no
 * table gets a hexadecimal fallback name. ExifTagValues walks four sections of a TCustomExifData
 * in fixed order, drops malformed tags and a few IDs such as padding, and replaces long
 * undefined-type data with a size note.
 */
#include "exif/tag_names.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace exif {

namespace {

// One table entry: a tag ID and its name as a static string.
struct NamedTag {
  uint16_t id;
  const char* name;
};

// Sorted by ID.
constexpr NamedTag kMainNames[] = {
    {0x00fe, "SubfileType"},
    {0x0100, "ImageWidth"},
    {0x0101, "ImageHeight"},
    {0x0102, "BitsPerSample"},
    {0x0103, "Compression"},
    {0x0106, "PhotometricInterpretation"},
    {0x010d, "DocumentName"},
    {0x010e, "ImageDescription"},
    {0x010f, "Make"},
    {0x0110, "Model"},
    {0x0111, "StripOffsets"},
    {0x0112, "Orientation"},
    {0x0115, "SamplesPerPixel"},
    {0x0116, "RowsPerStrip"},
    {0x0117, "StripByteCounts"},
    {0x011a, "XResolution"},
    {0x011b, "YResolution"},
    {0x011c, "PlanarConfiguration"},
    {0x0128, "ResolutionUnit"},
    {0x012d, "TransferFunction"},
    {0x0131, "Software"},
    {0x0132, "ModifyDate"},
    {0x013b, "Artist"},
    {0x013c, "HostComputer"},
    {0x013d, "Predictor"},
    {0x013e, "WhitePoint"},
    {0x013f, "PrimaryChromaticities"},
    {0x0140, "ColorMap"},
    {0x0142, "TileWidth"},
    {0x0143, "TileLength"},
    {0x0144, "TileOffsets"},
    {0x0145, "TileByteCounts"},
    {0x0152, "ExtraSamples"},
    {0x0153, "SampleFormat"},
    {0x0201, "ThumbnailOffset"},
    {0x0202, "ThumbnailLength"},
    {0x0211, "YCbCrCoefficients"},
    {0x0212, "YCbCrSubSampling"},
    {0x0213, "YCbCrPositioning"},
    {0x0214, "ReferenceBlackWhite"},
    {0x02bc, "ApplicationNotes"},
    {0x4746, "Rating"},
    {0x4749, "RatingPercent"},
    {0x8298, "Copyright"},
    {0x83bb, "IPTC-NAA"},
    {0x8649, "PhotoshopSettings"},
    {0x8773, "ICC_Profile"},
    {0x9c9b, "XPTitle"},
    {0x9c9c, "XPComment"},
    {0x9c9d, "XPAuthor"},
    {0x9c9e, "XPKeywords"},
    {0x9c9f, "XPSubject"},
    {0xa480, "GDALMetadata"},
    {0xc4a5, "PrintIM"},
    {0xc612, "DNGVersion"},
};

// Like every table here it must stay in ascending ID order, because Find searches by binary search
// and an entry out of order could be missed.
constexpr NamedTag kDetailNames[] = {
    {0x829a, "ExposureTime"},
    {0x829d, "FNumber"},
    {0x8822, "ExposureProgram"},
    {0x8824, "SpectralSensitivity"},
    {0x8827, "ISO"},
    {0x8828, "Opto-ElectricConvFactor"},
    {0x8830, "SensitivityType"},
    {0x8831, "StandardOutputSensitivity"},
    {0x8832, "RecommendedExposureIndex"},
    {0x8833, "ISOSpeed"},
    {0x8834, "ISOSpeedLatitudeyyy"},
    {0x8835, "ISOSpeedLatitudezzz"},
    {0x9000, "ExifVersion"},
    {0x9003, "DateTimeOriginal"},
    {0x9004, "CreateDate"},
    {0x9010, "OffsetTime"},
    {0x9011, "OffsetTimeOriginal"},
    {0x9012, "OffsetTimeDigitized"},
    {0x9101, "ComponentsConfiguration"},
    {0x9102, "CompressedBitsPerPixel"},
    {0x9201, "ShutterSpeedValue"},
    {0x9202, "ApertureValue"},
    {0x9203, "BrightnessValue"},
    {0x9204, "ExposureCompensation"},
    {0x9205, "MaxApertureValue"},
    {0x9206, "SubjectDistance"},
    {0x9207, "MeteringMode"},
    {0x9208, "LightSource"},
    {0x9209, "Flash"},
    {0x920a, "FocalLength"},
    {0x9214, "SubjectArea"},
    {0x927c, "MakerNote"},
    {0x9286, "UserComment"},
    {0x9290, "SubSecTime"},
    {0x9291, "SubSecTimeOriginal"},
    {0x9292, "SubSecTimeDigitized"},
    {0x9400, "AmbientTemperature"},
    {0x9401, "Humidity"},
    {0x9402, "Pressure"},
    {0x9403, "WaterDepth"},
    {0x9404, "Acceleration"},
    {0x9405, "CameraElevationAngle"},
    {0xa000, "FlashpixVersion"},
    {0xa001, "ColorSpace"},
    {0xa002, "ExifImageWidth"},
    {0xa003, "ExifImageHeight"},
    {0xa004, "RelatedSoundFile"},
    {0xa20b, "FlashEnergy"},
    {0xa20c, "SpatialFrequencyResponse"},
    {0xa20e, "FocalPlaneXResolution"},
    {0xa20f, "FocalPlaneYResolution"},
    {0xa210, "FocalPlaneResolutionUnit"},
    {0xa214, "SubjectLocation"},
    {0xa215, "ExposureIndex"},
    {0xa217, "SensingMethod"},
    {0xa300, "FileSource"},
    {0xa301, "SceneType"},
    {0xa302, "CFAPattern"},
    {0xa401, "CustomRendered"},
    {0xa402, "ExposureMode"},
    {0xa403, "WhiteBalance"},
    {0xa404, "DigitalZoomRatio"},
    {0xa405, "FocalLengthIn35mmFormat"},
    {0xa406, "SceneCaptureType"},
    {0xa407, "GainControl"},
    {0xa408, "Contrast"},
    {0xa409, "Saturation"},
    {0xa40a, "Sharpness"},
    {0xa40b, "DeviceSettingDescription"},
    {0xa40c, "SubjectDistanceRange"},
    {0xa420, "ImageUniqueID"},
    {0xa430, "OwnerName"},
    {0xa431, "SerialNumber"},
    {0xa432, "LensInfo"},
    {0xa433, "LensMake"},
    {0xa434, "LensModel"},
    {0xa435, "LensSerialNumber"},
    {0xa460, "CompositeImage"},
    {0xa461, "CompositeImageCount"},
    {0xa462, "CompositeImageExposureTimes"},
    {0xa500, "Gamma"},
    {0xea1d, "OffsetSchema"},
};

// GPS IDs run from 0 to 31 with no gaps, two entries to a row.
constexpr NamedTag kGpsNames[] = {
    {0, "GPSVersionID"},        {1, "GPSLatitudeRef"},
    {2, "GPSLatitude"},         {3, "GPSLongitudeRef"},
    {4, "GPSLongitude"},        {5, "GPSAltitudeRef"},
    {6, "GPSAltitude"},         {7, "GPSTimeStamp"},
    {8, "GPSSatellites"},       {9, "GPSStatus"},
    {10, "GPSMeasureMode"},     {11, "GPSDOP"},
    {12, "GPSSpeedRef"},        {13, "GPSSpeed"},
    {14, "GPSTrackRef"},        {15, "GPSTrack"},
    {16, "GPSImgDirectionRef"}, {17, "GPSImgDirection"},
    {18, "GPSMapDatum"},        {19, "GPSDestLatitudeRef"},
    {20, "GPSDestLatitude"},    {21, "GPSDestLongitudeRef"},
    {22, "GPSDestLongitude"},   {23, "GPSDestBearingRef"},
    {24, "GPSDestBearing"},     {25, "GPSDestDistanceRef"},
    {26, "GPSDestDistance"},    {27, "GPSProcessingMethod"},
    {28, "GPSAreaInformation"}, {29, "GPSDateStamp"},
    {30, "GPSDifferential"},    {31, "GPSHPositioningError"},
};

// Names for the interoperability section, in ascending ID order.
constexpr NamedTag kInteropNames[] = {
    {0x0001, "InteropIndex"},           {0x0002, "InteropVersion"},
    {0x1000, "RelatedImageFileFormat"}, {0x1001, "RelatedImageWidth"},
    {0x1002, "RelatedImageHeight"},
};

// lower_bound finds the first entry whose ID is not below the wanted one; the name is returned
// only on an exact match, e.g. 0x0104 in kMainNames lands on 0x0106 and gives nullptr.
template <size_t N>
const char* Find(const NamedTag (&table)[N], uint16_t id) {
  const NamedTag* it = std::lower_bound(std::begin(table), std::end(table), id,
                                        [](const NamedTag& t, uint16_t v) { return t.id < v; });
  return it != std::end(table) && it->id == id ? it->name : nullptr;
}

// Pointers to other directories and the padding say nothing about the picture.
bool Skipped(TExifSectionKind section, uint16_t id) {
  // Padding and 0xea1d are dropped in every section, so 0xea1d keeps its name in ExifTagName but
  // never appears in ExifTagValues.
  if (id == kTagPadding || id == 0xea1d) return true;
  // These IDs are dropped only in their own section; the same value in any other section is kept.
  if (section == esGeneral) return id == 0x8769 || id == 0x8825;
  if (section == esDetails) return id == 0xa005;
  return false;
}

// Largest undefined-type data still shown through AsString; anything longer is summarised by its
// size.
constexpr size_t kLargestShownBinary = 64;

}  // namespace

// The thumbnail section shares the main names; any section kind outside the switch always gets the
// fallback name.
std::string ExifTagName(TExifSectionKind section, uint16_t id) {
  const char* name = nullptr;
  switch (section) {
    case esGeneral:
    case esThumbnail:
      name = Find(kMainNames, id);
      break;
    case esDetails:
      name = Find(kDetailNames, id);
      break;
    case esGPS:
      name = Find(kGpsNames, id);
      break;
    case esInterop:
      name = Find(kInteropNames, id);
      break;
    default:
      break;
  }
  if (name != nullptr) return name;
  char buffer[16];
  // e.g. ID 0x1234 gives "Exif_0x1234"; a 16-bit ID needs at most 4 hex digits, so the
  // 11-character name plus terminator fits in 16 bytes.
  std::snprintf(buffer, sizeof buffer, "Exif_0x%04x", id);
  return buffer;
}

std::vector<TExifTagValue> ExifTagValues(const TCustomExifData& data) {
  std::vector<TExifTagValue> values;
  // The thumbnail section is not listed; values come out section by section in this order, each in
  // the order its section yields them.
  for (const TExifSectionKind kind : {esGeneral, esDetails, esGPS, esInterop}) {
    for (const TExifTag& tag : data.Section(kind)) {
      // Both checks run before any formatting, so a dropped tag costs no conversion.
      if (!tag.WellFormed() || Skipped(kind, tag.ID())) continue;
      TExifTagValue value;
      value.Name = ExifTagName(kind, tag.ID());
      // Only tdUndefined data is summarised, e.g. 100 bytes give "(Binary data 100 bytes)"; data
      // of other types goes through AsString at any length.
      if (tag.DataType() == tdUndefined && tag.Data().size() > kLargestShownBinary)
        value.Value = "(Binary data " + std::to_string(tag.Data().size()) + " bytes)";
      else
        value.Value = tag.AsString();
      values.push_back(std::move(value));
    }
  }
  return values;
}

}  // namespace exif
