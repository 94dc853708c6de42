/*
 * Rebuilds a TIFF structure from a parsed input into an output stream, in the input's byte order.
 * RewriteTiffStream makes one TTiffDirectoryRewriter per main-chain directory, and each
 * constructor runs its work in a fixed order: first the client callback (the only time tags may be
 * added), then the merge of source tags, which builds sub-rewriters recursively for pointer tags,
 * then the search for strip, tile or thumbnail blocks. A single Layout then gives every directory,
 * out-of-line value and image block an even offset, and keeps the maker note's source range free.
 * WriteTo then fills those offsets and copies image blocks byte for byte from the input. The
 * Context shared by all rewriters of one run holds the byte order, the input size and the set of
 * directories already taken, which breaks loops and shared pointers.
 */
#include "exif/tiff_rewriter.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>
#include <utility>

namespace exif {

namespace {

// Sub-directories nest a few levels in real files (IFD0, Exif, Interop); anything deeper is
// damage or a loop in disguise.
constexpr int kMaxSubDirectoryDepth = 8;

// Offsets in TIFF are unsigned 32-bit, so nothing laid out may end beyond this.
constexpr int64_t kMaxTiffOffset = std::numeric_limits<uint32_t>::max();

// Bytes taken over from the source may exceed the source's size only a little (tags sharing a
// value); far more means a structure that points into itself over and over.
constexpr int64_t kSourceSlack = 1 << 20;

// A pointer tag the rewriter follows. LONG tags that merely look like pointers (RowsPerStrip,
// SubfileType, ...) are values, and turning them into directories would change them.
bool IsKnownSubDirectoryTag(const TTiffTagInfo& entry) {
  // A pointer array (for example SubIFDs with several entries) is not followed; it is copied as
  // plain data with its old values.
  if (entry.ElementCount != 1) return false;
  // Image-data offsets stay image-data offsets whatever type they were given.
  if (entry.ID == kTagStripOffsets || entry.ID == kTagTileOffsets ||
      entry.ID == kTagJPEGInterchangeFormat)
    return false;
  // An IFD-typed entry is followed whatever its ID.
  if (entry.DataType == tdIfd) return true;
  // LONG and SLONG entries count as pointers only for the IDs listed below.
  if (entry.DataType != tdLong && entry.DataType != tdSLong) return false;
  switch (entry.ID) {
    case kTagSubIFDs:
    case 400:  // GlobalParametersIFD
    case kTagExifIFD:
    case kTagGPSIFD:
    case kTagInteropIFD:
      return true;
    default:
      return false;
  }
}

int64_t ByteSize(uint16_t data_type, int64_t count) {
  // For example, 3 SHORTs give 6 bytes, which is more than 4, so the value is stored out of line.
  return count * TiffElementSize(data_type);
}

}  // namespace

// ---- Shared state of one rewrite ----

struct TTiffDirectoryRewriter::Context {
  // Set from the input parser in RewriteTiffStream; every piece of output is written in this
  // order.
  TEndianness order = TEndianness::SmallEndian;
  int64_t source_size = 0;  // bytes of the input structure (stream size − base)
  // Directories already written somewhere (by parser and offset): a second pointer to one of
  // them would be a loop or a shared directory, and is dropped.
  std::set<std::pair<const TTiffParser*, int64_t>> directories;
};

// ---- Tags to write ----

struct TTiffDirectoryRewriter::TagToWrite {
  TTiffTagInfo info;  // the output entry; DataOffset is set by the layout

