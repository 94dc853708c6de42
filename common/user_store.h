// The per-user store that stands in for the current user's registry hive: one INI file,
// $XDG_CONFIG_HOME/Tarnwick/registry.ini (else ~/.config/Tarnwick/registry.ini), with one section
// per key path written with "\" ("Software\Tarnwick\Larkspur\App settings\{...}") and string or
// 32-bit integer values. The program and the file-dialog library both use it, so every write
// reads the file again, changes what it must and replaces the file atomically.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace common {

class IniFile;

// The store file's path; empty when no configuration folder can be resolved.
std::string UserStoreFileName();

// The dialog library's key and the key of one dialog identifier ("{...}" as given).
inline constexpr std::string_view kLarkspurAppSettingsKey =
    "Software\\Tarnwick\\Larkspur\\App settings\\";
std::string LarkspurDialogKey(std::string_view dialog_guid);

// The identifier of the main window's integrated browser.
inline constexpr std::string_view kIntegratedBrowserGUID = "{54F52A9C-F2ED-4BF7-B90E-0831BABA3099}";

class TUserStore {
 public:
  // `file_name` empty: UserStoreFileName().
  explicit TUserStore(std::string file_name = {});

  const std::string& FileName() const { return file_name_; }

  bool KeyExists(std::string_view key) const;
  // Missing key, missing value or (for integers) a value that is not a decimal 32-bit number:
  // nothing.
  std::optional<std::string> ReadString(std::string_view key, std::string_view name) const;
  std::optional<int32_t> ReadInteger(std::string_view key, std::string_view name) const;

  // Each write is one read-change-replace of the file under a process-wide lock. False, with the
  // reason in `error` when given, when the folder or file cannot be written; the file is then
  // unchanged.
  bool WriteString(std::string_view key, std::string_view name, std::string_view value,
                   std::string* error = nullptr);
  bool WriteInteger(std::string_view key, std::string_view name, int32_t value,
                    std::string* error = nullptr);
  // Runs `change` on the file's current contents and writes the result; `change` returns false
  // to write nothing (then the result is true).
  bool Update(const std::function<bool(IniFile&)>& change, std::string* error = nullptr);

 private:
  std::string file_name_;
};

// First-run defaults of the integrated browser: when the browser's key does not exist, creates it
// with "Thumbnail mode" = 1 and, when `pictures_folder` is not empty, "Folder" = that folder with
// a trailing "/". An existing key is left untouched. True when the defaults were written.
bool WriteBrowserFirstRunDefaults(TUserStore& store, const std::string& pictures_folder,
                                  std::string* error = nullptr);

}  // namespace common
