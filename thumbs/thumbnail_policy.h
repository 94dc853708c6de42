// Where a thumbnail comes from: the folder's cache entry, the file's EXIF preview, or a picture
// decoded and scaled on a thumbnail thread. The image list (and the "thumbs" command through it)
// and the dialogs' file grid ask the same questions in their own order; the answers are decided
// here, once, from what has been found out so far.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gfx/bitmap32.h"

namespace thumbs {

class TThumbDatabase;

// Which source is asked first. The image list shows an exact EXIF preview even when the cache
// holds an entry; the dialogs trust their cache first, which spares them opening the file.
enum class TThumbnailOrder { kExifFirst, kCacheFirst };

// What the folder's cache holds for a file.
enum class TCacheEntryState {
  kUnknown,    // not looked at yet
  kAbsent,     // no cache, no entry by that name, or only entries of another file size (stale)
  kOtherSize,  // an entry recorded for another thumbnail size
  kDamaged,    // an entry of the right size that does not decode to a picture of that size
  kUsable,
};

// What the file's EXIF preview is.
enum class TExifThumbnailState {
  kUnknown,    // not looked at yet
  kAbsent,     // not a JPEG, no preview, or one that does not decode
  kOtherSize,  // a preview that does not fill the thumbnail exactly (it is never scaled)
  kUsable,
};

struct TThumbnailFacts {
  TThumbnailOrder order = TThumbnailOrder::kExifFirst;
  TCacheEntryState cache = TCacheEntryState::kUnknown;
  TExifThumbnailState exif = TExifThumbnailState::kUnknown;
};

// The next thing to do: find something out, or take a source.
enum class TThumbnailStep { kInspectCache, kInspectExif, kUseCache, kUseExif, kRender };

// The policy itself, without side effects: asks for what is still unknown in the order's turn and
// settles on the first usable source, rendering when neither is.
TThumbnailStep NextThumbnailStep(const TThumbnailFacts& facts);

// Whether a cache entry still describes the file: its stored size line is a decimal number
// equal to the file's present size. Any other line (empty, signed below -1, with spaces,
// out of range) makes the entry stale.
bool CacheEntryIsCurrent(std::string_view stored_size, int64_t present_size);

// Runs the policy for one file against `database` (null: no cache) at width × height: looks at
// what it asks for and returns kUseCache or kUseExif with the picture in `picture`, or kRender
// with `picture` untouched. `facts`, when given, receives what was found out.
TThumbnailStep PickThumbnail(const std::string& file_name, TThumbDatabase* database, int width,
                             int height, TThumbnailOrder order, gfx::Bitmap32& picture,
                             TThumbnailFacts* facts = nullptr);

}  // namespace thumbs
