// Where the per-user settings file lives and how it is first created.
#pragma once

#include <string>
#include <string_view>

namespace common {

// The GUI's executable name; its settings file is "quillmark.ini". The command-line tool reads
// this same file (SettingsFileName(kGuiExecutableName)) rather than one of its own, so that a
// batch run from the terminal uses the options last set in the window.
inline constexpr const char* kGuiExecutableName = "quillmark";

// <local application data>/Tarnwick/Quillmark/<executable name with extension ".ini">, where the
// local application data folder is $XDG_DATA_HOME, else ~/.local/share. Creates the folder chain
// when any part is missing (a failure is not reported here; writing the file reports it later).
// When the data folder cannot be resolved the result is the bare file name, relative to the
// working folder.
std::string SettingsFileName();                                  // from the running executable
std::string SettingsFileName(std::string_view executable_name);  // e.g. kGuiExecutableName

// Creates `file_name` holding only the UTF-16LE byte-order mark FF FE, if no file of that name
// exists; true when it created one. An existing file is never touched.
bool CreateUnicodeTextFile(const std::string& file_name);

}  // namespace common
