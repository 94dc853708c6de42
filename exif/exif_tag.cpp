/*
 * Holds the tags of one EXIF/TIFF directory as raw byte strings read in host byte order, and a
 * section type that keeps those tags sorted by ID and serves typed reads from them.
 * TExifSection::Load builds tags from a parsed directory and stable-sorts them. Every read goes
 * through Find, then a type-set check and the HasElement bounds check, before LoadHost copies
 * bytes out. Edits through UpdateData, Add and the Remove family end in Changed, which drops a
 * tag's AsString cache, marks the section modified and, for any kind but user-defined, tells the
 * owning data object.
 */
#include "exif/exif_tag.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <stdexcept>

#include "common/text.h"
#include "exif/exif_data.h"

namespace exif {

namespace {

// Type sets accepted by the typed section reads; the word set leaves out 32-bit types so a Long is
// never cut down to 16 bits, and only the byte set admits Undefined.
constexpr TTiffDataTypes kByteTypes = TiffDataTypeSet({tdByte, tdSByte, tdUndefined});
constexpr TTiffDataTypes kWordTypes = TiffDataTypeSet({tdByte, tdSByte, tdShort, tdSShort});
constexpr TTiffDataTypes kLongTypes =
    TiffDataTypeSet({tdByte, tdSByte, tdShort, tdSShort, tdLong, tdSLong});

// Copies sizeof(T) bytes with memcpy, so the offset needs no alignment; the caller must already
// know offset + sizeof(T) fits in data, which HasElement establishes.
template <typename T>
T LoadHost(const std::string& data, size_t offset) {
  T value;
  std::memcpy(&value, data.data() + offset, sizeof(T));
  return value;
}

// Whether element `index` exists in the data (a short buffer never reads past its end).
bool HasElement(const TExifTag& tag, int index) {
  // A size of 0 for an unknown type makes every index absent; int64 keeps the product from
  // overflowing. Example: Short (size 2), count 3, but only 4 data bytes: index 1 needs 4 bytes
  // and passes, index 2 needs 6 and fails.
  const int size = TiffElementSize(tag.DataType());
  return index >= 0 && index < tag.ElementCount() && size > 0 &&
         (static_cast<int64_t>(index) + 1) * size <= tag.DataSize();
}

// With `single` the value is narrowed back to float first, so to_chars emits the shortest text
// that round-trips a float rather than the long double expansion; 64 chars holds either shortest
// form.
std::string FloatText(double value, bool single) {
  char buffer[64];
  auto result = single ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(value))
                       : std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// Formats one element; callers check HasElement first. The byte offset is index times element
// size, and rationals read numerator then denominator 4 bytes later. Unknown types give an empty
// string.
std::string ElementText(const TExifTag& tag, int index) {
  const std::string& data = tag.Data();
  const size_t size = static_cast<size_t>(TiffElementSize(tag.DataType()));
  const size_t offset = static_cast<size_t>(index) * size;
  switch (tag.DataType()) {
    case tdByte:
    case tdAscii:
    case tdUndefined:
      return std::to_string(static_cast<uint8_t>(data[offset]));
    case tdSByte:
      return std::to_string(static_cast<int8_t>(data[offset]));
    case tdShort:
      return std::to_string(LoadHost<uint16_t>(data, offset));
    case tdSShort:
      return std::to_string(LoadHost<int16_t>(data, offset));
    case tdLong:
    case tdIfd:
      return std::to_string(LoadHost<uint32_t>(data, offset));
    case tdSLong:
      return std::to_string(LoadHost<int32_t>(data, offset));
    case tdRational:
      return TTiffLongWordFraction(LoadHost<uint32_t>(data, offset),
                                   LoadHost<uint32_t>(data, offset + 4))
          .AsString();
    case tdSRational:
      return TTiffLongIntFraction(LoadHost<int32_t>(data, offset),
                                  LoadHost<int32_t>(data, offset + 4))
          .AsString();
    case tdFloat:
      return FloatText(LoadHost<float>(data, offset), true);
    case tdDouble:
      return FloatText(LoadHost<double>(data, offset), false);
    default:
      return std::string();
  }
}

}  // namespace

// Drops a single trailing byte below 33, then cuts at the first NUL, then converts CP1252 to
// UTF-8. Example: "Canon\0\0" loses one NUL, becomes "Canon\0", and is cut to "Canon"; "ab  " only
// loses one space.
std::string DecodeAsciiTagText(std::string_view bytes) {
  if (!bytes.empty() && static_cast<uint8_t>(bytes.back()) < 33) bytes.remove_suffix(1);
  const size_t zero = bytes.find('\0');
  if (zero != std::string_view::npos) bytes = bytes.substr(0, zero);
  return common::Cp1252ToUtf8(bytes);
}

// ---- TExifTag ----

TExifTag::TExifTag(TExifSection& section, uint16_t id, uint16_t data_type, int32_t element_count)
    : section_(&section), id_(id), data_type_(data_type), element_count_(element_count) {
  // An unknown type or negative count leaves an empty Undefined tag; otherwise the buffer is count
  // times size zero bytes.
  const int size = TiffElementSize(data_type);
  if (size == 0 || element_count < 0) {
    data_type_ = tdUndefined;
    element_count_ = 0;
  } else {
    data_.assign(static_cast<size_t>(int64_t{element_count} * size), '\0');
  }
  // Baseline that UpdateData compares against when the section is not extendable.
  original_data_size_ = DataSize();
}

// Computed once and cached until Changed. Ascii is decoded text, Undefined is two uppercase hex
// chars per byte (bytes 1C EA give "1CEA"), and Windows strings go through the section. Anything
// else joins elements with commas and stops at the first element the data cannot hold, e.g. Short
// values 1 and 300 give "1,300".
const std::string& TExifTag::AsString() const {
  if (as_string_valid_) return as_string_cache_;
  std::string text;
  if (data_type_ == tdAscii) {
    text = DecodeAsciiTagText(data_);
  } else if (data_type_ == tdUndefined) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    text.resize(data_.size() * 2);
    for (size_t i = 0; i < data_.size(); ++i) {
      const auto byte = static_cast<uint8_t>(data_[i]);
      text[2 * i] = kHex[byte >> 4];
      text[2 * i + 1] = kHex[byte & 15];
    }
  } else if (HasWindowsStringData()) {
    // If the section cannot decode the value, text stays empty.
    section_->TryGetWindowsStringValue(id_, text);
  } else {
    for (int i = 0; i < element_count_ && HasElement(*this, i); ++i) {
      if (i > 0) text.push_back(',');
      text += ElementText(*this, i);
    }
  }
  as_string_cache_ = std::move(text);
  as_string_valid_ = true;
  return as_string_cache_;
}

