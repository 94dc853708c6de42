/*
 * Implements the seekable byte streams and the byte-order helpers declared with them. TStream
 * keeps the position and builds exact reads, writes and copies on each subclass's Read, Write,
 * Size and SetSize. TMemoryStream owns a growable string, TDataStream adds a freeze flag on top of
 * it, TUserMemoryStream reads borrowed memory, and TFileStream reads through a 64 KiB cache using
 * positioned system calls. CopyFrom chooses its route by asking the source for Memory() and both
 * ends for FileHandle(), and falls back to a 1 MiB buffer. The free functions turn fixed-size
 * values into bytes in a named order and read them back, with the Try readers rewinding on a short
 * read.
 */
#include "exif/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

#include "common/input_file.h"

namespace exif {

namespace {

// Largest piece CopyFrom writes at once (1 MiB); KernelCopy asks the kernel for up to 64 of these
// per call.
constexpr int64_t kCopyPiece = 1 << 20;
// Size of TFileStream's read cache; reads at least this long skip the cache and go straight into
// the caller's buffer.
constexpr int64_t kFileCacheSize = 64 * 1024;

// Turns an errno value into the system's message text for use as an exception reason.
std::string ErrnoText(int err) {
  return std::strerror(err);
}

// Why an input did not open, worded as the system words its reasons ("Is a directory").
std::string OpenFailureText(const common::InputFile& input) {
  // A directory gets the system's own wording; any other failure uses the input's reason with its
  // first letter capitalised, e.g. "bad input" becomes "Bad input".
  if (input.error == EISDIR) return ErrnoText(EISDIR);
  std::string text = input.reason;
  // The cast to unsigned char keeps toupper defined for bytes above 127; an empty reason stays
  // empty.
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace

// ---- TStream ----

void TStream::SetPosition(int64_t position) {
  // Positions past the end are accepted (reads there return nothing, writes extend the stream);
  // only negatives are refused.
  if (position < 0) throw EStreamError("Invalid stream position");
  position_ = position;
}

// The target is base plus offset; e.g. with Size() 10, Seek(-4, soEnd) gives 6, while Seek(-11,
// soEnd) throws and leaves the position unchanged.
int64_t TStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = 0;
  switch (origin) {
    case TSeekOrigin::soBeginning:
      base = 0;
      break;
    case TSeekOrigin::soCurrent:
      base = position_;
      break;
    case TSeekOrigin::soEnd:
      base = Size();
      break;
  }
  int64_t target = 0;
  // The overflow builtin catches a sum beyond the int64 range, such as a huge offset from
  // soCurrent, before it could wrap into a plausible position.
  if (__builtin_add_overflow(base, offset, &target) || target < 0)
    throw EStreamError("Invalid stream position");
  position_ = target;
  return position_;
}

int64_t TStream::Remaining() const {
  // Clamped at zero because the position may lie past the end; e.g. size 10 at position 12 gives
  // 0, not -2.
  return std::max<int64_t>(0, Size() - position_);
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
  // Zero or negative counts do nothing, so callers may pass computed lengths directly.
  if (count <= 0) return;
  // A short read leaves the position where Read left it; nothing is rewound here.
  if (Read(buffer, count) != count) throw EReadError();
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count <= 0) return;
  // Streams that refuse writes throw from Write themselves; this step only turns a short count
  // into EWriteError.
  if (Write(buffer, count) != count) throw EWriteError();
}

std::string TStream::ReadBytes(int64_t count) {
  if (count <= 0) return std::string();
  // Checked before allocating, so the string never exceeds what Remaining() reports; on failure
  // the position ends at the stream's end.
  if (count > Remaining()) {
    // Hostile lengths must not turn into huge allocations: take what is there, then fail.
    Seek(0, TSeekOrigin::soEnd);
    throw EReadError();
  }
  std::string bytes(static_cast<size_t>(count), '\0');
  ReadBuffer(bytes.data(), count);
  return bytes;
}

void TStream::CopyFrom(TStream& source, int64_t count) {
  if (count <= 0) return;
  // A memory-backed source is written straight from its bytes at its position, with no
  // intermediate buffer.
  if (const uint8_t* memory = source.Memory()) {
    // Only what the source holds is copied; e.g. count 100 with 60 remaining writes 60 bytes,
    // advances the source by 60, then throws EReadError.
    const int64_t available = std::min(count, source.Remaining());
    int64_t done = 0;
    while (done < available) {
      const int64_t piece = std::min(kCopyPiece, available - done);
      WriteBuffer(memory + source.position_ + done, piece);
      done += piece;
    }
    // The source position moves once, after every piece has been written.
    source.position_ += available;
    if (available < count) throw EReadError();
    return;
  }
  // Both ends must be files; this stream's KernelCopy then decides, and a result of -1 falls
  // through to the buffer loop below.
  if (source.FileHandle() >= 0 && FileHandle() >= 0) {
    const int64_t wanted = std::min(count, source.Remaining());
    const int64_t done = KernelCopy(source, wanted);
    if (done >= 0) {
      // done counts only bytes the kernel moved, so a source shorter than count, or a copy that
      // stopped early, ends in EReadError.
      if (done < count) throw EReadError();
      return;
    }
  }
  // The buffer is no larger than the copy, so small copies make small allocations.
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min(count, kCopyPiece)));
  while (count > 0) {
    const int64_t piece = std::min<int64_t>(count, static_cast<int64_t>(buffer.size()));
    const int64_t got = source.Read(buffer.data(), piece);
    if (got > 0) WriteBuffer(buffer.data(), got);
    // Bytes already read are written before the short read raises EReadError, as on the other two
    // routes.
    if (got < piece) throw EReadError();
    count -= got;
  }
}

