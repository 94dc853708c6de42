// Reading TIFF structures (the TIFF file format, and the Exif block which is one): the header,
// the chain of directories, their entries and tag data. Damaged directories are read as far as
// they are plausible and carry load-error flags instead of failing. Also the rational value
// types of TIFF with their text forms.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "exif/metadata_block.h"
#include "exif/stream.h"

namespace exif {

class TJPEGImage;

// TIFF 6.0 data type codes, plus 13 for a sub-directory offset.
enum TTiffDataType : uint16_t {
  tdByte = 1,
  tdAscii = 2,
  tdShort = 3,
  tdLong = 4,
  tdRational = 5,
  tdSByte = 6,
  tdUndefined = 7,
  tdSShort = 8,
  tdSLong = 9,
  tdSRational = 10,
  tdFloat = 11,
  tdDouble = 12,
  tdIfd = 13,
};

// A set of data types: bit n stands for type code n.
using TTiffDataTypes = uint16_t;

constexpr TTiffDataTypes TiffDataTypeSet(std::initializer_list<uint16_t> types) {
  TTiffDataTypes set = 0;
  for (uint16_t t : types)
    if (t < 16) set = static_cast<TTiffDataTypes>(set | (1u << t));
  return set;
}
inline constexpr TTiffDataTypes kAllTiffDataTypes = 0x3FFE;  // codes 1 to 13

constexpr bool IsValidTiffDataType(uint16_t type) {
  return type >= 1 && type <= 13;
}
constexpr bool TiffDataTypeIn(uint16_t type, TTiffDataTypes set) {
  return type < 16 && (set & (1u << type)) != 0;
}

// Bytes per element: 1, 2, 4 or 8; 0 for an invalid code.
constexpr int TiffElementSize(uint16_t type) {
  switch (type) {
    case tdByte:
    case tdAscii:
    case tdSByte:
    case tdUndefined:
      return 1;
    case tdShort:
    case tdSShort:
      return 2;
    case tdLong:
    case tdSLong:
    case tdFloat:
    case tdIfd:
      return 4;
    case tdRational:
    case tdSRational:
    case tdDouble:
      return 8;
    default:
      return 0;
  }
}

// Tag numbers this layer treats specially.
inline constexpr uint16_t kTagImageWidth = 256;
inline constexpr uint16_t kTagImageLength = 257;
inline constexpr uint16_t kTagStripOffsets = 273;
inline constexpr uint16_t kTagStripByteCounts = 279;
inline constexpr uint16_t kTagTileOffsets = 324;
inline constexpr uint16_t kTagTileByteCounts = 325;
inline constexpr uint16_t kTagSubIFDs = 330;
inline constexpr uint16_t kTagJPEGInterchangeFormat = 513;
inline constexpr uint16_t kTagJPEGInterchangeFormatLength = 514;
inline constexpr uint16_t kTagXMP = 700;
inline constexpr uint16_t kTagIPTC = 33723;
inline constexpr uint16_t kTagExifIFD = 34665;
inline constexpr uint16_t kTagGPSIFD = 34853;
inline constexpr uint16_t kTagMakerNote = 37500;
inline constexpr uint16_t kTagExifImageWidth = 40962;
inline constexpr uint16_t kTagExifImageHeight = 40963;
inline constexpr uint16_t kTagInteropIFD = 40965;
inline constexpr uint16_t kTagOffsetSchema = 59933;

enum TMetadataLoadError : uint8_t { leBadOffset, leBadTagCount, leBadTagHeader };

class TMetadataLoadErrors {
 public:
  constexpr TMetadataLoadErrors() = default;
  constexpr TMetadataLoadErrors(std::initializer_list<TMetadataLoadError> errors) {
    for (auto e : errors)
      Include(e);
  }
  constexpr bool Contains(TMetadataLoadError e) const { return (bits_ & Bit(e)) != 0; }
  constexpr void Include(TMetadataLoadError e) { bits_ = static_cast<uint8_t>(bits_ | Bit(e)); }
  constexpr void Exclude(TMetadataLoadError e) { bits_ = static_cast<uint8_t>(bits_ & ~Bit(e)); }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr void Clear() { bits_ = 0; }
  constexpr bool operator==(const TMetadataLoadErrors&) const = default;

