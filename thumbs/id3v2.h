// ID3v2 tags as a container of frames: loading a tag (versions 2, 3 and 4) into an ordered list of
// frames, per-frame zlib compression and unsynchronisation, and writing the tag back (versions 3
// and 4). The thumbnail cache keeps its records in such a tag.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/input_file.h"

namespace thumbs {

// Result codes of loading and writing; 0 is success.
enum TID3v2Result : int {
  id3Success = 0,
  id3NoTag = 1,               // no tag at the start of the file
  id3NoFrames = 2,            // nothing to write: the tag has no frames
  id3EmptyFrames = 3,         // nothing to write: every frame with a valid identifier is empty
  id3FileError = 4,           // file missing or cannot be opened
  id3ExamineError = 5,        // failure while examining the file before writing
  id3WriteError = 6,          // write failure, or the existing file was not replaced
  id3ContainerError = 7,      // damaged audio container (never produced here)
  id3UnsupportedVersion = 8,  // major version other than 2, 3, 4 (3, 4 when writing)
  id3NotExclusive = 11,       // the file must be rewritten but may not be
  id3Unexpected = 65535,
};

// Four identifier bytes; a three-character version 2 identifier has a 0 as its fourth byte.
using TFrameID = std::array<uint8_t, 4>;

// The low byte of each of the first four characters; missing characters become 0 bytes.
TFrameID FrameIDFromText(std::string_view text);
std::string FrameIDToText(const TFrameID& id);
// Every byte is 'A'..'Z' or '0'..'9'.
bool ValidFrameID(const TFrameID& id);

// Inflated frame data larger than this is refused, so a tiny hostile frame cannot claim gigabytes.
constexpr size_t kMaxInflatedFrameSize = 64u << 20;

// A source or sink of bytes with a position.
class TStream {
 public:
  virtual ~TStream() = default;
  // Reads up to `count` bytes; fewer at the end or on an error.
  virtual size_t Read(void* buffer, size_t count) = 0;
  // False when not every byte could be written.
  virtual bool Write(const void* buffer, size_t count) = 0;
  virtual bool Seek(uint64_t position) = 0;
  virtual uint64_t Position() const = 0;
  virtual uint64_t Size() const = 0;
};

class TMemoryStream final : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  TMemoryStream(const uint8_t* data, size_t size) : bytes_(data, data + size) {}

  size_t Read(void* buffer, size_t count) override;
  bool Write(const void* buffer, size_t count) override;
  bool Seek(uint64_t position) override;
  uint64_t Position() const override { return position_; }
  uint64_t Size() const override { return bytes_.size(); }

  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  std::vector<uint8_t>& Bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t position_ = 0;
};

// A read-only view of a file (or a regular file's descriptor it owns).
class TFileReadStream final : public TStream {
 public:
  // Opens a regular file for reading (common::OpenInputFile); ok() tells whether that worked.
  explicit TFileReadStream(const std::string& file_name);
  ~TFileReadStream() override;
  TFileReadStream(const TFileReadStream&) = delete;
  TFileReadStream& operator=(const TFileReadStream&) = delete;

  bool ok() const { return fd_.valid(); }
  // errno of a failed open or read, else 0; a file that is not a regular file gives EINVAL (or
  // EISDIR for a folder).
  int error() const { return error_; }
  size_t Read(void* buffer, size_t count) override;
  bool Write(const void*, size_t) override { return false; }
  bool Seek(uint64_t position) override;
  uint64_t Position() const override { return position_; }
  uint64_t Size() const override { return size_; }

 private:
  common::UniqueFd fd_;
  int error_ = 0;
  uint64_t position_ = 0;
  uint64_t size_ = 0;
};

class TID3v2Tag;

class TID3v2Frame {
 public:
  explicit TID3v2Frame(TID3v2Tag* parent = nullptr) : Parent(parent) {}

  bool WasUnsynchronised = false;
  TFrameID ID{};
  TID3v2Tag* Parent;            // owning tag, not owned
  uint32_t Size = 0;            // data size from the frame header, less the extra header bytes
  uint32_t CodedSize = 0;       // size field as coded in the file
  std::vector<uint8_t> Stream;  // the frame's data
  uint16_t Flags = 0;
  bool TagAlterPreservation = false;
  bool FileAlterPreservation = false;
  bool ReadOnly = false;
  bool Compressed = false;
  bool Encrypted = false;
  bool GroupingIdentity = false;
  bool Unsynchronised = false;
  bool DataLengthIndicator = false;
  uint8_t GroupIdentifier = 0;
  uint8_t EncryptionMethod = 0;
  uint32_t DataLengthIndicatorValue = 0;

