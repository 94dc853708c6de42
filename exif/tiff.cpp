/*
 * Reads a TIFF structure from a stream: a parser fixes the base position and byte order, an
 * enumerator follows the chain of next-directory offsets, and each directory parses its 12-byte
 * entries into TTiffTagInfo records that carry load-error flags instead of failing. Tag data is
 * not read when a directory is parsed; TagAt reads and byte-swaps it on first access and caches
 * it. Sub-directories are opened from pointer entries and keep their parent and parser alive
 * through shared pointers. The parser and directories must be owned by std::shared_ptr, because
 * Directories, Tag and OpenSubDirectory call shared_from_this. Rational types convert to and from
 * decimals and "n/d" text.
 */
#include "exif/tiff.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "exif/jpeg_image.h"
#include "exif/jpeg_segments.h"

namespace exif {

// ---- Entries ----

bool TTiffTagInfo::IsWellFormed() const {
  // ElementCount is -1 for an entry whose out-of-line data was judged implausible while parsing,
  // so the negative test rejects those entries as well as invalid type codes.
  if (!IsValidTiffDataType(DataType) || ElementCount < 0) return false;
  // The product must not overflow 32-bit signed arithmetic: a wrapped size would let a huge
  // count pass as a small value.
  return int64_t{ElementCount} * TiffElementSize(DataType) <= std::numeric_limits<int32_t>::max();
}

// Example: 3 SHORTs give 6 bytes, so the value lies out of line. 0x20000000 RATIONALs would be
// 2^32 bytes, which is not well-formed, so the result is 0.
int32_t TTiffTagInfo::DataSize() const {
  if (!IsWellFormed()) return 0;
  return static_cast<int32_t>(int64_t{ElementCount} * TiffElementSize(DataType));
}

// ---- Rationals ----

namespace {

// Integer text with optional surrounding blanks and sign.
bool ParseInteger(std::string_view text, int64_t& value) {
  // Only spaces are trimmed; tabs and other blanks make the parse fail.
  while (!text.empty() && text.front() == ' ')
    text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ')
    text.remove_suffix(1);
  // from_chars does not accept a leading '+', so it is removed here; a leading '-' is left for
  // from_chars.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  // The parse must consume all remaining text: "12a" fails because ptr stops before 'a'.
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end;
}

template <typename Fraction, typename Int>
Fraction FractionFromString(std::string_view text) {
  // Without a slash, substr(0, npos) is the whole text and the denominator stays 1, so " 7 " gives
  // 7/1.
  const size_t slash = text.find('/');
  int64_t numerator = 0;
  int64_t denominator = 1;
  // Any failure returns a default Fraction, which is 0/0 and reports MissingOrInvalid. For example
  // "3/" fails because the empty denominator text does not parse.
  if (!ParseInteger(text.substr(0, slash), numerator)) return Fraction();
  if (slash != std::string_view::npos && !ParseInteger(text.substr(slash + 1), denominator))
    return Fraction();
  constexpr int64_t lo = std::numeric_limits<Int>::min();
  constexpr int64_t hi = std::numeric_limits<Int>::max();
  // The range check is on the target type, so "-1" gives 0/0 for the unsigned type. "5/0" passes
  // and yields a zero denominator.
  if (numerator < lo || numerator > hi || denominator < lo || denominator > hi) return Fraction();
  return Fraction(static_cast<Int>(numerator), static_cast<Int>(denominator));
}

template <typename Fraction, typename Int>
Fraction FractionFromQuotient(double quotient) {
  // Four decimal places, as a fixed-point number with 10000 as its scale.
  const double scaled = std::nearbyint(quotient * 10000.0);
  constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<Int>::max());
  // This guards the int64 conversion below; ±9.2e18 lies just inside the int64 range.
  if (!std::isfinite(scaled) || scaled < -9.2e18 || scaled > 9.2e18)
    throw std::range_error("Range check error");
  int64_t numerator = static_cast<int64_t>(scaled);
  int64_t denominator = 10000;
  // std::gcd returns a non-negative value, so a negative numerator keeps its sign and the
  // denominator stays positive. Example: 1.23456 scales to 12346, gcd 2, giving 6173/5000. 0.5
  // gives 1/2, and 0.0 gives 0/1 because gcd(0, 10000) is 10000.
  const int64_t divisor = std::gcd(numerator, denominator);
  if (divisor > 1) {
    numerator /= divisor;
    denominator /= divisor;
  }
  // The numerator is checked only after reduction: it can only shrink, and the denominator is at
  // most 10000, which fits both Int types. A negative quotient always throws for the unsigned
  // type.
  if (static_cast<double>(numerator) < lo || static_cast<double>(numerator) > hi)
    throw std::range_error("Range check error");
  return Fraction(static_cast<Int>(numerator), static_cast<Int>(denominator));
}

}  // namespace

