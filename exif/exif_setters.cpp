// The setters of TCustomExifData (declared in exif_data.h) and Rewrite.
//
// Each setter writes its tags in the canonical type and count and mirrors the value into the XMP
// packet. The XMP names follow the TIFF, Exif, Dublin Core, XMP basic and Microsoft Photo
// schemas:
//   Make, Model, Software, Artist, Orientation, DateTime, X/YResolution, ResolutionUnit: tiff:
//   Copyright dc:rights, ImageDescription and Subject dc:description, Title dc:title,
//   Author dc:creator (+ tiff:Artist), Keywords dc:subject (+ MicrosoftPhoto:LastKeywordXMP),
//   Software xmp:CreatorTool (+ tiff:Software), UserRating xmp:Rating and MicrosoftPhoto:Rating,
//   Comments and everything of the Exif and GPS sub-directories: exif: under the Exif name
//   (Rendering is exif:CustomRendered, the image size exif:PixelX/YDimension, the GPS date and
//   time exif:GPSTimeStamp, the GPS version exif:GPSVersionID).
#include "exif/exif_data.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "common/text.h"

namespace exif {

namespace {

// Returns the raw object bytes of value in the machine's own byte order, so a uint16_t gives 2
// bytes and a uint32_t gives 4. The setters hand such bytes to WriteTag as its host_data.
template <typename T>
std::string HostBytes(T value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// Lays out one TIFF RATIONAL as 8 bytes, numerator first: for 300/1 that is the 4 bytes of 300
// followed by the 4 bytes of 1. Signed fractions reuse it through a cast to uint32_t.
std::string FractionBytes(uint32_t numerator, uint32_t denominator) {
  return HostBytes(numerator) + HostBytes(denominator);
}

bool IsASCIIText(std::string_view text) {
  // Uses the limit 0x7F, so a single character above it, such as an accented letter, makes the
  // whole text count as non-ASCII.
  return common::AllCodePointsAtMost(text, 0x7F);
}

// "yyyy:mm:dd hh:nn:ss"; the day-count zero (1899-12-30 00:00) is written as blanks, as Windows
// does for an unset date.
std::string ExifDateTimeText(const TDateTimeTagValue& value) {
  // The blank string has the same 19 characters as the formatted form, so the tag's length is the
  // same for a set and an unset date.
  if (value.ToDays() == 0) return std::string(19, ' ');
  char text[80];
  // The %.2d precision zero-pads each field, so a month of 3 prints as 03. The 80-byte buffer
  // leaves room for any int values.
  std::snprintf(text, sizeof text, "%.4d:%.2d:%.2d %.2d:%.2d:%.2d", value.Year(), value.Month(),
                value.Day(), value.Hour(), value.Minute(), value.Second());
  return text;
}

std::string DateStampText(int year, int month, int day) {
  char text[48];
  // Same zero-padded layout as the date half of ExifDateTimeText, giving 10 characters; callers
  // append the terminating NUL themselves.
  std::snprintf(text, sizeof text, "%.4d:%.2d:%.2d", year, month, day);
  return text;
}

// An XMP GPS coordinate: "D,M,Sk" for whole numbers, else "D,M.mmmmmmk".
std::string GPSCoordinateText(TTiffLongWordFraction degrees, TTiffLongWordFraction minutes,
                              TTiffLongWordFraction seconds, char direction) {
  // A missing or invalid part counts as whole, so that it never forces the decimal form on its
  // own.
  auto whole = [](TTiffLongWordFraction f) {
    return f.MissingOrInvalid() || f.Numerator % f.Denominator == 0;
  };
  char text[96];
  // Whole case: 51/1, 30/1 and 15/1 with 'N' give "51,30,15N".
  if (whole(degrees) && whole(minutes) && whole(seconds)) {
    // A missing seconds part prints as 0 instead of being divided by its denominator.
    const uint32_t s = seconds.MissingOrInvalid() ? 0 : seconds.Numerator / seconds.Denominator;
    std::snprintf(text, sizeof text, "%u,%u,%u%c", degrees.Numerator / degrees.Denominator,
                  minutes.Numerator / minutes.Denominator, s, direction);
    return text;
  }
  // The decimal case folds the fraction of the degrees and the seconds into minutes. Degrees 51/1,
  // minutes 3075/100 and seconds 0/1 give whole_degrees 51 and total_minutes 0 + 30.75 + 0,
  // printed as "51,30.750000N".
  const double d = degrees.Quotient();
  const double whole_degrees = std::floor(d);
  const double total_minutes =
      (d - whole_degrees) * 60 + minutes.Quotient() + seconds.Quotient() / 60;
  std::snprintf(text, sizeof text, "%.0f,%.6f%c", whole_degrees, total_minutes, direction);
  return text;
}

// Seconds with milliseconds as a reduced fraction.
TTiffLongWordFraction SecondsFraction(int seconds, int milliseconds) {
  // With no milliseconds the fraction is seconds/1. Otherwise, for 12 s and 500 ms the numerator
  // is 12500, gcd(12500, 1000) is 500, and the result is 25/2.
  if (milliseconds == 0) return {static_cast<uint32_t>(seconds), 1};
  const uint32_t numerator = static_cast<uint32_t>(seconds * 1000 + milliseconds);
  const uint32_t divisor = std::gcd(numerator, 1000u);
  return {numerator / divisor, 1000 / divisor};
}

// which selects X (0), Y (1) or the unit (2). The main directory uses the tiff names and the Exif
// sub-directory the focal-plane names. Any other section gets nullptr, which callers take as
// having no XMP mirror.
const char* ResolutionXMPName(TExifSectionKind section, int which) {
  static constexpr const char* kMain[] = {"XResolution", "YResolution", "ResolutionUnit"};
  static constexpr const char* kFocalPlane[] = {"FocalPlaneXResolution", "FocalPlaneYResolution",
                                                "FocalPlaneResolutionUnit"};
  if (section == esGeneral) return kMain[which];
  if (section == esDetails) return kFocalPlane[which];
  return nullptr;  // the thumbnail's resolution has no XMP counterpart
}

TXMPNamespace ResolutionXMPSchema(TExifSectionKind section) {
  // Only the main directory's resolution lives in the tiff schema. Every other section maps to
  // exif, though the thumbnail never gets a name to use it with.
  return section == esGeneral ? xsTIFF : xsExif;
}

// Maps a version view's section and tag to its exif: property name. Any other combination returns
// nullptr, and TCustomExifVersion::Assign then writes only the tag.
const char* VersionXMPName(TExifSectionKind section, uint16_t tag_id) {
  if (section == esDetails && tag_id == tags::ExifVersion) return "ExifVersion";
  if (section == esDetails && tag_id == tags::FlashPixVersion) return "FlashpixVersion";
  if (section == esGPS && tag_id == tags::GPSVersionID) return "GPSVersionID";
  return nullptr;
}

// Only the four coordinate value tags have an XMP name. A TGPSCoordinate on any other ID writes
// its tags without mirroring them.
const char* CoordinateXMPName(uint16_t value_id) {
  switch (value_id) {
    case tags::GPSLatitude:
      return "GPSLatitude";
    case tags::GPSLongitude:
      return "GPSLongitude";
    case tags::GPSDestLatitude:
      return "GPSDestLatitude";
    case tags::GPSDestLongitude:
      return "GPSDestLongitude";
    default:
      return nullptr;
  }
}

}  // namespace

// ---- Helpers ----

TExifTag& TCustomExifData::WriteTag(TExifSectionKind section, uint16_t id, uint16_t data_type,
                                    int32_t element_count, std::string_view host_data) {
  // RawSection is used because the section is changed here, and every tag write of the setters in
  // this file goes through this method.
  TExifSection& target = RawSection(section);
  // The value written is the only one the ID keeps.
  target.RemoveRepeats(id);
  TExifTag* tag = target.Find(id);
  // A new tag is added with the requested type and count, and its bytes are then set by the
  // UpdateData call below.
  if (tag == nullptr) {
    tag = &target.Add(id, data_type, element_count);
  } else if (tag->WellFormed() && tag->DataType() == data_type &&
             tag->ElementCount() == element_count && tag->Data() == host_data) {
    return *tag;
  }
  // Otherwise type, count and bytes are replaced together. This also turns a tag of another type,
  // such as a LONG image width, into the requested form.
  tag->UpdateData(data_type, element_count, host_data);
  return *tag;
}

void TCustomExifData::RemoveTag(TExifSectionKind section, uint16_t id) {
  RawSection(section).Remove(id);
}

void TCustomExifData::CheckASCII(std::string_view value) const {
  // Non-ASCII text is refused only while enforce_ascii_ is set. Callers run this before Edit, so a
  // throw leaves both the tags and the XMP unchanged.
  if (enforce_ascii_ && !IsASCIIText(value)) throw ENotOnlyASCIIError();
}

void TCustomExifData::WriteAsciiTag(TExifSectionKind section, uint16_t id,
                                    const std::string& value) {
  // An empty value removes the tag instead of writing a lone terminator.
  if (value.empty()) {
    RemoveTag(section, id);
    return;
  }
  // Text is stored as Windows-1252 with a NUL, and the count includes the NUL: "Canon" becomes 6
  // bytes with a count of 6.
  std::string bytes = common::Utf8ToCp1252(value);
  bytes.push_back('\0');
  WriteTag(section, id, tdAscii, static_cast<int32_t>(bytes.size()), bytes);
}

void TCustomExifData::WriteWindowsTextTag(uint16_t id, const std::string& value) {
  if (value.empty()) {
    RemoveTag(esGeneral, id);
    return;
  }
  // The Windows text tags hold UTF-16LE as BYTE data ended by two zero bytes, so "Ann" is 6 bytes
  // plus 2, with a count of 8.
  std::string bytes = common::Utf8ToUtf16LeBytes(value);
  bytes.append(2, '\0');
  WriteTag(esGeneral, id, tdByte, static_cast<int32_t>(bytes.size()), bytes);
}

void TCustomExifData::WriteWordTag(TExifSectionKind section, uint16_t id, uint16_t data_type,
                                   uint16_t value) {
  // SHORT and SSHORT values take 2 host bytes. Any other type receives only the low 8 bits of
  // value, as a single byte.
  if (data_type == tdShort || data_type == tdSShort)
    WriteTag(section, id, data_type, 1, HostBytes(value));
  else
    WriteTag(section, id, data_type, 1, std::string(1, static_cast<char>(value)));
}

void TCustomExifData::WriteFractionTag(TExifSectionKind section, uint16_t id,
                                       TTiffLongWordFraction value) {
  // Always a single rational of 8 bytes; callers decide beforehand whether the value is missing.
  WriteTag(section, id, tdRational, 1, FractionBytes(value.Numerator, value.Denominator));
}

void TCustomExifData::WriteSignedFractionTag(TExifSectionKind section, uint16_t id,
                                             TTiffLongIntFraction value) {
  // The casts keep the two's-complement bit pattern, so a numerator of -1 is stored as the bytes
  // of 0xFFFFFFFF, the same bytes an SRATIONAL holds.
  WriteTag(section, id, tdSRational, 1,
           FractionBytes(static_cast<uint32_t>(value.Numerator),
                         static_cast<uint32_t>(value.Denominator)));
}

void TCustomExifData::WriteDateTimeTags(TExifSectionKind section, uint16_t id, uint16_t sub_sec_id,
                                        const TDateTimeTagValue& value) {
  // A missing value removes both the date tag and its sub-second tag. The sub-second tags always
  // live in the Exif sub-directory, whatever section the date tag is in.
  if (value.MissingOrInvalid()) {
    RemoveTag(section, id);
    RemoveTag(esDetails, sub_sec_id);
    return;
  }
  // 19 characters plus the NUL, so the count is 20.
  std::string text = ExifDateTimeText(value);
  text.push_back('\0');
  WriteTag(section, id, tdAscii, static_cast<int32_t>(text.size()), text);
  // The sub-second tag is added only when always_write_precise_times_ is set; otherwise it is
  // refreshed only if it already exists.
  if (always_write_precise_times_ || RawSection(esDetails).Find(sub_sec_id) != nullptr) {
    char digits[16];
    // For 0 to 999 milliseconds, %.3d gives three zero-padded digits (7 becomes "007"), and the
    // fourth byte taken is the terminator snprintf wrote.
    std::snprintf(digits, sizeof digits, "%.3d", value.Millisecond());
    WriteTag(esDetails, sub_sec_id, tdAscii, 4, std::string_view(digits, 4));
  }
}

void TCustomExifData::MirrorText(TXMPNamespace schema, std::string_view name, TXMPPropertyKind kind,
                                 std::string_view value) {
  // Every XMP text write of the setters passes through here. The setters pass an empty string when
  // the tag has been removed.
  xmp_packet_.UpdateProperty(schema, name, kind, value);
}

void TCustomExifData::SetAsciiProperty(TExifSectionKind section, uint16_t id,
                                       const std::string& value, TXMPNamespace schema,
                                       std::string_view xmp_name) {
  // Checked before Edit, so a refused value changes nothing.
  CheckASCII(value);
  Edit([&] {
    WriteAsciiTag(section, id, value);
    // An empty xmp_name skips the mirror; every caller in this file passes a name.
    if (!xmp_name.empty()) MirrorText(schema, xmp_name, xpSimple, value);
  });
}

void TCustomExifData::SetFractionProperty(TExifSectionKind section, uint16_t id,
                                          TTiffLongWordFraction value, std::string_view xmp_name) {
  Edit([&] {
    // The XMP mirror is refreshed in both branches with AsString, so clearing the tag also updates
    // the exif: property.
    if (value.MissingOrInvalid())
      RemoveTag(section, id);
    else
      WriteFractionTag(section, id, value);
    // The schema is always exif, which is also where the GPS values are mirrored.
    MirrorText(xsExif, xmp_name, xpSimple, value.AsString());
  });
}

void TCustomExifData::SetSignedFractionProperty(uint16_t id, TTiffLongIntFraction value,
                                                std::string_view xmp_name) {
  Edit([&] {
    // Same pattern as SetFractionProperty, but fixed to the Exif sub-directory, since every signed
    // rational set in this file lives there.
    if (value.MissingOrInvalid())
      RemoveTag(esDetails, id);
    else
      WriteSignedFractionTag(esDetails, id, value);
    MirrorText(xsExif, xmp_name, xpSimple, value.AsString());
  });
}

void TCustomExifData::SetEnumProperty(TExifSectionKind section, uint16_t id, uint16_t value,
                                      uint16_t missing, std::string_view xmp_name) {
  Edit([&] {
    // missing is the caller's sentinel for the enum, e.g. csTagMissing for ColorSpace. That value
    // removes the tag and blanks the XMP property. Any other value is written as one SHORT and
    // mirrored as its decimal number.
    if (value == missing) {
      RemoveTag(section, id);
      MirrorText(xsExif, xmp_name, xpSimple, "");
    } else {
      WriteWordTag(section, id, tdShort, value);
      MirrorText(xsExif, xmp_name, xpSimple, std::to_string(value));
    }
  });
}

void TCustomExifData::SetLetterProperty(uint16_t id, char letter, std::string_view xmp_name) {
  Edit([&] {
    // A NUL letter means none and removes the tag.
    if (letter == 0) {
      RemoveTag(esGPS, id);
      MirrorText(xsExif, xmp_name, xpSimple, "");
    } else {
      // The tag holds the letter plus its terminator (count 2); the XMP property gets only the
      // letter.
      const char text[2] = {letter, '\0'};
      WriteTag(esGPS, id, tdAscii, 2, std::string_view(text, 2));
      MirrorText(xsExif, xmp_name, xpSimple, std::string_view(text, 1));
    }
  });
}

// ---- View objects ----

void TCustomExifVersion::Assign(int major, int minor, int release) {
  TCustomExifData& owner = *owner_;
  // The XMP name is looked up once before Edit; null means only the tag is written.
  const char* xmp_name = VersionXMPName(section_, tag_id_);
  owner.Edit([&] {
    // A major part of 0 or less clears the version instead of writing it.
    if (major <= 0) {
      owner.RemoveTag(section_, tag_id_);
      if (xmp_name != nullptr) owner.MirrorText(xsExif, xmp_name, xpSimple, "");
      return;
    }
    // Each part is clamped to 0..255 so it fits one byte.
    auto byte = [](int value) { return static_cast<char>(std::clamp(value, 0, 255)); };
    std::string bytes(4, '\0');
    // The ASCII form stores four characters with a leading '0': version 2, 2, 0 becomes "0220" as
    // UNDEFINED data, and the XMP value is the same text.
    if (ascii_digits_) {
      bytes = {'0', byte('0' + major), byte('0' + minor), byte('0' + release)};
      owner.WriteTag(section_, tag_id_, tdUndefined, 4, bytes);
      if (xmp_name != nullptr) owner.MirrorText(xsExif, xmp_name, xpSimple, bytes);
    } else {
      // The fourth number is not part of the value; keep the one the tag has.
      uint8_t build = 0;
      // The fourth byte is read before WriteTag overwrites the tag. build starts at 0 for a tag
      // that has no fourth byte to read.
      owner.Section(section_).TryGetByteValue(tag_id_, 3, build);
      bytes = {byte(major), byte(minor), byte(release), static_cast<char>(build)};
      owner.WriteTag(section_, tag_id_, tdByte, 4, bytes);
      if (xmp_name != nullptr) {
        owner.MirrorText(xsExif, xmp_name, xpSimple,
                         std::to_string(std::clamp(major, 0, 255)) + "." +
                             std::to_string(std::clamp(minor, 0, 255)) + "." +
                             std::to_string(std::clamp(release, 0, 255)) + "." +
                             std::to_string(build));
      }
    }
  });
}

void TCustomExifResolution::SetX(TTiffLongWordFraction value) {
  // Writes the new X together with the current Y; nullopt leaves the unit tag untouched.
  owner_->SetResolutionTags(*this, value, Y(), std::nullopt);
}

void TCustomExifResolution::SetY(TTiffLongWordFraction value) {
  // Mirrors SetX: the current X is kept and the unit is not touched.
  owner_->SetResolutionTags(*this, X(), value, std::nullopt);
}

void TCustomExifResolution::SetUnit(TResolutionUnit value) {
  TCustomExifData& owner = *owner_;
  const char* xmp_name = ResolutionXMPName(section_, 2);
  owner.Edit([&] {
    // The unit is written even when X and Y are absent.
    owner.WriteWordTag(section_, unit_id_, tdShort, value);
    if (xmp_name != nullptr)
      owner.MirrorText(ResolutionXMPSchema(section_), xmp_name, xpSimple, std::to_string(value));
  });
}

void TCustomExifResolution::Assign(TTiffLongWordFraction x, TTiffLongWordFraction y,
                                   TResolutionUnit unit) {
  // Unlike SetX and SetY, a missing axis here clears all three tags instead of writing only half
  // of the resolution.
  if (x.MissingOrInvalid() || y.MissingOrInvalid()) {
    Clear();
    return;
  }
  owner_->SetResolutionTags(*this, x, y, unit);
}

void TCustomExifResolution::Clear() {
  TCustomExifData& owner = *owner_;
  owner.Edit([&] {
    // Removes X, Y and the unit in that order, using i to find the matching XMP name; the
    // thumbnail has none.
    const uint16_t ids[3] = {x_id_, y_id_, unit_id_};
    for (int i = 0; i < 3; ++i) {
      owner.RemoveTag(section_, ids[i]);
      if (const char* name = ResolutionXMPName(section_, i))
        owner.MirrorText(ResolutionXMPSchema(section_), name, xpSimple, "");
    }
  });
}

void TCustomExifData::SetResolutionTags(TCustomExifResolution& view, TTiffLongWordFraction x,
                                        TTiffLongWordFraction y,
                                        std::optional<TResolutionUnit> unit) {
  const TExifSectionKind section = view.Section();
  const TXMPNamespace schema = ResolutionXMPSchema(section);
  Edit([&] {
    // Each axis is handled on its own: a missing value removes its tag, a valid one is written as
    // one RATIONAL, and the XMP mirror is refreshed either way.
    const TTiffLongWordFraction values[2] = {x, y};
    const uint16_t ids[2] = {view.XTagID(), view.YTagID()};
    for (int i = 0; i < 2; ++i) {
      if (values[i].MissingOrInvalid())
        RemoveTag(section, ids[i]);
      else
        WriteFractionTag(section, ids[i], values[i]);
      if (const char* name = ResolutionXMPName(section, i))
        MirrorText(schema, name, xpSimple, values[i].AsString());
    }
    // The unit tag is written only when a unit is passed. SetX and SetY pass none, while Assign
    // and RewriteResolution may pass one.
    if (unit) {
      WriteWordTag(section, view.UnitTagID(), tdShort, *unit);
      if (const char* name = ResolutionXMPName(section, 2))
        MirrorText(schema, name, xpSimple, std::to_string(*unit));
    }
  });
}

void TExifFlashInfo::Assign(uint16_t bits) {
  TCustomExifData& owner = *owner_;
  owner.Edit([&] {
    // MirrorFlash checks the section for this tag, so the write must come first.
    owner.WriteWordTag(esDetails, tags::Flash, tdShort, bits);
    owner.MirrorFlash();
  });
}

void TExifFlashInfo::SetStrobeEnergy(TTiffLongWordFraction value) {
  // The energy is its own RATIONAL tag, with an exif:FlashEnergy mirror.
  owner_->SetFractionProperty(esDetails, tags::FlashEnergy, value, "FlashEnergy");
}

void TExifFlashInfo::Clear() {
  TCustomExifData& owner = *owner_;
  owner.Edit([&] {
    // After the removal, MirrorFlash finds no Flash tag and drops exif:Flash.
    owner.RemoveTag(esDetails, tags::Flash);
    owner.MirrorFlash();
    // The energy is cleared through SetFractionProperty with a default fraction, so its mirror is
    // refreshed too. That Edit runs nested inside this one.
    owner.SetFractionProperty(esDetails, tags::FlashEnergy, {}, "FlashEnergy");
  });
}

// exif:Flash is a structure of five fields derived from the flag bits.
void TCustomExifData::MirrorFlash() {
  const TExifSection& details = Section(esDetails);
  // Only a SHORT or SSHORT Flash tag counts as present.
  const bool present = details.TagExists(tags::Flash, TiffDataTypeSet({tdShort, tdSShort}));
  // With no tag, or under the xwRemove policy, the structure is dropped whatever the bits are.
  if (!present || xmp_packet_.UpdatePolicy() == xwRemove) {
    xmp_packet_.RemoveProperty(xsExif, "Flash");
    return;
  }
  TXMPProperty* property = xmp_packet_.FindProperty(xsExif, "Flash");
  // A missing property is created only under xwAlwaysUpdate. Under any other policy an absent
  // exif:Flash stays absent, and only an existing one is refreshed.
  if (property == nullptr) {
    if (xmp_packet_.UpdatePolicy() != xwAlwaysUpdate) return;
    property = &xmp_packet_.FindOrAddSchema(xsExif).FindOrAddProperty("Flash");
  }
  if (property->Kind() != xpStructure) property->SetKind(xpStructure);
  // For bits 0x19 (binary 11001): Fired (bit 0) is True, Return ((bits>>1)&3) is 0, Mode
  // ((bits>>3)&3) is 3, and Function (bit 5) and RedEyeMode (bit 6) are False.
  const uint16_t bits = flash_.Bits();
  const std::pair<const char*, std::string> fields[] = {
      {"Fired", (bits & 0x01) != 0 ? "True" : "False"},
      {"Return", std::to_string((bits >> 1) & 3)},
      {"Mode", std::to_string((bits >> 3) & 3)},
      {"Function", (bits & 0x20) != 0 ? "True" : "False"},
      {"RedEyeMode", (bits & 0x40) != 0 ? "True" : "False"},
  };
  for (const auto& [name, value] : fields) {
    TXMPProperty* field = property->FindSubProperty(name);
    if (field == nullptr) field = &property->AddSubProperty(name);
    // Kind and value are set only when they differ, so a structure that is already up to date is
    // not rewritten.
    if (field->Kind() != xpSimple) field->SetKind(xpSimple);
    if (field->Value() != value) field->SetValue(value);
  }
}

void TISOSpeedRatings::Assign(const std::vector<uint16_t>& values) {
  TCustomExifData& owner = *owner_;
  owner.Edit([&] {
    // items stays empty when values is empty, so the XMP sequence gets no entries.
    std::vector<std::string> items;
    if (values.empty()) {
      owner.RemoveTag(esDetails, tags::ISOSpeedRatings);
    } else {
      std::string bytes;
      // Each rating is one SHORT: {100, 200} gives 4 bytes with a count of 2, and the XMP items
      // "100" and "200".
      for (uint16_t value : values) {
        bytes += HostBytes(value);
        items.push_back(std::to_string(value));
      }
      owner.WriteTag(esDetails, tags::ISOSpeedRatings, tdShort, static_cast<int32_t>(values.size()),
                     bytes);
    }
    owner.XMPPacket().UpdateSeqProperty(xsExif, "ISOSpeedRatings", items);
  });
}

void TGPSCoordinate::Assign(TTiffLongWordFraction degrees, TTiffLongWordFraction minutes,
                            TTiffLongWordFraction seconds, char direction) {
  // Degrees, minutes and a direction are required. Lacking any of them clears both the coordinate
  // and its reference tag.
  if (degrees.MissingOrInvalid() || minutes.MissingOrInvalid() || direction == 0) {
    Clear();
    return;
  }
  // Missing seconds become 0/1, so the tag always has its three rationals.
  if (seconds.MissingOrInvalid()) seconds = {0, 1};
  // The reference letter is upper-cased, so 'n' is stored as 'N'.
  direction = static_cast<char>(std::toupper(static_cast<unsigned char>(direction)));
  TCustomExifData& owner = *owner_;
  owner.Edit([&] {
    // Three rationals of 8 bytes each, degrees first: 24 bytes with a count of 3.
    owner.WriteTag(esGPS, value_id_, tdRational, 3,
                   FractionBytes(degrees.Numerator, degrees.Denominator) +
                       FractionBytes(minutes.Numerator, minutes.Denominator) +
                       FractionBytes(seconds.Numerator, seconds.Denominator));
    const char ref[2] = {direction, '\0'};
    // The reference tag is the letter plus its terminator, count 2.
    owner.WriteTag(esGPS, ref_id_, tdAscii, 2, std::string_view(ref, 2));
    if (const char* name = CoordinateXMPName(value_id_))
      owner.MirrorText(xsExif, name, xpSimple,
                       GPSCoordinateText(degrees, minutes, seconds, direction));
  });
}

void TGPSCoordinate::Clear() {
  TCustomExifData& owner = *owner_;
  owner.Edit([&] {
    // The value and the reference tag are removed together, so no reference is left without its
    // coordinate.
    owner.RemoveTag(esGPS, value_id_);
    owner.RemoveTag(esGPS, ref_id_);
    if (const char* name = CoordinateXMPName(value_id_))
      owner.MirrorText(xsExif, name, xpSimple, "");
  });
}

// ---- Main directory ----

void TCustomExifData::SetCameraMake(const std::string& value) {
  SetAsciiProperty(esGeneral, tags::Make, value, xsTIFF, "Make");
}

void TCustomExifData::SetCameraModel(const std::string& value) {
  SetAsciiProperty(esGeneral, tags::Model, value, xsTIFF, "Model");
}

void TCustomExifData::SetCopyright(const std::string& value) {
  CheckASCII(value);
  Edit([&] {
    WriteAsciiTag(esGeneral, tags::Copyright, value);
    MirrorText(xsDublinCore, "rights", xpAltArray, value);
  });
}

void TCustomExifData::SetImageDescription(const std::string& value) {
  CheckASCII(value);
  Edit([&] {
    WriteAsciiTag(esGeneral, tags::ImageDescription, value);
    // dc:description also carries the Windows subject; it stays while that tag holds one.
    if (!value.empty() || xmp_packet_.UpdatePolicy() == xwRemove ||
        Section(esGeneral).Find(kTagXPSubject) == nullptr)
      MirrorText(xsDublinCore, "description", xpAltArray, value);
  });
}

void TCustomExifData::SetSoftware(const std::string& value) {
  CheckASCII(value);
  Edit([&] {
    WriteAsciiTag(esGeneral, tags::Software, value);
    // Software is mirrored twice, to xmp:CreatorTool and to tiff:Software.
    MirrorText(xsXMPBasic, "CreatorTool", xpSimple, value);
    MirrorText(xsTIFF, "Software", xpSimple, value);
  });
}

void TCustomExifData::SetDateTime(const TDateTimeTagValue& value) {
  Edit([&] {
    // The sub-second part goes to SubSecTime in the Exif sub-directory, even though DateTime
    // itself is in the main directory.
    WriteDateTimeTags(esGeneral, tags::DateTime, tags::SubSecTime, value);
    xmp_packet_.UpdateDateTimeProperty(xsTIFF, "DateTime", value.ToXMPDateTime(), false);
  });
}

void TCustomExifData::SetOrientation(TExifSectionKind section, TTiffOrientation value) {
  Edit([&] {
    if (value == toUndefined)
      RemoveTag(section, tags::Orientation);
    else
      WriteWordTag(section, tags::Orientation, tdShort, value);
    // Only the main directory's orientation is mirrored; the thumbnail's has no XMP property.
    if (section == esGeneral)
      MirrorText(xsTIFF, "Orientation", xpSimple,
                 value == toUndefined ? std::string() : std::to_string(value));
  });
}

void TCustomExifData::SetAuthor(const std::string& value) {
  Edit([&] {
    TExifSection& general = RawSection(esGeneral);
    if (value.empty()) {
      // An empty author removes both the Artist tag and the Windows author tag.
      general.Remove({tags::Artist, kTagXPAuthor});
    } else if (!IsASCIIText(value)) {
      // Only the Windows tag can hold it.
      general.Remove(tags::Artist);
      WriteWindowsTextTag(kTagXPAuthor, value);
    } else if (general.Find(tags::Artist) != nullptr) {
      // ASCII text updates Artist only where that tag already exists, with the count equal to the
      // text length. The Windows tag is refreshed too if it is present.
      WriteTag(esGeneral, tags::Artist, tdAscii, static_cast<int32_t>(value.size()), value);
      if (general.Find(kTagXPAuthor) != nullptr) WriteWindowsTextTag(kTagXPAuthor, value);
    } else {
      // ASCII text with no Artist tag goes only into the Windows tag; this setter never creates
      // Artist.
      WriteWindowsTextTag(kTagXPAuthor, value);
    }
    // Both mirrors get the full text, whichever tags were written.
    MirrorText(xsDublinCore, "creator", xpSeqArray, value);
    MirrorText(xsTIFF, "Artist", xpSimple, value);
  });
}

void TCustomExifData::SetComments(const std::string& value) {
  Edit([&] {
    // An empty value removes both comment tags.
    if (value.empty()) {
      RemoveTag(esGeneral, kTagXPComment);
      RemoveTag(esDetails, tags::UserComment);
    } else {
      // The Windows comment tag is always written, but UserComment is updated only when it already
      // exists.
      WriteWindowsTextTag(kTagXPComment, value);
      TExifSection& details = RawSection(esDetails);
      if (TExifTag* comment = details.Find(tags::UserComment)) {
        // In the block's byte order: readers take it so, and the block goes out in that order.
        std::string bytes("UNICODE\0", 8);
        // "Hi" becomes the 8 header bytes plus two 2-byte units, 12 bytes in all. In a big-endian
        // block each unit's high byte comes first.
        for (char16_t unit : common::Utf8ToUtf16(value)) {
          const char high = static_cast<char>(unit >> 8);
          const char low = static_cast<char>(unit & 0xFF);
          bytes += endianness_ == TEndianness::BigEndian ? std::string{high, low}
                                                         : std::string{low, high};
        }
        const auto size = static_cast<int32_t>(bytes.size());
        // When the section cannot grow and the new bytes exceed the tag's original size, the tag
        // is emptied to count 0 instead of being given more room. Otherwise the new bytes are
        // stored.
        if (!details.IsExtendable() && size > 4 && size > comment->OriginalDataSize())
          comment->UpdateData(tdUndefined, 0, {});
        else
          comment->UpdateData(tdUndefined, size, bytes);
      }
    }
    MirrorText(xsExif, "UserComment", xpAltArray, value);
  });
}

void TCustomExifData::SetKeywords(const std::string& value) {
  Edit([&] {
    // WriteWindowsTextTag removes the tag for empty text, so this setter needs no empty branch.
    WriteWindowsTextTag(kTagXPKeywords, value);
    // The same string goes to dc:subject and to MicrosoftPhoto:LastKeywordXMP, both as bag arrays.
    MirrorText(xsDublinCore, "subject", xpBagArray, value);
    MirrorText(xsMicrosoftPhoto, "LastKeywordXMP", xpBagArray, value);
  });
}

void TCustomExifData::SetSubject(const std::string& value) {
  Edit([&] {
    // An empty subject removes the Windows subject tag inside WriteWindowsTextTag.
    WriteWindowsTextTag(kTagXPSubject, value);
    // dc:description also carries the image description; it stays while tag 270 holds one.
    if (!value.empty() || xmp_packet_.UpdatePolicy() == xwRemove ||
        Section(esGeneral).Find(tags::ImageDescription) == nullptr)
      MirrorText(xsDublinCore, "description", xpAltArray, value);
  });
}

void TCustomExifData::SetTitle(const std::string& value) {
  Edit([&] {
    // An empty title removes the tag and blanks dc:title the same way.
    WriteWindowsTextTag(kTagXPTitle, value);
    MirrorText(xsDublinCore, "title", xpAltArray, value);
  });
}

void TCustomExifData::SetUserRating(TWindowsStarRating value) {
  // Maps the star counts to the Windows percent scale. With value - 1 as the index, the third
  // entry gives 50.
  static constexpr int kPercent[] = {1, 25, 50, 75, 99};
  Edit([&] {
    // Undefined removes the tag and both XMP ratings.
    if (value == urUndefined) {
      RemoveTag(esGeneral, tags::Rating);
      xmp_packet_.RemoveProperty(xsMicrosoftPhoto, "Rating");
      xmp_packet_.RemoveProperty(xsXMPBasic, "Rating");
      return;
    }
    // Any other value is stored as a SHORT. Only values from urOneStar to urFiveStars get a
    // MicrosoftPhoto:Rating, while xmp:Rating always gets the raw value.
    WriteWordTag(esGeneral, tags::Rating, tdShort, value);
    if (value >= urOneStar && value <= urFiveStars)
      xmp_packet_.UpdateProperty(xsMicrosoftPhoto, "Rating", int64_t{kPercent[value - 1]});
    else
      xmp_packet_.RemoveProperty(xsMicrosoftPhoto, "Rating");
    xmp_packet_.UpdateProperty(xsXMPBasic, "Rating", int64_t{value});
  });
}

// ---- Exif sub-directory ----

void TCustomExifData::SetApertureValue(TTiffLongWordFraction value) {
  // Each of these rational setters goes through SetFractionProperty: a missing value removes the
  // tag, and the exif: property of the same name is refreshed.
  SetFractionProperty(esDetails, tags::ApertureValue, value, "ApertureValue");
}
void TCustomExifData::SetCompressedBitsPerPixel(TTiffLongWordFraction value) {
  SetFractionProperty(esDetails, tags::CompressedBitsPerPixel, value, "CompressedBitsPerPixel");
}
void TCustomExifData::SetDigitalZoomRatio(TTiffLongWordFraction value) {
  SetFractionProperty(esDetails, tags::DigitalZoomRatio, value, "DigitalZoomRatio");
}
void TCustomExifData::SetExposureIndex(TTiffLongWordFraction value) {
  SetFractionProperty(esDetails, tags::ExposureIndex, value, "ExposureIndex");
}
void TCustomExifData::SetExposureTime(TTiffLongWordFraction value) {
  SetFractionProperty(esDetails, tags::ExposureTime, value, "ExposureTime");
}
void TCustomExifData::SetFNumber(TTiffLongWordFraction value) {
  SetFractionProperty(esDetails, tags::FNumber, value, "FNumber");
}
void TCustomExifData::SetFocalLength(TTiffLongWordFraction value) {
  SetFractionProperty(esDetails, tags::FocalLength, value, "FocalLength");
}
void TCustomExifData::SetMaxApertureValue(TTiffLongWordFraction value) {
  SetFractionProperty(esDetails, tags::MaxApertureValue, value, "MaxApertureValue");
}
void TCustomExifData::SetSubjectDistance(TTiffLongWordFraction value) {
  SetFractionProperty(esDetails, tags::SubjectDistance, value, "SubjectDistance");
}
void TCustomExifData::SetBrightnessValue(TTiffLongIntFraction value) {
  // Signed rationals go through SetSignedFractionProperty, which keeps the sign's bit pattern.
  SetSignedFractionProperty(tags::BrightnessValue, value, "BrightnessValue");
}
void TCustomExifData::SetExposureBiasValue(TTiffLongIntFraction value) {
  SetSignedFractionProperty(tags::ExposureBiasValue, value, "ExposureBiasValue");
}
void TCustomExifData::SetShutterSpeedValue(TTiffLongIntFraction value) {
  SetSignedFractionProperty(tags::ShutterSpeedValue, value, "ShutterSpeedValue");
}

void TCustomExifData::SetDateTimeOriginal(const TDateTimeTagValue& value) {
  Edit([&] {
    // The sub-second part goes to SubSecTimeOriginal.
    WriteDateTimeTags(esDetails, tags::DateTimeOriginal, tags::SubSecTimeOriginal, value);
    xmp_packet_.UpdateDateTimeProperty(xsExif, "DateTimeOriginal", value.ToXMPDateTime(), false);
  });
}

void TCustomExifData::SetDateTimeDigitized(const TDateTimeTagValue& value) {
  Edit([&] {
    // The sub-second part goes to SubSecTimeDigitized.
    WriteDateTimeTags(esDetails, tags::DateTimeDigitized, tags::SubSecTimeDigitized, value);
    xmp_packet_.UpdateDateTimeProperty(xsExif, "DateTimeDigitized", value.ToXMPDateTime(), false);
  });
}

void TCustomExifData::SetImageSizeProperty(uint16_t id, TLongWordTagValue value,
                                           std::string_view xmp_name) {
  Edit([&] {
    if (value.MissingOrInvalid) {
      RemoveTag(esDetails, id);
    } else {
      const TExifTag* tag = Section(esDetails).Find(id);
      // An existing single SHORT stays SHORT while the value fits 16 bits: 4000 stays a SHORT,
      // while 70000 becomes a LONG. Every other case, including a new tag, is written as a LONG.
      if (tag != nullptr && tag->DataType() == tdShort && tag->ElementCount() == 1 &&
          value.Value <= 0xFFFF)
        WriteWordTag(esDetails, id, tdShort, static_cast<uint16_t>(value.Value));
      else
        WriteTag(esDetails, id, tdLong, 1, HostBytes(value.Value));
    }
    MirrorText(xsExif, xmp_name, xpSimple, value.AsString());
  });
}

void TCustomExifData::SetExifImageWidth(TLongWordTagValue value) {
  SetImageSizeProperty(tags::ExifImageWidth, value, "PixelXDimension");
}

void TCustomExifData::SetExifImageHeight(TLongWordTagValue value) {
  SetImageSizeProperty(tags::ExifImageHeight, value, "PixelYDimension");
}

void TCustomExifData::SetFileSource(TExifFileSource value) {
  // FileSource is one UNDEFINED byte; fsUnknown removes it.
  SetByteProperty(esDetails, tags::FileSource, tdUndefined, value, value == fsUnknown,
                  "FileSource");
}

void TCustomExifData::SetSceneType(TExifSceneType value) {
  SetByteProperty(esDetails, tags::SceneType, tdUndefined, value, value == esUnknown, "SceneType");
}

void TCustomExifData::SetByteProperty(TExifSectionKind section, uint16_t id, uint16_t data_type,
                                      uint8_t value, bool missing, std::string_view xmp_name) {
  Edit([&] {
    // missing is decided by the caller. Otherwise one byte of data_type is written, and the mirror
    // gets its decimal number.
    if (missing) {
      RemoveTag(section, id);
      MirrorText(xsExif, xmp_name, xpSimple, "");
    } else {
      WriteTag(section, id, data_type, 1, std::string(1, static_cast<char>(value)));
      MirrorText(xsExif, xmp_name, xpSimple, std::to_string(value));
    }
  });
}

void TCustomExifData::SetFocalLengthIn35mmFilm(TWordTagValue value) {
  Edit([&] {
    // A missing value removes the tag; the mirror is refreshed with AsString either way.
    if (value.MissingOrInvalid)
      RemoveTag(esDetails, tags::FocalLengthIn35mmFilm);
    else
      WriteWordTag(esDetails, tags::FocalLengthIn35mmFilm, tdShort, value.Value);
    MirrorText(xsExif, "FocalLengthIn35mmFilm", xpSimple, value.AsString());
  });
}

void TCustomExifData::SetImageUniqueID(const std::string& value) {
  SetAsciiProperty(esDetails, tags::ImageUniqueID, value, xsExif, "ImageUniqueID");
}
void TCustomExifData::SetRelatedSoundFile(const std::string& value) {
  SetAsciiProperty(esDetails, tags::RelatedSoundFile, value, xsExif, "RelatedSoundFile");
}
void TCustomExifData::SetSpectralSensitivity(const std::string& value) {
  SetAsciiProperty(esDetails, tags::SpectralSensitivity, value, xsExif, "SpectralSensitivity");
}

void TCustomExifData::SetSubjectLocation(TSmallPoint value) {
  Edit([&] {
    std::vector<std::string> items;
    if (value.MissingOrInvalid()) {
      RemoveTag(esDetails, tags::SubjectLocation);
    } else {
      // Each coordinate is cast to uint16_t and stored as two SHORTs (4 bytes, count 2). The XMP
      // property gets the two numbers as a sequence.
      const auto x = static_cast<uint16_t>(value.X);
      const auto y = static_cast<uint16_t>(value.Y);
      WriteTag(esDetails, tags::SubjectLocation, tdShort, 2, HostBytes(x) + HostBytes(y));
      items = {std::to_string(x), std::to_string(y)};
    }
    xmp_packet_.UpdateSeqProperty(xsExif, "SubjectLocation", items);
  });
}

void TCustomExifData::SetColorSpace(TExifColorSpace value) {
  // Each enum setter passes the value that stands for an absent tag, which SetEnumProperty turns
  // into a removal.
  SetEnumProperty(esDetails, tags::ColorSpace, value, csTagMissing, "ColorSpace");
}
void TCustomExifData::SetContrast(TExifContrast value) {
  SetEnumProperty(esDetails, tags::Contrast, value, cnMissingOrInvalid, "Contrast");
}
void TCustomExifData::SetSaturation(TExifSaturation value) {
  SetEnumProperty(esDetails, tags::Saturation, value, saMissingOrInvalid, "Saturation");
}
void TCustomExifData::SetSharpness(TExifSharpness value) {
  SetEnumProperty(esDetails, tags::Sharpness, value, shMissingOrInvalid, "Sharpness");
}
void TCustomExifData::SetExposureMode(TExifExposureMode value) {
  SetEnumProperty(esDetails, tags::ExposureMode, value, exMissingOrInvalid, "ExposureMode");
}
void TCustomExifData::SetExposureProgram(TExifExposureProgram value) {
  SetEnumProperty(esDetails, tags::ExposureProgram, value, epMissingOrInvalid, "ExposureProgram");
}
void TCustomExifData::SetGainControl(TExifGainControl value) {
  SetEnumProperty(esDetails, tags::GainControl, value, egMissingOrInvalid, "GainControl");
}
void TCustomExifData::SetLightSource(TExifLightSource value) {
  SetEnumProperty(esDetails, tags::LightSource, value, elMissingOrInvalid, "LightSource");
}
void TCustomExifData::SetMeteringMode(TExifMeteringMode value) {
  SetEnumProperty(esDetails, tags::MeteringMode, value, emMissingOrInvalid, "MeteringMode");
}
void TCustomExifData::SetRendering(TExifRendering value) {
  SetEnumProperty(esDetails, tags::CustomRendered, value, erMissingOrInvalid, "CustomRendered");
}
void TCustomExifData::SetSceneCaptureType(TExifSceneCaptureType value) {
  SetEnumProperty(esDetails, tags::SceneCaptureType, value, ecMissingOrInvalid, "SceneCaptureType");
}
void TCustomExifData::SetSensingMethod(TExifSensingMethod value) {
  SetEnumProperty(esDetails, tags::SensingMethod, value, smMissingOrInvalid, "SensingMethod");
}
void TCustomExifData::SetSubjectDistanceRange(TExifSubjectDistanceRange value) {
  SetEnumProperty(esDetails, tags::SubjectDistanceRange, value, edMissingOrInvalid,
                  "SubjectDistanceRange");
}
void TCustomExifData::SetWhiteBalanceMode(TExifWhiteBalanceMode value) {
  SetEnumProperty(esDetails, tags::WhiteBalance, value, ewMissingOrInvalid, "WhiteBalance");
}

// ---- GPS sub-directory ----

void TCustomExifData::SetGPSAltitudeRef(TGPSAltitudeRef value) {
  // The byte is 1 only for alBelowSeaLevel and 0 otherwise; alTagMissing removes the tag.
  SetByteProperty(esGPS, tags::GPSAltitudeRef, tdByte, value == alBelowSeaLevel ? 1 : 0,
                  value == alTagMissing, "GPSAltitudeRef");
}
void TCustomExifData::SetGPSAltitude(TTiffLongWordFraction value) {
  SetFractionProperty(esGPS, tags::GPSAltitude, value, "GPSAltitude");
}
void TCustomExifData::SetGPSDOP(TTiffLongWordFraction value) {
  SetFractionProperty(esGPS, tags::GPSDOP, value, "GPSDOP");
}
void TCustomExifData::SetGPSSpeed(TTiffLongWordFraction value) {
  SetFractionProperty(esGPS, tags::GPSSpeed, value, "GPSSpeed");
}
void TCustomExifData::SetGPSTrack(TTiffLongWordFraction value) {
  SetFractionProperty(esGPS, tags::GPSTrack, value, "GPSTrack");
}
void TCustomExifData::SetGPSImgDirection(TTiffLongWordFraction value) {
  SetFractionProperty(esGPS, tags::GPSImgDirection, value, "GPSImgDirection");
}
void TCustomExifData::SetGPSDestBearing(TTiffLongWordFraction value) {
  SetFractionProperty(esGPS, tags::GPSDestBearing, value, "GPSDestBearing");
}
void TCustomExifData::SetGPSDestDistance(TTiffLongWordFraction value) {
  SetFractionProperty(esGPS, tags::GPSDestDistance, value, "GPSDestDistance");
}
void TCustomExifData::SetGPSSatellites(const std::string& value) {
  SetAsciiProperty(esGPS, tags::GPSSatellites, value, xsExif, "GPSSatellites");
}
void TCustomExifData::SetGPSMapDatum(const std::string& value) {
  SetAsciiProperty(esGPS, tags::GPSMapDatum, value, xsExif, "GPSMapDatum");
}

void TCustomExifData::SetGPSStatus(TGPSStatus value) {
  // 'A' for active and 'V' for void; any other status yields NUL and removes the tag.
  const char letter = value == stMeasurementActive ? 'A' : value == stMeasurementVoid ? 'V' : 0;
  SetLetterProperty(tags::GPSStatus, letter, "GPSStatus");
}

void TCustomExifData::SetGPSMeasureMode(TGPSMeasureMode value) {
  // The tag holds the digit characters '2' or '3', not the numbers.
  const char letter = value == mm2D ? '2' : value == mm3D ? '3' : 0;
  SetLetterProperty(tags::GPSMeasureMode, letter, "GPSMeasureMode");
}

void TCustomExifData::SetGPSSpeedRef(TGPSSpeedRef value) {
  // The enum value indexes the letters. Index 0, and any value past srKnots, yields NUL, which
  // SetLetterProperty takes as removal.
  static constexpr char kLetters[] = {0, 'K', 'M', 'N'};
  SetLetterProperty(tags::GPSSpeedRef, value <= srKnots ? kLetters[value] : 0, "GPSSpeedRef");
}

void TCustomExifData::SetGPSDestDistanceRef(TGPSDistanceRef value) {
  static constexpr char kLetters[] = {0, 'K', 'M', 'N'};
  SetLetterProperty(tags::GPSDestDistanceRef, value <= dsKnots ? kLetters[value] : 0,
                    "GPSDestDistanceRef");
}

namespace {
char DirectionLetter(TGPSDirectionRef value) {
  // 'T' or 'M'; any other value yields NUL, so the reference tag is removed.
  return value == drTrueNorth ? 'T' : value == drMagneticNorth ? 'M' : 0;
}
}  // namespace

void TCustomExifData::SetGPSTrackRef(TGPSDirectionRef value) {
  SetLetterProperty(tags::GPSTrackRef, DirectionLetter(value), "GPSTrackRef");
}
void TCustomExifData::SetGPSImgDirectionRef(TGPSDirectionRef value) {
  SetLetterProperty(tags::GPSImgDirectionRef, DirectionLetter(value), "GPSImgDirectionRef");
}
void TCustomExifData::SetGPSDestBearingRef(TGPSDirectionRef value) {
  SetLetterProperty(tags::GPSDestBearingRef, DirectionLetter(value), "GPSDestBearingRef");
}

void TCustomExifData::SetGPSDifferential(TGPSDifferential value) {
  SetEnumProperty(esGPS, tags::GPSDifferential, value, dfMissingOrInvalid, "GPSDifferential");
}

void TCustomExifData::SetGPSDateTimeUTC(const TDateTimeTagValue& value) {
  Edit([&] {
    // A missing value removes both the date stamp and the time stamp.
    if (value.MissingOrInvalid()) {
      RemoveTag(esGPS, tags::GPSDateStamp);
      RemoveTag(esGPS, tags::GPSTimeStamp);
    } else {
      // 10 characters plus the NUL give a count of 11.
      std::string stamp = DateStampText(value.Year(), value.Month(), value.Day());
      stamp.push_back('\0');
      WriteTag(esGPS, tags::GPSDateStamp, tdAscii, static_cast<int32_t>(stamp.size()), stamp);
      // Hour and minute are whole rationals, while the seconds keep their milliseconds:
      // 14:30:12.500 is stored as 14/1, 30/1, 25/2.
      const TTiffLongWordFraction seconds = SecondsFraction(value.Second(), value.Millisecond());
      WriteTag(esGPS, tags::GPSTimeStamp, tdRational, 3,
               FractionBytes(static_cast<uint32_t>(value.Hour()), 1) +
                   FractionBytes(static_cast<uint32_t>(value.Minute()), 1) +
                   FractionBytes(seconds.Numerator, seconds.Denominator));
    }
    // The XMP value is refreshed in both branches.
    xmp_packet_.UpdateDateTimeProperty(xsExif, "GPSTimeStamp", value.ToXMPDateTime(), false);
  });
}

// ---- Several values ----

void TCustomExifData::SetAllDateTimeValues(const TDateTimeTagValue& value) {
  Edit([&] {
    // Each of the three setters opens its own Edit inside this one.
    SetDateTime(value);
    SetDateTimeOriginal(value);
    SetDateTimeDigitized(value);
  });
}

void TCustomExifData::RemoveMakerNote() {
  // BeginUpdate is paired with EndUpdate both on the normal path and when RemoveTag throws, and
  // the exception is then rethrown.
  BeginUpdate();
  try {
    RemoveTag(esDetails, tags::MakerNote);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TCustomExifData::RemovePaddingTags() {
  BeginUpdate();
  try {
    // Every section drops its padding tag, with the same BeginUpdate/EndUpdate pairing.
    for (auto& section : sections_)
      section->RemovePaddingTag();
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// ---- Rewrite ----

bool TCustomExifData::HasUnreadableUserComment() const {
  const TExifTag* tag = Section(esDetails).Find(tags::UserComment);
  // A tag of no more than the 8-byte header holds no text.
  if (tag == nullptr || tag->DataSize() <= 8) return false;
  const std::string_view text = std::string_view(tag->Data()).substr(8);
  // Any byte above a space after the header counts as text, so a comment made only of blanks or
  // NULs is not reported.
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) > ' '; });
}

void TCustomExifData::RewriteResolution(TCustomExifResolution& view) {
  const TTiffLongWordFraction x = view.X();
  const TTiffLongWordFraction y = view.Y();
  // A view that reads as missing, or a missing axis, clears X, Y and the unit.
  if (view.MissingOrInvalid() || x.MissingOrInvalid() || y.MissingOrInvalid()) {
    view.Clear();
    return;
  }
  // An absent unit reads as 1 but is not added: readers take an absent unit for inches.
  std::optional<TResolutionUnit> unit;
  uint16_t stored = 0;
  const TExifSection& section = Section(view.Section());
  // A unit that reads as a word is passed on. A unit tag that cannot be read as one is removed.
  if (section.TryGetWordValue(view.UnitTagID(), 0, stored))
    unit = static_cast<TResolutionUnit>(stored);
  else if (section.Find(view.UnitTagID()) != nullptr)
    RemoveTag(view.Section(), view.UnitTagID());
  // With unit left empty, SetResolutionTags touches no unit tag.
  SetResolutionTags(view, x, y, unit);
}

void TCustomExifData::RewriteGPSDateTime() {
  const TDateTimeTagValue value = GPSDateTimeUTC();
  // A missing combined value removes both GPS tags through SetGPSDateTimeUTC.
  if (value.MissingOrInvalid()) {
    SetGPSDateTimeUTC(value);
    return;
  }
  // The getter fills in what is absent (a midnight time, the date of DateTime) and drops
  // fractions of seconds; only what the tags really hold is written back.
  Edit([&] {
    // The date tag is parsed from its own text and rewritten zero-padded. A stamp that cannot be
    // parsed is removed, even when the combined value is valid.
    const TDateTimeTagValue date = ParseExifDateStamp(GPSDateStamp());
    if (date.MissingOrInvalid()) {
      RemoveTag(esGPS, tags::GPSDateStamp);
    } else {
      std::string stamp = DateStampText(date.Year(), date.Month(), date.Day());
      stamp.push_back('\0');
      WriteTag(esGPS, tags::GPSDateStamp, tdAscii, static_cast<int32_t>(stamp.size()), stamp);
    }
    const TExifSection& gps = Section(esGPS);
    std::string fractions;
    const double limits[3] = {24, 60, 60};
    // Each time part needs an integer part in range: an hour below 24, and minutes and seconds
    // below 60. 14/1, 30/1, 125/10 passes and is stored as given, without being reduced.
    for (int i = 0; i < 3; ++i) {
      const TTiffLongWordFraction part = gps.GetFractionValue(tags::GPSTimeStamp, i);
      const double whole = std::trunc(part.Quotient());
      if (part.MissingOrInvalid() || !(whole >= 0 && whole < limits[i])) {
        // One failing part discards all three, so the tag is either complete or gone.
        fractions.clear();
        break;
      }
      fractions += FractionBytes(part.Numerator, part.Denominator);
    }
    if (fractions.empty())
      RemoveTag(esGPS, tags::GPSTimeStamp);
    else
      WriteTag(esGPS, tags::GPSTimeStamp, tdRational, 3, fractions);
    // The XMP property gets the getter's combined value.
    xmp_packet_.UpdateDateTimeProperty(xsExif, "GPSTimeStamp", value.ToXMPDateTime(), false);
  });
}

void TCustomExifData::Rewrite() {
  // Reads each covered value through its getter and sends it back through its setter, all in one
  // outer Edit. Each tag thus takes its canonical type and count and each XMP mirror is refreshed,
  // while values the getters report as absent remove their tags.
  Edit([&] {
    SetCameraMake(CameraMake());
    SetCameraModel(CameraModel());
    SetCopyright(Copyright());
    SetDateTime(DateTime());
    SetImageDescription(ImageDescription());
    SetOrientation(esGeneral, Orientation());
    RewriteResolution(resolution_);
    SetSoftware(Software());
    SetAuthor(Author());
    // A user comment in a character code this model cannot read is kept rather than deleted.
    if (const std::string comments = Comments(); !comments.empty() || !HasUnreadableUserComment())
      SetComments(comments);
    SetKeywords(Keywords());
    SetSubject(Subject());
    SetTitle(Title());
    SetUserRating(UserRating());
    SetApertureValue(ApertureValue());
    SetBrightnessValue(BrightnessValue());
    SetColorSpace(ColorSpace());
    SetContrast(Contrast());
    SetCompressedBitsPerPixel(CompressedBitsPerPixel());
    SetDateTimeOriginal(DateTimeOriginal());
    SetDateTimeDigitized(DateTimeDigitized());
    SetDigitalZoomRatio(DigitalZoomRatio());
    // The Exif version is rewritten before the FocalLengthIn35mmFilm check below reads its parts.
    exif_version_.Assign(exif_version_.Major(), exif_version_.Minor(), exif_version_.Release());
    SetExifImageWidth(ExifImageWidth());
    SetExifImageHeight(ExifImageHeight());
    SetExposureBiasValue(ExposureBiasValue());
    SetExposureIndex(ExposureIndex());
    SetExposureMode(ExposureMode());
    SetExposureProgram(ExposureProgram());
    SetExposureTime(ExposureTime());
    SetFileSource(FileSource());
    // A SHORT or SSHORT Flash tag is rewritten from its bits. Otherwise any Flash tag of another
    // type is removed, and exif:Flash is dropped.
    if (Section(esDetails).TagExists(tags::Flash, TiffDataTypeSet({tdShort, tdSShort})))
      flash_.Assign(flash_.Bits());
    else
      Edit([&] {
        RemoveTag(esDetails, tags::Flash);
        MirrorFlash();
      });
    flash_.SetStrobeEnergy(flash_.StrobeEnergy());
    flash_pix_version_.Assign(flash_pix_version_.Major(), flash_pix_version_.Minor(),
                              flash_pix_version_.Release());
    SetFNumber(FNumber());
    SetFocalLength(FocalLength());
    // The tag came with Exif 2.2; a computed value is not added to an older block.
    if (Section(esDetails).Find(tags::FocalLengthIn35mmFilm) != nullptr ||
        exif_version_.MissingOrInvalid() ||
        exif_version_.Major() * 100 + exif_version_.Minor() * 10 + exif_version_.Release() >= 220)
      SetFocalLengthIn35mmFilm(FocalLengthIn35mmFilm());
    RewriteResolution(focal_plane_resolution_);
    SetGainControl(GainControl());
    SetImageUniqueID(ImageUniqueID());
    {
      std::vector<uint16_t> ratings;
      // The ratings are copied out first, because Assign replaces the very tag the view reads them
      // from.
      for (int i = 0; i < iso_speed_ratings_.Count(); ++i)
        ratings.push_back(iso_speed_ratings_.Items(i));
      iso_speed_ratings_.Assign(ratings);
    }
    SetLightSource(LightSource());
    SetMaxApertureValue(MaxApertureValue());
    SetMeteringMode(MeteringMode());
    SetRelatedSoundFile(RelatedSoundFile());
    SetRendering(Rendering());
    SetSaturation(Saturation());
    SetSceneCaptureType(SceneCaptureType());
    SetSceneType(SceneType());
    SetSensingMethod(SensingMethod());
    SetSharpness(Sharpness());
    SetShutterSpeedValue(ShutterSpeedValue());
    SetSpectralSensitivity(SpectralSensitivity());
    SetSubjectDistance(SubjectDistance());
    SetSubjectDistanceRange(SubjectDistanceRange());
    SetSubjectLocation(SubjectLocation());
    gps_version_.Assign(gps_version_.Major(), gps_version_.Minor(), gps_version_.Release());
    // A coordinate view clears itself when its degrees, minutes or direction are missing.
    gps_latitude_.Assign(gps_latitude_.Degrees(), gps_latitude_.Minutes(), gps_latitude_.Seconds(),
                         gps_latitude_.Direction());
    gps_longitude_.Assign(gps_longitude_.Degrees(), gps_longitude_.Minutes(),
                          gps_longitude_.Seconds(), gps_longitude_.Direction());
    SetGPSAltitudeRef(GPSAltitudeRef());
    SetGPSAltitude(GPSAltitude());
    SetGPSSatellites(GPSSatellites());
    SetGPSStatus(GPSStatus());
    SetGPSMeasureMode(GPSMeasureMode());
    SetGPSDOP(GPSDOP());
    SetGPSSpeedRef(GPSSpeedRef());
    SetGPSSpeed(GPSSpeed());
    SetGPSTrackRef(GPSTrackRef());
    SetGPSTrack(GPSTrack());
    SetGPSImgDirectionRef(GPSImgDirectionRef());
    SetGPSImgDirection(GPSImgDirection());
    SetGPSMapDatum(GPSMapDatum());
    gps_dest_latitude_.Assign(gps_dest_latitude_.Degrees(), gps_dest_latitude_.Minutes(),
                              gps_dest_latitude_.Seconds(), gps_dest_latitude_.Direction());
    gps_dest_longitude_.Assign(gps_dest_longitude_.Degrees(), gps_dest_longitude_.Minutes(),
                               gps_dest_longitude_.Seconds(), gps_dest_longitude_.Direction());
    SetGPSDestBearingRef(GPSDestBearingRef());
    SetGPSDestBearing(GPSDestBearing());
    SetGPSDestDistanceRef(GPSDestDistanceRef());
    SetGPSDestDistance(GPSDestDistance());
    SetGPSDifferential(GPSDifferential());
    // The GPS date and time use their own rewrite, so the values the getter fills in are not
    // written to the tags.
    RewriteGPSDateTime();
    // The thumbnail's orientation and resolution come last; neither has an XMP mirror.
    SetOrientation(esThumbnail, ThumbnailOrientation());
    RewriteResolution(thumbnail_resolution_);
  });
}

}  // namespace exif
