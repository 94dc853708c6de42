// The Exif metadata of one image: six sections of tags loaded from a JPEG, PSD or TIFF file,
// typed properties and view objects derived from the tags, the embedded JPEG thumbnail, and the
// XMP packet and IPTC data that travel with them (both parsed only when first used).
//
// Threads: an object is used by one thread at a time; any number of objects may load at once.
// The maker-note registry (makernotes.h) is shared and only read while loading.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exif/exif_tag.h"
#include "exif/exif_values.h"
#include "exif/iptc.h"
#include "exif/jpeg_image.h"
#include "exif/makernotes.h"
#include "exif/stream.h"
#include "exif/tiff.h"
#include "exif/update.h"
#include "exif/xmp.h"

namespace exif {

class TCustomExifData;

// Tag IDs read by the typed properties.
namespace tags {
// Main directory (IFD0) and thumbnail directory (IFD1).
inline constexpr uint16_t ImageDescription = 270;
inline constexpr uint16_t Make = 271;
inline constexpr uint16_t Model = 272;
inline constexpr uint16_t Orientation = 274;
inline constexpr uint16_t XResolution = 282;
inline constexpr uint16_t YResolution = 283;
inline constexpr uint16_t ResolutionUnit = 296;
inline constexpr uint16_t Software = 305;
inline constexpr uint16_t DateTime = 306;
inline constexpr uint16_t Artist = 315;
inline constexpr uint16_t Rating = 18246;
inline constexpr uint16_t Copyright = 33432;
// Exif sub-directory.
inline constexpr uint16_t ExposureTime = 33434;
inline constexpr uint16_t FNumber = 33437;
inline constexpr uint16_t ExposureProgram = 34850;
inline constexpr uint16_t SpectralSensitivity = 34852;
inline constexpr uint16_t ISOSpeedRatings = 34855;
inline constexpr uint16_t ExifVersion = 36864;
inline constexpr uint16_t DateTimeOriginal = 36867;
inline constexpr uint16_t DateTimeDigitized = 36868;
inline constexpr uint16_t CompressedBitsPerPixel = 37122;
inline constexpr uint16_t ShutterSpeedValue = 37377;
inline constexpr uint16_t ApertureValue = 37378;
inline constexpr uint16_t BrightnessValue = 37379;
inline constexpr uint16_t ExposureBiasValue = 37380;
inline constexpr uint16_t MaxApertureValue = 37381;
inline constexpr uint16_t SubjectDistance = 37382;
inline constexpr uint16_t MeteringMode = 37383;
inline constexpr uint16_t LightSource = 37384;
inline constexpr uint16_t Flash = 37385;
inline constexpr uint16_t FocalLength = 37386;
inline constexpr uint16_t MakerNote = 37500;
inline constexpr uint16_t UserComment = 37510;
inline constexpr uint16_t SubSecTime = 37520;
inline constexpr uint16_t SubSecTimeOriginal = 37521;
inline constexpr uint16_t SubSecTimeDigitized = 37522;
inline constexpr uint16_t FlashPixVersion = 40960;
inline constexpr uint16_t ColorSpace = 40961;
inline constexpr uint16_t ExifImageWidth = 40962;
inline constexpr uint16_t ExifImageHeight = 40963;
inline constexpr uint16_t RelatedSoundFile = 40964;
inline constexpr uint16_t FlashEnergy = 41483;
inline constexpr uint16_t FocalPlaneXResolution = 41486;
inline constexpr uint16_t FocalPlaneYResolution = 41487;
inline constexpr uint16_t FocalPlaneResolutionUnit = 41488;
inline constexpr uint16_t SubjectLocation = 41492;
inline constexpr uint16_t ExposureIndex = 41493;
inline constexpr uint16_t SensingMethod = 41495;
inline constexpr uint16_t FileSource = 41728;
inline constexpr uint16_t SceneType = 41729;
inline constexpr uint16_t CustomRendered = 41985;
inline constexpr uint16_t ExposureMode = 41986;
inline constexpr uint16_t WhiteBalance = 41987;
inline constexpr uint16_t DigitalZoomRatio = 41988;
inline constexpr uint16_t FocalLengthIn35mmFilm = 41989;
inline constexpr uint16_t SceneCaptureType = 41990;
inline constexpr uint16_t GainControl = 41991;
inline constexpr uint16_t Contrast = 41992;
inline constexpr uint16_t Saturation = 41993;
inline constexpr uint16_t Sharpness = 41994;
inline constexpr uint16_t SubjectDistanceRange = 41996;
inline constexpr uint16_t ImageUniqueID = 42016;
inline constexpr uint16_t OffsetSchema = 59933;
// Interoperability sub-directory.
inline constexpr uint16_t InteropIndex = 1;
inline constexpr uint16_t InteropVersion = 2;
// GPS sub-directory.
inline constexpr uint16_t GPSVersionID = 0;
inline constexpr uint16_t GPSLatitudeRef = 1;
inline constexpr uint16_t GPSLatitude = 2;
inline constexpr uint16_t GPSLongitudeRef = 3;
inline constexpr uint16_t GPSLongitude = 4;
inline constexpr uint16_t GPSAltitudeRef = 5;
inline constexpr uint16_t GPSAltitude = 6;
inline constexpr uint16_t GPSTimeStamp = 7;
inline constexpr uint16_t GPSSatellites = 8;
inline constexpr uint16_t GPSStatus = 9;
inline constexpr uint16_t GPSMeasureMode = 10;
inline constexpr uint16_t GPSDOP = 11;
inline constexpr uint16_t GPSSpeedRef = 12;
inline constexpr uint16_t GPSSpeed = 13;
inline constexpr uint16_t GPSTrackRef = 14;
inline constexpr uint16_t GPSTrack = 15;
inline constexpr uint16_t GPSImgDirectionRef = 16;
inline constexpr uint16_t GPSImgDirection = 17;
inline constexpr uint16_t GPSMapDatum = 18;
inline constexpr uint16_t GPSDestLatitudeRef = 19;
inline constexpr uint16_t GPSDestLatitude = 20;
inline constexpr uint16_t GPSDestLongitudeRef = 21;
inline constexpr uint16_t GPSDestLongitude = 22;
inline constexpr uint16_t GPSDestBearingRef = 23;
inline constexpr uint16_t GPSDestBearing = 24;
inline constexpr uint16_t GPSDestDistanceRef = 25;
inline constexpr uint16_t GPSDestDistance = 26;
inline constexpr uint16_t GPSDateStamp = 29;
inline constexpr uint16_t GPSDifferential = 30;
}  // namespace tags

// Main-directory tags the object manages (and the only ones it loads from a TIFF file): 270,
// 271, 272, 274, 282, 283, 296, 305, 306, 315, 318, 319, 529, 531, 532, 33432, 33723, 34665,
// 34853 and 50341 of any type; 18246, 40091 to 40095 and 59932 when of type BYTE.
bool IsMainDirectoryExifTag(uint16_t id, uint16_t data_type);

// What the last load found in the source.
enum TJPEGMetaDataKind : uint8_t { mkExif, mkIPTC, mkXMP };
class TJPEGMetaDataKinds {
 public:
  constexpr bool Contains(TJPEGMetaDataKind kind) const { return (bits_ >> kind) & 1u; }
  constexpr void Include(TJPEGMetaDataKind kind) {
    bits_ = static_cast<uint8_t>(bits_ | 1u << kind);
  }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr void Clear() { bits_ = 0; }
  constexpr bool operator==(const TJPEGMetaDataKinds&) const = default;