// ---- TMemoryStream ----

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  // Reading at or past the end yields 0 rather than an error.
  if (count <= 0 || position_ >= Size()) return 0;
  const int64_t n = std::min(count, Size() - position_);
  std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  int64_t end = 0;
  // An int64 overflow of position plus count is refused before any resize.
  if (__builtin_add_overflow(position_, count, &end)) throw EWriteError("stream too large");
  // Writing past the end grows the string first, and resize zero-fills the gap; e.g. size 4,
  // position 10, writing 2 bytes gives size 12 with bytes 4 to 9 zero.
  if (end > Size()) {
    // Compared as unsigned because max_size is a size_t; a length the string cannot hold becomes
    // EWriteError instead of the length_error resize would throw.
    if (static_cast<uint64_t>(end) > data_.max_size()) throw EWriteError("stream too large");
    data_.resize(static_cast<size_t>(end));
  }
  std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  return count;
}

void TMemoryStream::SetSize(int64_t new_size) {
  if (new_size < 0) throw EStreamError("Invalid stream size");
  data_.resize(static_cast<size_t>(new_size));
  // A shrink clamps the position to the new end; growth leaves it where it was.
  if (position_ > new_size) position_ = new_size;
}

std::string TMemoryStream::TakeBytes() {
  std::string out = std::move(data_);
  // A moved-from string is valid but unspecified, so it is cleared to leave the stream truly
  // empty.
  data_.clear();
  position_ = 0;
  return out;
}

void TMemoryStream::Assign(std::string bytes) {
  data_ = std::move(bytes);
  position_ = 0;
}

// ---- TDataStream ----

int64_t TDataStream::Write(const void* buffer, int64_t count) {
  // The freeze check comes first, so a frozen stream is neither grown nor moved.
  if (disable_changes_) throw EStreamError::ReadOnly();
  return TMemoryStream::Write(buffer, count);
}

void TDataStream::SetSize(int64_t new_size) {
  if (disable_changes_) throw EStreamError::ReadOnly();
  TMemoryStream::SetSize(new_size);
}

// Skips the freeze check and rewinds; the disable flag keeps its value.
void TDataStream::Reset(std::string bytes) {
  TMemoryStream::Assign(std::move(bytes));
}

// ---- TUserMemoryStream ----

void TUserMemoryStream::ChangeMemory(const void* memory, int64_t size) {
  memory_ = static_cast<const uint8_t*>(memory);
  // A null block forces size 0 and a negative size becomes 0, so Read never dereferences a null
  // memory_.
  size_ = memory_ == nullptr ? 0 : std::max<int64_t>(0, size);
  position_ = 0;
}

