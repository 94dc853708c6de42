#include "cli/cli_common.h"
#include "cli/commands.h"

namespace cli {

int RunExif(int, char**) {
  PrintError("the exif command is not available in this build");
  return kExitFailure;
}

}  // namespace cli
