// A picture file decoded and scaled into a box of fixed size.
#pragma once

#include <string>

#include "gfx/bitmap32.h"

namespace imageio {

// Decodes `file_name` (the larger box side as the JPEG size hint) and fits it into the box as
// gfx::FitPictureIntoBox does; a file that cannot be decoded gives the box with the error text.
bool LoadImageFittedToBox(const std::string& file_name, gfx::Bitmap32& target, int box_width,
                          int box_height);

}  // namespace imageio