 private:
  uint8_t bits_ = 0;
};

// ---- View objects: typed views on fixed tags of their owner ----

// A version in four bytes (BYTE, SBYTE or UNDEFINED, at least 4 elements). Exif-style versions
// hold ASCII digits with major, minor and release in bytes 1 to 3 (a byte from "0" up is read as
// a digit, a smaller one as its value); the GPS version holds plain numbers in bytes 0 to 2.
// Missing when major is 0.
class TCustomExifVersion {
 public:
  TCustomExifVersion(TCustomExifData& owner, TExifSectionKind section, uint16_t tag_id,
                     bool ascii_digits)
      : owner_(&owner), section_(section), tag_id_(tag_id), ascii_digits_(ascii_digits) {}
  TCustomExifVersion(const TCustomExifVersion&) = delete;
  TCustomExifVersion& operator=(const TCustomExifVersion&) = delete;

  int Major() const { return Part(0); }
  int Minor() const { return Part(1); }
  int Release() const { return Part(2); }
  bool MissingOrInvalid() const { return Major() == 0; }
  // "%d%s%d%d" of major, the separator, minor and release ("2.21"); empty when missing.
  std::string AsString(std::string_view decimal_separator = ".") const;
  TExifSectionKind Section() const { return section_; }
  uint16_t TagID() const { return tag_id_; }

  // Writes the version as four UNDEFINED bytes (BYTE for the GPS version); a major of 0 removes
  // the tag. Mirrored into XMP like the owner's setters.
  void Assign(int major, int minor, int release);
  void Clear() { Assign(0, 0, 0); }

 private:
  int Part(int index) const;

  TCustomExifData* owner_;
  TExifSectionKind section_;
  uint16_t tag_id_;
  bool ascii_digits_;
};

class TExifVersion : public TCustomExifVersion {
 public:
  explicit TExifVersion(TCustomExifData& owner)
      : TCustomExifVersion(owner, esDetails, tags::ExifVersion, true) {}
};
class TFlashPixVersion : public TCustomExifVersion {
 public:
  explicit TFlashPixVersion(TCustomExifData& owner)
      : TCustomExifVersion(owner, esDetails, tags::FlashPixVersion, true) {}
};
class TInteropVersion : public TCustomExifVersion {
 public:
  explicit TInteropVersion(TCustomExifData& owner)
      : TCustomExifVersion(owner, esInterop, tags::InteropVersion, true) {}
};
class TGPSVersion : public TCustomExifVersion {
 public:
  explicit TGPSVersion(TCustomExifData& owner)
      : TCustomExifVersion(owner, esGPS, tags::GPSVersionID, false) {}
};

// X and Y resolution (both RATIONAL with at least one element, else missing) and the unit
// (1 none, 2 inches, 3 centimetres; 1 when the tag is absent).
class TCustomExifResolution {
 public:
  TCustomExifResolution(TCustomExifData& owner, TExifSectionKind section, uint16_t x_id,
                        uint16_t y_id, uint16_t unit_id)
      : owner_(&owner), section_(section), x_id_(x_id), y_id_(y_id), unit_id_(unit_id) {}
  TCustomExifResolution(const TCustomExifResolution&) = delete;
  TCustomExifResolution& operator=(const TCustomExifResolution&) = delete;

  TTiffLongWordFraction X() const;
  TTiffLongWordFraction Y() const;
  TResolutionUnit Unit() const;
  bool MissingOrInvalid() const;
  TExifSectionKind Section() const { return section_; }
  // A missing fraction removes its tag; the unit is written as one SHORT.
  void SetX(TTiffLongWordFraction value);
  void SetY(TTiffLongWordFraction value);
  void SetUnit(TResolutionUnit value);
  // Both fractions and the unit at once; missing fractions remove all three tags.
  void Assign(TTiffLongWordFraction x, TTiffLongWordFraction y, TResolutionUnit unit);
  void Clear();
  uint16_t XTagID() const { return x_id_; }
  uint16_t YTagID() const { return y_id_; }
  uint16_t UnitTagID() const { return unit_id_; }

