#include "cli/cli_common.h"
#include "cli/commands.h"

namespace cli {

int RunInfo(int, char**) {
  PrintError("the info command is not available in this build");
  return kExitFailure;
}

}  // namespace cli
