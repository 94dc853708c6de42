/*
 * Looks up the names users type for the manual transform and for the overwrite choice, comparing
 * them as SimplifiedName. It also turns an overwrite choice into the batch's standing answer.
 */
#include "core/setting_choices.h"

#include <string>

#include "core/format_names.h"
#include "core/process_types.h"

namespace core {

namespace {

std::string WithRightSpelling(std::string name) {
  if (const auto typo = name.find("hotizontal"); typo != std::string::npos)
    name.replace(typo, 10, "horizontal");
  return name;
}

}  // namespace

int FindManualOrientation(std::string_view name) {
  const std::string given = WithRightSpelling(SimplifiedName(name));
  for (int i = 0; i < 7; ++i) {
    if (given == WithRightSpelling(SimplifiedName(kManualOrientationNames[i]))) return i;
  }
  return -1;
}

bool ParseOverwriteWhen(std::string_view text, TOverwriteWhen& when) {
  const std::string name = SimplifiedName(text);
  constexpr struct {
    const char* name;
    TOverwriteWhen when;
  } kNames[] = {{"ask", owAsk}, {"all", owAll}, {"keep", owKeep}, {"cancel", owCancel}};
  for (const auto& entry : kNames) {
    if (name == entry.name) {
      when = entry.when;
      return true;
    }
  }
  return false;
}

TStandingAnswer StandingAnswerOf(TOverwriteWhen when) {
  switch (when) {
    case owAll:
      return saOverwriteAll;
    case owKeep:
      return saKeepAll;
    case owAsk:
    case owCancel:
      break;
  }
  // Ask and cancel, and any value outside the enum, give saNone.
  return saNone;
}

}  // namespace core
