// What a batch would write, worked out before it runs (the command line's --dry-run, the window's
// list of planned outputs): the same output names and the same overwrite policy as the run itself,
// so the plan and the run cannot disagree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/batch_profile.h"
#include "core/naming.h"
#include "core/process_types.h"

namespace core {

// What the run does with a row when it is queued.
enum TPlannedAction : int32_t {
  paWrite,      // nothing is in the way
  paAsk,        // the overwrite question is asked (the plan goes on as if answered "Overwrite")
  paOverwrite,  // a standing "Overwrite All" replaces what is there
  paKeep,       // a standing "Keep All" skips the row
};

struct TPlannedOutput {
  std::string InputFileName;
  std::string OutputFileName;
  TPlannedAction Action = paWrite;
  bool Exists = false;          // a file of the output name exists now
  bool IsInput = false;         // the output is the row's own input file
  int32_t CollidesWithID = -1;  // an earlier row of the plan writes the same file, or -1
};

// One entry per file, in list order, as TBatchDriver::Process would name and judge them with
// `InitialStandingAnswer` and `AllowReplacingOriginals`.
std::vector<TPlannedOutput> PlanOutputs(const std::vector<std::string>& files,
                                        const TBatchListOptions& options, TOutputFormat format,
                                        TStandingAnswer InitialStandingAnswer = saNone,
                                        bool AllowReplacingOriginals = false);

}  // namespace core
