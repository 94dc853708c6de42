// Checks of a batch's settings made before the batch starts, so that a setting no file can
// satisfy is refused once, with its reason, instead of failing (or quietly degrading) every file.
// The window and the command line ask the same questions here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/batch_profile.h"
#include "core/process_types.h"

namespace core {

// The Exif text fields of the settings.
enum TExifTextField {
  etComment,
  etCopyright,
  etAuthor,
  etKeywords,
  etTitle,
  etSubject,
  etDescription,
};

struct TExifTextProblem {
  TExifTextField Field = etCopyright;
  // "'©' cannot be stored in the Exif copyright tag (ASCII only); write (c) or use only ASCII"
  std::string Message;
};

// The first character of `utf8` beyond ASCII, as UTF-8 (a byte that is not UTF-8 comes as
// itself), or "" when all of it is ASCII.
std::string FirstNonAsciiCharacter(std::string_view utf8);

// The copyright and the image description go into ASCII-only Exif tags, which refuse anything
// else (the other fields have Windows tags that hold any text). The first changed field whose
// text such a tag cannot hold, or nothing. Fields whose change is off are not looked at.
std::optional<TExifTextProblem> CheckExifTextFields(const TProcessSettings& settings);

// With the text watermark on: why its font cannot be used, or nothing. A name fontconfig knows no
// face for would quietly be drawn in the face every unknown name gets: "font 'Foo' is not
// installed; the text would be drawn in DejaVu Sans".
std::optional<std::string> CheckWatermarkFont(const TProcessSettings& settings);

// With the picture watermark on: why the picture cannot be drawn, or nothing ("cannot open file:
// No such file or directory", "cannot decode picture: ..."). Decodes the picture, so FreeImage
// must be loaded; a picture cut short counts as undecodable.
std::optional<std::string> CheckWatermarkPicture(const TProcessSettings& settings);

// With renaming on: why the file name template cannot be used, or nothing. A template with a
// '/' would put outputs outside the output folder ("../x_{n}") or into folders that may not
// exist ("sub/{n}"); an empty one gives every output the same name.
std::optional<std::string> CheckRenameTemplate(const TBatchListOptions& options);

}  // namespace core

namespace core {

// The checks above in the order the window makes them when "Process" is pressed, each problem as
// one line for a message box: "EXIF copyright: ..." , "Watermark font: ...", "Watermark picture
// FILE: ...", "File name template: ...". Nothing when the batch may start.
std::optional<std::string> CheckBatchStart(const TProcessSettings& settings,
                                           const TBatchListOptions& options);

}  // namespace core
