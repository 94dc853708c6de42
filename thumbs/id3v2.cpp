/*
 * Reads and writes ID3v2 tags, along with the byte-level helpers they need. LoadTagFromStream
 * reads the header, loads the body, and undoes whole-tag unsynchronisation for versions 2 and 3.
 * ParseBody then walks the extended header and the frames into TID3v2Frame objects, each holding
 * its data as stored. Frames are compressed, decompressed and unsynchronised on their own.
 * BuildTag writes version 3 or 4 frames back, PadTag fills in the sync-safe size with padding, and
 * SaveToFile puts the new tag in front of the file's remaining bytes. The stream classes give the
 * loader one interface over memory and over a file read with pread.
 */
#include "thumbs/id3v2.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>
#include <utility>

#include "common/files.h"

namespace thumbs {

namespace {

// The size of the tag header, and also of each version 3 and 4 frame header, as CalculateTagSize
// counts them.
constexpr size_t kHeaderSize = 10;
// The largest value four sync-safe bytes can hold, 28 bits of seven bits each.
constexpr uint32_t kMaxSyncSafe = 0x0FFFFFFF;
// The block size used by SaveToFile to copy the data that follows the old tag.
constexpr size_t kCopyBlock = 1u << 20;

// Each byte contributes seven bits and its top bit is ignored; for example, bytes 00 00 02 01 give
// 2 << 7 | 1 = 257.
uint32_t DecodeSyncSafe(const uint8_t* p) {
  return (uint32_t{p[0] & 0x7Fu} << 21) | (uint32_t{p[1] & 0x7Fu} << 14) |
         (uint32_t{p[2] & 0x7Fu} << 7) | uint32_t{p[3] & 0x7Fu};
}

// Reads a plain 32-bit big-endian value; for example, bytes 00 00 01 01 give 257.
uint32_t DecodeBigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Writes the inverse of DecodeSyncSafe, so 257 becomes 00 00 02 01; bits above the 28th are lost.
void PutSyncSafe(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>((value >> 21) & 0x7F));
  out.push_back(static_cast<uint8_t>((value >> 14) & 0x7F));
  out.push_back(static_cast<uint8_t>((value >> 7) & 0x7F));
  out.push_back(static_cast<uint8_t>(value & 0x7F));
}

void PutBigEndian32(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value >> 24));
  out.push_back(static_cast<uint8_t>(value >> 16));
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

// Frame identifiers may contain only the ASCII letters A to Z and the digits 0 to 9.
bool ValidIdByte(uint8_t b) {
  return (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9');
}

bool ValidIdBytes(const uint8_t* p, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (!ValidIdByte(p[i])) return false;
  return true;
}

// Size of the frame as written, before the cast to the 32-bit size field.
// Zero bytes that removing unsynchronisation would drop.
size_t StuffedZeros(const std::vector<uint8_t>& bytes) {
  size_t count = 0;
  // Starts at 1 because a zero byte needs a 0xFF before it; for example, FF 00 FF 00 counts 2.
  for (size_t i = 1; i < bytes.size(); ++i)
    if (bytes[i] == 0x00 && bytes[i - 1] == 0xFF) ++count;
  return count;
}

// Version 3 has no frame flag for unsynchronisation: frames are written as plain data and the
// tag flag, when set, covers the whole tag instead.
bool WrittenPlain(const TID3v2Frame& frame, uint8_t major_version) {
  // In version 4 an unsynchronised frame keeps its stuffing bytes, because the frame flag
  // announces them.
  return major_version != 4 && frame.Unsynchronised;
}

// Gives the frame's size after its 10-byte header: data bytes plus the extra header fields its
// flags call for. For example, a version 4 frame with 100 data bytes, a group identity and a data
// length indicator comes to 105.
uint64_t FullFrameSize64(const TID3v2Frame& frame, uint8_t major_version) {
  uint64_t size = frame.Stream.size();
  if (WrittenPlain(frame, major_version)) size -= StuffedZeros(frame.Stream);
  if (major_version == 4) {
    if (frame.GroupingIdentity) size += 1;
    if (frame.Encrypted) size += 1;
    if (frame.DataLengthIndicator) size += 4;
  } else {
    // A version 3 frame announces its 4 extra bytes only through the compression flag, so they go
    // with that flag alone; writing them otherwise would shift the data of the frame.
    if (frame.Compressed) size += 4;
    if (frame.Encrypted) size += 1;
    if (frame.GroupingIdentity) size += 1;
  }
  return size;
}

// Frames that fail this check are left out by CalculateTagSize and BuildTag.
bool IsWritten(const TID3v2Frame& frame) {
  return ValidFrameID(frame.ID) && !frame.Stream.empty();
}

// Walks the version 4 frames from `pos` reading their sizes one way; true when every frame fits
// and the walk ends at the end of the tag or at zero padding.
bool Version4FramesFit(std::span<const uint8_t> body, size_t pos, bool sync_safe) {
  while (pos < body.size()) {
    // At an identifier that is not valid, or when fewer than 4 bytes remain, the walk fits only if
    // that byte is zero, which is taken as the start of padding.
    if (body.size() - pos < 4 || !ValidIdBytes(body.data() + pos, 4)) return body[pos] == 0;
    if (body.size() - pos < 10) return false;
    const uint8_t* size_field = body.data() + pos + 4;
    const uint32_t size = sync_safe ? DecodeSyncSafe(size_field) : DecodeBigEndian32(size_field);
    pos += 10;
    // Comparing against the bytes left after the header avoids overflowing pos + size.
    if (size > body.size() - pos) return false;
    pos += size;
  }
  return true;
}

}  // namespace

