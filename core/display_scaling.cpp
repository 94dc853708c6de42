/*
 * Maps DPI values to and from the items of kScalingChoices, and stores the chosen DPI under
 * kDisplaySection and kScalingKey in a settings file. It also picks the DPI to use from the stored
 * and screen values, and scales values given at 96 DPI to that DPI.
 */
#include "core/display_scaling.h"

#include <cstdlib>

#include "common/settings_file.h"

namespace core {

// Linear search that returns the first matching item, or -1 when no item has this DPI.
int32_t ScalingItemIndex(int32_t dpi) {
  for (size_t i = 0; i < kScalingChoices.size(); ++i)
    if (kScalingChoices[i].DPI == dpi) return static_cast<int32_t>(i);
  return -1;
}

int32_t ScalingOfItem(int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(kScalingChoices.size())) return -1;
  return kScalingChoices[static_cast<size_t>(index)].DPI;
}

int32_t ReadDisplayScaling(const std::string& file_name) {
  // Returns 0 when the key cannot be read, and EffectiveDisplayDPI treats 0 as unset.
  return common::IniFile(file_name).ReadInteger(kDisplaySection, kScalingKey, 0);
}

void WriteDisplayScaling(const std::string& file_name, int32_t dpi) {
  common::CreateUnicodeTextFile(file_name);
  common::IniFile ini(file_name);
  ini.WriteInteger(kDisplaySection, kScalingKey, dpi);
  ini.UpdateFile();
}

// A stored value outside 24..960, such as 0, defers to the screen. For example, stored 0 with a
// screen of 144 gives 144; when both are out of range the result is 96.
int32_t EffectiveDisplayDPI(int32_t stored, int32_t screen_dpi) {
  constexpr int32_t kLowest = 24, kHighest = 960;
  if (stored >= kLowest && stored <= kHighest) return stored;
  if (screen_dpi >= kLowest && screen_dpi <= kHighest) return screen_dpi;
  return 96;
}

int32_t ScaleForDisplay(int32_t value, int32_t dpi) {
  // The 64-bit product cannot overflow. Adding or subtracting half of 96 before dividing rounds to
  // nearest, half away from zero: 10 at 144 DPI gives (1440 + 48) / 96 = 15, and -5 at 120 DPI
  // gives (-600 - 48) / 96 = -6.
  const int64_t product = static_cast<int64_t>(value) * dpi;
  const int64_t half = 48;
  return static_cast<int32_t>(product >= 0 ? (product + half) / 96 : (product - half) / 96);
}

}  // namespace core
