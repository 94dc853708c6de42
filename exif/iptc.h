// IPTC-IIM data as found in a TIFF main directory (tag 33723) and written into a PSD file as the
// data of image resource 1028. The program never edits it: the datasets are read only on demand,
// and saving writes the bytes exactly as they came, known and unknown datasets alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace exif {

// One dataset: record (1 to 9), dataset number and its data.
struct TIPTCTag {
  uint8_t Record = 0;
  uint8_t DataSet = 0;
  std::string Data;

  bool operator==(const TIPTCTag&) const = default;
};

class TIPTCData {
 public:
  // Drops the current content and keeps `data` (datasets) to be read at the first access.
  void SetDataToLazyLoad(std::string data);
  bool HasDataToLazyLoad() const { return FDataToLazyLoad.has_value(); }
  // False while data waits to be read; otherwise true when there is no dataset.
  bool Empty() const;

  // Reads the datasets now. Reading stops at the first byte that does not start a complete
  // dataset (padding, damage); those bytes are kept and saved again.
  void LoadFromBytes(std::string_view data);
  // The data of an Adobe resource block of type 1028: the bytes as loaded (or still waiting).
  std::string SaveToBytes() const;
  void Clear();

  // Each of these reads waiting data first.
  int Count();
  const TIPTCTag& Tags(int index);
  const TIPTCTag* Find(int record, int dataset);
  // Dataset 1:90 (coded character set) says UTF-8 (ESC % G).
  bool UTF8Encoded();
  // False when bytes after the last dataset (other than zero padding) did not form one.
  bool LoadedCleanly();

 private:
  void NeedData();

  std::optional<std::string> FDataToLazyLoad;
  std::string FRawData;  // the bytes the datasets were read from
  std::vector<TIPTCTag> FTags;
  bool FUTF8Encoded = false;
  bool FLoadedCleanly = true;
};

}  // namespace exif