int64_t TUserMemoryStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || position_ >= size_) return 0;
  const int64_t n = std::min(count, size_ - position_);
  std::memcpy(buffer, memory_ + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

// Write and SetSize always throw, so the borrowed block is never changed through this stream.
int64_t TUserMemoryStream::Write(const void*, int64_t) {
  throw EStreamError::ReadOnly();
}

void TUserMemoryStream::SetSize(int64_t) {
  throw EStreamError::ReadOnly();
}

// ---- TFileStream ----

TFileStream::TFileStream(const std::string& file_name, TFileMode mode) : file_name_(file_name) {
  // Read-only opens go through common::OpenInputFile, which also supplies the size; the descriptor
  // is released from its holder so that this stream closes it.
  if (mode == TFileMode::fmOpenRead) {
    common::InputFile input = common::OpenInputFile(file_name);
    if (!input.ok()) throw EFOpenError(file_name, OpenFailureText(input));
    fd_ = input.fd.release();
    owns_handle_ = true;
    size_ = input.size;
    return;
  }
  // O_CLOEXEC keeps the descriptor out of programs started by exec.
  int flags = O_CLOEXEC;
  switch (mode) {
    case TFileMode::fmOpenRead:
      break;
    case TFileMode::fmOpenReadWrite:
      flags |= O_RDWR;
      break;
    case TFileMode::fmCreate:
      flags |= O_RDWR | O_CREAT | O_TRUNC;
      break;
  }
  // open is retried when a signal interrupts it; any other failure throws with the system's
  // message.
  do {
    // 0666 applies only to a newly created file and is narrowed by the process umask.
    fd_ = ::open(file_name.c_str(), flags, 0666);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) throw EFOpenError(file_name, ErrnoText(errno));
  owns_handle_ = true;
  struct stat st;
  // A directory is closed and refused; a failed fstat is not treated as an error here, and
  // RefreshSize then reports size 0.
  if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    throw EFOpenError(file_name, ErrnoText(EISDIR));
  }
  // size_ comes from fstat once; afterwards only Write, KernelCopy and SetSize change it, so
  // growth by another writer is not seen.
  RefreshSize();
}

// A wrapped descriptor has no file name, so FileName() returns an empty string.
TFileStream::TFileStream(int fd, bool owns_handle) : fd_(fd), owns_handle_(owns_handle) {
  RefreshSize();
}

TFileStream::~TFileStream() {
  // Borrowed descriptors are left open for their owner.
  if (owns_handle_ && fd_ >= 0) ::close(fd_);
}

void TFileStream::RefreshSize() {
  struct stat st;
  // An unknown size (bad descriptor or failed fstat) is treated as an empty file.
  size_ = (fd_ >= 0 && ::fstat(fd_, &st) == 0) ? static_cast<int64_t>(st.st_size) : 0;
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  // count is clamped to the stored size_, so reads stop at the size known from opening or the last
  // change.
  if (count <= 0 || position_ >= size_) return 0;
  count = std::min(count, size_ - position_);
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t total = 0;
  while (count > 0) {
    // Cache hit: copy as much as the cache holds from the position on, then loop for the rest.
    if (position_ >= cache_start_ && position_ < cache_start_ + cache_length_) {
      const int64_t n = std::min(count, cache_start_ + cache_length_ - position_);
      std::memcpy(out, cache_.data() + (position_ - cache_start_), static_cast<size_t>(n));
      out += n;
      position_ += n;
      total += n;
      count -= n;
      continue;
    }
    // Requests of 64 KiB or more go straight into the caller's buffer; pread reads at an explicit
    // offset and leaves the descriptor's own offset alone.
    if (count >= kFileCacheSize) {
      const ssize_t n = ::pread(fd_, out, static_cast<size_t>(count), position_);
      if (n < 0) {
        if (errno == EINTR) continue;
        // Other errors and end of file stop the loop; the caller gets the bytes read so far, and
        // ReadBuffer turns the shortfall into EReadError.
        break;
      }
      if (n == 0) break;
      out += n;
      position_ += n;
      total += n;
      count -= n;
      continue;
    }
    // Small reads refill the cache from the current position; e.g. a 4-byte read at 100 loads
    // bytes from 100 onward, and the next pass serves it and later small reads from memory.
    if (cache_.empty()) cache_.resize(kFileCacheSize);
    ssize_t n;
    do {
      n = ::pread(fd_, cache_.data(), cache_.size(), position_);
    } while (n < 0 && errno == EINTR);
    // A failed or empty refill drops the cache and ends the read short.
    if (n <= 0) {
      cache_length_ = 0;
      break;
    }
    cache_start_ = position_;
    cache_length_ = n;
  }
  return total;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  // The cache is dropped before writing so later reads cannot return stale bytes for the written
  // range.
  cache_length_ = 0;
  const auto* in = static_cast<const uint8_t*>(buffer);
  int64_t total = 0;
  while (count > 0) {
    const ssize_t n = ::pwrite(fd_, in, static_cast<size_t>(count), position_);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Errors throw, unlike in Read; a zero-byte write ends the loop, and the short total makes
      // WriteBuffer throw.
      throw EWriteError(ErrnoText(errno));
    }
    if (n == 0) break;
    in += n;
    position_ += n;
    total += n;
    count -= n;
  }
  // Writing past the end grows size_; pwrite extends the file itself, and any gap reads back as
  // zeros.
  size_ = std::max(size_, position_);
  return total;
}

