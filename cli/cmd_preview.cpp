#include "cli/cli_common.h"
#include "cli/commands.h"

namespace cli {

int RunPreview(int, char**) {
  PrintError("the preview command is not available in this build");
  return kExitFailure;
}

}  // namespace cli
