/*
 * Tests for which controls are enabled and which page icons show, given a profile plus whether
 * list rows exist and are selected. It also covers the swap lists that move selected rows up or
 * down, and the display scaling choices, DPI arithmetic and the `Display` INI section. Control
 * states are compared as whole `TControlsStatus` values, so each case states every field at once.
 */
#include "core/controls_status.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/display_scaling.h"
#include "tests/support/testdata.h"

namespace {

using core::TBatchProfile;
using core::TControlsStatus;

// EXIF check boxes follow only the master switch, and each edit needs both the master switch and
// its own check box.
TEST(ControlsStatus, ExifEditsNeedTheSwitchAndTheirOwnCheckBox) {
  TBatchProfile p;
  p.CheckBoxEXIFAuthor = true;
  p.CheckBoxEXIFDescription = true;
  // Switched off: every field check box and every edit, whatever the check boxes show.
  TControlsStatus s = core::ControlsStatusOf(p, false, false);
  // With the switch off, the two field check boxes set on the profile enable nothing.
  for (int i = 0; i < core::kExifFieldCount; ++i) {
    EXPECT_FALSE(s.ExifFieldChecks[i]) << i;
    EXPECT_FALSE(s.ExifFieldEdits[i]) << i;
  }
  // Turning on the master switch enables every field check box.
  p.CheckBoxChangeEXIF = true;
  s = core::ControlsStatusOf(p, false, false);
  // Order: Copyright, Author, Keywords, Comment, Title, Subject, Description.
  const std::vector<bool> expected_edits = {false, true, false, false, false, false, true};
  // Only Author (index 1) and Description (index 6) were checked, so only their edits are enabled.
  for (int i = 0; i < core::kExifFieldCount; ++i) {
    EXPECT_TRUE(s.ExifFieldChecks[i]) << i;
    EXPECT_EQ(s.ExifFieldEdits[i], expected_edits[i]) << i;
  }
}

// Each case modifies a default profile and compares the full status against a baseline with every
// control disabled and icons off except the sixth. Processing needs list rows, and previews also
// need a selection. The watermark margin is disabled when the position is centre, and the size
// percent follows only the chosen watermark kind.
TEST(ControlsStatus, EnablingRulesTable) {
  struct Case {
    const char* name;
    void (*set)(TBatchProfile&);
    bool selected, rows;
    TControlsStatus expected;
  };
  // Builds the expected status from the all-off baseline plus a case's changes, so a case lists
  // only what differs.
  auto expect = [](auto change) {
    TControlsStatus s;
    s.PageIcons = {core::piOff, core::piOff, core::piOff,
                   core::piOff, core::piOff, core::piSettings};
    change(s);
    return s;
  };
  // The profile is left at defaults unless a case's set function changes it, so text watermark and
  // orientation from EXIF are the starting radio choices.
  const Case cases[] = {
      {"all off, empty list", [](TBatchProfile&) {}, false, false, expect([](auto&) {})},
      {"rows without selection enable Process only", [](TBatchProfile&) {}, false, true,
       expect([](TControlsStatus& s) { s.Process = true; })},
      {"a selection alone enables no preview", [](TBatchProfile&) {}, true, true,
       expect([](TControlsStatus& s) { s.Process = true; })},
      {"watermark by text", [](TBatchProfile& p) { p.CheckBoxWatermark = true; }, false, false,
       expect([](TControlsStatus& s) {
         // With the text kind, the text controls and the margin are enabled, and the second page
         // icon turns on.
         s.WatermarkKind = s.WatermarkText = s.WatermarkMargin = true;
         s.PageIcons[1] = core::piOn;
       })},
      {"relative text size",
       [](TBatchProfile& p) {
         p.CheckBoxWatermark = true;
         p.CheckBoxWatermarkSizeRelative = true;
         p.CheckBoxWatermarkImageScale = true;  // belongs to the picture, which is not chosen
       },
       false, false, expect([](TControlsStatus& s) {
         s.WatermarkKind = s.WatermarkText = s.WatermarkMargin = true;
         s.WatermarkSizePercent = true;
         s.PageIcons[1] = core::piOn;
       })},
      {"relative text size with the watermark off",
       [](TBatchProfile& p) { p.CheckBoxWatermarkSizeRelative = true; }, false, false,
       expect([](auto&) {})},
      {"scaled picture at the centre, which has no margin",
       [](TBatchProfile& p) {
         p.CheckBoxWatermark = true;
         p.RadioButtonWaterMarkText = false;
         p.RadioButtonWatermarkImage = true;
         p.CheckBoxWatermarkSizeRelative = true;  // belongs to the text
         p.CheckBoxWatermarkImageScale = true;
         // The centre position takes away the margin, which the other picture case keeps.
         p.ComboBoxWatermarkPosition = core::wpCenter;
       },
       false, false, expect([](TControlsStatus& s) {
         s.WatermarkKind = s.WatermarkImage = s.WatermarkImageScalePercent = true;
         s.PageIcons[1] = core::piOn;
       })},
      {"watermark by picture with a selected row",
       [](TBatchProfile& p) {
         p.CheckBoxWatermark = true;
         p.RadioButtonWaterMarkText = false;
         p.RadioButtonWatermarkImage = true;
       },
       true, true, expect([](TControlsStatus& s) {
         // With a selected row, the picture kind also enables its preview, and rows enable
         // Process.
         s.WatermarkKind = s.WatermarkImage = s.WatermarkPreview = s.Process = true;
         s.WatermarkMargin = true;
         s.PageIcons[1] = core::piOn;
       })},
      {"picture chosen but watermark off",
       [](TBatchProfile& p) {
         p.RadioButtonWaterMarkText = false;
         p.RadioButtonWatermarkImage = true;
       },
       true, true, expect([](TControlsStatus& s) { s.Process = true; })},
      {"no watermark kind checked",
       [](TBatchProfile& p) {
         p.CheckBoxWatermark = true;
         p.RadioButtonWaterMarkText = false;
       },
       false, false, expect([](TControlsStatus& s) {
         // With neither kind checked, only the kind choice and the margin remain enabled.
         s.WatermarkKind = s.WatermarkMargin = true;
         s.PageIcons[1] = core::piOn;
       })},
      {"resize", [](TBatchProfile& p) { p.CheckBoxResizeImages = true; }, false, false,
       expect([](TControlsStatus& s) {
         s.Resize = true;
         s.PageIcons[2] = core::piOn;
       })},
      {"rename", [](TBatchProfile& p) { p.CheckBoxRenameFileNames = true; }, false, false,
       expect([](TControlsStatus& s) {
         s.Rename = true;
         s.PageIcons[3] = core::piOn;
       })},
      {"orientation from Exif, no selection",
       [](TBatchProfile& p) { p.CheckBoxChangeOrientation = true; }, false, true,
       expect([](TControlsStatus& s) {
         s.OrientationKind = s.Process = true;
         s.PageIcons[4] = core::piOn;
       })},
      {"manual orientation with a selection",
       [](TBatchProfile& p) {
         p.CheckBoxChangeOrientation = true;
         p.RadioButtonChangeOrientationOnEXIF = false;
         p.RadioButtonOrientationManual = true;
       },
       true, true, expect([](TControlsStatus& s) {
         s.OrientationKind = s.ManualOrientation = s.OrientationPreview = s.Process = true;
         s.PageIcons[4] = core::piOn;
       })},
      {"manual orientation chosen but switched off",
       [](TBatchProfile& p) {
         p.RadioButtonChangeOrientationOnEXIF = false;
         p.RadioButtonOrientationManual = true;
       },
       true, true, expect([](TControlsStatus& s) { s.Process = true; })},
      {"Exif switch sets the first page icon",
       [](TBatchProfile& p) { p.CheckBoxChangeEXIF = true; }, false, false,
       expect([](TControlsStatus& s) {
         s.ExifFieldChecks.fill(true);
         s.PageIcons[0] = core::piOn;
       })},
  };
  // The case name is printed when a comparison fails.
  for (const Case& c : cases) {
    TBatchProfile p;
    c.set(p);
    EXPECT_EQ(core::ControlsStatusOf(p, c.selected, c.rows), c.expected) << c.name;
  }
}

// Whatever is switched on, the first five icons follow their switches and the sixth always shows
// the settings icon.
TEST(ControlsStatus, OutputPageKeepsTheSettingsIconWhateverIsOn) {
  TBatchProfile p;
  p.CheckBoxChangeEXIF = p.CheckBoxWatermark = p.CheckBoxResizeImages = true;
  p.CheckBoxRenameFileNames = p.CheckBoxChangeOrientation = true;
  const TControlsStatus s = core::ControlsStatusOf(p, true, true);
  for (int page = 0; page < 5; ++page)
    EXPECT_EQ(s.PageIcons[page], core::piOn) << page;
  EXPECT_EQ(s.PageIcons[5], core::piSettings);
}

// Rows are numbered 1..n; applying the swaps gives the new order.
std::vector<int> Apply(std::vector<int32_t> swaps, bool up, int count) {
  // The rows are numbered 1..count, so the result shows where each original row ended up.
  std::vector<int> rows;
  for (int i = 1; i <= count; ++i)
    rows.push_back(i);
  // Swaps are applied in order. For example, up-swaps 1 then 2 turn 1,2,3 into 2,1,3 and then
  // 2,3,1, moving a selected block of rows 2 and 3 up by one.
  for (int32_t i : swaps)
    std::swap(rows[i], rows[up ? i - 1 : i + 1]);
  return rows;
}

TEST(ListMoves, MovesSelectedRowsAsBlocks) {
  struct Case {
    std::vector<bool> selected;
    std::vector<int> up, down;
  };
  // Each case gives the selection and the expected order after moving up and after moving down. A
  // selected row at the edge stays put while others move. Moves that would change nothing give the
  // original order, and an empty list gives an empty one.
  const Case cases[] = {
      {{false, true, true, false, false}, {2, 3, 1, 4, 5}, {1, 4, 2, 3, 5}},
      {{true, false, true, false, false}, {1, 2, 3, 4, 5}, {2, 1, 4, 3, 5}},  // first row: no up
      {{false, false, true, false, true}, {1, 3, 2, 5, 4}, {1, 2, 3, 4, 5}},  // last row: no down
      {{false, false, false}, {1, 2, 3}, {1, 2, 3}},
      {{true, true, true}, {1, 2, 3}, {1, 2, 3}},
      {{}, {}, {}},
  };
  for (const Case& c : cases) {
    const int n = static_cast<int>(c.selected.size());
    EXPECT_EQ(Apply(core::MoveUpSwaps(c.selected), true, n), c.up);
    EXPECT_EQ(Apply(core::MoveDownSwaps(c.selected), false, n), c.down);
  }
}

// Each of the six list items maps to one stored value and back; 0 stands for the "As Windows
// (Default)" item.
TEST(DisplayScaling, ItemsAndValuesCorrespondOneToOne) {
  const std::pair<const char*, int> table[] = {{"As Windows (Default)", 0},
                                               {"100%", 96},
                                               {"125%", 120},
                                               {"150%", 144},
                                               {"175%", 168},
                                               {"200%", 192}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_STREQ(core::kScalingChoices[i].Item, table[i].first);
    EXPECT_EQ(core::ScalingOfItem(i), table[i].second);
    EXPECT_EQ(core::ScalingItemIndex(table[i].second), i);
  }
  // A value with no item, or an index outside 0..5, returns -1.
  EXPECT_EQ(core::ScalingItemIndex(110), -1);
  EXPECT_EQ(core::ScalingOfItem(-1), -1);
  EXPECT_EQ(core::ScalingOfItem(6), -1);
}

// A setting of 0 or below uses the system DPI, and an unlisted positive setting is used as it is.
// `ScaleForDisplay` multiplies by DPI/96 and rounds halves away from zero, so 1 at 144 is 1.5 and
// gives 2, and -1 gives -2.
TEST(DisplayScaling, EffectiveDPI) {
  EXPECT_EQ(core::EffectiveDisplayDPI(0, 96), 96);
  EXPECT_EQ(core::EffectiveDisplayDPI(0, 144), 144);
  EXPECT_EQ(core::EffectiveDisplayDPI(192, 96), 192);
  EXPECT_EQ(core::EffectiveDisplayDPI(110, 96), 110) << "an unlisted value is used as it is";
  EXPECT_EQ(core::EffectiveDisplayDPI(-5, 120), 120);
  // With the system DPI 0 and an out-of-range setting, the result is 96.
  EXPECT_EQ(core::EffectiveDisplayDPI(100000, 0), 96);
  EXPECT_EQ(core::ScaleForDisplay(160, 144), 240);
  EXPECT_EQ(core::ScaleForDisplay(120, 192), 240);
  EXPECT_EQ(core::ScaleForDisplay(1, 144), 2);  // 1.5 rounds up
  EXPECT_EQ(core::ScaleForDisplay(-1, 144), -2);
  EXPECT_EQ(core::ScaleForDisplay(24, 120), 30);
}

// Reading a missing file gives 0 without creating the file. Writing creates it with the FF FE byte
// order mark, and a failed write throws an exception whose message names the file.
TEST(DisplayScaling, ReadsAndWritesTheDisplaySection) {
  testsupport::ScratchDir dir;
  const std::string file = (dir / "quillmark.ini").string();
  EXPECT_EQ(core::ReadDisplayScaling(file), 0);
  EXPECT_FALSE(std::filesystem::exists(file));
  core::WriteDisplayScaling(file, 144);
  EXPECT_EQ(core::ReadDisplayScaling(file), 144);
  const std::vector<unsigned char> bytes = testsupport::ReadFileBytes(file);
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xFE);
  // A non-numeric Scaling value reads as the given default 0.
  EXPECT_EQ(common::IniFile("x", "[Display]\nScaling=abc\n").ReadInteger("Display", "Scaling", 0),
            0);
  // An unwritable place reports the file.
  try {
    core::WriteDisplayScaling((dir / "no" / "such" / "folder" / "q.ini").string(), 96);
    ADD_FAILURE() << "no exception";
  } catch (const common::EIniFileException& e) {
    EXPECT_NE(std::string(e.what()).find("Unable to write to"), std::string::npos);
  }
}

}  // namespace
