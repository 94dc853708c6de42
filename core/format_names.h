// The names by which every command and dialog spells the output formats and the TIFF
// compressions, so that they all accept and print the same ones.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/process_types.h"

namespace core {

// Lower case without blanks, hyphens, underscores and degree signs, so that "Center-Bottom"
// matches "Center Bottom", "Adobe_Deflate" matches "adobe-deflate" and "rotate 90" matches
// "Rotate 90°".
std::string SimplifiedName(std::string_view text);

// jpeg (or jpg), png, bmp, tiff (or tif), compared as SimplifiedName.
bool ParseOutputFormatName(std::string_view text, TOutputFormat& format);
// "jpeg", "png", "bmp" or "tiff".
const char* OutputFormatName(TOutputFormat format);
// The accepted names for messages: "jpeg, png, bmp or tiff".
inline constexpr const char* kOutputFormatNameList = "jpeg, png, bmp or tiff";

// The format a file name's extension stands for, in any case: .jpg .jpeg .jpe .png .bmp .tif
// .tiff. False for any other extension or none.
bool OutputFormatOfFileName(std::string_view file_name, TOutputFormat& format);

// The TIFF compression list (kTiffCompressionNames) by short name: lzw, packbits, deflate,
// adobe-deflate, jpeg, none, compared as SimplifiedName; `index` is the list index 0 to 5.
bool ParseTiffCompressionName(std::string_view text, int32_t& index);
// The short name of list index 0 to 5 ("adobe-deflate"), or nullptr.
const char* TiffCompressionName(int32_t index);
inline constexpr const char* kTiffCompressionNameList =
    "lzw, packbits, deflate, adobe-deflate, jpeg or none";

}  // namespace core
