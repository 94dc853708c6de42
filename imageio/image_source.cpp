#include "imageio/image_source.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace imageio::detail {

namespace {

constexpr size_t kWindowSize = 64 * 1024;

// FreeImage format numbers handled here.
enum : int {
  kJPEG = 2,
  kKOALA = 4,
  kIFF = 5,
  kMNG = 6,
  kPBM = 7,
  kPBMRAW = 8,
  kPCX = 10,
  kPGM = 11,
  kPGMRAW = 12,
  kPPM = 13,
  kPPMRAW = 14,
  kTARGA = 17,
  kTIFF = 18,
  kWBMP = 19,
  kPSD = 20,
  kXBM = 22,
  kDDS = 24,
  kGIF = 25,
  kSGI = 28,
  kJ2K = 30,
  kJP2 = 31,
  kPICT = 33,
};

uint16_t Be16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
uint32_t Be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
uint64_t Be64(const uint8_t* p) {
  return uint64_t{Be32(p)} << 32 | Be32(p + 4);
}
uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[1] << 8 | p[0]);
}
uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}
uint64_t Le64(const uint8_t* p) {
  return uint64_t{Le32(p + 4)} << 32 | Le32(p);
}

// ---- JPEG: rename the segments FreeImage interprets to APP15, which it ignores ----

// APP1 (Exif, with its thumbnail decoded by a nested load; XMP), APP2 (ICC), APP13 (IPTC), and
// APP0 JFXX (another nested thumbnail decode). Renaming keeps every length, so libjpeg sees the
// same structure and the same pixels; JFIF APP0 and Adobe APP14, which libjpeg itself reads to
// choose the colour transform, stay as they are.
constexpr uint8_t kHiddenMarker = 0xEF;
constexpr size_t kMaxHiddenSegments = 4096;

// How libjpeg 2.1, as FreeImage drives it, moves on from a marker. The walk must find exactly
// the segments libjpeg reads, or a segment it did not rename reaches FreeImage's Exif reader.
enum class JpegMarkerStep {
  // No length: parameterless, or refused by libjpeg (an unknown marker, an unsupported frame
  // type), which FreeImage's error handler lets it read past.
  kBare,
  kLength,       // a length; a bogus one (below 2) is read past
  kLengthFatal,  // a length; a bogus one ends the load
};

JpegMarkerStep StepOver(uint8_t marker) {
  if (marker >= 0xE0 && marker <= 0xEF) return JpegMarkerStep::kLength;  // APPn
  switch (marker) {
    case 0xFE:  // COM
    case 0xDC:  // DNL
      return JpegMarkerStep::kLength;
    case 0xC0:  // baseline, extended, progressive, arithmetic frames
    case 0xC1:
    case 0xC2:
    case 0xC9:
    case 0xCA:
    case 0xC4:  // DHT
    case 0xCC:  // DAC
    case 0xDB:  // DQT
    case 0xDD:  // DRI
      return JpegMarkerStep::kLengthFatal;
    default:  // RSTn, TEM, SOI, lossless and hierarchical frames, JPG, reserved
      return JpegMarkerStep::kBare;
  }
}

bool HideJpegMetadata(ByteSource& source, PatchedStream& stream, std::string& error) {
  uint8_t soi[2];
  if (!source.ReadExact(0, soi, 2) || soi[0] != 0xFF || soi[1] != 0xD8) return true;
  const uint64_t size = source.size();
  uint64_t pos = 2;
  size_t hidden = 0;
  while (pos < size) {
    uint8_t byte = 0;
    if (!source.ReadExact(pos, &byte, 1)) break;
    if (byte != 0xFF) {  // libjpeg skips stray bytes between segments, so do we
      ++pos;
      continue;
    }
    uint64_t marker_pos = pos + 1;
    uint8_t marker = 0xFF;
    while (marker == 0xFF) {
      if (!source.ReadExact(marker_pos, &marker, 1)) return true;
      if (marker == 0xFF) ++marker_pos;
    }
    if (marker == 0x00) {
      pos = marker_pos + 1;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) break;  // scan data or end: the header is over
    const JpegMarkerStep step = StepOver(marker);
    if (step == JpegMarkerStep::kBare) {
      pos = marker_pos + 1;
      continue;
    }
    uint8_t length_bytes[2];
    if (!source.ReadExact(marker_pos + 1, length_bytes, 2)) break;
    const uint16_t length = Be16(length_bytes);
    if (length < 2) {
      if (step == JpegMarkerStep::kLengthFatal) break;
      pos = marker_pos + 3;  // libjpeg reads on after the bogus length
      continue;
    }
    bool hide = marker == 0xE1 || marker == 0xE2 || marker == 0xED;
    if (marker == 0xE0) {
      uint8_t id[5];
      hide =
          length >= 7 && source.ReadExact(marker_pos + 3, id, 5) && std::memcmp(id, "JFXX", 5) == 0;
    }
    if (hide) {
      if (++hidden > kMaxHiddenSegments) {
        error = "too many metadata segments";
        return false;
      }
      stream.AddPatch(marker_pos, kHiddenMarker);
    }
    pos = marker_pos + 1 + length;
  }
  return true;
}

