#include "core/output_picture.h"

#include <exception>

#include "exif/carried_blocks.h"
#include "imageio/freeimage_loader.h"

namespace core {

bool SaveOutputPicture(const gfx::Bitmap32& bitmap, const std::string& input_file_name,
                       const std::string& output_file_name, int fif, int flags,
                       std::string* error) {
  exif::TCarriedBlocks carried;
  if (fif == imageio::fifJPEG || fif == imageio::fifPNG || fif == imageio::fifTIFF)
    carried = exif::ReadCarriedBlocks(input_file_name);
  if (fif != imageio::fifJPEG) carried.PhotoshopSegments.clear();
  if (!imageio::SaveBitmapWithFreeImage(bitmap, output_file_name, fif, flags, carried.ICCProfile)) {
    if (error != nullptr) *error = imageio::LastImageIOError();
    return false;
  }
  if (fif != imageio::fifJPEG || carried.Empty()) return true;
  try {
    exif::InsertCarriedBlocksIntoJPEGFile(output_file_name, carried);
  } catch (const std::exception& e) {
    if (error != nullptr)
      *error = std::string("cannot write the colour profile and IPTC: ") + e.what();
    return false;
  }
  return true;
}

}  // namespace core