// Takes up to four UTF-8 characters and keeps the low byte of each code point. For example, "é"
// (C3 A9) gives (3 << 6) | 0x29 = 0xE9. A multi-byte lead without enough bytes after it is taken
// as a single byte, and shorter text leaves the remaining bytes zero.
TFrameID FrameIDFromText(std::string_view text) {
  TFrameID id{};
  size_t pos = 0;
  for (size_t i = 0; i < 4 && pos < text.size(); ++i) {
    // The low byte of the character's code point.
    const unsigned char b0 = static_cast<unsigned char>(text[pos]);
    char32_t cp = b0;
    size_t length = 1;
    if (b0 >= 0xC0 && b0 < 0xE0) {
      length = 2, cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 < 0xF0) {
      length = 3, cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 < 0xF8) {
      length = 4, cp = b0 & 0x07;
    }
    if (length > 1) {
      if (text.size() - pos < length) {
        length = 1, cp = b0;
      } else {
        for (size_t k = 1; k < length; ++k)
          cp = (cp << 6) | (static_cast<unsigned char>(text[pos + k]) & 0x3F);
      }
    }
    id[i] = static_cast<uint8_t>(cp & 0xFF);
    pos += length;
  }
  return id;
}

std::string FrameIDToText(const TFrameID& id) {
  // Zero bytes are skipped, so a 3-character identifier in the 4-byte array reads back as three
  // characters.
  std::string text;
  for (uint8_t b : id)
    if (b != 0) text += static_cast<char>(b);
  return text;
}

bool ValidFrameID(const TFrameID& id) {
  return ValidIdBytes(id.data(), id.size());
}

// Drops each 0x00 that follows a 0xFF in the input, judging by the input byte rather than the
// output, so FF 00 00 becomes FF 00.
std::vector<uint8_t> RemoveUnsynchronisationFrom(std::span<const uint8_t> bytes) {
  std::vector<uint8_t> out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == 0x00 && i > 0 && bytes[i - 1] == 0xFF) continue;
    out.push_back(bytes[i]);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Streams

size_t TMemoryStream::Read(void* buffer, size_t count) {
  // A position at or past the end reads nothing.
  if (position_ >= bytes_.size()) return 0;
  const size_t n = std::min(count, bytes_.size() - position_);
  if (n > 0) std::memcpy(buffer, bytes_.data() + position_, n);
  position_ += n;
  return n;
}

bool TMemoryStream::Write(const void* buffer, size_t count) {
  if (count == 0) return true;
  // After a seek past the end, the gap is filled with zero bytes by resize before the data is
  // copied.
  if (position_ > bytes_.size()) bytes_.resize(position_);
  const size_t end = position_ + count;
  if (end > bytes_.size()) bytes_.resize(end);
  std::memcpy(bytes_.data() + position_, buffer, count);
  position_ = end;
  return true;
}

bool TMemoryStream::Seek(uint64_t position) {
  // Only positions that size_t cannot hold are refused; the end of the data is no limit.
  if (position > std::numeric_limits<size_t>::max()) return false;
  position_ = static_cast<size_t>(position);
  return true;
}

TFileReadStream::TFileReadStream(const std::string& file_name) {
  // The error and size come from the open call; an invalid descriptor makes Read return 0 and Seek
  // fail.
  common::InputFile input = common::OpenInputFile(file_name);
  error_ = input.error;
  size_ = static_cast<uint64_t>(input.size);
  fd_ = std::move(input.fd);
}

TFileReadStream::~TFileReadStream() = default;

size_t TFileReadStream::Read(void* buffer, size_t count) {
  if (!fd_.valid()) return 0;
  size_t done = 0;
  auto* p = static_cast<uint8_t*>(buffer);
  while (done < count) {
    // Each pread call asks for at most 1 GiB, and the loop continues until count bytes have
    // arrived.
    const size_t chunk = std::min<size_t>(count - done, 1u << 30);
    const ssize_t n = ::pread(fd_.get(), p + done, chunk, static_cast<off_t>(position_));
    if (n < 0 && errno == EINTR) continue;
    // Any other error is kept in error_, and the bytes read before it are still returned.
    if (n < 0) error_ = errno;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
    position_ += static_cast<uint64_t>(n);
  }
  return done;
}

bool TFileReadStream::Seek(uint64_t position) {
  // pread takes an off_t offset, so larger positions are refused here rather than wrapping.
  if (!fd_.valid() || position > static_cast<uint64_t>(std::numeric_limits<off_t>::max()))
    return false;
  position_ = position;
  return true;
}