TTiffLongWordFraction TTiffLongWordFraction::Create(double quotient) {
  return FractionFromQuotient<TTiffLongWordFraction, uint32_t>(quotient);
}

TTiffLongWordFraction TTiffLongWordFraction::CreateFromString(std::string_view text) {
  return FractionFromString<TTiffLongWordFraction, uint32_t>(text);
}

double TTiffLongWordFraction::Quotient() const {
  // A zero denominator gives 0.0 rather than a division by zero.
  return Denominator == 0 ? 0.0 : static_cast<double>(Numerator) / Denominator;
}

std::string TTiffLongWordFraction::AsString() const {
  if (MissingOrInvalid()) return std::string();
  // A whole number such as 72/1 prints as "72"; CreateFromString reads both forms back.
  if (Denominator == 1) return std::to_string(Numerator);
  return std::to_string(Numerator) + "/" + std::to_string(Denominator);
}

TTiffLongIntFraction TTiffLongIntFraction::Create(double quotient) {
  return FractionFromQuotient<TTiffLongIntFraction, int32_t>(quotient);
}

TTiffLongIntFraction TTiffLongIntFraction::CreateFromString(std::string_view text) {
  return FractionFromString<TTiffLongIntFraction, int32_t>(text);
}

double TTiffLongIntFraction::Quotient() const {
  return Denominator == 0 ? 0.0 : static_cast<double>(Numerator) / Denominator;
}

std::string TTiffLongIntFraction::AsString() const {
  if (MissingOrInvalid()) return std::string();
  if (Denominator == 1) return std::to_string(Numerator);
  return std::to_string(Numerator) + "/" + std::to_string(Denominator);
}

// ---- Byte order of element values ----

namespace {

// Swapping reverses each element's bytes. Types with one-byte elements, and invalid codes whose
// size is 0, are returned unchanged.
std::string ConvertElements(std::string_view bytes, uint16_t data_type, bool swap) {
  std::string out(bytes);
  if (!swap) return out;
  const int element = TiffElementSize(data_type);
  if (element <= 1) return out;
  if (data_type == tdDouble) {
    for (size_t i = 0; i + 8 <= out.size(); i += 8)
      std::reverse(out.begin() + i, out.begin() + i + 8);
    return out;
  }
  // A RATIONAL or SRATIONAL is two 32-bit halves, each swapped in place, so the numerator stays
  // first. Trailing bytes that do not fill a whole unit are copied unswapped.
  const size_t unit = element == 2 ? 2 : 4;  // rationals are pairs of 32-bit values
  for (size_t i = 0; i + unit <= out.size(); i += unit)
    std::reverse(out.begin() + i, out.begin() + i + unit);
  return out;
}

}  // namespace

std::string HostToTiffOrder(std::string_view host_bytes, uint16_t data_type, TEndianness order) {
  // Byte reversal is its own inverse, so both directions share ConvertElements and differ only in
  // how the arguments are named.
  return ConvertElements(host_bytes, data_type, order != HostEndianness());
}

