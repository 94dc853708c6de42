// Updating the metadata of a graphic in place: a save method writes the updated graphic from the
// original, and only a complete result replaces the original.
#pragma once

#include <functional>
#include <string>

#include "exif/stream.h"

namespace exif {

// Writes the updated graphic from `source` (at position 0) to `target`.
using TSaveGraphicMethod = std::function<void(TStream& source, TStream& target)>;
// Looks at the graphic (at position 0) and returns the method that can update it, or an empty
// function when it cannot.
using TSaveMethodPicker = std::function<TSaveGraphicMethod(TStream& stream)>;

// Opens the existing file for reading (EFOpenError when it is missing or not writable), asks the
// picker (EUnsupportedGraphicFormat, "Unsupported graphic format", when it has no method) and
// runs the method into a temporary file in the same folder, which replaces the file only when
// the method succeeded. On any failure the file is left exactly as it was.
void UpdateGraphicFile(const std::string& file_name, const TSaveMethodPicker& picker);

// The same over a stream: the method writes into memory (or an anonymous temporary file for
// large streams) and the result is then copied over the stream, which is cut to its size. A
// failing method leaves the stream's bytes untouched.
void UpdateGraphicStream(TStream& stream, const TSaveMethodPicker& picker);

// The same over an in-memory graphic: saved to memory, updated there, and loaded back.
void UpdateGraphic(IStreamPersist& graphic, const TSaveMethodPicker& picker);

}  // namespace exif
