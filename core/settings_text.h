// The texts that describe a batch to people, shared by the command line and the window: the
// settings a batch runs with and what became of its files.
#pragma once

#include <string>

#include "core/batch_driver.h"
#include "core/batch_profile.h"
#include "core/process_types.h"

namespace core {

// "Settings:" and one indented line each for the output folder, format, orientation, resize,
// Exif fields, watermark and renaming, each line ending in '\n'.
std::string DescribeSettings(const TProcessSettings& settings, const TBatchListOptions& options);

// "185 OK, 15 failed, 0 with EXIF errors, 0 kept", then ", N not processed" when files were
// cancelled or never started.
std::string BatchCountsText(const TBatchCounts& counts);

}  // namespace core
