// The arithmetic of writing an Exif block, apart from the data object so that it can be checked
// on its own: which bytes of a loaded block are carried over, and where the directories go.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace exif {

// [start, end) within an Exif block.
using TBlockRange = std::pair<int64_t, int64_t>;

// The runs of a loaded block, from offset 8 (past the header) on, that no range of `owned`
// covers; the ranges may overlap, come in any order and reach past the block's end. Each run
// loses the zero bytes at both of its ends. A run of four bytes or fewer is a writer's padding
// and goes, unless one of `pointers` falls into the gap it was cut from.
std::vector<TBlockRange> UnownedBlockRuns(std::string_view block, std::vector<TBlockRange> owned,
                                          std::span<const int64_t> pointers);

struct TBlockLayout {
  std::vector<int64_t> offsets;  // one for each size, in the same order
  int64_t size = 0;              // of the whole block, the reserved ranges included
};

// Lays out sections of `sizes` one after the other from offset 8. A section that would overlap
// one of `reserved` (bytes that stay where they are) or a section placed before it moves to the
// even end of that range, again and again until nothing is in its way; so it takes the first gap
// that holds it, and the block stays about as large as it was.
TBlockLayout LayOutSections(std::span<const int64_t> sizes, std::vector<TBlockRange> reserved);

}  // namespace exif
