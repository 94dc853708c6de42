// Names a user types for settings that are a choice from a list, shared by the command line and
// the window: the manual transforms and the answer to outputs that exist already.
#pragma once

#include <string_view>

#include "core/naming.h"

namespace core {

// The index into kManualOrientationNames of a transform's name, compared as SimplifiedName, or
// -1. Item 5 is spelt "hotizontal" in the list, as settings files and translations know it; the
// right spelling finds it too.
int FindManualOrientation(std::string_view name);

// What to do when an output exists: ask each time, overwrite all, keep all, or cancel the batch.
enum TOverwriteWhen : int32_t { owAsk, owAll, owKeep, owCancel };
inline constexpr const char* kOverwriteWhenNameList = "ask, all, keep or cancel";

// ask, all, keep or cancel, compared as SimplifiedName.
bool ParseOverwriteWhen(std::string_view text, TOverwriteWhen& when);

// The standing answer a batch starts with: all and keep answer every question before it is
// asked; ask and cancel leave the questions to be asked.
TStandingAnswer StandingAnswerOf(TOverwriteWhen when);

}  // namespace core