// copy_file_range takes explicit offsets for both ends, so neither descriptor's file offset moves
// and both stream positions are advanced here.
int64_t TFileStream::KernelCopy(TStream& source, int64_t count) {
  int64_t done = 0;
  while (done < count) {
    loff_t in_off = source.Position();
    loff_t out_off = position_;
    const ssize_t n =
        ::copy_file_range(source.FileHandle(), &in_off, fd_, &out_off,
                          static_cast<size_t>(std::min<int64_t>(count - done, 64 * kCopyPiece)), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // File systems that cannot copy in the kernel are told apart from real failures only
      // before the first byte; later errors are real.
      if (done == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                        errno == EOPNOTSUPP || errno == EBADF))
        return -1;
      throw EWriteError(ErrnoText(errno));
    }
    // Zero bytes means the source ran out; the partial count goes back to CopyFrom, which raises
    // EReadError.
    if (n == 0) break;
    // This file's cache may cover the range just written, so it is dropped.
    cache_length_ = 0;
    // Protected access does not reach position_ through another object seen as TStream, so the
    // source is moved with SetPosition.
    source.SetPosition(source.Position() + n);
    position_ += n;
    size_ = std::max(size_, position_);
    done += n;
  }
  return done;
}

void TFileStream::SetSize(int64_t new_size) {
  if (new_size < 0) throw EStreamError("Invalid stream size");
  // An unchanged size returns early and keeps the cache.
  if (new_size == size_) return;
  cache_length_ = 0;
  // ftruncate zero-fills growth; on failure size_ and the position stay as they were.
  if (::ftruncate(fd_, new_size) != 0) throw EWriteError(ErrnoText(errno));
  size_ = new_size;
  if (position_ > new_size) position_ = new_size;
}

// ---- Byte order ----

uint16_t LoadWord(const void* p, TEndianness order) {
  const auto* b = static_cast<const uint8_t*>(p);
  // Example: bytes 12 34 give 0x1234 big-endian and 0x3412 little-endian.
  return order == TEndianness::BigEndian ? static_cast<uint16_t>(b[0] << 8 | b[1])
                                         : static_cast<uint16_t>(b[1] << 8 | b[0]);
}

uint32_t LoadLongWord(const void* p, TEndianness order) {
  const auto* b = static_cast<const uint8_t*>(p);
  if (order == TEndianness::BigEndian)
    return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
  return uint32_t{b[3]} << 24 | uint32_t{b[2]} << 16 | uint32_t{b[1]} << 8 | b[0];
}

void StoreWord(void* p, TEndianness order, uint16_t value) {
  auto* b = static_cast<uint8_t*>(p);
  if (order == TEndianness::BigEndian) {
    b[0] = static_cast<uint8_t>(value >> 8);
    b[1] = static_cast<uint8_t>(value);
  } else {
    b[0] = static_cast<uint8_t>(value);
    b[1] = static_cast<uint8_t>(value >> 8);
  }
}

void StoreLongWord(void* p, TEndianness order, uint32_t value) {
  auto* b = static_cast<uint8_t*>(p);
  for (int i = 0; i < 4; ++i) {
    // Byte i gets the bits at this shift: big-endian puts the top byte (shift 24) first,
    // little-endian the low byte (shift 0).
    const int shift = order == TEndianness::BigEndian ? 24 - 8 * i : 8 * i;
    b[i] = static_cast<uint8_t>(value >> shift);
  }
}

namespace {

// On a short read it seeks back by the bytes it did get, so the stream is back where it started.
bool TryReadExact(TStream& stream, void* buffer, int64_t count) {
  const int64_t got = stream.Read(buffer, count);
  if (got == count) return true;
  if (got > 0) stream.Seek(-got, TSeekOrigin::soCurrent);
  return false;
}

}  // namespace

bool TryReadWord(TStream& stream, TEndianness order, uint16_t& value) {
  uint8_t b[2];
  if (!TryReadExact(stream, b, 2)) return false;
  value = LoadWord(b, order);
  return true;
}

bool TryReadLongWord(TStream& stream, TEndianness order, uint32_t& value) {
  uint8_t b[4];
  if (!TryReadExact(stream, b, 4)) return false;
  value = LoadLongWord(b, order);
  return true;
}

bool TryReadLongInt(TStream& stream, TEndianness order, int32_t& value) {
  uint32_t v = 0;
  if (!TryReadLongWord(stream, order, v)) return false;
  // The bits are kept, so 0xFFFFFFFF becomes -1.
  value = static_cast<int32_t>(v);
  return true;
}