 private:
  TTiffLongWordFraction Read(uint16_t id) const;

  TCustomExifData* owner_;
  TExifSectionKind section_;
  uint16_t x_id_;
  uint16_t y_id_;
  uint16_t unit_id_;
};

class TImageResolution : public TCustomExifResolution {
 public:
  explicit TImageResolution(TCustomExifData& owner)
      : TCustomExifResolution(owner, esGeneral, tags::XResolution, tags::YResolution,
                              tags::ResolutionUnit) {}
};
class TThumbnailResolution : public TCustomExifResolution {
 public:
  explicit TThumbnailResolution(TCustomExifData& owner)
      : TCustomExifResolution(owner, esThumbnail, tags::XResolution, tags::YResolution,
                              tags::ResolutionUnit) {}
};
class TFocalPlaneResolution : public TCustomExifResolution {
 public:
  explicit TFocalPlaneResolution(TCustomExifData& owner)
      : TCustomExifResolution(owner, esDetails, tags::FocalPlaneXResolution,
                              tags::FocalPlaneYResolution, tags::FocalPlaneResolutionUnit) {}
};

// The flash tag (37385) and the strobe energy (41483). Present when 37385 is SHORT or SSHORT or
// 41483 is RATIONAL or SRATIONAL.
class TExifFlashInfo {
 public:
  explicit TExifFlashInfo(TCustomExifData& owner) : owner_(&owner) {}
  TExifFlashInfo(const TExifFlashInfo&) = delete;
  TExifFlashInfo& operator=(const TExifFlashInfo&) = delete;

  bool MissingOrInvalid() const;
  // Bit 5 clear (bit 5 set means "no flash function").
  bool Present() const;
  bool Fired() const;
  bool RedEyeReduction() const;
  TExifFlashMode Mode() const;
  TExifStrobeLight StrobeLight() const;
  TTiffLongWordFraction StrobeEnergy() const;
  // The flash tag's value, 0 when it is not SHORT or SSHORT.
  uint16_t Bits() const;

  // Writes the flash tag as one SHORT (mirrored as the exif:Flash structure).
  void Assign(uint16_t bits);
  // A missing value removes tag 41483.
  void SetStrobeEnergy(TTiffLongWordFraction value);
  // Removes both tags.
  void Clear();

 private:
  TCustomExifData* owner_;
};

// Tag 34855: a list of SHORT values (an SBYTE tag is accepted too).
class TISOSpeedRatings {
 public:
  explicit TISOSpeedRatings(TCustomExifData& owner) : owner_(&owner) {}
  TISOSpeedRatings(const TISOSpeedRatings&) = delete;
  TISOSpeedRatings& operator=(const TISOSpeedRatings&) = delete;

  bool MissingOrInvalid() const;
  int Count() const;
  uint16_t Items(int index) const;
  // The tag's text form, values separated by ","; empty when missing.
  std::string AsString() const;

  // Writes the values as SHORTs; no values remove the tag.
  void Assign(const std::vector<uint16_t>& values);
  void Clear() { Assign({}); }

 private:
  const TExifTag* Tag() const;
  TCustomExifData* owner_;
};

// Degrees, minutes and seconds (three RATIONALs) with a direction letter (the first character
// of an ASCII reference of at least 2 elements, upper-cased). Missing when degrees or minutes is
// missing or there is no direction.
class TGPSCoordinate {
 public:
  TGPSCoordinate(TCustomExifData& owner, uint16_t value_id, uint16_t ref_id)
      : owner_(&owner), value_id_(value_id), ref_id_(ref_id) {}
  TGPSCoordinate(const TGPSCoordinate&) = delete;
  TGPSCoordinate& operator=(const TGPSCoordinate&) = delete;

  TTiffLongWordFraction Degrees() const;
  TTiffLongWordFraction Minutes() const;
  TTiffLongWordFraction Seconds() const;
  // The upper-cased reference letter, or 0 when there is none.
  char Direction() const;
  bool MissingOrInvalid() const;
  // Three RATIONALs and a one-letter ASCII reference; missing degrees or minutes, or no
  // direction, remove both tags (missing seconds are written as 0).
  void Assign(TTiffLongWordFraction degrees, TTiffLongWordFraction minutes,
              TTiffLongWordFraction seconds, char direction);
  void Clear();
  uint16_t ValueTagID() const { return value_id_; }
  uint16_t RefTagID() const { return ref_id_; }

 private:
  TCustomExifData* owner_;
  uint16_t value_id_;
  uint16_t ref_id_;
};

class TGPSLatitude : public TGPSCoordinate {
 public:
  TGPSLatitude(TCustomExifData& owner, uint16_t value_id, uint16_t ref_id)
      : TGPSCoordinate(owner, value_id, ref_id) {}
};
class TGPSLongitude : public TGPSCoordinate {
 public:
  TGPSLongitude(TCustomExifData& owner, uint16_t value_id, uint16_t ref_id)
      : TGPSCoordinate(owner, value_id, ref_id) {}
};

// ---- The data object ----

class TCustomExifData {
 public:
  using TNotifyEvent = std::function<void(TCustomExifData& sender)>;

  // Sections of a plain object refuse edits that would change the file structure.
  TCustomExifData();
  TCustomExifData(const TCustomExifData&) = delete;
  TCustomExifData& operator=(const TCustomExifData&) = delete;
  virtual ~TCustomExifData();

