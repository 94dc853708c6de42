// Tags and sections of the Exif model. A section is one directory of an Exif block (the main
// directory, the Exif, interoperability and GPS sub-directories, the thumbnail directory, or the
// maker note's own directory); a tag is one entry with its data held in host byte order.
//
// Ownership: a section owns its tags; TExifTag pointers stay valid until the tag is removed or
// the section cleared. Every change to a section or a tag marks the section modified and tells
// the owning TCustomExifData (sections of kind esUserDefined have no owner to tell).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "exif/exif_values.h"
#include "exif/tiff.h"

namespace exif {

class TCustomExifData;
class TExifSection;

enum TExifSectionKindEx : uint8_t {
  esUserDefined,
  esGeneral,
  esDetails,
  esInterop,
  esGPS,
  esThumbnail,
  esMakerNote,
};
// The six sections of an Exif block: esGeneral to esMakerNote.
using TExifSectionKind = TExifSectionKindEx;
inline constexpr TExifSectionKind kExifSectionKinds[] = {esGeneral, esDetails,   esInterop,
                                                         esGPS,     esThumbnail, esMakerNote};

// Windows text tags of the main directory (UTF-16LE in BYTE data).
inline constexpr uint16_t kTagXPTitle = 40091;
inline constexpr uint16_t kTagXPComment = 40092;
inline constexpr uint16_t kTagXPAuthor = 40093;
inline constexpr uint16_t kTagXPKeywords = 40094;
inline constexpr uint16_t kTagXPSubject = 40095;
inline constexpr uint16_t kTagPadding = 59932;

class TExifTag : public ITiffTag {
 public:
  // A tag made in memory: `element_count` zeroed elements of `data_type`.
  TExifTag(TExifSection& section, uint16_t id, uint16_t data_type, int32_t element_count);
  TExifTag(const TExifTag&) = delete;
  TExifTag& operator=(const TExifTag&) = delete;

  uint16_t ID() const override { return id_; }
  uint16_t DataType() const override { return data_type_; }
  int32_t ElementCount() const override { return element_count_; }
  // Position of the data in the source block (relative to its TIFF header); 0 for a tag made in
  // memory.
  uint32_t DataOffset() const override { return original_data_offset_; }
  std::string_view DataBytes() const override { return data_; }

  // The element values in host byte order, ElementCount × element size bytes.
  const std::string& Data() const { return data_; }
  int32_t DataSize() const { return static_cast<int32_t>(data_.size()); }
  uint32_t OriginalDataOffset() const { return original_data_offset_; }
  // The data size when the tag was loaded or created.
  int32_t OriginalDataSize() const { return original_data_size_; }
  // False for a directory entry that could not be read (kept as UNDEFINED with no elements).
  bool WellFormed() const { return well_formed_; }
  TExifSection& Section() const { return *section_; }

  // ASCII as its text (the last byte dropped, cut at the first zero byte), UNDEFINED as
  // upper-case hexadecimal, Windows text tags as their text, numbers as decimal text separated by
  // ","; rationals as "n/d" (or "n"). Cached until the data changes.
  const std::string& AsString() const;
  // One element as text; std::out_of_range ("List index out of bounds (%d)") outside the
  // elements.
  std::string GetElementAsString(int index) const;

  // Element `index` of a BYTE, SBYTE, UNDEFINED, SHORT or SSHORT tag, read unsigned.
  bool ReadWord(int index, uint16_t& value) const;
  // Element `index` of a BYTE, SBYTE, UNDEFINED, SHORT, SSHORT, LONG, SLONG or IFD tag, read
  // unsigned.
  bool ReadLongWord(int index, uint32_t& value) const;
  // The same, signed forms sign-extended.
  bool ReadLongInt(int index, int32_t& value) const;
  // Element `index` of a RATIONAL or SRATIONAL tag (the bits as stored); missing otherwise.
  TTiffLongWordFraction ReadFraction(int index) const;
  TTiffLongIntFraction ReadSignedFraction(int index) const;

