// Reading and writing INI files in the manner of the Windows private-profile functions, so that
// settings files written by either side read the same.
//
// Encoding: a file starting with FF FE is UTF-16LE, with FE FF UTF-16BE, with EF BB BF UTF-8;
// a file without a byte-order mark is UTF-8 when it is valid UTF-8, else Windows-1252 (what an
// ANSI profile written on Windows holds). Files are always written as UTF-16LE with FF FE and
// CR LF line ends.
//
// Names: section and key names compare case-insensitively for ASCII letters (other characters
// compare exactly); blanks inside a name are kept ("Output format JPEG"), blanks around it are
// not. With duplicate sections or keys the first one counts, as on Windows.
//
// Values: blanks around a value are dropped and one pair of matching quotes (' or ") around it is
// removed on reading, as GetPrivateProfileString does. The writer quotes a value that would
// otherwise lose something that way, so every single-line text reads back as written. Line
// breaks inside a written value become blanks (a value is one line).
//
// Writes change the in-memory copy only; UpdateFile() replaces the file atomically, keeping every
// line it did not change (comments, unknown sections and keys) as it was.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// Raised by IniFile::UpdateFile with the text "Unable to write to <file name>".
class EIniFileException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class IniFile {
 public:
  // Reads the file if it exists; a missing or unreadable file gives an empty profile. Nothing is
  // created on disk.
  explicit IniFile(std::string file_name);

  // Parses `contents` (raw file bytes) instead of reading a file; UpdateFile() still writes to
  // `file_name`.
  IniFile(std::string file_name, std::string_view contents);

  const std::string& FileName() const { return file_name_; }

  // An absent key or a value that is not a decimal 32-bit integer gives `default_value`.
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t default_value) const;
  // Read as an integer; any non-zero value is true.
  bool ReadBool(std::string_view section, std::string_view key, bool default_value) const;
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view default_value) const;

  // Section and key names must not be empty or contain line breaks; a key must not contain '='
  // or begin with '[' or ';', a section name must not contain ']'. Others raise
  // std::invalid_argument (a programming error, never caused by file contents).
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int32_t value);
  void WriteBool(std::string_view section, std::string_view key, bool value);  // "1" / "0"

  // Section names in file order (each once, spelled as first met).
  std::vector<std::string> ReadSections() const;
  // Key names of a section in file order (each once, spelled as first met).
  std::vector<std::string> ReadSection(std::string_view section) const;
  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;

  // Adds an empty section unless one of that name exists (same name rules as WriteString).
  void AddSection(std::string_view section);

  void DeleteKey(std::string_view section, std::string_view key);
  void EraseSection(std::string_view section);

  // The file as it would be written: FF FE followed by UTF-16LE text.
  std::string Serialize() const;

  // Writes the file atomically: the old file stays whole until the new one is complete. A
  // symbolic link is followed, so the file it points to is replaced and the link stays. Raises
  // EIniFileException("Unable to write to <file name>") on failure, and also when the existing
  // file could not be read at construction (writing would lose its contents).
  void UpdateFile() const;

 private:
  struct Entry {
    std::string raw;  // the line as read
    std::string key;  // empty for lines that are not key=value
    std::string value;
    bool is_key = false;
    bool changed = false;  // written by us: the line is rebuilt from key and value
  };
  struct Section {
    std::string raw;  // header line as read; empty for sections added by us
    std::string name;
    std::vector<Entry> entries;
  };

  void Parse(std::string_view contents);
  const Section* FindSection(std::string_view section) const;
  Section* FindSection(std::string_view section);
  static const Entry* FindEntry(const Section& section, std::string_view key);

  std::string file_name_;
  std::vector<std::string> preamble_;  // lines before the first section
  std::vector<Section> sections_;
  bool load_failed_ = false;
};

// Decodes INI file bytes to UTF-8 by the rules above (exposed for tests and the fuzz target).
std::string DecodeIniText(std::string_view bytes);

}  // namespace common