  // Frees the thumbnail, drops the maker note, empties all six sections, and the XMP packet too
  // when asked.
  void Clear(bool xmp_packet_too = true);
  // All six sections without tags and no thumbnail with data.
  bool Empty() const;

  // Changes while updates are held are reported once, when the count returns to 0.
  void BeginUpdate();
  void EndUpdate();
  bool Updating() const { return update_count_ > 0; }
  bool Modified() const { return modified_; }
  void SetModified(bool value);
  TNotifyEvent OnChange;

  // ---- Sections ----
  // Asking for esMakerNote first parses the maker note (unless its kind is unrecognised), which
  // raises EInvalidMakerNoteFormat when the maker-note tag no longer passes its kind's test.
  TExifSection& GetSection(TExifSectionKind kind);
  TExifSection& operator[](TExifSectionKind kind) { return GetSection(kind); }
  // The section as it is, without parsing the maker note.
  const TExifSection& Section(TExifSectionKind kind) const;

  // Iteration over the six sections (through GetSection).
  class iterator {
   public:
    iterator(TCustomExifData* data, int index) : data_(data), index_(index) {}
    TExifSection& operator*() const { return data_->GetSection(kExifSectionKinds[index_]); }
    iterator& operator++() {
      ++index_;
      return *this;
    }
    bool operator==(const iterator&) const = default;

   private:
    TCustomExifData* data_;
    int index_;
  };
  iterator begin() { return iterator(this, 0); }
  iterator end() { return iterator(this, 6); }

  // ---- Maker note ----
  // Tag 37500 of type UNDEFINED with at least 5 elements in the Exif sub-directory.
  bool HasMakerNote() const;
  // The parsed maker note (parsing on first use, as GetSection(esMakerNote)).
  TExifMakerNote& MakerNote();
  const TMakerNoteType& MakerNoteType() const { return *maker_note_type_; }

  // ---- Thumbnail ----
  // Created empty on first use; changes to it mark the data modified and keep tags 256 and 257
  // of the thumbnail directory (when present) equal to its size.
  TJPEGImage& Thumbnail();
  bool HasThumbnail() const { return thumbnail_ != nullptr && !thumbnail_->Empty(); }
  // An empty or absent image removes the thumbnail; otherwise it takes the image's bytes.
  void SetThumbnail(const TJPEGImage* image);

  // ---- Loading ----
  // From a JPEG (first Exif and XMP APP1 segments), PSD (first Exif and XMP resources) or TIFF
  // file at the stream's position. False, with the object empty, for any other kind of data.
  // Raises only where the structure is damaged in a way the layers below treat as fatal
  // (EInvalidTiffData, EReadError, EInvalidJPEGHeader, EInvalidPSDHeader); what was loaded by
  // then stays.
  bool LoadFromGraphic(TStream& stream);
  // The same for a file (opened for reading; EFOpenError when it cannot be).
  bool LoadFromGraphic(const std::string& file_name);
  // The same for anything that can save itself (saved to memory first).
  bool LoadFromGraphic(IStreamPersist& graphic);
  // Clears everything except the XMP packet and reads an Exif block (a TIFF structure,
  // optionally behind "Exif" 00 00) at the stream's position.
  void LoadFromStream(TStream& stream);

  // ---- Source information ----
  TEndianness Endianness() const { return endianness_; }
  // Stream position of the loaded TIFF header in the source file.
  int64_t OffsetBase() const { return offset_base_; }
  TJPEGMetaDataKinds MetadataInSource() const { return metadata_in_source_; }
  int64_t XMPSegmentPosition() const { return xmp_segment_position_; }
  int64_t XMPPacketSizeInSource() const { return xmp_packet_size_in_source_; }

  // ---- Companions ----
  TXMPPacket& XMPPacket() { return xmp_packet_; }
  // Set once the XMP packet turned out unreadable at its first use: it is then written back
  // unchanged and the setters leave it alone. Empty otherwise.
  const std::string& XMPWarning() const { return xmp_warning_; }
  TIPTCData& EmbeddedIPTC() { return embedded_iptc_; }
  TXMPWritePolicy XMPWritePolicy() const { return xmp_packet_.UpdatePolicy(); }
  void SetXMPWritePolicy(TXMPWritePolicy policy) { xmp_packet_.SetUpdatePolicy(policy); }

  // ---- Options ----
  bool AlwaysWritePreciseTimes() const { return always_write_precise_times_; }
  void SetAlwaysWritePreciseTimes(bool value) { always_write_precise_times_ = value; }
  bool EnforceASCII() const { return enforce_ascii_; }
  void SetEnforceASCII(bool value) { enforce_ascii_ = value; }
  // With this (the default), enumerated values outside their range read as missing.
  bool EnsureEnumsInRange() const { return ensure_enums_in_range_; }
  void SetEnsureEnumsInRange(bool value) { ensure_enums_in_range_ = value; }

  // ---- Main directory ----
  std::string CameraMake() const;
  std::string CameraModel() const;
  std::string Software() const;
  std::string ImageDescription() const;
  std::string Copyright() const;
  TDateTimeTagValue DateTime() const;
  TTiffOrientation Orientation() const { return GetOrientation(esGeneral); }
  // Tag 274 of the given section.
  TTiffOrientation GetOrientation(TExifSectionKind section) const;
  TImageResolution& Resolution() { return resolution_; }
  const TImageResolution& Resolution() const { return resolution_; }
  std::string Author() const;
  std::string Comments() const;
  std::string Keywords() const;
  std::string Subject() const;
  std::string Title() const;
  // Tag 18246, else the XMP basic schema's Rating (which parses the XMP packet; a damaged packet
  // reads as no rating and sets XMPWarning).
  TWindowsStarRating UserRating();

