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
// local application data folder is $XDG_DATA_HOME, else ~/.local/share. Only the name: nothing is
// created (a reader needs no folder). When the data folder cannot be resolved the result is the
// bare file name, relative to the working folder.
std::string SettingsFileName();                                  // from the running executable
std::string SettingsFileName(std::string_view executable_name);  // e.g. kGuiExecutableName

// Creates the folder chain that holds `settings_file_name`, as a writer must before its first
// save. True when the folder exists afterwards (a bare file name needs none); otherwise false,
// with the reason in `error` when given.
bool EnsureSettingsFolder(const std::string& settings_file_name, std::string* error = nullptr);

// Creates `file_name` holding only the UTF-16LE byte-order mark FF FE, if no file of that name
// exists; true when it created one. An existing file is never touched.
bool CreateUnicodeTextFile(const std::string& file_name);

}  // namespace common
