// Writing TCustomExifData: the Exif block itself, and the in-place update of JPEG, PSD and TIFF
// files.
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include "exif/block_layout.h"
#include "exif/exif_data.h"
#include "exif/jpeg_segments.h"
#include "exif/psd.h"
#include "exif/tiff_rewriter.h"
#include "exif/update.h"
#include "exif/update_scope.h"

namespace exif {

namespace {

constexpr int64_t kMaxThumbnailSize = 61440;
constexpr uint16_t kTagCompression = 259;
constexpr TExifSectionKind kWriteOrder[] = {esGeneral, esDetails, esInterop, esGPS, esThumbnail};

// TIFF wants every directory and value on a word boundary.
int64_t Even(int64_t value) {
  return value + (value & 1);
}

std::string LongBytes(uint32_t value) {
  return std::string(reinterpret_cast<const char*>(&value), 4);
}

std::string WithThousands(int64_t value) {
  const std::string digits = std::to_string(value);
  std::string text;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text.push_back(',');
    text.push_back(digits[i]);
  }
  return text;
}

// One directory entry as it will be written. It owns a copy of everything the writer needs, so
// nothing that happens to the object's tags can change or invalidate a layout made from it.
struct BlockEntry {
  uint16_t id = 0;
  uint16_t data_type = 0;
  uint32_t element_count = 0;
  std::string data;  // in the block's byte order
  bool maker_note = false;
};

// One section as it will be written.
struct PlacedSection {
  TExifSectionKind kind;
  std::vector<BlockEntry> entries;  // in ID order
  int64_t size = 0;                 // directory, values and (IFD1) thumbnail
  int64_t offset = 0;
};

// The well-formed tags of a section as entries in `order`. `maker_note` marks the entry that is
// written at its kept offset (the first maker-note tag of the Exif section).
PlacedSection SnapshotSection(const TExifSection& section, TEndianness order, bool maker_note) {
  PlacedSection item{section.Kind(), {}, 0, 0};
  item.entries.reserve(static_cast<size_t>(section.Count()));
  bool note_taken = false;
  for (const TExifTag& tag : section) {
    if (!tag.WellFormed()) continue;
    BlockEntry entry;
    entry.id = tag.ID();
    entry.data_type = tag.DataType();
    entry.element_count = static_cast<uint32_t>(tag.ElementCount());
    entry.data = HostToTiffOrder(tag.Data(), tag.DataType(), order);
    if (maker_note && !note_taken && tag.ID() == tags::MakerNote) {
      entry.maker_note = true;
      note_taken = true;
    }
    item.entries.push_back(std::move(entry));
  }
  if (item.entries.size() > 0xFFFF) throw EInvalidTiffData();
  return item;
}

const PlacedSection* FindPlaced(const std::vector<PlacedSection>& placed, TExifSectionKind kind) {
  for (const PlacedSection& item : placed)
    if (item.kind == kind) return &item;
  return nullptr;
}

int64_t OffsetOf(const std::vector<PlacedSection>& placed, TExifSectionKind kind) {
  const PlacedSection* item = FindPlaced(placed, kind);
  return item != nullptr ? item->offset : 0;
}

// The thumbnail's JPEG data closes IFD1's section.
int64_t ThumbnailOffset(const std::vector<PlacedSection>& placed, int64_t thumbnail_size) {
  const PlacedSection* item = FindPlaced(placed, esThumbnail);
  return item == nullptr ? 0 : item->offset + item->size - thumbnail_size;
}

// Directory, values and (IFD1) thumbnail; a maker note kept in place takes no room here.
int64_t SectionSize(const PlacedSection& item, int64_t thumbnail_size) {
  int64_t data_size = 0;
  for (const BlockEntry& entry : item.entries)
    if (!entry.maker_note && entry.data.size() > 4)
      data_size += Even(static_cast<int64_t>(entry.data.size()));
  int64_t size = static_cast<int64_t>(item.entries.size()) * 12 + 6 + data_size;
  if (item.kind == esThumbnail) size += thumbnail_size;
  return size;
}

// Sizes the sections and gives each its offset around the bytes that stay put: the kept runs
// and the maker note at `note_start`. Returns the size of the block.
int64_t PlaceSections(std::vector<PlacedSection>& placed, const std::vector<TBlockRange>& kept,
                      int64_t note_start, int64_t thumbnail_size) {
  std::vector<TBlockRange> reserved = kept;
  for (const PlacedSection& item : placed)
    for (const BlockEntry& entry : item.entries)
      if (entry.maker_note)
        reserved.emplace_back(note_start, note_start + static_cast<int64_t>(entry.data.size()));
  std::vector<int64_t> sizes;
  for (PlacedSection& item : placed) {
    item.size = SectionSize(item, thumbnail_size);
    sizes.push_back(item.size);
  }
  const TBlockLayout layout = LayOutSections(sizes, std::move(reserved));
  if (layout.size > std::numeric_limits<uint32_t>::max()) throw EInvalidTiffData();
  for (size_t i = 0; i < placed.size(); ++i)
    placed[i].offset = layout.offsets[i];
  return layout.size;
}

struct PointerValue {
  TExifSectionKind holder;
  uint16_t id;
  uint32_t value;
};

// The pointer tags of laid-out sections with their values, in the order they are set.
std::vector<PointerValue> PointerValues(const std::vector<PlacedSection>& placed,
                                        int64_t thumbnail_size) {
  std::vector<PointerValue> pointers = {
      {esGeneral, kTagExifIFD, static_cast<uint32_t>(OffsetOf(placed, esDetails))},
      {esGeneral, kTagGPSIFD, static_cast<uint32_t>(OffsetOf(placed, esGPS))},
      {esDetails, kTagInteropIFD, static_cast<uint32_t>(OffsetOf(placed, esInterop))},
  };
  if (FindPlaced(placed, esThumbnail) != nullptr)
    pointers.push_back({esThumbnail, kTagJPEGInterchangeFormat,
                        static_cast<uint32_t>(ThumbnailOffset(placed, thumbnail_size))});
  return pointers;
}

// Sets a LONG pointer entry of a snapshot; false when its section is not written or has none.
bool SetPointerEntry(std::vector<PlacedSection>& placed, const PointerValue& pointer,
                     TEndianness order) {
  for (PlacedSection& item : placed) {
    if (item.kind != pointer.holder) continue;
    for (BlockEntry& entry : item.entries) {
      if (entry.id != pointer.id) continue;
      entry.data.assign(4, '\0');
      StoreLongWord(entry.data.data(), order, pointer.value);
      return true;
    }
    return false;
  }
  return false;
}

// The block from the laid-out copies alone: header, kept runs, directories with their values,
// the maker note at its place and the thumbnail at the end of IFD1.
std::string WriteBlock(const std::vector<PlacedSection>& placed, int64_t size, TEndianness order,
                       int64_t note_start, std::string_view source,
                       const std::vector<TBlockRange>& kept, std::string_view thumbnail) {
  std::string block(static_cast<size_t>(size), '\0');
  char* out = block.data();
  std::memcpy(out, order == TEndianness::BigEndian ? "MM" : "II", 2);
  StoreWord(out + 2, order, 42);
  StoreLongWord(out + 4, order, static_cast<uint32_t>(OffsetOf(placed, esGeneral)));
  for (const auto& [start, end] : kept)
    std::memcpy(out + start, source.data() + start, static_cast<size_t>(end - start));
  const auto thumbnail_size = static_cast<int64_t>(thumbnail.size());
  for (const PlacedSection& item : placed) {
    char* entry_out = out + item.offset;
    StoreWord(entry_out, order, static_cast<uint16_t>(item.entries.size()));
    entry_out += 2;
    int64_t data_position = item.offset + static_cast<int64_t>(item.entries.size()) * 12 + 6;
    for (const BlockEntry& entry : item.entries) {
      StoreWord(entry_out, order, entry.id);
      StoreWord(entry_out + 2, order, entry.data_type);
      StoreLongWord(entry_out + 4, order, entry.element_count);
      if (entry.maker_note) {
        StoreLongWord(entry_out + 8, order, static_cast<uint32_t>(note_start));
        std::memcpy(out + note_start, entry.data.data(), entry.data.size());
      } else if (entry.data.size() > 4) {
        StoreLongWord(entry_out + 8, order, static_cast<uint32_t>(data_position));
        std::memcpy(out + data_position, entry.data.data(), entry.data.size());
        data_position += Even(static_cast<int64_t>(entry.data.size()));
      } else {
        std::memcpy(entry_out + 8, entry.data.data(), entry.data.size());
      }
      entry_out += 12;
    }
    const uint32_t next =
        item.kind == esGeneral ? static_cast<uint32_t>(OffsetOf(placed, esThumbnail)) : 0;
    StoreLongWord(entry_out, order, next);
    if (item.kind == esThumbnail)
      std::memcpy(out + ThumbnailOffset(placed, thumbnail_size), thumbnail.data(),
                  thumbnail.size());
  }
  return block;
}

// The first directory of a TIFF file's main chain.
bool IsFirstDirectory(const ITiffDirectory& directory) {
  const auto* parsed = dynamic_cast<const TFoundTiffDirectory*>(&directory);
  return parsed != nullptr && parsed->Parent() == nullptr && parsed->Index() == 0;
}

// Any ID of the main-directory tags the object manages, whatever its type.
bool IsManagedMainTagID(uint16_t id) {
  return IsMainDirectoryExifTag(id, tdByte);
}

bool IsWrittenTag(const ITiffDirectory& section, uint16_t id) {
  const auto* exif_section = dynamic_cast<const TExifSection*>(&section);
  if (exif_section == nullptr) return true;
  const TExifTag* tag = exif_section->Find(id);
  return tag == nullptr || tag->WellFormed();
}

// A "UNICODE" user comment is UTF-16 in the byte order of the block that holds it; its bytes
// are a plain byte array to the TIFF writer, so a file of the other order needs them swapped.
std::string SwappedUnicodeComment(const TExifSection& details) {
  const TExifTag* comment = details.Find(tags::UserComment);
  if (comment == nullptr || !comment->WellFormed()) return std::string();
  const std::string_view data = comment->Data();
  if (!data.starts_with(std::string_view("UNICODE\0", 8))) return std::string();
  std::string swapped(data);
  for (size_t i = 8; i + 1 < swapped.size(); i += 2)
    std::swap(swapped[i], swapped[i + 1]);
  return swapped;
}

// The object's sections written as sub-directories of a TIFF file: unreadable entries stay out,
// and the Exif sub-directory gets the interoperability directory behind a fresh pointer.
class SectionCallback : public ITiffRewriteCallback {
 public:
  explicit SectionCallback(const TExifSection* interop = nullptr, std::string comment = {})
      : interop_(interop), comment_(std::move(comment)) {}

