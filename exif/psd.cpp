/*
 * Reads and writes Photoshop image resource blocks, and the head of a PSD file up to the end of
 * its resource section. TAdobeBlock::Read parses one block. TAdobeResBlockEnumerator calls it
 * repeatedly and stops at the first damaged block, and TAdobeResBlockParser reads the PSD head
 * before handing the resource section to an enumerator. On the writing side, TotalSize gives the
 * bytes WriteTo will emit, so WritePSDResourceSection can write the section length before the
 * blocks. All numbers are big-endian.
 */
#include "exif/psd.h"

#include <algorithm>
#include <limits>

namespace exif {

namespace {

constexpr TEndianness kBig = TEndianness::BigEndian;

std::string FourCharacterSignature(std::string_view signature) {
  std::string result(signature.substr(0, 4));
  result.resize(4, ' ');
  return result;
}

}  // namespace

TAdobeBlock::TAdobeBlock(std::string_view signature, uint16_t type_id, std::string name,
                         std::string data)
    : TMetadataBlock(std::move(data)),
      signature_(FourCharacterSignature(signature)),
      type_id_(type_id),
      name_(std::move(name)) {}

TAdobeBlock::TAdobeBlock(std::string_view signature, uint16_t type_id, std::string name,
                         IStreamPersist& data_source)
    : TAdobeBlock(signature, type_id, std::move(name), SaveToBytes(data_source)) {}

std::shared_ptr<TAdobeBlock> TAdobeBlock::Read(TStream& stream, int64_t end) {
  auto block = std::make_shared<TAdobeBlock>();
  // The flag stays false on every early return, and is set only after the data and its pad have
  // been read.
  block->loaded_cleanly_ = false;
  const int64_t limit = end < 0 ? stream.Size() : std::min(end, stream.Size());
  auto available = [&] { return limit - stream.Position(); };

  if (available() < 7) return block;
  // The head is the 4-byte signature, the 2-byte type and the 1-byte length of the name.
  char head[7];
  stream.ReadBuffer(head, 7);
  block->signature_.assign(head, 4);
  block->type_id_ = LoadWord(head + 4, kBig);
  const int name_length = static_cast<uint8_t>(head[6]);
  if (available() < name_length) return block;
  block->name_ = stream.ReadBytes(name_length);
  // For example, an empty name takes its length byte and one pad byte.
  if (name_length % 2 == 0) {
    // The length byte and the name together take an even number of bytes.
    if (available() < 1) return block;
    stream.Seek(1, TSeekOrigin::soCurrent);
  }
  int32_t size = 0;
  // A negative size is rejected here, so the unsigned conversions further on never see one.
  if (available() < 4 || !TryReadLongInt(stream, kBig, size) || size < 0) return block;
  if (available() < size) return block;
  block->data_.Reset(stream.ReadBytes(size));
  if (size % 2 != 0) {
    if (available() < 1) return block;
    stream.Seek(1, TSeekOrigin::soCurrent);
  }
  block->loaded_cleanly_ = true;
  return block;
}

int64_t TAdobeBlock::TotalSize() const {
  const int64_t name_length = std::min<int64_t>(static_cast<int64_t>(name_.size()), 255);
  // The 11 bytes are the signature (4), the type (2), the name length (1) and the size (4). For
  // example, an empty name with 5 data bytes gives 16, plus 1 for the name pad and 1 more to make
  // the total even: 18.
  int64_t total = name_length + static_cast<int64_t>(Bytes().size()) + 11;
  if (name_length % 2 == 0) ++total;
  if (total % 2 != 0) ++total;
  return total;
}

void TAdobeBlock::WriteTo(TStream& stream) const {
  const std::string_view data = Bytes();
  if (data.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    throw EVantorExifException("Image resource block too large");
  // The name is cut to 255 bytes, as in TotalSize, so the bytes written always match the size
  // announced for the section.
  const size_t name_length = std::min<size_t>(name_.size(), 255);
  std::string head = FourCharacterSignature(signature_);
  head.resize(7);
  StoreWord(&head[4], kBig, type_id_);
  head[6] = static_cast<char>(name_length);
  head.append(name_, 0, name_length);
  if (name_length % 2 == 0) head.push_back('\0');
  char size[4];
  StoreLongWord(size, kBig, static_cast<uint32_t>(data.size()));
  head.append(size, 4);
  stream.WriteBytes(head);
  stream.WriteBytes(data);
  // The pad byte is written but not counted in the size field; Read skips it the same way.
  if (data.size() % 2 != 0) stream.WriteBytes(std::string_view("\0", 1));
}

bool TAdobeBlock::IsExifBlock(bool) const {
  return type_id_ == kAdobeExifBlockID;
}

bool TAdobeBlock::IsIPTCBlock(bool) const {
  return type_id_ == kAdobeIPTCBlockID;
}

bool TAdobeBlock::IsXMPBlock(bool) const {
  return type_id_ == kAdobeXMPBlockID;
}

// ---- Enumeration ----

TAdobeResBlockEnumerator::TAdobeResBlockEnumerator(TStream& stream, int64_t end)
    : stream_(stream),
      next_position_(stream.Position()),
      end_(end < 0 ? stream.Size() : std::min(end, stream.Size())) {}

bool TAdobeResBlockEnumerator::MoveNext() {
  current_.reset();
  // Once done_ is set, MoveNext keeps returning false.
  if (done_ || end_ - next_position_ <= 12) {
    done_ = true;
    return false;
  }
  // Seeking back to the saved position each time lets the caller move the shared stream between
  // calls.
  stream_.SetPosition(next_position_);
  auto block = TAdobeBlock::Read(stream_, end_);
  if (!block->LoadedCleanly()) {
    done_ = true;
    return false;
  }
  next_position_ = stream_.Position();
  current_ = std::move(block);
  return true;
}

TAdobeBlocks ReadAdobeBlocks(TStream& stream, int64_t end) {
  TAdobeBlocks blocks;
  TAdobeResBlockEnumerator walker(stream, end);
  while (walker.MoveNext())
    blocks.push_back(walker.Current());
  return blocks;
}

// ---- PSD head ----

bool HasPSDSignature(TStream& stream) {
  return MatchBytes(stream, "8BPS", true);
}

TAdobeResBlockParser::TAdobeResBlockParser(TStream& stream) {
  // A wrong signature or version raises EInvalidPSDHeader.
  if (!MatchBytes(stream, kPSDSignature)) throw EInvalidPSDHeader();
  TPSDHeaderInfo& header = info_.Header;
  uint16_t mode = 0;
  // The fields are read in file order: channels, then height before width.
  if (!TryReadWord(stream, kBig, header.Channels) ||
      !TryReadLongWord(stream, kBig, header.Height) ||
      !TryReadLongWord(stream, kBig, header.Width) || !TryReadWord(stream, kBig, header.Depth) ||
      !TryReadWord(stream, kBig, mode))
    throw EReadError();
  header.ColorMode = static_cast<TAdobeColorMode>(mode);

  int32_t length = 0;
  if (!TryReadLongInt(stream, kBig, length) || length < 0) throw EInvalidPSDHeader();
  header.PaletteData = stream.ReadBytes(length);

  // This offset is taken before the length is read, so it points at the 4-byte length field,
  // matching the TPSDInfo convention.
  info_.ResourceSectionOffset = stream.Position();
  if (!TryReadLongInt(stream, kBig, length) || length < 0) throw EInvalidPSDHeader();
  info_.ResourceSectionSize = int64_t{length} + 4;
  const int64_t blocks_start = stream.Position();
  const int64_t section_end = blocks_start + length;

  info_.LayersSectionOffset = section_end;
  uint32_t layers = 0;
  // The layer size is read only when at least 4 bytes follow the section. Otherwise
  // LayersSectionSize stays 0, while LayersSectionOffset still holds the section's end.
  if (section_end <= stream.Size() - 4) {
    stream.SetPosition(section_end);
    if (TryReadLongWord(stream, kBig, layers)) info_.LayersSectionSize = int64_t{layers} + 4;
  }
  // Reading the layer size moved the stream, so it is set back to the first block before the
  // enumerator takes its starting position from it.
  stream.SetPosition(blocks_start);
  blocks_ =
      std::make_unique<TAdobeResBlockEnumerator>(stream, std::min(section_end, stream.Size()));
}

bool TAdobeResBlockParser::MoveNext() {
  return blocks_->MoveNext();
}

void WritePSDHeader(TStream& stream, const TPSDHeaderInfo& header) {
  if (header.PaletteData.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    throw EVantorExifException("Colour mode data too large");
  stream.WriteBytes(kPSDSignature);
  WriteWord(stream, kBig, header.Channels);
  WriteLongWord(stream, kBig, header.Height);
  WriteLongWord(stream, kBig, header.Width);
  WriteWord(stream, kBig, header.Depth);
  WriteWord(stream, kBig, header.ColorMode);
  WriteLongWord(stream, kBig, static_cast<uint32_t>(header.PaletteData.size()));
  stream.WriteBytes(header.PaletteData);
}

void WritePSDResourceSection(TStream& stream, const TAdobeBlocks& blocks) {
  int64_t total = 0;
  // The sizes are summed first so that the length can be checked before anything is written. An
  // oversized section therefore throws with nothing written.
  for (const auto& block : blocks)
    total += block->TotalSize();
  if (total > std::numeric_limits<int32_t>::max())
    throw EVantorExifException("Image resource section too large");
  WriteLongWord(stream, kBig, static_cast<uint32_t>(total));
  for (const auto& block : blocks)
    block->WriteTo(stream);
}

}  // namespace exif
