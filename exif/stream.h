// Byte streams for the metadata code: one seekable interface over files and memory blocks, the
// read-only views that hand out tag and segment data, and byte-order-aware read/write helpers.
//
// Nothing here depends on the host's byte order: every multi-byte value names its order.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "exif/exceptions.h"

namespace exif {

// Byte order of TIFF data: "II" is SmallEndian, "MM" BigEndian.
enum class TEndianness : uint8_t { SmallEndian, BigEndian };

constexpr TEndianness HostEndianness() {
  return std::endian::native == std::endian::little ? TEndianness::SmallEndian
                                                    : TEndianness::BigEndian;
}

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// A seekable byte stream. The position may lie beyond the end (reads there return 0 bytes,
// writes there extend the stream); it never becomes negative.
class TStream {
 public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
  virtual ~TStream() = default;

  // Reads up to `count` bytes at the position and advances it; returns how many were read.
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes `count` bytes at the position and advances it; returns how many were written.
  // Streams that refuse changes raise EStreamError ("Stream is read-only").
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  virtual int64_t Size() const = 0;
  // Resizes the stream (new bytes are zero); the position is kept (clamped for a shrink).
  virtual void SetSize(int64_t new_size) = 0;

  // The whole content when the stream lives in memory, else nullptr; lets copies skip a buffer.
  virtual const uint8_t* Memory() const { return nullptr; }
  // An open file descriptor when the stream is a file, else -1; lets copies stay in the kernel.
  virtual int FileHandle() const { return -1; }

  int64_t Position() const { return position_; }
  void SetPosition(int64_t position);
  int64_t Seek(int64_t offset, TSeekOrigin origin);
  // Bytes from the position to the end (0 when the position is past the end).
  int64_t Remaining() const;

  // Exactly `count` bytes or EReadError ("Stream read error"); the position then stays where
  // the short read left it.
  void ReadBuffer(void* buffer, int64_t count);
  // Exactly `count` bytes or EWriteError.
  void WriteBuffer(const void* buffer, int64_t count);
  void WriteBytes(std::string_view bytes) {
    WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
  // Reads `count` bytes into a string (EReadError when fewer are there; the string is not
  // allocated beyond what the stream can deliver).
  std::string ReadBytes(int64_t count);

  // Copies `count` bytes from `source`'s position to this stream's position, advancing both,
  // in pieces of at most 1 MiB (or inside the kernel between two files). A short source raises
  // EReadError after copying what was there.
  void CopyFrom(TStream& source, int64_t count);

 protected:
  // Copies inside the kernel when both ends allow it: returns the bytes copied, or -1 when this
  // stream cannot do it (the caller then copies through a buffer).
  virtual int64_t KernelCopy(TStream& source, int64_t count) {
    (void)source;
    (void)count;
    return -1;
  }

  int64_t position_ = 0;
};

// A growable stream in memory that owns its bytes.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::string bytes) : data_(std::move(bytes)) {}

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Size() const override { return static_cast<int64_t>(data_.size()); }
  void SetSize(int64_t new_size) override;
  const uint8_t* Memory() const override { return reinterpret_cast<const uint8_t*>(data_.data()); }

  const std::string& Bytes() const { return data_; }
  std::string_view View() const { return data_; }
  // Takes the bytes out, leaving the stream empty at position 0.
  std::string TakeBytes();
  // Replaces the content and rewinds.
  void Assign(std::string bytes);
  void Clear() { Assign(std::string()); }

 protected:
  std::string data_;
};

// An owned memory stream that can be frozen: while changes are disabled, writing or resizing
// raises EStreamError ("Stream is read-only"). Tag and segment data are handed out frozen.
class TDataStream : public TMemoryStream {
 public:
  TDataStream() = default;
  explicit TDataStream(std::string bytes, bool disable_changes = false)
      : TMemoryStream(std::move(bytes)), disable_changes_(disable_changes) {}

  int64_t Write(const void* buffer, int64_t count) override;
  void SetSize(int64_t new_size) override;

  bool DisableChanges() const { return disable_changes_; }
  void SetDisableChanges(bool value) { disable_changes_ = value; }

  // Replaces the content even while frozen (for the owner of the stream).
  void Reset(std::string bytes);

 private:
  bool disable_changes_ = false;
};

// A read-only stream over memory owned by someone else, who keeps it alive and unchanged.
class TUserMemoryStream : public TStream {
 public:
  TUserMemoryStream() = default;
  TUserMemoryStream(const void* memory, int64_t size) { ChangeMemory(memory, size); }
  explicit TUserMemoryStream(std::string_view bytes)
      : TUserMemoryStream(bytes.data(), static_cast<int64_t>(bytes.size())) {}
  // The memory must outlive the stream: a temporary string would not.
  explicit TUserMemoryStream(std::string&&) = delete;

  // Points the stream at another block and rewinds.
  void ChangeMemory(const void* memory, int64_t size);

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Size() const override { return size_; }
  void SetSize(int64_t new_size) override;
  const uint8_t* Memory() const override { return memory_; }
  std::string_view View() const {
    return {reinterpret_cast<const char*>(memory_), static_cast<size_t>(size_)};
  }

