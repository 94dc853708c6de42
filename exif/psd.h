// Adobe image resource blocks ("8BIM" blocks, found in Photoshop files and in the JPEG APP13
// segment) and the head of a Photoshop (PSD) file up to its image-resource section: reading
// them, and writing them back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "exif/metadata_block.h"
#include "exif/stream.h"

namespace exif {

inline constexpr uint16_t kAdobeIPTCBlockID = 1028;
inline constexpr uint16_t kAdobeExifBlockID = 1058;
inline constexpr uint16_t kAdobeXMPBlockID = 1060;
inline constexpr std::string_view kAdobeBlockSignature = "8BIM";

// One image resource block (IAdobeResBlock). All numbers in the file are big-endian.
class TAdobeBlock : public TMetadataBlock {
 public:
  TAdobeBlock() = default;
  // A new block; a signature shorter than 4 characters is padded with spaces, a longer one cut.
  TAdobeBlock(std::string_view signature, uint16_t type_id, std::string name, std::string data);
  // A new block whose data is what `data_source` saves.
  TAdobeBlock(std::string_view signature, uint16_t type_id, std::string name,
              IStreamPersist& data_source);

  // Reads one block at the stream's position, not past `end` (-1: the end of the stream). A
  // block cut short comes back with LoadedCleanly() false.
  static std::shared_ptr<TAdobeBlock> Read(TStream& stream, int64_t end = -1);

  const std::string& Signature() const { return signature_; }
  uint16_t TypeID() const { return type_id_; }
  const std::string& Name() const { return name_; }
  bool LoadedCleanly() const { return loaded_cleanly_; }

  // Bytes the block takes when written, pads included.
  int64_t TotalSize() const;
  // Writes the block (a name longer than 255 bytes is cut to 255).
  void WriteTo(TStream& stream) const;

  // By type: IPTC 1028, Exif 1058, XMP 1060.
  bool IsExifBlock(bool check_container = true) const override;
  bool IsIPTCBlock(bool check_container = true) const override;
  bool IsXMPBlock(bool check_container = true) const override;

 private:
  std::string signature_ = std::string(kAdobeBlockSignature);
  uint16_t type_id_ = 0;
  std::string name_;
  bool loaded_cleanly_ = true;
};

using TAdobeBlocks = std::vector<std::shared_ptr<TAdobeBlock>>;

// Enumerates blocks from the stream's position up to `end` (-1: the end of the stream) while
// more than 12 bytes remain; a damaged block ends the enumeration silently (and is not
// returned).
class TAdobeResBlockEnumerator {
 public:
  explicit TAdobeResBlockEnumerator(TStream& stream, int64_t end = -1);
  bool MoveNext();
  const std::shared_ptr<TAdobeBlock>& Current() const { return current_; }

 private:
  TStream& stream_;
  int64_t next_position_;
  int64_t end_;
  bool done_ = false;
  std::shared_ptr<TAdobeBlock> current_;
};

// Every clean block from the stream's position up to `end`.
TAdobeBlocks ReadAdobeBlocks(TStream& stream, int64_t end = -1);

// Colour modes of a PSD file, with their numbers in the file. Any other number read from a file
// is kept as it is.
enum TAdobeColorMode : uint16_t {
  cmMonochrome = 0,
  cmGrayscale = 1,
  cmIndexed = 2,
  cmRGB = 3,
  cmCMYK = 4,
  cmMultichannel = 7,
  cmHalftone = 8,
  cmLAB = 9,
};

struct TPSDHeaderInfo {
  uint32_t Width = 0;
  uint32_t Height = 0;
  uint16_t Channels = 0;
  uint16_t Depth = 0;
  TAdobeColorMode ColorMode = cmRGB;
  std::string PaletteData;  // the colour-mode data
};

// What a rewrite of a PSD file needs to know of the source. Offsets are stream positions of the
// sections' length fields; sizes include those 4-byte fields.
struct TPSDInfo {
  TPSDHeaderInfo Header;
  int64_t ResourceSectionOffset = 0;
  int64_t ResourceSectionSize = 0;
  int64_t LayersSectionOffset = 0;
  int64_t LayersSectionSize = 0;  // 0 when the file ends before the layer section
};

// "8BPS", version 1 and six zero bytes.
inline constexpr std::string_view kPSDSignature{"8BPS\0\1\0\0\0\0\0\0", 12};

// True when the stream starts with "8BPS" at its position (the position is kept).
bool HasPSDSignature(TStream& stream);

// Reads a PSD head at the stream's position, then enumerates the blocks of its resource section
// (up to the section's end or the stream's, whichever comes first). Raises EInvalidPSDHeader
// ("Photoshop (PSD) file header is not valid") for a wrong signature or a bad section length,
// EReadError for a head cut short.
class TAdobeResBlockParser {
 public:
  explicit TAdobeResBlockParser(TStream& stream);
  const TPSDInfo& Info() const { return info_; }
  bool MoveNext();
  const std::shared_ptr<TAdobeBlock>& Current() const { return blocks_->Current(); }

 private:
  TPSDInfo info_;
  std::unique_ptr<TAdobeResBlockEnumerator> blocks_;
};

// Writes the head: signature, channels, height, width, depth, colour mode, colour-mode data.
void WritePSDHeader(TStream& stream, const TPSDHeaderInfo& header);
// Writes the resource section: the sum of the blocks' total sizes, then the blocks.
void WritePSDResourceSection(TStream& stream, const TAdobeBlocks& blocks);

}  // namespace exif