  virtual ~TagToWrite() = default;
  // This is computed from the output info, so it follows the SHORT→LONG promotion in
  // FindImageBlocks: 2 SHORT offsets (4 bytes, inline) become 8 bytes stored out of line.
  int64_t DataSize() const { return ByteSize(info.DataType, info.ElementCount); }
  // Writes the data (DataSize() bytes, or fewer when the tag holds less) in `order`.
  virtual void WriteData(TStream& out, TEndianness order) const = 0;
  // Only SubDirTag overrides this; LayOut and WriteTo recurse through it.
  virtual TTiffDirectoryRewriter* SubDirectory() const { return nullptr; }
  // Where the data was in the source; 0 when unknown.
  virtual uint32_t SourceDataOffset() const { return 0; }
  // Bytes read from the input for this tag.
  virtual int64_t SourceBytes() const { return 0; }
  // Values in host byte order; FindImageBlocks and the offset schema lookup decode them directly
  // with memcpy.
  virtual std::string HostData() const = 0;
};

// A tag copied from a parsed directory; its bytes are read through the parser each time they are
// needed.
struct TTiffDirectoryRewriter::InternalTag : TagToWrite {
  // Image roles replace the source values with the layout's block offsets or byte counts.
  enum Role { kPlain, kImageOffsets, kImageByteCounts };

  std::shared_ptr<TTiffParser> parser;
  TTiffTagInfo source;
  Role role = kPlain;
  // The rewriter holding this tag, whose image_blocks_ supply the values of the image roles.
  const TTiffDirectoryRewriter* owner = nullptr;

  void WriteData(TStream& out, TEndianness order) const override {
    if (role == kPlain) {
      out.WriteBytes(HostToTiffOrder(HostData(), info.DataType, order));
      return;
    }
    // One 4-byte value per block, which matches the 32-bit type that FindImageBlocks leaves these
    // tags with.
    std::string bytes(owner->image_blocks_.size() * 4, '\0');
    for (size_t i = 0; i < owner->image_blocks_.size(); ++i) {
      const ImageBlock& block = owner->image_blocks_[i];
      // Offsets come from LayOut; byte counts stay as in the source, because blocks are copied
      // unchanged.
      const int64_t value = role == kImageOffsets ? block.new_offset : block.byte_count;
      StoreLongWord(&bytes[i * 4], order, static_cast<uint32_t>(value));
    }
    out.WriteBytes(bytes);
  }
  uint32_t SourceDataOffset() const override { return source.DataOffset; }
  // Only out-of-line data is counted here; inline values sit inside the entry, which LayOut
  // already counts as directory bytes.
  int64_t SourceBytes() const override { return source.DataSize() > 4 ? source.DataSize() : 0; }
  std::string HostData() const override { return parser->ReadTagData(source); }
};

// A tag whose bytes are held in memory, either added by the client or copied from a directory that
// was not parsed.
struct TTiffDirectoryRewriter::ExternalTag : TagToWrite {
  std::string host_data;
  uint32_t source_data_offset = 0;

  void WriteData(TStream& out, TEndianness order) const override {
    const int element = TiffElementSize(info.DataType);
    // Whole elements only, capped at ElementCount: a LONG with count 3 but 10 bytes held writes 2
    // elements, 8 bytes.
    const int64_t elements =
        std::min<int64_t>(info.ElementCount, static_cast<int64_t>(host_data.size()) / element);
    out.WriteBytes(HostToTiffOrder(
        std::string_view(host_data).substr(0, static_cast<size_t>(elements * element)),
        info.DataType, order));
  }
  // Used by RewriteTiffStream to find where a maker note sat in the source.
  uint32_t SourceDataOffset() const override { return source_data_offset; }
  std::string HostData() const override { return host_data; }
};

// A pointer entry whose value is the sub-rewriter's offset_, which is known only after LayOut.
struct TTiffDirectoryRewriter::SubDirTag : TagToWrite {
  std::unique_ptr<TTiffDirectoryRewriter> sub;