// ---------------------------------------------------------------------------------------------
// TID3v2Frame

bool TID3v2Frame::Compress() {
  // Empty data, and data longer than 32 bits can count, are refused because the original length is
  // kept in a 32-bit field.
  if (Stream.empty() || Stream.size() > std::numeric_limits<uint32_t>::max()) return false;
  uLongf length = compressBound(static_cast<uLong>(Stream.size()));
  std::vector<uint8_t> packed(length);
  if (compress2(packed.data(), &length, Stream.data(), static_cast<uLong>(Stream.size()), 9) !=
          Z_OK ||
      length == 0)
    return false;
  packed.resize(length);
  // Records the uncompressed length, which BuildTag writes as the version 3 decompressed size or
  // the version 4 data length indicator.
  DataLengthIndicatorValue = static_cast<uint32_t>(Stream.size());
  Stream = std::move(packed);
  Compressed = true;
  DataLengthIndicator = true;
  return true;
}

bool TID3v2Frame::DeCompress() {
  // Inflates into a buffer that grows by 64 KiB twice and then doubles, for example 64 KiB, 128
  // KiB, 256 KiB, never past kMaxInflatedFrameSize.
  if (Stream.size() < 5 || Stream.size() > std::numeric_limits<uInt>::max()) return false;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = Stream.data();
  z.avail_in = static_cast<uInt>(Stream.size());
  std::vector<uint8_t> out;
  int status = Z_OK;
  while (status == Z_OK) {
    const size_t used = out.size();
    // Reaching the limit leaves status at Z_OK, so the call fails and the frame is left unchanged.
    if (used >= kMaxInflatedFrameSize) break;
    const size_t grow =
        std::min<size_t>(std::max<size_t>(used, 64u << 10), kMaxInflatedFrameSize - used);
    out.resize(used + grow);
    z.next_out = out.data() + used;
    z.avail_out = static_cast<uInt>(grow);
    status = inflate(&z, Z_NO_FLUSH);
    out.resize(used + grow - z.avail_out);
    // Z_BUF_ERROR with input still left and the output full only means more room is needed, so the
    // loop continues.
    if (status == Z_BUF_ERROR && z.avail_in > 0 && z.avail_out == 0) status = Z_OK;
  }
  inflateEnd(&z);
  // Any ending other than the end of the compressed stream leaves Stream and both flags as they
  // were.
  if (status != Z_STREAM_END) return false;
  Stream = std::move(out);
  Compressed = false;
  DataLengthIndicator = false;
  return true;
}

bool TID3v2Frame::RemoveUnsynchronisation() {
  // The stuffing is removed whatever the flag says; WasUnsynchronised remembers whether the flag
  // was set.
  Stream = RemoveUnsynchronisationFrom(Stream);
  WasUnsynchronised = Unsynchronised;
  Unsynchronised = false;
  return true;
}

// Inserts 0x00 after each 0xFF that is followed by 0x00, by a byte of 0xE0 or above, or by
// nothing. For example, FF E0 becomes FF 00 E0, and a trailing FF becomes FF 00.
// RemoveUnsynchronisationFrom restores the original bytes.
bool TID3v2Frame::ApplyUnsynchronisation() {
  std::vector<uint8_t> out;
  out.reserve(Stream.size() + Stream.size() / 64 + 1);
  for (size_t i = 0; i < Stream.size(); ++i) {
    out.push_back(Stream[i]);
    if (Stream[i] == 0xFF &&
        (i + 1 == Stream.size() || Stream[i + 1] == 0x00 || Stream[i + 1] >= 0xE0))
      out.push_back(0x00);
  }
  Stream = std::move(out);
  Unsynchronised = true;
  return true;
}

void TID3v2Frame::DecodeFlags3() {
  // In the version 3 layout the status flags sit in the high byte, bits 0x8000 to 0x2000, and the
  // format flags in the low byte, bits 0x80 to 0x20.
  TagAlterPreservation = Flags & 0x8000;
  FileAlterPreservation = Flags & 0x4000;
  ReadOnly = Flags & 0x2000;
  Compressed = Flags & 0x0080;
  Encrypted = Flags & 0x0040;
  GroupingIdentity = Flags & 0x0020;
}

void TID3v2Frame::EncodeFlags3() {
  Flags = static_cast<uint16_t>((TagAlterPreservation ? 0x8000 : 0) |
                                (FileAlterPreservation ? 0x4000 : 0) | (ReadOnly ? 0x2000 : 0) |
                                (Compressed ? 0x0080 : 0) | (Encrypted ? 0x0040 : 0) |
                                (GroupingIdentity ? 0x0020 : 0));
}

void TID3v2Frame::DecodeFlags4() {
  // Version 4 moves the status flags one bit lower and adds unsynchronisation (0x0002) and the
  // data length indicator (0x0001).
  TagAlterPreservation = Flags & 0x4000;
  FileAlterPreservation = Flags & 0x2000;
  ReadOnly = Flags & 0x1000;
  GroupingIdentity = Flags & 0x0040;
  Compressed = Flags & 0x0008;
  Encrypted = Flags & 0x0004;
  Unsynchronised = Flags & 0x0002;
  DataLengthIndicator = Flags & 0x0001;
}

