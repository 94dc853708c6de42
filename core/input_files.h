// The input files of a batch from what the user named: files, folders, lists of names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace core {

// Files stay as they are. With `recursive`, a folder becomes the picture files under it (files
// FreeImage can read, so FreeImage must be loaded), sorted by path; names starting with '.'
// (hidden files and folders) are skipped and symbolic links to folders are not followed. Without
// `recursive` a folder stays as it is (its row then fails with "is a folder"). A folder that
// cannot be read adds "FOLDER: reason" to `errors` and gives what could be read.
std::vector<std::string> ExpandInputs(const std::vector<std::string>& names, bool recursive,
                                      std::vector<std::string>& errors);

// The names of a list file: one per line ("\r\n" ends a line too; empty lines are skipped), or,
// with `nul_separated`, separated by NUL bytes (names may then hold line breaks).
std::vector<std::string> SplitFileList(std::string_view text, bool nul_separated);

}  // namespace core