  void WriteData(TStream& out, TEndianness order) const override {
    // Valid only after LayOut has run on the sub-rewriter.
    WriteLongWord(out, order, static_cast<uint32_t>(sub->offset_));
  }
  TTiffDirectoryRewriter* SubDirectory() const override { return sub.get(); }
  std::string HostData() const override {
    const uint32_t value = static_cast<uint32_t>(sub->offset_);
    return std::string(reinterpret_cast<const char*>(&value), 4);
  }
};

// ---- Building a directory ----

TTiffDirectoryRewriter::TTiffDirectoryRewriter(Key, Context& context,
                                               TTiffDirectoryRewriter* parent,
                                               const ITiffDirectory& source,
                                               ITiffRewriteCallback* callback, int depth)
    : context_(context), parent_(parent), source_(&source), callback_(callback), depth_(depth) {
  // Keeping the parsed directory alive lets source tags be read lazily through its parser and lets
  // pointer tags be followed.
  if (auto* parsed = dynamic_cast<const TFoundTiffDirectory*>(&source))
    parsed_source_ = parsed->shared_from_this();
  // The callback runs before the merge, so its tags win: MergeSourceTags skips IDs already
  // present.
  if (callback_ != nullptr) callback_->AddTagsToWrite(*this);
  // From here on, AddTag, AddSubDirectory and IgnoreDirectory throw.
  done_initialization_ = true;
  // An ignored rewriter stays empty, and its creator discards it through Ignored().
  if (rewrite_source_) {
    MergeSourceTags();
    FindImageBlocks();
  }
}

TTiffDirectoryRewriter::~TTiffDirectoryRewriter() = default;

void TTiffDirectoryRewriter::CheckAddAllowed() const {
  if (done_initialization_) throw EInvalidOperation("Tags can only be added during AddTagsToWrite");
}

TTiffDirectoryRewriter::TagToWrite* TTiffDirectoryRewriter::FindTagToWrite(uint16_t tag_id) const {
  // Binary search; it relies on InsertTag keeping tags_ in ascending ID order.
  auto it = std::lower_bound(tags_.begin(), tags_.end(), tag_id,
                             [](const auto& tag, uint16_t id) { return tag->info.ID < id; });
  return it != tags_.end() && (*it)->info.ID == tag_id ? it->get() : nullptr;
}

bool TTiffDirectoryRewriter::HasTag(uint16_t tag_id) const {
  return FindTagToWrite(tag_id) != nullptr;
}

std::vector<uint16_t> TTiffDirectoryRewriter::TagIDs() const {
  std::vector<uint16_t> ids;
  for (const auto& tag : tags_)
    ids.push_back(tag->info.ID);
  return ids;
}

// Client additions pass true and throw on a duplicate ID; source merges pass false and keep the
// tag already there.
void TTiffDirectoryRewriter::InsertTag(std::unique_ptr<TagToWrite> tag, bool raise_if_present) {
  auto it = std::lower_bound(tags_.begin(), tags_.end(), tag->info.ID,
                             [](const auto& t, uint16_t id) { return t->info.ID < id; });
  if (it != tags_.end() && (*it)->info.ID == tag->info.ID) {
    if (raise_if_present) throw ETagAlreadyExists(tag->info.ID);
    return;
  }
  tags_.insert(it, std::move(tag));
}

void TTiffDirectoryRewriter::RemoveTag(uint16_t tag_id) {
  // Removes every entry with the ID; the order of the rest stays as it was.
  std::erase_if(tags_, [tag_id](const auto& tag) { return tag->info.ID == tag_id; });
}

void TTiffDirectoryRewriter::AddTag(const ITiffTag& tag) {
  CheckAddAllowed();
  TTiffTagInfo info;
  info.ID = tag.ID();
  info.DataType = tag.DataType();
  info.ElementCount = tag.ElementCount();
  // The shape is checked before any bytes are copied, so a malformed tag leaves tags_ unchanged.
  if (!info.IsWellFormed()) throw EInvalidTiffData();
  auto external = std::make_unique<ExternalTag>();
  external->info = info;
  external->host_data = std::string(tag.DataBytes());
  external->source_data_offset = tag.DataOffset();
  InsertTag(std::move(external), true);
}

void TTiffDirectoryRewriter::AddTag(uint16_t tag_id, uint16_t data_type,
                                    std::string_view host_order_data) {
  CheckAddAllowed();
  const int element = TiffElementSize(data_type);
  // Trailing partial elements are dropped: 10 bytes of LONG give count 2 and keep 8 bytes. An
  // element size of 0 gives -1, which is rejected.
  const int64_t count = element == 0 ? -1 : static_cast<int64_t>(host_order_data.size()) / element;
  // ElementCount is a signed 32-bit field.
  if (count < 0 || count > std::numeric_limits<int32_t>::max()) throw EInvalidTiffData();
  auto external = std::make_unique<ExternalTag>();
  external->info.ID = tag_id;
  external->info.DataType = data_type;
  external->info.ElementCount = static_cast<int32_t>(count);
  if (!external->info.IsWellFormed()) throw EInvalidTiffData();
  external->host_data =
      std::string(host_order_data.substr(0, static_cast<size_t>(count * element)));
  InsertTag(std::move(external), true);
}

void TTiffDirectoryRewriter::AddTag(uint16_t tag_id, IStreamPersist& data_source,
                                    uint16_t data_type) {
  CheckAddAllowed();
  AddTag(tag_id, data_type, SaveToBytes(data_source));
}

void TTiffDirectoryRewriter::AddSubDirectory(uint16_t offset_id,
                                             const ITiffDirectory& sub_directory,
                                             ITiffRewriteCallback* callback) {
  CheckAddAllowed();
  // Checked before the sub-rewriter is built, so a taken ID never runs the sub-directory's
  // callback.
  if (HasTag(offset_id)) throw ETagAlreadyExists(offset_id);
  // Registering a parsed sub-directory here makes any source pointer to the same directory be
  // dropped later instead of written twice.
  if (auto* parsed = dynamic_cast<const TFoundTiffDirectory*>(&sub_directory))
    context_.directories.emplace(parsed->Parser().get(), parsed->Offset());
  auto tag = std::make_unique<SubDirTag>();
  tag->info.ID = offset_id;
  tag->info.DataType = tdLong;
  tag->info.ElementCount = 1;
  // Built at once, so the sub-directory's callback runs nested inside this callback.
  tag->sub = std::make_unique<TTiffDirectoryRewriter>(Key(), context_, this, sub_directory,
                                                      callback, depth_ + 1);
  // An ignored sub-directory leaves no pointer tag, but it stays registered in context_.
  if (tag->sub->Ignored()) return;
  InsertTag(std::move(tag), true);
}

void TTiffDirectoryRewriter::IgnoreDirectory() {
  CheckAddAllowed();
  // The constructor then skips both the merge and the image search.
  rewrite_source_ = false;
}

void TTiffDirectoryRewriter::MergeSourceTags() {
  // A directory that was not parsed is copied tag by tag into memory; its pointers are not
  // followed and no image blocks are found for it.
  if (parsed_source_ == nullptr) {
    const int count = source_->TagCount();
    for (int i = 0; i < count; ++i) {
      const ITiffTag& tag = source_->TagAt(i);
      TTiffTagInfo info;
      info.ID = tag.ID();
      info.DataType = tag.DataType();
      info.ElementCount = tag.ElementCount();
      // Malformed entries are dropped, and IDs the callback already added keep the callback's
      // version.
      if (!info.IsWellFormed() || HasTag(info.ID)) continue;
      bool keep = true;
      if (callback_ != nullptr) callback_->KeepSourceTag(*source_, info.ID, info.DataType, keep);
      if (!keep) continue;
      auto external = std::make_unique<ExternalTag>();
      external->info = info;
      external->host_data = std::string(tag.DataBytes());
      external->source_data_offset = tag.DataOffset();
      InsertTag(std::move(external), false);
    }
    return;
  }

  const TFoundTiffDirectory& parsed = *parsed_source_;
  for (const TTiffTagInfo& entry : parsed.TagInfo()) {
    if (!entry.IsWellFormed() || HasTag(entry.ID)) continue;
    bool keep = true;
    if (callback_ != nullptr) callback_->KeepSourceTag(parsed, entry.ID, entry.DataType, keep);
    if (!keep) continue;
    // If a pointer fails to open, the code falls through and copies the tag as plain data.
    if (IsKnownSubDirectoryTag(entry)) {
      std::shared_ptr<TFoundTiffDirectory> sub;
      if (parsed.OpenSubDirectory(entry, sub)) {
        const auto key = std::make_pair(sub->Parser().get(), sub->Offset());
        // A pointer back into a directory already written, or nesting beyond reason: the
        // pointer goes, as copying it would leave it pointing at stale bytes.
        if (depth_ >= kMaxSubDirectoryDepth || context_.directories.count(key) != 0) continue;
        // Registered before recursing, so a directory that points back to itself is caught one
        // level down.
        context_.directories.insert(key);
        auto tag = std::make_unique<SubDirTag>();
        tag->info.ID = entry.ID;
        // The source type is kept (LONG, SLONG or IFD).
        tag->info.DataType = entry.DataType;
        tag->info.ElementCount = 1;
        // Sub-directories get the same callback as their parent.
        tag->sub = std::make_unique<TTiffDirectoryRewriter>(Key(), context_, this, *sub, callback_,
                                                            depth_ + 1);
        if (tag->sub->Ignored()) continue;
        InsertTag(std::move(tag), false);
        continue;
      }
    }
    // Every other tag keeps a reference to the parser instead of copying bytes now.
    auto internal = std::make_unique<InternalTag>();
    internal->info = entry;
    internal->parser = parsed.Parser();
    internal->source = entry;
    internal->owner = this;
    InsertTag(std::move(internal), false);
  }
}

// Only tags merged from a parsed source take part; the first valid pair wins, and later pairs are
// not examined.
void TTiffDirectoryRewriter::FindImageBlocks() {
  static constexpr std::pair<uint16_t, uint16_t> kPairs[] = {
      {kTagStripOffsets, kTagStripByteCounts},
      {kTagTileOffsets, kTagTileByteCounts},
      {kTagJPEGInterchangeFormat, kTagJPEGInterchangeFormatLength},
  };
  constexpr TTiffDataTypes kOffsetTypes = TiffDataTypeSet({tdShort, tdLong, tdIfd});
  constexpr TTiffDataTypes kCountTypes = TiffDataTypeSet({tdShort, tdLong, tdSLong});
  for (const auto& [offsets_id, counts_id] : kPairs) {
    // The cast yields null when the client replaced the tag, so client data is never reinterpreted
    // as block offsets.
    auto* offsets = dynamic_cast<InternalTag*>(FindTagToWrite(offsets_id));
    auto* counts = dynamic_cast<InternalTag*>(FindTagToWrite(counts_id));
    if (offsets == nullptr || counts == nullptr) continue;
    // Offsets and counts must pair up one to one, have integer types and come from the same input.
    if (offsets->source.ElementCount != counts->source.ElementCount ||
        !TiffDataTypeIn(offsets->source.DataType, kOffsetTypes) ||
        !TiffDataTypeIn(counts->source.DataType, kCountTypes) || offsets->parser != counts->parser)
      continue;
    const std::string offset_data = offsets->HostData();
    const std::string count_data = counts->HostData();
    // The i-th value from host-order data: 2 bytes for SHORT, otherwise 4. SLONG is sign-extended,
    // so a negative count fails the check below.
    auto element = [](const std::string& data, uint16_t type, size_t i) -> int64_t {
      if (type == tdShort) {
        uint16_t v;
        std::memcpy(&v, data.data() + i * 2, 2);
        return v;
      }
      uint32_t v;
      std::memcpy(&v, data.data() + i * 4, 4);
      return type == tdSLong ? int64_t{static_cast<int32_t>(v)} : int64_t{v};
    };
    const TStream& stream = offsets->parser->Stream();
    // Block offsets count from the TIFF header, not from the start of the stream.
    const int64_t structure_size = stream.Size() - offsets->parser->BasePosition();
    std::vector<ImageBlock> blocks;
    bool valid = true;
    const size_t n = static_cast<size_t>(offsets->source.ElementCount);
    blocks.reserve(n);
    for (size_t i = 0; i < n && valid; ++i) {
      const int64_t offset = element(offset_data, offsets->source.DataType, i);
      const int64_t count = element(count_data, counts->source.DataType, i);
      // An offset inside the 8-byte header, or past the input, makes the whole pair invalid; its
      // tags are then copied as plain values.
      if (offset < 8 || offset >= structure_size || count < 0) {
        valid = false;
        break;
      }
      // A block running past the end of the input cannot be copied.
      if (count > structure_size - offset) throw EReadError();
      blocks.push_back({count, offset});
    }
    if (!valid) continue;
    // Only a pair that is valid in every element replaces the tags' values.
    image_blocks_ = std::move(blocks);
    image_parser_ = offsets->parser;
    offsets->role = InternalTag::kImageOffsets;
    counts->role = InternalTag::kImageByteCounts;
    // The new values are written as 32-bit numbers: SHORT becomes LONG so the space fits.
    if (offsets->info.DataType == tdShort) offsets->info.DataType = tdLong;
    if (counts->info.DataType == tdShort) counts->info.DataType = tdLong;
    return;
  }
}

// ---- Layout ----

struct TTiffDirectoryRewriter::Layout {
  // Allocation starts just after the 8-byte header.
  int64_t position = 8;
  // The total of input bytes taken over; RewriteTiffStream compares it with the input size after
  // layout.
  int64_t source_bytes = 0;
  // The maker note that keeps its place.
  const TagToWrite* maker_note = nullptr;
  int64_t maker_note_start = 0;
  int64_t maker_note_end = 0;
  // The maker note is skipped at most once; after that, position is past it and only grows.
  bool jumped = false;

