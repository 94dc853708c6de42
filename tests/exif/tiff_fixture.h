// Builds small TIFF structures byte by byte for the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exif/stream.h"
#include "exif/tiff.h"

namespace tifffixture {

// One directory entry to be written. `count` is written as given and is never checked against
// `data`. AddDirectory pads data of 4 bytes or less into the entry itself, and moves anything
// longer out of line.
struct Entry {
  uint16_t id;
  uint16_t type;
  uint32_t count;
  std::string data;  // in the file's byte order; 4 bytes or less go inline
};

class TiffBuilder {
 public:
  // The byte-order mark and the magic 42 go in the file's own order. The 4 zero bytes after them
  // are the first-directory offset, which the first chained AddDirectory patches.
  explicit TiffBuilder(exif::TEndianness order = exif::TEndianness::SmallEndian) : order_(order) {
    bytes_ = order == exif::TEndianness::BigEndian ? std::string("MM\0\x2A", 4)
                                                   : std::string("II\x2A\0", 4);
    bytes_.append(4, '\0');
  }

  exif::TEndianness order() const { return order_; }
  std::string U16(uint16_t v) const {
    std::string s(2, '\0');
    exif::StoreWord(s.data(), order_, v);
    return s;
  }
  std::string U32(uint32_t v) const {
    std::string s(4, '\0');
    exif::StoreLongWord(s.data(), order_, v);
    return s;
  }
  Entry Short(uint16_t id, uint16_t v) const { return {id, exif::tdShort, 1, U16(v)}; }
  Entry Long(uint16_t id, uint32_t v) const { return {id, exif::tdLong, 1, U32(v)}; }
  Entry Ascii(uint16_t id, const std::string& text) const {
    return {id, exif::tdAscii, static_cast<uint32_t>(text.size() + 1), text + '\0'};
  }
  Entry Undefined(uint16_t id, const std::string& data) const {
    return {id, exif::tdUndefined, static_cast<uint32_t>(data.size()), data};
  }

  // Appends a directory (at an even offset) with its out-of-line data right after it. With
  // `chain`, the previous chain directory (or the header) points to it.
  uint32_t AddDirectory(const std::vector<Entry>& entries, bool chain = true) {
    if (bytes_.size() % 2) bytes_.push_back('\0');
    const uint32_t offset = static_cast<uint32_t>(bytes_.size());
    // Out-of-line data starts after the count, the 12-byte entries and the next offset. For
    // example, 3 entries at offset 8 give 8 + 2 + 36 + 4 = 50.
    const size_t data_start = offset + 2 + entries.size() * 12 + 4;
    std::string dir = U16(static_cast<uint16_t>(entries.size()));
    std::string data;
    for (const Entry& e : entries) {
      dir += U16(e.id) + U16(e.type) + U32(e.count);
      if (e.data.size() <= 4) {
        std::string value = e.data;
        value.resize(4, '\0');
        dir += value;
      } else {
        dir += U32(static_cast<uint32_t>(data_start + data.size()));
        data += e.data;
        // The pad byte keeps each later out-of-line value at an even offset, as the directory
        // itself is.
        if (data.size() % 2) data.push_back('\0');
      }
    }
    // Position of the next-directory field, taken before its placeholder 0 is appended, so that a
    // later chained directory can patch it.
    const size_t next_field = offset + dir.size();
    dir += U32(0);
    bytes_ += dir + data;
    if (chain) {
      // The first chained directory patches the header at 4, and each later one patches the
      // previous directory's next field. Unchained directories leave the chain untouched and are
      // reachable only through offsets the test writes itself.
      Patch32(last_next_field_, offset);
      last_next_field_ = next_field;
    }
    return offset;
  }

  void Append(const std::string& raw) { bytes_ += raw; }
  void Patch32(size_t position, uint32_t value) { bytes_.replace(position, 4, U32(value)); }
  void Patch16(size_t position, uint16_t value) { bytes_.replace(position, 2, U16(value)); }
  uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }
  const std::string& bytes() const { return bytes_; }
  std::string& mutable_bytes() { return bytes_; }

 private:
  exif::TEndianness order_;
  std::string bytes_;
  // Starts at the header's first-directory field.
  size_t last_next_field_ = 4;
};

}  // namespace tifffixture
