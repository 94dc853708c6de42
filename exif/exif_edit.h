// The change of Exif text fields that the batch and the exif command share. It works through the
// setters of TCustomExifData and its Rewrite, which are declared with the class in exif_data.h
// and implemented in exif_setters.cpp.
#pragma once

#include <optional>
#include <string>

#include "exif/exif_data.h"

namespace exif {

// The fields to change; an absent field stays as it is, an empty text removes the field.
struct TTextFieldChanges {
  std::optional<std::string> Comments;
  std::optional<std::string> Copyright;
  std::optional<std::string> Author;
  std::optional<std::string> Keywords;
  std::optional<std::string> Title;
  std::optional<std::string> Subject;
  std::optional<std::string> ImageDescription;

  bool Any() const;
};

// Sets EnsureEnumsInRange and the XMP policy xwAlwaysUpdate, runs Rewrite, then sets the given
// fields in this order: Comments, Copyright, Author, Keywords, Title, Subject, ImageDescription.
// Changes the data in memory only. False when anything raised (the message goes to
// `error_message` when given); the fields set before the error stay set.
bool ApplyTextFieldChanges(TCustomExifData& data, const TTextFieldChanges& changes,
                           std::string* error_message = nullptr);

}  // namespace exif