  void AddTagsToWrite(TTiffDirectoryRewriter& rewriter) override {
    if (interop_ != nullptr && interop_->Count() > 0)
      rewriter.AddSubDirectory(kTagInteropIFD, *interop_, &plain_);
    if (!comment_.empty()) rewriter.AddTag(tags::UserComment, tdUndefined, comment_);
  }
  void KeepSourceTag(const ITiffDirectory& source, uint16_t tag_id, uint16_t, bool& keep) override {
    if (interop_ != nullptr && tag_id == kTagInteropIFD) keep = false;
    if (!IsWrittenTag(source, tag_id)) keep = false;
  }

 private:
  const TExifSection* interop_;
  std::string comment_;  // replaces the section's user comment when set
  class Plain : public ITiffRewriteCallback {
   public:
    void AddTagsToWrite(TTiffDirectoryRewriter&) override {}
    void KeepSourceTag(const ITiffDirectory& source, uint16_t tag_id, uint16_t,
                       bool& keep) override {
      if (!IsWrittenTag(source, tag_id)) keep = false;
    }
  } plain_;
};

// Saving into a TIFF file: the first directory of the chain takes the object's main-directory
// tags (replacing the file's own managed tags), its XMP packet, and its Exif and GPS sections
// as sub-directories. Everything else of the file, other pages included, is copied as it is.
class TiffSaveCallback : public ITiffRewriteCallback {
 public:
  // `packet`: the XMP bytes to store, empty for none; `file_order`: the byte order of the file.
  TiffSaveCallback(TCustomExifData& data, std::string packet, TEndianness file_order)
      : data_(data),
        packet_(std::move(packet)),
        details_(&data.Section(esInterop), file_order == data.Endianness()
                                               ? std::string()
                                               : SwappedUnicodeComment(data.Section(esDetails))) {}