std::string TiffToHostOrder(std::string_view file_bytes, uint16_t data_type, TEndianness order) {
  return ConvertElements(file_bytes, data_type, order != HostEndianness());
}

// ---- Directory reading ----

void ParseDirectoryEntries(TStream& stream, TEndianness endianness, int64_t base_position,
                           int64_t offset, int64_t internal_offset, TTiffTagInfoDynArray& entries,
                           TMetadataLoadErrors& load_errors) {
  entries.clear();
  load_errors.Clear();
  const int64_t size = stream.Size();
  int64_t position = 0;
  // Two bytes must remain for the entry count. Otherwise the directory is empty and only
  // leBadOffset is set.
  if (__builtin_add_overflow(base_position, offset, &position) || position < 0 ||
      size - position < 2) {
    load_errors.Include(leBadOffset);
    return;
  }
  stream.SetPosition(position);
  uint16_t declared = 0;
  if (!TryReadWord(stream, endianness, declared)) throw EReadError();
  int64_t count = declared;
  // This is how many whole 12-byte entries lie after the count. Example: size 100 and position 10
  // give (100 - 10 - 2) / 12 = 7, so a declared count of 20 is clipped to 7.
  const int64_t fits = (size - position - 2) / 12;
  if (count > fits) {
    load_errors.Include(leBadTagCount);
    count = fits;
  }
  entries.reserve(static_cast<size_t>(count));
  bool previous_well_formed = true;
  for (int64_t i = 0; i < count; ++i) {
    TTiffTagInfo entry;
    const int64_t header_offset = stream.Position() - base_position;
    if (header_offset < 0 || header_offset > std::numeric_limits<uint32_t>::max() - 12) {
      // Only a stream beyond 4 GiB gets here: offsets no longer fit the format.
      load_errors.Include(leBadTagCount);
      break;
    }
    uint32_t element_count = 0;
    if (!TryReadWord(stream, endianness, entry.ID) ||
        !TryReadWord(stream, endianness, entry.DataType) ||
        !TryReadLongWord(stream, endianness, element_count))
      throw EReadError();
    entry.HeaderOffset = static_cast<uint32_t>(header_offset);
    entry.ElementCount = static_cast<int32_t>(element_count);
    // For an entry that is not well-formed this is 0, so the entry takes the inline branch and its
    // DataOffset points at the value field.
    const int32_t data_size = entry.DataSize();
    if (data_size <= 4) {
      entry.DataOffset = entry.HeaderOffset + 8;
      // The skip keeps the stream at the next entry, 12 bytes after this one's start.
      stream.Seek(4, TSeekOrigin::soCurrent);
    } else {
      uint32_t raw = 0;
      if (!TryReadLongWord(stream, endianness, raw)) throw EReadError();
      const int64_t value = int64_t{raw} + internal_offset;  // no overflow: both well inside int64
      int64_t data_start = 0;
      // The value must lie past the 8-byte header, fit a 32-bit offset, and leave data_size bytes
      // inside the stream.
      const bool plausible = value >= 8 && value <= std::numeric_limits<uint32_t>::max() &&
                             !__builtin_add_overflow(base_position, value, &data_start) &&
                             data_start >= 0 && data_start <= size - data_size;
      if (plausible)
        entry.DataOffset = static_cast<uint32_t>(value);
      else
        entry.ElementCount = -1;
    }
    if (entry.IsWellFormed()) {
      entries.push_back(entry);
      previous_well_formed = true;
      continue;
    }
    // A single bad entry after a good one is kept, and flagged with leBadTagHeader. Two bad
    // entries in a row end the directory with leBadTagCount, and the second bad entry is not
    // stored.
    if (previous_well_formed) {
      load_errors.Include(leBadTagHeader);
      if (i == 0 && load_errors.Contains(leBadTagCount)) {
        // A count that did not fit and a first entry that makes no sense: garbage.
        entries.clear();
        return;
      }
      entries.push_back(entry);
      previous_well_formed = false;
    } else {
      load_errors.Include(leBadTagCount);
      break;
    }
  }
}

