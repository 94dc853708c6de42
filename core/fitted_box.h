// A picture scaled into a box of fixed size (the thumbnail threads' renderer).
#pragma once

#include <string>

#include "gfx/bitmap32.h"

namespace core {

// The text drawn into the box when the picture cannot be decoded.
inline constexpr const char* kNotSupportedFormatText = "Error: not supported format.";

// Renders `source` into a box_width × box_height `target`: transparent black margins, the
// picture shrunk with Lanczos to fit and centred, never enlarged. An empty source gives the
// error text, black one pixel right and down, then red, centred. False (and an empty target)
// only for a box without area.
bool FitPictureIntoBox(const gfx::Bitmap32& source, gfx::Bitmap32& target, int box_width,
                       int box_height);

// Decodes `file_name` (the larger box side as the JPEG size hint) and fits it into the box.
bool LoadImageFittedToBox(const std::string& file_name, gfx::Bitmap32& target, int box_width,
                          int box_height);

}  // namespace core
