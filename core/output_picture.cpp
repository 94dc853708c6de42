/*
 * Reads the blocks to carry from the input for JPEG, PNG and TIFF output, hands the colour profile
 * to the encoder, and for JPEG inserts the carried blocks into the written file afterwards.
 */
#include "core/output_picture.h"

#include <exception>

#include "exif/carried_blocks.h"
#include "imageio/freeimage_loader.h"

namespace core {

imageio::TSaveResult SaveOutputPicture(const gfx::Bitmap32& bitmap,
                                       const std::string& input_file_name,
                                       const std::string& output_file_name, int fif, int flags) {
  exif::TCarriedBlocks carried;
  if (fif == imageio::fifJPEG || fif == imageio::fifPNG || fif == imageio::fifTIFF)
    carried = exif::ReadCarriedBlocks(input_file_name);
  // Photoshop segments are kept only for JPEG output.
  if (fif != imageio::fifJPEG) carried.PhotoshopSegments.clear();
  imageio::TSaveResult saved =
      imageio::EncodeImageFile(bitmap, output_file_name, fif, flags, carried.ICCProfile);
  // A failed encode, a non-JPEG output or nothing to carry returns the encoder's result as it is.
  if (!saved || fif != imageio::fifJPEG || carried.Empty()) return saved;
  try {
    exif::InsertCarriedBlocksIntoJPEGFile(output_file_name, carried);
  } catch (const std::exception& e) {
    // The save is reported failed, but the file already written is left in place.
    saved.ok = false;
    saved.error = std::string("cannot write the colour profile and IPTC: ") + e.what();
  }
  return saved;
}

}  // namespace core