  void AddTagsToWrite(TTiffDirectoryRewriter& rewriter) override {
    if (rewriter.Parent() != nullptr || !IsFirstDirectory(rewriter.Source())) return;
    for (const TExifTag& tag : data_.Section(esGeneral)) {
      if (!tag.WellFormed() || !IsManagedMainTagID(tag.ID()) || tag.ID() == kTagExifIFD ||
          tag.ID() == kTagGPSIFD || rewriter.HasTag(tag.ID()))
        continue;
      rewriter.AddTag(tag);
    }
    if (!packet_.empty()) {
      // XMP is a byte array; keep the file's choice between BYTE and UNDEFINED.
      uint16_t type = tdByte;
      if (const ITiffTag* old = rewriter.Source().FindTag(kTagXMP);
          old != nullptr && old->DataType() == tdUndefined)
        type = tdUndefined;
      rewriter.AddTag(kTagXMP, type, packet_);
    }
    if (data_.Section(esDetails).Count() > 0)
      rewriter.AddSubDirectory(kTagExifIFD, data_.Section(esDetails), &details_);
    if (data_.Section(esGPS).Count() > 0)
      rewriter.AddSubDirectory(kTagGPSIFD, data_.Section(esGPS), &plain_);
  }

  void KeepSourceTag(const ITiffDirectory& source, uint16_t tag_id, uint16_t data_type,
                     bool& keep) override {
    if (!IsFirstDirectory(source)) return;
    if (IsMainDirectoryExifTag(tag_id, data_type)) keep = false;
    // An XMP packet of the file goes when the object has none, as in a JPEG file.
    if (tag_id == kTagXMP && packet_.empty()) {
      const ITiffTag* tag = source.FindTag(kTagXMP);
      if (tag != nullptr && HasXMPHeader(tag->DataBytes())) keep = false;
    }
  }

