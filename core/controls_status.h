// Which controls of the main window are enabled and which icon each action page shows, as a
// function of the options and of the image list: the window only copies the answer into its
// widgets, so the rules can be checked without one.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/batch_profile.h"

namespace core {

// Icons of the action pages, by index into the page icon list.
enum TPageIcon : int32_t {
  piOff = 0,       // the option of the page is switched off
  piOn = 1,        // switched on (check mark)
  piSettings = 2,  // the output-format page, which has no switch
};

inline constexpr int32_t kActionPageCount = 6;

// The seven Exif fields in the order of their check boxes on the page: Copyright, Author,
// Keywords, Comment, Title, Subject, Description.
inline constexpr int32_t kExifFieldCount = 7;

struct TControlsStatus {
  std::array<bool, kExifFieldCount> ExifFieldChecks{};  // the field check boxes
  std::array<bool, kExifFieldCount> ExifFieldEdits{};   // each field's edit
  bool WatermarkPreview = false;                        // "Preview watermarking"
  bool WatermarkKind = false;               // the two radio buttons, "Position:" and its list
  bool WatermarkText = false;               // text edit, "Font...", "Shadow", the font preview
  bool WatermarkImage = false;              // picture edit and its "..." button
  bool WatermarkSizePercent = false;        // the text size's % box, once its check box is on
  bool WatermarkImageScalePercent = false;  // the picture width's % box, likewise
  bool WatermarkMargin = false;             // the margin and its unit; Center touches no edge
  bool Rename = false;                      // every control of the rename page but its check box
  bool OrientationKind = false;             // the two orientation radio buttons
  bool ManualOrientation = false;           // the transform list
  bool OrientationPreview = false;          // the orientation page's "Preview"
  bool Process = false;                     // "Process"
  bool Resize = false;                      // every control of the resize page but its check box
  std::array<TPageIcon, kActionPageCount> PageIcons{};

  bool operator==(const TControlsStatus&) const = default;
};

// `row_selected`: at least one row of the list is selected; `has_rows`: the list is not empty.
TControlsStatus ControlsStatusOf(const TBatchProfile& options, bool row_selected, bool has_rows);

// The rows swapped by "Move selected up", in the order of the swaps: each entry i exchanges rows
// i - 1 and i (the selection travels with the moved row). Nothing moves when no row is selected
// or the first selected row is already the first row; a run of selected rows moves as a block.
std::vector<int32_t> MoveUpSwaps(const std::vector<bool>& selected);

// "Move selected down": each entry i exchanges rows i and i + 1, taken from the bottom-most
// selected row upward; the moving stops at a selected row that is the last row.
std::vector<int32_t> MoveDownSwaps(const std::vector<bool>& selected);

}  // namespace core