  // Tag 59932 of type UNDEFINED with more than 1 element whose data starts 1C EA.
  bool IsPadding() const;
  // One of the Windows text tags (40091 to 40095) of the main section, of type BYTE.
  bool HasWindowsStringData() const;

  // Replaces type, count and data (host order, ElementCount × element size bytes; shorter data
  // is zero-filled, longer cut). In a section that cannot grow, data growing past 4 bytes beyond
  // its original size raises EIllegalEditOfExifData and nothing changes.
  void UpdateData(uint16_t data_type, int32_t element_count, std::string_view host_order_data);
  // Marks the tag's section modified and tells the owner (after changing Data in place).
  void Changed();

 private:
  friend class TExifSection;

  TExifSection* section_;
  uint16_t id_;
  uint16_t data_type_;
  int32_t element_count_;
  std::string data_;
  uint32_t original_data_offset_ = 0;
  int32_t original_data_size_ = 0;
  bool well_formed_ = true;
  mutable bool as_string_valid_ = false;
  mutable std::string as_string_cache_;
};

// One directory of tags, kept sorted by ascending ID.
class TExifSection : public ITiffDirectory {
 public:
  TExifSection(TCustomExifData* owner, TExifSectionKindEx kind, bool extendable);
  TExifSection(const TExifSection&) = delete;
  TExifSection& operator=(const TExifSection&) = delete;
  ~TExifSection() override;

  TExifSectionKindEx Kind() const { return kind_; }
  TCustomExifData* Owner() const { return owner_; }
  // Sections of TExifData can always grow; plain ones refuse new tags and growing data.
  bool IsExtendable() const { return extendable_; }
  TMetadataLoadErrors LoadErrors() const { return load_errors_; }
  void SetLoadErrors(TMetadataLoadErrors errors) { load_errors_ = errors; }
  // Position of the first entry in the source block; 0 when the section was not loaded.
  uint32_t FirstTagHeaderOffset() const { return first_tag_header_offset_; }
  bool Modified() const { return modified_; }
  void SetModified(bool value) { modified_ = value; }

  int Count() const { return static_cast<int>(tags_.size()); }
  int GetCount() const { return Count(); }
  TExifTag& Tags(int index) const;

  // ITiffDirectory: the main chain index (0, 1) or the pointer tag's ID.
  int Index() const override;
  int TagCount() const override { return Count(); }
  const ITiffTag& TagAt(int i) const override { return Tags(i); }

  // Lookup scans from the start and stops at the first ID not below `id`.
  TExifTag* Find(uint16_t id) const;
  bool Find(uint16_t id, TExifTag*& tag) const;
  const ITiffTag* FindTag(uint16_t id) const override { return Find(id); }
  bool TagExists(uint16_t id, TTiffDataTypes valid_types = kAllTiffDataTypes, int32_t min_count = 1,
                 int32_t max_count = INT32_MAX) const override;

  // A new tag of `element_count` zeroed elements at its ID position. ETagAlreadyExists when the
  // ID is there; EIllegalEditOfExifData when the section cannot grow.
  TExifTag& Add(uint16_t id, uint16_t data_type, int32_t element_count);
  // Removes every tag of the ID (a damaged directory may repeat one); true when there was one.
  bool Remove(uint16_t id);
  void Remove(std::initializer_list<uint16_t> ids);
  // Removes the tags that repeat the ID after its first one.
  void RemoveRepeats(uint16_t id);
  // Removes the first padding tag; true when there was one.
  bool RemovePaddingTag();
  void Clear();

  // Iteration over the tags in ID order.
  class iterator {
   public:
    using Inner = std::vector<std::unique_ptr<TExifTag>>::const_iterator;
    explicit iterator(Inner it) : it_(it) {}
    TExifTag& operator*() const { return **it_; }
    TExifTag* operator->() const { return it_->get(); }
    iterator& operator++() {
      ++it_;
      return *this;
    }
    bool operator==(const iterator&) const = default;