// The element count must be exactly 1; an array such as SubIFDs with two offsets is never a
// pointer here.
bool IsSubDirectoryPointer(uint16_t id, uint16_t data_type, int32_t element_count) {
  if (element_count != 1) return false;
  if (data_type == tdIfd) return true;
  // SLONG pointers are wrong but met in real files (a GPS pointer written as int32s); reading
  // past them would lose the directory when the data is saved again.
  if (data_type != tdLong && data_type != tdSLong) return false;
  switch (id) {
    case kTagImageWidth:
    case kTagImageLength:
    case kTagStripOffsets:
    case kTagStripByteCounts:
    case kTagTileOffsets:
    case kTagTileByteCounts:
    case kTagJPEGInterchangeFormat:
    case kTagJPEGInterchangeFormatLength:
    case kTagExifImageWidth:
    case kTagExifImageHeight:
      return false;
    default:
      return true;
  }
}

// ---- ITiffDirectory ----

const ITiffTag* ITiffDirectory::FindTag(uint16_t id) const {
  const int count = TagCount();
  for (int i = 0; i < count; ++i) {
    const ITiffTag& tag = TagAt(i);
    // Tags are assumed to be in ascending ID order, so the first ID at or above id decides the
    // result; a tag placed out of order is not found.
    if (tag.ID() < id) continue;
    return tag.ID() == id ? &tag : nullptr;
  }
  return nullptr;
}

bool ITiffDirectory::TagExists(uint16_t id, TTiffDataTypes valid_types, int32_t min_count,
                               int32_t max_count) const {
  const ITiffTag* tag = FindTag(id);
  return tag != nullptr && TiffDataTypeIn(tag->DataType(), valid_types) &&
         tag->ElementCount() >= min_count && tag->ElementCount() <= max_count;
}

// ---- TFoundTiffTag ----

TFoundTiffTag::TFoundTiffTag(const TTiffParser& parser, const TTiffTagInfo& info,
                             const TFoundTiffDirectory* directory)
    : info_(info), directory_(directory) {
  // Malformed entries get no data, so Bytes() is empty for them.
  if (info.IsWellFormed()) data_.Reset(parser.ReadTagData(info));
}

bool TFoundTiffTag::IsExifBlock(bool) const {
  return false;
}

bool TFoundTiffTag::IsIPTCBlock(bool check_container) const {
  // With check_container the ID alone decides; without it, the content is tested for the block's
  // header.
  return check_container ? info_.ID == kTagIPTC : HasIPTCHeader(Bytes());
}

bool TFoundTiffTag::IsXMPBlock(bool check_container) const {
  return check_container ? info_.ID == kTagXMP : HasXMPHeader(Bytes());
}

// ---- TFoundTiffDirectory ----

std::shared_ptr<TFoundTiffDirectory> TFoundTiffDirectory::Read(
    const std::shared_ptr<TTiffParser>& parser, const std::shared_ptr<TFoundTiffDirectory>& parent,
    int index, int64_t offset, int64_t internal_offset) {
  std::shared_ptr<TFoundTiffDirectory> directory(new TFoundTiffDirectory());
  directory->parser_ = parser;
  directory->parent_ = parent;
  directory->index_ = index;
  directory->offset_ = offset;
  ParseDirectoryEntries(parser->Stream(), parser->Endianness(), parser->BasePosition(), offset,
                        internal_offset, directory->entries_, directory->load_errors_);
  // The slots start empty and are filled lazily by TagAt, so parsing a directory reads no tag
  // data.
  directory->tags_.resize(directory->entries_.size());
  return directory;
}

