// The display scaling choice of the settings file's section "Display": the Settings window's
// list items, the values they stand for, and reading and writing the value.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/ini_file.h"

namespace core {

inline constexpr const char* kDisplaySection = "Display";
inline constexpr const char* kScalingKey = "Scaling";

struct TScalingChoice {
  const char* Item;  // the list item
  int32_t DPI;       // the stored "Scaling": 0 follows the screen
};

// In list order.
inline constexpr std::array<TScalingChoice, 6> kScalingChoices = {{
    {"As Windows (Default)", 0},
    {"100%", 96},
    {"125%", 120},
    {"150%", 144},
    {"175%", 168},
    {"200%", 192},
}};

// The list index of a stored value, or -1 when it is none of the six.
int32_t ScalingItemIndex(int32_t dpi);

// The stored value of a list index, or -1 outside the list (nothing is to be written).
int32_t ScalingOfItem(int32_t index);

// "Display"/"Scaling" of a settings file, 0 when the file or the key is missing or unreadable.
int32_t ReadDisplayScaling(const std::string& file_name);

// Creates the file if it is missing and writes "Display"/"Scaling"; raises
// common::EIniFileException ("Unable to write to <file>") when it cannot be written.
void WriteDisplayScaling(const std::string& file_name, int32_t dpi);

// The DPI windows are laid out for: a stored value that is not 0 as it is (any value, also one
// the list does not offer), else the screen's. Values below 24 or above 960 would make every
// window unusable, so they fall back to the screen's too.
int32_t EffectiveDisplayDPI(int32_t stored, int32_t screen_dpi);

// Integer multiply-then-divide rounded to the nearest (halves away from zero): the rule by which
// sizes at 96 DPI scale to the display, e.g. 160 x 120 at 144 DPI -> 240 x 180.
int32_t ScaleForDisplay(int32_t value, int32_t dpi);

}  // namespace core
