// Output file names (the rename template, the file number, the output extension) and the
// overwrite policy that decides what happens when an output name is already taken.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/process_types.h"

namespace core {

// The file number in decimal, padded with leading zeros to at least 4 characters; a minus sign
// counts as a character: 1 -> "0001", 10000 -> "10000", -5 -> "00-5".
std::string FileNumberText(int64_t number);

// The template applied to one file, prefixed with `Path` as given. In `Tamplate`, "{o}" becomes
// the input's file name without folder and last extension, then "{n}" (in that result) the file
// number text, then "{e}" (in that result) the input's last extension with its dot. Everything
// else, path delimiters included, is copied. ("Tamplate" is this routine's historical spelling.)
std::string CreateNewFileName(const std::string& OriginalFileName, const std::string& Path,
                              const std::string& Tamplate, int64_t Index);

// `folder` with a '/' at its end; an empty folder stays empty (a bare name, relative).
std::string IncludeTrailingPathDelimiter(const std::string& folder);

// Replaces everything from the last '.' of the final name component by `extension`, or appends
// it when that component has no dot: "a/b.tar.gz" -> "a/b.tar.jpg", "a.b/c" -> "a.b/c.jpg".
std::string ChangeFinalExtension(const std::string& name, std::string_view extension);

// The full output name of one row: the renamed name (with `FileNumber` = row index + start value)
// or the input's file name, in `OutputFolder`, with the extension of `Format`.
std::string RowOutputFileName(const std::string& InputFileName, const std::string& OutputFolder,
                              bool RenameFiles, const std::string& FileNameTemplate,
                              int64_t FileNumber, TOutputFormat Format);

// The rename preview for the first listed file: the template applied with the start value and no
// folder, always with ".jpg". With an empty list the caller leaves its preview unchanged.
std::string RenamePreviewText(const std::string& FirstFileName, const std::string& FileNameTemplate,
                              int64_t StartValue);

// A file (not a folder) of that name exists; symbolic links are followed.
bool OutputFileExists(const std::string& file_name);

// Both names reach the same file: same device and inode when both exist, else the same
// canonical path.
bool IsSameFile(const std::string& a, const std::string& b);

// The answers of the overwrite question.
enum TOverwriteAnswer : int32_t { oaOverwrite, oaOverwriteAll, oaKeep, oaKeepAll, oaCancel };

enum TOverwriteDecision : int32_t {
  odWrite,   // queue the job; it replaces what is there
  odKeep,    // skip the row; the existing file stays untouched
  odCancel,  // the user cancelled the whole batch
};

// Standing answers that a batch can start with (the command line's --overwrite).
enum TStandingAnswer : int32_t { saNone, saOverwriteAll, saKeepAll };

struct TOverwriteQuestion {
  std::string FileName;        // the output name without folder, as the question shows it
  std::string OutputFileName;  // full output name
  std::string InputFileName;
  bool ReplacesInput = false;   // the output is the row's own input file
  int32_t CollidesWithID = -1;  // an earlier row of this batch writes the same name, or -1
};

using TAskOverwrite = std::function<TOverwriteAnswer(const TOverwriteQuestion&)>;

struct TOverwriteOutcome {
  TOverwriteDecision Decision = odWrite;
  // With odWrite: the earlier row of this batch whose job writes the same name, or -1. The job
  // must not start before that row has finished, so that two jobs never write one file at once.
  int32_t WaitForID = -1;
};

// The overwrite policy of one batch, on the window thread. Each row's output name is checked
// when the row is queued:
// - a name that neither exists nor was given to an earlier row of the batch is written;
// - otherwise, unless a standing answer covers it, the question is asked through Ask (no Ask
//   counts as "Keep"); "Overwrite All" and "Keep All" then stand for the rest of the batch;
// - a name that an earlier row of the batch writes counts as existing (the later job replaces the
//   earlier output once that job has finished);
// - an output that is the row's own input file is not covered by a standing "Overwrite All": it is
//   asked every time, unless AllowReplacingOriginals. A standing "Keep All" does cover it, since
//   keeping can lose nothing.
class TOverwritePolicy {
 public:
  TAskOverwrite Ask;
  bool AllowReplacingOriginals = false;

  // Starts a batch: clears the standing answers (or sets one) and forgets the names handed out.
  void Reset(TStandingAnswer initial = saNone);

  TOverwriteOutcome Decide(int32_t ID, const std::string& InputFileName,
                           const std::string& OutputFileName);

  // The question Decide would ask (or a standing answer would cover) about a row, without asking
  // or deciding anything: nothing when the name neither exists nor was given to an earlier row of
  // the batch.
  std::optional<TOverwriteQuestion> Conflict(const std::string& InputFileName,
                                             const std::string& OutputFileName) const;

  bool OverwriteAll() const { return overwrite_all_; }
  bool KeepAll() const { return keep_all_; }

 private:
  bool overwrite_all_ = false;
  bool keep_all_ = false;
  std::map<std::string, int32_t> claimed_;  // output name key -> last row writing it
};

}  // namespace core
