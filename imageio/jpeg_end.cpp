/*
 * Checks whether JPEG data reaches its end-of-image marker without decoding it. ByteReader pulls
 * the data in 64 KB blocks from the caller's read function. CheckJpegEnd first requires the
 * start-of-image marker. It then walks the markers: standalone ones are skipped, and segments
 * carrying a length are skipped by that length. After a start-of-scan segment it scans the
 * entropy-coded bytes until a real marker turns up, and goes on from that marker. CheckJpegFileEnd
 * runs the same walk over a file descriptor and reports a read error as Truncated.
 */
#include "imageio/jpeg_end.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "common/input_file.h"

namespace imageio {

namespace {

class ByteReader {
 public:
  ByteReader(TJpegReadFunction read, void* context) : read_(read), context_(context) {}

  // False at the end of the data.
  bool Next(uint8_t& byte) {
    if (pos_ == end_ && !Fill()) return false;
    byte = buffer_[pos_++];
    return true;
  }

  bool Skip(size_t count) {
    while (count > 0) {
      if (pos_ == end_ && !Fill()) return false;
      const size_t part = std::min(count, end_ - pos_);
      pos_ += part;
      count -= part;
    }
    return true;
  }

 private:
  bool Fill() {
    pos_ = 0;
    end_ = read_(context_, buffer_, sizeof buffer_);
    // A read function that claims more bytes than the buffer holds counts as the end of the data,
    // so pos_ never runs past buffer_.
    if (end_ > sizeof buffer_) end_ = 0;
    return end_ > 0;
  }

  TJpegReadFunction read_;
  void* context_;
  uint8_t buffer_[1 << 16];
  size_t pos_ = 0;
  size_t end_ = 0;
};

constexpr uint8_t kSOI = 0xD8, kEOI = 0xD9, kSOS = 0xDA, kTEM = 0x01;

bool IsRestart(uint8_t marker) {
  return marker >= 0xD0 && marker <= 0xD7;
}

}  // namespace

TJpegEnd CheckJpegEnd(TJpegReadFunction read, void* context) {
  // The reader holds its 64 KB buffer inline, so it goes on the heap rather than the stack.
  auto reader = std::make_unique<ByteReader>(read, context);
  uint8_t a = 0, b = 0;
  if (!reader->Next(a) || !reader->Next(b) || a != 0xFF || b != kSOI) return TJpegEnd::NotJpeg;
  // The marker found inside entropy-coded data, if any, to go on from.
  int pending = -1;
  for (;;) {
    uint8_t marker = 0;
    if (pending >= 0) {
      marker = static_cast<uint8_t>(pending);
      pending = -1;
    } else {
      uint8_t byte = 0;
      // Anything between segments is tolerated, as decoders do; fill bytes precede a marker.
      do {
        if (!reader->Next(byte)) return TJpegEnd::Truncated;
      } while (byte != 0xFF);
      do {
        if (!reader->Next(marker)) return TJpegEnd::Truncated;
      } while (marker == 0xFF);
      // 0xFF 0x00 outside a scan is no marker, so the search starts over.
      if (marker == 0x00) continue;
    }
    if (marker == kEOI) return TJpegEnd::Complete;
    if (marker == kSOI || marker == kTEM || IsRestart(marker)) continue;
    uint8_t high = 0, low = 0;
    if (!reader->Next(high) || !reader->Next(low)) return TJpegEnd::Truncated;
    // The length counts its own two bytes: 0x00 0x10 gives 16, so 14 bytes are skipped. A length
    // below 2 cannot be valid and ends as Truncated.
    const size_t length = static_cast<size_t>(high) << 8 | low;
    if (length < 2 || !reader->Skip(length - 2)) return TJpegEnd::Truncated;
    if (marker != kSOS) continue;
    // Entropy-coded data: 0xFF is followed by 0x00 (a stuffed byte), a restart marker or fill,
    // and anything else is the next marker.
    for (;;) {
      uint8_t byte = 0;
      if (!reader->Next(byte)) return TJpegEnd::Truncated;
      if (byte != 0xFF) continue;
      uint8_t next = 0;
      do {
        if (!reader->Next(next)) return TJpegEnd::Truncated;
      } while (next == 0xFF);
      if (next == 0x00 || IsRestart(next)) continue;
      // The marker bytes are already consumed, so the outer loop takes this marker instead of
      // searching again.
      pending = next;
      break;
    }
  }
}

TJpegEnd CheckJpegFileEnd(const std::string& file_name) {
  const common::InputFile input = common::OpenInputFile(file_name);
  if (!input.ok()) return TJpegEnd::Truncated;
  struct Reader {
    int fd;
    bool failed = false;
  } reader{input.fd.get()};
  const TJpegEnd end = CheckJpegEnd(
      [](void* context, uint8_t* buffer, size_t size) -> size_t {
        auto* r = static_cast<Reader*>(context);
        for (;;) {
          const ssize_t n = ::read(r->fd, buffer, size);
          if (n >= 0) return static_cast<size_t>(n);
          // A read interrupted by a signal is retried. Any other error ends the data and sets
          // failed.
          if (errno == EINTR) continue;
          r->failed = true;
          return 0;
        }
      },
      &reader);
  return reader.failed ? TJpegEnd::Truncated : end;
}

}  // namespace imageio