// Unlike the Read* methods, a missing element throws instead of returning false.
std::string TExifTag::GetElementAsString(int index) const {
  if (!HasElement(*this, index))
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
  return ElementText(*this, index);
}

// Byte types are zero-extended; SShort bits come back unsigned. Any other type fails, so callers
// can fall back.
bool TExifTag::ReadWord(int index, uint16_t& value) const {
  if (!HasElement(*this, index)) return false;
  switch (data_type_) {
    case tdByte:
    case tdSByte:
    case tdUndefined:
      value = static_cast<uint8_t>(data_[static_cast<size_t>(index)]);
      return true;
    case tdShort:
    case tdSShort:
      value = LoadHost<uint16_t>(data_, static_cast<size_t>(index) * 2);
      return true;
    default:
      return false;
  }
}

// 32-bit types are read directly; everything else goes through ReadWord, so rationals, floats and
// Ascii fail.
bool TExifTag::ReadLongWord(int index, uint32_t& value) const {
  if (!HasElement(*this, index)) return false;
  switch (data_type_) {
    case tdLong:
    case tdSLong:
    case tdIfd:
      value = LoadHost<uint32_t>(data_, static_cast<size_t>(index) * 4);
      return true;
    default: {
      uint16_t word = 0;
      if (!ReadWord(index, word)) return false;
      value = word;
      return true;
    }
  }
}

// Signed types sign-extend (SShort FFFF gives -1), while unsigned types come through ReadLongWord
// zero-extended (Short FFFF gives 65535). A Long above INT32_MAX wraps negative in the cast.
bool TExifTag::ReadLongInt(int index, int32_t& value) const {
  if (!HasElement(*this, index)) return false;
  const size_t i = static_cast<size_t>(index);
  switch (data_type_) {
    case tdSByte:
      value = static_cast<int8_t>(data_[i]);
      return true;
    case tdSShort:
      value = LoadHost<int16_t>(data_, i * 2);
      return true;
    case tdSLong:
      value = LoadHost<int32_t>(data_, i * 4);
      return true;
    default: {
      uint32_t raw = 0;
      if (!ReadLongWord(index, raw)) return false;
      value = static_cast<int32_t>(raw);
      return true;
    }
  }
}

