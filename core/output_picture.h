// Writing a job's finished picture together with what describes it beyond Exif: the source's
// colour profile and its IPTC.
#pragma once

#include <string>

#include "gfx/bitmap32.h"
#include "imageio/freeimage_loader.h"

namespace core {

// Encodes `bitmap` to `output_file_name` as imageio::EncodeImageFile does (FreeImage type `fif`,
// encoder `flags`), then gives the output what of `input_file_name` travels with the picture
// (exif/carried_blocks.h): its colour profile, unchanged since the pixels are not converted, in
// JPEG (APP2), PNG (iCCP) and TIFF (tag 34675) outputs, and its Photoshop APP13 resources (IPTC)
// in JPEG outputs. BMP outputs get neither. An input without these blocks gives exactly the file
// the encoder writes. Not ok, with the reason, when the picture or one of the blocks could not be
// written; `cancelled` when the encode was stopped.
imageio::TSaveResult SaveOutputPicture(const gfx::Bitmap32& bitmap,
                                       const std::string& input_file_name,
                                       const std::string& output_file_name, int fif, int flags);

}  // namespace core