  // ---- Exif sub-directory ----
  TExifVersion& ExifVersion() { return exif_version_; }
  const TExifVersion& ExifVersion() const { return exif_version_; }
  TFlashPixVersion& FlashPixVersion() { return flash_pix_version_; }
  const TFlashPixVersion& FlashPixVersion() const { return flash_pix_version_; }
  TTiffLongWordFraction ApertureValue() const;
  TTiffLongWordFraction CompressedBitsPerPixel() const;
  TTiffLongWordFraction DigitalZoomRatio() const;
  TTiffLongWordFraction ExposureIndex() const;
  TTiffLongWordFraction ExposureTime() const;
  TTiffLongWordFraction FNumber() const;
  TTiffLongWordFraction FocalLength() const;
  TTiffLongWordFraction MaxApertureValue() const;
  TTiffLongWordFraction SubjectDistance() const;
  TTiffLongIntFraction BrightnessValue() const;
  TTiffLongIntFraction ExposureBiasValue() const;
  TTiffLongIntFraction ShutterSpeedValue() const;
  TDateTimeTagValue DateTimeOriginal() const;
  TDateTimeTagValue DateTimeDigitized() const;
  TLongWordTagValue ExifImageWidth() const;
  TLongWordTagValue ExifImageHeight() const;
  TExifFileSource FileSource() const;
  TExifSceneType SceneType() const;
  TExifFlashInfo& Flash() { return flash_; }
  const TExifFlashInfo& Flash() const { return flash_; }
  // Tag 41989, else computed from the focal length, the Exif image size and the focal-plane
  // resolution (the 36 × 24 mm diagonal over the sensor's).
  TWordTagValue FocalLengthIn35mmFilm() const;
  TFocalPlaneResolution& FocalPlaneResolution() { return focal_plane_resolution_; }
  const TFocalPlaneResolution& FocalPlaneResolution() const { return focal_plane_resolution_; }
  std::string ImageUniqueID() const;
  std::string RelatedSoundFile() const;
  std::string SpectralSensitivity() const;
  TISOSpeedRatings& ISOSpeedRatings() { return iso_speed_ratings_; }
  const TISOSpeedRatings& ISOSpeedRatings() const { return iso_speed_ratings_; }
  TLongIntTagValue OffsetSchema() const;
  TSmallPoint SubjectLocation() const;
  // 1000 / 2^ShutterSpeedValue when that is present, else 0.
  double ShutterSpeedInMSecs() const;

  TExifColorSpace ColorSpace() const;
  TExifContrast Contrast() const;
  TExifSaturation Saturation() const;
  TExifSharpness Sharpness() const;
  TExifExposureMode ExposureMode() const;
  TExifExposureProgram ExposureProgram() const;
  TExifGainControl GainControl() const;
  TExifLightSource LightSource() const;
  TExifMeteringMode MeteringMode() const;
  TExifRendering Rendering() const;
  TExifSceneCaptureType SceneCaptureType() const;
  TExifSensingMethod SensingMethod() const;
  TExifSubjectDistanceRange SubjectDistanceRange() const;
  TExifWhiteBalanceMode WhiteBalanceMode() const;

  // ---- Interoperability sub-directory ----
  std::string InteropTypeName() const;
  TInteropVersion& InteropVersion() { return interop_version_; }
  const TInteropVersion& InteropVersion() const { return interop_version_; }

  // ---- GPS sub-directory ----
  TGPSVersion& GPSVersion() { return gps_version_; }
  const TGPSVersion& GPSVersion() const { return gps_version_; }
  const TGPSLatitude& GPSLatitude() const { return gps_latitude_; }
  const TGPSLongitude& GPSLongitude() const { return gps_longitude_; }
  const TGPSLatitude& GPSDestLatitude() const { return gps_dest_latitude_; }
  const TGPSLongitude& GPSDestLongitude() const { return gps_dest_longitude_; }
  TGPSLatitude& GPSLatitude() { return gps_latitude_; }
  TGPSLongitude& GPSLongitude() { return gps_longitude_; }
  TGPSLatitude& GPSDestLatitude() { return gps_dest_latitude_; }
  TGPSLongitude& GPSDestLongitude() { return gps_dest_longitude_; }
  TGPSAltitudeRef GPSAltitudeRef() const;
  TTiffLongWordFraction GPSAltitude() const;
  TTiffLongWordFraction GPSDOP() const;
  TTiffLongWordFraction GPSSpeed() const;
  TTiffLongWordFraction GPSTrack() const;
  TTiffLongWordFraction GPSImgDirection() const;
  TTiffLongWordFraction GPSDestBearing() const;
  TTiffLongWordFraction GPSDestDistance() const;
  std::string GPSSatellites() const;
  std::string GPSMapDatum() const;
  std::string GPSDateStamp() const;
  TGPSStatus GPSStatus() const;
  TGPSMeasureMode GPSMeasureMode() const;
  TGPSSpeedRef GPSSpeedRef() const;
  TGPSDistanceRef GPSDestDistanceRef() const;
  TGPSDirectionRef GPSTrackRef() const;
  TGPSDirectionRef GPSImgDirectionRef() const;
  TGPSDirectionRef GPSDestBearingRef() const;
  TGPSDifferential GPSDifferential() const;
  // GPSDateStamp with the time of tag 7 (truncated to whole seconds); see the .cpp for the
  // fallbacks.
  TDateTimeTagValue GPSDateTimeUTC() const;

  // ---- Thumbnail directory ----
  TTiffOrientation ThumbnailOrientation() const { return GetOrientation(esThumbnail); }
  TThumbnailResolution& ThumbnailResolution() { return thumbnail_resolution_; }
  const TThumbnailResolution& ThumbnailResolution() const { return thumbnail_resolution_; }

