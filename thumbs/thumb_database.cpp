/*
 * Keeps a thumbnail cache in an ID3v2 tag: frame 0 (CATA) holds a UTF-16LE catalogue of six lines
 * per entry (full file name, file size, width, height, thumbnail width, thumbnail height), frame 1
 * (INFO) holds Version and Values lines, and entry i's image is frame i + 2. Load rebuilds the
 * catalogue lines and an upper-cased name key per entry. A lazily rebuilt key index serves
 * lookups, and FindIndex accepts an entry only when CacheEntryIsCurrent matches its stored size.
 * Edits raise a change counter; SaveToBytes hands out that counter as a stamp, and SavedAs clears
 * the changed flag only if nothing changed since. Public entry points take a recursive lock, so
 * they may call one another.
 */
#include "thumbs/thumb_database.h"

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>
#include <unordered_set>

#include "common/files.h"
#include "common/helpers.h"
#include "common/text.h"
#include "thumbs/thumbnail_policy.h"
#include "thumbs/unicode_upper.h"

namespace thumbs {

namespace {

// Every writer uses six catalogue lines per entry.
constexpr int32_t kValues = 6;
// Written to INFO as Version=2 on every save; Load reads it back into fVersion.
constexpr int32_t kVersion = 2;

// Accepts one leading '+' and rejects empty text, trailing characters or out-of-range values, e.g.
// "+42" gives 42 while "42x" and "" give nothing; from_chars itself handles a leading '-'.
std::optional<int64_t> ParseInt64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Narrowing goes through ParseInt64, so "3000000000" is refused rather than wrapped.
std::optional<int32_t> ParseInt32(std::string_view text) {
  const auto value = ParseInt64(text);
  if (!value || *value < std::numeric_limits<int32_t>::min() ||
      *value > std::numeric_limits<int32_t>::max())
    return std::nullopt;
  return static_cast<int32_t>(*value);
}

// Lines end at CR LF, CR or LF; a final line break adds no empty line.
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t brk = text.find_first_of("\r\n", start);
    if (brk == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, brk - start));
    start = brk + 1;
    // CR LF counts as one break, but LF CR counts as two, so "a\n\rb" gives "a", "", "b".
    if (text[brk] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

std::string_view AsView(const std::vector<uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The catalogue: UTF-16 little-endian, a leading byte-order mark skipped.
std::vector<std::string> ReadCatalogue(const std::vector<uint8_t>& data) {
  std::string_view bytes = AsView(data);
  // Only the little-endian mark is skipped; without it the bytes are still decoded as UTF-16LE.
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') bytes.remove_prefix(2);
  // An odd final byte is dropped so the conversion only sees whole 16-bit units.
  bytes = bytes.substr(0, bytes.size() & ~size_t{1});
  return SplitLines(common::Utf16LeBytesToUtf8(bytes));
}

// Text whose encoding comes from its byte-order mark; without one, the ANSI code page.
std::vector<std::string> ReadMarkedText(const std::vector<uint8_t>& data) {
  std::string_view bytes = AsView(data);
  std::string text;
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
    bytes.remove_prefix(2);
    text = common::Utf16LeBytesToUtf8(bytes.substr(0, bytes.size() & ~size_t{1}));
  } else if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF') {
    bytes.remove_prefix(2);
    text = common::Utf16BeBytesToUtf8(bytes.substr(0, bytes.size() & ~size_t{1}));
  } else if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    text = std::string(bytes.substr(3));
  } else {
    // No recognised mark: the bytes are taken as Windows-1252 and converted to UTF-8.
    text = common::Cp1252ToUtf8(bytes);
  }
  return SplitLines(text);
}

std::vector<uint8_t> WriteLines(const std::vector<std::string>& lines) {
  // Output starts with the little-endian mark and every line, the last included, ends in CR LF, so
  // {"a"} becomes FF FE 61 00 0D 00 0A 00 and reads back through SplitLines as just "a".
  std::string bytes = "\xFF\xFE";
  for (const std::string& line : lines)
    bytes += common::Utf8ToUtf16LeBytes(line + "\r\n");
  return {bytes.begin(), bytes.end()};
}

// The value of the first name=value line whose name matches (letters compared without case).
std::optional<std::string> ValueOf(const std::vector<std::string>& lines, std::string_view name) {
  for (const std::string& line : lines) {
    // The name is everything before the first '='; the value keeps any later '=' characters.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // "VERSION=2" matches the name "Version" because both sides are ASCII upper-cased.
    if (common::AsciiUpper(line.substr(0, eq)) == common::AsciiUpper(std::string(name)))
      return line.substr(eq + 1);
  }
  return std::nullopt;
}