double ReadDouble(TStream& stream, TEndianness order) {
  uint8_t b[8];
  stream.ReadBuffer(b, 8);
  // A double's bytes sit in host order, so they are reversed only when the data's order differs.
  if (order != HostEndianness()) std::reverse(b, b + 8);
  double value;
  std::memcpy(&value, b, 8);
  return value;
}

bool MatchBytes(TStream& stream, std::string_view expected, bool keep_position) {
  // Cut to fit the 255-byte buffer; a longer expected string is matched on its first 255 bytes
  // only.
  if (expected.size() > 255) expected = expected.substr(0, 255);
  char buffer[255];
  const int64_t start = stream.Position();
  const int64_t count = static_cast<int64_t>(expected.size());
  const int64_t got = stream.Read(buffer, count);
  const bool match = got == count && std::memcmp(buffer, expected.data(), expected.size()) == 0;
  // SetPosition(start) returns to the exact start whatever a short read consumed.
  if (!match || keep_position) stream.SetPosition(start);
  return match;
}

void WriteWord(TStream& stream, TEndianness order, uint16_t value) {
  uint8_t b[2];
  StoreWord(b, order, value);
  stream.WriteBuffer(b, 2);
}

void WriteLongWord(TStream& stream, TEndianness order, uint32_t value) {
  uint8_t b[4];
  StoreLongWord(b, order, value);
  stream.WriteBuffer(b, 4);
}

void WriteLongInt(TStream& stream, TEndianness order, int32_t value) {
  WriteLongWord(stream, order, static_cast<uint32_t>(value));
}

void WriteDouble(TStream& stream, TEndianness order, double value) {
  uint8_t b[8];
  std::memcpy(b, &value, 8);
  if (order != HostEndianness()) std::reverse(b, b + 8);
  stream.WriteBuffer(b, 8);
}

void WriteWideString(TStream& stream, std::u16string_view text, bool big_endian) {
  std::string bytes(text.size() * 2, '\0');
  // Without big_endian the host order is used, so on a big-endian host the output is big-endian as
  // well.
  const TEndianness order = big_endian ? TEndianness::BigEndian : HostEndianness();
  for (size_t i = 0; i < text.size(); ++i)
    StoreWord(&bytes[i * 2], order, text[i]);
  stream.WriteBytes(bytes);
}

void WriteUtf8(TStream& stream, std::string_view text) {
  stream.WriteBytes(text);
}

void WriteFormattedUtf8(TStream& stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // Formatting consumes a va_list, so the length is measured on a copy and the original is kept
  // for the real pass.
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // An empty result or a formatting error (negative length) writes nothing.
  if (length > 0) {
    // One extra byte for the terminator vsnprintf writes; resize then drops it.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(length));
    stream.WriteBytes(text);
  }
  va_end(args);
}

bool CheckTiffHeader(TStream& stream, TEndianness& endianness, bool move_past) {
  const int64_t start = stream.Position();
  uint8_t b[4];
  const bool complete = stream.Read(b, 4) == 4;
  bool valid = false;
  // Only the two marker bytes and the magic word are checked; a read shorter than 4 bytes fails.
  if (complete && ((b[0] == 'I' && b[1] == 'I') || (b[0] == 'M' && b[1] == 'M'))) {
    // Read little-endian: "II" followed by 2A 00 gives 42, "MM" followed by 00 2A gives 0x2A00.
    const uint16_t magic = LoadWord(b + 2, TEndianness::SmallEndian);
    if (magic == 42) {
      endianness = TEndianness::SmallEndian;
      valid = true;
    } else if (magic == 0x2A00) {
      endianness = TEndianness::BigEndian;
      valid = true;
    }
  }
  // The start is restored on failure, and on success unless move_past is set.
  if (!valid || !move_past) stream.SetPosition(start);
  return valid;
}

// ---- Persist helpers ----

void TBytesPersist::LoadFromStream(TStream& stream) {
  // Takes every byte from the position to the end, a length ReadBytes can always deliver.
  bytes_ = stream.ReadBytes(stream.Remaining());
}

void TPersistAdapter::LoadFromStream(TStream& stream) {
  std::string bytes = stream.ReadBytes(stream.Remaining());
  // Without a load function the bytes are still consumed.
  if (load_) load_(std::move(bytes));
}

void TPersistAdapter::SaveToStream(TStream& stream) {
  // Without a save function nothing is written.
  if (save_) stream.WriteBytes(save_());
}

std::string SaveToBytes(IStreamPersist& object) {
  TMemoryStream stream;
  object.SaveToStream(stream);
  // TakeBytes moves the bytes out of the stream instead of copying them.
  return stream.TakeBytes();
}

}  // namespace exif