void TID3v2Frame::EncodeFlags4() {
  Flags = static_cast<uint16_t>((TagAlterPreservation ? 0x4000 : 0) |
                                (FileAlterPreservation ? 0x2000 : 0) | (ReadOnly ? 0x1000 : 0) |
                                (GroupingIdentity ? 0x0040 : 0) | (Compressed ? 0x0008 : 0) |
                                (Encrypted ? 0x0004 : 0) | (Unsynchronised ? 0x0002 : 0) |
                                (DataLengthIndicator ? 0x0001 : 0));
}

void TID3v2Frame::Assign(const TID3v2Frame& other) {
  // Copies every field except Parent, so the copy stays with its own tag; assigning a frame to
  // itself does nothing.
  if (&other == this) return;
  ID = other.ID;
  Size = other.Size;
  Flags = other.Flags;
  WasUnsynchronised = other.WasUnsynchronised;
  TagAlterPreservation = other.TagAlterPreservation;
  FileAlterPreservation = other.FileAlterPreservation;
  ReadOnly = other.ReadOnly;
  Compressed = other.Compressed;
  Encrypted = other.Encrypted;
  GroupingIdentity = other.GroupingIdentity;
  Unsynchronised = other.Unsynchronised;
  DataLengthIndicator = other.DataLengthIndicator;
  GroupIdentifier = other.GroupIdentifier;
  EncryptionMethod = other.EncryptionMethod;
  // A compressed copy needs its uncompressed length to be written correctly.
  DataLengthIndicatorValue = other.DataLengthIndicatorValue;
  Stream = other.Stream;
}

void TID3v2Frame::Clear() {
  // Parent is saved first so the fresh frame is built for the same tag.
  TID3v2Tag* parent = Parent;
  *this = TID3v2Frame(parent);
}

// ---------------------------------------------------------------------------------------------
// TID3v2Tag

void TID3v2Tag::Clear() {
  // Resets the tag to an empty version 3.0 tag that will be written with 4096 bytes of padding.
  DeleteAllFrames();
  SourceFileName.clear();
  Loaded = false;
  MajorVersion = 3;
  MinorVersion = 0;
  Flags = 0;
  Unsynchronised = false;
  Compressed = false;
  ExtendedHeader = false;
  Experimental = false;
  FooterPresent = false;
  Size = 0;
  CodedSize = {};
  ExtendedHeader3 = {};
  ExtendedHeader4 = {};
  PaddingSize = 0;
  PaddingToWrite = 4096;
  Error = false;
}

int TID3v2Tag::AddFrame(const TFrameID& id) {
  // The tag owns the frame, and the returned index stays valid until a frame before it is deleted.
  auto frame = std::make_unique<TID3v2Frame>(this);
  frame->ID = id;
  Frames.push_back(std::move(frame));
  return FrameCount() - 1;
}

int TID3v2Tag::FrameExists(const TFrameID& id) const {
  // Returns the index of the first frame with this identifier, or -1 when none has it.
  for (size_t i = 0; i < Frames.size(); ++i)
    if (Frames[i]->ID == id) return static_cast<int>(i);
  return -1;
}

bool TID3v2Tag::DeleteFrame(int index) {
  if (index < 0 || index >= FrameCount()) return false;
  Frames.erase(Frames.begin() + index);
  return true;
}

// Counts the tag header, and for each written frame its header and FullFrameSize64, plus padding;
// no footer is counted.
uint64_t TID3v2Tag::CalculateTagSize(uint32_t padding) const {
  uint64_t size = kHeaderSize;
  for (const auto& frame : Frames)
    if (IsWritten(*frame)) size += kHeaderSize + FullFrameSize64(*frame, MajorVersion);
  return size + padding;
}

// Counts only raw data bytes of frames with valid identifiers, without headers; SaveToFile treats
// zero as "every frame is empty".
uint64_t TID3v2Tag::CalculateTotalFramesSize() const {
  uint64_t size = 0;
  for (const auto& frame : Frames)
    if (ValidFrameID(frame->ID)) size += frame->Stream.size();
  return size;
}

uint32_t TID3v2Tag::FullFrameSize(int index) const {
  if (index < 0 || index >= FrameCount()) return 0;
  const uint64_t size = FullFrameSize64(*Frames[static_cast<size_t>(index)], MajorVersion);
  // Sizes above 32 bits are clamped to the largest uint32_t, and an index out of range gives 0.
  return static_cast<uint32_t>(std::min<uint64_t>(size, std::numeric_limits<uint32_t>::max()));
}

bool TID3v2Tag::FrameIsWritten(int index) const {
  return index >= 0 && index < FrameCount() && IsWritten(*Frames[static_cast<size_t>(index)]);
}

void TID3v2Tag::RemoveUnsynchronisationOnAllFrames() {
  for (auto& frame : Frames)
    if (frame->Unsynchronised) frame->RemoveUnsynchronisation();
}