  // ---- Editing (exif_setters.cpp) ----
  // Every setter changes the tags at once, mirrors the value into the XMP packet under
  // XMPWritePolicy (an empty or missing value removes the XMP property whatever the policy) and
  // ends with one change notification. A missing or empty value removes the tag.
  //
  // ASCII setters raise ENotOnlyASCIIError ("Tag may contain only ASCII string data") for text
  // beyond ASCII while EnforceASCII holds, before changing anything; otherwise the text is
  // stored in Windows-1252 with a terminating zero. Windows text setters store UTF-16LE with a
  // terminating zero in a BYTE tag. XMP updates parse a waiting packet; a damaged one is kept as
  // it is (see XMPWarning) and the Exif change still happens.

  // Reads every known value through its getter and writes it back through its setter, in one
  // update: readable tags take their canonical type and count, unreadable ones are removed, a
  // computable FocalLengthIn35mmFilm is added, and the XMP packet follows under the policy.
  void Rewrite();

  void SetCameraMake(const std::string& value);
  void SetCameraModel(const std::string& value);
  void SetCopyright(const std::string& value);
  void SetImageDescription(const std::string& value);
  void SetSoftware(const std::string& value);
  // Tag 306, with the sub-seconds tag 37520 when it exists (or AlwaysWritePreciseTimes).
  void SetDateTime(const TDateTimeTagValue& value);
  // Main directory: toUndefined removes tag 274; mirrored as tiff:Orientation.
  void SetOrientation(TTiffOrientation value) { SetOrientation(esGeneral, value); }
  // Tag 274 of the given section; only the main directory's is mirrored into XMP.
  void SetOrientation(TExifSectionKind section, TTiffOrientation value);
  // Tag 315 (ASCII) and the Windows author tag 40093, by the rules in exif_setters.cpp.
  void SetAuthor(const std::string& value);
  // The Windows comment tag 40092, and the Exif user comment 37510 when there is one.
  void SetComments(const std::string& value);
  // Windows text tags 40094, 40095 and 40091.
  void SetKeywords(const std::string& value);
  void SetSubject(const std::string& value);
  void SetTitle(const std::string& value);
  // Tag 18246 as one SHORT; urUndefined removes it.
  void SetUserRating(TWindowsStarRating value);
  void SetThumbnailOrientation(TTiffOrientation value) { SetOrientation(esThumbnail, value); }

  void SetApertureValue(TTiffLongWordFraction value);
  void SetCompressedBitsPerPixel(TTiffLongWordFraction value);
  void SetDigitalZoomRatio(TTiffLongWordFraction value);
  void SetExposureIndex(TTiffLongWordFraction value);
  void SetExposureTime(TTiffLongWordFraction value);
  void SetFNumber(TTiffLongWordFraction value);
  void SetFocalLength(TTiffLongWordFraction value);
  void SetMaxApertureValue(TTiffLongWordFraction value);
  void SetSubjectDistance(TTiffLongWordFraction value);
  void SetBrightnessValue(TTiffLongIntFraction value);
  void SetExposureBiasValue(TTiffLongIntFraction value);
  void SetShutterSpeedValue(TTiffLongIntFraction value);
  void SetDateTimeOriginal(const TDateTimeTagValue& value);
  void SetDateTimeDigitized(const TDateTimeTagValue& value);
  // SHORT when the tag already is a single SHORT and the value fits, otherwise LONG.
  void SetExifImageWidth(TLongWordTagValue value);
  void SetExifImageHeight(TLongWordTagValue value);
  // One UNDEFINED byte; fsUnknown and esUnknown remove the tag.
  void SetFileSource(TExifFileSource value);
  void SetSceneType(TExifSceneType value);
  void SetFocalLengthIn35mmFilm(TWordTagValue value);
  void SetImageUniqueID(const std::string& value);
  void SetRelatedSoundFile(const std::string& value);
  void SetSpectralSensitivity(const std::string& value);
  // Two SHORTs; a missing point removes the tag.
  void SetSubjectLocation(TSmallPoint value);
  // Enumerations as one SHORT; their missing value removes the tag.
  void SetColorSpace(TExifColorSpace value);
  void SetContrast(TExifContrast value);
  void SetSaturation(TExifSaturation value);
  void SetSharpness(TExifSharpness value);
  void SetExposureMode(TExifExposureMode value);
  void SetExposureProgram(TExifExposureProgram value);
  void SetGainControl(TExifGainControl value);
  void SetLightSource(TExifLightSource value);
  void SetMeteringMode(TExifMeteringMode value);
  void SetRendering(TExifRendering value);
  void SetSceneCaptureType(TExifSceneCaptureType value);
  void SetSensingMethod(TExifSensingMethod value);
  void SetSubjectDistanceRange(TExifSubjectDistanceRange value);
  void SetWhiteBalanceMode(TExifWhiteBalanceMode value);

  // One BYTE: 0 above, 1 below sea level; alTagMissing removes the tag.
  void SetGPSAltitudeRef(TGPSAltitudeRef value);
  void SetGPSAltitude(TTiffLongWordFraction value);
  void SetGPSDOP(TTiffLongWordFraction value);
  void SetGPSSpeed(TTiffLongWordFraction value);
  void SetGPSTrack(TTiffLongWordFraction value);
  void SetGPSImgDirection(TTiffLongWordFraction value);
  void SetGPSDestBearing(TTiffLongWordFraction value);
  void SetGPSDestDistance(TTiffLongWordFraction value);
  void SetGPSSatellites(const std::string& value);
  void SetGPSMapDatum(const std::string& value);
  // One-letter ASCII values ("A"/"V", "2"/"3", "K"/"M"/"N", "T"/"M").
  void SetGPSStatus(TGPSStatus value);
  void SetGPSMeasureMode(TGPSMeasureMode value);
  void SetGPSSpeedRef(TGPSSpeedRef value);
  void SetGPSDestDistanceRef(TGPSDistanceRef value);
  void SetGPSTrackRef(TGPSDirectionRef value);
  void SetGPSImgDirectionRef(TGPSDirectionRef value);
  void SetGPSDestBearingRef(TGPSDirectionRef value);
  void SetGPSDifferential(TGPSDifferential value);
  // The date stamp (tag 29) and the time stamp (tag 7, three RATIONALs); missing removes both.
  void SetGPSDateTimeUTC(const TDateTimeTagValue& value);

