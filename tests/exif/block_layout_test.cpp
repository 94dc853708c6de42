// The arithmetic of writing an Exif block: the runs of a loaded block that no directory owned
// (carried over when the maker note stays put), the sections laid out around what stays where
// it was, and the update scope a save holds while it edits the object.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exif/block_layout.h"
#include "exif/exif_data.h"
#include "exif/update_scope.h"

using namespace exif;

namespace {

// A block of `size` bytes, zero except for `filled` ranges (set to 0x55).
std::string Block(int64_t size, const std::vector<TBlockRange>& filled) {
  // Each filled range must lie within [0, size), since its offsets index the string directly.
  std::string block(static_cast<size_t>(size), '\0');
  for (const auto& [start, end] : filled)
    for (int64_t i = start; i < end; ++i)
      block[static_cast<size_t>(i)] = '\x55';
  return block;
}

// One row of the runs table gives the block's size, its nonzero ranges, the ranges directories
// owned, the offsets pointers hold and the runs expected back, all as half-open [start, end)
// pairs.
struct RunsCase {
  const char* what;
  int64_t size;
  std::vector<TBlockRange> filled;
  std::vector<TBlockRange> owned;
  std::vector<int64_t> pointers;
  std::vector<TBlockRange> runs;
};

TEST(UnownedBlockRuns, FindsTheGapsThatHoldData) {
  // Reading the rows: the first 8 bytes are header and never a run, and a gap is trimmed to its
  // first and last nonzero byte. A trimmed run of four bytes or fewer is dropped as padding unless
  // some pointer lands anywhere in the untrimmed gap. For instance, owned [8,30) and [50,80) with
  // data at [34,44) leave the gap [30,50), which is trimmed to [34,44).
  const std::vector<RunsCase> cases = {
      {"nothing owned: all after the header", 40, {{8, 40}}, {}, {}, {{8, 40}}},
      {"fully owned", 40, {{8, 40}}, {{8, 40}}, {}, {}},
      {"gap at the start", 60, {{8, 20}}, {{20, 60}}, {}, {{8, 20}}},
      {"gap at the end", 60, {{40, 60}}, {{8, 40}}, {}, {{40, 60}}},
      {"gap between", 80, {{30, 50}}, {{8, 30}, {50, 80}}, {}, {{30, 50}}},
      {"zeros at both ends of a gap are dropped",
       80,
       {{34, 44}},
       {{8, 30}, {50, 80}},
       {},
       {{34, 44}}},
      {"an all-zero gap is no run", 80, {}, {{8, 30}, {50, 80}}, {}, {}},
      {"overlapping owned ranges leave no gap between them",
       80,
       {{8, 80}},
       {{8, 30}, {20, 40}, {25, 35}, {40, 70}},
       {},
       {{70, 80}}},
      {"a range inside another does not reopen it",
       80,
       {{8, 80}},
       {{8, 60}, {20, 30}},
       {},
       {{60, 80}}},
      {"owned ranges in any order", 80, {{8, 80}}, {{50, 70}, {8, 30}}, {}, {{30, 50}, {70, 80}}},
      {"an owned range past the block's end", 40, {{8, 40}}, {{8, 20}, {30, 100}}, {}, {{20, 30}}},
      {"a gap that runs past the block's end stops there",
       40,
       {{24, 40}},
       {{8, 20}, {60, 90}},
       {},
       {{24, 40}}},
      {"the header is never a run", 40, {{0, 40}}, {{20, 40}}, {}, {{8, 20}}},
      {"a block no longer than its header", 8, {{0, 8}}, {}, {}, {}},
      {"four bytes are padding", 60, {{30, 34}}, {{8, 30}, {40, 60}}, {}, {}},
      {"five bytes are data", 60, {{30, 35}}, {{8, 30}, {40, 60}}, {}, {{30, 35}}},
      {"four bytes a pointer points into are data",
       60,
       {{30, 34}},
       {{8, 30}, {40, 60}},
       {31},
       {{30, 34}}},
      {"a pointer at the gap's first byte counts",
       60,
       {{30, 34}},
       {{8, 30}, {40, 60}},
       {30},
       {{30, 34}}},
      {"a pointer into the gap's zeros still counts",
       60,
       {{30, 32}},
       {{8, 30}, {40, 60}},
       {38},
       {{30, 32}}},
      {"a pointer outside the gap does not", 60, {{30, 34}}, {{8, 30}, {40, 60}}, {40, 29}, {}},
      {"a pointer cannot bring back an all-zero gap", 60, {}, {{8, 30}, {40, 60}}, {35}, {}},
  };
  // Each row builds its own block, so rows share no state, and the row's label names a failing
  // case.
  for (const RunsCase& c : cases)
    EXPECT_EQ(UnownedBlockRuns(Block(c.size, c.filled), c.owned, c.pointers), c.runs) << c.what;
}

// One row of the layout table gives section sizes in placement order, the ranges that must stay
// where they are, and the offsets and total block size expected.
struct LayoutCase {
  const char* what;
  std::vector<int64_t> sizes;
  std::vector<TBlockRange> reserved;
  std::vector<int64_t> offsets;
  int64_t size;
};

TEST(LayOutSections, PlacesEachSectionInTheFirstGapThatHoldsIt) {
  // Sections go in order, each at the lowest even offset from 8 whose span misses every reserved
  // range and earlier section. The size rounds the last end up to even, but a reserved range's odd
  // end stands as it is. Traced: sizes 40, 30, 10 around [60,100) put 40 at 8 to 48; 30 cannot end
  // by 60, so it goes to 100 to 130; 10 fits at 48 to 58; the size is 130. A 23-byte section
  // misses the 22-byte gap [30,52), lands at 90, ends at 113 and rounds to 114.
  const std::vector<LayoutCase> cases = {
      {"nothing: the header alone", {}, {}, {}, 8},
      {"one after the other", {18, 30}, {}, {8, 26}, 56},
      {"odd sizes start the next on a word boundary", {19, 31}, {}, {8, 28}, 60},
      {"fits before a kept range", {50}, {{100, 200}}, {8}, 200},
      {"grown too large for the gap: goes after", {50}, {{40, 200}}, {200}, 250},
      {"a later, smaller section fills the gap", {40, 30, 10}, {{60, 100}}, {8, 100, 48}, 130},
      {"a reserved range at the start", {10}, {{8, 21}}, {22}, 32},
      {"reserved ranges in any order", {10}, {{50, 60}, {8, 50}}, {60}, 70},
      {"the block reaches the end of a reserved range, odd or not", {10}, {{100, 133}}, {8}, 133},
      {"between two reserved ranges when it fits", {20}, {{8, 30}, {52, 90}}, {30}, 90},
      {"exactly the gap's size", {22}, {{8, 30}, {52, 90}}, {30}, 90},
      {"one byte more than the gap", {23}, {{8, 30}, {52, 90}}, {90}, 114},
  };
  // Offsets and size are checked separately, so one row can report both mismatches.
  for (const LayoutCase& c : cases) {
    const TBlockLayout layout = LayOutSections(c.sizes, c.reserved);
    EXPECT_EQ(layout.offsets, c.offsets) << c.what;
    EXPECT_EQ(layout.size, c.size) << c.what;
  }
}

TEST(LayOutSections, NoSectionOverlapsAnotherOrAReservedRange) {
  // The reserved ranges are unsorted and have odd ends, and the sizes mix large and small, so
  // later sections must fill gaps left before earlier ones.
  const std::vector<TBlockRange> reserved = {{120, 400}, {30, 31}, {500, 509}};
  const std::vector<int64_t> sizes = {90, 6, 301, 17, 40, 12};
  const TBlockLayout layout = LayOutSections(sizes, reserved);
  // This list starts with the reserved ranges and grows with each placed section, so every section
  // is checked against all that came before it.
  std::vector<TBlockRange> taken = reserved;
  for (size_t i = 0; i < sizes.size(); ++i) {
    const TBlockRange placed{layout.offsets[i], layout.offsets[i] + sizes[i]};
    EXPECT_EQ(placed.first % 2, 0) << i;
    EXPECT_GE(placed.first, 8) << i;
    EXPECT_LE(placed.second, layout.size) << i;
    for (const auto& [start, end] : taken)
      EXPECT_TRUE(placed.second <= start || placed.first >= end)
          << "section " << i << " at " << placed.first << " overlaps [" << start << ", " << end
          << ")";
    taken.push_back(placed);
  }
}

// Edits inside a scope are held back, and the one report comes when the last open scope ends,
// whether by leaving normally, by an exception or by an explicit End.
TEST(ExifUpdateScope, ReportsTheChangesOnceHoweverTheScopeEnds) {
  TExifData data;
  int changes = 0;
  data.OnChange = [&](TCustomExifData&) { ++changes; };
  {
    TExifUpdateScope scope(data);
    data.SetImageDescription("one");
    data.SetComments("two");
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(data.Updating());
  }
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(data.Updating());

  // The scope's destructor runs while the exception unwinds and still reports the held change,
  // taking the count from 1 to 2.
  EXPECT_THROW(
      {
        TExifUpdateScope scope(data);
        data.SetImageDescription("three");
        throw std::runtime_error("edit failed");
      },
      std::runtime_error);
  EXPECT_EQ(changes, 2);
  EXPECT_FALSE(data.Updating());

  {
    TExifUpdateScope outer(data);
    {
      TExifUpdateScope inner(data);
      data.SetImageDescription("four");
    }
    EXPECT_EQ(changes, 2) << "an inner scope reports nothing while an outer one holds";
    // Ending the outer scope reports the inner scope's edit; the second End then does nothing, and
    // neither does the destructor.
    outer.End();
    EXPECT_EQ(changes, 3);
    outer.End();
  }
  EXPECT_EQ(changes, 3) << "a scope ended early reports nothing more";
  EXPECT_FALSE(data.Updating());
}

TEST(ExifUpdateScope, AHandlerFailureReachesTheCallerOnlyOnTheWayOutOfSuccess) {
  TExifData data;
  // The handler always throws, to show where its exception goes.
  data.OnChange = [](TCustomExifData&) { throw std::logic_error("handler"); };
  {
    TExifUpdateScope scope(data);
    data.SetImageDescription("one");
    // When the scope is ended explicitly, the handler's exception reaches the caller and the scope
    // still stops holding.
    EXPECT_THROW(scope.End(), std::logic_error);
  }
  EXPECT_FALSE(data.Updating());
  // On the way out of a failure the failure itself goes on.
  EXPECT_THROW(
      {
        TExifUpdateScope scope(data);
        data.SetImageDescription("two");
        throw std::runtime_error("edit failed");
      },
      std::runtime_error);
  EXPECT_FALSE(data.Updating());
}

// The first save adds the GPS directory pointer tag to the general section, and that edit is the
// one change reported.
TEST(ExifUpdateScope, SavingReportsItsPointerEditsOnceAndHoldsNothingAfterwards) {
  TExifData data;
  data.SetCameraMake("Maker");
  data.SetGPSAltitude({120, 1});  // the GPS directory needs its pointer
  // Clears the edits made so far, so only what the save itself changes is counted.
  data.SetModified(false);
  int changes = 0;
  data.OnChange = [&](TCustomExifData&) { ++changes; };
  const std::string block = data.SaveToBytes();
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(data.Updating());
  EXPECT_NE(data.Section(esGeneral).Find(kTagGPSIFD), nullptr);
  // Nothing left to change: a second save reports nothing and writes the same bytes.
  EXPECT_EQ(data.SaveToBytes(), block);
  EXPECT_EQ(changes, 1);
}

}  // namespace
