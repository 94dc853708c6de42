/*
 * Offset arithmetic for rewriting an Exif block. UnownedBlockRuns finds the stretches of a loaded
 * block that no known structure claims, so that they can be kept. LayOutSections places new
 * sections around ranges that must stay where they are. Both start at offset 8 and never give out
 * the header bytes.
 */
#include "exif/block_layout.h"

#include <algorithm>

namespace exif {

namespace {

// TIFF wants every directory and value on a word boundary.
int64_t Even(int64_t value) {
  // For example, 7 becomes 8, and 8 stays 8.
  return value + (value & 1);
}

}  // namespace

std::vector<TBlockRange> UnownedBlockRuns(std::string_view block, std::vector<TBlockRange> owned,
                                          std::span<const int64_t> pointers) {
  std::vector<TBlockRange> runs;
  const auto size = static_cast<int64_t>(block.size());
  auto keep_gap = [&](int64_t start, int64_t end) {
    end = std::min(end, size);
    // The pointer test uses the gap before trimming, so a pointer into the zero padding still
    // keeps the run.
    const bool pointed_at = std::any_of(pointers.begin(), pointers.end(),
                                        [&](int64_t p) { return p >= start && p < end; });
    while (start < end && block[static_cast<size_t>(start)] == '\0')
      ++start;
    while (end > start && block[static_cast<size_t>(end - 1)] == '\0')
      --end;
    // For example, a gap with 3 non-zero bytes is dropped unless something points into it, while a
    // gap with 5 is always kept.
    if (end - start > 4 || (end > start && pointed_at)) runs.emplace_back(start, end);
  };
  std::sort(owned.begin(), owned.end());
  int64_t free_from = 8;
  for (const auto& [start, end] : owned) {
    if (start > free_from) keep_gap(free_from, start);
    // free_from tracks the furthest end seen so far, so overlapping or nested owned ranges never
    // produce a negative or repeated gap.
    free_from = std::max(free_from, end);
  }
  if (free_from < size) keep_gap(free_from, size);
  return runs;
}

TBlockLayout LayOutSections(std::span<const int64_t> sizes, std::vector<TBlockRange> reserved) {
  TBlockLayout layout;
  layout.size = 8;
  for (const auto& range : reserved)
    layout.size = std::max(layout.size, range.second);
  layout.offsets.reserve(sizes.size());
  for (const int64_t size : sizes) {
    int64_t position = 8;
    // The pass repeats because moving past one range can land the section inside a range that was
    // already checked.
    for (bool moved = true; moved;) {
      moved = false;
      for (const auto& [start, end] : reserved) {
        if (position < end && position + size > start) {
          position = Even(end);
          moved = true;
        }
      }
    }
    layout.offsets.push_back(position);
    // Each placed section becomes reserved, so the next section is laid out around it.
    reserved.emplace_back(position, position + size);
    layout.size = std::max(layout.size, Even(position + size));
  }
  return layout;
}

}  // namespace exif
