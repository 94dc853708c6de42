/*
 * Small stand-alone helpers: size and duration formatting, path splitting on '/', file queries, a
 * quote-aware splitter, XDG folder lookup, build version strings and rounded integer scaling. The
 * only shared state is DisplayDPI, which none of these functions read.
 */
#include "common/helpers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <thread>

#include "common/version_info.h"

namespace common {

int DisplayDPI = 96;

std::string FormatSize(int64_t bytes, char decimal_separator) {
  if (bytes < 1024) return std::to_string(bytes) + " Byte";
  static const char* const kUnits[] = {" KB", " MB", " GB", " TB", " PB", " EB", " ZB", " YB"};
  int unit = 0;
  long double divisor = 1024.0L;
  // int64 tops out below 2^63, so the loop never passes exabytes.
  while (unit < 7 && static_cast<long double>(bytes) >= divisor * 1024.0L) {
    divisor *= 1024.0L;
    ++unit;
  }
  const double value = static_cast<double>(static_cast<long double>(bytes) / divisor);
  // Round to four significant digits first, then show exactly two decimals.
  char rounded[64];
  // Rounding to four significant digits before printing two decimals carries 1023.999… to "1024",
  // giving "1024.00 KB". It also turns 123.456 into "123.5" and then "123.50".
  std::snprintf(rounded, sizeof rounded, "%.4g", value);
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", std::strtod(rounded, nullptr));
  std::string result = text;
  // Only the single dot from %.2f can be replaced, since the number has no thousands separator.
  if (decimal_separator != '.') std::replace(result.begin(), result.end(), '.', decimal_separator);
  return result + kUnits[unit];
}

std::string FormatDuration(int64_t seconds) {
  // For example, 90061 seconds is 1 day and 3661 seconds, giving "1 day 01:01:01". Hours stay
  // below 24 because whole days are split off first.
  const int64_t days = seconds / 86400;
  int64_t rest = seconds - days * 86400;
  const int64_t hours = rest / 3600;
  rest -= hours * 3600;
  const int64_t minutes = rest / 60;
  const int64_t secs = rest - minutes * 60;
  char time[64];
  std::snprintf(time, sizeof time, "%02lld:%02lld:%02lld", static_cast<long long>(hours),
                static_cast<long long>(minutes), static_cast<long long>(secs));
  if (days == 0) return time;
  if (days == 1) return std::string("1 day ") + time;
  return std::to_string(days) + " days " + time;
}

int64_t SecondsBetween(std::chrono::system_clock::time_point start,
                       std::chrono::system_clock::time_point end) {
  return std::chrono::duration_cast<std::chrono::seconds>(end - start).count();
}

int64_t GetFileSize(const std::string& file_name) {
  struct stat st;
  // An empty name is rejected before stat, and a folder counts as size 0 instead of its directory
  // entry size.
  if (file_name.empty() || ::stat(file_name.c_str(), &st) != 0) return -1;
  if (S_ISDIR(st.st_mode)) return 0;
  return static_cast<int64_t>(st.st_size);
}

std::string ExtractFileName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ExtractFilePath(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ExtractFileExt(const std::string& path) {
  const auto pos = path.find_last_of("./");
  // Searching for '.' and '/' together ignores a dot in a folder name: "a.b/c" has no extension,
  // while "a/c.tar.gz" gives ".gz".
  if (pos == std::string::npos || path[pos] != '.') return {};
  return path.substr(pos);
}

std::string NameWithoutExtension(const std::string& file_name) {
  const std::string name = ExtractFileName(file_name);
  const auto dot = name.find_last_of('.');
  // A name whose only dot is its first character, such as ".profile", yields an empty string.
  return dot == std::string::npos ? name : name.substr(0, dot);
}

bool CreateEmptyFile(const std::string& file_name) {
  // O_EXCL makes creation fail when the file already exists, so the single false covers both
  // cases.
  const int fd = ::open(file_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  return ::close(fd) == 0;
}

// With ',' as the delimiter, ` a, "b,c" ,` gives "a", "b,c" and a final empty part. "a b" gives
// two parts because a blank also ends a part, and empty text gives no parts.
std::vector<std::string> Split(char delimiter, std::string_view text) {
  std::vector<std::string> parts;
  size_t i = 0;
  const size_t n = text.size();
  auto is_blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (i < n && is_blank(text[i]))
    ++i;
  while (i < n) {
    std::string part;
    if (text[i] == '"') {
      ++i;
      while (i < n) {
        if (text[i] == '"') {
          // A doubled quote inside quotes is a literal quote, and a single one closes the part. A
          // missing closing quote runs to the end of the text.
          if (i + 1 < n && text[i + 1] == '"') {
            part += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        part += text[i++];
      }
    } else {
      while (i < n && text[i] != delimiter && !is_blank(text[i]))
        part += text[i++];
    }
    parts.push_back(std::move(part));
    while (i < n && is_blank(text[i]))
      ++i;
    if (i < n && text[i] == delimiter) {
      ++i;
      while (i < n && is_blank(text[i]))
        ++i;
      if (i == n) parts.emplace_back();  // a trailing delimiter ends an empty last part
    }
  }
  return parts;
}

namespace {

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  return home && *home ? home : std::string();
}

std::string XdgFolder(const char* variable, const char* fallback_below_home) {
  // Only an absolute value counts. A relative or empty variable falls back to the folder under
  // $HOME, and with no HOME the result is empty.
  if (const char* value = std::getenv(variable); value && *value == '/') return value;
  const std::string home = HomeFolder();
  if (home.empty()) return {};
  return home + "/" + fallback_below_home;
}

// Reads XDG_PICTURES_DIR="$HOME/Pictures" from user-dirs.dirs.
std::string UserPicturesFolder() {
  const std::string config = XdgFolder("XDG_CONFIG_HOME", ".config");
  if (!config.empty()) {
    std::ifstream in(config + "/user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
      const std::string key = "XDG_PICTURES_DIR=";
      // Only lines that begin exactly with the key match. Surrounding quotes are dropped and a
      // leading $HOME is expanded, so "$HOME/Pictures" with HOME=/home/u becomes /home/u/Pictures.
      if (line.rfind(key, 0) != 0) continue;
      std::string value = line.substr(key.size());
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      if (value.rfind("$HOME", 0) == 0) {
        const std::string home = HomeFolder();
        if (home.empty()) return {};
        value = home + value.substr(5);
      }
      // A value that is still not absolute is skipped and the search goes on. Trailing slashes are
      // trimmed, but a lone "/" is kept.
      if (!value.empty() && value.front() == '/') {
        while (value.size() > 1 && value.back() == '/')
          value.pop_back();
        return value;
      }
    }
  }
  const std::string home = HomeFolder();
  return home.empty() ? std::string() : home + "/Pictures";
}

}  // namespace

std::string SpecialFolderPath(SpecialFolder folder) {
  switch (folder) {
    case SpecialFolder::LocalAppData:
      return XdgFolder("XDG_DATA_HOME", ".local/share");
    case SpecialFolder::MyPictures:
      return UserPicturesFolder();
    case SpecialFolder::Config:
      return XdgFolder("XDG_CONFIG_HOME", ".config");
  }
  return {};
}

std::string FileVersion() {
  return QUILLMARK_FILE_VERSION;
}
std::string FileDescription() {
  return QUILLMARK_FILE_DESCRIPTION;
}
std::string CompanyName() {
  return QUILLMARK_COMPANY_NAME;
}

int ProcessorCount() {
  const unsigned n = std::thread::hardware_concurrency();
  // hardware_concurrency returns 0 when the count is unknown, hence the floor of 1.
  return n == 0 ? 1 : static_cast<int>(n);
}

std::string AsciiUpper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// Rounds half away from zero by rounding the magnitude and then restoring the sign: MulDiv(5, 3,
// 2) is 8 and MulDiv(-5, 3, 2) is -8. The 64-bit product cannot overflow for any pair of 32-bit
// inputs.
int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  const int64_t product = static_cast<int64_t>(a) * b;
  const bool negative = (product < 0) != (c < 0);
  const int64_t magnitude = product < 0 ? -product : product;
  const int64_t divisor = c < 0 ? -static_cast<int64_t>(c) : c;
  const int64_t rounded = (magnitude + divisor / 2) / divisor;
  const int64_t result = negative ? -rounded : rounded;
  if (result > std::numeric_limits<int>::max() || result < std::numeric_limits<int>::min())
    return -1;
  return static_cast<int>(result);
}

}  // namespace common