bool TFoundTiffDirectory::TryCreate(const std::shared_ptr<TTiffParser>& parser,
                                    const std::shared_ptr<TFoundTiffDirectory>& parent, int index,
                                    int64_t offset, std::shared_ptr<TFoundTiffDirectory>& directory,
                                    int64_t internal_offset) {
  directory.reset();
  auto candidate = Read(parser, parent, index, offset, internal_offset);
  // Errors with at most 2 surviving entries reject the directory, and `directory` stays null.
  // Errors with 3 or more entries are still accepted.
  if (!candidate->load_errors_.Empty() && candidate->entries_.size() <= 2) return false;
  directory = std::move(candidate);
  return true;
}

const ITiffTag& TFoundTiffDirectory::TagAt(int i) const {
  if (i < 0 || i >= TagCount()) throw std::out_of_range("List index out of bounds");
  auto& slot = tags_[static_cast<size_t>(i)];
  // tags_ is mutable, so a const lookup can create and cache the tag; later calls return the same
  // object.
  if (!slot)
    slot = std::make_unique<TFoundTiffTag>(*parser_, entries_[static_cast<size_t>(i)], this);
  return *slot;
}

std::shared_ptr<TFoundTiffTag> TFoundTiffDirectory::Tag(int i) const {
  TagAt(i);
  auto self = std::const_pointer_cast<TFoundTiffDirectory>(shared_from_this());
  // This aliasing pointer shares ownership of the directory, so the tag stays valid as long as the
  // returned pointer lives.
  return std::shared_ptr<TFoundTiffTag>(self, tags_[static_cast<size_t>(i)].get());
}

const TTiffTagInfo* TFoundTiffDirectory::LookupTagInfo(uint16_t id) const {
  for (const TTiffTagInfo& entry : entries_) {
    if (entry.ID < id) continue;
    return entry.ID == id ? &entry : nullptr;
  }
  return nullptr;
}

const ITiffTag* TFoundTiffDirectory::FindTag(uint16_t id) const {
  const TTiffTagInfo* entry = LookupTagInfo(id);
  if (entry == nullptr) return nullptr;
  // The pointer difference from entries_.data() is the entry's index, which matches its slot in
  // tags_.
  return &TagAt(static_cast<int>(entry - entries_.data()));
}

bool TFoundTiffDirectory::LookupTag(uint16_t id, std::shared_ptr<TFoundTiffTag>& tag) const {
  tag.reset();
  const TTiffTagInfo* entry = LookupTagInfo(id);
  if (entry == nullptr) return false;
  tag = Tag(static_cast<int>(entry - entries_.data()));
  return true;
}

bool TFoundTiffDirectory::TagExists(uint16_t id, TTiffDataTypes valid_types, int32_t min_count,
                                    int32_t max_count) const {
  const TTiffTagInfo* entry = LookupTagInfo(id);
  // This checks the parsed entry directly, so asking whether a tag exists never reads its data.
  return entry != nullptr && TiffDataTypeIn(entry->DataType, valid_types) &&
         entry->ElementCount >= min_count && entry->ElementCount <= max_count;
}

namespace {

constexpr TTiffDataTypes kOffsetTypes = TiffDataTypeSet({tdShort, tdLong, tdIfd});

// The single value of a one-element SHORT, LONG or IFD entry.
bool ReadOffsetValue(const TTiffParser& parser, const TTiffTagInfo& entry, uint32_t& value) {
  if (entry.ElementCount != 1 || !TiffDataTypeIn(entry.DataType, kOffsetTypes)) return false;
  // ReadTagData already returns host order, so plain memcpy gives the numeric value.
  const std::string data = parser.ReadTagData(entry);
  if (entry.DataType == tdShort) {
    uint16_t v;
    std::memcpy(&v, data.data(), 2);
    value = v;
  } else {
    std::memcpy(&value, data.data(), 4);
  }
  return true;
}

}  // namespace

