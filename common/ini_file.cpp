/*
 * Reads, edits and writes INI profiles while keeping the file's own lines. Parse splits the
 * decoded text into a preamble and sections whose entries hold each raw line, and Serialize
 * rewrites only the entries that WriteString touched. Section and key lookups trim and compare
 * ASCII case-insensitively and take the first match, so duplicates stay in the file but are
 * hidden. Input may be UTF-16 with a byte-order mark, UTF-8 or CP-1252. Output is UTF-16LE with a
 * mark and CRLF line ends, written through WriteFileAtomically, and UpdateFile refuses to write
 * when loading failed for a reason other than a missing file.
 */
#include "common/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <utility>

#include "common/files.h"
#include "common/text.h"

namespace common {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Only spaces and tabs count as blanks here.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back()))
    text.remove_suffix(1);
  return text;
}

char FoldAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

bool IsQuote(char c) {
  return c == '"' || c == '\'';
}

std::string UnquoteValue(std::string_view value) {
  value = Trim(value);
  // One pair of matching quotes of either kind is stripped after trimming, so blanks inside the
  // quotes are kept.
  if (value.size() >= 2 && IsQuote(value.front()) && value.back() == value.front()) {
    value.remove_prefix(1);
    value.remove_suffix(1);
  }
  return std::string(value);
}

// The text to write after "key=" so that UnquoteValue gives `value` back.
std::string QuoteValue(std::string_view value) {
  std::string text(value);
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  // Quotes are added when UnquoteValue would otherwise trim edge blanks or strip quotes that
  // belong to the value. For example, the value 'a' is written wrapped in double quotes, so
  // reading strips only the outer pair and gives 'a' back.
  const bool loses_blanks = !text.empty() && (IsBlank(text.front()) || IsBlank(text.back()));
  const bool looks_quoted =
      text.size() >= 2 && IsQuote(text.front()) && text.back() == text.front();
  if (loses_blanks || looks_quoted) return '"' + text + '"';
  return text;
}

bool IsValidUtf8(std::string_view bytes) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    const size_t start = pos;
    // A decoded 0xFFFD counts as invalid unless the bytes at that position are that character's
    // own three-byte encoding.
    if (DecodeUtf8(bytes, pos) == 0xFFFD && bytes.substr(start, 3) != "\xEF\xBF\xBD") return false;
  }
  return true;
}

bool HasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// Names that could not be written and read back as the same section are refused with an exception.
void CheckSectionName(std::string_view section) {
  if (Trim(section).empty() || HasLineBreak(section) || section.find(']') != std::string_view::npos)
    throw std::invalid_argument("invalid INI section name");
}

void CheckKeyName(std::string_view key) {
  const std::string_view trimmed = Trim(key);
  // '=' would split the key, and a key starting with '[' or ';' would read back as a section
  // header or a comment, so these are refused.
  if (trimmed.empty() || HasLineBreak(key) || key.find('=') != std::string_view::npos ||
      trimmed.front() == '[' || trimmed.front() == ';')
    throw std::invalid_argument("invalid INI key name");
}

}  // namespace

std::string DecodeIniText(std::string_view bytes) {
  // A UTF-16 byte-order mark selects that encoding. Otherwise a UTF-8 mark is dropped, the bytes
  // are kept if they are valid UTF-8, and only then are they read as CP-1252.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE)
    return Utf16LeBytesToUtf8(bytes.substr(2));
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
      static_cast<unsigned char>(bytes[1]) == 0xFF)
    return Utf16BeBytesToUtf8(bytes.substr(2));
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  if (IsValidUtf8(bytes)) return std::string(bytes);
  return Cp1252ToUtf8(bytes);
}