// Both rational types are accepted, so an SRational's bits are read as unsigned here; a wrong type
// or missing index yields a default fraction.
TTiffLongWordFraction TExifTag::ReadFraction(int index) const {
  if ((data_type_ != tdRational && data_type_ != tdSRational) || !HasElement(*this, index))
    return {};
  const size_t offset = static_cast<size_t>(index) * 8;
  return {LoadHost<uint32_t>(data_, offset), LoadHost<uint32_t>(data_, offset + 4)};
}

TTiffLongIntFraction TExifTag::ReadSignedFraction(int index) const {
  if ((data_type_ != tdRational && data_type_ != tdSRational) || !HasElement(*this, index))
    return {};
  const size_t offset = static_cast<size_t>(index) * 8;
  return {LoadHost<int32_t>(data_, offset), LoadHost<int32_t>(data_, offset + 4)};
}

// Needs the padding ID, Undefined type, more than one element and the two given leading bytes.
bool TExifTag::IsPadding() const {
  return id_ == kTagPadding && data_type_ == tdUndefined && element_count_ > 1 &&
         data_.size() >= 2 && static_cast<uint8_t>(data_[0]) == 0x1C &&
         static_cast<uint8_t>(data_[1]) == 0xEA;
}

// Only Byte-typed tags whose ID falls in the inclusive XPTitle..XPSubject range, and only in the
// general section.
bool TExifTag::HasWindowsStringData() const {
  return data_type_ == tdByte && id_ >= kTagXPTitle && id_ <= kTagXPSubject &&
         section_->Kind() == esGeneral;
}

void TExifTag::UpdateData(uint16_t data_type, int32_t element_count,
                          std::string_view host_order_data) {
  // All checks run before any field changes, so a throw leaves the tag as it was.
  const int size = TiffElementSize(data_type);
  if (size == 0 || element_count < 0 || int64_t{element_count} * size > INT32_MAX)
    throw std::invalid_argument("Invalid tag data type or element count");
  // On a non-extendable section the new size may exceed the original only while it stays within 4
  // bytes. Example: original 2 bytes, Short count 3 gives 6 and throws.
  const int32_t new_size = element_count * size;
  if (!section_->IsExtendable() && new_size > 4 && new_size > original_data_size_)
    throw EIllegalEditOfExifData();
  // Input longer than the new size is cut; shorter input is zero-padded.
  std::string data(host_order_data.substr(0, static_cast<size_t>(new_size)));
  data.resize(static_cast<size_t>(new_size), '\0');
  data_type_ = data_type;
  element_count_ = element_count;
  data_ = std::move(data);
  well_formed_ = true;
  Changed();
}

// The cache is cleared before notifying, so a listener that reads AsString gets fresh text.
void TExifTag::Changed() {
  as_string_valid_ = false;
  as_string_cache_.clear();
  section_->Changed(this);
}

// ---- TExifSection ----

TExifSection::TExifSection(TCustomExifData* owner, TExifSectionKindEx kind, bool extendable)
    : owner_(owner), kind_(kind), extendable_(extendable) {}

TExifSection::~TExifSection() = default;

// Bounds-checked access by position in the sorted list.
TExifTag& TExifSection::Tags(int index) const {
  if (index < 0 || index >= Count())
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
  return *tags_[static_cast<size_t>(index)];
}

// General and thumbnail map to 0 and 1; sub-directories map to the ID of the tag that points at
// them; other kinds give -1.
int TExifSection::Index() const {
  switch (kind_) {
    case esGeneral:
      return 0;
    case esThumbnail:
      return 1;
    case esDetails:
      return kTagExifIFD;
    case esGPS:
      return kTagGPSIFD;
    case esInterop:
      return kTagInteropIFD;
    case esMakerNote:
      return kTagMakerNote;
    default:
      return -1;
  }
}

// Relies on tags_ being sorted ascending: lower IDs are skipped and the scan stops at the first ID
// not below `id`. With tags 10, 20, 30, finding 25 stops at 30 and returns null; with repeats the
// first is returned.
TExifTag* TExifSection::Find(uint16_t id) const {
  for (const auto& tag : tags_) {
    if (tag->ID() < id) continue;
    return tag->ID() == id ? tag.get() : nullptr;
  }
  return nullptr;
}

