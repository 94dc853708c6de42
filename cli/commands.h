// One entry point per quillmark-cli command; argv[0] is the command's name.
#pragma once

namespace cli {

int RunConvert(int argc, char** argv);
int RunInfo(int argc, char** argv);
int RunExif(int argc, char** argv);
int RunPreview(int argc, char** argv);
int RunProcess(int argc, char** argv);
int RunThumbs(int argc, char** argv);

}  // namespace cli
