// Metadata blocks as phones and photo software write them, made in memory, and a way to put them
// into a real JPEG of the corpus: a colour profile of a chosen size (split over APP2 segments),
// a Photoshop APP13 segment with IPTC-IIM caption and keywords, XMP packets without the xpacket
// wrapper or in UTF-16/UTF-32, and extended-XMP segments.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace metafixtures {

inline void PutBE32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

inline void PutBE16(std::string& out, uint16_t value) {
  out.push_back(static_cast<char>(value >> 8));
  out.push_back(static_cast<char>(value & 0xFF));
}

// A JPEG segment: FF, marker, length, data (at most 65,533 bytes).
inline std::string Segment(uint8_t marker, std::string_view data) {
  std::string s("\xFF", 1);
  s.push_back(static_cast<char>(marker));
  PutBE16(s, static_cast<uint16_t>(data.size() + 2));
  s += data;
  return s;
}

// A valid ICC v4 display profile of exactly `size` bytes (at least 256) for `colour_space`: a
// header, a description and a private data tag filled with a byte pattern that differs from
// piece to piece, so that pieces put together in the wrong order show.
inline std::string MakeICCProfile(size_t size, std::string_view colour_space = "RGB ") {
  std::string p;
  PutBE32(p, static_cast<uint32_t>(size));
  p += "none";
  PutBE32(p, 0x04300000);
  p += "mntr";
  p += colour_space;
  p += "XYZ ";
  for (uint16_t v : {2024, 5, 17, 12, 0, 0})
    PutBE16(p, v);
  p += "acsp";
  p += "APPL";
  PutBE32(p, 0);                                              // flags
  p += "none";                                                // manufacturer
  PutBE32(p, 0);                                              // model
  p += std::string(8, '\0');                                  // attributes
  PutBE32(p, 0);                                              // rendering intent
  for (uint32_t v : {0x0000F6D6u, 0x00010000u, 0x0000D32Du})  // D50
    PutBE32(p, v);
  p += "none";                 // creator
  p += std::string(16, '\0');  // profile ID
  p += std::string(28, '\0');  // reserved
  // Tag table: 'desc' (mluc) and a private 'qmtd' (data).
  const std::u16string name = u"Quillmark test profile";
  std::string desc = "mluc";
  PutBE32(desc, 0);
  PutBE32(desc, 1);
  PutBE32(desc, 12);
  desc += "enUS";
  PutBE32(desc, static_cast<uint32_t>(name.size() * 2));
  PutBE32(desc, 28);
  for (char16_t c : name)
    PutBE16(desc, static_cast<uint16_t>(c));
  while (desc.size() % 4 != 0)
    desc.push_back('\0');
  const uint32_t desc_offset = 128 + 4 + 2 * 12;
  const uint32_t data_offset = desc_offset + static_cast<uint32_t>(desc.size());
  const uint32_t data_size = static_cast<uint32_t>(size) - data_offset;
  PutBE32(p, 2);
  p += "desc";
  PutBE32(p, desc_offset);
  PutBE32(p, static_cast<uint32_t>(desc.size()));
  p += "qmtd";
  PutBE32(p, data_offset);
  PutBE32(p, data_size);
  p += desc;
  std::string data = "data";
  PutBE32(data, 0);
  PutBE32(data, 1);  // binary
  for (size_t i = data.size(); i < data_size; ++i)
    data.push_back(static_cast<char>((i * 7 + i / 65519) % 251));
  p += data;
  return p;
}

// The profile as APP2 segment data: "ICC_PROFILE" 00, piece number, count, piece.
inline std::vector<std::string> ICCSegments(std::string_view profile, size_t piece = 65519) {
  std::vector<std::string> out;
  const size_t count = (profile.size() + piece - 1) / piece;
  for (size_t i = 0; i < count; ++i) {
    std::string data("ICC_PROFILE\0", 12);
    data.push_back(static_cast<char>(i + 1));
    data.push_back(static_cast<char>(count));
    data += profile.substr(i * piece, piece);
    out.push_back(std::move(data));
  }
  return out;
}

// One IPTC-IIM dataset.
inline std::string Dataset(uint8_t record, uint8_t number, std::string_view value) {
  std::string d("\x1C", 1);
  d.push_back(static_cast<char>(record));
  d.push_back(static_cast<char>(number));
  PutBE16(d, static_cast<uint16_t>(value.size()));
  d += value;
  return d;
}

inline const char kCaption[] = "Harbour at dawn, Ålesund";
inline const std::vector<std::string> kKeywords = {"harbour", "boats", "morning"};

// Caption, keywords, by-line and date created, in UTF-8.
inline std::string IPTCDatasets() {
  std::string iim = Dataset(1, 90, "\x1B%G") + Dataset(2, 0, std::string("\0\x04", 2));
  for (const std::string& keyword : kKeywords)
    iim += Dataset(2, 25, keyword);
  iim += Dataset(2, 80, "Ann Example") + Dataset(2, 55, "20240517") + Dataset(2, 120, kCaption);
  return iim;
}

// An 8BIM resource block.
inline std::string AdobeBlock(uint16_t type, std::string_view data) {
  std::string b = "8BIM";
  PutBE16(b, type);
  b += std::string(2, '\0');  // empty name, padded
  PutBE32(b, static_cast<uint32_t>(data.size()));
  b += data;
  if (data.size() % 2 != 0) b.push_back('\0');
  return b;
}

