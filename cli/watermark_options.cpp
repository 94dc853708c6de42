/*
 * Turns the watermark command-line options into a TWatermarkChoices record, then lays that record
 * over either one picture's process settings or a batch profile. ParseWatermarkOption is called
 * once per option as the command line is read. Each call sets or replaces one optional field, so a
 * later option overrides an earlier one of the same kind. ApplyWatermark runs afterwards and
 * copies only the fields that were set, leaving everything else as the settings or profile already
 * had it. The help rows take their ranges from the same core range constants that the parsers are
 * given, so the help text follows the limits.
 */
#include "cli/watermark_options.h"

#include <cmath>

#include "cli/cli_common.h"
#include "cli/options.h"

namespace cli {

namespace {

// Formats a whole-number range for the help text, for example a Low of 1 and a High of 5 gives "1
// to 5".
std::string RangeText(const core::TIntRange& range) {
  return std::to_string(range.Low) + " to " + std::to_string(range.High);
}

// Both bounds are printed with the number of decimals that the range itself carries.
std::string PercentText(const core::TDecimalRange& range) {
  return core::FormatDecimal(range.Low, range.Decimals) + " to " +
         core::FormatDecimal(range.High, range.Decimals);
}

}  // namespace

// Each range in these rows is read from the core constants when the rows are built, so changing a
// limit changes the help with it.
std::vector<THelpRow> WatermarkHelpRows() {
  return {
      {"--watermark-text=TEXT", "draw TEXT as the watermark"},
      {"--watermark-image=FILE", "draw the picture FILE (PNG with alpha works best)"},
      {"--font=NAME", "face of the text (an installed font[[, default Tahoma]])"},
      {"--font-size=PT",
       "size in points, " + RangeText(core::kWatermarkFontSizeRange) + "[[ (default 8)]]"},
      {"--font-size=P%",
       "size that follows the picture: the font size in pixels (the em a point size sets) is "
       "P % of the picture's shorter side, " +
           PercentText(core::kWatermarkSizePercentRange) + ", at most 1000 pixels"},
      {"--font-color=COLOUR",
       "colour of the text: #RRGGBB or a name (black, white, grey, red, blue, ...[[; default "
       "white]])"},
      {"--font-style=LIST", "comma-separated: bold, italic, underline, strikeout"},
      {"--shadow, --no-shadow", "one-pixel black shadow under the text[[ (default on)]]"},
      {"--position=POS",
       "Top Left, Top Right, Bottom Left, Bottom Right[[ (default)]], Center, Center Top, Center "
       "Bottom, or 0 to 6"},
      {"--watermark-scale=P%",
       "draw the picture P % as wide as the picture it marks, " +
           PercentText(core::kWatermarkImageScalePercentRange) +
           ", keeping its aspect ratio; none[[ (default)]]: pixel for pixel"},
      {"--margin=N|P%", "keep a watermark at an edge position N pixels (" +
                            RangeText(core::kWatermarkMarginPixelsRange) +
                            ") or P % of the picture's shorter side (" +
                            PercentText(core::kWatermarkMarginPercentRange) +
                            ") from the edges it sits at ([[default 0; ]]Center has none)"},
      {"--offset=X,Y", "shift in pixels, each " + RangeText(core::kWatermarkOffsetRange) +
                           "[[ (default 0,0)]], added to the margin"},
      {"--opacity=N", std::to_string(core::kWatermarkOpacityRange.Low) + " (faint) to " +
                          std::to_string(core::kWatermarkOpacityRange.High) +
                          " (opaque[[, default]])"},
  };
}

// Finds the option's long name by matching its id in kWatermarkOptions, so an error names the
// option as typed. The switch then stores the parsed value in the one matching field and returns
// true, or returns false through bad() with the parser's reason.
bool ParseWatermarkOption(int id, const std::string& arg, TWatermarkChoices& c,
                          std::string& error) {
  const char* name = "--watermark";
  for (const option& o : kWatermarkOptions) {
    if (o.val == id) name = o.name;
  }
  std::string reason;
  // Each parser fills reason when it fails. bad() joins that reason with the option name into
  // error and returns false, so every failing case can simply return bad().
  const auto bad = [&] {
    error = std::string("--") + name + ": " + reason;
    return false;
  };
  switch (id) {
    case kOptWatermarkText:
      c.Text = arg;
      return true;
    case kOptWatermarkImage:
      c.Picture = arg;
      return true;
    case kOptFont:
      c.Font = arg;
      return true;
    case kOptFontSize: {
      int32_t points = 0;
      bool relative = false;
      double percent = 0;
      if (!ParseFontSize(arg, points, relative, percent, reason)) return bad();
      // Both fields are cleared before one is set, so only the last size given counts. Points
      // followed by a percent form leave FontSizePercent set and FontSize empty, and
      // ApplyWatermark then applies only the relative size.
      c.FontSize.reset();
      c.FontSizePercent.reset();
      if (relative)
        c.FontSizePercent = percent;
      else
        c.FontSize = points;
      return true;
    }
    case kOptWatermarkScale: {
      bool relative = false;
      double percent = 0;
      if (!ParseWatermarkScale(arg, relative, percent, reason)) return bad();
      // A plain size is stored as NaN rather than left empty. The choice is still recorded, so
      // ApplyWatermark can switch relative scaling off; an empty field would keep whatever scaling
      // the target already had.
      c.PictureScale = relative ? percent : std::nan("");
      return true;
    }
    case kOptMargin: {
      int32_t pixels = 0;
      bool relative = false;
      double percent = 0;
      if (!ParseMargin(arg, pixels, relative, percent, reason)) return bad();
      // As with the font size, clearing both fields first keeps pixels and percent exclusive, and
      // the last --margin wins.
      c.Margin.reset();
      c.MarginPercent.reset();
      if (relative)
        c.MarginPercent = percent;
      else
        c.Margin = pixels;
      return true;
    }
    case kOptFontColor: {
      uint32_t color = 0;
      if (!ParseColor(arg, color, reason)) return bad();
      c.Color = color;
      return true;
    }
    case kOptFontStyle: {
      int32_t style = 0;
      if (!ParseStyle(arg, style, reason)) return bad();
      c.Style = style;
      return true;
    }
    case kOptShadow:
    case kOptNoShadow:
      // Both ids write the same field, so whichever of --shadow and --no-shadow comes last
      // decides.
      c.Shadow = id == kOptShadow;
      return true;
    case kOptPosition: {
      int32_t position = 0;
      if (!ParsePosition(arg, position, reason)) return bad();
      c.Position = position;
      return true;
    }
    case kOptOffset: {
      int32_t x = 0, y = 0;
      if (!ParseOffset(arg, x, y, reason)) return bad();
      c.Offset = {x, y};
      return true;
    }
    case kOptOpacity: {
      long long value = 0;
      // The range check runs before the narrowing cast, so the stored value lies within
      // kWatermarkOpacityRange.
      if (!ParseIntInRange(arg, core::kWatermarkOpacityRange.Low, core::kWatermarkOpacityRange.High,
                           value, reason))
        return bad();
      c.Opacity = static_cast<int32_t>(value);
      return true;
    }
  }
  // Reached only for an id that no case above handles.
  reason = "not a watermark option";
  return bad();
}

// Copies only the choices that were given onto one picture's settings. A text and a picture each
// switch on their own kind of watermark, so both can end up enabled.
void ApplyWatermark(const TWatermarkChoices& c, core::TProcessSettings& s) {
  if (c.Text) {
    s.ApplyWaterMarkText = true;
    s.WaterMarkText = *c.Text;
  }
  if (c.Picture) {
    s.ApplyWatermarkImage = true;
    s.WatermarkPictureFileName = *c.Picture;
  }
  if (c.Font) s.WatermarkFont.Name = *c.Font;
  // When ParseWatermarkOption fills the record, at most one of the two sizes is set. If both were
  // set, the percent block runs second and would leave relative sizing on.
  if (c.FontSize) {
    s.WatermarkFont.Size = *c.FontSize;
    s.WatermarkSizeRelative = false;
  }
  if (c.FontSizePercent) {
    s.WatermarkSizeRelative = true;
    s.WatermarkSizePercent = *c.FontSizePercent;
  }
  if (c.PictureScale) {
    // NaN switches relative scaling off and leaves the stored percent as it was.
    s.WatermarkImageScaleRelative = !std::isnan(*c.PictureScale);
    if (s.WatermarkImageScaleRelative) s.WatermarkImageScalePercent = *c.PictureScale;
  }
  if (c.Margin) {
    s.WatermarkMarginRelative = false;
    s.WatermarkMargin = *c.Margin;
  }
  if (c.MarginPercent) {
    s.WatermarkMarginRelative = true;
    s.WatermarkMarginPercent = *c.MarginPercent;
  }
  if (c.Color) s.WatermarkFont.Color = *c.Color;
  if (c.Style) s.WatermarkFont.Style = *c.Style;
  if (c.Shadow) s.WatermarkShadow = *c.Shadow;
  if (c.Position) s.WatermarkPosition = *c.Position;
  if (c.Offset) {
    s.WatermarkXOffset = c.Offset->first;
    s.WatermarkYOffset = c.Offset->second;
  }
  // The opacity is narrowed to the 8-bit alpha that the settings hold.
  if (c.Opacity) s.WatermarkAlpha = static_cast<uint8_t>(*c.Opacity);
}

// The profile keeps text and picture as radio buttons. Each one ticks the watermark box and
// selects its own button, so when both are given, the picture (handled second) is the one
// selected.
void ApplyWatermark(const TWatermarkChoices& c, core::TBatchProfile& p) {
  if (c.Text) {
    p.CheckBoxWatermark = true;
    p.RadioButtonWaterMarkText = true;
    p.RadioButtonWatermarkImage = false;
    p.EditWaterMarkText = *c.Text;
  }
  if (c.Picture) {
    p.CheckBoxWatermark = true;
    p.RadioButtonWaterMarkText = false;
    p.RadioButtonWatermarkImage = true;
    p.EditWaterMarkImage = *c.Picture;
  }
  if (c.Font) p.WatermarkFontName = *c.Font;
  if (c.FontSize) {
    p.WatermarkFontSize = *c.FontSize;
    p.CheckBoxWatermarkSizeRelative = false;
  }
  if (c.FontSizePercent) {
    p.CheckBoxWatermarkSizeRelative = true;
    p.SpinEditWatermarkSizePercent = *c.FontSizePercent;
  }
  if (c.PictureScale) {
    // Same NaN rule as for the settings: NaN unticks the scale box and keeps the spin value.
    p.CheckBoxWatermarkImageScale = !std::isnan(*c.PictureScale);
    if (p.CheckBoxWatermarkImageScale) p.SpinEditWatermarkImageScalePercent = *c.PictureScale;
  }
  if (c.Margin) {
    p.WatermarkMarginRelative = false;
    p.SpinEditWatermarkMargin = *c.Margin;
  }
  if (c.MarginPercent) {
    p.WatermarkMarginRelative = true;
    p.SpinEditWatermarkMarginPercent = *c.MarginPercent;
  }
  // The unsigned colour is cast to the profile's signed 32-bit field.
  if (c.Color) p.WatermarkFontColor = static_cast<int32_t>(*c.Color);
  if (c.Style) p.WatermarkFontStyle = *c.Style;
  if (c.Shadow) p.CheckBoxWatermarkShadow = *c.Shadow;
  if (c.Position) p.ComboBoxWatermarkPosition = *c.Position;
  if (c.Offset) {
    p.SpinEditWatermarkXOffset = c.Offset->first;
    p.SpinEditWatermarkYOffset = c.Offset->second;
  }
  if (c.Opacity) p.SpinEditOpacity = *c.Opacity;
}

}  // namespace cli
