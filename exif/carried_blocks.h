// Metadata that travels unchanged from a source picture into a re-encoded output beside the Exif
// data: the ICC colour profile, which says what the pixel values mean (without it a wide-gamut
// picture is shown as sRGB, washed out), and the Photoshop resources of a JPEG (APP13, holding
// IPTC-IIM captions and keywords).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "exif/stream.h"

namespace exif {

// "ICC_PROFILE" 00, the prefix of every APP2 segment that holds a piece of a colour profile.
inline constexpr std::string_view kICCProfileSignature{"ICC_PROFILE\0", 12};
// Profile bytes in one APP2 segment: the segment's 65,533 bytes less the signature, the piece's
// number and the count of pieces.
inline constexpr size_t kICCBytesPerSegment = 65519;
// TIFF tag and Photoshop resource that hold a colour profile.
inline constexpr uint16_t kTagICCProfile = 34675;
inline constexpr uint16_t kAdobeICCBlockID = 1039;

struct TCarriedBlocks {
  // The whole profile; empty when the source has none that fits the decoded picture.
  std::string ICCProfile;
  // Data of the source's APP13 Photoshop segments in file order (signature included); for TIFF
  // and PSD sources one segment made of their IPTC-IIM resource.
  std::vector<std::string> PhotoshopSegments;

  bool Empty() const { return ICCProfile.empty() && PhotoshopSegments.empty(); }
};

// True for a profile a re-encoded picture can carry: an ICC header whose size field matches the
// data and whose colour space is RGB, the only kind of pixels a decoded picture holds (a CMYK or
// grey profile would describe something else).
bool IsCarriableICCProfile(std::string_view profile);

// What travels from a JPEG (APP2 "ICC_PROFILE" pieces, complete and numbered; APP13 segments
// with a Photoshop signature), PNG (iCCP), TIFF (tag 34675 and IPTC tag 33723 of the first
// directory) or PSD file (resources 1039 and 1028). Damaged, incomplete or unusable blocks are
// left out. Never throws: a file that cannot be read has nothing to carry.
TCarriedBlocks ReadCarriedBlocks(const std::string& file_name);
TCarriedBlocks ReadCarriedBlocks(TStream& stream);

// The profile as the data of its APP2 segments: signature, piece number from 1, count of pieces,
// then at most kICCBytesPerSegment bytes each. Empty for an empty profile or one that needs more
// than 255 pieces.
std::vector<std::string> ICCProfileSegments(std::string_view profile);

// Copies the JPEG at `in`'s position to `out` with the blocks in the usual place: after SOI and
// the APP0 and APP1 segments that open the file, the profile's APP2 segments, then the APP13
// segments. A profile replaces the ICC segments the JPEG had and Photoshop segments replace its
// APP13 Photoshop segments; everything else is copied byte for byte. Raises EInvalidJPEGHeader
// when `in` is not a JPEG.
void InsertCarriedBlocks(TStream& in, TStream& out, const TCarriedBlocks& blocks);

// The same in place on a JPEG file, which is replaced only when its new version is complete.
// Raises the stream errors of the update; does nothing for empty blocks.
void InsertCarriedBlocksIntoJPEGFile(const std::string& file_name, const TCarriedBlocks& blocks);

}  // namespace exif