 private:
  TCustomExifData& data_;
  std::string packet_;
  SectionCallback details_;
  SectionCallback plain_;
};

}  // namespace

// ---- The Exif block ----

std::vector<int64_t> TCustomExifData::MakerNoteLongValues() {
  std::vector<int64_t> values;
  try {
    for (const TExifTag& tag : GetSection(esMakerNote)) {
      if (!tag.WellFormed() || (tag.DataType() != tdLong && tag.DataType() != tdSLong)) continue;
      const std::string& data = tag.Data();
      for (size_t i = 0; i + 4 <= data.size() && i < 64; i += 4) {
        uint32_t value = 0;
        std::memcpy(&value, data.data() + i, 4);
        values.push_back(value);
      }
    }
  } catch (const EVantorExifException&) {
    // An unreadable maker note points nowhere we could know of.
  }
  return values;
}

std::string TCustomExifData::SaveToBytes() {
  TMemoryStream stream;
  SaveToStream(stream);
  return stream.TakeBytes();
}

void TCustomExifData::SaveToStream(TStream& stream) {
  const std::string thumbnail = ThumbnailDataToSave();
  const auto thumbnail_size = static_cast<int64_t>(thumbnail.size());
  TExifUpdateScope update(*this);
  if (RemovePaddingTagsBeforeSave()) RemovePaddingTags();
  // Every edit the save makes to the object comes first; the layout below works on a copy.
  const TMakerNotePlace note = PrepareTagsForSave(thumbnail);
  const bool keeps_note = note.source != 0;

  // Bytes of the loaded block that no standard directory owned (data a maker note points
  // to outside its own bytes, such as a preview image) stay where they were too.
  std::vector<TBlockRange> kept;
  if (keeps_note && !source_block_.empty() && note.start == note.source)
    kept = UnownedBlockRuns(source_block_, source_owned_, MakerNoteLongValues());

  // The sections to write, as copies; from here on the object's sections are only written to
  // (the pointer values), never read by the layout or the writer.
  const TEndianness order = endianness_;
  std::vector<PlacedSection> placed;
  for (TExifSectionKind kind : kWriteOrder) {
    if (kind == esThumbnail && thumbnail.empty()) continue;
    if (kind != esGeneral && RawSection(kind).Count() == 0) continue;
    placed.push_back(SnapshotSection(RawSection(kind), order, keeps_note && kind == esDetails));
  }
  const int64_t size = PlaceSections(placed, kept, note.start, thumbnail_size);

  // The pointers go into the copies that are written and, as saving promises, into the object.
  for (const PointerValue& pointer : PointerValues(placed, thumbnail_size))
    if (SetPointerEntry(placed, pointer, order))
      WriteTag(pointer.holder, pointer.id, tdLong, 1, LongBytes(pointer.value));

  const std::string block =
      WriteBlock(placed, size, order, note.start, source_block_, kept, thumbnail);
  update.End();
  stream.WriteBytes(block);
}