bool TExifSection::Find(uint16_t id, TExifTag*& tag) const {
  tag = Find(id);
  return tag != nullptr;
}

// Both count bounds are inclusive.
bool TExifSection::TagExists(uint16_t id, TTiffDataTypes valid_types, int32_t min_count,
                             int32_t max_count) const {
  const TExifTag* tag = Find(id);
  return tag != nullptr && TiffDataTypeIn(tag->DataType(), valid_types) &&
         tag->ElementCount() >= min_count && tag->ElementCount() <= max_count;
}

void TExifSection::InsertSorted(std::unique_ptr<TExifTag> tag) {
  // upper_bound puts the new tag after any equal IDs, keeping the list sorted and repeats in
  // order.
  auto position = std::upper_bound(
      tags_.begin(), tags_.end(), tag->ID(),
      [](uint16_t id, const std::unique_ptr<TExifTag>& other) { return id < other->ID(); });
  tags_.insert(position, std::move(tag));
}

TExifTag& TExifSection::Add(uint16_t id, uint16_t data_type, int32_t element_count) {
  // The duplicate check comes first, so an existing ID reports ETagAlreadyExists even on a
  // non-extendable section.
  if (Find(id) != nullptr) throw ETagAlreadyExists(id);
  if (!extendable_) throw EIllegalEditOfExifData();
  auto tag = std::make_unique<TExifTag>(*this, id, data_type, element_count);
  TExifTag* added = tag.get();
  InsertSorted(std::move(tag));
  Changed(added);
  return *added;
}

bool TExifSection::Remove(uint16_t id) {
  // A repeat left behind would take the removed tag's place at the next load.
  if (std::erase_if(tags_, [id](const auto& tag) { return tag->ID() == id; }) == 0) return false;
  Changed(nullptr);
  // The owner hears of the removal only after the section has marked itself changed.
  if (owner_ != nullptr) owner_->TagRemoved(*this, id);
  return true;
}

void TExifSection::RemoveRepeats(uint16_t id) {
  // Keeps the first tag with this ID that is met and erases later ones; nothing is signalled if
  // there were no repeats.
  bool first = true;
  const size_t removed = std::erase_if(tags_, [&](const auto& tag) {
    if (tag->ID() != id) return false;
    if (!first) return true;
    first = false;
    return false;
  });
  if (removed > 0) Changed(nullptr);
}

void TExifSection::Remove(std::initializer_list<uint16_t> ids) {
  // Each ID is removed on its own, so notifications fire once per ID actually found.
  for (uint16_t id : ids)
    Remove(id);
}

// Removes only the first padding tag; returning right after erase means the invalidated iterator
// is never advanced.
bool TExifSection::RemovePaddingTag() {
  for (auto it = tags_.begin(); it != tags_.end(); ++it) {
    if (!(*it)->IsPadding()) continue;
    tags_.erase(it);
    Changed(nullptr);
    return true;
  }
  return false;
}

void TExifSection::Clear() {
  const bool had_tags = !tags_.empty();
  // Checked before clearing, since Find cannot see the maker note afterwards.
  const bool had_maker_note = Find(kTagMakerNote) != nullptr;
  tags_.clear();
  load_errors_.Clear();
  // Errors and the header offset are reset even when the section was already empty, but
  // notifications are sent only if tags were dropped.
  first_tag_header_offset_ = 0;
  if (had_tags) {
    Changed(nullptr);
    if (had_maker_note && owner_ != nullptr) owner_->TagRemoved(*this, kTagMakerNote);
  }
}

void TExifSection::Changed(const TExifTag* tag) {
  modified_ = true;
  // The modified flag is set for every kind; only the owner notification is skipped for
  // user-defined sections.
  if (owner_ != nullptr && kind_ != esUserDefined) owner_->SectionChanged(*this, tag);
}

