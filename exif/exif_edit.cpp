/*
 * Applies optional text-field edits to in-memory Exif data and turns any exception into a false
 * result with a message. Any reports whether at least one field is set, so a caller can skip
 * ApplyTextFieldChanges when nothing would change.
 */
#include "exif/exif_edit.h"

#include <exception>

namespace exif {

bool TTextFieldChanges::Any() const {
  return Comments || Copyright || Author || Keywords || Title || Subject || ImageDescription;
}

bool ApplyTextFieldChanges(TCustomExifData& data, const TTextFieldChanges& changes,
                           std::string* error_message) {
  try {
    data.SetEnsureEnumsInRange(true);
    data.SetXMPWritePolicy(xwAlwaysUpdate);
    data.Rewrite();
    if (changes.Comments) data.SetComments(*changes.Comments);
    if (changes.Copyright) data.SetCopyright(*changes.Copyright);
    if (changes.Author) data.SetAuthor(*changes.Author);
    if (changes.Keywords) data.SetKeywords(*changes.Keywords);
    if (changes.Title) data.SetTitle(*changes.Title);
    if (changes.Subject) data.SetSubject(*changes.Subject);
    if (changes.ImageDescription) data.SetImageDescription(*changes.ImageDescription);
    return true;
  } catch (const std::exception& e) {
    if (error_message != nullptr) *error_message = e.what();
  } catch (...) {
    // An exception not derived from std::exception carries no text, so a fixed message is reported
    // instead.
    if (error_message != nullptr) *error_message = "Unknown error";
  }
  return false;
}

}  // namespace exif
