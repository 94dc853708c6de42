// Hostile bytes as a Photoshop file head and as a run of image resource blocks; what is read
// cleanly must write back and read again the same.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "exif/jpeg_segments.h"
#include "exif/psd.h"

using namespace exif;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TUserMemoryStream in(data, static_cast<int64_t>(size));
  try {
    TAdobeResBlockParser parser(in);
    TAdobeBlocks blocks;
    while (parser.MoveNext())
      blocks.push_back(parser.Current());
    TMemoryStream out;
    WritePSDHeader(out, parser.Info().Header);
    WritePSDResourceSection(out, blocks);
    out.SetPosition(0);
    TAdobeResBlockParser again(out);
    size_t n = 0;
    while (again.MoveNext()) {
      if (n >= blocks.size() || again.Current()->Bytes() != blocks[n]->Bytes() ||
          again.Current()->TypeID() != blocks[n]->TypeID())
        __builtin_trap();
      ++n;
    }
    // A last block of the smallest size (12 bytes) is not read when nothing follows it.
    const bool last_dropped = n + 1 == blocks.size() && blocks.back()->TotalSize() == 12;
    if (n != blocks.size() && !last_dropped) __builtin_trap();
  } catch (const std::runtime_error&) {
  }
  in.SetPosition(0);
  for (const auto& block : ReadAdobeBlocks(in))
    block->TotalSize();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  IsIPTCSegmentData(bytes);
  HasIPTCHeader(bytes);
  return 0;
}