std::string TCustomExifData::ThumbnailDataToSave() const {
  if (!HasThumbnail()) return std::string();
  const std::string& bytes = thumbnail_->Bytes();
  TUserMemoryStream view(bytes);
  std::string thumbnail = bytes.substr(0, static_cast<size_t>(JPEGDataSize(view)));
  if (static_cast<int64_t>(thumbnail.size()) > kMaxThumbnailSize)
    throw EExifDataPatcherError("Exif thumbnail too large (" +
                                WithThousands(static_cast<int64_t>(thumbnail.size())) +
                                " bytes; at most 61,440)");
  return thumbnail;
}

TCustomExifData::TMakerNotePlace TCustomExifData::PrepareTagsForSave(const std::string& thumbnail) {
  // Pointer tags exactly where their sections have something to point at, each ID once: a
  // repeat left behind would be written as a second, stale pointer.
  MatchPointerTag(esDetails, kTagInteropIFD, esInterop);
  MatchPointerTag(esGeneral, kTagExifIFD, esDetails);
  MatchPointerTag(esGeneral, kTagGPSIFD, esGPS);
  const TMakerNotePlace note = PlaceMakerNote();
  if (!thumbnail.empty()) {
    WriteWordTag(esThumbnail, kTagCompression, tdShort, 6);
    WriteTag(esThumbnail, kTagJPEGInterchangeFormatLength, tdLong, 1,
             LongBytes(static_cast<uint32_t>(thumbnail.size())));
    MatchPointerTag(esThumbnail, kTagJPEGInterchangeFormat, esThumbnail);
  }
  return note;
}

void TCustomExifData::MatchPointerTag(TExifSectionKind holder, uint16_t id,
                                      TExifSectionKind target) {
  if (RawSection(target).Count() == 0) {
    RemoveTag(holder, id);
    return;
  }
  std::string value = LongBytes(0);
  const TExifTag* tag = RawSection(holder).Find(id);
  if (tag != nullptr && tag->WellFormed() && tag->DataType() == tdLong && tag->ElementCount() == 1)
    value = tag->Data();
  WriteTag(holder, id, tdLong, 1, value);
}