// Data replaced by plain bytes loses whatever coding the old data had.
void SetPlainData(TID3v2Frame& frame, std::span<const uint8_t> data) {
  // Clearing the coding flags together with the data keeps the flags describing the bytes now
  // held; a later Compress, as SetThumb calls for SESC frames, starts from these plain bytes.
  frame.Stream.assign(data.begin(), data.end());
  frame.Compressed = false;
  frame.DataLengthIndicator = false;
  frame.DataLengthIndicatorValue = 0;
  frame.Unsynchronised = false;
  frame.Encrypted = false;
  frame.EncryptionMethod = 0;
}

}  // namespace

std::string CatalogueFileNamePart(std::string_view line) {
  // A line starting with '/' is split only at '/', so "/x/b\\c.jpg" gives "b\\c.jpg"; other lines
  // also split at '\\' and ':', so "C:\\pics\\a.jpg" gives "a.jpg", and a line without separators
  // comes back whole.
  const size_t pos =
      !line.empty() && line.front() == '/' ? line.find_last_of('/') : line.find_last_of("/\\:");
  return std::string(pos == std::string_view::npos ? line : line.substr(pos + 1));
}

TThumbDatabase::TThumbDatabase() {
  // A new database is empty but already has its CATA and INFO frames.
  MakeEmpty();
}

void TThumbDatabase::MakeEmpty() {
  fTag.Clear();
  // CATA is added first and INFO second, the order Load requires and the entry-to-frame mapping
  // (entry i is frame i + 2) relies on.
  fTag.AddFrame("CATA");
  fTag.AddFrame("INFO");
  fEntries.clear();
  fEntryKeys.clear();
  fKeyIndexValid = false;
  fThumbCount = 0;
  fVersion = kVersion;
  fValues = kValues;
}

void TThumbDatabase::MarkChanged() {
  // fChangeCount only ever grows; it is the stamp that lets SavedAs tell whether edits came after
  // a save.
  fChanged = true;
  ++fChangeCount;
}

const std::vector<size_t>* TThumbDatabase::EntriesWithKey(const std::string& key) {
  // The whole map is rebuilt from fEntryKeys only when invalid; duplicate names map to several
  // entries in ascending order. The returned pointer points into the map and must not be held
  // across a change that rebuilds it.
  if (!fKeyIndexValid) {
    fKeyIndex.clear();
    for (size_t entry = 0; entry < fEntryKeys.size(); ++entry)
      fKeyIndex[fEntryKeys[entry]].push_back(entry);
    fKeyIndexValid = true;
  }
  const auto found = fKeyIndex.find(key);
  return found == fKeyIndex.end() ? nullptr : &found->second;
}

std::unique_lock<std::recursive_mutex> TThumbDatabase::Lock() const {
  // Recursive, so a locked method such as AddThumb can call SetThumb, which locks again.
  return std::unique_lock<std::recursive_mutex>(CriticalSection);
}

