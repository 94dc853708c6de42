/*
 * Reads the Exif, IPTC and XMP metadata of a JPEG, PSD or TIFF source into TCustomExifData's
 * sections and exposes it as typed values. LoadFromGraphic picks the container by signature, and
 * DoLoadFromStream walks the TIFF directory chain: the first directory fills the general section,
 * the second the thumbnail, and the Exif, interoperability and GPS sub-directories their own
 * sections, while the maker note is only typed and is parsed on first non-const access. Edits
 * funnel into Changed(), which BeginUpdate/EndUpdate defer and merge, and LoadScope keeps a load
 * from counting as one. The small view classes read their owner's sections afresh on every call.
 */
#include "exif/exif_data.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "common/text.h"
#include "exif/jpeg_segments.h"
#include "exif/psd.h"

namespace exif {

namespace {

// Types accepted for the version, flash and flash-energy checks; a tag of any other type counts as
// missing.
constexpr TTiffDataTypes kVersionTypes = TiffDataTypeSet({tdByte, tdSByte, tdUndefined});
constexpr TTiffDataTypes kFlashTypes = TiffDataTypeSet({tdShort, tdSShort});
constexpr TTiffDataTypes kRationalTypes = TiffDataTypeSet({tdRational, tdSRational});

// Restores the update count and forgets the change, so that loading never counts as one.
class LoadScope {
 public:
  // Opens an update, so the many Changed() calls made during a load only set the pending flag.
  explicit LoadScope(TCustomExifData& data, bool& changed_while_updating, bool& modified)
      : data_(data), changed_(changed_while_updating), modified_(modified) {
    data_.BeginUpdate();
  }
  // Clearing the pending flag before EndUpdate keeps EndUpdate from firing OnChange, and modified_
  // is reset afterwards, so the object ends a load unmodified even when an exception cuts the load
  // short.
  ~LoadScope() {
    changed_ = false;
    data_.EndUpdate();
    modified_ = false;
  }
  LoadScope(const LoadScope&) = delete;
  LoadScope& operator=(const LoadScope&) = delete;