 private:
  static constexpr uint8_t Bit(TMetadataLoadError e) { return static_cast<uint8_t>(1u << e); }
  uint8_t bits_ = 0;
};

// One 12-byte directory entry as read from a file. Offsets are relative to the TIFF header.
struct TTiffTagInfo {
  uint32_t HeaderOffset = 0;  // position of the entry
  uint32_t DataOffset = 0;    // position of the value (HeaderOffset + 8 for 4 bytes or less)
  uint16_t ID = 0;
  uint16_t DataType = 0;
  int32_t ElementCount = 0;  // -1 marks an entry whose data lies outside the stream

  // A valid type and a non-negative size that fits 32-bit signed arithmetic.
  bool IsWellFormed() const;
  // ElementCount × element size for a well-formed entry, else 0.
  int32_t DataSize() const;
};
using TTiffTagInfoDynArray = std::vector<TTiffTagInfo>;

// ---- Rationals ----

struct TTiffLongWordFraction {
  uint32_t Numerator = 0;
  uint32_t Denominator = 0;

  constexpr TTiffLongWordFraction() = default;
  constexpr TTiffLongWordFraction(uint32_t numerator, uint32_t denominator)
      : Numerator(numerator), Denominator(denominator) {}
  // The quotient taken to four decimal places and reduced; std::range_error when the result
  // does not fit.
  static TTiffLongWordFraction Create(double quotient);
  // "n/d" or "n" (denominator 1), integers 0 to 4294967295; anything else gives 0/0.
  static TTiffLongWordFraction CreateFromString(std::string_view text);
  static constexpr TTiffLongWordFraction CreateMissing() { return {}; }
  static constexpr TTiffLongWordFraction FromPacked(uint64_t packed) {
    return {static_cast<uint32_t>(packed), static_cast<uint32_t>(packed >> 32)};
  }

  constexpr uint64_t PackedValue() const { return uint64_t{Denominator} << 32 | Numerator; }
  constexpr bool MissingOrInvalid() const { return Denominator == 0; }
  double Quotient() const;
  // Empty when missing; "n" when the denominator is 1; otherwise "n/d".
  std::string AsString() const;
  constexpr bool operator==(const TTiffLongWordFraction&) const = default;
};

struct TTiffLongIntFraction {
  int32_t Numerator = 0;
  int32_t Denominator = 0;

  constexpr TTiffLongIntFraction() = default;
  constexpr TTiffLongIntFraction(int32_t numerator, int32_t denominator)
      : Numerator(numerator), Denominator(denominator) {}
  static TTiffLongIntFraction Create(double quotient);
  static TTiffLongIntFraction CreateFromString(std::string_view text);
  static constexpr TTiffLongIntFraction CreateMissing() { return {}; }
  static constexpr TTiffLongIntFraction FromPacked(uint64_t packed) {
    return {static_cast<int32_t>(static_cast<uint32_t>(packed)),
            static_cast<int32_t>(static_cast<uint32_t>(packed >> 32))};
  }

  constexpr uint64_t PackedValue() const {
    return uint64_t{static_cast<uint32_t>(Denominator)} << 32 | static_cast<uint32_t>(Numerator);
  }
  constexpr bool MissingOrInvalid() const { return Denominator == 0; }
  double Quotient() const;
  std::string AsString() const;
  constexpr bool operator==(const TTiffLongIntFraction&) const = default;
};

// ---- Directory reading ----

// Reads the directory at base + offset (see the .cpp for the tolerance rules). `internal_offset`
// is added to every out-of-line data offset (maker notes whose offsets count from elsewhere).
// Raises EReadError when the entry count or an entry cannot be read after a plausible start.
void ParseDirectoryEntries(TStream& stream, TEndianness endianness, int64_t base_position,
                           int64_t offset, int64_t internal_offset, TTiffTagInfoDynArray& entries,
                           TMetadataLoadErrors& load_errors);

// True for one element of type IFD, or one LONG (or SLONG, as some writers store pointers) whose
// ID is not an image-structure tag (256, 257, 273, 279, 324, 325, 513, 514, 40962, 40963).
bool IsSubDirectoryPointer(uint16_t id, uint16_t data_type, int32_t element_count);

// A tag as the rewriter and the Exif model see it: parsed from a file or held in memory.
class ITiffTag {
 public:
  virtual ~ITiffTag() = default;
  virtual uint16_t ID() const = 0;
  virtual uint16_t DataType() const = 0;
  virtual int32_t ElementCount() const = 0;
  // Position of the value data in the source relative to its TIFF header; 0 when made in memory.
  virtual uint32_t DataOffset() const = 0;
  // The element values in host byte order (ElementCount × element size bytes, or fewer).
  virtual std::string_view DataBytes() const = 0;
};

// A directory as the rewriter and the Exif model see it: parsed from a file or held in memory.
// Tags are expected in ascending ID order.
class ITiffDirectory {
 public:
  virtual ~ITiffDirectory() = default;
  // 0, 1, 2... along the main chain; a sub-directory carries the ID of its pointer tag.
  virtual int Index() const = 0;
  virtual int TagCount() const = 0;
  virtual const ITiffTag& TagAt(int i) const = 0;
  // Scans from the start and stops at the first ID not below `id`.
  virtual const ITiffTag* FindTag(uint16_t id) const;
  virtual bool TagExists(uint16_t id, TTiffDataTypes valid_types = kAllTiffDataTypes,
                         int32_t min_count = 1, int32_t max_count = INT32_MAX) const;
};

class TTiffParser;
class TFoundTiffDirectory;

// A tag read from a file; its data is read once, converted to host order, and frozen.
class TFoundTiffTag : public ITiffTag, public TMetadataBlock {
 public:
  TFoundTiffTag(const TTiffParser& parser, const TTiffTagInfo& info,
                const TFoundTiffDirectory* directory);