bool TThumbDatabase::Load(const std::string& file_name) {
  auto lock = Lock();
  // All state is reset before reading; Load always returns true and leaves at worst an empty
  // database named after file_name with fChanged false.
  fEntries.clear();
  fEntryKeys.clear();
  fKeyIndexValid = false;
  FInfo.clear();
  fThumbCount = 0;
  fTag.Clear();
  try {
    // A file that cannot be opened or read (permissions, no descriptors left, an I/O error) says
    // nothing about its content: it loads as empty and is kept.
    TFileReadStream stream(file_name);
    // Throwing sends every open failure to the catch, which empties the database but leaves the
    // file in place.
    if (!stream.ok()) throw std::system_error(stream.error(), std::generic_category());
    // Whatever frames were read are examined below.
    const int loaded = fTag.LoadFromStream(stream, true);
    if (stream.error() != 0) throw std::system_error(stream.error(), std::generic_category());
    // Success, no tag, no frames and empty frames (codes below id3FileError) still record the
    // source file name.
    if (loaded < id3FileError) fTag.SourceFileName = file_name;
    const int info = fTag.FrameExists("INFO");
    if (info >= 0) {
      FInfo = ReadMarkedText(fTag.Frames[static_cast<size_t>(info)]->Stream);
      const auto version = ValueOf(FInfo, "Version");
      const auto values = ValueOf(FInfo, "Values");
      // A missing or non-numeric Version gives 0, while a missing or unreadable Values falls back
      // to 6, so only an explicit other stride is refused below.
      fVersion = version ? ParseInt32(*version).value_or(0) : 0;
      fValues = values ? ParseInt32(*values).value_or(kValues) : kValues;
    }
    // A tag whose first frame is not CATA is cleared and so not used.
    if (fTag.FrameExists("CATA") != 0) fTag.Clear();
    // Without INFO as the second frame the file is deleted from disk (failure ignored) and the
    // database emptied.
    if (fTag.FrameExists("INFO") != 1) {
      ::unlink(file_name.c_str());
      MakeEmpty();
    } else if (fValues != kValues) {
      // Entries of another stride cannot be read or extended safely: such a file (not one of ours)
      // is treated as empty but kept.
      MakeEmpty();
    } else {
      fEntries = ReadCatalogue(fTag.Frames[0]->Stream);
      fThumbCount = static_cast<int64_t>(fEntries.size()) / kValues;
      for (size_t line = 0; line + kValues <= fEntries.size(); line += kValues)
        fEntryKeys.push_back(UpperCaseFull(CatalogueFileNamePart(fEntries[line])));
      fKeyIndexValid = false;
    }
  } catch (...) {
    // Any exception, including an unreadable file, leaves an empty database; the file is not
    // deleted.
    MakeEmpty();
  }
  fDatabaseFileName = file_name;
  fChanged = false;
  return true;
}

bool TThumbDatabase::SaveToBytes(const std::string& file_name, std::vector<uint8_t>& bytes,
                                 uint64_t& stamp) {
  auto lock = Lock();
  try {
    // Only an absolute path is accepted: the file belongs beside the images it describes.
    if (file_name.empty() || file_name.front() != '/') return false;
    // An entry whose frame would be left out of the tag would shift every later entry onto the
    // wrong picture, so such entries (empty or missing frames of a damaged file) go first.
    for (size_t entry = fEntries.size() / kValues; entry-- > 0;) {
      const int frame = static_cast<int>(entry) + 2;
      if (!fTag.FrameIsWritten(frame)) DeleteEntry(entry);
    }
    // An empty database produces no bytes, so Save writes nothing and reports false.
    if (fEntries.empty()) return false;

    int cata = fTag.FrameExists("CATA");
    if (cata < 0) cata = fTag.AddFrame("CATA");
    // The catalogue frame is rewritten from fEntries as plain UTF-16LE, whatever coding it had
    // when loaded.
    SetPlainData(*fTag.Frames[static_cast<size_t>(cata)], WriteLines(fEntries));
    // INFO is rewritten with the current version and stride, replacing whatever the loaded INFO
    // held.
    FInfo = {"Version=" + std::to_string(kVersion), "Values=" + std::to_string(kValues)};
    const int info = fTag.FrameExists("INFO");
    if (info < 0) return false;
    SetPlainData(*fTag.Frames[static_cast<size_t>(info)], WriteLines(FInfo));
    // Fewer than three frames means no thumbnail frame, so nothing is saved.
    if (fTag.FrameCount() < 3) return false;

    fTag.PaddingToWrite = 0;
    if (fTag.SaveTagToBytes(bytes, 0) != id3Success) return false;
    // The stamp is the change count at the moment these bytes were built, for SavedAs to compare.
    stamp = fChangeCount;
    return true;
  } catch (...) {
    return false;
  }
}

void TThumbDatabase::SavedAs(const std::string& file_name, uint64_t stamp) {
  auto lock = Lock();
  fDatabaseFileName = file_name;
  // With stamp 5 and an AddThumb after it (count 6), fChanged stays true so the later edit is not
  // lost.
  if (stamp == fChangeCount) fChanged = false;
}

bool TThumbDatabase::Save(const std::string& file_name) {
  auto lock = Lock();
  try {
    std::vector<uint8_t> bytes;
    uint64_t stamp = 0;
    if (!SaveToBytes(file_name, bytes, stamp)) return false;
    // A hidden attribute has no counterpart here: the fixed name is kept as it is.
    if (!common::WriteFileAtomically(file_name, bytes.data(), bytes.size())) return false;
    SavedAs(file_name, stamp);
    return true;
  } catch (...) {
    return false;
  }
}