void TExifSection::Load(const TFoundTiffDirectory& directory,
                        bool (*filter)(uint16_t id, uint16_t type)) {
  tags_.clear();
  load_errors_ = directory.LoadErrors();
  const TTiffTagInfoDynArray& entries = directory.TagInfo();
  // Taken from the first entry in file order, before the sort below.
  first_tag_header_offset_ = entries.empty() ? 0 : entries.front().HeaderOffset;
  tags_.reserve(entries.size());
  const TTiffParser& parser = *directory.Parser();
  for (const TTiffTagInfo& entry : entries) {
    // Entries the filter rejects are skipped entirely.
    if (filter != nullptr && !filter(entry.ID, entry.DataType)) continue;
    std::unique_ptr<TExifTag> tag;
    if (entry.IsWellFormed()) {
      // Built with count 0 so the constructor allocates nothing, then its fields are overwritten
      // with the entry's type, count and the parser's bytes.
      tag = std::make_unique<TExifTag>(*this, entry.ID, entry.DataType, 0);
      tag->data_type_ = entry.DataType;
      tag->element_count_ = entry.ElementCount;
      tag->data_ = parser.ReadTagData(entry);
      tag->original_data_offset_ = entry.DataOffset;
    } else {
      // Malformed entries stay as empty Undefined tags marked not well-formed, so their ID is
      // still found.
      tag = std::make_unique<TExifTag>(*this, entry.ID, tdUndefined, 0);
      tag->well_formed_ = false;
    }
    tag->original_data_size_ = tag->DataSize();
    tags_.push_back(std::move(tag));
  }
  // Directories are meant to be sorted; a stable sort keeps repeated IDs in file order.
  std::stable_sort(tags_.begin(), tags_.end(),
                   [](const std::unique_ptr<TExifTag>& a, const std::unique_ptr<TExifTag>& b) {
                     return a->ID() < b->ID();
                   });
  // Loading never calls Changed, so the owner is not notified and the section starts unmodified.
  modified_ = false;
}

// ---- Typed reads ----

bool TExifSection::TryGetByteValue(uint16_t id, int index, uint8_t& value) const {
  // Byte index equals byte offset, since these types are one byte wide.
  const TExifTag* tag = Find(id);
  if (tag == nullptr || !TiffDataTypeIn(tag->DataType(), kByteTypes) || !HasElement(*tag, index))
    return false;
  value = static_cast<uint8_t>(tag->Data()[static_cast<size_t>(index)]);
  return true;
}

bool TExifSection::TryGetWordValue(uint16_t id, int index, uint16_t& value) const {
  // Undefined is rejected here even though ReadWord would accept it.
  const TExifTag* tag = Find(id);
  return tag != nullptr && TiffDataTypeIn(tag->DataType(), kWordTypes) &&
         tag->ReadWord(index, value);
}

bool TExifSection::TryGetLongWordValue(uint16_t id, int index, uint32_t& value) const {
  // Ifd is not in the long set, so it is rejected here although ReadLongWord reads it.
  const TExifTag* tag = Find(id);
  return tag != nullptr && TiffDataTypeIn(tag->DataType(), kLongTypes) &&
         tag->ReadLongWord(index, value);
}

bool TExifSection::TryGetStringValue(uint16_t id, std::string& value) const {
  const TExifTag* tag = Find(id);
  // At least one element is required.
  if (tag == nullptr || tag->DataType() != tdAscii || tag->ElementCount() < 1) return false;
  value = DecodeAsciiTagText(tag->Data());
  return true;
}

bool TExifSection::TryGetWindowsStringValue(uint16_t id, std::string& value) const {
  const TExifTag* tag = Find(id);
  // Bytes hold UTF-16LE; count/2 - 1 characters drops the final pair as a terminator. Example:
  // count 10 keeps 4 characters (8 bytes); count 11 also keeps 4. The scan then cuts at the first
  // aligned 00 00 pair.
  if (tag == nullptr || tag->DataType() != tdByte || tag->ElementCount() < 2) return false;
  const size_t characters = static_cast<size_t>(tag->ElementCount() / 2 - 1);
  // substr caps the length at the stored data, so short data is never overrun.
  std::string_view bytes = std::string_view(tag->Data()).substr(0, characters * 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    if (bytes[i] == '\0' && bytes[i + 1] == '\0') {
      bytes = bytes.substr(0, i);
      break;
    }
  }
  value = common::Utf16LeBytesToUtf8(bytes);
  return true;
}

uint8_t TExifSection::GetByteValue(uint16_t id, int index, uint8_t default_value) const {
  uint8_t value = 0;
  return TryGetByteValue(id, index, value) ? value : default_value;
}

