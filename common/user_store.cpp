/*
 * Reads and writes a per-user INI file in which each section is a key and each entry a string or
 * 32-bit integer value. Every access opens the file afresh under one process-wide mutex. Reads
 * give nothing when the file name is empty or the value is absent. Writes go through Update, which
 * makes sure the folder exists, applies a caller's change to the freshly read file and writes it
 * back only when the change asks for it. WriteBrowserFirstRunDefaults uses Update so that its
 * existence test and its writes share that lock.
 */
#include "common/user_store.h"

#include <mutex>

#include "common/helpers.h"
#include "common/ini_file.h"
#include "common/settings_file.h"

namespace common {

namespace {

// A function-local static, so the mutex is built on first use and shared by every TUserStore in
// the process, whatever its file name.
std::mutex& StoreMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

std::string UserStoreFileName() {
  const std::string config = SpecialFolderPath(SpecialFolder::Config);
  // No configuration folder gives an empty name, which every member treats as no store: reads find
  // nothing and writes fail.
  if (config.empty()) return {};
  return config + "/Tarnwick/registry.ini";
}

std::string LarkspurDialogKey(std::string_view dialog_guid) {
  // The identifier is appended exactly as given with no separator added, so the prefix must end in
  // its own backslash.
  std::string key(kLarkspurAppSettingsKey);
  key += dialog_guid;
  return key;
}

TUserStore::TUserStore(std::string file_name)
    : file_name_(file_name.empty() ? UserStoreFileName() : std::move(file_name)) {}

bool TUserStore::KeyExists(std::string_view key) const {
  // Returns before taking the lock, since there is no file to open.
  if (file_name_.empty()) return false;
  const std::lock_guard lock(StoreMutex());
  return IniFile(file_name_).SectionExists(key);
}

std::optional<std::string> TUserStore::ReadString(std::string_view key,
                                                  std::string_view name) const {
  if (file_name_.empty()) return std::nullopt;
  const std::lock_guard lock(StoreMutex());
  // The file is read again on every call, so changes written since the last call are seen.
  const IniFile file(file_name_);
  if (!file.ValueExists(key, name)) return std::nullopt;
  return file.ReadString(key, name, {});
}

std::optional<int32_t> TUserStore::ReadInteger(std::string_view key, std::string_view name) const {
  if (file_name_.empty()) return std::nullopt;
  const std::lock_guard lock(StoreMutex());
  const IniFile file(file_name_);
  if (!file.ValueExists(key, name)) return std::nullopt;
  // Two different defaults tell a number from something else.
  const int32_t a = file.ReadInteger(key, name, 0);
  const int32_t b = file.ReadInteger(key, name, 1);
  // For example, "12" reads as 12 with both defaults and is returned, while "abc" reads as 0 and
  // then 1 and gives nothing.
  if (a != b) return std::nullopt;
  return a;
}

bool TUserStore::Update(const std::function<bool(IniFile&)>& change, std::string* error) {
  if (file_name_.empty()) {
    if (error) *error = "No configuration folder for the per-user store";
    return false;
  }
  const std::lock_guard lock(StoreMutex());
  // A false result from the folder step ends the write before the file is opened, so nothing is
  // written.
  if (!EnsureSettingsFolder(file_name_, error)) return false;
  IniFile file(file_name_);
  // A change that declines to write counts as success: nothing failed, there was just nothing to
  // save.
  if (!change(file)) return true;
  try {
    // Only an EIniFileException becomes a false result with its text; any other exception passes
    // to the caller.
    file.UpdateFile();
  } catch (const EIniFileException& e) {
    if (error) *error = e.what();
    return false;
  }
  return true;
}

bool TUserStore::WriteString(std::string_view key, std::string_view name, std::string_view value,
                             std::string* error) {
  // The lambda captures the views by reference, and Update runs it before returning, while they
  // are still alive.
  return Update(
      [&](IniFile& file) {
        file.WriteString(key, name, value);
        return true;
      },
      error);
}

bool TUserStore::WriteInteger(std::string_view key, std::string_view name, int32_t value,
                              std::string* error) {
  return Update(
      [&](IniFile& file) {
        file.WriteInteger(key, name, value);
        return true;
      },
      error);
}

bool WriteBrowserFirstRunDefaults(TUserStore& store, const std::string& pictures_folder,
                                  std::string* error) {
  const std::string key = LarkspurDialogKey(kIntegratedBrowserGUID);
  // Set only inside the change, because Update returns true both for a fresh key and for an
  // existing one; this flag tells the two apart.
  bool written = false;
  // The test and the write happen under one lock, so a key made meanwhile is not overwritten.
  const bool ok = store.Update(
      [&](IniFile& file) {
        // Returning false makes Update write nothing and still succeed, so an existing key ends in
        // ok && false.
        if (file.SectionExists(key)) return false;
        file.AddSection(key);
        file.WriteInteger(key, "Thumbnail mode", 1);
        if (!pictures_folder.empty()) {
          std::string folder = pictures_folder;
          // The emptiness test above keeps back() valid; for example, "/home/u/Pictures" is stored
          // as "/home/u/Pictures/", and a folder already ending in "/" is kept as is.
          if (folder.back() != '/') folder += '/';
          file.WriteString(key, "Folder", folder);
        }
        written = true;
        return true;
      },
      error);
  return ok && written;
}

}  // namespace common
