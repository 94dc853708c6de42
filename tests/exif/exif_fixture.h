// Small Exif blocks and JPEG files built byte by byte for the Exif model tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exif/stream.h"
#include "exif/tiff.h"
#include "tests/exif/tiff_fixture.h"

namespace exiffixture {

using tifffixture::Entry;
using tifffixture::TiffBuilder;

// FF, marker, big-endian length, data.
inline std::string Segment(uint8_t marker, const std::string& data) {
  std::string s("\xFF", 1);
  s.push_back(static_cast<char>(marker));
  const size_t length = data.size() + 2;
  s.push_back(static_cast<char>(length >> 8));
  s.push_back(static_cast<char>(length & 0xFF));
  return s + data;
}

inline std::string ExifSegment(const std::string& tiff) {
  return Segment(0xE1, std::string("Exif\0\0", 6) + tiff);
}

inline std::string XmpSegment(const std::string& packet) {
  return Segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) + packet);
}

// SOI, the segments, EOI.
inline std::string Jpeg(const std::vector<std::string>& segments) {
  std::string s("\xFF\xD8", 2);
  for (const auto& segment : segments)
    s += segment;
  return s + std::string("\xFF\xD9", 2);
}

// A frame header only, enough for the raw JPEG container to report a size.
inline std::string TinyJpeg(uint16_t width, uint16_t height) {
  std::string sof("\x08", 1);
  sof.push_back(static_cast<char>(height >> 8));
  sof.push_back(static_cast<char>(height & 0xFF));
  sof.push_back(static_cast<char>(width >> 8));
  sof.push_back(static_cast<char>(width & 0xFF));
  sof += std::string("\x01\x01\x11\x00", 4);
  return Jpeg({Segment(0xC0, sof)});
}

inline const char* kXmpWithRating(int rating) {
  static std::string packet;
  packet =
      "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
      "rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"" +
      std::to_string(rating) + "\"/></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
  return packet.c_str();
}

// Entry helpers in the builder's byte order.
inline Entry Rational(const TiffBuilder& b, uint16_t id,
                      std::vector<std::pair<uint32_t, uint32_t>> values,
                      uint16_t type = exif::tdRational) {
  std::string data;
  for (auto [n, d] : values)
    data += b.U32(n) + b.U32(d);
  return {id, type, static_cast<uint32_t>(values.size()), data};
}

inline Entry Shorts(const TiffBuilder& b, uint16_t id, std::vector<uint16_t> values,
                    uint16_t type = exif::tdShort) {
  std::string data;
  for (uint16_t v : values)
    data += b.U16(v);
  return {id, type, static_cast<uint32_t>(values.size()), data};
}

inline Entry Bytes(uint16_t id, const std::string& data, uint16_t type = exif::tdByte) {
  return {id, type, static_cast<uint32_t>(data.size()), data};
}

// Raw ASCII data (no terminator added).
inline Entry RawAscii(uint16_t id, const std::string& data) {
  return {id, exif::tdAscii, static_cast<uint32_t>(data.size()), data};
}

// UTF-16LE text and a terminator, as the Windows text tags hold it.
inline Entry WindowsText(uint16_t id, const std::u16string& text) {
  std::string data;
  for (char16_t c : text) {
    data.push_back(static_cast<char>(c & 0xFF));
    data.push_back(static_cast<char>(c >> 8));
  }
  data += std::string(2, '\0');
  return Bytes(id, data);
}

// Points the `index`-th entry of the directory at `dir_offset` (a LONG pointer) to `target`.
inline void PatchPointer(TiffBuilder& b, uint32_t dir_offset, int index, uint32_t target) {
  b.Patch32(dir_offset + 2 + 12 * static_cast<uint32_t>(index) + 8, target);
}

// An Exif block with a main directory, and optionally an Exif sub-directory, a GPS
// sub-directory and a thumbnail directory. Pointer entries are added in ID order.
struct ExifBlock {
  std::vector<Entry> main;
  std::vector<Entry> details;
  std::vector<Entry> gps;
  std::vector<Entry> interop;
  std::vector<Entry> thumbnail;
  std::string thumbnail_jpeg;  // stored after the directories, pointed to by tag 513

  std::string Build(exif::TEndianness order = exif::TEndianness::SmallEndian) const {
    TiffBuilder b(order);
    std::vector<Entry> main_entries = main;
    auto add_pointer = [&](uint16_t id) {
      Entry e = b.Long(id, 0);
      auto it = main_entries.begin();
      while (it != main_entries.end() && it->id < id)
        ++it;
      const auto index = it - main_entries.begin();
      main_entries.insert(it, e);
      return static_cast<int>(index);
    };
    if (!details.empty() || !interop.empty()) add_pointer(exif::kTagExifIFD);
    if (!gps.empty()) add_pointer(exif::kTagGPSIFD);
    auto index_of = [&](uint16_t id) {
      for (size_t i = 0; i < main_entries.size(); ++i)
        if (main_entries[i].id == id) return static_cast<int>(i);
      return -1;
    };
    const uint32_t main_offset = b.AddDirectory(main_entries);
    if (!thumbnail.empty() || !thumbnail_jpeg.empty()) {
      std::vector<Entry> entries = thumbnail;
      int jpeg_index = -1;
      if (!thumbnail_jpeg.empty()) {
        entries.push_back(b.Long(exif::kTagJPEGInterchangeFormat, 0));
        entries.push_back(b.Long(exif::kTagJPEGInterchangeFormatLength,
                                 static_cast<uint32_t>(thumbnail_jpeg.size())));
        jpeg_index = static_cast<int>(entries.size()) - 2;
      }
      const uint32_t offset = b.AddDirectory(entries);
      if (jpeg_index >= 0) {
        PatchPointer(b, offset, jpeg_index, b.size());
        b.Append(thumbnail_jpeg);
      }
    }
    if (!details.empty() || !interop.empty()) {
      std::vector<Entry> entries = details;
      int interop_index = -1;
      if (!interop.empty()) {
        auto it = entries.begin();
        while (it != entries.end() && it->id < exif::kTagInteropIFD)
          ++it;
        interop_index = static_cast<int>(it - entries.begin());
        entries.insert(it, b.Long(exif::kTagInteropIFD, 0));
      }
      const uint32_t offset = b.AddDirectory(entries, false);
      PatchPointer(b, main_offset, index_of(exif::kTagExifIFD), offset);
      if (interop_index >= 0)
        PatchPointer(b, offset, interop_index, b.AddDirectory(interop, false));
    }
    if (!gps.empty())
      PatchPointer(b, main_offset, index_of(exif::kTagGPSIFD), b.AddDirectory(gps, false));
    return b.bytes();
  }
};

}  // namespace exiffixture