void TID3v2Tag::DeCompressAllFrames() {
  for (auto& frame : Frames)
    if (frame->Compressed) frame->DeCompress();
}

// ---------------------------------------------------------------------------------------------
// Loading

int TID3v2Tag::LoadFromFile(const std::string& file_name, bool buffered) {
  Clear();
  TFileReadStream stream(file_name);
  if (!stream.ok()) return id3FileError;
  const int result = LoadFromStream(stream, buffered);
  // The file name is kept only for results that compare below id3FileError.
  if (result < id3FileError) SourceFileName = file_name;
  return result;
}

int TID3v2Tag::LoadFromStream(TStream& stream, bool /*buffered*/) {
  const int result = LoadTagFromStream(stream);
  // Unsynchronisation is removed only after a successful parse and only when
  // AutoRemoveUnsynchronisation is set.
  if (result != id3Success || !AutoRemoveUnsynchronisation) return result;
  // Version 4 carries the flag per frame; in versions 2 and 3 ParseBody copied the tag flag into
  // every frame.
  if (MajorVersion == 4) {
    for (auto& frame : Frames)
      if (frame->Unsynchronised) frame->RemoveUnsynchronisation();
  } else if (Unsynchronised) {
    RemoveUnsynchronisationOnAllFrames();
  }
  // Clearing the tag flag keeps BuildTag from setting 0x80 for frames that no longer hold
  // stuffing.
  Unsynchronised = false;
  Flags &= static_cast<uint8_t>(~0x80);
  return result;
}

int TID3v2Tag::LoadTagFromStream(TStream& stream) {
  Clear();
  uint8_t header[kHeaderSize];
  const size_t got = stream.Read(header, kHeaderSize);
  // The header is "ID3", major version, minor version, flags and a 4-byte sync-safe body size; a
  // short read or a different start means there is no tag.
  if (got < kHeaderSize || std::memcmp(header, "ID3", 3) != 0) return id3NoTag;
  MajorVersion = header[3];
  MinorVersion = header[4];
  if (MajorVersion < 2 || MajorVersion > 4) return id3UnsupportedVersion;
  Flags = header[5];
  Unsynchronised = Flags & 0x80;
  // Flag 0x40 means compression in version 2 but an extended header in versions 3 and 4.
  if (MajorVersion == 2) {
    Compressed = Flags & 0x40;
  } else {
    ExtendedHeader = Flags & 0x40;
    Experimental = Flags & 0x20;
    FooterPresent = Flags & 0x10;
  }
  std::copy(header + 6, header + 10, CodedSize.begin());
  const uint32_t body_size = DecodeSyncSafe(header + 6);
  // Size counts the header and body, but not a footer.
  Size = body_size + kHeaderSize;

  // Only what the stream really holds is read, so a size field cannot make us allocate more.
  const uint64_t position = stream.Position();
  const uint64_t available = stream.Size() > position ? stream.Size() - position : 0;
  // For example, a size field of 1000 with only 300 bytes left in the stream gives a 300-byte
  // body.
  std::vector<uint8_t> body(static_cast<size_t>(std::min<uint64_t>(body_size, available)));
  body.resize(stream.Read(body.data(), body.size()));

  const bool whole_tag_unsynchronised = MajorVersion < 4 && Unsynchronised;
  if (whole_tag_unsynchronised) {
    // In versions 2 and 3 unsynchronisation covers everything after the header, frame headers
    // included, and frame sizes count the bytes after its removal: undo it before parsing.
    body = RemoveUnsynchronisationFrom(body);
  }
  const int result = ParseBody(body);
  if (whole_tag_unsynchronised) {
    // Frames hold their data as stored, still unsynchronised, until it is removed.
    for (auto& frame : Frames)
      if (!frame->Stream.empty()) frame->ApplyUnsynchronisation();
  }
  return result;
}