uint16_t TExifSection::GetWordValue(uint16_t id, int index, uint16_t default_value) const {
  uint16_t value = 0;
  return TryGetWordValue(id, index, value) ? value : default_value;
}

uint32_t TExifSection::GetLongWordValue(uint16_t id, int index, uint32_t default_value) const {
  uint32_t value = 0;
  return TryGetLongWordValue(id, index, value) ? value : default_value;
}

// Callers can tell a missing tag apart from a stored zero.
TWordTagValue TExifSection::GetWordValue(uint16_t id, int index) const {
  uint16_t value = 0;
  return TryGetWordValue(id, index, value) ? TWordTagValue::Create(value)
                                           : TWordTagValue::CreateMissing();
}

TLongWordTagValue TExifSection::GetLongWordValue(uint16_t id, int index) const {
  uint32_t value = 0;
  return TryGetLongWordValue(id, index, value) ? TLongWordTagValue::Create(value)
                                               : TLongWordTagValue::CreateMissing();
}

// Uses ReadLongInt so SByte and SShort sign-extend; types outside the long set give a missing
// value.
TLongIntTagValue TExifSection::GetLongIntValue(uint16_t id, int index) const {
  const TExifTag* tag = Find(id);
  int32_t value = 0;
  if (tag == nullptr || !TiffDataTypeIn(tag->DataType(), kLongTypes) ||
      !tag->ReadLongInt(index, value))
    return TLongIntTagValue::CreateMissing();
  return TLongIntTagValue::Create(value);
}

// Short values arrive zero-extended and are then narrowed, so Short FFFF yields -1 while Byte 200
// stays 200.
int16_t TExifSection::GetSmallIntValue(uint16_t id, int index, int16_t default_value) const {
  const TExifTag* tag = Find(id);
  int32_t value = 0;
  if (tag == nullptr || !TiffDataTypeIn(tag->DataType(), kWordTypes) ||
      !tag->ReadLongInt(index, value))
    return default_value;
  return static_cast<int16_t>(value);
}

TTiffLongWordFraction TExifSection::GetFractionValue(uint16_t id, int index) const {
  // The type check happens inside ReadFraction.
  const TExifTag* tag = Find(id);
  return tag == nullptr ? TTiffLongWordFraction() : tag->ReadFraction(index);
}

TTiffLongIntFraction TExifSection::GetSignedFractionValue(uint16_t id, int index) const {
  const TExifTag* tag = Find(id);
  return tag == nullptr ? TTiffLongIntFraction() : tag->ReadSignedFraction(index);
}

std::string TExifSection::GetStringValue(uint16_t id, std::string_view default_value) const {
  std::string value;
  return TryGetStringValue(id, value) ? value : std::string(default_value);
}

std::string TExifSection::GetWindowsStringValue(uint16_t id, std::string_view default_value) const {
  std::string value;
  return TryGetWindowsStringValue(id, value) ? value : std::string(default_value);
}

// Needs an Ascii date; the sub-second tag is looked up in the owner's details section, or in this
// section without an owner.
TDateTimeTagValue TExifSection::GetDateTimeValue(uint16_t id, uint16_t sub_sec_id) const {
  std::string text;
  if (!TryGetStringValue(id, text)) return {};
  TDateTimeTagValue value = ParseExifDateTime(text);
  if (value.MissingOrInvalid() || sub_sec_id == 0) return value;
  const TExifSection& details = owner_ != nullptr ? owner_->Section(esDetails) : *this;
  const TExifTag* sub_seconds = details.Find(sub_sec_id);
  // A count of 1 or less holds no digits.
  if (sub_seconds == nullptr || sub_seconds->DataType() != tdAscii ||
      sub_seconds->ElementCount() <= 1)
    return value;
  // At most three digits are used, right-padded with '0': "5" gives 500 ms, "12345" gives 123 ms.
  std::string digits = DecodeAsciiTagText(sub_seconds->Data()).substr(0, 3);
  if (digits.empty()) return value;
  digits.resize(3, '0');
  int milliseconds = 0;
  for (char c : digits) {
    // Any non-digit among the three returns the date without milliseconds.
    if (c < '0' || c > '9') return value;
    milliseconds = milliseconds * 10 + (c - '0');
  }
  return TDateTimeTagValue::Create(value.Year(), value.Month(), value.Day(), value.Hour(),
                                   value.Minute(), value.Second(), milliseconds);
}

}  // namespace exif