 private:
  TCustomExifData& data_;
  bool& changed_;
  bool& modified_;
};

// Upper-cased first character, or 0 for empty text, so GPSStatus can switch on one value.
char UpperFirst(const std::string& text) {
  if (text.empty()) return 0;
  return static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
}

// The user comment: an 8-byte character-code header, then the text. Trailing characters below
// 33 (zero padding, blanks) are dropped and the text ends at a zero character. UTF-16 text is
// in the block's byte order, but Windows writes it little-endian into big-endian blocks too:
// when the other order gives more characters with a zero high byte, that one is taken.
bool DecodeUserComment(const TExifTag& tag, TEndianness order, std::string& text) {
  // The tag needs at least 10 elements, the 8-byte header plus more than one byte; otherwise there
  // is no comment to decode.
  if ((tag.DataType() != tdUndefined && tag.DataType() != tdByte) || tag.ElementCount() <= 9)
    return false;
  const std::string_view data = tag.Data();
  const std::string_view header = data.substr(0, 8);
  std::string_view body = data.substr(8);
  if (header == std::string_view("UNICODE\0", 8)) {
    // Halving drops an odd trailing byte.
    std::u16string units(body.size() / 2, u'\0');
    int plain = 0;
    int swapped = 0;
    // Counts units that read as Latin-range text in the chosen order (low byte set, high byte
    // clear) and units that look byte-swapped. For example, "Hi" written little-endian into a
    // big-endian block reads as 0x4800 0x6900, so swapped is 2 and plain is 0, and every unit is
    // flipped.
    for (size_t i = 0; i < units.size(); ++i) {
      const auto first = static_cast<uint8_t>(body[2 * i]);
      const auto second = static_cast<uint8_t>(body[2 * i + 1]);
      const bool big = order == TEndianness::BigEndian;
      units[i] = static_cast<char16_t>(big ? first << 8 | second : second << 8 | first);
      if ((units[i] & 0xFF00) == 0 && (units[i] & 0xFF) != 0) ++plain;
      if ((units[i] & 0xFF) == 0 && (units[i] & 0xFF00) != 0) ++swapped;
    }
    if (swapped > plain)
      for (char16_t& unit : units)
        unit = static_cast<char16_t>(unit << 8 | unit >> 8);
    // The text ends at the first zero unit, and then trailing controls and blanks are dropped.
    const size_t zero = units.find(u'\0');
    if (zero != std::u16string::npos) units.resize(zero);
    while (!units.empty() && units.back() < 33)
      units.pop_back();
    text = common::Utf16ToUtf8(units);
    return true;
  }
  if (header == std::string_view("ASCII\0\0\0", 8)) {
    const size_t zero = body.find('\0');
    if (zero != std::string_view::npos) body = body.substr(0, zero);
    while (!body.empty() && static_cast<uint8_t>(body.back()) < 33)
      body.remove_suffix(1);
    // The bytes are taken as Windows-1252 and converted to UTF-8.
    text = common::Cp1252ToUtf8(body);
    return true;
  }
  // Any other character-code header is not decoded, and `text` stays as it was.
  return false;
}

}  // namespace

// Decides which tags of a TIFF file's first directory are loaded as metadata. The first group
// always counts, and the second only when stored as bytes. DoLoadFromStream passes this filter
// only in TIFF mode, so tags of the first directory that are left out here are skipped there.
bool IsMainDirectoryExifTag(uint16_t id, uint16_t data_type) {
  switch (id) {
    case 270:
    case 271:
    case 272:
    case 274:
    case 282:
    case 283:
    case 296:
    case 305:
    case 306:
    case 315:
    case 318:
    case 319:
    case 529:
    case 531:
    case 532:
    case 33432:
    case 33723:
    case 34665:
    case 34853:
    case 50341:
      return true;
    case 18246:
    case 40091:
    case 40092:
    case 40093:
    case 40094:
    case 40095:
    case 59932:
      return data_type == tdByte;
    default:
      return false;
  }
}

// ---- Views ----

int TCustomExifVersion::Part(int index) const {
  const TExifTag* tag = owner_->Section(section_).Find(tag_id_);
  if (tag == nullptr || !TiffDataTypeIn(tag->DataType(), kVersionTypes) ||
      tag->ElementCount() < 4 || tag->DataSize() < 4)
    return 0;
  const auto byte =
      static_cast<uint8_t>(tag->Data()[static_cast<size_t>(ascii_digits_ ? index + 1 : index)]);
  if (ascii_digits_ && byte >= '0') return byte - '0';
  return byte;
}

// Major, separator, then minor and release run together, e.g. parts 2, 3 and 0 with "." give
// "2.30".
std::string TCustomExifVersion::AsString(std::string_view decimal_separator) const {
  if (MissingOrInvalid()) return std::string();
  return std::to_string(Major()) + std::string(decimal_separator) + std::to_string(Minor()) +
         std::to_string(Release());
}

// Only an unsigned rational with at least one element counts, and its first element is the value.
TTiffLongWordFraction TCustomExifResolution::Read(uint16_t id) const {
  const TExifTag* tag = owner_->Section(section_).Find(id);
  if (tag == nullptr || tag->DataType() != tdRational || tag->ElementCount() < 1) return {};
  return tag->ReadFraction(0);
}

// Both axes must exist as unsigned rationals. If either is missing, the whole resolution is
// missing, and X() and Y() then return an empty fraction.
bool TCustomExifResolution::MissingOrInvalid() const {
  const TExifSection& section = owner_->Section(section_);
  return !section.TagExists(x_id_, TiffDataTypeSet({tdRational})) ||
         !section.TagExists(y_id_, TiffDataTypeSet({tdRational}));
}

TTiffLongWordFraction TCustomExifResolution::X() const {
  return MissingOrInvalid() ? TTiffLongWordFraction() : Read(x_id_);
}

TTiffLongWordFraction TCustomExifResolution::Y() const {
  return MissingOrInvalid() ? TTiffLongWordFraction() : Read(y_id_);
}

// The unit is read even when X or Y is missing, and trNone stands in for a missing unit tag.
TResolutionUnit TCustomExifResolution::Unit() const {
  return static_cast<TResolutionUnit>(owner_->Section(section_).GetWordValue(unit_id_, 0, trNone));
}

// The Flash tag's bit field, or 0 when the tag is missing or has another type.
uint16_t TExifFlashInfo::Bits() const {
  const TExifSection& details = owner_->Section(esDetails);
  if (!details.TagExists(tags::Flash, kFlashTypes)) return 0;
  return details.GetWordValue(tags::Flash, 0, 0);
}

// This is true only when neither Flash nor FlashEnergy is usable, so the energy alone still counts
// as flash information.
bool TExifFlashInfo::MissingOrInvalid() const {
  const TExifSection& details = owner_->Section(esDetails);
  return !details.TagExists(tags::Flash, kFlashTypes) &&
         !details.TagExists(tags::FlashEnergy, kRationalTypes);
}

// A set 0x20 bit means there is no flash. Because a missing tag gives 0 bits, Present() is then
// true.
bool TExifFlashInfo::Present() const {
  return (Bits() & 0x20) == 0;
}

bool TExifFlashInfo::Fired() const {
  return (Bits() & 0x01) != 0;
}

bool TExifFlashInfo::RedEyeReduction() const {
  return (Bits() & 0x40) != 0;
}

// Bits 3 and 4 give the mode, e.g. 0x19 gives (0x19 >> 3) & 3 = 3.
TExifFlashMode TExifFlashInfo::Mode() const {
  return static_cast<TExifFlashMode>((Bits() >> 3) & 3);
}

// Bit 2 says whether strobe return is detected at all, and only then does bit 1 say whether it was
// seen.
TExifStrobeLight TExifFlashInfo::StrobeLight() const {
  const uint16_t bits = Bits();
  if ((bits & 0x04) == 0) return esNoDetectionFunction;
  return (bits & 0x02) == 0 ? esUndetected : esDetected;
}

TTiffLongWordFraction TExifFlashInfo::StrobeEnergy() const {
  return owner_->Section(esDetails).GetFractionValue(tags::FlashEnergy);
}

// Count, Items and AsString all go through this check: the tag needs a short or signed-byte type
// and at least one element, otherwise the result is null.
const TExifTag* TISOSpeedRatings::Tag() const {
  const TExifTag* tag = owner_->Section(esDetails).Find(tags::ISOSpeedRatings);
  if (tag == nullptr || (tag->DataType() != tdShort && tag->DataType() != tdSByte) ||
      tag->ElementCount() < 1)
    return nullptr;
  return tag;
}

bool TISOSpeedRatings::MissingOrInvalid() const {
  return Tag() == nullptr;
}

int TISOSpeedRatings::Count() const {
  const TExifTag* tag = Tag();
  return tag == nullptr ? 0 : tag->ElementCount();
}

// A missing tag or an index that cannot be read raises std::out_of_range rather than returning 0.
uint16_t TISOSpeedRatings::Items(int index) const {
  const TExifTag* tag = Tag();
  uint16_t value = 0;
  if (tag == nullptr || !tag->ReadWord(index, value))
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
  return value;
}

std::string TISOSpeedRatings::AsString() const {
  const TExifTag* tag = Tag();
  return tag == nullptr ? std::string() : tag->AsString();
}

// Degrees, minutes and seconds are elements 0, 1 and 2 of the rational value tag.
TTiffLongWordFraction TGPSCoordinate::Degrees() const {
  return owner_->Section(esGPS).GetFractionValue(value_id_, 0);
}

TTiffLongWordFraction TGPSCoordinate::Minutes() const {
  return owner_->Section(esGPS).GetFractionValue(value_id_, 1);
}

TTiffLongWordFraction TGPSCoordinate::Seconds() const {
  return owner_->Section(esGPS).GetFractionValue(value_id_, 2);
}

// An ASCII reference needs 2 elements, one letter plus its terminator. Its first letter is
// returned upper-cased, and 0 means missing.
char TGPSCoordinate::Direction() const {
  const TExifTag* tag = owner_->Section(esGPS).Find(ref_id_);
  if (tag == nullptr || tag->DataType() != tdAscii || tag->ElementCount() < 2 ||
      tag->Data().empty())
    return 0;
  return static_cast<char>(std::toupper(static_cast<unsigned char>(tag->Data()[0])));
}

// Seconds may be missing; degrees, minutes and a direction are enough for a usable coordinate.
bool TGPSCoordinate::MissingOrInvalid() const {
  return Degrees().MissingOrInvalid() || Minutes().MissingOrInvalid() || Direction() == 0;
}

// ---- TCustomExifData: life cycle ----

TCustomExifData::TCustomExifData() : TCustomExifData(false) {}

TCustomExifData::TCustomExifData(bool extendable_sections)
    : maker_note_type_(&TUnrecognizedMakerNote::Type()) {
  // Each slot gets the section kind listed at the same index of kExifSectionKinds.
  for (size_t i = 0; i < sections_.size(); ++i)
    sections_[i] = std::make_unique<TExifSection>(this, kExifSectionKinds[i], extendable_sections);
  xmp_packet_.SetUpdatePolicy(xwUpdateIfExists);
  // Edits to the XMP packet mark the whole object as changed through the same update batching.
  xmp_packet_.SetOnChange([this](TXMPPacket&) { Changed(); });
  // A packet that cannot be read goes back into the file as it came, and the Exif values still
  // change; a second packet beside it would hide it from every reader.
  xmp_packet_.SetKeepUnloadableData(true);
  // A load failure only records a warning text; the packet keeps its raw bytes.
  xmp_packet_.SetOnLoadError([this](TXMPPacket&, std::string_view) {
    xmp_warning_ = "XMP packet is not valid; it was kept unchanged and not updated";
  });
}

TCustomExifData::~TCustomExifData() {
  // Members that outlive this body must not call back into a half-destroyed object.
  OnChange = nullptr;
  xmp_packet_.SetOnChange(nullptr);
  xmp_packet_.SetOnLoadError(nullptr);
  if (thumbnail_) thumbnail_->OnChange = nullptr;
}

// The update bracket merges the thumbnail removal and the section clears into at most one notice,
// and the catch ends the update before rethrowing so update_count_ is not left raised. With
// xmp_packet_too false, the XMP packet and its source copy survive, which DoLoadFromStream relies
// on when a container supplied the packet before the Exif block.
void TCustomExifData::Clear(bool xmp_packet_too) {
  BeginUpdate();
  try {
    if (thumbnail_) {
      thumbnail_.reset();
      Changed();
    }
    for (auto& section : sections_)
      section->Clear();
    ResetMakerNote();
    maker_note_type_ = &TUnrecognizedMakerNote::Type();
    embedded_iptc_.Clear();
    source_block_.clear();
    source_owned_.clear();
    if (xmp_packet_too) {
      xmp_packet_.Clear();
      source_xmp_.clear();
      xmp_warning_.clear();
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// Empty means no tag in any section and no thumbnail; XMP and IPTC data are not considered.
bool TCustomExifData::Empty() const {
  for (const auto& section : sections_)
    if (section->Count() > 0) return false;
  return !HasThumbnail();
}

void TCustomExifData::BeginUpdate() {
  ++update_count_;
}

// Surplus calls at a count of 0 are ignored. Only the outermost EndUpdate fires the single
// deferred Changed(), so two nested updates with three edits produce one OnChange.
void TCustomExifData::EndUpdate() {
  if (update_count_ == 0) return;
  if (--update_count_ == 0 && changed_while_updating_) {
    changed_while_updating_ = false;
    Changed();
  }
}

// Clearing the flag also clears every section's flag; setting it leaves the sections as they are.
void TCustomExifData::SetModified(bool value) {
  modified_ = value;
  if (!value)
    for (auto& section : sections_)
      section->SetModified(false);
}

// While an update is open the change is only noted; otherwise modified_ is set and OnChange runs
// at once.
void TCustomExifData::Changed() {
  if (update_count_ > 0) {
    changed_while_updating_ = true;
    return;
  }
  modified_ = true;
  if (OnChange) OnChange(*this);
}

// Any edit of the details section's MakerNote tag drops the parsed maker note so that its contents
// are rebuilt from the new data.
void TCustomExifData::SectionChanged(TExifSection& section, const TExifTag* tag) {
  if (section.Kind() == esDetails && tag != nullptr && tag->ID() == tags::MakerNote)
    ResetMakerNote();
  Changed();
}

// Only removal of the MakerNote tag from the details section matters here.
void TCustomExifData::TagRemoved(TExifSection& section, uint16_t id) {
  if (section.Kind() != esDetails || id != tags::MakerNote) return;
  ResetMakerNote();
  // Without the tag there is nothing left to parse.
  maker_note_type_ = &TUnrecognizedMakerNote::Type();
}

// Works on the maker-note section's fields directly, leaving it with no tags, no load errors, a
// zero header offset and an unmodified state.
void TCustomExifData::ResetMakerNote() {
  maker_note_.reset();
  TExifSection& section = RawSection(esMakerNote);
  section.tags_.clear();
  section.load_errors_.Clear();
  section.first_tag_header_offset_ = 0;
  section.modified_ = false;
}

// ---- Sections and maker note ----

TExifSection& TCustomExifData::GetSection(TExifSectionKind kind) {
  if (kind < esGeneral || kind > esMakerNote) throw std::out_of_range("Invalid section kind");
  if (kind == esMakerNote && !maker_note_ && maker_note_type_->Parsable()) ParseMakerNote();
  return RawSection(kind);
}

const TExifSection& TCustomExifData::Section(TExifSectionKind kind) const {
  if (kind < esGeneral || kind > esMakerNote) throw std::out_of_range("Invalid section kind");
  // Kinds map to slots by their distance from esGeneral.
  return *sections_[static_cast<size_t>(kind - esGeneral)];
}

// An undefined-type MakerNote tag counts only when the details section reports it with the minimum
// of 5 passed here.
bool TCustomExifData::HasMakerNote() const {
  return Section(esDetails).TagExists(tags::MakerNote, TiffDataTypeSet({tdUndefined}), 5);
}

// GetSection runs the parse first. If that left no maker note because the type is not parsable,
// one is built from the type's layout of the raw tag data, or of empty data when the tag is gone.
TExifMakerNote& TCustomExifData::MakerNote() {
  GetSection(esMakerNote);
  if (!maker_note_) {
    const TExifTag* tag = Section(esDetails).Find(tags::MakerNote);
    const std::string_view data =
        tag != nullptr ? std::string_view(tag->Data()) : std::string_view();
    maker_note_ = std::make_unique<TExifMakerNote>(*this, *maker_note_type_,
                                                   maker_note_type_->Layout(data, *this));
  }
  return *maker_note_;
}

// A missing tag, or one whose format the detected type rejects, raises EInvalidMakerNoteFormat.
void TCustomExifData::ParseMakerNote() {
  const TExifTag* tag = Section(esDetails).Find(tags::MakerNote);
  if (tag == nullptr || !maker_note_type_->FormatIsOK(*tag, *this)) throw EInvalidMakerNoteFormat();
  const std::string& data = tag->Data();
  const TMakerNoteLayout layout = maker_note_type_->Layout(data, *this);

  // `base` shifts positions within the note's bytes, and internal_offset is passed on to the
  // directory reader. For offsets counted from the Exif start, base is minus the tag's original
  // data offset, so a note first stored at offset 1000 gets -1000. Both Exif-start and note-start
  // layouts take internal_offset from a valid OffsetSchema tag. IFD-start layouts use the header
  // size with -8, and custom formats use neither.
  int64_t base = 0;
  int64_t internal_offset = 0;
  const TLongIntTagValue offset_schema = OffsetSchema();
  switch (layout.DataOffsetsType) {
    case doFromExifStart:
      base = -int64_t{tag->OriginalDataOffset()};
      internal_offset = offset_schema.MissingOrInvalid ? 0 : offset_schema.Value;
      break;
    case doFromMakerNoteStart:
      internal_offset = offset_schema.MissingOrInvalid ? 0 : offset_schema.Value;
      break;
    case doFromIFDStart:
      base = layout.HeaderSize;
      internal_offset = -8;
      break;
    case doCustomFormat:
      break;
  }

  TExifSection& section = RawSection(esMakerNote);
  TUserMemoryStream stream(data);
  auto read = [&](TEndianness order) {
    auto parser = TTiffParser::Create(stream, base, order);
    return TFoundTiffDirectory::Read(parser, nullptr, tags::MakerNote, layout.HeaderSize - base,
                                     internal_offset);
  };
  // A directory is unusable when it has no tags, or when it has load errors other than bad offsets
  // and fewer than 3 tags; bad offsets alone are tolerated.
  auto unusable = [](const TFoundTiffDirectory& directory) {
    TMetadataLoadErrors errors = directory.LoadErrors();
    errors.Exclude(leBadOffset);
    return directory.TagCount() == 0 || (!errors.Empty() && directory.TagCount() < 3);
  };

  // When the type's byte order gives an unusable directory, the opposite order is tried, e.g. a
  // big-endian layout that yields 0 tags is read again little-endian. The retry is kept only if it
  // loads without any error; `used` records the order of the last attempt either way.
  TMakerNoteLayout used = layout;
  try {
    auto directory = read(layout.Endianness);
    if (unusable(*directory)) {
      used.Endianness = layout.Endianness == TEndianness::BigEndian ? TEndianness::SmallEndian
                                                                    : TEndianness::BigEndian;
      directory = read(used.Endianness);
      if (!directory->LoadErrors().Empty()) directory.reset();
    }
    section.tags_.clear();
    section.load_errors_.Clear();
    if (directory) section.Load(*directory, nullptr);
  } catch (const EStreamError&) {
    // Whatever went wrong stays inside the maker note.
    section.tags_.clear();
    section.load_errors_.Clear();
  }
  // An empty section is always reported with leBadOffset, whether the parse failed or simply found
  // nothing.
  if (section.Count() == 0) section.load_errors_.Include(leBadOffset);
  section.modified_ = false;

  // A headerless note that yields no tags is downgraded to the unrecognized type.
  if (maker_note_type_ == &THeaderlessMakerNote::Type() && section.Count() == 0)
    maker_note_type_ = &TUnrecognizedMakerNote::Type();
  maker_note_ = std::make_unique<TExifMakerNote>(*this, *maker_note_type_, used);
}

// ---- Thumbnail ----

TJPEGImage& TCustomExifData::Thumbnail() {
  if (!thumbnail_) {
    thumbnail_ = std::make_unique<TJPEGImage>();
    thumbnail_->OnChange = [this] { ThumbnailChanged(); };
  }
  return *thumbnail_;
}

// A null or empty image removes the thumbnail, and raises a change notice only if there was one;
// otherwise its bytes are put into the existing or newly created image.
void TCustomExifData::SetThumbnail(const TJPEGImage* image) {
  if (image == nullptr || image->Empty()) {
    if (thumbnail_) {
      thumbnail_.reset();
      Changed();
    }
    return;
  }
  Thumbnail().SetBytes(image->Bytes());
}

// Keeps the thumbnail section's width and length tags in step with the image, but only when at
// least one of them already exists; a missing one is added only in an extendable section. The
// bracket merges the change and the tag rewrites into one notice.
void TCustomExifData::ThumbnailChanged() {
  BeginUpdate();
  try {
    Changed();
    TExifSection& section = RawSection(esThumbnail);
    if (thumbnail_ && (section.Find(kTagImageWidth) || section.Find(kTagImageLength))) {
      const int sizes[2] = {thumbnail_->GetWidth(), thumbnail_->GetHeight()};
      const uint16_t ids[2] = {kTagImageWidth, kTagImageLength};
      for (int i = 0; i < 2; ++i) {
        // Sizes are stored as 16-bit values taken from memory in host byte order, and larger sizes
        // wrap, e.g. 70000 becomes 4464.
        const auto value = static_cast<uint16_t>(sizes[i]);
        const std::string bytes(reinterpret_cast<const char*>(&value), 2);
        if (TExifTag* tag = section.Find(ids[i]))
          tag->UpdateData(tdShort, 1, bytes);
        else if (section.IsExtendable())
          section.Add(ids[i], tdShort, 1).UpdateData(tdShort, 1, bytes);
      }
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// ---- Loading ----

bool TCustomExifData::LoadFromGraphic(TStream& stream) {
  metadata_in_source_.Clear();
  xmp_segment_position_ = 0;
  xmp_packet_size_in_source_ = 0;
  LoadScope scope(*this, changed_while_updating_, modified_);
  Clear(true);
  if (CheckJPEGStart(stream)) {
    LoadFromJPEG(stream);
    return true;
  }
  if (HasPSDSignature(stream)) {
    LoadFromPSD(stream);
    return true;
  }
  TEndianness order;
  if (CheckTiffHeader(stream, order)) {
    DoLoadFromStream(stream, true);
    if (!Empty()) metadata_in_source_.Include(mkExif);
    if (!xmp_packet_.Empty()) metadata_in_source_.Include(mkXMP);
    return true;
  }
  return false;
}

bool TCustomExifData::LoadFromGraphic(const std::string& file_name) {
  // The file is opened read-only, and errors from opening it propagate to the caller.
  TFileStream stream(file_name, TFileMode::fmOpenRead);
  return LoadFromGraphic(stream);
}

// The graphic is written to memory and read back from position 0.
bool TCustomExifData::LoadFromGraphic(IStreamPersist& graphic) {
  TMemoryStream stream;
  graphic.SaveToStream(stream);
  stream.SetPosition(0);
  return LoadFromGraphic(stream);
}

// Reads a bare Exif or TIFF block outside TIFF mode, so every tag of the main directory is kept
// and the block may be retained for rewriting.
void TCustomExifData::LoadFromStream(TStream& stream) {
  LoadScope scope(*this, changed_while_updating_, modified_);
  DoLoadFromStream(stream, false);
}

// Only the first Exif segment and the first XMP segment are used; later ones are ignored.
void TCustomExifData::LoadFromJPEG(TStream& stream) {
  TJPEGHeaderParser walker(stream, {jmAPP1});
  bool have_exif = false;
  bool have_xmp = false;
  // Only the first Exif and the first XMP segment count, so the walk can end once both are in.
  while (!(have_exif && have_xmp) && walker.MoveNext()) {
    const TFoundJPEGSegment& segment = *walker.Current();
    if (!have_exif && segment.IsExifBlock()) {
      have_exif = true;
      TUserMemoryStream block(segment.Bytes());
      DoLoadFromStream(block, false);
      metadata_in_source_.Include(mkExif);
      // DoLoadFromStream sets offset_base_ within the segment's own bytes, and adding the
      // segment's data offset turns it into a position in the whole file.
      offset_base_ += segment.DataOffset();
    } else if (!have_xmp && segment.IsXMPBlock()) {
      have_xmp = true;
      metadata_in_source_.Include(mkXMP);
      xmp_segment_position_ = segment.Offset();
      const std::string_view data = segment.Bytes();
      // The payload size excludes the XMP signature when the segment starts with it; the packet
      // itself is parsed only when first used.
      xmp_packet_size_in_source_ = static_cast<int64_t>(
          data.starts_with(kXMPSignature) ? data.size() - kXMPSignature.size() : data.size());
      source_xmp_ = std::string(data);
      xmp_packet_.SetDataToLazyLoad(source_xmp_);
    }
  }
}

// Walks the Photoshop resource blocks the same way: the first Exif block is loaded as a TIFF
// block, and the first XMP block is kept raw and parsed lazily.
void TCustomExifData::LoadFromPSD(TStream& stream) {
  TAdobeResBlockParser blocks(stream);
  bool have_exif = false;
  bool have_xmp = false;
  while (!(have_exif && have_xmp) && blocks.MoveNext()) {
    const TAdobeBlock& block = *blocks.Current();
    if (!have_exif && block.TypeID() == kAdobeExifBlockID) {
      have_exif = true;
      TUserMemoryStream data(block.Bytes());
      DoLoadFromStream(data, false);
      metadata_in_source_.Include(mkExif);
    } else if (!have_xmp && block.TypeID() == kAdobeXMPBlockID) {
      have_xmp = true;
      metadata_in_source_.Include(mkXMP);
      xmp_packet_size_in_source_ = static_cast<int64_t>(block.Bytes().size());
      source_xmp_ = std::string(block.Bytes());
      xmp_packet_.SetDataToLazyLoad(source_xmp_);
    }
  }
}

void TCustomExifData::DoLoadFromStream(TStream& stream, bool tiff_mode) {
  // Clear(false) keeps any XMP a container already supplied. A leading Exif signature marks an
  // embedded block and turns TIFF mode off.
  Clear(false);
  if (MatchBytes(stream, kExifSignature)) tiff_mode = false;
  auto parser = TTiffParser::Create(stream);
  offset_base_ = parser->BasePosition();
  endianness_ = parser->Endianness();

  TTiffParserEnumerator chain = parser->GetEnumerator();
  // Without a first directory, only the cleared state remains.
  if (!chain.MoveNext()) return;
  const std::shared_ptr<TFoundTiffDirectory> main = chain.Current();
  // In TIFF mode the filter keeps only tags IsMainDirectoryExifTag accepts; otherwise every tag is
  // loaded.
  RawSection(esGeneral).Load(*main, tiff_mode ? IsMainDirectoryExifTag : nullptr);

  // IPTC and XMP are byte streams whatever type their tag declares, so they are taken as stored.
  if (const TTiffTagInfo* entry = main->LookupTagInfo(kTagIPTC);
      entry != nullptr && entry->IsWellFormed()) {
    std::string bytes = parser->ReadRawBytes(entry->DataOffset, entry->DataSize());
    if (HasIPTCHeader(bytes)) embedded_iptc_.SetDataToLazyLoad(std::move(bytes));
  }
  // In a TIFF file the XMP tag is where the packet lives; in an embedded block it is used only
  // when the container supplied no packet.
  if (tiff_mode || (xmp_packet_.Empty() && !xmp_packet_.HasDataToLazyLoad())) {
    if (const TTiffTagInfo* entry = main->LookupTagInfo(kTagXMP);
        entry != nullptr && entry->IsWellFormed()) {
      std::string bytes = parser->ReadRawBytes(entry->DataOffset, entry->DataSize());
      if (HasXMPHeader(bytes)) {
        source_xmp_ = bytes;
        xmp_packet_.SetDataToLazyLoad(std::move(bytes));
      }
    }
  }

  std::vector<std::shared_ptr<TFoundTiffDirectory>> loaded{main};
  if (chain.MoveNext()) {
    const std::shared_ptr<TFoundTiffDirectory> second = chain.Current();
    // In TIFF mode the second directory is taken only when it looks like a thumbnail directory; in
    // an embedded block it always fills the thumbnail section. The image is kept only if its bytes
    // load and are non-empty.
    if (!tiff_mode || second->IsThumbnailDirectory()) {
      RawSection(esThumbnail).Load(*second, nullptr);
      loaded.push_back(second);
      auto image = std::make_unique<TJPEGImage>();
      if (second->LoadThumbnailInto(*image) && !image->Empty()) {
        image->OnChange = [this] { ThumbnailChanged(); };
        thumbnail_ = std::move(image);
      }
    }
  }

  std::shared_ptr<TFoundTiffDirectory> sub;
  // The interoperability directory hangs off the Exif sub-directory and the GPS one off the main
  // directory; `sub` is reused for the GPS lookup.
  if (main->OpenSubDirectory(kTagExifIFD, sub)) {
    RawSection(esDetails).Load(*sub, nullptr);
    loaded.push_back(sub);
    std::shared_ptr<TFoundTiffDirectory> interop;
    if (sub->OpenSubDirectory(kTagInteropIFD, interop)) {
      RawSection(esInterop).Load(*interop, nullptr);
      loaded.push_back(interop);
    }
  }
  if (main->OpenSubDirectory(kTagGPSIFD, sub)) {
    RawSection(esGPS).Load(*sub, nullptr);
    loaded.push_back(sub);
  }

  // The maker-note type is detected now, but the note is parsed only on first non-const access.
  if (const TExifTag* maker_note = Section(esDetails).Find(tags::MakerNote))
    maker_note_type_ = &DetectMakerNoteType(*maker_note, *this);
  // The source block is retained only for embedded blocks, never in TIFF mode.
  if (!tiff_mode) KeepSourceBlock(*parser, loaded);
}

// Copies the source block and records the [start, end) byte ranges its loaded structure uses: the
// 8-byte header, each directory's 2-byte count, 12-byte entries and 4-byte next link, and every
// value longer than 4 bytes, which are the ones stored outside their entry. For example, 10 tags
// at offset 8 own [8, 134). The maker note's data is not recorded.
void TCustomExifData::KeepSourceBlock(
    const TTiffParser& parser, const std::vector<std::shared_ptr<TFoundTiffDirectory>>& loaded) {
  // Only blocks that could be written back in one piece are worth keeping.
  constexpr int64_t kMaxKeptBlock = 1 << 20;
  const int64_t size = parser.Stream().Size() - parser.BasePosition();
  // Blocks of 8 bytes or fewer hold no more than a header, and blocks above 1 MiB are not kept.
  if (size <= 8 || size > kMaxKeptBlock) return;
  source_block_ = parser.ReadRawBytes(0, size);
  auto own = [&](int64_t start, int64_t length) {
    if (length > 0) source_owned_.emplace_back(start, start + length);
  };
  own(0, 8);
  for (const auto& directory : loaded) {
    own(directory->Offset(), 2 + 12 * int64_t{directory->TagCount()} + 4);
    for (const TTiffTagInfo& entry : directory->TagInfo()) {
      if (!entry.IsWellFormed() || entry.DataSize() <= 4) continue;
      if (directory->Index() == kTagExifIFD && entry.ID == tags::MakerNote) continue;
      own(entry.DataOffset, entry.DataSize());
    }
  }
  if (thumbnail_) {
    uint32_t offset = 0;
    uint32_t declared = 0;
    // Bytes a camera left after the thumbnail's end marker belong to the thumbnail too.
    Section(esThumbnail).TryGetLongWordValue(kTagJPEGInterchangeFormatLength, 0, declared);
    // The thumbnail owns the larger of its declared length and its loaded byte count from its
    // stored offset, e.g. a declared 5,000 with 5,120 bytes loaded owns 5,120; without a stored
    // offset nothing is recorded.
    if (Section(esThumbnail).TryGetLongWordValue(kTagJPEGInterchangeFormat, 0, offset))
      own(offset, std::max<int64_t>(declared, static_cast<int64_t>(thumbnail_->Bytes().size())));
  }
}

// ---- Typed properties: main directory ----

std::string TCustomExifData::CameraMake() const {
  return Section(esGeneral).GetStringValue(tags::Make);
}

std::string TCustomExifData::CameraModel() const {
  return Section(esGeneral).GetStringValue(tags::Model);
}

std::string TCustomExifData::Software() const {
  return Section(esGeneral).GetStringValue(tags::Software);
}

std::string TCustomExifData::ImageDescription() const {
  return Section(esGeneral).GetStringValue(tags::ImageDescription);
}

std::string TCustomExifData::Copyright() const {
  return Section(esGeneral).GetStringValue(tags::Copyright);
}

// The fractional seconds come from the SubSecTime tag.
TDateTimeTagValue TCustomExifData::DateTime() const {
  return Section(esGeneral).GetDateTimeValue(tags::DateTime, tags::SubSecTime);
}

// Only the low byte is range-checked, so a low byte above 8 gives toUndefined when range checks
// are on; with them off any stored word passes through.
TTiffOrientation TCustomExifData::GetOrientation(TExifSectionKind section) const {
  uint16_t value = 0;
  if (!Section(section).TryGetWordValue(tags::Orientation, 0, value)) return toUndefined;
  if (ensure_enums_in_range_ && (value & 0xFF) > 8) return toUndefined;
  return static_cast<TTiffOrientation>(value);
}

// The Windows-format author tag wins, and Artist is used only when that tag yields empty text.
std::string TCustomExifData::Author() const {
  std::string text = Section(esGeneral).GetWindowsStringValue(kTagXPAuthor);
  if (text.empty()) text = Section(esGeneral).GetStringValue(tags::Artist);
  return text;
}

// The Windows comment tag wins. Otherwise the UserComment is decoded in the block's byte order,
// and the text stays empty if decoding fails.
std::string TCustomExifData::Comments() const {
  std::string text = Section(esGeneral).GetWindowsStringValue(kTagXPComment);
  if (text.empty()) {
    if (const TExifTag* tag = Section(esDetails).Find(tags::UserComment))
      DecodeUserComment(*tag, endianness_, text);
  }
  return text;
}

std::string TCustomExifData::Keywords() const {
  return Section(esGeneral).GetWindowsStringValue(kTagXPKeywords);
}

std::string TCustomExifData::Subject() const {
  return Section(esGeneral).GetWindowsStringValue(kTagXPSubject);
}

std::string TCustomExifData::Title() const {
  return Section(esGeneral).GetWindowsStringValue(kTagXPTitle);
}

// The Rating tag wins. Without it, the XMP basic Rating property must parse as a whole integer
// with nothing after it: "3" gives 3, while "3.5" and "-1" give urUndefined, the latter through
// the sign check. Values above 5 are rejected only when range checks are on.
TWindowsStarRating TCustomExifData::UserRating() {
  int value = 0;
  uint16_t word = 0;
  if (Section(esGeneral).TryGetWordValue(tags::Rating, 0, word)) {
    value = word;
  } else {
    const TXMPProperty* rating = xmp_packet_.FindProperty(xsXMPBasic, "Rating");
    if (rating == nullptr) return urUndefined;
    const std::string text = rating->ReadValue();
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end) return urUndefined;
  }
  if (value < 0 || (ensure_enums_in_range_ && value > 5)) return urUndefined;
  return static_cast<TWindowsStarRating>(value);
}

// ---- Typed properties: Exif sub-directory ----

TTiffLongWordFraction TCustomExifData::ApertureValue() const {
  return Section(esDetails).GetFractionValue(tags::ApertureValue);
}
TTiffLongWordFraction TCustomExifData::CompressedBitsPerPixel() const {
  return Section(esDetails).GetFractionValue(tags::CompressedBitsPerPixel);
}
TTiffLongWordFraction TCustomExifData::DigitalZoomRatio() const {
  return Section(esDetails).GetFractionValue(tags::DigitalZoomRatio);
}
TTiffLongWordFraction TCustomExifData::ExposureIndex() const {
  return Section(esDetails).GetFractionValue(tags::ExposureIndex);
}
TTiffLongWordFraction TCustomExifData::ExposureTime() const {
  return Section(esDetails).GetFractionValue(tags::ExposureTime);
}
TTiffLongWordFraction TCustomExifData::FNumber() const {
  return Section(esDetails).GetFractionValue(tags::FNumber);
}
TTiffLongWordFraction TCustomExifData::FocalLength() const {
  return Section(esDetails).GetFractionValue(tags::FocalLength);
}
TTiffLongWordFraction TCustomExifData::MaxApertureValue() const {
  return Section(esDetails).GetFractionValue(tags::MaxApertureValue);
}
TTiffLongWordFraction TCustomExifData::SubjectDistance() const {
  return Section(esDetails).GetFractionValue(tags::SubjectDistance);
}
TTiffLongIntFraction TCustomExifData::BrightnessValue() const {
  return Section(esDetails).GetSignedFractionValue(tags::BrightnessValue);
}
TTiffLongIntFraction TCustomExifData::ExposureBiasValue() const {
  return Section(esDetails).GetSignedFractionValue(tags::ExposureBiasValue);
}
TTiffLongIntFraction TCustomExifData::ShutterSpeedValue() const {
  return Section(esDetails).GetSignedFractionValue(tags::ShutterSpeedValue);
}

TDateTimeTagValue TCustomExifData::DateTimeOriginal() const {
  return Section(esDetails).GetDateTimeValue(tags::DateTimeOriginal, tags::SubSecTimeOriginal);
}

TDateTimeTagValue TCustomExifData::DateTimeDigitized() const {
  return Section(esDetails).GetDateTimeValue(tags::DateTimeDigitized, tags::SubSecTimeDigitized);
}

TLongWordTagValue TCustomExifData::ExifImageWidth() const {
  return Section(esDetails).GetLongWordValue(tags::ExifImageWidth);
}

TLongWordTagValue TCustomExifData::ExifImageHeight() const {
  return Section(esDetails).GetLongWordValue(tags::ExifImageHeight);
}

TExifFileSource TCustomExifData::FileSource() const {
  return static_cast<TExifFileSource>(Section(esDetails).GetByteValue(tags::FileSource, 0, 0));
}

TExifSceneType TCustomExifData::SceneType() const {
  return static_cast<TExifSceneType>(Section(esDetails).GetByteValue(tags::SceneType, 0, 0));
}

// A stored tag wins. Otherwise sensor size is pixel size divided by focal-plane resolution, and
// the focal length is scaled by the film diagonal over the sensor diagonal and truncated. For
// example, 4000 × 3000 px at 1000 px/cm is 40 × 30 mm, a 50 mm diagonal, so 25 mm gives trunc(25 ×
// 43.27 / 50) = 21.
TWordTagValue TCustomExifData::FocalLengthIn35mmFilm() const {
  uint16_t stored = 0;
  if (Section(esDetails).TryGetWordValue(tags::FocalLengthIn35mmFilm, 0, stored))
    return TWordTagValue::Create(stored);
  const TTiffLongWordFraction focal_length = FocalLength();
  const TLongWordTagValue width = ExifImageWidth();
  const TLongWordTagValue height = ExifImageHeight();
  if (focal_length.MissingOrInvalid() || width.MissingOrInvalid || height.MissingOrInvalid ||
      focal_plane_resolution_.MissingOrInvalid())
    return TWordTagValue::CreateMissing();
  double unit_mm = 0;
  switch (focal_plane_resolution_.Unit()) {
    case trInch:
      unit_mm = 25.4;
      break;
    case trCentimetre:
      unit_mm = 10.0;
      break;
    // Units other than inches and centimetres cannot be converted, so the value is missing.
    default:
      return TWordTagValue::CreateMissing();
  }
  const double x_resolution = focal_plane_resolution_.X().Quotient();
  const double y_resolution = focal_plane_resolution_.Y().Quotient();
  // A zero resolution, or a zero or NaN diagonal, makes the value missing rather than infinite.
  if (x_resolution == 0 || y_resolution == 0) return TWordTagValue::CreateMissing();
  const double sensor_width = width.Value * unit_mm / x_resolution;
  const double sensor_height = height.Value * unit_mm / y_resolution;
  const double diagonal = std::sqrt(sensor_width * sensor_width + sensor_height * sensor_height);
  if (!(diagonal > 0)) return TWordTagValue::CreateMissing();
  // √1872 mm is the diagonal of 36 × 24 mm film.
  const double result = std::trunc(focal_length.Quotient() * std::sqrt(1872.0) / diagonal);
  // Results outside the 16-bit range are reported as missing.
  if (!(result >= 0 && result <= 65535)) return TWordTagValue::CreateMissing();
  return TWordTagValue::Create(static_cast<uint16_t>(result));
}

std::string TCustomExifData::ImageUniqueID() const {
  return Section(esDetails).GetStringValue(tags::ImageUniqueID);
}

std::string TCustomExifData::RelatedSoundFile() const {
  return Section(esDetails).GetStringValue(tags::RelatedSoundFile);
}

std::string TCustomExifData::SpectralSensitivity() const {
  return Section(esDetails).GetStringValue(tags::SpectralSensitivity);
}

// ParseMakerNote adds this value to maker-note offsets when it is valid.
TLongIntTagValue TCustomExifData::OffsetSchema() const {
  return Section(esDetails).GetLongIntValue(tags::OffsetSchema);
}

TSmallPoint TCustomExifData::SubjectLocation() const {
  // Both coordinates need a short or signed-short tag with two elements. Unsigned values are
  // narrowed to 16 unsigned bits, so they never read as negative.
  const TExifTag* tag = Section(esDetails).Find(tags::SubjectLocation);
  if (tag == nullptr || (tag->DataType() != tdShort && tag->DataType() != tdSShort) ||
      tag->ElementCount() < 2)
    return {};
  TSmallPoint point;
  int32_t x = 0;
  int32_t y = 0;
  if (!tag->ReadLongInt(0, x) || !tag->ReadLongInt(1, y)) return {};
  point.X = tag->DataType() == tdShort ? static_cast<uint16_t>(x) : x;
  point.Y = tag->DataType() == tdShort ? static_cast<uint16_t>(y) : y;
  return point;
}

// For example, a value of 7 gives 1000 / 128 ≈ 7.8 ms; a missing value gives 0.
double TCustomExifData::ShutterSpeedInMSecs() const {
  const TTiffLongIntFraction value = ShutterSpeedValue();
  if (value.MissingOrInvalid()) return 0;
  // An APEX time value: the exposure lasts 2^-value seconds.
  return 1000.0 / std::pow(2.0, value.Quotient());
}

// Only the low byte is checked against [low, high], and 255 always passes; a failure with range
// checks on yields `missing`. Otherwise the whole word is returned, e.g. 0x0102 checked against 0
// to 2 passes on its low byte 2 and comes back as 0x0102.
uint16_t TCustomExifData::ReadEnum(TExifSectionKind section, uint16_t id, int low, int high,
                                   uint16_t missing) const {
  uint16_t value = 0;
  if (!Section(section).TryGetWordValue(id, 0, value)) return missing;
  const int low_byte = value & 0xFF;
  if (ensure_enums_in_range_ && low_byte != 255 && (low_byte < low || low_byte > high))
    return missing;
  return value;
}

// The low byte must be 1, 2 or from 253 upward, e.g. 0xFFFF passes on its low byte 255, while 3
// becomes csTagMissing when range checks are on.
TExifColorSpace TCustomExifData::ColorSpace() const {
  uint16_t value = 0;
  if (!Section(esDetails).TryGetWordValue(tags::ColorSpace, 0, value)) return csTagMissing;
  const int low_byte = value & 0xFF;
  if (ensure_enums_in_range_ && low_byte != 1 && low_byte != 2 && low_byte < 253)
    return csTagMissing;
  return static_cast<TExifColorSpace>(value);
}

TExifContrast TCustomExifData::Contrast() const {
  return static_cast<TExifContrast>(ReadEnum(esDetails, tags::Contrast, 0, 2));
}
TExifSaturation TCustomExifData::Saturation() const {
  return static_cast<TExifSaturation>(ReadEnum(esDetails, tags::Saturation, 0, 2));
}
TExifSharpness TCustomExifData::Sharpness() const {
  return static_cast<TExifSharpness>(ReadEnum(esDetails, tags::Sharpness, 0, 2));
}
TExifExposureMode TCustomExifData::ExposureMode() const {
  return static_cast<TExifExposureMode>(ReadEnum(esDetails, tags::ExposureMode, 0, 2));
}
TExifExposureProgram TCustomExifData::ExposureProgram() const {
  return static_cast<TExifExposureProgram>(ReadEnum(esDetails, tags::ExposureProgram, 0, 8));
}
TExifGainControl TCustomExifData::GainControl() const {
  return static_cast<TExifGainControl>(ReadEnum(esDetails, tags::GainControl, 0, 4));
}
TExifLightSource TCustomExifData::LightSource() const {
  return static_cast<TExifLightSource>(ReadEnum(esDetails, tags::LightSource, 0, 255));
}
TExifMeteringMode TCustomExifData::MeteringMode() const {
  // 255 ("other") passes through the low-byte rule.
  return static_cast<TExifMeteringMode>(ReadEnum(esDetails, tags::MeteringMode, 0, 6));
}
TExifRendering TCustomExifData::Rendering() const {
  return static_cast<TExifRendering>(ReadEnum(esDetails, tags::CustomRendered, 0, 1));
}
TExifSceneCaptureType TCustomExifData::SceneCaptureType() const {
  return static_cast<TExifSceneCaptureType>(ReadEnum(esDetails, tags::SceneCaptureType, 0, 3));
}
TExifSensingMethod TCustomExifData::SensingMethod() const {
  return static_cast<TExifSensingMethod>(ReadEnum(esDetails, tags::SensingMethod, 0, 8));
}
TExifSubjectDistanceRange TCustomExifData::SubjectDistanceRange() const {
  return static_cast<TExifSubjectDistanceRange>(
      ReadEnum(esDetails, tags::SubjectDistanceRange, 0, 3));
}
TExifWhiteBalanceMode TCustomExifData::WhiteBalanceMode() const {
  return static_cast<TExifWhiteBalanceMode>(ReadEnum(esDetails, tags::WhiteBalance, 0, 1));
}

// ---- Typed properties: interoperability and GPS ----

std::string TCustomExifData::InteropTypeName() const {
  return Section(esInterop).GetStringValue(tags::InteropIndex);
}

// Only 0 and 1 mean anything; other bytes count as missing even with range checks off.
TGPSAltitudeRef TCustomExifData::GPSAltitudeRef() const {
  uint8_t value = 0;
  if (!Section(esGPS).TryGetByteValue(tags::GPSAltitudeRef, 0, value)) return alTagMissing;
  if (value == 0) return alAboveSeaLevel;
  if (value == 1) return alBelowSeaLevel;
  return alTagMissing;
}

TTiffLongWordFraction TCustomExifData::GPSAltitude() const {
  return Section(esGPS).GetFractionValue(tags::GPSAltitude);
}
TTiffLongWordFraction TCustomExifData::GPSDOP() const {
  return Section(esGPS).GetFractionValue(tags::GPSDOP);
}
TTiffLongWordFraction TCustomExifData::GPSSpeed() const {
  return Section(esGPS).GetFractionValue(tags::GPSSpeed);
}
TTiffLongWordFraction TCustomExifData::GPSTrack() const {
  return Section(esGPS).GetFractionValue(tags::GPSTrack);
}
TTiffLongWordFraction TCustomExifData::GPSImgDirection() const {
  return Section(esGPS).GetFractionValue(tags::GPSImgDirection);
}
TTiffLongWordFraction TCustomExifData::GPSDestBearing() const {
  return Section(esGPS).GetFractionValue(tags::GPSDestBearing);
}
TTiffLongWordFraction TCustomExifData::GPSDestDistance() const {
  return Section(esGPS).GetFractionValue(tags::GPSDestDistance);
}

std::string TCustomExifData::GPSSatellites() const {
  return Section(esGPS).GetStringValue(tags::GPSSatellites);
}
std::string TCustomExifData::GPSMapDatum() const {
  return Section(esGPS).GetStringValue(tags::GPSMapDatum);
}
std::string TCustomExifData::GPSDateStamp() const {
  return Section(esGPS).GetStringValue(tags::GPSDateStamp);
}

// Only the first letter matters, without regard to case, so "a" and "A" both mean active.
TGPSStatus TCustomExifData::GPSStatus() const {
  switch (UpperFirst(Section(esGPS).GetStringValue(tags::GPSStatus))) {
    case 'A':
      return stMeasurementActive;
    case 'V':
      return stMeasurementVoid;
    default:
      return stMissingOrInvalid;
  }
}

// Only the first character is looked at, e.g. "2" gives mm2D.
TGPSMeasureMode TCustomExifData::GPSMeasureMode() const {
  const std::string text = Section(esGPS).GetStringValue(tags::GPSMeasureMode);
  if (text.starts_with('2')) return mm2D;
  if (text.starts_with('3')) return mm3D;
  return mmUnknown;
}

TGPSSpeedRef TCustomExifData::GPSSpeedRef() const {
  // Matching is case-sensitive here, unlike GPSStatus, so "k" counts as missing.
  const std::string text = Section(esGPS).GetStringValue(tags::GPSSpeedRef);
  if (text.starts_with('K')) return srKilometresPerHour;
  if (text.starts_with('M')) return srMilesPerHour;
  if (text.starts_with('N')) return srKnots;
  return srMissingOrInvalid;
}

TGPSDistanceRef TCustomExifData::GPSDestDistanceRef() const {
  const std::string text = Section(esGPS).GetStringValue(tags::GPSDestDistanceRef);
  if (text.starts_with('K')) return dsKilometres;
  if (text.starts_with('M')) return dsMiles;
  if (text.starts_with('N')) return dsKnots;
  return dsMissingOrInvalid;
}

// Shared by the three direction references: a leading "T" or "M", case-sensitive, with anything
// else missing.
TGPSDirectionRef TCustomExifData::ReadDirectionRef(uint16_t id) const {
  const std::string text = Section(esGPS).GetStringValue(id);
  if (text.starts_with('T')) return drTrueNorth;
  if (text.starts_with('M')) return drMagneticNorth;
  return drMissingOrInvalid;
}

TGPSDirectionRef TCustomExifData::GPSTrackRef() const {
  return ReadDirectionRef(tags::GPSTrackRef);
}
TGPSDirectionRef TCustomExifData::GPSImgDirectionRef() const {
  return ReadDirectionRef(tags::GPSImgDirectionRef);
}
TGPSDirectionRef TCustomExifData::GPSDestBearingRef() const {
  return ReadDirectionRef(tags::GPSDestBearingRef);
}

TGPSDifferential TCustomExifData::GPSDifferential() const {
  return static_cast<TGPSDifferential>(ReadEnum(esGPS, tags::GPSDifferential, 0, 1));
}

// Joins GPSDateStamp with the three GPSTimeStamp rationals, truncated to whole units: 14/1, 305/10
// and 59/1 give 14:30:59. Hours must be below 24 and minutes and seconds below 60. A missing or
// out-of-range part returns the date alone, even when that date is missing. A missing date falls
// back to the date of DateTime, then DateTimeOriginal.
TDateTimeTagValue TCustomExifData::GPSDateTimeUTC() const {
  TDateTimeTagValue date = ParseExifDateStamp(GPSDateStamp());

  const TExifSection& gps = Section(esGPS);
  const TTiffLongWordFraction parts[3] = {gps.GetFractionValue(tags::GPSTimeStamp, 0),
                                          gps.GetFractionValue(tags::GPSTimeStamp, 1),
                                          gps.GetFractionValue(tags::GPSTimeStamp, 2)};
  const double limits[3] = {24, 60, 60};
  int time[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    if (parts[i].MissingOrInvalid()) return date;
    const double value = std::trunc(parts[i].Quotient());
    if (!(value >= 0 && value < limits[i])) return date;
    time[i] = static_cast<int>(value);
  }
  if (date.MissingOrInvalid()) {
    date = DateTime().DatePart();
    if (date.MissingOrInvalid()) date = DateTimeOriginal().DatePart();
    if (date.MissingOrInvalid()) return {};
  }
  return TDateTimeTagValue::Create(date.Year(), date.Month(), date.Day(), time[0], time[1],
                                   time[2]);
}

// Returns 0 when the file is not a recognised format, holds no metadata, or raises any exception
// while loading.
int ReadMainOrientation(const std::string& file_name) {
  try {
    TExifData data;
    if (!data.LoadFromGraphic(file_name) || data.Empty()) return 0;
    return data.Orientation();
  } catch (...) {
    return 0;
  }
}

}  // namespace exif