// ---- TIFF: renumber the first directory's metadata tags to private, unknown ones ----

// FreeImage (with libtiff 4.5) overruns the IPTC tag's buffer, and keeps the ICC profile's data
// pointer while it reads the Exif directory, which frees it. Unknown tags are only kept as
// opaque values, and the pixels never depend on any of these.
constexpr uint16_t kHiddenTiffTags[] = {33723, 34665, 34675, 34853, 40965};
constexpr uint16_t kFirstPrivateTag = 65000;

bool HideTiffMetadata(ByteSource& source, PatchedStream& stream) {
  uint8_t header[16];
  if (!source.ReadExact(0, header, 8)) return true;
  const bool little = header[0] == 'I' && header[1] == 'I';
  const bool big_endian = header[0] == 'M' && header[1] == 'M';
  if (!little && !big_endian) return true;
  auto rd16 = [&](const uint8_t* p) { return little ? Le16(p) : Be16(p); };
  auto rd32 = [&](const uint8_t* p) { return little ? Le32(p) : Be32(p); };
  auto rd64 = [&](const uint8_t* p) { return little ? Le64(p) : Be64(p); };

  const uint16_t version = rd16(header + 2);
  const bool big_tiff = version == 43;
  if (version != 42 && !big_tiff) return true;
  uint64_t ifd = 0;
  uint64_t count = 0;
  size_t entry_size = 12;
  uint64_t first_entry = 0;
  if (!big_tiff) {
    ifd = rd32(header + 4);
    uint8_t n[2];
    if (!source.ReadExact(ifd, n, 2)) return true;
    count = rd16(n);
    first_entry = ifd + 2;
  } else {
    if (!source.ReadExact(0, header, 16) || rd16(header + 4) != 8) return true;
    ifd = rd64(header + 8);
    uint8_t n[8];
    if (ifd > UINT64_MAX - 8 || !source.ReadExact(ifd, n, 8)) return true;
    count = rd64(n);
    if (count > 65535) return true;  // libtiff refuses such a directory
    entry_size = 20;
    first_entry = ifd + 8;
  }
  uint16_t next_tag = kFirstPrivateTag;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t entry = first_entry + i * entry_size;
    uint8_t tag_bytes[2];
    if (!source.ReadExact(entry, tag_bytes, 2)) break;
    const uint16_t tag = rd16(tag_bytes);
    if (std::find(std::begin(kHiddenTiffTags), std::end(kHiddenTiffTags), tag) ==
        std::end(kHiddenTiffTags))
      continue;
    const uint16_t replacement = next_tag++;
    const uint8_t high = static_cast<uint8_t>(replacement >> 8);
    const uint8_t low = static_cast<uint8_t>(replacement & 0xFF);
    stream.AddPatch(entry, little ? low : high);
    stream.AddPatch(entry + 1, little ? high : low);
  }
  return true;
}

// ---- TGA ----

// FreeImage copies a TGA 2.0 postage stamp without checking its size against the data, so the
// footer that announces it is hidden. Its run-length reader sizes a read cache as the bytes after
// the header divided by the rows; when that is less than one pixel it reads out of bounds or
// (below one byte) frees the picture and goes on using it.
bool PrepareTarga(ByteSource& source, PatchedStream& stream, std::string& error) {
  uint8_t header[18];
  if (!source.ReadExact(0, header, 18)) return true;  // FreeImage fails on its own
  const uint64_t size = source.size();
  static const char kSignature[] = "TRUEVISION-XFILE.";  // with its NUL: 18 bytes
  uint8_t footer[18];
  if (size >= 18 && source.ReadExact(size - 18, footer, 18) &&
      std::memcmp(footer, kSignature, 18) == 0)
    stream.AddPatch(size - 18, 't');

  const uint8_t image_type = header[2];
  if (image_type < 9 || image_type > 11) return true;  // not run-length encoded
  const uint64_t map_entries = Le16(header + 5);
  const uint64_t map_bits = header[7];
  const uint64_t data_start =
      18 + uint64_t{header[0]} + (header[1] != 0 ? map_entries * ((map_bits + 7) / 8) : 0);
  const uint64_t height = Le16(header + 14);
  const uint64_t pixel_bytes = std::max<uint64_t>(1, (header[16] + 7) / 8);
  if (height == 0) return true;
  if (data_start >= size || (size - data_start) / height < pixel_bytes) {
    error = "damaged TGA: less than one pixel of data per row";
    return false;
  }
  // Packets cut short keep the reader asking for bytes at the end (see "text-like formats" below).
  const uint64_t pixels = uint64_t{Le16(header + 12)} * height;
  uint64_t at = data_start;
  uint64_t done = 0;
  while (done < pixels) {
    uint8_t packet = 0;
    if (!source.ReadExact(at, &packet, 1)) break;
    const uint64_t count = (packet & 0x7F) + 1u;
    at += 1 + (packet & 0x80 ? pixel_bytes : count * pixel_bytes);
    if (at > size) break;
    done += count;
  }
  if (done < pixels) {
    error = "damaged TGA: the pixel data is cut short";
    return false;
  }
  return true;
}

