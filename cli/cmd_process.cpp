#include "cli/cli_common.h"
#include "cli/commands.h"

namespace cli {

int RunProcess(int, char**) {
  PrintError("the process command is not available in this build");
  return kExitFailure;
}

}  // namespace cli
