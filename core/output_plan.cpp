/*
 * Works out, before a batch runs, each file's output name and what the overwrite policy would do
 * with it. The policy's question is answered "Overwrite" and only noted, so every row is judged in
 * list order with the same policy and the same names as the run itself.
 */
#include "core/output_plan.h"

#include <optional>

namespace core {

std::vector<TPlannedOutput> PlanOutputs(const std::vector<std::string>& files,
                                        const TBatchListOptions& options, TOutputFormat format,
                                        TStandingAnswer InitialStandingAnswer,
                                        bool AllowReplacingOriginals) {
  TOverwritePolicy policy;
  policy.AllowReplacingOriginals = AllowReplacingOriginals;
  policy.Reset(InitialStandingAnswer);
  bool asked = false;
  policy.Ask = [&asked](const TOverwriteQuestion&) {
    asked = true;
    return oaOverwrite;
  };

  std::vector<TPlannedOutput> plan;
  plan.reserve(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    TPlannedOutput entry;
    entry.InputFileName = files[i];
    entry.OutputFileName = RowOutputFileName(
        files[i], options.OutputFolder, options.RenameFiles, options.FileNameTemplate,
        static_cast<int64_t>(i) + options.StartIndexingFrom, format);
    entry.Exists = OutputFileExists(entry.OutputFileName);
    entry.IsInput = entry.Exists && IsSameFile(entry.InputFileName, entry.OutputFileName);
    const std::optional<TOverwriteQuestion> conflict =
        policy.Conflict(entry.InputFileName, entry.OutputFileName);
    // Cleared just before Decide, so the flag tells only whether this row's decision asked the
    // question.
    asked = false;
    const TOverwriteOutcome outcome =
        policy.Decide(static_cast<int32_t>(i), entry.InputFileName, entry.OutputFileName);
    if (conflict) {
      entry.CollidesWithID = conflict->CollidesWithID;
      // A question that was asked outranks the outcome. Rows without a conflict keep paWrite
      // whatever Decide returned.
      entry.Action = asked ? paAsk : outcome.Decision == odKeep ? paKeep : paOverwrite;
    }
    plan.push_back(std::move(entry));
  }
  return plan;
}

}  // namespace core