   private:
    Inner it_;
  };
  iterator begin() const { return iterator(tags_.begin()); }
  iterator end() const { return iterator(tags_.end()); }

  // ---- Typed reads ----
  // Element `index` of a BYTE, SBYTE or UNDEFINED tag.
  bool TryGetByteValue(uint16_t id, int index, uint8_t& value) const;
  // Element `index` of a SHORT, SSHORT, BYTE or SBYTE tag, unsigned.
  bool TryGetWordValue(uint16_t id, int index, uint16_t& value) const;
  // Element `index` of a BYTE, SBYTE, SHORT, SSHORT, LONG or SLONG tag, unsigned.
  bool TryGetLongWordValue(uint16_t id, int index, uint32_t& value) const;
  // An ASCII tag of at least one element, in Windows-1252 converted to UTF-8: the last byte is
  // dropped when it is below 33 (the terminator, or trailing white space), and the text ends at
  // the first zero byte.
  bool TryGetStringValue(uint16_t id, std::string& value) const;
  // A BYTE tag of at least 2 elements holding UTF-16LE text: count / 2 − 1 characters (the last
  // one is the terminator), ending at the first zero character; as UTF-8.
  bool TryGetWindowsStringValue(uint16_t id, std::string& value) const;

  uint8_t GetByteValue(uint16_t id, int index, uint8_t default_value) const;
  uint16_t GetWordValue(uint16_t id, int index, uint16_t default_value) const;
  uint32_t GetLongWordValue(uint16_t id, int index, uint32_t default_value) const;
  TWordTagValue GetWordValue(uint16_t id, int index = 0) const;
  TLongWordTagValue GetLongWordValue(uint16_t id, int index = 0) const;
  // BYTE, SBYTE, SHORT, SSHORT, LONG or SLONG, signed forms sign-extended.
  TLongIntTagValue GetLongIntValue(uint16_t id, int index = 0) const;
  // SHORT, SSHORT, BYTE or SBYTE as a signed 16-bit value.
  int16_t GetSmallIntValue(uint16_t id, int index, int16_t default_value) const;
  // Element `index` of a RATIONAL or SRATIONAL tag; missing for any other tag.
  TTiffLongWordFraction GetFractionValue(uint16_t id, int index = 0) const;
  TTiffLongIntFraction GetSignedFractionValue(uint16_t id, int index = 0) const;
  std::string GetStringValue(uint16_t id, std::string_view default_value = {}) const;
  std::string GetWindowsStringValue(uint16_t id, std::string_view default_value = {}) const;
  // The ASCII date-time text of `id`; with `sub_sec_id`, the sub-seconds tag of that ID in the
  // owner's Exif sub-directory (in this section when there is no owner) adds milliseconds.
  TDateTimeTagValue GetDateTimeValue(uint16_t id, uint16_t sub_sec_id = 0) const;

 private:
  friend class TExifTag;
  friend class TCustomExifData;

  // Fills the section from a parsed directory; with `filter`, only tags it accepts are taken.
  void Load(const TFoundTiffDirectory& directory, bool (*filter)(uint16_t id, uint16_t type));
  void InsertSorted(std::unique_ptr<TExifTag> tag);
  void Changed(const TExifTag* tag);

  TCustomExifData* owner_;
  TExifSectionKindEx kind_;
  bool extendable_;
  bool modified_ = false;
  TMetadataLoadErrors load_errors_;
  uint32_t first_tag_header_offset_ = 0;
  std::vector<std::unique_ptr<TExifTag>> tags_;
};

// Windows-1252 bytes as the text of an ASCII value: the last byte dropped when below 33, the
// text cut at the first zero byte, converted to UTF-8.
std::string DecodeAsciiTagText(std::string_view bytes);

}  // namespace exif