// A maker note read from a file stays where it was, so that offsets inside it that count from
// the TIFF header stay right; an offset schema says how far it had been moved.
TCustomExifData::TMakerNotePlace TCustomExifData::PlaceMakerNote() {
  TMakerNotePlace note;
  if (const TExifTag* tag = RawSection(esDetails).Find(tags::MakerNote);
      tag != nullptr && tag->WellFormed() && tag->DataSize() > 4)
    note.source = tag->OriginalDataOffset();
  note.start = note.source;
  if (note.source == 0) return note;
  const TExifTag* schema = RawSection(esDetails).Find(tags::OffsetSchema);
  if (schema == nullptr || schema->DataType() != tdSLong || schema->ElementCount() != 1)
    return note;
  int32_t shift = 0;
  std::memcpy(&shift, schema->Data().data(), 4);
  const int64_t moved = note.source - shift;
  if (shift != 0 && moved >= 8 && moved <= std::numeric_limits<uint32_t>::max()) {
    note.start = moved;
    const int32_t zero = 0;
    WriteTag(esDetails, tags::OffsetSchema, tdSLong, 1,
             std::string(reinterpret_cast<const char*>(&zero), 4));
  }
  return note;
}

// ---- Saving into a graphic ----

std::string TCustomExifData::XMPBytesToSave() const {
  if (xmp_packet_.Empty()) return std::string();
  // A packet that was only looked at goes back exactly as it came, padding and all.
  std::string_view source = source_xmp_;
  if (source.starts_with(kXMPSignature)) source.remove_prefix(kXMPSignature.size());
  const std::string& cache = xmp_packet_.RawXMLCache();
  if (!source.empty() && !xmp_packet_.HasDataToLazyLoad() && cache.size() == source.size()) {
    bool same = true;
    for (size_t i = 0; same && i < source.size(); ++i)
      same = cache[i] == (source[i] == '\0' ? ' ' : source[i]);
    if (same) return std::string(source);
  }
  return xmp_packet_.SaveToBytes();
}

void TCustomExifData::SaveToJPEG(TStream& in, TStream& out) {
  const int64_t start = in.Position();
  const TExifSection& details = Section(esDetails);
  if (details.Find(tags::ExifImageWidth) != nullptr ||
      details.Find(tags::ExifImageHeight) != nullptr) {
    // The Exif size follows the picture actually in the file.
    TJPEGHeaderParser frames(in, TJPEGMarkers::SOFs());
    while (frames.MoveNext()) {
      const std::string_view data = frames.Current()->Bytes();
      if (data.size() <= 5) continue;
      BeginUpdate();
      try {
        SetExifImageWidth(
            TLongWordTagValue::Create(LoadWord(data.data() + 3, TEndianness::BigEndian)));
        SetExifImageHeight(
            TLongWordTagValue::Create(LoadWord(data.data() + 1, TEndianness::BigEndian)));
      } catch (...) {
        EndUpdate();
        throw;
      }
      EndUpdate();
      break;
    }
    in.SetPosition(start);
  }

  // Both blocks are made and measured before anything is written.
  std::string exif_block;
  if (!Empty()) exif_block = SaveToBytes();
  const int64_t exif_limit = kMaxSegmentDataSize - static_cast<int64_t>(kExifSignature.size());
  if (static_cast<int64_t>(exif_block.size()) > exif_limit)
    throw EExifDataPatcherError("Exif data too large for a JPEG file (" +
                                WithThousands(static_cast<int64_t>(exif_block.size())) +
                                " bytes; at most " + WithThousands(exif_limit) + ")");
  const std::string packet = XMPBytesToSave();
  const int64_t xmp_limit = kMaxSegmentDataSize - static_cast<int64_t>(kXMPSignature.size());
  if (static_cast<int64_t>(packet.size()) > xmp_limit)
    throw EExifDataPatcherError("XMP packet too large for a JPEG file (" +
                                WithThousands(static_cast<int64_t>(packet.size())) +
                                " bytes; at most " + WithThousands(xmp_limit) + ")");

  TPersistAdapter exif_source([&] { return exif_block; }, nullptr,
                              [&] { return exif_block.empty(); });
  TPersistAdapter xmp_source([&] { return packet; }, nullptr, [&] { return packet.empty(); });
  ReplaceJPEGMetadata(in, out, &exif_source, &xmp_source);
}