int TID3v2Tag::ParseBody(std::span<const uint8_t> body) {
  size_t pos = 0;
  const size_t end = body.size();
  const auto remaining = [&] { return end - pos; };

  if (ExtendedHeader && MajorVersion >= 3) {
    if (remaining() >= 4 && ValidIdBytes(body.data(), 4)) {
      // Some writers set the flag without writing the header.
      ExtendedHeader = false;
    } else if (MajorVersion == 3) {
      if (remaining() >= 6) {
        // The version 3 extended header is a 4-byte size, 2 flag bytes, 4 bytes of padding size
        // and an optional 4-byte CRC. The skip is 6 + (Size - 2), so Size 6 skips 10 bytes and
        // Size 10 skips 14, clamped to the body.
        ExtendedHeader3.Size = DecodeSyncSafe(body.data());
        ExtendedHeader3.Flags = static_cast<uint16_t>((body[4] << 8) | body[5]);
        if (remaining() >= 10) ExtendedHeader3.PaddingSize = DecodeBigEndian32(body.data() + 6);
        ExtendedHeader3.CRCPresent = ExtendedHeader3.Flags & 0x8000;
        if (ExtendedHeader3.CRCPresent && remaining() >= 14)
          ExtendedHeader3.CRC = DecodeBigEndian32(body.data() + 10);
        const uint64_t skip =
            6 + uint64_t{ExtendedHeader3.Size >= 2 ? ExtendedHeader3.Size - 2 : 0};
        pos = static_cast<size_t>(std::min<uint64_t>(skip, end));
      } else {
        pos = end;
      }
    } else {
      if (remaining() >= 6) {
        // The version 4 extended header is a sync-safe size, a count of flag bytes and one flag
        // byte; the items follow in the order 0x40, 0x20, 0x10.
        ExtendedHeader4.Size = DecodeSyncSafe(body.data());
        ExtendedHeader4.FlagBytes = body[4];
        ExtendedHeader4.Flags = body[5];
        pos = 6;
        // Each announced item is a length byte and that many bytes of data.
        for (const uint8_t flag : {uint8_t{0x40}, uint8_t{0x20}, uint8_t{0x10}}) {
          if (!(ExtendedHeader4.Flags & flag)) continue;
          if (remaining() < 1) break;
          const size_t length = body[pos++];
          if (remaining() < length) {
            pos = end;
            break;
          }
          const uint8_t* data = body.data() + pos;
          if (flag == 0x40) {
            ExtendedHeader4.TagIsUpdate = true;
          } else if (flag == 0x20) {
            ExtendedHeader4.CRCPresent = true;
            // Folds the first five data bytes, seven bits each, into CRC, highest byte first.
            for (size_t i = 0; i < length && i < 5; ++i)
              ExtendedHeader4.CRC = (ExtendedHeader4.CRC << 7) | (data[i] & 0x7F);
          } else {
            ExtendedHeader4.Restricted = true;
            if (length > 0) ExtendedHeader4.Restrictions = data[0];
          }
          pos += length;
        }
      } else {
        pos = end;
      }
    }
  }

  // Some writers (older iTunes) put plain 32-bit frame sizes into version 4 tags. Those are used
  // only when sync-safe sizes do not fit the tag and plain ones do.
  const bool sync_safe_sizes = MajorVersion == 4 && (Version4FramesFit(body, pos, true) ||
                                                     !Version4FramesFit(body, pos, false));
  const size_t id_length = MajorVersion == 2 ? 3 : 4;
  const size_t frame_header_size = MajorVersion == 2 ? 6 : 10;
  while (pos < end) {
    // An identifier that is not valid (zero padding, or a broken frame) ends the frames.
    if (remaining() < id_length || !ValidIdBytes(body.data() + pos, id_length)) break;
    // The frame is added before its header is checked, so a truncated header leaves a frame with
    // only its identifier and Error set.
    const int index = AddFrame(TFrameID{});
    TID3v2Frame& frame = *Frames[static_cast<size_t>(index)];
    std::copy(body.data() + pos, body.data() + pos + id_length, frame.ID.begin());
    if (remaining() < frame_header_size) {
      Error = true;
      break;
    }
    const uint8_t* h = body.data() + pos;
    pos += frame_header_size;
    uint32_t size;
    if (MajorVersion == 2) {
      // Version 2 frame headers hold a 3-byte big-endian size and no flags.
      size = (uint32_t{h[3]} << 16) | (uint32_t{h[4]} << 8) | h[5];
      frame.CodedSize = size;
    } else {
      // CodedSize keeps the raw field whichever way the size is decoded.
      frame.CodedSize = DecodeBigEndian32(h + 4);
      size = sync_safe_sizes ? DecodeSyncSafe(h + 4) : frame.CodedSize;
      frame.Flags = static_cast<uint16_t>((h[8] << 8) | h[9]);
      if (MajorVersion == 3) {
        frame.DecodeFlags3();
      } else {
        frame.DecodeFlags4();
      }
    }
    // A frame reaching beyond the tag stops the parse; what was read so far stays usable.
    if (size > Size || size > remaining()) {
      Error = true;
      break;
    }
    // A zero-size frame is kept with empty data; IsWritten leaves it out when writing.
    if (size == 0) continue;

    const uint8_t* extra = body.data() + pos;
    size_t extra_length = 0;
    // The extra header fields come in a different order per version: version 3 has the
    // decompressed size, then the encryption method, then the group; version 4 has the group, then
    // the encryption method, then the data length.
    if (MajorVersion == 3) {
      if (frame.Compressed) extra_length += 4;
      if (frame.Encrypted) extra_length += 1;
      if (frame.GroupingIdentity) extra_length += 1;
    } else if (MajorVersion == 4) {
      if (frame.GroupingIdentity) extra_length += 1;
      if (frame.Encrypted) extra_length += 1;
      if (frame.DataLengthIndicator) extra_length += 4;
    }
    if (extra_length > size) {
      Error = true;
      break;
    }
    if (MajorVersion == 3) {
      if (frame.Compressed) {
        frame.DataLengthIndicatorValue = DecodeBigEndian32(extra);
        frame.DataLengthIndicator = true;
        extra += 4;
      }
      if (frame.Encrypted) frame.EncryptionMethod = *extra++;
      if (frame.GroupingIdentity) frame.GroupIdentifier = *extra++;
      // Version 3 frames take the tag's unsynchronisation; in version 4 either the frame flag or
      // the tag flag marks it.
      frame.Unsynchronised = Unsynchronised;
    } else if (MajorVersion == 4) {
      if (frame.GroupingIdentity) frame.GroupIdentifier = *extra++;
      if (frame.Encrypted) frame.EncryptionMethod = *extra++;
      if (frame.DataLengthIndicator) {
        frame.DataLengthIndicatorValue = DecodeSyncSafe(extra);
        extra += 4;
      }
      frame.Unsynchronised = frame.Unsynchronised || Unsynchronised;
    } else {
      frame.Unsynchronised = Unsynchronised;
    }
    pos += extra_length;
    // Size and Stream exclude the extra header bytes consumed above.
    frame.Size = size - static_cast<uint32_t>(extra_length);
    frame.Stream.assign(body.data() + pos, body.data() + pos + frame.Size);
    pos += frame.Size;
  }
  Loaded = true;
  return id3Success;
}