  // DateTime, DateTimeOriginal and DateTimeDigitized in one update.
  void SetAllDateTimeValues(const TDateTimeTagValue& value);
  // Removes tag 37500 from the Exif sub-directory.
  void RemoveMakerNote();
  // Removes the first padding tag (59932, UNDEFINED, starting 1C EA) of every section.
  void RemovePaddingTags();

  // ---- Saving (exif_save.cpp) ----
  // Writes the Exif block (a TIFF structure without the "Exif" 00 00 prefix) at the stream's
  // position. Adds or removes the pointer tags 34665, 34853 and 40965 to match their sections,
  // keeps a loaded maker note at its offset (moving it back by OffsetSchema, which becomes 0),
  // writes IFD1 only with a thumbnail, and raises EExifDataPatcherError for a thumbnail larger
  // than 61,440 bytes before writing anything.
  void SaveToStream(TStream& stream);
  // The same as bytes.
  std::string SaveToBytes();
  // Puts the Exif data and the XMP packet into an existing JPEG, PSD or TIFF file; any other
  // content raises EUnsupportedGraphicFormat ("Unsupported graphic format"), a file that cannot
  // be opened for writing the file system's error (EFOpenError). The file is replaced only by a
  // complete result, so it is unchanged on every failure, including an Exif block or XMP packet
  // too large for one JPEG segment.
  void SaveToGraphic(const std::string& file_name);
  // The same on a stream holding the graphic, and on a graphic that can save and load itself.
  void SaveToGraphic(TStream& stream);
  void SaveToGraphic(IStreamPersist& graphic);

 protected:
  explicit TCustomExifData(bool extendable_sections);
  // Whether saving first removes the padding tags (TExifData's option).
  virtual bool RemovePaddingTagsBeforeSave() const { return false; }

 private:
  friend class TExifSection;
  friend class TExifMakerNote;
  friend class TCustomExifVersion;
  friend class TCustomExifResolution;
  friend class TExifFlashInfo;
  friend class TISOSpeedRatings;
  friend class TGPSCoordinate;

  TExifSection& RawSection(TExifSectionKind kind) {
    return *sections_[static_cast<size_t>(kind - esGeneral)];
  }
  void SectionChanged(TExifSection& section, const TExifTag* tag);
  void TagRemoved(TExifSection& section, uint16_t id);
  void Changed();
  void ResetMakerNote();
  void ParseMakerNote();
  void ThumbnailChanged();
  void DoLoadFromStream(TStream& stream, bool tiff_mode);
  // Remembers the loaded Exif block and which of its bytes the standard directories own, so
  // that a save can keep the rest (data that a maker note points to) where it was.
  void KeepSourceBlock(const TTiffParser& parser,
                       const std::vector<std::shared_ptr<TFoundTiffDirectory>>& loaded);
  // The LONG and SLONG values of the maker note's tags (the first 16 of each), which include
  // the positions of data it keeps outside itself; empty when it does not parse.
  std::vector<int64_t> MakerNoteLongValues();
  // ---- Steps of SaveToStream (exif_save.cpp) ----
  // The thumbnail's JPEG data as it is written, empty without one; EExifDataPatcherError when it
  // is larger than 61,440 bytes.
  std::string ThumbnailDataToSave() const;
  // Where a loaded maker note is written: `source` is its offset in the loaded block (0 when it
  // does not stay put), `start` that offset moved back by OffsetSchema.
  struct TMakerNotePlace {
    int64_t source = 0;
    int64_t start = 0;
  };
  // Every edit a save makes to the object before the layout: the pointer tags matched to their
  // sections, OffsetSchema zeroed where it moved the maker note back, the thumbnail's tags.
  TMakerNotePlace PrepareTagsForSave(const std::string& thumbnail);
  // Tag `id` of `holder` as one LONG (keeping its value) when `target` has tags; removed when
  // it has none.
  void MatchPointerTag(TExifSectionKind holder, uint16_t id, TExifSectionKind target);
  TMakerNotePlace PlaceMakerNote();
  void LoadFromJPEG(TStream& stream);
  void LoadFromPSD(TStream& stream);
  // 16-bit enumerations: the raw value, or `missing` when absent or (with EnsureEnumsInRange)
  // when the low byte is outside [low, high] and not 255.
  uint16_t ReadEnum(TExifSectionKind section, uint16_t id, int low, int high,
                    uint16_t missing = 0xFFFF) const;
  TGPSDirectionRef ReadDirectionRef(uint16_t id) const;

