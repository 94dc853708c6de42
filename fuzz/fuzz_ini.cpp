// Settings files are user-editable and may come from anywhere: parse arbitrary bytes, then check
// that writing keeps the file stable and gives written values back.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  common::IniFile ini("/nonexistent/fuzz.ini", bytes);

  for (const std::string& section : ini.ReadSections()) {
    for (const std::string& key : ini.ReadSection(section)) {
      (void)ini.ReadInteger(section, key, 7);
      (void)ini.ReadBool(section, key, true);
      (void)ini.ReadString(section, key, "");
      if (!ini.ValueExists(section, key)) std::abort();
    }
  }

  // Reading back what we wrote is stable.
  const std::string once = ini.Serialize();
  const std::string twice = common::IniFile("/nonexistent/fuzz.ini", once).Serialize();
  if (once != twice) std::abort();

  // A value taken from the input survives a write and a re-read (line breaks become blanks).
  std::string value(bytes.substr(0, 64));
  std::string decoded = common::DecodeIniText(value);
  ini.WriteString("Settings", "EXIFAuthor", decoded);
  ini.WriteInteger("Settings", "SpinEditResizeWidth", static_cast<int32_t>(size));
  const common::IniFile reread("/nonexistent/fuzz.ini", ini.Serialize());
  for (char& c : decoded)
    if (c == '\r' || c == '\n') c = ' ';
  if (reread.ReadString("Settings", "EXIFAuthor", "?") != decoded) std::abort();
  if (reread.ReadInteger("Settings", "SpinEditResizeWidth", -1) != static_cast<int32_t>(size))
    std::abort();
  return 0;
}