void TCustomExifData::SaveToPSD(TStream& in, TStream& out) {
  BeginUpdate();
  try {
    RawSection(esGeneral).Remove({kTagXMP, kTagIPTC});
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();

  TAdobeResBlockParser parser(in);
  const TPSDInfo info = parser.Info();
  TAdobeBlocks existing;
  int64_t consumed = 0;
  while (parser.MoveNext()) {
    consumed += parser.Current()->TotalSize();
    existing.push_back(parser.Current());
  }
  // Resources the walk could not read would be lost with the rebuilt section.
  const int64_t blocks_start = info.ResourceSectionOffset + 4;
  const int64_t section_end =
      std::min(info.ResourceSectionOffset + info.ResourceSectionSize, in.Size());
  if (blocks_start + consumed < section_end) {
    in.SetPosition(blocks_start + consumed);
    const std::string rest = in.ReadBytes(section_end - blocks_start - consumed);
    if (rest.find_first_not_of('\0') != std::string::npos) throw EInvalidPSDHeader();
  }

  TAdobeBlocks blocks;
  if (!Empty())
    blocks.push_back(
        std::make_shared<TAdobeBlock>(kAdobeBlockSignature, kAdobeExifBlockID, "", SaveToBytes()));
  const bool write_iptc = !embedded_iptc_.Empty();
  if (write_iptc)
    blocks.push_back(std::make_shared<TAdobeBlock>(kAdobeBlockSignature, kAdobeIPTCBlockID, "",
                                                   embedded_iptc_.SaveToBytes()));
  if (!xmp_packet_.Empty())
    blocks.push_back(std::make_shared<TAdobeBlock>(kAdobeBlockSignature, kAdobeXMPBlockID, "",
                                                   XMPBytesToSave()));
  for (const auto& block : existing) {
    // One IPTC resource: the file's goes when the object brings its own.
    if (block->IsExifBlock() || block->IsXMPBlock() || (write_iptc && block->IsIPTCBlock()))
      continue;
    blocks.push_back(block);
  }

  WritePSDHeader(out, info.Header);
  WritePSDResourceSection(out, blocks);
  const int64_t rest = info.ResourceSectionOffset + info.ResourceSectionSize;
  if (rest < in.Size()) {
    in.SetPosition(rest);
    out.CopyFrom(in, in.Size() - rest);
  }
  out.SetSize(out.Position());
}

void TCustomExifData::SaveToTIFF(TStream& in, TStream& out) {
  if (RemovePaddingTagsBeforeSave()) RemovePaddingTags();
  const int64_t start = in.Position();
  TEndianness file_order = endianness_;
  CheckTiffHeader(in, file_order);
  in.SetPosition(start);
  TiffSaveCallback callback(*this, XMPBytesToSave(), file_order);
  RewriteTiffStream(in, out, &callback);
  out.SetSize(out.Position());
}

TSaveMethodPicker TCustomExifData::SaveMethodPicker() {
  return [this](TStream& stream) -> TSaveGraphicMethod {
    if (CheckJPEGStart(stream)) return [this](TStream& in, TStream& out) { SaveToJPEG(in, out); };
    if (HasPSDSignature(stream)) return [this](TStream& in, TStream& out) { SaveToPSD(in, out); };
    TEndianness order;
    if (CheckTiffHeader(stream, order))
      return [this](TStream& in, TStream& out) { SaveToTIFF(in, out); };
    return {};
  };
}

void TCustomExifData::SaveToGraphic(const std::string& file_name) {
  UpdateGraphicFile(file_name, SaveMethodPicker());
}

void TCustomExifData::SaveToGraphic(TStream& stream) {
  UpdateGraphicStream(stream, SaveMethodPicker());
}

void TCustomExifData::SaveToGraphic(IStreamPersist& graphic) {
  UpdateGraphic(graphic, SaveMethodPicker());
}

}  // namespace exif