  // ---- Editing helpers (exif_setters.cpp) ----
  // Runs `change` inside BeginUpdate/EndUpdate and ends with one change notification.
  template <typename Change>
  void Edit(Change&& change);
  // Creates the tag when needed and gives it this type, count and data (host order); nothing
  // happens when it already holds exactly that.
  TExifTag& WriteTag(TExifSectionKind section, uint16_t id, uint16_t data_type,
                     int32_t element_count, std::string_view host_data);
  void RemoveTag(TExifSectionKind section, uint16_t id);
  // ENotOnlyASCIIError for text beyond ASCII while EnforceASCII holds.
  void CheckASCII(std::string_view value) const;
  void WriteAsciiTag(TExifSectionKind section, uint16_t id, const std::string& value);
  void WriteWindowsTextTag(uint16_t id, const std::string& value);
  void WriteWordTag(TExifSectionKind section, uint16_t id, uint16_t data_type, uint16_t value);
  void WriteFractionTag(TExifSectionKind section, uint16_t id, TTiffLongWordFraction value);
  void WriteSignedFractionTag(TExifSectionKind section, uint16_t id, TTiffLongIntFraction value);
  void WriteDateTimeTags(TExifSectionKind section, uint16_t id, uint16_t sub_sec_id,
                         const TDateTimeTagValue& value);
  void SetAsciiProperty(TExifSectionKind section, uint16_t id, const std::string& value,
                        TXMPNamespace schema, std::string_view xmp_name);
  void SetFractionProperty(TExifSectionKind section, uint16_t id, TTiffLongWordFraction value,
                           std::string_view xmp_name);
  void SetSignedFractionProperty(uint16_t id, TTiffLongIntFraction value,
                                 std::string_view xmp_name);
  void SetEnumProperty(TExifSectionKind section, uint16_t id, uint16_t value, uint16_t missing,
                       std::string_view xmp_name);
  void SetLetterProperty(uint16_t id, char letter, std::string_view xmp_name);
  void SetByteProperty(TExifSectionKind section, uint16_t id, uint16_t data_type, uint8_t value,
                       bool missing, std::string_view xmp_name);
  void SetImageSizeProperty(uint16_t id, TLongWordTagValue value, std::string_view xmp_name);
  void SetResolutionTags(TCustomExifResolution& view, TTiffLongWordFraction x,
                         TTiffLongWordFraction y, std::optional<TResolutionUnit> unit);
  void MirrorText(TXMPNamespace schema, std::string_view name, TXMPPropertyKind kind,
                  std::string_view value);
  void MirrorFlash();
  // ---- Saving helpers (exif_save.cpp) ----
  TSaveMethodPicker SaveMethodPicker();
  void SaveToJPEG(TStream& in, TStream& out);
  void SaveToPSD(TStream& in, TStream& out);
  void SaveToTIFF(TStream& in, TStream& out);
  // The packet to write: the loaded bytes themselves while it is unchanged, else its layout.
  std::string XMPBytesToSave() const;

  // Rewrite steps whose getters give less than the tags hold.
  void RewriteResolution(TCustomExifResolution& view);
  void RewriteGPSDateTime();
  // Tag 37510 holds text after its character-code header (whether or not Comments reads it).
  bool HasUnreadableUserComment() const;

  bool always_write_precise_times_ = false;
  bool changed_while_updating_ = false;
  TIPTCData embedded_iptc_;
  TEndianness endianness_ = TEndianness::SmallEndian;
  bool enforce_ascii_ = true;
  bool ensure_enums_in_range_ = true;
  TExifVersion exif_version_{*this};
  TExifFlashInfo flash_{*this};
  TFlashPixVersion flash_pix_version_{*this};
  TFocalPlaneResolution focal_plane_resolution_{*this};
  TGPSLatitude gps_latitude_{*this, tags::GPSLatitude, tags::GPSLatitudeRef};
  TGPSLatitude gps_dest_latitude_{*this, tags::GPSDestLatitude, tags::GPSDestLatitudeRef};
  TGPSLongitude gps_longitude_{*this, tags::GPSLongitude, tags::GPSLongitudeRef};
  TGPSLongitude gps_dest_longitude_{*this, tags::GPSDestLongitude, tags::GPSDestLongitudeRef};
  TGPSVersion gps_version_{*this};
  TInteropVersion interop_version_{*this};
  TISOSpeedRatings iso_speed_ratings_{*this};
  const TMakerNoteType* maker_note_type_;
  std::unique_ptr<TExifMakerNote> maker_note_;
  int64_t offset_base_ = 0;
  bool modified_ = false;
  TImageResolution resolution_{*this};
  std::array<std::unique_ptr<TExifSection>, 6> sections_;
  std::unique_ptr<TJPEGImage> thumbnail_;
  TThumbnailResolution thumbnail_resolution_{*this};
  int update_count_ = 0;
  TXMPPacket xmp_packet_;
  TJPEGMetaDataKinds metadata_in_source_;
  int64_t xmp_segment_position_ = 0;
  int64_t xmp_packet_size_in_source_ = 0;
  std::string source_block_;  // the loaded Exif block (JPEG and PSD sources)
  std::vector<std::pair<int64_t, int64_t>> source_owned_;  // [start, end) within it
  std::string source_xmp_;  // the XMP packet as loaded, to write back while unchanged
  std::string xmp_warning_;
};

// The object the program uses: its sections can always grow.
class TExifData : public TCustomExifData {
 public:
  TExifData() : TCustomExifData(true) {}
  // Whether saving removes the first padding tag of every section (default true).
  bool RemovePaddingTagsOnSave() const { return remove_padding_tags_on_save_; }
  void SetRemovePaddingTagsOnSave(bool value) { remove_padding_tags_on_save_ = value; }

 protected:
  bool RemovePaddingTagsBeforeSave() const override { return remove_padding_tags_on_save_; }

 private:
  bool remove_padding_tags_on_save_ = true;
};

template <typename Change>
void TCustomExifData::Edit(Change&& change) {
  BeginUpdate();
  try {
    change();
    Changed();
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// The orientation tag of a file's main Exif directory; 0 when there is none or the metadata
// cannot be read (damaged metadata simply means no orientation).
int ReadMainOrientation(const std::string& file_name);

}  // namespace exif