// ---- text-like formats FreeImage reads past their end ----

// FreeImage's PNM and XBM readers keep asking for bytes at the end of data that is cut short, and
// the stuck-decoder guard then has to throw through them, which loses the picture they have
// allocated. A file that does not hold the data its header announces is refused first.

// Reads bytes in order through the source's window.
class ByteCursor {
 public:
  explicit ByteCursor(ByteSource& source) : source_(source) {}
  // Offset of the next byte.
  uint64_t Position() const { return pos_ - (end_ - at_); }
  bool Next(uint8_t& byte) {
    if (at_ == end_) {
      end_ = source_.ReadAt(pos_, buffer_, sizeof buffer_);
      at_ = 0;
      if (end_ == 0) return false;
      pos_ += end_;
    }
    byte = buffer_[at_++];
    return true;
  }

 private:
  ByteSource& source_;
  uint8_t buffer_[4096];
  uint64_t pos_ = 0;
  size_t at_ = 0;
  size_t end_ = 0;
};

bool IsDigit(uint8_t c) {
  return c >= '0' && c <= '9';
}
bool IsSpace(uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The next number of a PNM header, after white space and comments; the byte that ends it is
// consumed, as FreeImage does. False at the end of the data or on anything else.
bool PnmNumber(ByteCursor& cursor, uint64_t& value) {
  uint8_t c = 0;
  for (;;) {
    if (!cursor.Next(c)) return false;
    if (c == '#') {
      while (c != '\n' && c != '\r')
        if (!cursor.Next(c)) return false;
      continue;
    }
    if (IsDigit(c)) break;
    if (!IsSpace(c)) return false;
  }
  value = 0;
  while (IsDigit(c)) {
    if (value > (uint64_t{1} << 32)) return false;
    value = value * 10 + (c - '0');
    if (!cursor.Next(c)) return true;
  }
  return true;
}

bool PreparePnm(ByteSource& source, std::string& error) {
  ByteCursor cursor(source);
  uint8_t magic[2] = {0, 0};
  if (!cursor.Next(magic[0]) || !cursor.Next(magic[1]) || magic[0] != 'P' || magic[1] < '1' ||
      magic[1] > '6')
    return true;  // FreeImage fails on its own
  const int kind = magic[1] - '0';
  const bool bitmap = kind == 1 || kind == 4;
  uint64_t width = 0;
  uint64_t height = 0;
  uint64_t max_value = 1;
  if (!PnmNumber(cursor, width) || !PnmNumber(cursor, height) ||
      (!bitmap && !PnmNumber(cursor, max_value))) {
    error = "damaged PNM: the header is cut short or not numbers";
    return false;
  }
  if (width == 0 || height == 0) return true;
  const uint64_t channels = kind == 3 || kind == 6 ? 3 : 1;
  if (kind >= 4) {  // binary: bytes after the header
    const uint64_t row_bytes = kind == 4 ? (width + 7) / 8 : width * (max_value > 255 ? 2 : 1);
    uint64_t needed = 0;
    if (__builtin_mul_overflow(row_bytes, height * channels, &needed) ||
        source.size() - cursor.Position() < needed) {
      error = "damaged PNM: the pixel data is cut short";
      return false;
    }
    return true;
  }
  // Text: numbers, a plain bitmap's too (FreeImage reads "0110" as one).
  uint64_t needed = 0;
  if (__builtin_mul_overflow(width, height * channels, &needed)) needed = UINT64_MAX;
  uint64_t found = 0;
  bool in_number = false;
  uint8_t c = 0;
  while (found < needed && cursor.Next(c)) {
    if (c == '#') {
      while (c != '\n' && c != '\r' && cursor.Next(c)) {
      }
      in_number = false;
      continue;
    }
    const bool digit = IsDigit(c);
    if (digit && !in_number) ++found;
    in_number = digit;
  }
  if (found >= needed) return true;
  error = "damaged PNM: the pixel data is cut short";
  return false;
}

bool SniffXbm(ByteSource& source, uint64_t& width, uint64_t& height);

// An XBM's values after the opening brace: whole words of "0x" and hex digits, each followed by
// a delimiter.
bool PrepareXbm(ByteSource& source, std::string& error) {
  uint64_t width = 0;
  uint64_t height = 0;
  if (!SniffXbm(source, width, height) || width == 0 || height == 0) return true;
  uint64_t needed = 0;
  if (__builtin_mul_overflow((width + 7) / 8, height, &needed)) needed = UINT64_MAX;
  ByteCursor cursor(source);
  uint8_t c = 0;
  while (cursor.Next(c) && c != '{') {
  }
  enum { kBetween, kZero, kPrefix, kDigits, kOtherWord } state = kBetween;
  uint64_t found = 0;
  while (found < needed && cursor.Next(c)) {
    const bool hex = IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    const bool word = hex || c == '_' || (c >= 'g' && c <= 'z') || (c >= 'G' && c <= 'Z');
    switch (state) {
      case kBetween:
        state = c == '0' ? kZero : word ? kOtherWord : kBetween;
        break;
      case kZero:
        state = c == 'x' || c == 'X' ? kPrefix : word ? kOtherWord : kBetween;
        break;
      case kPrefix:
      case kDigits:
        if (hex) {
          state = kDigits;
        } else if (word) {
          state = kOtherWord;
        } else {
          if (state == kDigits) ++found;
          state = kBetween;
        }
        break;
      case kOtherWord:
        state = word ? kOtherWord : kBetween;
        break;
    }
  }
  if (found >= needed) return true;
  error = "damaged XBM: the pixel data is cut short";
  return false;
}

// ---- PCX ----

// FreeImage's PCX reader takes every row's bytes-per-line for each plane from the header, whatever
// the width, and keeps reading past the end of the data for them: a 145-byte file asked for
// almost 3 GB. A file whose data cannot hold what its header announces is refused. Run-length
// data gives at most 63 bytes per two; the walk counts the 256-colour palette at the end as data,
// so it may pass a file a little short, which the stream then feeds zeros.
bool PreparePcx(ByteSource& source, std::string& error) {
  uint8_t header[128];
  if (!source.ReadExact(0, header, sizeof header)) return true;  // FreeImage fails on its own
  const uint16_t ymin = Le16(header + 6);
  const uint16_t ymax = Le16(header + 10);
  if (ymax < ymin) return true;
  const uint64_t needed = uint64_t{ymax - ymin + 1u} * header[65] * Le16(header + 66);
  const uint64_t data = source.size() - sizeof header;
  uint64_t found = 0;
  if (header[2] != 1) {
    found = data;
  } else {
    ByteCursor cursor(source);
    uint8_t c = 0;
    for (size_t i = 0; i < sizeof header; ++i)
      cursor.Next(c);
    while (found < needed && cursor.Next(c)) {
      uint8_t value = 0;
      if ((c & 0xC0) != 0xC0)
        ++found;
      else if (cursor.Next(value))
        found += c & 0x3F;
    }
  }
  if (found < needed) {
    error = "damaged PCX: the pixel data is cut short";
    return false;
  }
  return true;
}

// ---- PSD ----

// FreeImage's PackBits reader for PSD rows computes copy sizes that go negative or past its row
// buffer when a row's data does not decode to exactly one row (found by fuzzing). Rows as
// Photoshop writes them always do, so anything else is refused: every row's packets must lie
// within its byte count and fill exactly the row.
bool CheckPsdRunLengths(ByteSource& source, uint64_t table_at, bool big, uint64_t width,
                        uint64_t height, uint64_t channels, uint64_t depth) {
  const uint64_t row_bytes = depth == 1 ? (width + 7) / 8 : width * (depth / 8);
  const uint64_t rows = channels * height;
  const size_t entry = big ? 4 : 2;
  if (rows == 0 || rows > source.size() / entry) return false;
  uint64_t data = table_at + rows * entry;
  std::vector<uint8_t> counts;
  std::vector<uint8_t> row;
  constexpr uint64_t kTableChunk = 8192;
  for (uint64_t r = 0; r < rows; ++r) {
    if (r % kTableChunk == 0) {
      const uint64_t n = std::min(kTableChunk, rows - r) * entry;
      counts.resize(static_cast<size_t>(n));
      if (!source.ReadExact(table_at + r * entry, counts.data(), counts.size())) return false;
    }
    const uint8_t* c = counts.data() + (r % kTableChunk) * entry;
    const uint64_t count = big ? Be32(c) : Be16(c);
    if (count > source.size() - std::min(source.size(), data)) return false;
    row.resize(static_cast<size_t>(count));
    if (!source.ReadExact(data, row.data(), row.size())) return false;
    uint64_t produced = 0;
    for (size_t i = 0; i < row.size();) {
      const uint8_t n = row[i++];
      if (n < 128) {
        if (i + n + 1 > row.size()) return false;
        i += n + 1;
        produced += n + 1;
      } else if (n > 128) {
        if (i + 1 > row.size()) return false;
        ++i;
        produced += 257 - n;
      }
    }
    if (produced != row_bytes) return false;
    data += count;
  }
  return true;
}

// FreeImage decodes a PSD's JPEG thumbnail (resources 1033 and 1036) with a nested JPEG load
// straight from the file, past everything PrepareStream does for JPEG files; a damaged Exif
// block in that thumbnail crashes it. Renumbering the resources to 1024 (layer state, which
// FreeImage skips) hides them. FreeImage reads resource headers at any even offset of the
// section when its records disagree with their sizes, so every such place is checked.
//
// Its pixel reader also trusts the header: a depth other than the four that exist makes it copy
// rows longer than the ones it allocated, so such headers are refused.
bool PreparePsd(ByteSource& source, PatchedStream& stream, std::string& error) {
  uint8_t header[30];
  if (!source.ReadExact(0, header, 30) || std::memcmp(header, "8BPS", 4) != 0) return true;
  const uint16_t version = Be16(header + 4);
  const uint16_t channels = Be16(header + 12);
  const uint16_t depth = Be16(header + 22);
  const uint16_t mode = Be16(header + 24);
  const bool known_mode = mode <= 4 || (mode >= 7 && mode <= 9);
  const bool known_depth = depth == 8 || depth == 16 || depth == 32 || (depth == 1 && mode == 0);
  // Photoshop's limits. FreeImage sizes a row buffer from the width before anything else, even
  // when asked for the header only (4 GB for a width of 2^32 - 252, found by fuzzing).
  const uint32_t max_side = version == 2 ? 300000 : 30000;
  const uint32_t height = Be32(header + 14);
  const uint32_t width = Be32(header + 18);
  if ((version != 1 && version != 2) || channels < 1 || channels > 56 || !known_mode ||
      !known_depth || height < 1 || height > max_side || width < 1 || width > max_side) {
    error = "damaged PSD header";
    return false;
  }
  // FreeImage reads on past the end of a section that claims more than the file holds, and then
  // works with bytes it never read.
  const uint64_t size = source.size();
  const bool big = version == 2;
  uint8_t length_bytes[8];
  const uint64_t color_data = Be32(header + 26);
  const uint64_t lengths_at = 30 + color_data;
  const bool sections_fit = [&] {
    if (lengths_at + 4 > size || !source.ReadExact(lengths_at, length_bytes, 4)) return false;
    return true;
  }();
  const uint64_t start = lengths_at + 4;
  const uint64_t resources_end = sections_fit ? start + Be32(length_bytes) : 0;
  uint64_t compression_at = 0;
  if (sections_fit && resources_end + (big ? 8 : 4) <= size &&
      source.ReadExact(resources_end, length_bytes, big ? 8 : 4)) {
    const uint64_t layers = big ? Be64(length_bytes) : Be32(length_bytes);
    if (layers <= size) compression_at = resources_end + (big ? 8 : 4) + layers;
  }
  uint8_t compression[2];
  if (compression_at == 0 || compression_at + 2 > size ||
      !source.ReadExact(compression_at, compression, 2)) {
    error = "damaged PSD: its sections run past the end of the file";
    return false;
  }

  uint8_t window[4096 + 6];
  for (uint64_t block = start; block + 6 <= resources_end; block += 4096) {
    const size_t n = source.ReadAt(
        block, window, static_cast<size_t>(std::min<uint64_t>(4096 + 6, resources_end - block)));
    for (size_t i = 0; i + 6 <= n && i < 4096; i += 2) {
      if (std::memcmp(window + i, "8BIM", 4) != 0 || window[i + 4] != 0x04) continue;
      if (window[i + 5] == 0x09 || window[i + 5] == 0x0C) stream.AddPatch(block + i + 5, 0x00);
    }
  }

  if (Be16(compression) == 1 &&
      !CheckPsdRunLengths(source, compression_at + 2, big, width, height, channels, depth)) {
    error = "damaged PSD: run-length rows do not match the picture";
    return false;
  }
  return true;
}

// ---- header sniffing ----

bool SniffGif(ByteSource& source, uint64_t& width, uint64_t& height) {
  uint8_t header[13];
  if (!source.ReadExact(0, header, 13) || std::memcmp(header, "GIF", 3) != 0) return false;
  width = Le16(header + 6);
  height = Le16(header + 8);
  uint64_t pos = 13;
  if (header[10] & 0x80) pos += 3u << ((header[10] & 7) + 1);
  // FreeImage allocates the first frame; take the larger of it and the logical screen.
  for (;;) {
    uint8_t kind = 0;
    if (!source.ReadExact(pos, &kind, 1)) return true;
    if (kind == 0x2C) {
      uint8_t descriptor[9];
      if (!source.ReadExact(pos + 1, descriptor, 9)) return true;
      const uint64_t w = Le16(descriptor + 4);
      const uint64_t h = Le16(descriptor + 6);
      if (w * h > width * height) {
        width = w;
        height = h;
      }
      return true;
    }
    if (kind != 0x21) return true;
    pos += 2;  // introducer and label, then sub-blocks up to an empty one
    for (;;) {
      uint8_t length = 0;
      if (!source.ReadExact(pos, &length, 1)) return true;
      pos += 1 + length;
      if (length == 0) break;
    }
  }
}

bool ReadMultiByte(ByteSource& source, uint64_t& pos, uint64_t& value) {
  value = 0;
  for (int i = 0; i < 5; ++i) {  // 35 bits: far beyond any real size
    uint8_t byte = 0;
    if (!source.ReadExact(pos++, &byte, 1)) return false;
    value = (value << 7) | (byte & 0x7F);
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

bool SniffWbmp(ByteSource& source, uint64_t& width, uint64_t& height) {
  uint64_t pos = 0;
  uint64_t type = 0;
  if (!ReadMultiByte(source, pos, type) || type != 0) return false;
  uint8_t fixed = 0;
  if (!source.ReadExact(pos++, &fixed, 1)) return false;
  if (fixed & 0x80) return false;  // extension headers: never seen in real files
  return ReadMultiByte(source, pos, width) && ReadMultiByte(source, pos, height);
}

bool SniffSgi(ByteSource& source, uint64_t& width, uint64_t& height) {
  uint8_t header[12];
  if (!source.ReadExact(0, header, 12) || Be16(header) != 474) return false;
  width = Be16(header + 6);
  height = Be16(header + 8);
  return true;
}

bool SniffDds(ByteSource& source, uint64_t& width, uint64_t& height) {
  uint8_t header[20];
  if (!source.ReadExact(0, header, 20) || std::memcmp(header, "DDS ", 4) != 0) return false;
  height = Le32(header + 12);
  width = Le32(header + 16);
  return true;
}

bool SniffIff(ByteSource& source, uint64_t& width, uint64_t& height) {
  uint8_t header[12];
  if (!source.ReadExact(0, header, 12) || std::memcmp(header, "FORM", 4) != 0) return false;
  uint64_t pos = 12;
  for (int i = 0; i < 100000; ++i) {
    uint8_t chunk[12];
    if (!source.ReadExact(pos, chunk, 12)) return false;
    const uint32_t length = Be32(chunk + 4);
    if (std::memcmp(chunk, "BMHD", 4) == 0) {
      width = Be16(chunk + 8);
      height = Be16(chunk + 10);
      return true;
    }
    if (std::memcmp(chunk, "BODY", 4) == 0) return false;
    pos += 8 + uint64_t{length} + (length & 1);
  }
  return false;
}

bool SniffMng(ByteSource& source, uint64_t& width, uint64_t& height) {
  static const uint8_t kSignature[8] = {0x8A, 'M', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  uint8_t signature[8];
  if (!source.ReadExact(0, signature, 8) || std::memcmp(signature, kSignature, 8) != 0)
    return false;
  // The first embedded PNG or JNG is decoded at its own size; the frame size may differ.
  // FreeImage allocates every chunk's claimed length before reading it, so a chunk that
  // reaches past the end of the file is refused too.
  const uint64_t size = source.size();
  uint64_t pos = 8;
  bool found = false;
  bool first_image_read = false;
  width = height = 0;
  for (int i = 0; i < 1'000'000 && pos < size; ++i) {
    uint8_t chunk[8];
    if (!source.ReadExact(pos, chunk, 8)) return false;
    const uint64_t length = Be32(chunk);
    if (length + 12 > size - pos) return false;
    const bool header = std::memcmp(chunk + 4, "MHDR", 4) == 0 ||
                        std::memcmp(chunk + 4, "IHDR", 4) == 0 ||
                        std::memcmp(chunk + 4, "JHDR", 4) == 0;
    uint8_t dims[8];
    if (header && !first_image_read && length >= 8 && source.ReadExact(pos + 8, dims, 8)) {
      const uint64_t w = Be32(dims);
      const uint64_t h = Be32(dims + 4);
      if (!found || w * h > width * height) {
        width = w;
        height = h;
      }
      found = true;
    }
    if (std::memcmp(chunk + 4, "IEND", 4) == 0) first_image_read = true;
    if (std::memcmp(chunk + 4, "MEND", 4) == 0) break;
    pos += 12 + length;
  }
  return found;
}

bool SniffCodestream(ByteSource& source, uint64_t pos, uint64_t& width, uint64_t& height) {
  uint8_t siz[24];
  if (!source.ReadExact(pos, siz, 24) || Be16(siz) != 0xFF4F || Be16(siz + 2) != 0xFF51)
    return false;
  const uint32_t x = Be32(siz + 8);
  const uint32_t y = Be32(siz + 12);
  const uint32_t x0 = Be32(siz + 16);
  const uint32_t y0 = Be32(siz + 20);
  if (x0 > x || y0 > y) return false;
  width = x - x0;
  height = y - y0;
  return true;
}

bool SniffJp2(ByteSource& source, uint64_t& width, uint64_t& height) {
  bool found = false;
  width = height = 0;
  auto consider = [&](uint64_t w, uint64_t h) {
    if (!found || w * h > width * height) {
      width = w;
      height = h;
    }
    found = true;
  };
  // Boxes of the top level and of the header box.
  uint64_t pos = 0;
  uint64_t end = source.size();
  for (int i = 0; i < 100000 && pos + 8 <= end; ++i) {
    uint8_t box[16];
    if (!source.ReadExact(pos, box, 8)) break;
    uint64_t length = Be32(box);
    uint64_t data = pos + 8;
    if (length == 1) {
      if (!source.ReadExact(pos + 8, box + 8, 8)) break;
      length = Be64(box + 8);
      data = pos + 16;
    } else if (length == 0) {
      length = end - pos;
    }
    if (length < data - pos || length > end - pos) break;
    if (std::memcmp(box + 4, "jp2h", 4) == 0) {
      end = pos + length;  // descend
      pos = data;
      continue;
    }
    if (std::memcmp(box + 4, "ihdr", 4) == 0) {
      uint8_t ihdr[8];
      if (source.ReadExact(data, ihdr, 8)) consider(Be32(ihdr + 4), Be32(ihdr));
    } else if (std::memcmp(box + 4, "jp2c", 4) == 0) {
      uint64_t w = 0;
      uint64_t h = 0;
      if (SniffCodestream(source, data, w, h)) consider(w, h);
    }
    pos += length;
    if (pos >= end && end != source.size()) end = source.size();  // back out of the header box
  }
  return found;
}

bool SniffPict(ByteSource& source, uint64_t& width, uint64_t& height) {
  // A 512-byte application header, the old picture size, then the frame rectangle.
  uint8_t frame[8];
  if (!source.ReadExact(512 + 2, frame, 8)) return false;
  auto span = [](uint16_t low, uint16_t high) {
    return static_cast<uint64_t>(
        std::abs(static_cast<int32_t>(static_cast<int16_t>(high)) - static_cast<int16_t>(low)));
  };
  height = span(Be16(frame), Be16(frame + 4));
  width = span(Be16(frame + 2), Be16(frame + 6));
  return true;
}

bool SniffXbm(ByteSource& source, uint64_t& width, uint64_t& height) {
  char text[4096 + 1];
  const size_t n = source.ReadAt(0, text, 4096);
  text[n] = '\0';
  auto find_value = [&](const char* suffix, uint64_t& value) {
    for (const char* p = std::strstr(text, suffix); p != nullptr; p = std::strstr(p + 1, suffix)) {
      const char* q = p + std::strlen(suffix);
      if (*q != ' ' && *q != '\t') continue;
      while (*q == ' ' || *q == '\t')
        ++q;
      if (*q < '0' || *q > '9') continue;
      value = 0;
      while (*q >= '0' && *q <= '9' && value < (uint64_t{1} << 40))
        value = value * 10 + (*q++ - '0');
      return true;
    }
    return false;
  };
  return find_value("_width", width) && find_value("_height", height);
}

}  // namespace

// ---- ByteSource ----

std::unique_ptr<ByteSource> ByteSource::OpenFile(const std::string& path, std::string& error) {
  common::InputFile input = common::OpenInputFile(path);
  if (!input.ok()) {
    error = input.reason;
    return nullptr;
  }
  return FromInput(std::move(input));
}

std::unique_ptr<ByteSource> ByteSource::FromInput(common::InputFile input) {
  std::unique_ptr<ByteSource> source(new ByteSource());
  source->size_ = static_cast<uint64_t>(input.size);
  source->fd_ = std::move(input.fd);
  source->window_ = std::make_unique_for_overwrite<uint8_t[]>(kWindowSize);
  return source;
}

std::unique_ptr<ByteSource> ByteSource::FromMemory(const void* data, size_t size) {
  std::unique_ptr<ByteSource> source(new ByteSource());
  source->data_ = static_cast<const uint8_t*>(data);
  source->size_ = data != nullptr ? size : 0;
  return source;
}

ByteSource::~ByteSource() = default;

size_t ByteSource::ReadAt(uint64_t offset, void* buffer, size_t count) {
  if (offset >= size_ || count == 0) return 0;
  count = static_cast<size_t>(std::min<uint64_t>(count, size_ - offset));
  auto* out = static_cast<uint8_t*>(buffer);
  if (data_ != nullptr) {
    std::memcpy(out, data_ + offset, count);
    return count;
  }
  size_t done = 0;
  while (done < count) {
    const uint64_t pos = offset + done;
    if (pos >= window_start_ && pos - window_start_ < window_size_) {
      const size_t n = std::min<size_t>(count - done, window_size_ - (pos - window_start_));
      std::memcpy(out + done, window_.get() + (pos - window_start_), n);
      done += n;
      continue;
    }
    const bool direct = count - done >= kWindowSize;
    uint8_t* target = direct ? out + done : window_.get();
    const size_t wanted = direct ? count - done : kWindowSize;
    ssize_t n;
    do {
      n = ::pread(fd_.get(), target, wanted, static_cast<off_t>(pos));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) break;
    if (direct) {
      done += static_cast<size_t>(n);
    } else {
      window_start_ = pos;
      window_size_ = static_cast<size_t>(n);
    }
  }
  return done;
}

// ---- PatchedStream ----

void PatchedStream::Rewind() {
  position_ = 0;
  calls_ = 0;
  calls_at_end_ = 0;
  dry_ = false;
  dry_calls_ = 0;
  dry_bytes_ = 0;
  std::stable_sort(patches_.begin(), patches_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

namespace {
// Readers that take a byte at a time make about one call per byte, and a picture is read at most
// twice (header, then pixels); a reader that keeps asking at the end of the data is stuck.
constexpr uint64_t kSpareCalls = 256 * 1024;
constexpr uint64_t kCallsAtEnd = 64 * 1024;
// Zeros enough for the rows of the largest picture allowed, a byte or a row at a time.
constexpr uint64_t kDryCalls = uint64_t{32} << 20;
constexpr uint64_t kDryBytes = uint64_t{1} << 30;
}  // namespace

void PatchedStream::Count(bool at_end) {
  if (at_end && dry_) {
    if (++dry_calls_ > kDryCalls) throw RunawayDecoder{};
    return;
  }
  ++calls_;
  if (at_end && ++calls_at_end_ > kCallsAtEnd) dry_ = true;
  if (calls_ > 8 * source_.size() + kSpareCalls) throw RunawayDecoder{};
}

unsigned PatchedStream::Read(void* buffer, unsigned size, unsigned count, fi::fi_handle handle) {
  auto* self = static_cast<PatchedStream*>(handle);
  self->Count(self->position_ >= self->source_.size());
  if (size == 0 || count == 0 || buffer == nullptr) return 0;
  const uint64_t wanted = uint64_t{size} * count;
  size_t got = self->source_.ReadAt(self->position_, buffer, static_cast<size_t>(wanted));
  if (!self->patches_.empty() && got > 0) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    auto it = std::lower_bound(self->patches_.begin(), self->patches_.end(), self->position_,
                               [](const auto& patch, uint64_t pos) { return patch.first < pos; });
    for (; it != self->patches_.end() && it->first - self->position_ < got; ++it)
      bytes[it->first - self->position_] = it->second;
  }
  if (self->dry_ && got < wanted) {
    self->dry_bytes_ += wanted - got;
    if (self->dry_bytes_ > kDryBytes) throw RunawayDecoder{};
    auto* bytes = static_cast<uint8_t*>(buffer);
    const std::string_view fill = self->dry_fill_;
    if (fill.size() == 1) {
      std::memset(bytes + got, fill[0], static_cast<size_t>(wanted - got));
      got = static_cast<size_t>(wanted);
    }
    const uint64_t end = self->source_.size();
    uint64_t past = self->position_ + got > end ? self->position_ + got - end : 0;
    for (; got < wanted; ++got, ++past)
      bytes[got] = static_cast<uint8_t>(fill[past % fill.size()]);
  }
  self->position_ += got;
  return static_cast<unsigned>(got / size);
}

unsigned PatchedStream::Write(void*, unsigned, unsigned, fi::fi_handle) {
  return 0;
}

int PatchedStream::Seek(fi::fi_handle handle, long offset, int origin) {
  auto* self = static_cast<PatchedStream*>(handle);
  self->Count(self->position_ >= self->source_.size());
  int64_t base = 0;
  switch (origin) {
    case SEEK_SET:
      base = 0;
      break;
    case SEEK_CUR:
      base = static_cast<int64_t>(self->position_);
      break;
    case SEEK_END:
      base = static_cast<int64_t>(self->source_.size());
      break;
    default:
      return -1;
  }
  int64_t target = 0;
  if (__builtin_add_overflow(base, static_cast<int64_t>(offset), &target) || target < 0) return -1;
  self->position_ = static_cast<uint64_t>(target);
  return 0;
}

long PatchedStream::Tell(fi::fi_handle handle) {
  auto* self = static_cast<PatchedStream*>(handle);
  self->Count(self->position_ >= self->source_.size());
  return self->position_ > static_cast<uint64_t>(LONG_MAX) ? -1L
                                                           : static_cast<long>(self->position_);
}

// ---- entry points ----

bool PrepareStream(int fif, ByteSource& source, PatchedStream& stream, std::string& error) {
  switch (fif) {
    case kJPEG:
      return HideJpegMetadata(source, stream, error);
    case kTIFF:
      return HideTiffMetadata(source, stream);
    case kTARGA:
      return PrepareTarga(source, stream, error);
    case kPSD:
      return PreparePsd(source, stream, error);
    case kPBM:
    case kPBMRAW:
    case kPGM:
    case kPGMRAW:
    case kPPM:
    case kPPMRAW:
      return PreparePnm(source, error);
    case kXBM:
      // FreeImage's XBM reader skips everything but hex digits, zeros included.
      stream.SetDryFill("0x00,");
      return PrepareXbm(source, error);
    case kPCX:
      return PreparePcx(source, error);
    default:
      return true;
  }
}

bool SniffSize(int fif, ByteSource& source, uint64_t& width, uint64_t& height) {
  switch (fif) {
    case kKOALA:  // always 320 × 200
      width = 320;
      height = 200;
      return true;
    case kIFF:
      return SniffIff(source, width, height);
    case kMNG:
      return SniffMng(source, width, height);
    case kWBMP:
      return SniffWbmp(source, width, height);
    case kXBM:
      return SniffXbm(source, width, height);
    case kDDS:
      return SniffDds(source, width, height);
    case kGIF:
      return SniffGif(source, width, height);
    case kSGI:
      return SniffSgi(source, width, height);
    case kJ2K:
      return SniffCodestream(source, 0, width, height);
    case kJP2:
      return SniffJp2(source, width, height);
    case kPICT:
      return SniffPict(source, width, height);
    default:
      return false;
  }
}

}  // namespace imageio::detail
