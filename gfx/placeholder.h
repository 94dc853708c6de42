// The placeholder a list row shows while its thumbnail is being made.
#pragma once

#include "gfx/bitmap32.h"

namespace gfx {

inline constexpr const char* kGeneratingText = " Generating...";

// A width × height picture, transparent, with " Generating..." in translucent dark grey
// (0x44222222) in the middle, in Tahoma from size 8 down until it fits with 4 pixels to spare.
Bitmap32 MakeThumbnailGeneratingImage(int width, int height);

}  // namespace gfx