bool TFoundTiffDirectory::IsThumbnailDirectory() const {
  // Strip or tile offsets with any count, including 0, disqualify the directory: those mark image
  // data rather than a JPEG thumbnail.
  return index_ == 1 && IsFinalDirectory() &&
         TagExists(kTagJPEGInterchangeFormat, kOffsetTypes, 1, 1) &&
         !TagExists(kTagStripOffsets, kAllTiffDataTypes, 0, INT32_MAX) &&
         !TagExists(kTagTileOffsets, kAllTiffDataTypes, 0, INT32_MAX);
}

bool TFoundTiffDirectory::LoadThumbnailInto(TJPEGImage& image) const {
  try {
    const TTiffTagInfo* entry = LookupTagInfo(kTagJPEGInterchangeFormat);
    uint32_t offset = 0;
    if (entry == nullptr || !ReadOffsetValue(*parser_, *entry, offset)) return false;
    TStream& stream = parser_->Stream();
    int64_t position = 0;
    // The offset counts from the TIFF header, so it is added to the base position and must fall
    // inside the stream.
    if (__builtin_add_overflow(parser_->BasePosition(), int64_t{offset}, &position) ||
        position < 0 || position >= stream.Size())
      return false;
    stream.SetPosition(position);
    if (!CheckJPEGStart(stream)) return false;
    image.LoadFromStream(stream);
    return true;
  } catch (const std::exception&) {
    // Read errors and JPEG load failures are all turned into false.
    return false;
  }
}

bool TFoundTiffDirectory::OpenSubDirectory(
    const TTiffTagInfo& entry, std::shared_ptr<TFoundTiffDirectory>& sub_directory) const {
  sub_directory.reset();
  if (!entry.IsWellFormed() || !IsSubDirectoryPointer(entry.ID, entry.DataType, entry.ElementCount))
    return false;
  uint32_t offset = 0;
  // kOffsetTypes has no SLONG, so ReadOffsetValue would reject it; the 4 bytes are copied directly
  // instead.
  if (entry.DataType == tdSLong) {
    std::memcpy(&offset, parser_->ReadTagData(entry).data(), 4);
  } else if (!ReadOffsetValue(*parser_, entry, offset)) {
    return false;
  }
  auto self = std::const_pointer_cast<TFoundTiffDirectory>(shared_from_this());
  // The pointer's tag ID becomes the sub-directory's index, and no internal offset is applied.
  return TryCreate(parser_, self, entry.ID, offset, sub_directory);
}

bool TFoundTiffDirectory::OpenSubDirectory(
    uint16_t tag_id, std::shared_ptr<TFoundTiffDirectory>& sub_directory) const {
  sub_directory.reset();
  // Unlike LookupTag this looks at every entry: a pointer out of ID order (some cameras write
  // the Interop pointer last) must still be found, or its directory is lost on saving.
  for (const TTiffTagInfo& entry : entries_)
    if (entry.ID == tag_id) return OpenSubDirectory(entry, sub_directory);
  return false;
}

// ---- Chain ----

TTiffParserEnumerator::TTiffParserEnumerator(std::shared_ptr<TTiffParser> source)
    : source_(std::move(source)) {
  max_possible_offset_ = source_->MaxOffsetValue();
  next_offset_ = source_->FirstDirOffset();
}