// ---------------------------------------------------------------------------------------------
// Writing

int TID3v2Tag::BuildTag(std::vector<uint8_t>& out) {
  out.clear();
  // Version 2 tags are written as version 3.0, and this changes MajorVersion itself. Frames with
  // 3-character identifiers keep a zero fourth byte, so they fail ValidFrameID and are not
  // written.
  if (MajorVersion == 2) {
    MajorVersion = 3;
    MinorVersion = 0;
  }
  if (MajorVersion != 3 && MajorVersion != 4) return id3UnsupportedVersion;
  // The body must fit the 28-bit size field before any bytes are built.
  if (CalculateTagSize(0) - kHeaderSize > kMaxSyncSafe) return id3WriteError;

  // Version 4 marks unsynchronisation per frame; the tag flag is kept only while it is true of
  // every written frame, since a reader applies it to all of them.
  bool all_unsynchronised = true;
  for (const auto& frame : Frames)
    if (IsWritten(*frame) && !frame->Unsynchronised) all_unsynchronised = false;
  const bool unsynchronise = Unsynchronised && (MajorVersion == 3 || all_unsynchronised);
  // Only the unsynchronisation and experimental bits are written, since no extended header or
  // footer is produced.
  Flags = static_cast<uint8_t>((unsynchronise ? 0x80 : 0) | (Experimental ? 0x20 : 0));

  // The four size bytes are zeros here; PadTag fills them in once the padding is known.
  out.insert(out.end(), {'I', 'D', '3', MajorVersion, MinorVersion, Flags, 0, 0, 0, 0});
  std::vector<uint8_t> body;
  // For version 3 with unsynchronisation, frames collect in a separate buffer so the stuffing can
  // be applied to all of them at once.
  std::vector<uint8_t>& sink = MajorVersion == 3 && unsynchronise ? body : out;
  for (auto& frame_ptr : Frames) {
    TID3v2Frame& frame = *frame_ptr;
    if (!IsWritten(frame)) continue;
    // The CalculateTagSize check above keeps each frame's size within 28 bits, so the cast loses
    // nothing.
    const auto full_size = static_cast<uint32_t>(FullFrameSize64(frame, MajorVersion));
    sink.insert(sink.end(), frame.ID.begin(), frame.ID.end());
    if (MajorVersion == 3) {
      // Version 3 frame sizes are plain 32-bit values; version 4 sizes are sync-safe.
      PutBigEndian32(sink, full_size);
      frame.EncodeFlags3();
    } else {
      PutSyncSafe(sink, full_size);
      frame.EncodeFlags4();
    }
    sink.push_back(static_cast<uint8_t>(frame.Flags >> 8));
    sink.push_back(static_cast<uint8_t>(frame.Flags));
    if (MajorVersion == 3) {
      if (frame.Compressed) PutBigEndian32(sink, frame.DataLengthIndicatorValue);
      if (frame.Encrypted) sink.push_back(frame.EncryptionMethod);
      if (frame.GroupingIdentity) sink.push_back(frame.GroupIdentifier);
    } else {
      if (frame.GroupingIdentity) sink.push_back(frame.GroupIdentifier);
      if (frame.Encrypted) sink.push_back(frame.EncryptionMethod);
      if (frame.DataLengthIndicator) {
        // A data length indicator above 28 bits cannot be encoded, so the partly built tag is
        // discarded.
        if (frame.DataLengthIndicatorValue > kMaxSyncSafe) {
          out.clear();
          return id3WriteError;
        }
        PutSyncSafe(sink, frame.DataLengthIndicatorValue);
      }
    }
    // Frames written plain have their stuffing removed here; version 4 unsynchronised frames keep
    // it, matching their flag.
    if (WrittenPlain(frame, MajorVersion)) {
      const std::vector<uint8_t> plain = RemoveUnsynchronisationFrom(frame.Stream);
      sink.insert(sink.end(), plain.begin(), plain.end());
    } else {
      sink.insert(sink.end(), frame.Stream.begin(), frame.Stream.end());
    }
  }
  if (&sink == &body) {
    // Version 3 unsynchronisation covers everything after the header, frame headers included.
    TID3v2Frame whole;
    whole.Stream = std::move(body);
    whole.ApplyUnsynchronisation();
    out.insert(out.end(), whole.Stream.begin(), whole.Stream.end());
  }
  // Checked again because whole-tag unsynchronisation can make the body larger than the first
  // estimate.
  if (out.size() - kHeaderSize > kMaxSyncSafe) {
    out.clear();
    return id3WriteError;
  }
  return id3Success;
}

