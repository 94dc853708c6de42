/*
 * Turns the names a user gave into the batch's input list, and splits list-file text into names.
 * ExpandInputs keeps each name in order; when recursive, it replaces a folder with the sorted
 * picture files under it, collecting read errors instead of stopping. SplitFileList cuts the text
 * at each newline or NUL and drops empty names.
 */
#include "core/input_files.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "imageio/freeimage_loader.h"

namespace core {

namespace fs = std::filesystem;

namespace {

bool Hidden(const fs::path& path) {
  const std::string name = path.filename().string();
  return !name.empty() && name.front() == '.';
}

void AddPicturesUnder(const std::string& folder, std::vector<std::string>& out,
                      std::vector<std::string>& errors) {
  std::vector<std::string> found;
  std::error_code ec;
  // An unreadable top folder records one error and adds no files.
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
  if (ec) {
    errors.push_back(folder + ": " + ec.message());
    return;
  }
  for (const fs::recursive_directory_iterator end; it != end;) {
    const fs::directory_entry& entry = *it;
    std::error_code type_error;
    if (Hidden(entry.path())) {
      // Only a real hidden folder has its recursion disabled; a hidden symbolic link is simply not
      // added.
      if (entry.is_directory(type_error) && !entry.is_symlink(type_error))
        it.disable_recursion_pending();
    } else if (entry.is_regular_file(type_error) &&
               imageio::GetImageFileType(entry.path().string()) >= 0) {
      found.push_back(entry.path().string());
    }
    it.increment(ec);
    if (ec) {
      // A sub-folder that cannot be read: say so and go on with the rest.
      errors.push_back(entry.path().string() + ": " + ec.message());
      ec.clear();
    }
  }
  // Sorting is done per folder argument, so each folder's files stay together, in the order the
  // arguments were given.
  std::sort(found.begin(), found.end());
  out.insert(out.end(), found.begin(), found.end());
}

}  // namespace

std::vector<std::string> ExpandInputs(const std::vector<std::string>& names, bool recursive,
                                      std::vector<std::string>& errors) {
  std::vector<std::string> out;
  for (const std::string& name : names) {
    std::error_code ec;
    // A name that is not a folder, or whose type cannot be checked, passes through unchanged.
    if (recursive && fs::is_directory(name, ec))
      AddPicturesUnder(name, out, errors);
    else
      out.push_back(name);
  }
  return out;
}

std::vector<std::string> SplitFileList(std::string_view text, bool nul_separated) {
  std::vector<std::string> names;
  const char separator = nul_separated ? '\0' : '\n';
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view name = text.substr(start, end - start);
    // The carriage return is stripped only in newline mode, so "a\r\nb" gives "a" and "b".
    if (!nul_separated && name.ends_with('\r')) name.remove_suffix(1);
    if (!name.empty()) names.emplace_back(name);
    // This steps past the separator. A trailing separator ends the loop without adding an empty
    // name.
    start = end + 1;
  }
  return names;
}

}  // namespace core