IniFile::IniFile(std::string file_name) : file_name_(std::move(file_name)) {
  std::string bytes;
  if (ReadWholeFile(file_name_, bytes)) {
    Parse(DecodeIniText(bytes));
    return;
  }
  // A missing file is an empty profile; anything else we could not read must not be replaced
  // by what little we would write.
  struct stat st;
  // If stat succeeds, the file exists but could not be read. Any error other than a missing file
  // or path component also counts as a failed load, which makes UpdateFile refuse.
  load_failed_ = ::stat(file_name_.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

IniFile::IniFile(std::string file_name, std::string_view contents)
    : file_name_(std::move(file_name)) {
  Parse(DecodeIniText(contents));
}

void IniFile::Parse(std::string_view text) {
  Section* current = nullptr;
  size_t pos = 0;
  while (pos < text.size()) {
    // Lines end at CR, LF or CRLF. The CRLF check steps past both characters, so no empty line
    // appears between them.
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    pos = end;
    if (pos < text.size()) {
      if (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ++pos;
      ++pos;
    }

    const std::string_view trimmed = Trim(line);
    if (!trimmed.empty() && trimmed.front() == '[') {
      std::string_view name = trimmed.substr(1);
      const size_t close = name.find(']');
      if (close != std::string_view::npos) name = name.substr(0, close);
      // Text after the closing bracket is ignored, and an unclosed header takes the rest of the
      // line as its name. The raw line is kept, so the header is written back unchanged.
      sections_.push_back(Section{std::string(line), std::string(Trim(name)), {}});
      current = &sections_.back();
      continue;
    }
    if (!current) {
      // Lines before the first header are kept as they are and never parsed as keys.
      preamble_.emplace_back(line);
      continue;
    }
    Entry entry;
    entry.raw = std::string(line);
    const size_t equals = trimmed.find('=');
    // Comments, blank lines, lines without '=' and lines with an empty key stay plain raw entries
    // and are written back as they were.
    if (!trimmed.empty() && trimmed.front() != ';' && equals != std::string_view::npos) {
      const std::string_view key = Trim(trimmed.substr(0, equals));
      if (!key.empty()) {
        entry.is_key = true;
        entry.key = std::string(key);
        entry.value = UnquoteValue(trimmed.substr(equals + 1));
      }
    }
    current->entries.push_back(std::move(entry));
  }
}

const IniFile::Section* IniFile::FindSection(std::string_view section) const {
  const std::string_view name = Trim(section);
  for (const Section& s : sections_)
    if (SameName(s.name, name)) return &s;
  return nullptr;
}

IniFile::Section* IniFile::FindSection(std::string_view section) {
  // The non-const overload reuses the const search and casts the result back, so both overloads
  // find the same section.
  return const_cast<Section*>(std::as_const(*this).FindSection(section));
}

const IniFile::Entry* IniFile::FindEntry(const Section& section, std::string_view key) {
  const std::string_view name = Trim(key);
  for (const Entry& e : section.entries)
    if (e.is_key && SameName(e.key, name)) return &e;
  return nullptr;
}

int32_t IniFile::ReadInteger(std::string_view section, std::string_view key,
                             int32_t default_value) const {
  const Section* s = FindSection(section);
  const Entry* e = s ? FindEntry(*s, key) : nullptr;
  if (!e) return default_value;
  // Strict decimal with an optional sign, as StrToIntDef reads it; anything else is the default.
  std::string_view text = e->value;
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // "-2147483648" is accepted, while "2147483648" exceeds INT32_MAX and gives the default. "+", an
  // empty value, "1.5" and "0x10" also give the default.
  if (text.empty()) return default_value;
  int64_t magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return default_value;
    magnitude = magnitude * 10 + (c - '0');
    // Stops once the magnitude passes INT32_MAX + 1, so long digit strings cannot overflow the
    // int64. INT32_MAX + 1 itself is still allowed, so the negative minimum can be read.
    if (magnitude > int64_t{INT32_MAX} + 1) return default_value;
  }
  const int64_t value = negative ? -magnitude : magnitude;
  if (value > INT32_MAX) return default_value;
  return static_cast<int32_t>(value);
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool default_value) const {
  // Any integer other than 0 is true, and text that is not an integer gives the default.
  return ReadInteger(section, key, default_value ? 1 : 0) != 0;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view default_value) const {
  const Section* s = FindSection(section);
  const Entry* e = s ? FindEntry(*s, key) : nullptr;
  return e ? e->value : std::string(default_value);
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  CheckSectionName(section);
  CheckKeyName(key);
  Section* s = FindSection(section);
  if (!s) {
    sections_.push_back(Section{{}, std::string(Trim(section)), {}});
    s = &sections_.back();
  }
  // FindEntry returns a pointer into s->entries, so casting away const edits that entry in place.
  Entry* e = const_cast<Entry*>(FindEntry(*s, key));
  if (!e) {
    // After the section's last key, so blank lines and comments that close it stay at its end.
    size_t at = 0;
    // For entries key, key, blank, comment, the new key goes at index 2, before the blank line and
    // the comment; with no keys it goes first.
    for (size_t i = 0; i < s->entries.size(); ++i)
      if (s->entries[i].is_key) at = i + 1;
    Entry entry;
    entry.is_key = true;
    entry.key = std::string(Trim(key));
    e = &*s->entries.insert(s->entries.begin() + static_cast<std::ptrdiff_t>(at), entry);
  }
  e->value = std::string(value);
  // Line breaks become spaces, so the value stays on its one line when serialized.
  for (char& c : e->value)
    if (c == '\r' || c == '\n') c = ' ';
  // Marks the entry so Serialize writes key=value instead of its raw line, which is empty for a
  // new entry.
  e->changed = true;
}

void IniFile::AddSection(std::string_view section) {
  CheckSectionName(section);
  if (!FindSection(section)) sections_.push_back(Section{{}, std::string(Trim(section)), {}});
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
  WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

std::vector<std::string> IniFile::ReadSections() const {
  std::vector<std::string> names;
  for (const Section& s : sections_) {
    // Each name is listed once: a later section with the same name, compared without case, is
    // skipped.
    if (FindSection(s.name) == &s) names.push_back(s.name);
  }
  return names;
}

std::vector<std::string> IniFile::ReadSection(std::string_view section) const {
  std::vector<std::string> keys;
  const Section* s = FindSection(section);
  if (!s) return keys;
  for (const Entry& e : s->entries)
    if (e.is_key && FindEntry(*s, e.key) == &e) keys.push_back(e.key);
  return keys;
}

bool IniFile::SectionExists(std::string_view section) const {
  return FindSection(section) != nullptr;
}

bool IniFile::ValueExists(std::string_view section, std::string_view key) const {
  const Section* s = FindSection(section);
  return s && FindEntry(*s, key);
}

void IniFile::DeleteKey(std::string_view section, std::string_view key) {
  Section* s = FindSection(section);
  if (!s) return;
  const Entry* e = FindEntry(*s, key);
  // Only the first matching entry is removed, so a later duplicate key of that name becomes the
  // visible one.
  if (e) s->entries.erase(s->entries.begin() + (e - s->entries.data()));
}

void IniFile::EraseSection(std::string_view section) {
  // Every section of that name goes, so the next one of the same name does not surface.
  while (Section* s = FindSection(section))
    sections_.erase(sections_.begin() + (s - sections_.data()));
}

std::string IniFile::Serialize() const {
  std::string text;
  for (const std::string& line : preamble_)
    text += line + "\r\n";
  for (const Section& s : sections_) {
    if (s.raw.empty()) {
      // A new section gets a blank line before it, as long as something precedes it.
      const bool after_blank =
          text.size() >= 4 && text.compare(text.size() - 4, 4, "\r\n\r\n") == 0;
      if (!text.empty() && !after_blank) text += "\r\n";
      text += "[" + s.name + "]\r\n";
    } else {
      text += s.raw + "\r\n";
    }
    for (const Entry& e : s.entries) {
      if (e.changed)
        text += e.key + "=" + QuoteValue(e.value) + "\r\n";
      else
        text += e.raw + "\r\n";
    }
  }
  // The text is converted to UTF-16LE and prefixed with its byte-order mark, so DecodeIniText
  // reads it back through its first branch.
  return "\xFF\xFE" + Utf8ToUtf16LeBytes(text);
}

void IniFile::UpdateFile() const {
  const std::string message = "Unable to write to " + file_name_;
  // A profile that existed but could not be read is never overwritten with what this object holds;
  // both failures give the same message.
  if (load_failed_) throw EIniFileException(message);
  const std::string bytes = Serialize();
  if (!WriteFileAtomically(file_name_, bytes.data(), bytes.size()))
    throw EIniFileException(message);
}

}  // namespace common
