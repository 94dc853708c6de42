#include "cli/cli_common.h"
#include "cli/commands.h"

namespace cli {

int RunThumbs(int, char**) {
  PrintError("the thumbs command is not available in this build");
  return kExitFailure;
}

}  // namespace cli