int64_t TThumbDatabase::FindIndex(const std::string& file_name, const TFrameID& id) {
  if (fEntries.empty()) return -1;
  // Keys hold only the upper-cased name part, so files of the same name in different folders share
  // a key; the frame identifier and the stored size then pick among them.
  const std::vector<size_t>* entries =
      EntriesWithKey(UpperCaseFull(common::ExtractFileName(file_name)));
  if (entries == nullptr) return -1;
  std::optional<int64_t> present_size;
  for (const size_t entry : *entries) {
    const size_t frame = entry + 2;
    if (frame >= fTag.Frames.size() || fTag.Frames[frame]->ID != id) continue;
    // The file size is looked up at most once per call, and only when some frame identifier
    // matches.
    if (!present_size) present_size = common::GetFileSize(file_name);
    if (CacheEntryIsCurrent(fEntries[entry * kValues + 1], *present_size))
      return static_cast<int64_t>(frame);
  }
  return -1;
}

int64_t TThumbDatabase::GetThumbIndex(const std::string& full_file_name_with_path,
                                      std::string_view frame_id) {
  auto lock = Lock();
  try {
    return FindIndex(full_file_name_with_path, FrameIDFromText(frame_id));
  } catch (...) {
    // Any exception reads as not found.
    return -1;
  }
}

bool TThumbDatabase::ReadNumbers(int64_t frame_index, int64_t& width, int64_t& height,
                                 int64_t& thumb_width, int64_t& thumb_height) const {
  const size_t first = static_cast<size_t>(frame_index - 2) * kValues;
  if (frame_index < 2 || first + 5 >= fEntries.size()) return false;
  // A line that is not a number reads as -1.
  const auto number = [&](size_t line) { return ParseInt64(fEntries[first + line]).value_or(-1); };
  width = number(2);
  height = number(3);
  thumb_width = number(4);
  thumb_height = number(5);
  return true;
}

bool TThumbDatabase::GetThumbInfo(const std::string& file_name, int64_t& width, int64_t& height,
                                  int64_t& thumb_width, int64_t& thumb_height,
                                  std::string_view frame_id) {
  auto lock = Lock();
  try {
    const int64_t index = FindIndex(file_name, FrameIDFromText(frame_id));
    return index >= 0 && ReadNumbers(index, width, height, thumb_width, thumb_height);
  } catch (...) {
    return false;
  }
}

bool TThumbDatabase::WithThumb(const std::string& file_name, std::string_view frame_id,
                               const std::function<void(const TID3v2Frame&)>& use, int64_t& width,
                               int64_t& height, int64_t& thumb_width, int64_t& thumb_height) {
  auto lock = Lock();
  try {
    const int64_t index = FindIndex(file_name, FrameIDFromText(frame_id));
    if (index < 0) return false;
    TID3v2Frame& frame = *fTag.Frames[static_cast<size_t>(index)];
    // Decoding happens in place on the tag's frame, so later reads and saves see the decoded data;
    // the database is not marked changed for it.
    if (frame.Unsynchronised) frame.RemoveUnsynchronisation();
    if (frame.Compressed) frame.DeCompress();  // on failure the data is handed out as stored
    int64_t w, h, tw, th;
    // The numbers are read before `use` runs, and the caller's outputs are only assigned once
    // everything has succeeded.
    if (!ReadNumbers(index, w, h, tw, th)) return false;
    // `use` runs while the lock is held, so it must not block on another thread that needs this
    // database.
    use(frame);
    width = w, height = h, thumb_width = tw, thumb_height = th;
    return true;
  } catch (...) {
    return false;
  }
}

bool TThumbDatabase::GetThumb(const std::string& file_name, std::vector<uint8_t>& stream,
                              int64_t& width, int64_t& height, int64_t& thumb_width,
                              int64_t& thumb_height, std::string_view frame_id) {
  // A copy of the data, which the caller keeps after the call.
  return WithThumb(
      file_name, frame_id, [&](const TID3v2Frame& frame) { stream = frame.Stream; }, width, height,
      thumb_width, thumb_height);
}

bool TThumbDatabase::GetThumbByReference(const std::string& file_name, const TThumbDataUser& use,
                                         int64_t& width, int64_t& height, int64_t& thumb_width,
                                         int64_t& thumb_height, std::string_view frame_id) {
  // The callback gets the frame's own bytes, which stay valid only during the call.
  return WithThumb(
      file_name, frame_id, [&](const TID3v2Frame& frame) { use(frame.Stream); }, width, height,
      thumb_width, thumb_height);
}