bool TTiffParserEnumerator::MoveNext() {
  if (next_offset_ == 0) {
    current_.reset();
    return false;
  }
  const int64_t offset = next_offset_;
  // Every visited offset is remembered, so a next-offset that points back to any earlier directory
  // ends the chain.
  seen_offsets_.insert(offset);
  current_ = TFoundTiffDirectory::Read(source_, nullptr, next_index_, offset);
  next_offset_ = 0;
  bool more = false;
  // When the start itself was out of range, no next offset can be read and this directory is the
  // last.
  if (!current_->load_errors_.Contains(leBadOffset)) {
    // The next-directory offset follows the entries the directory declares (as far as they fit).
    TStream& stream = source_->Stream();
    const TEndianness order = source_->Endianness();
    const int64_t position = source_->BasePosition() + offset;
    stream.SetPosition(position);
    uint16_t declared = 0;
    if (TryReadWord(stream, order, declared)) {
      const int64_t fits = (stream.Size() - position - 2) / 12;
      // This uses the same clipping as ParseDirectoryEntries. Example: position 8 with 5 declared
      // entries puts the next offset at 8 + 2 + 60 = 70.
      stream.SetPosition(position + 2 + 12 * std::min<int64_t>(declared, fits));
      uint32_t next = 0;
      // A next offset of 0, one beyond MaxOffsetValue, or one already seen leaves more false.
      if (TryReadLongWord(stream, order, next) && next != 0 && next <= max_possible_offset_ &&
          seen_offsets_.count(next) == 0) {
        more = true;
        next_offset_ = next;
      }
    }
  }
  current_->more_to_follow_ = more;
  // The index is advanced only when another directory follows; that directory is numbered 1, 2 and
  // so on.
  if (more) ++next_index_;
  return true;
}

// ---- TTiffParser ----

std::shared_ptr<TTiffParser> TTiffParser::Create(TStream& stream) {
  std::shared_ptr<TTiffParser> parser(new TTiffParser());
  parser->stream_ = &stream;
  // Offsets count from where the header starts, so the position is taken before the header is
  // read.
  parser->base_position_ = stream.Position();
  if (!CheckTiffHeader(stream, parser->endianness_, true) ||
      !TryReadLongWord(stream, parser->endianness_, parser->first_dir_offset_))
    throw EInvalidTiffData();
  return parser;
}

std::shared_ptr<TTiffParser> TTiffParser::Create(std::shared_ptr<TStream> stream) {
  auto parser = Create(*stream);
  // Keeping the shared pointer ties the stream's lifetime to the parser.
  parser->owned_stream_ = std::move(stream);
  return parser;
}

std::shared_ptr<TTiffParser> TTiffParser::Create(TStream& stream, int64_t base_position,
                                                 TEndianness endianness) {
  std::shared_ptr<TTiffParser> parser(new TTiffParser());
  parser->stream_ = &stream;
  parser->base_position_ = base_position;
  // first_dir_offset_ stays 0, so the enumerator yields nothing; directories must be read with
  // Read or TryCreate at explicit offsets.
  parser->endianness_ = endianness;
  return parser;
}

std::shared_ptr<TTiffParser> TTiffParser::Create(std::shared_ptr<TStream> stream,
                                                 int64_t base_position, TEndianness endianness) {
  auto parser = Create(*stream, base_position, endianness);
  parser->owned_stream_ = std::move(stream);
  return parser;
}

std::vector<std::shared_ptr<TFoundTiffDirectory>> TTiffParser::Directories() {
  std::vector<std::shared_ptr<TFoundTiffDirectory>> result;
  // shared_from_this requires the parser to be owned by a shared_ptr, which every Create
  // guarantees.
  TTiffParserEnumerator walker(shared_from_this());
  while (walker.MoveNext())
    result.push_back(walker.Current());
  return result;
}

std::string TTiffParser::ReadRawBytes(int64_t offset, int64_t count) const {
  // A zero or negative count reads nothing and leaves the stream position alone.
  if (count <= 0) return std::string();
  int64_t position = 0;
  if (__builtin_add_overflow(base_position_, offset, &position) || position < 0) throw EReadError();
  stream_->SetPosition(position);
  return stream_->ReadBytes(count);
}

std::string TTiffParser::ReadTagData(const TTiffTagInfo& entry) const {
  const int32_t size = entry.DataSize();
  // Malformed entries have DataSize 0 and yield empty data without touching the stream.
  if (size == 0) return std::string();
  return TiffToHostOrder(ReadRawBytes(entry.DataOffset, size), entry.DataType, endianness_);
}

}  // namespace exif
