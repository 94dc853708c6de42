// The watermark options of preview and process: what the command line sets, before it is
// applied to the settings (preview) or the loaded profile (process).
#pragma once

#include <getopt.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/option_table.h"
#include "core/batch_profile.h"
#include "core/process_types.h"

namespace cli {

enum TWatermarkOptionId : int {
  kOptWatermarkText = 0x200,
  kOptWatermarkImage,
  kOptFont,
  kOptFontSize,
  kOptFontColor,
  kOptFontStyle,
  kOptShadow,
  kOptNoShadow,
  kOptPosition,
  kOptOffset,
  kOptOpacity,
  kOptWatermarkScale,
  kOptMargin,
};

inline constexpr option kWatermarkOptions[] = {
    {"watermark-text", required_argument, nullptr, kOptWatermarkText},
    {"watermark-image", required_argument, nullptr, kOptWatermarkImage},
    {"font", required_argument, nullptr, kOptFont},
    {"font-size", required_argument, nullptr, kOptFontSize},
    {"font-color", required_argument, nullptr, kOptFontColor},
    {"font-style", required_argument, nullptr, kOptFontStyle},
    {"shadow", no_argument, nullptr, kOptShadow},
    {"no-shadow", no_argument, nullptr, kOptNoShadow},
    {"position", required_argument, nullptr, kOptPosition},
    {"offset", required_argument, nullptr, kOptOffset},
    {"opacity", required_argument, nullptr, kOptOpacity},
    {"watermark-scale", required_argument, nullptr, kOptWatermarkScale},
    {"margin", required_argument, nullptr, kOptMargin},
};

// The help rows, in the order the help shows them; [[...]] holds preview's defaults.
std::vector<THelpRow> WatermarkHelpRows();

// What the watermark options changed; of a size or margin given twice, the last counts.
struct TWatermarkChoices {
  std::optional<std::string> Text;
  std::optional<std::string> Picture;
  std::optional<std::string> Font;
  std::optional<int32_t> FontSize;
  std::optional<double> FontSizePercent;
  std::optional<double> PictureScale;  // NaN: none, the picture's own size
  std::optional<int32_t> Margin;
  std::optional<double> MarginPercent;
  std::optional<uint32_t> Color;
  std::optional<int32_t> Style;
  std::optional<bool> Shadow;
  std::optional<int32_t> Position;
  std::optional<std::pair<int32_t, int32_t>> Offset;
  std::optional<int32_t> Opacity;
};

// Reads one of kWatermarkOptions into `choices`; false with "--option: reason" in `error`.
bool ParseWatermarkOption(int id, const std::string& arg, TWatermarkChoices& choices,
                          std::string& error);

// The choices on top of a picture's settings, or of the loaded profile; a text or a picture turns
// the watermark of that kind on.
void ApplyWatermark(const TWatermarkChoices& choices, core::TProcessSettings& settings);
void ApplyWatermark(const TWatermarkChoices& choices, core::TBatchProfile& profile);

}  // namespace cli
