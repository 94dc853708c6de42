/*
 * Decodes a picture file, emptying it on failure, then fits it into the box through
 * gfx::FitPictureIntoBox.
 */
#include "imageio/fitted_box.h"

#include <algorithm>

#include "gfx/fitted_box.h"
#include "imageio/freeimage_loader.h"

namespace imageio {

bool LoadImageFittedToBox(const std::string& file_name, gfx::Bitmap32& target, int box_width,
                          int box_height) {
  gfx::Bitmap32 source;
  // A box with a zero or negative side skips decoding, leaving `source` empty.
  if (box_width > 0 && box_height > 0 &&
      !DecodeImageFile(file_name, source, std::max(box_width, box_height))) {
    // An empty source still goes to FitPictureIntoBox.
    source.SetSize(0, 0);
  }
  return gfx::FitPictureIntoBox(source, target, box_width, box_height);
}

}  // namespace imageio