void TThumbDatabase::WriteEntryLines(size_t first_line, const std::string& file_name, int64_t width,
                                     int64_t height, int64_t thumb_width, int64_t thumb_height) {
  const std::string lines[kValues] = {file_name,
                                      std::to_string(common::GetFileSize(file_name)),
                                      std::to_string(width),
                                      std::to_string(height),
                                      std::to_string(thumb_width),
                                      std::to_string(thumb_height)};
  // Writing beyond the end grows the catalogue with empty lines up to the new entry.
  if (fEntries.size() < first_line + kValues) fEntries.resize(first_line + kValues);
  for (size_t i = 0; i < kValues; ++i)
    fEntries[first_line + i] = lines[i];
  const size_t entry = first_line / kValues;
  std::string key = UpperCaseFull(CatalogueFileNamePart(file_name));
  // Appending the next entry (e.g. first_line 12 with two entries) keeps a valid index in step
  // instead of invalidating it.
  if (entry == fEntryKeys.size()) {
    if (fKeyIndexValid) fKeyIndex[key].push_back(entry);
    fEntryKeys.push_back(std::move(key));
    return;
  }
  if (fEntryKeys.size() < entry) {
    fEntryKeys.resize(entry + 1);
    fKeyIndexValid = false;
  }
  // A changed name in an existing slot makes the index stale, so it is rebuilt on the next lookup.
  if (fEntryKeys[entry] != key) fKeyIndexValid = false;
  fEntryKeys[entry] = std::move(key);
}

bool TThumbDatabase::AddThumb(const std::string& full_file_name, std::span<const uint8_t> image,
                              int64_t width, int64_t height, int64_t thumb_width,
                              int64_t thumb_height, std::string_view frame_id, bool compress,
                              bool force_update) {
  auto lock = Lock();
  try {
    if (image.empty()) return false;
    const TFrameID id = FrameIDFromText(frame_id);
    // A frame with another identifier would not be written, and a line break would split the
    // catalogue line: either would move later entries onto the wrong pictures.
    if (!ValidFrameID(id) || full_file_name.find_first_of("\r\n") != std::string::npos)
      return false;
    // An entry that is already current goes to SetThumb, which returns false for it unless
    // force_update is set.
    if (FindIndex(full_file_name, id) >= 0)
      return SetThumb(full_file_name, image, width, height, thumb_width, thumb_height, force_update,
                      frame_id);
    // Entry i belongs to frame i + 2; a catalogue that does not match its frames is not extended.
    if (fEntries.size() % kValues != 0 || fTag.Frames.size() != 2 + fEntries.size() / kValues)
      return false;
    // The new frame lands at index entries + 2, the slot of the entry written next.
    TID3v2Frame& frame = *fTag.Frames[static_cast<size_t>(fTag.AddFrame(id))];
    frame.Stream.assign(image.begin(), image.end());
    WriteEntryLines(fEntries.size(), full_file_name, width, height, thumb_width, thumb_height);
    fThumbCount = static_cast<int64_t>(fEntries.size()) / kValues;
    if (compress) frame.Compress();  // stays uncompressed when that fails
    MarkChanged();
    return true;
  } catch (...) {
    return false;
  }
}

bool TThumbDatabase::SetThumb(const std::string& full_file_name, std::span<const uint8_t> image,
                              int64_t width, int64_t height, int64_t thumb_width,
                              int64_t thumb_height, bool force, std::string_view frame_id) {
  auto lock = Lock();
  try {
    const int64_t index = FindIndex(full_file_name, FrameIDFromText(frame_id));
    // Empty data would leave the frame out of the written tag.
    if (index < 0 || image.empty()) return false;
    const size_t first = static_cast<size_t>(index - 2) * kValues;
    if (!force && CacheEntryIsCurrent(fEntries[first + 1], common::GetFileSize(full_file_name)))
      return false;
    TID3v2Frame& frame = *fTag.Frames[static_cast<size_t>(index)];
    SetPlainData(frame, image);
    // Only SESC frames are compressed again; other replaced data is stored plain.
    if (frame.ID == FrameIDFromText("SESC")) frame.Compress();
    // The rewritten size line makes the entry current for the file as it is now.
    WriteEntryLines(first, full_file_name, width, height, thumb_width, thumb_height);
    MarkChanged();
    return true;
  } catch (...) {
    return false;
  }
}

