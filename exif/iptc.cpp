/*
 * Parses IPTC-IIM datasets on demand: SetDataToLazyLoad only stores bytes, and every accessor
 * calls NeedData, which hands them to LoadFromBytes once. LoadFromBytes walks the dataset headers
 * with ReadHeader and copies each dataset into FTags. FRawData keeps all input bytes, so
 * SaveToBytes returns exactly what came in.
 */
#include "exif/iptc.h"

#include <algorithm>

namespace exif {

namespace {

constexpr unsigned char kTagMarker = 0x1C;

unsigned Byte(std::string_view data, size_t pos) {
  return static_cast<unsigned char>(data[pos]);
}

// Reads one dataset header at `pos`: 1C, record 1 to 9, dataset number, then a 16-bit big-endian
// size. Read as signed, -4, -2 and -1 announce a 32-, 16- or 8-bit size after it; IIM's own
// extended form (high bit set, low bits giving the length of the size field, 1 to 4) is taken too.
// Advances `pos` past the header on success.
bool ReadHeader(std::string_view data, size_t& pos, TIPTCTag& tag, size_t& size) {
  // The only caller passes pos below data.size(), so the subtraction cannot wrap. Five bytes cover
  // the marker, record, dataset number and size word.
  if (data.size() - pos < 5 || Byte(data, pos) != kTagMarker) return false;
  const unsigned record = Byte(data, pos + 1);
  if (record < 1 || record > 9) return false;
  const unsigned word = Byte(data, pos + 3) << 8 | Byte(data, pos + 4);
  size_t header = 5;
  size_t value = word;
  // Example: word FFFE reads the next two bytes as the size, so header grows from 5 to 7, and word
  // 8003 reads three. Any other word with the high bit set is refused.
  if (word & 0x8000) {
    size_t length;
    if (word == 0xFFFC) {
      length = 4;
    } else if (word == 0xFFFE) {
      length = 2;
    } else if (word == 0xFFFF) {
      length = 1;
    } else if (word >= 0x8001 && word <= 0x8004) {
      length = word & 0x7FFF;
    } else {
      return false;
    }
    if (data.size() - pos - header < length) return false;
    value = 0;
    for (size_t i = 0; i < length; ++i)
      value = value << 8 | Byte(data, pos + header + i);
    header += length;
  }
  tag.Record = static_cast<uint8_t>(record);
  tag.DataSet = static_cast<uint8_t>(Byte(data, pos + 2));
  size = value;
  pos += header;
  return true;
}

}  // namespace

void TIPTCData::SetDataToLazyLoad(std::string data) {
  Clear();
  FDataToLazyLoad = std::move(data);
}

bool TIPTCData::Empty() const {
  return !FDataToLazyLoad && FTags.empty();
}

void TIPTCData::NeedData() {
  if (!FDataToLazyLoad) return;
  // The data is moved to a local first because LoadFromBytes begins with Clear, which resets
  // FDataToLazyLoad.
  const std::string data = std::move(*FDataToLazyLoad);
  FDataToLazyLoad.reset();
  LoadFromBytes(data);
}

void TIPTCData::LoadFromBytes(std::string_view data) {
  Clear();
  FRawData = data;
  size_t pos = 0;
  while (pos < data.size()) {
    TIPTCTag tag;
    size_t size = 0;
    size_t next = pos;
    // A bad header or a size reaching past the end stops the walk, and pos then marks the first
    // unread byte.
    if (!ReadHeader(data, next, tag, size) || size > data.size() - next) break;
    tag.Data = data.substr(next, size);
    pos = next + size;
    // A later 1:90 dataset overrides an earlier one.
    if (tag.Record == 1 && tag.DataSet == 90) FUTF8Encoded = tag.Data == "\x1B%G";
    FTags.push_back(std::move(tag));
  }
  const std::string_view rest = data.substr(pos);
  // An empty tail counts as clean.
  FLoadedCleanly = std::all_of(rest.begin(), rest.end(), [](char c) { return c == 0; });
}

std::string TIPTCData::SaveToBytes() const {
  return FDataToLazyLoad ? *FDataToLazyLoad : FRawData;
}

void TIPTCData::Clear() {
  FDataToLazyLoad.reset();
  FRawData.clear();
  FTags.clear();
  FUTF8Encoded = false;
  FLoadedCleanly = true;
}

int TIPTCData::Count() {
  NeedData();
  return static_cast<int>(FTags.size());
}

const TIPTCTag& TIPTCData::Tags(int index) {
  NeedData();
  return FTags.at(static_cast<size_t>(index));
}

const TIPTCTag* TIPTCData::Find(int record, int dataset) {
  NeedData();
  for (const TIPTCTag& tag : FTags) {
    if (tag.Record == record && tag.DataSet == dataset) return &tag;
  }
  return nullptr;
}

bool TIPTCData::UTF8Encoded() {
  NeedData();
  return FUTF8Encoded;
}

bool TIPTCData::LoadedCleanly() {
  NeedData();
  return FLoadedCleanly;
}

}  // namespace exif
