/*
 * Builds the per-user settings file path from the local data folder and the running executable's
 * name, and prepares that file for a first save. The two path functions only compute names. A
 * writer calls EnsureSettingsFolder and then CreateUnicodeTextFile before its first write.
 */
#include "common/settings_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "common/helpers.h"

namespace common {

namespace {

std::string RunningExecutableName() {
  std::error_code ec;
  // /proc/self/exe links to the running binary; when it cannot be read, the GUI's name is used, so
  // the path never loses its file name.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.filename().empty()) return kGuiExecutableName;
  return exe.filename().string();
}

// The executable's name with its last extension (if any) replaced by ".ini".
std::string IniNameFor(std::string_view executable_name) {
  std::string name = ExtractFileName(std::string(executable_name));
  const auto dot = name.find_last_of('.');
  // dot > 0 keeps a name that only begins with a dot: "tool.bin" gives "tool.ini", ".x" gives
  // ".x.ini", "tool" gives "tool.ini".
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name + ".ini";
}

}  // namespace

std::string SettingsFileName() {
  return SettingsFileName(RunningExecutableName());
}

std::string SettingsFileName(std::string_view executable_name) {
  const std::string base = SpecialFolderPath(SpecialFolder::LocalAppData);
  const std::string folder = base.empty() ? std::string() : base + "/Tarnwick/Quillmark/";
  return folder + IniNameFor(executable_name);
}

bool EnsureSettingsFolder(const std::string& settings_file_name, std::string* error) {
  const std::filesystem::path folder = std::filesystem::path(settings_file_name).parent_path();
  if (folder.empty()) return true;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // Success is judged by the folder existing afterwards rather than by create_directories, so a
  // folder that already existed still counts.
  if (std::filesystem::is_directory(folder, ec)) return true;
  if (error) {
    *error = "cannot create folder " + folder.string() + ": " +
             (ec ? ec.message() : std::string("a file of that name is in the way"));
  }
  return false;
}

bool CreateUnicodeTextFile(const std::string& file_name) {
  // O_EXCL makes the open fail when the name exists, so an existing file is never touched, and of
  // two concurrent callers only one creates it.
  const int fd = ::open(file_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  static const unsigned char kBom[2] = {0xFF, 0xFE};
  bool ok = ::write(fd, kBom, sizeof kBom) == static_cast<ssize_t>(sizeof kBom);
  ok = ::close(fd) == 0 && ok;
  // Only reached after this call created the file, so the partial file removed is its own.
  if (!ok) ::unlink(file_name.c_str());
  return ok;
}

}  // namespace common