std::string TThumbDatabase::GetThumbIndexFileName(int64_t index) {
  auto lock = Lock();
  // `index` is an entry number, not a frame index; out of range gives an empty name.
  if (fEntries.empty() || index < 0 || index >= static_cast<int64_t>(fEntries.size()) / kValues)
    return {};
  return fEntries[static_cast<size_t>(index) * kValues];
}

bool TThumbDatabase::DeleteEntry(size_t entry) {
  // Lines, key and frame entry + 2 are removed together so every later entry still maps to its own
  // frame; the caller holds the lock.
  if (entry >= fEntries.size() / kValues) return false;
  const auto first = fEntries.begin() + static_cast<std::ptrdiff_t>(entry * kValues);
  fEntries.erase(first, first + kValues);
  fEntryKeys.erase(fEntryKeys.begin() + static_cast<std::ptrdiff_t>(entry));
  fKeyIndexValid = false;
  fTag.DeleteFrame(static_cast<int>(entry) + 2);
  fThumbCount = static_cast<int64_t>(fEntries.size()) / kValues;
  MarkChanged();
  return true;
}

bool TThumbDatabase::DeleteThumb(int64_t index) {
  auto lock = Lock();
  // Negative entry numbers are refused before the unsigned conversion.
  return index >= 0 && DeleteEntry(static_cast<size_t>(index));
}

void TThumbDatabase::DeleteStaleThumbs(const std::string& file_name) {
  auto lock = Lock();
  const std::vector<size_t>* found =
      EntriesWithKey(UpperCaseFull(common::ExtractFileName(file_name)));
  if (found == nullptr) return;
  const std::vector<size_t> entries = *found;  // deleting rebuilds the index
  const int64_t size = common::GetFileSize(file_name);
  // Deleting from the highest entry down keeps the remaining numbers in the copied list valid.
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry)
    if (!CacheEntryIsCurrent(fEntries[*entry * kValues + 1], size)) DeleteEntry(*entry);
}

bool TThumbDatabase::RemoveInvalidThumbnailDatabaseItems() {
  auto lock = Lock();
  try {
    // The names listed in the database's folder (upper-cased A to Z only); hidden files and
    // folders are not listed. Without an absolute folder nothing is listed.
    std::unordered_set<std::string> present;
    const std::string folder = common::ExtractFilePath(fDatabaseFileName);
    // An empty or relative database name lists nothing, and the loop below then deletes every
    // entry.
    if (!folder.empty() && folder.front() == '/') {
      namespace fs = std::filesystem;
      std::error_code ec;
      for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.front() == '.') continue;
        std::error_code status_error;
        // A failed status check reads as not a folder, so that name is kept.
        if (it->is_directory(status_error)) continue;
        present.insert(common::AsciiUpper(name));
      }
      // A missing folder, a non-folder or a refused listing still leaves an empty set and so
      // deletes every entry; any other listing error returns false before anything is deleted.
      if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory &&
          ec != std::errc::permission_denied)
        return false;
    }
    for (size_t entry = fEntries.size() / kValues; entry-- > 0;) {
      const std::string name = CatalogueFileNamePart(fEntries[entry * kValues]);
      // Names are compared with ASCII upper-casing only, and entries for hidden files are removed
      // as well, since those are never listed.
      if (!present.contains(common::AsciiUpper(name))) DeleteEntry(entry);
    }
    return true;
  } catch (...) {
    return false;
  }
}

int64_t TThumbDatabase::ThumbCount() const {
  auto lock = Lock();
  return fThumbCount;
}

bool TThumbDatabase::Changed() const {
  auto lock = Lock();
  return fChanged;
}

std::string TThumbDatabase::DatabaseFileName() const {
  auto lock = Lock();
  return fDatabaseFileName;
}

int32_t TThumbDatabase::Version() const {
  auto lock = Lock();
  return fVersion;
}

int32_t TThumbDatabase::Values() const {
  auto lock = Lock();
  return fValues;
}

// The accessors return copies made under the lock.
std::vector<std::string> TThumbDatabase::Entries() const {
  auto lock = Lock();
  return fEntries;
}

std::vector<std::string> TThumbDatabase::Info() const {
  auto lock = Lock();
  return FInfo;
}

std::vector<std::string> TThumbDatabase::FrameIDs() const {
  auto lock = Lock();
  std::vector<std::string> ids;
  // Frame identifiers in tag order, CATA and INFO first for a database in its usual layout.
  for (const auto& frame : fTag.Frames)
    ids.push_back(FrameIDToText(frame->ID));
  return ids;
}

}  // namespace thumbs
