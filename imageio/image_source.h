// What FreeImage reads when it decodes: a file or memory block behind FreeImage's stream
// callbacks, with a few header bytes overlaid so that FreeImage skips metadata it would otherwise
// parse (its Exif, IPTC and ICC readers crash on damaged input, and we never use their results),
// plus header sniffing for formats whose plugin cannot report a size without decoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/input_file.h"
#include "imageio/freeimage_api.h"

namespace imageio::detail {

// Bytes of a file or of a caller's memory block, read by offset. File reads go through a small
// window so that FreeImage's many short reads cost few system calls.
class ByteSource {
 public:
  // Null (with `error` set) when the file cannot be opened or is not a regular file
  // (common::OpenInputFile).
  static std::unique_ptr<ByteSource> OpenFile(const std::string& path, std::string& error);
  // Takes over a file already opened.
  static std::unique_ptr<ByteSource> FromInput(common::InputFile input);
  static std::unique_ptr<ByteSource> FromMemory(const void* data, size_t size);

  ~ByteSource();
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;

  uint64_t size() const { return size_; }

  // Copies up to `count` bytes from `offset`; fewer at the end (or after a read error).
  size_t ReadAt(uint64_t offset, void* buffer, size_t count);

  // Reads exactly `count` bytes or returns false.
  bool ReadExact(uint64_t offset, void* buffer, size_t count) {
    return ReadAt(offset, buffer, count) == count;
  }

 private:
  ByteSource() = default;

  common::UniqueFd fd_;
  const uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
  std::unique_ptr<uint8_t[]> window_;
  uint64_t window_start_ = 0;
  size_t window_size_ = 0;
};

// Thrown out of a stream callback when the decoder is plainly stuck and feeding it zeros did not
// get it out. It unwinds through FreeImage, which itself unwinds through libjpeg and libpng the
// same way; whatever that decode had allocated is lost.
struct RunawayDecoder {};

// A read-only FreeImage stream over a ByteSource with single bytes replaced. Counts the calls a
// decode makes. Some FreeImage readers ignore the end of a file cut short and keep asking for
// bytes; once the calls at the end could not come from a sound reader, the stream "runs dry": it
// answers every read past the end with zeros (or the format's SetDryFill()), so the reader finishes
// its rows and returns what it allocated, and RanDry() tells the caller to throw the picture away.
// A reader that still does not finish, or makes more calls than reading the data a few times over,
// gets RunawayDecoder.
class PatchedStream {
 public:
  explicit PatchedStream(ByteSource& source) : source_(source) {}

  // Overlays `value` at `offset`. Call before reading; later patches at the same offset win.
  void AddPatch(uint64_t offset, uint8_t value) { patches_.emplace_back(offset, value); }
  size_t PatchCount() const { return patches_.size(); }

  // Makes the stream ready for a (new) decode from its start, with a fresh call budget.
  void Rewind();

  // True when the decode since the last Rewind() was fed zeros past the end of the data.
  bool RanDry() const { return dry_; }

  // What a dry stream repeats instead of zeros, for readers that skip zeros while they look for
  // something (a text format's next number). Must outlive the stream; not empty.
  void SetDryFill(std::string_view pattern) { dry_fill_ = pattern; }

  fi::FreeImageIO* io() { return &io_; }
  fi::fi_handle handle() { return this; }

 private:
  static unsigned Read(void* buffer, unsigned size, unsigned count, fi::fi_handle handle);
  static unsigned Write(void* buffer, unsigned size, unsigned count, fi::fi_handle handle);
  static int Seek(fi::fi_handle handle, long offset, int origin);
  static long Tell(fi::fi_handle handle);
  void Count(bool at_end);

  ByteSource& source_;
  uint64_t position_ = 0;
  uint64_t calls_ = 0;
  uint64_t calls_at_end_ = 0;
  bool dry_ = false;
  uint64_t dry_calls_ = 0;
  uint64_t dry_bytes_ = 0;
  std::string_view dry_fill_{"", 1};
  std::vector<std::pair<uint64_t, uint8_t>> patches_;  // sorted by Rewind()
  fi::FreeImageIO io_{&Read, &Write, &Seek, &Tell};
};

// Adds the patches that hide metadata and thumbnails from FreeImage for a picture of format
// `fif`. False when the picture must not be handed to FreeImage at all, because it would drive one
// of FreeImage's readers out of bounds (or has more metadata segments than any real file);
// `error` then says why.
bool PrepareStream(int fif, ByteSource& source, PatchedStream& stream, std::string& error);

// Width and height from the header of a format whose FreeImage plugin cannot load headers only.
// False when the header cannot be read (the caller then refuses the picture).
bool SniffSize(int fif, ByteSource& source, uint64_t& width, uint64_t& height);

}  // namespace imageio::detail