  // For example, with the note at 200..300: position 150 and size 60 would overlap, so the piece
  // goes to 300. Size 40 ends at 190 and stays at 150. Position 101 is first rounded to 102.
  int64_t Allocate(int64_t size) {
    // TIFF wants directories and values on word boundaries; readers cope with odd offsets, but
    // validators flag them, so every piece starts at an even offset.
    position += position & 1;
    if (maker_note != nullptr && !jumped && position < maker_note_end &&
        position + size > maker_note_start) {
      position = std::max(position, maker_note_end);
      position += position & 1;
      jumped = true;
    }
    const int64_t at = position;
    position += size;
    if (position > kMaxTiffOffset) throw EInvalidTiffData();
    return at;
  }
};

void TTiffDirectoryRewriter::LayOut(Layout& layout) {
  const int64_t count = static_cast<int64_t>(tags_.size());
  if (count > 0xFFFF) throw EInvalidTiffData();  // the entry count is a 16-bit number
  // 2-byte count, 12 bytes per entry and a 4-byte next pointer: 3 tags take 42 bytes.
  offset_ = layout.Allocate(count * 12 + 6);
  // Directory bytes count as input only when they were read from a file.
  if (parsed_source_ != nullptr) layout.source_bytes += count * 12 + 6;
  for (int64_t i = 0; i < count; ++i) {
    TagToWrite& tag = *tags_[static_cast<size_t>(i)];
    layout.source_bytes += tag.SourceBytes();
    // The maker note gets its reserved start and no new allocation.
    if (&tag == layout.maker_note) {
      tag.info.DataOffset = static_cast<uint32_t>(layout.maker_note_start);
      continue;
    }
    const int64_t size = tag.DataSize();
    if (size > 4) {
      tag.info.DataOffset = static_cast<uint32_t>(layout.Allocate(size));
    } else {
      // An inline value's offset is its entry's value field: with offset_ 8, entry 1 lies at
      // 8+2+12+8 = 30.
      tag.info.DataOffset = static_cast<uint32_t>(offset_ + 2 + 12 * i + 8);
      // Pointer tags are 4 bytes and so always inline; their sub-directory is laid out
      // depth-first, before this directory's later values.
      if (TTiffDirectoryRewriter* sub = tag.SubDirectory()) sub->LayOut(layout);
    }
  }
  // Image blocks come after all of this directory's tags and sub-directories.
  for (ImageBlock& block : image_blocks_) {
    block.new_offset = layout.Allocate(block.byte_count);
    layout.source_bytes += block.byte_count;
  }
}

// ---- Writing ----

void TTiffDirectoryRewriter::WriteTo(TStream& out, int64_t out_base, uint32_t next_offset) {
  const TEndianness order = context_.order;
  // The whole entry block is built in memory and written with one call.
  std::string block(tags_.size() * 12 + 6, '\0');
  StoreWord(&block[0], order, static_cast<uint16_t>(tags_.size()));
  for (size_t i = 0; i < tags_.size(); ++i) {
    const TagToWrite& tag = *tags_[i];
    char* entry = &block[2 + 12 * i];
    StoreWord(entry, order, tag.info.ID);
    StoreWord(entry + 2, order, tag.info.DataType);
    StoreLongWord(entry + 4, order, static_cast<uint32_t>(tag.info.ElementCount));
    if (tag.DataSize() > 4) {
      StoreLongWord(entry + 8, order, tag.info.DataOffset);
    } else {
      // Inline values go through WriteData and are truncated to 4 bytes; shorter values leave the
      // zero padding. For a pointer tag this writes the sub-directory's offset.
      TMemoryStream inline_data;
      tag.WriteData(inline_data, order);
      std::memcpy(entry + 8, inline_data.Bytes().data(),
                  std::min<size_t>(4, inline_data.Bytes().size()));
    }
  }
  // The next-directory pointer: the following chain rewriter, or 0 for the last one and for
  // sub-directories.
  StoreLongWord(&block[2 + 12 * tags_.size()], order, next_offset);
  out.SetPosition(out_base + offset_);
  out.WriteBytes(block);

  // The maker note is written here too, at its kept offset.
  for (const auto& tag : tags_) {
    if (tag->DataSize() <= 4) continue;
    out.SetPosition(out_base + tag->info.DataOffset);
    tag->WriteData(out, order);
  }
  for (const auto& tag : tags_)
    if (TTiffDirectoryRewriter* sub = tag->SubDirectory()) sub->WriteTo(out, out_base, 0);

  if (!image_blocks_.empty()) {
    TStream& source = image_parser_->Stream();
    for (const ImageBlock& image : image_blocks_) {
      // Block bytes are copied unchanged from the input, counted from its header.
      source.SetPosition(image_parser_->BasePosition() + image.source_offset);
      out.SetPosition(out_base + image.new_offset);
      out.CopyFrom(source, image.byte_count);
    }
  }
}

void RewriteTiffStream(TStream& in, TStream& out, ITiffRewriteCallback* callback) {
  auto parser = TTiffParser::Create(in);
  TTiffDirectoryRewriter::Context context;
  context.order = parser->Endianness();
  context.source_size = in.Size() - parser->BasePosition();

  std::vector<std::shared_ptr<TFoundTiffDirectory>> chain = parser->Directories();
  // Every chain directory is registered first, so a sub-directory pointer into the chain is
  // dropped rather than written twice.
  for (const auto& directory : chain)
    context.directories.emplace(parser.get(), directory->Offset());
  std::vector<std::unique_ptr<TTiffDirectoryRewriter>> rewriters;
  for (const auto& directory : chain) {
    auto rewriter = std::make_unique<TTiffDirectoryRewriter>(TTiffDirectoryRewriter::Key(), context,
                                                             nullptr, *directory, callback, 0);
    // Ignored chain directories are dropped; the next pointers written later link only the ones
    // that remain.
    if (!rewriter->Ignored()) rewriters.push_back(std::move(rewriter));
  }

  TTiffDirectoryRewriter::Layout layout;
  if (!rewriters.empty()) {
    // A maker note keeps its offset, so that offsets inside it that count from the TIFF header
    // stay right; an offset schema tag says where it was before an earlier move.
    TTiffDirectoryRewriter* exif = nullptr;
    // The maker note is looked for only in the Exif sub-directory of the first chain directory.
    if (auto* pointer = rewriters.front()->FindTagToWrite(kTagExifIFD))
      exif = pointer->SubDirectory();
    if (exif != nullptr) {
      const auto* note = exif->FindTagToWrite(kTagMakerNote);
      // Only an UNDEFINED note longer than 4 bytes (so stored out of line) with an offset past the
      // header keeps its place.
      if (note != nullptr && note->info.DataType == tdUndefined && note->info.ElementCount > 4 &&
          note->SourceDataOffset() >= 8) {
        const int64_t limit = context.source_size + kSourceSlack;
        const int64_t length = note->info.ElementCount;
        int64_t start = note->SourceDataOffset();
        const auto* schema = exif->FindTagToWrite(kTagOffsetSchema);
        bool moved = false;
        // The schema's signed shift is added to the recorded offset: a note at 1000 with shift
        // -200 is reserved at 800.
        if (schema != nullptr && schema->info.DataType == tdSLong &&
            schema->info.ElementCount == 1) {
          const std::string value = schema->HostData();
          if (value.size() >= 4) {
            int32_t shift;
            std::memcpy(&shift, value.data(), 4);
            const int64_t target = start + shift;
            if (target >= 8 && target <= 4294967280LL && target + length <= limit) {
              start = target;
              moved = true;
            }
          }
        }
        // A note that would end too far past the input is laid out like any other tag.
        if (start + length <= limit) {
          // The shift is now applied in the note's placement, so the schema tag is dropped.
          if (moved) exif->RemoveTag(kTagOffsetSchema);
          layout.maker_note = exif->FindTagToWrite(kTagMakerNote);
          layout.maker_note_start = start;
          layout.maker_note_end = start + length;
        }
      }
    }
    for (auto& rewriter : rewriters)
      rewriter->LayOut(layout);
    // With a 10,000-byte input, more than 20,000 + 1,048,576 bytes taken over rejects the input as
    // self-referencing.
    if (layout.source_bytes > 2 * context.source_size + kSourceSlack) throw EInvalidTiffData();
  }
  // An empty chain writes only the header, with a first-directory offset of 0.
  int64_t total = rewriters.empty() ? 8 : layout.position;
  // The maker note may end after the last allocated piece.
  if (layout.maker_note != nullptr) total = std::max(total, layout.maker_note_end);

  const int64_t out_base = out.Position();
  const TEndianness order = context.order;
  std::string header(order == TEndianness::BigEndian ? "MM" : "II");
  header.resize(8);
  // The TIFF magic number.
  StoreWord(&header[2], order, 42);
  StoreLongWord(&header[4], order,
                rewriters.empty() ? 0 : static_cast<uint32_t>(rewriters.front()->offset_));
  // The stream is grown first, so positioned writes such as the maker note past a gap land inside
  // it.
  if (out.Size() < out_base + total) out.SetSize(out_base + total);
  out.SetPosition(out_base);
  out.WriteBytes(header);
  // Each directory's next pointer is the following rewriter's offset; the last one gets 0.
  for (size_t i = 0; i < rewriters.size(); ++i) {
    const uint32_t next =
        i + 1 < rewriters.size() ? static_cast<uint32_t>(rewriters[i + 1]->offset_) : 0;
    rewriters[i]->WriteTo(out, out_base, next);
  }
  // Leaves the output positioned just after the structure, as the header promises.
  out.SetPosition(out_base + total);
}

// ---- Simple callback ----

void TSimpleTiffRewriteCallbackImpl::AddTagsToWrite(TTiffDirectoryRewriter& rewriter) {
  // Acts only on the first directory of the main chain.
  if (rewriter.Parent() != nullptr || rewriter.Source().Index() != 0) return;
  // A tag already in the source is left alone, and an empty object adds nothing.
  if (rewriter.Source().FindTag(metadata_tag_id_) != nullptr || owner_.Empty()) return;
  // UNDEFINED has 1-byte elements, so the element count equals the saved size.
  rewriter.AddTag(metadata_tag_id_, owner_, tdUndefined);
}

}  // namespace exif
