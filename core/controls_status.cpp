/*
 * Derives the enabled state of the main window's controls and the page icons from a profile and
 * two facts about the list, and computes the row swaps for moving selected rows up or down. Each
 * flag combines its page's switch with the control's own condition, such as a radio button, a
 * check box or the watermark position.
 */
#include "core/controls_status.h"

namespace core {

TControlsStatus ControlsStatusOf(const TBatchProfile& o, bool row_selected, bool has_rows) {
  TControlsStatus s;
  const bool E = o.CheckBoxChangeEXIF;
  // Ordered as on the page rather than as in the profile, so index i here and in TControlsStatus
  // refer to the same field.
  const std::array<bool, kExifFieldCount> field_checked = {
      o.CheckBoxEXIFCopyright,  o.CheckBoxEXIFAuthor, o.CheckBoxEXIFKeywords,
      o.CheckBoxEXIFComment,    o.CheckBoxEXIFTitle,  o.CheckBoxEXIFSubject,
      o.CheckBoxEXIFDescription};
  for (int32_t i = 0; i < kExifFieldCount; ++i) {
    s.ExifFieldChecks[i] = E;
    s.ExifFieldEdits[i] = E && field_checked[i];
  }

  const bool W = o.CheckBoxWatermark;
  s.WatermarkPreview = W && row_selected;
  s.WatermarkKind = W;
  s.WatermarkText = W && o.RadioButtonWaterMarkText;
  s.WatermarkImage = W && o.RadioButtonWatermarkImage;
  // These build on WatermarkText and WatermarkImage, which already include the watermark switch.
  s.WatermarkSizePercent = s.WatermarkText && o.CheckBoxWatermarkSizeRelative;
  s.WatermarkImageScalePercent = s.WatermarkImage && o.CheckBoxWatermarkImageScale;
  s.WatermarkMargin = W && o.ComboBoxWatermarkPosition != wpCenter;

  s.Rename = o.CheckBoxRenameFileNames;

  const bool O = o.CheckBoxChangeOrientation;
  s.OrientationKind = O;
  s.ManualOrientation = O && o.RadioButtonOrientationManual;
  s.OrientationPreview = O && row_selected;

  s.Process = has_rows;
  s.Resize = o.CheckBoxResizeImages;

  auto icon = [](bool on) { return on ? piOn : piOff; };
  // One icon per action page, in page order: EXIF, watermark, resize, rename, orientation and the
  // output page.
  s.PageIcons = {icon(E), icon(W),   icon(o.CheckBoxResizeImages), icon(o.CheckBoxRenameFileNames),
                 icon(O), piSettings};
  return s;
}

// For example, {F,T,T,F,T} gives first = 1 and swaps 1, 2, 4. {T,F,T} gives none, because the
// first row is selected. An empty list also gives none.
std::vector<int32_t> MoveUpSwaps(const std::vector<bool>& selected) {
  std::vector<int32_t> swaps;
  const int32_t count = static_cast<int32_t>(selected.size());
  int32_t first = 0;
  while (first < count && !selected[first])
    ++first;
  if (first == count || first == 0) return swaps;
  // Rows are taken top to bottom; after each swap the row above holds the moved one, so a later
  // selected row never meets an already moved one.
  for (int32_t i = first; i < count; ++i)
    if (selected[i]) swaps.push_back(i);
  return swaps;
}

// Walks from the bottom: {T,F,T,F} gives swaps 2, 0. The break ends the whole walk, so {F,T,T}
// gives none, even for row 1.
std::vector<int32_t> MoveDownSwaps(const std::vector<bool>& selected) {
  std::vector<int32_t> swaps;
  const int32_t count = static_cast<int32_t>(selected.size());
  for (int32_t i = count - 1; i >= 0; --i) {
    if (!selected[i]) continue;
    if (i == count - 1) break;
    swaps.push_back(i);
  }
  return swaps;
}

}  // namespace core