int TID3v2Tag::PadTag(std::vector<uint8_t>& tag, uint32_t padding_size) {
  // For example, a 1000-byte tag with 4096 bytes of padding gives a body size of 990 + 4096 =
  // 5086.
  const uint64_t body = uint64_t{tag.size()} - kHeaderSize + padding_size;
  // The size field holds 28 bits; a larger tag cannot be written without corrupting it.
  if (body > kMaxSyncSafe) {
    tag.clear();
    return id3WriteError;
  }
  // Padding bytes are zeros, which readers take as the end of the frames.
  tag.resize(tag.size() + padding_size, 0);
  std::vector<uint8_t> size;
  PutSyncSafe(size, static_cast<uint32_t>(body));
  std::copy(size.begin(), size.end(), tag.begin() + 6);
  PaddingSize = padding_size;
  return id3Success;
}

int TID3v2Tag::SaveTagToBytes(std::vector<uint8_t>& out, uint32_t padding_size) {
  const int result = BuildTag(out);
  return result == id3Success ? PadTag(out, padding_size) : result;
}

int TID3v2Tag::SaveTagToStream(TStream& stream, uint32_t padding_size) {
  std::vector<uint8_t> bytes;
  const int result = SaveTagToBytes(bytes, padding_size);
  if (result != id3Success) return result;
  return stream.Write(bytes.data(), bytes.size()) ? id3Success : id3WriteError;
}

int TID3v2Tag::SaveToFile(const std::string& file_name, bool /*buffered*/) {
  // A tag whose frames are all empty is refused before the file is touched.
  if (Frames.empty()) return id3NoFrames;
  if (CalculateTotalFramesSize() == 0) return id3EmptyFrames;
  if (MajorVersion != 2 && MajorVersion != 3 && MajorVersion != 4) return id3UnsupportedVersion;

  std::unique_ptr<TFileReadStream> existing;
  uint64_t old_tag_size = 0;
  struct stat st;
  if (::stat(file_name.c_str(), &st) == 0) {
    // An existing path must be a regular file that is both readable and writable; a missing path
    // (ENOENT) makes a new file holding only the tag.
    if (!S_ISREG(st.st_mode) || ::access(file_name.c_str(), R_OK | W_OK) != 0) return id3FileError;
    existing = std::make_unique<TFileReadStream>(file_name);
    if (!existing->ok()) return id3FileError;
    uint8_t header[kHeaderSize];
    const size_t got = existing->Read(header, kHeaderSize);
    // A short header read is accepted only when it read the whole file, that is, for files shorter
    // than 10 bytes.
    if (got != kHeaderSize && got != existing->Size()) return id3ExamineError;
    if (got == kHeaderSize && std::memcmp(header, "ID3", 3) == 0)
      old_tag_size = uint64_t{DecodeSyncSafe(header + 6)} + kHeaderSize;
  } else if (errno != ENOENT) {
    return id3FileError;
  }

  // A new tag that fits into the old one takes its place with the surplus as padding, so the file
  // keeps its length; otherwise it gets the standard padding. Either way the new file is built
  // beside the old one and only then takes its name.
  std::vector<uint8_t> tag;
  int result = BuildTag(tag);
  if (result != id3Success) return result;
  const uint64_t new_size = tag.size();
  uint32_t padding = PaddingToWrite;
  // For example, an old tag of 5000 bytes and a new one of 3000 leaves a 2000-byte surplus, within
  // 4096, so the file keeps its length. An old tag of 20000 bytes leaves 17000, so the standard
  // padding is used and the file shrinks.
  if (old_tag_size > 0 && new_size <= old_tag_size && old_tag_size - new_size <= PaddingToWrite)
    padding = static_cast<uint32_t>(old_tag_size - new_size);
  result = PadTag(tag, padding);
  if (result != id3Success) return result;

  common::AtomicFile out(file_name);
  if (!out.ok() || !out.Write(tag.data(), tag.size())) return id3WriteError;
  // Only the bytes after the old tag are copied; the old tag itself is replaced.
  if (existing && existing->Size() > old_tag_size) {
    if (!existing->Seek(old_tag_size)) return id3WriteError;
    std::vector<uint8_t> block(kCopyBlock);
    uint64_t left = existing->Size() - old_tag_size;
    while (left > 0) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
      const size_t got = existing->Read(block.data(), want);
      // A short read or a failed write returns before Commit, so the new file does not take the
      // name.
      if (got != want || !out.Write(block.data(), got)) return id3WriteError;
      left -= got;
    }
  }
  // The read descriptor is closed before the new file takes the name.
  existing.reset();
  return out.Commit() ? id3Success : id3WriteError;
}

}  // namespace thumbs
