// A picture scaled into a box of fixed size (the thumbnail threads' renderer).
#pragma once

#include "gfx/bitmap32.h"

namespace gfx {

// The text drawn into the box when the picture cannot be decoded.
inline constexpr const char* kNotSupportedFormatText = "Error: not supported format.";

// Renders `source` into a box_width × box_height `target`: transparent black margins, the
// picture shrunk with Lanczos to fit and centred, never enlarged. An empty source gives the
// error text, black one pixel right and down, then red, centred. False (and an empty target)
// only for a box without area.
bool FitPictureIntoBox(const Bitmap32& source, Bitmap32& target, int box_width, int box_height);

}  // namespace gfx