  // zlib at level 9; false (frame unchanged) on empty data or failure.
  bool Compress();
  // Inflates the whole data as one zlib stream; false (frame unchanged) when the data is shorter
  // than 5 bytes, is not a complete zlib stream, or inflates beyond kMaxInflatedFrameSize.
  bool DeCompress();
  // Drops every 0x00 that directly follows 0xFF.
  bool RemoveUnsynchronisation();
  // Inserts 0x00 after every 0xFF that is followed by 0x00 or a byte of 0xE0 and above, and after
  // a final 0xFF.
  bool ApplyUnsynchronisation();

  void DecodeFlags3();
  void EncodeFlags3();
  void DecodeFlags4();
  void EncodeFlags4();

  // Copies identifier, Size, Flags, the Boolean flags, group and encryption bytes and the data.
  void Assign(const TID3v2Frame& other);
  void Clear();
};

struct TID3v2ExtendedHeader3 {
  uint32_t Size = 0;
  uint16_t Flags = 0;
  uint32_t PaddingSize = 0;
  bool CRCPresent = false;
  uint32_t CRC = 0;
};

struct TID3v2ExtendedHeader4 {
  uint32_t Size = 0;
  uint8_t FlagBytes = 0;
  uint8_t Flags = 0;
  bool TagIsUpdate = false;
  bool CRCPresent = false;
  uint64_t CRC = 0;
  bool Restricted = false;
  uint8_t Restrictions = 0;
};

class TID3v2Tag {
 public:
  TID3v2Tag() { Clear(); }
  TID3v2Tag(const TID3v2Tag&) = delete;
  TID3v2Tag& operator=(const TID3v2Tag&) = delete;

  std::string SourceFileName;
  bool Loaded = false;
  uint8_t MajorVersion = 3;
  uint8_t MinorVersion = 0;
  uint8_t Flags = 0;
  bool Unsynchronised = false;
  bool Compressed = false;  // version 2 only
  bool ExtendedHeader = false;
  bool Experimental = false;
  bool FooterPresent = false;
  uint32_t Size = 0;  // whole tag including the 10-byte header
  std::array<uint8_t, 4> CodedSize{};
  std::vector<std::unique_ptr<TID3v2Frame>> Frames;
  TID3v2ExtendedHeader3 ExtendedHeader3;
  TID3v2ExtendedHeader4 ExtendedHeader4;
  uint32_t PaddingSize = 0;
  uint32_t PaddingToWrite = 4096;
  bool AutoRemoveUnsynchronisation = true;
  bool Error = false;  // a frame's declared size went beyond the tag

  // `buffered` is accepted for callers written against the buffered/unbuffered choice; all file
  // access here reads or writes in large blocks either way.
  int LoadFromFile(const std::string& file_name, bool buffered = true);
  // Parses the tag at the stream's position, then removes unsynchronisation when
  // AutoRemoveUnsynchronisation is set.
  int LoadFromStream(TStream& stream, bool buffered = true);
  // Parses the tag at the stream's position (starting with Clear), leaving unsynchronised frames
  // as they are.
  int LoadTagFromStream(TStream& stream);

  // Writes the tag into `file_name`, keeping whatever followed an old tag there. The file is
  // replaced through a temporary file, so it is never left half written.
  int SaveToFile(const std::string& file_name, bool buffered = true);
  int SaveTagToStream(TStream& stream, uint32_t padding_size);
  // The whole tag with `padding_size` zero bytes of padding.
  int SaveTagToBytes(std::vector<uint8_t>& out, uint32_t padding_size);

  int AddFrame(const TFrameID& id);
  int AddFrame(std::string_view id) { return AddFrame(FrameIDFromText(id)); }
  int FrameExists(const TFrameID& id) const;
  int FrameExists(std::string_view id) const { return FrameExists(FrameIDFromText(id)); }
  bool DeleteFrame(int index);
  int FrameCount() const { return static_cast<int>(Frames.size()); }

  void Clear();
  void DeleteAllFrames() { Frames.clear(); }

  // Size a write with `padding` bytes of padding would produce (for a version 3 tag with the
  // unsynchronisation flag, before the stuffing bytes that flag adds).
  uint64_t CalculateTagSize(uint32_t padding) const;
  // Data sizes of all frames with a valid identifier.
  uint64_t CalculateTotalFramesSize() const;
  // One frame's size field as it would be written; 0 for an index outside the list. A version 3
  // frame held unsynchronised is written as plain data and counted so.
  uint32_t FullFrameSize(int index) const;
  // True when the frame at `index` would be written (valid identifier, data not empty).
  bool FrameIsWritten(int index) const;

  void RemoveUnsynchronisationOnAllFrames();
  void DeCompressAllFrames();

 private:
  int ParseBody(std::span<const uint8_t> body);
  // The tag without padding, its size field still to be set by PadTag.
  int BuildTag(std::vector<uint8_t>& out);
  int PadTag(std::vector<uint8_t>& tag, uint32_t padding_size);
};

// Removes unsynchronisation from a byte sequence (every 0x00 that follows 0xFF is dropped).
std::vector<uint8_t> RemoveUnsynchronisationFrom(std::span<const uint8_t> bytes);

}  // namespace thumbs