  uint16_t ID() const override { return info_.ID; }
  uint16_t DataType() const override { return info_.DataType; }
  int32_t ElementCount() const override { return info_.ElementCount; }
  uint32_t DataOffset() const override { return info_.DataOffset; }
  std::string_view DataBytes() const override { return Bytes(); }
  const TTiffTagInfo& Info() const { return info_; }
  const TFoundTiffDirectory* Directory() const { return directory_; }

  // IPTC when the ID is 33723, XMP when it is 700, never Exif.
  bool IsExifBlock(bool check_container = true) const override;
  bool IsIPTCBlock(bool check_container = true) const override;
  bool IsXMPBlock(bool check_container = true) const override;

 private:
  TTiffTagInfo info_;
  const TFoundTiffDirectory* directory_;
};

class TFoundTiffDirectory : public ITiffDirectory,
                            public std::enable_shared_from_this<TFoundTiffDirectory> {
 public:
  // Reads the directory at `offset` and returns it whatever its load errors.
  static std::shared_ptr<TFoundTiffDirectory> Read(
      const std::shared_ptr<TTiffParser>& parser,
      const std::shared_ptr<TFoundTiffDirectory>& parent, int index, int64_t offset,
      int64_t internal_offset = 0);
  // Reads the directory and returns it only when acceptable: no load errors, or errors but more
  // than 2 surviving entries.
  static bool TryCreate(const std::shared_ptr<TTiffParser>& parser,
                        const std::shared_ptr<TFoundTiffDirectory>& parent, int index,
                        int64_t offset, std::shared_ptr<TFoundTiffDirectory>& directory,
                        int64_t internal_offset = 0);

  int Index() const override { return index_; }
  TMetadataLoadErrors LoadErrors() const { return load_errors_; }
  const std::shared_ptr<TFoundTiffDirectory>& Parent() const { return parent_; }
  const std::shared_ptr<TTiffParser>& Parser() const { return parser_; }
  // Where the directory starts, relative to the TIFF header.
  int64_t Offset() const { return offset_; }
  const TTiffTagInfoDynArray& TagInfo() const { return entries_; }

  int TagCount() const override { return static_cast<int>(entries_.size()); }
  // Reads the tag's data on first use (EReadError when it cannot be read).
  const ITiffTag& TagAt(int i) const override;
  std::shared_ptr<TFoundTiffTag> Tag(int i) const;
  const ITiffTag* FindTag(uint16_t id) const override;
  bool TagExists(uint16_t id, TTiffDataTypes valid_types = kAllTiffDataTypes, int32_t min_count = 1,
                 int32_t max_count = INT32_MAX) const override;
  // The entry with this ID (same scan rule as FindTag), or nullptr.
  const TTiffTagInfo* LookupTagInfo(uint16_t id) const;
  bool LookupTag(uint16_t id, std::shared_ptr<TFoundTiffTag>& tag) const;

  // True when the chain has no plausible next directory after this one.
  bool IsFinalDirectory() const { return !more_to_follow_; }
  // Index 1, last of the chain, a one-element SHORT/LONG/IFD tag 513 and no strips or tiles.
  bool IsThumbnailDirectory() const;
  // Loads the JPEG that tag 513 points to; false (never an exception) when that fails.
  bool LoadThumbnailInto(TJPEGImage& image) const;

  // Opens the directory a pointer tag refers to (IsSubDirectoryPointer, then TryCreate); the
  // result has the tag's ID as index and this directory as parent. The form taking an ID finds
  // the first entry with that ID anywhere in the directory, sorted or not.
  bool OpenSubDirectory(const TTiffTagInfo& entry,
                        std::shared_ptr<TFoundTiffDirectory>& sub_directory) const;
  bool OpenSubDirectory(uint16_t tag_id, std::shared_ptr<TFoundTiffDirectory>& sub_directory) const;

 private:
  friend class TTiffParserEnumerator;
  TFoundTiffDirectory() = default;

  std::shared_ptr<TTiffParser> parser_;
  std::shared_ptr<TFoundTiffDirectory> parent_;
  int index_ = 0;
  int64_t offset_ = 0;
  TMetadataLoadErrors load_errors_;
  TTiffTagInfoDynArray entries_;
  bool more_to_follow_ = false;
  mutable std::vector<std::unique_ptr<TFoundTiffTag>> tags_;
};

// Walks the main chain of directories. A chain that comes back to a directory it has seen ends
// there.
class TTiffParserEnumerator {
 public:
  explicit TTiffParserEnumerator(std::shared_ptr<TTiffParser> source);
  bool MoveNext();
  const std::shared_ptr<TFoundTiffDirectory>& Current() const { return current_; }

