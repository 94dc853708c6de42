/*
 * Builds the fixed messages of the library's error classes. Each constructor hands its text to the
 * base class, and the ones that take arguments fold those arguments into that text, so what()
 * gives one readable message.
 */
#include "exif/exceptions.h"

namespace exif {

EStreamError EStreamError::ReadOnly() {
  return EStreamError("Stream is read-only");
}

EReadError::EReadError() : EStreamError("Stream read error") {}

// An empty reason leaves the plain message; any other reason follows a colon, e.g. "disk full"
// gives "Stream write error: disk full".
EWriteError::EWriteError(const std::string& reason)
    : EStreamError(reason.empty() ? std::string("Stream write error")
                                  : "Stream write error: " + reason) {}

EFOpenError::EFOpenError(const std::string& file_name, const std::string& reason)
    : EStreamError("Cannot open file \"" + file_name + "\". " + reason) {}

EInvalidTiffData::EInvalidTiffData() : EVantorExifException("Invalid TIFF data") {}

EInvalidJPEGHeader::EInvalidJPEGHeader() : EVantorExifException("JPEG header is not valid") {}

EInvalidPSDHeader::EInvalidPSDHeader()
    : EVantorExifException("Photoshop (PSD) file header is not valid") {}

EUnsupportedGraphicFormat::EUnsupportedGraphicFormat()
    : EVantorExifException("Unsupported graphic format") {}

// The message quotes the duplicated ID, e.g. 271 gives Tag with ID of "271" already exists in
// section; the ID is also kept for TagID().
ETagAlreadyExists::ETagAlreadyExists(int tag_id)
    : EInvalidTiffData("Tag with ID of \"" + std::to_string(tag_id) +
                       "\" already exists in section"),
      tag_id_(tag_id) {}

ENotOnlyASCIIError::ENotOnlyASCIIError()
    : EInvalidTiffData("Tag may contain only ASCII string data") {}

EInvalidMakerNoteFormat::EInvalidMakerNoteFormat() : EInvalidTiffData("Invalid MakerNote format") {}

EIllegalEditOfExifData::EIllegalEditOfExifData()
    : EExifDataPatcherError(
          "Illegal attempt to edit the Exif data in such a way that it would change the file "
          "structure") {}

}  // namespace exif
