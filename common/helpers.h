// Small helpers shared by every layer: size and duration texts, file queries, name handling,
// special folders, version information and platform queries.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// Dots per inch used to scale windows and thumbnails; 96 means 100 %. Set once at start-up.
extern int DisplayDPI;

// "1023 Byte", "1.50 KB", "123.40 KB", "1024.00 KB", "1.00 GB". The number keeps four
// significant digits and is shown with two decimals and `decimal_separator`.
std::string FormatSize(int64_t bytes, char decimal_separator = '.');

// "01:02:05", "1 day 01:00:00", "2 days 07:33:20".
std::string FormatDuration(int64_t seconds);

// Whole seconds from `start` to `end` (truncated toward zero).
int64_t SecondsBetween(std::chrono::system_clock::time_point start,
                       std::chrono::system_clock::time_point end);

// Size of a file in bytes; -1 when it does not exist or cannot be examined.
int64_t GetFileSize(const std::string& file_name);

// The file name part of a path without its last extension: "a/photo.final.jpg" -> "photo.final".
std::string NameWithoutExtension(const std::string& file_name);

// The file name part of a path (after the last '/').
std::string ExtractFileName(const std::string& path);

// The folder part of a path including its trailing '/', or empty.
std::string ExtractFilePath(const std::string& path);

// The last extension of the file name part, with its dot; empty when there is none.
std::string ExtractFileExt(const std::string& path);

// Creates an empty file; false when the file existed or could not be created.
bool CreateEmptyFile(const std::string& file_name);

// Splits `text` at `delimiter`; blanks and control characters also end a part and are skipped
// between parts; a part in double quotes may contain the delimiter (and "" stands for ").
std::vector<std::string> Split(char delimiter, std::string_view text);

enum class SpecialFolder {
  LocalAppData,  // $XDG_DATA_HOME, else ~/.local/share
  MyPictures,    // XDG_PICTURES_DIR of ~/.config/user-dirs.dirs, else ~/Pictures
  Config,        // $XDG_CONFIG_HOME, else ~/.config
};

// The folder's path without a trailing '/', or empty when it cannot be resolved.
std::string SpecialFolderPath(SpecialFolder folder);

// Version information of this build: "major.minor.release.build", description, company.
std::string FileVersion();
std::string FileDescription();
std::string CompanyName();

// Number of logical processors, at least 1.
int ProcessorCount();

// Always false on Linux; kept so callers read like their Windows counterparts.
constexpr bool IsRunningUnderWow64() {
  return false;
}

// ASCII upper-casing of a string (used for extension tests).
std::string AsciiUpper(std::string text);

// a × b / c rounded half away from zero, computed in 64 bits; -1 when c is 0 or the result does
// not fit 32 bits (the Windows MulDiv, by which every display scaling rounds).
int MulDiv(int a, int b, int c);

}  // namespace common