 private:
  std::shared_ptr<TTiffParser> source_;
  int64_t max_possible_offset_ = 0;
  int next_index_ = 0;
  int64_t next_offset_ = 0;
  std::set<int64_t> seen_offsets_;
  std::shared_ptr<TFoundTiffDirectory> current_;
};

// A TIFF structure in a stream. All offsets count from the base position (the header).
class TTiffParser : public std::enable_shared_from_this<TTiffParser> {
 public:
  // Checks the header at the stream's position and reads the first directory offset; raises
  // EInvalidTiffData ("Invalid TIFF data") when either fails. The stream must outlive the
  // parser and everything read through it.
  static std::shared_ptr<TTiffParser> Create(TStream& stream);
  // The same, owning (sharing) the stream.
  static std::shared_ptr<TTiffParser> Create(std::shared_ptr<TStream> stream);
  // No checks: a structure at `base_position` in the given byte order whose first directory
  // offset is 0 (maker notes).
  static std::shared_ptr<TTiffParser> Create(TStream& stream, int64_t base_position,
                                             TEndianness endianness);
  static std::shared_ptr<TTiffParser> Create(std::shared_ptr<TStream> stream, int64_t base_position,
                                             TEndianness endianness);

  int64_t BasePosition() const { return base_position_; }
  TEndianness Endianness() const { return endianness_; }
  TStream& Stream() const { return *stream_; }
  uint32_t FirstDirOffset() const { return first_dir_offset_; }
  // Stream size − base position − 4: the largest plausible next-directory offset.
  int64_t MaxOffsetValue() const { return stream_->Size() - base_position_ - 4; }

  TTiffParserEnumerator GetEnumerator() { return TTiffParserEnumerator(shared_from_this()); }
  // Every directory of the main chain, in order.
  std::vector<std::shared_ptr<TFoundTiffDirectory>> Directories();

  // The entry's data with each element converted to host order (bytes raw, 16-bit values,
  // doubles, everything else as 32-bit values); EReadError on a short read.
  std::string ReadTagData(const TTiffTagInfo& entry) const;
  // The raw bytes of `count` bytes at `offset` (relative to the base).
  std::string ReadRawBytes(int64_t offset, int64_t count) const;

 private:
  TTiffParser() = default;

  std::shared_ptr<TStream> owned_stream_;
  TStream* stream_ = nullptr;
  int64_t base_position_ = 0;
  TEndianness endianness_ = TEndianness::SmallEndian;
  uint32_t first_dir_offset_ = 0;
};

// Converts host-order element values into `order` (in place is fine: same size).
std::string HostToTiffOrder(std::string_view host_bytes, uint16_t data_type, TEndianness order);
// Converts element values stored in `order` into host order.
std::string TiffToHostOrder(std::string_view file_bytes, uint16_t data_type, TEndianness order);

}  // namespace exif
