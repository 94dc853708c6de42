// Whether a JPEG file's data runs to its end-of-image marker. A file cut short (an interrupted
// copy from a card) still has intact headers, so copying it as it is would pass it off as good.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace imageio {

enum class TJpegEnd {
  Complete,   // the end-of-image marker follows the last scan
  Truncated,  // the data stops before it
  NotJpeg,    // no start-of-image marker
};

// Reads `size` bytes through `read` (which returns how many it gave, 0 at the end): walks the
// marker segments and the entropy-coded data of every scan to the end-of-image marker.
using TJpegReadFunction = size_t (*)(void* context, uint8_t* buffer, size_t size);
TJpegEnd CheckJpegEnd(TJpegReadFunction read, void* context);

// The same over a file; Truncated also when the file cannot be read to its end, or is not a
// regular file (common::OpenInputFile).
TJpegEnd CheckJpegFileEnd(const std::string& file_name);

// The reason the decoder gives for such a file.
inline constexpr const char* kPrematureEndOfJpegData = "premature end of JPEG data";

}  // namespace imageio