 private:
  const uint8_t* memory_ = nullptr;
  int64_t size_ = 0;
};

enum class TFileMode {
  fmOpenRead,       // existing file, reading only
  fmOpenReadWrite,  // existing file, reading and writing
  fmCreate,         // new or truncated file, reading and writing
};

// A file stream with a read cache, so that parsers reading two and four bytes at a time do not
// cost a system call each.
class TFileStream : public TStream {
 public:
  // Raises EFOpenError naming the file and the system's reason. fmOpenRead opens as
  // common::OpenInputFile does: only a regular file, without waiting for a FIFO's writer.
  TFileStream(const std::string& file_name, TFileMode mode);
  // Wraps an open descriptor; closes it at the end only when `owns_handle`.
  TFileStream(int fd, bool owns_handle);
  ~TFileStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Size() const override { return size_; }
  void SetSize(int64_t new_size) override;
  int FileHandle() const override { return fd_; }

  const std::string& FileName() const { return file_name_; }

 protected:
  int64_t KernelCopy(TStream& source, int64_t count) override;

 private:
  void RefreshSize();

  std::string file_name_;
  int fd_ = -1;
  bool owns_handle_ = false;
  int64_t size_ = 0;
  std::vector<uint8_t> cache_;
  int64_t cache_start_ = 0;
  int64_t cache_length_ = 0;
};

// ---- Byte-order helpers on raw memory ----

uint16_t LoadWord(const void* p, TEndianness order);
uint32_t LoadLongWord(const void* p, TEndianness order);
void StoreWord(void* p, TEndianness order, uint16_t value);
void StoreLongWord(void* p, TEndianness order, uint32_t value);

// ---- Stream primitives ----

// Each reads exactly its size; on a short read the position moves back by the bytes obtained
// and the result is false.
bool TryReadWord(TStream& stream, TEndianness order, uint16_t& value);
bool TryReadLongInt(TStream& stream, TEndianness order, int32_t& value);
bool TryReadLongWord(TStream& stream, TEndianness order, uint32_t& value);
// Eight bytes (reversed for big-endian data); EReadError on a short read.
double ReadDouble(TStream& stream, TEndianness order);

// Reads `expected.size()` bytes (at most 255) and compares them. The position is restored when
// the match fails or when `keep_position` is set.
bool MatchBytes(TStream& stream, std::string_view expected, bool keep_position = false);

void WriteWord(TStream& stream, TEndianness order, uint16_t value);
void WriteLongInt(TStream& stream, TEndianness order, int32_t value);
void WriteLongWord(TStream& stream, TEndianness order, uint32_t value);
void WriteDouble(TStream& stream, TEndianness order, double value);
// UTF-16 code units in host order, or big-endian (high byte first) when asked.
void WriteWideString(TStream& stream, std::u16string_view text, bool big_endian = false);
// UTF-8 text with no terminator.
void WriteUtf8(TStream& stream, std::string_view text);
void WriteFormattedUtf8(TStream& stream, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Checks for a TIFF header at the position: "II" or "MM", then 42 in either byte order (the
// 16-bit word read little-endian: 42 gives SmallEndian, 0x2A00 BigEndian; the marker itself does
// not decide). The position moves past the 4 bytes only when the header is valid and
// `move_past` is set.
bool CheckTiffHeader(TStream& stream, TEndianness& endianness, bool move_past = false);

// ---- Objects that can save themselves to a stream ----

class IStreamPersist {
 public:
  virtual ~IStreamPersist() = default;
  virtual void LoadFromStream(TStream& stream) = 0;
  virtual void SaveToStream(TStream& stream) = 0;
};

class IStreamPersistEx : public IStreamPersist {
 public:
  virtual bool Empty() const = 0;
};

// Plain bytes as a persist object: saves them unchanged, loads the rest of a stream.
class TBytesPersist : public IStreamPersistEx {
 public:
  TBytesPersist() = default;
  explicit TBytesPersist(std::string bytes) : bytes_(std::move(bytes)) {}
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) override { stream.WriteBytes(bytes_); }
  bool Empty() const override { return bytes_.empty(); }
  const std::string& Bytes() const { return bytes_; }
  void SetBytes(std::string bytes) { bytes_ = std::move(bytes); }

 private:
  std::string bytes_;
};

// Adapts any object through three functions (for classes that work with plain bytes).
class TPersistAdapter : public IStreamPersistEx {
 public:
  TPersistAdapter(std::function<std::string()> save, std::function<void(std::string)> load,
                  std::function<bool()> empty)
      : save_(std::move(save)), load_(std::move(load)), empty_(std::move(empty)) {}
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) override;
  bool Empty() const override { return empty_ ? empty_() : false; }

 private:
  std::function<std::string()> save_;
  std::function<void(std::string)> load_;
  std::function<bool()> empty_;
};

// What a persist object saves, as bytes.
std::string SaveToBytes(IStreamPersist& object);

}  // namespace exif
