#include "cli/cli_common.h"
#include "cli/commands.h"

namespace cli {

int RunConvert(int, char**) {
  PrintError("the convert command is not available in this build");
  return kExitFailure;
}

}  // namespace cli
