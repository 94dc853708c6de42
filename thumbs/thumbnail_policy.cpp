/*
 * Decides where a thumbnail comes from and then carries that decision out. NextThumbnailStep is a
 * pure function of the facts gathered so far. PickThumbnail loops on it: whenever it asks for an
 * inspection, PickThumbnail runs InspectCache or InspectExif and records the answer in a
 * TThumbnailFacts, until a use or render step comes back. Each inspection replaces a kUnknown
 * state with a known one, so one pick takes at most two inspections. CacheEntryIsCurrent is a
 * separate check of a cache entry's stored size line.
 */
#include "thumbs/thumbnail_policy.h"

#include <charconv>
#include <optional>
#include <utility>
#include <vector>

#include "thumbs/thumb_database.h"
#include "thumbs/thumbnail_creation.h"

namespace thumbs {

namespace {

// Gives the cache's step in its turn, or nullopt when the cache is known to hold nothing usable
// (kAbsent, kOtherSize or kDamaged), so that the other source gets its turn.
std::optional<TThumbnailStep> CacheTurn(TCacheEntryState state) {
  if (state == TCacheEntryState::kUnknown) return TThumbnailStep::kInspectCache;
  if (state == TCacheEntryState::kUsable) return TThumbnailStep::kUseCache;
  return std::nullopt;
}

std::optional<TThumbnailStep> ExifTurn(TExifThumbnailState state) {
  if (state == TExifThumbnailState::kUnknown) return TThumbnailStep::kInspectExif;
  if (state == TExifThumbnailState::kUsable) return TThumbnailStep::kUseExif;
  return std::nullopt;
}

// The size in the entry's info is compared before the stream is read, so a wrong-sized entry costs
// no decode. Any exception from the database or the decoder counts as kAbsent. Only kUsable writes
// to `picture`, and it never returns kUnknown.
TCacheEntryState InspectCache(const std::string& file_name, TThumbDatabase* database, int width,
                              int height, gfx::Bitmap32& picture) {
  if (database == nullptr) return TCacheEntryState::kAbsent;
  try {
    int64_t image_width = 0, image_height = 0, thumb_width = 0, thumb_height = 0;
    if (!database->GetThumbInfo(file_name, image_width, image_height, thumb_width, thumb_height,
                                kThumbFrameID))
      return TCacheEntryState::kAbsent;
    if (thumb_width != width || thumb_height != height) return TCacheEntryState::kOtherSize;
    std::vector<uint8_t> stream;
    if (!database->GetThumb(file_name, stream, image_width, image_height, thumb_width, thumb_height,
                            kThumbFrameID))
      return TCacheEntryState::kAbsent;
    gfx::Bitmap32 decoded;
    if (!LoadPNGStreamToBitmap(stream, decoded) || decoded.Width() != width ||
        decoded.Height() != height)
      return TCacheEntryState::kDamaged;
    picture.Swap(decoded);
    return TCacheEntryState::kUsable;
  } catch (...) {
    return TCacheEntryState::kAbsent;
  }
}

TExifThumbnailState InspectExif(const std::string& file_name, int width, int height,
                                gfx::Bitmap32& picture) {
  gfx::Bitmap32 preview;
  if (!LoadEXIFThumbnail(file_name, preview)) return TExifThumbnailState::kAbsent;
  if (preview.Width() != width || preview.Height() != height)
    return TExifThumbnailState::kOtherSize;
  picture.Swap(preview);
  return TExifThumbnailState::kUsable;
}

}  // namespace

// Example for kExifFirst: with both states unknown it answers kInspectExif. Once exif is
// kOtherSize it answers kInspectCache. Once cache is kAbsent both turns give nullopt and it
// answers kRender.
TThumbnailStep NextThumbnailStep(const TThumbnailFacts& facts) {
  const bool exif_first = facts.order == TThumbnailOrder::kExifFirst;
  const std::optional<TThumbnailStep> first =
      exif_first ? ExifTurn(facts.exif) : CacheTurn(facts.cache);
  if (first) return *first;
  const std::optional<TThumbnailStep> second =
      exif_first ? CacheTurn(facts.cache) : ExifTurn(facts.exif);
  return second.value_or(TThumbnailStep::kRender);
}

// Example with present_size 1024: "1024" and "+1024" pass. "+", "", " 1024", "1024 " and "0x400"
// fail, because from_chars takes no leading space and the whole text must be consumed.
// Out-of-range text fails on its error code. "-5" fails even against -5, since only -1 and up are
// accepted.
bool CacheEntryIsCurrent(std::string_view stored_size, int64_t present_size) {
  // Only one leading '+' is dropped, because from_chars itself rejects a plus sign; "++1" still
  // fails.
  if (!stored_size.empty() && stored_size.front() == '+') stored_size.remove_prefix(1);
  if (stored_size.empty()) return false;
  int64_t value = 0;
  const char* end = stored_size.data() + stored_size.size();
  const auto [stop, error] = std::from_chars(stored_size.data(), end, value);
  return error == std::errc() && stop == end && value >= -1 && value == present_size;
}

TThumbnailStep PickThumbnail(const std::string& file_name, TThumbDatabase* database, int width,
                             int height, TThumbnailOrder order, gfx::Bitmap32& picture,
                             TThumbnailFacts* facts) {
  TThumbnailFacts known;
  known.order = order;
  // Each source's picture is kept apart, so a look that fails leaves `picture` alone.
  gfx::Bitmap32 from_cache, from_exif;
  // Each pass either inspects a source and loops again, or ends on a use or render step. The
  // returned step tells the caller whether `picture` was filled.
  for (;;) {
    const TThumbnailStep step = NextThumbnailStep(known);
    switch (step) {
      case TThumbnailStep::kInspectCache:
        known.cache = InspectCache(file_name, database, width, height, from_cache);
        continue;
      case TThumbnailStep::kInspectExif:
        known.exif = InspectExif(file_name, width, height, from_exif);
        continue;
      case TThumbnailStep::kUseCache:
        picture.Swap(from_cache);
        break;
      case TThumbnailStep::kUseExif:
        picture.Swap(from_exif);
        break;
      case TThumbnailStep::kRender:
        break;
    }
    // `facts` receives the states as they stood when the final step was chosen; a source the order
    // never reached stays kUnknown.
    if (facts != nullptr) *facts = known;
    return step;
  }
}

}  // namespace thumbs