// APP13 data: the Photoshop signature, a resolution resource and the IPTC resource.
inline std::string PhotoshopSegmentData() {
  return std::string("Photoshop 3.0\0", 14) +
         AdobeBlock(0x03ED, std::string("\0\x48\0\0\0\x01\0\x01\0\x48\0\0\0\x01\0\x01", 16)) +
         AdobeBlock(0x0404, IPTCDatasets());
}

inline const char kXMPSignature[] = "http://ns.adobe.com/xap/1.0/";  // plus its zero byte
inline const char kExtensionSignature[] = "http://ns.adobe.com/xmp/extension/";
inline const char kExtendedGUID[] = "0123456789ABCDEF0123456789ABCDEF";

// The main packet a phone writes: no xpacket wrapper, a gain-map version and the link to its
// extension.
inline std::string PhoneXMP() {
  return std::string(
             "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Phone XMP\">\n"
             "  <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
             "    <rdf:Description rdf:about=\"\"\n"
             "        xmlns:hdrgm=\"http://ns.adobe.com/hdr-gain-map/1.0/\"\n"
             "        xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\"\n"
             "        xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\"\n"
             "        hdrgm:Version=\"1.0\"\n"
             "        photoshop:City=\"Alesund\"\n"
             "        xmpNote:HasExtendedXMP=\"") +
         kExtendedGUID +
         "\"/>\n"
         "  </rdf:RDF>\n"
         "</x:xmpmeta>\n";
}

// APP1 data: signature, zero byte, packet bytes as given.
inline std::string XMPSegmentData(std::string_view packet) {
  return std::string(kXMPSignature, sizeof kXMPSignature) + std::string(packet);
}

// The packet in UTF-16 (with or without a byte-order mark) or UTF-32, from UTF-8 text that is
// ASCII apart from U+FEFF.
inline std::string Encode(std::string_view ascii, int bytes, bool big_endian, bool bom) {
  std::u32string text;
  if (bom) text.push_back(0xFEFF);
  for (size_t i = 0; i < ascii.size(); ++i) {
    if (ascii.substr(i, 3) == "\xEF\xBB\xBF") {
      text.push_back(0xFEFF);
      i += 2;
    } else {
      text.push_back(static_cast<unsigned char>(ascii[i]));
    }
  }
  std::string out;
  for (char32_t c : text) {
    for (int k = 0; k < bytes; ++k) {
      const int shift = big_endian ? 8 * (bytes - 1 - k) : 8 * k;
      out.push_back(static_cast<char>((c >> shift) & 0xFF));
    }
  }
  return out;
}

// A wrapped packet as software writing UTF-16 does it.
inline std::string WrappedXMP() {
  return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n" + PhoneXMP() +
         "<?xpacket end=\"w\"?>";
}

// The extended packet split over two APP1 segments (each: signature, zero, GUID, full length,
// offset, piece).
inline std::vector<std::string> ExtensionSegments() {
  std::string packet =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
      "xmlns:qmt=\"http://ns.example.com/quillmark-test/1.0/\" qmt:Blob=\"";
  for (int i = 0; packet.size() < 90000; ++i)
    packet += "gain-map-" + std::to_string(i) + " ";
  packet += "\"/></rdf:RDF></x:xmpmeta>";
  std::vector<std::string> out;
  const size_t piece = 60000;
  for (size_t offset = 0; offset < packet.size(); offset += piece) {
    std::string data(kExtensionSignature, sizeof kExtensionSignature);
    data += kExtendedGUID;
    PutBE32(data, static_cast<uint32_t>(packet.size()));
    PutBE32(data, static_cast<uint32_t>(offset));
    data += packet.substr(offset, piece);
    out.push_back(std::move(data));
  }
  return out;
}

// `jpeg` with `segments` (whole segments, FF and marker included) put after SOI and the APP0 and
// APP1 segments that open it, where phones put their XMP, profile and IPTC. Empty when `jpeg`
// does not start like a JPEG.
inline std::string InsertAfterHead(const std::string& jpeg, const std::string& segments) {
  if (jpeg.size() < 4 || jpeg.compare(0, 2, "\xFF\xD8") != 0) return {};
  size_t at = 2;
  while (
      at + 4 <= jpeg.size() && static_cast<uint8_t>(jpeg[at]) == 0xFF &&
      (static_cast<uint8_t>(jpeg[at + 1]) == 0xE0 || static_cast<uint8_t>(jpeg[at + 1]) == 0xE1)) {
    at += 2 + ((static_cast<uint8_t>(jpeg[at + 2]) << 8) | static_cast<uint8_t>(jpeg[at + 3]));
  }
  return jpeg.substr(0, at) + segments + jpeg.substr(at);
}

// A zlib stream of `data` in stored (uncompressed) blocks, as a PNG iCCP chunk may hold it.
inline std::string ZlibStored(std::string_view data) {
  std::string out("\x78\x01", 2);
  size_t at = 0;
  do {
    const size_t n = std::min<size_t>(65535, data.size() - at);
    out.push_back(at + n == data.size() ? 1 : 0);
    out.push_back(static_cast<char>(n & 0xFF));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(~n & 0xFF));
    out.push_back(static_cast<char>((~n >> 8) & 0xFF));
    out += data.substr(at, n);
    at += n;
  } while (at < data.size());
  uint32_t a = 1, b = 0;
  for (unsigned char c : data) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  PutBE32(out, (b << 16) | a);
  return out;
}

}  // namespace metafixtures
