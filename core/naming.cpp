/*
 * Builds each row's output file name from the rename template, the padded file number, the output
 * folder and the format's extension, and decides for each row whether that name may be written.
 * Decide calls Conflict, which looks the name's NameKey up in claimed_ and checks the disk. A
 * conflict that no standing answer covers goes to Ask, and a write records the row in claimed_
 * under that same key so later rows of the batch see it. Reset starts a batch by setting the
 * standing answers and emptying claimed_.
 */
#include "core/naming.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "common/helpers.h"

namespace core {

namespace {

// Replaces every occurrence left to right; replaced text is not searched again.
std::string ReplaceAll(const std::string& text, std::string_view from, const std::string& to) {
  std::string result;
  size_t pos = 0;
  for (;;) {
    // Scanning resumes in `text` after each match, so a `to` that itself contains `from` is not
    // expanded again; "{n}{n}" with "{n}" -> "7" gives hits at 0 and 3 and the result "77".
    const size_t hit = text.find(from, pos);
    if (hit == std::string::npos) break;
    result.append(text, pos, hit - pos);
    result += to;
    pos = hit + from.size();
  }
  // Copies the tail after the last match, or the whole text when nothing matched.
  result.append(text, pos, std::string::npos);
  return result;
}

// One spelling per file location, for telling whether two rows write the same output.
std::string NameKey(const std::string& file_name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // weakly_canonical resolves the part of the path that exists and keeps the rest lexically, so an
  // output that is not yet written still gets a key.
  fs::path path = fs::weakly_canonical(fs::path(file_name), ec);
  // On failure, fall back to the absolute path, or else the name as given, normalised lexically so
  // that "a/./b" and "a/b" still give one key.
  if (ec) {
    path = fs::absolute(fs::path(file_name), ec);
    if (ec) path = fs::path(file_name);
    path = path.lexically_normal();
  }
  return path.string();
}

}  // namespace

std::string FileNumberText(int64_t number) {
  std::string text = std::to_string(number);
  // 42 -> "42", then two zeros are inserted -> "0042"; five digits or more get no padding.
  if (text.size() < 4) text.insert(0, 4 - text.size(), '0');
  return text;
}

std::string CreateNewFileName(const std::string& OriginalFileName, const std::string& Path,
                              const std::string& Tamplate, int64_t Index) {
  const std::string number = FileNumberText(Index);
  const std::string base = common::NameWithoutExtension(OriginalFileName);
  const std::string extension = common::ExtractFileExt(OriginalFileName);
  // Order matters: "{n}" and "{e}" are replaced in the result of "{o}", so an input base name that
  // contains "{n}" gets the number as well.
  std::string name = ReplaceAll(Tamplate, "{o}", base);
  name = ReplaceAll(name, "{n}", number);
  name = ReplaceAll(name, "{e}", extension);
  // Path is prepended unchanged, so callers pass it with its trailing '/' (RowOutputFileName) or
  // as "" (the preview).
  return Path + name;
}

std::string IncludeTrailingPathDelimiter(const std::string& folder) {
  // Only '/' counts as a delimiter.
  if (folder.empty() || folder.back() == '/') return folder;
  return folder + '/';
}

std::string ChangeFinalExtension(const std::string& name, std::string_view extension) {
  const size_t slash = name.find_last_of('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = name.find_last_of('.');
  // A dot before the last '/' belongs to a folder, hence `dot >= start`; a name such as ".x" has
  // its dot at `start` and is replaced entirely by the extension.
  if (dot != std::string::npos && dot >= start) return name.substr(0, dot) + std::string(extension);
  return name + std::string(extension);
}

std::string RowOutputFileName(const std::string& InputFileName, const std::string& OutputFolder,
                              bool RenameFiles, const std::string& FileNameTemplate,
                              int64_t FileNumber, TOutputFormat Format) {
  const std::string folder = IncludeTrailingPathDelimiter(OutputFolder);
  const std::string name =
      RenameFiles ? CreateNewFileName(InputFileName, folder, FileNameTemplate, FileNumber)
                  : folder + common::ExtractFileName(InputFileName);
  // The format's extension replaces whatever extension the template produced, e.g. "{o}{e}" on
  // "a.png" loses ".png".
  return ChangeFinalExtension(name, OutputExtension(Format));
}

std::string RenamePreviewText(const std::string& FirstFileName, const std::string& FileNameTemplate,
                              int64_t StartValue) {
  return ChangeFinalExtension(CreateNewFileName(FirstFileName, "", FileNameTemplate, StartValue),
                              OutputExtension(ofJPEG));
}

bool OutputFileExists(const std::string& file_name) {
  struct stat st;
  // An empty name is rejected before stat; stat follows links, and a folder does not count.
  return !file_name.empty() && ::stat(file_name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool IsSameFile(const std::string& a, const std::string& b) {
  struct stat sa;
  struct stat sb;
  // When both exist, device and inode match for hard links and links to one file; otherwise, as
  // for an output not yet written, the NameKey spellings are compared.
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  return NameKey(a) == NameKey(b);
}

void TOverwritePolicy::Reset(TStandingAnswer initial) {
  overwrite_all_ = initial == saOverwriteAll;
  keep_all_ = initial == saKeepAll;
  claimed_.clear();
}

std::optional<TOverwriteQuestion> TOverwritePolicy::Conflict(
    const std::string& InputFileName, const std::string& OutputFileName) const {
  // A name claimed by an earlier row is a conflict even when its file is not on disk yet.
  const auto claim = claimed_.find(NameKey(OutputFileName));
  const int32_t earlier = claim == claimed_.end() ? -1 : claim->second;
  if (earlier < 0 && !OutputFileExists(OutputFileName)) return std::nullopt;
  TOverwriteQuestion question;
  question.FileName = common::ExtractFileName(OutputFileName);
  question.OutputFileName = OutputFileName;
  question.InputFileName = InputFileName;
  // With AllowReplacingOriginals, ReplacesInput stays false, so a standing Overwrite All then
  // covers the original as well.
  question.ReplacesInput = !AllowReplacingOriginals && IsSameFile(InputFileName, OutputFileName);
  question.CollidesWithID = earlier;
  return question;
}

TOverwriteOutcome TOverwritePolicy::Decide(int32_t ID, const std::string& InputFileName,
                                           const std::string& OutputFileName) {
  const std::optional<TOverwriteQuestion> conflict = Conflict(InputFileName, OutputFileName);
  if (conflict) {
    bool overwrite_this = true;
    const bool covered = keep_all_ || (overwrite_all_ && !conflict->ReplacesInput);
    if (!covered) {
      // Without Ask the answer is Keep, so an uncovered conflict is skipped.
      const TOverwriteAnswer answer = Ask ? Ask(*conflict) : oaKeep;
      if (answer == oaCancel) return {odCancel, -1};
      overwrite_this = answer == oaOverwrite || answer == oaOverwriteAll;
      // A standing answer once given stays for the batch; a later question about an original
      // cannot take it back.
      if (answer == oaOverwriteAll) overwrite_all_ = true;
      if (answer == oaKeepAll) keep_all_ = true;
    }
    // keep_all_ is tested again because this very answer may have just set it; a conflict covered
    // only by overwrite_all_ keeps overwrite_this true.
    if (keep_all_ || !overwrite_this) return {odKeep, -1};
  }
  // Only written rows claim a name; a later write replaces the stored ID, so the next colliding
  // row waits for the latest writer.
  claimed_[NameKey(OutputFileName)] = ID;
  return {odWrite, conflict ? conflict->CollidesWithID : -1};
}

}  // namespace core
